// Shows "Кассовая книга" on a demo database for screenshots:
// cashbook_shot DEMO_DIR DATE (yyyy-MM-dd) [closed|changed|reopen]
//   closed:  the day closed first; changed: closed, then a row changed past
//   the book; reopen: closed, and the reopen dialog open over the window;
//   register, debtors: the register of everything up to DATE, or the year's
//   debtors, being made (its progress).
#include "CashBook.h"
#include "CashBookWindow.h"
#include "Connection.h"
#include "ErrorGuard.h"

#include <QApplication>
#include <QDateEdit>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZKR 10 Касса"));
    if (argc < 3)
        return 2;
    Connection c;
    ConnectionInfo ci;
    ci.backend = Backend::SQLite;
    ci.database = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/zkr.sqlite");
    c.open(ci);
    const QDate day = QDate::fromString(QString::fromLocal8Bit(argv[2]), Qt::ISODate);
    const QString mode = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (!mode.isEmpty() && mode != QLatin1String("register") && mode != QLatin1String("debtors")) {
        CashBook book(c);
        if (!book.firstOpening(1))
            book.enterFirstOpening(1, day, 0, QStringLiteral("ivanova"));
        CashCount count;
        count.sum = book.sheet(1, day).closing();
        if (!book.isClosed(1, day))
            book.closeDay(1, day, count, {}, QStringLiteral("ivanova"));
        if (mode == QLatin1String("changed")) {
            c.exec(QStringLiteral("DROP TRIGGER IF EXISTS zkr_cashday_payment_upd"));
            c.exec(QStringLiteral("UPDATE payment SET p102 = p102 + 1 WHERE id_payment = (SELECT MAX(id_payment) FROM payment "
                                  "WHERE id_kassa = 1 AND p103 >= :a AND p103 < :b)"),
                   {{QStringLiteral("a"), day.startOfDay()}, {QStringLiteral("b"), day.addDays(1).startOfDay()}});
        }
    }
    CashBookWindow w(c, 1, 1, QStringLiteral("ivanova"));
    w.Day_Edit->setDate(day);
    w.show();
    ReopenDayDialog ask(day, true, &w);
    if (mode == QLatin1String("reopen"))
        QTimer::singleShot(300, [&] { ask.show(); });
    if (mode == QLatin1String("register")) {
        CashBookWindow::setPreviewRowLimit(1000000);
        w.From_Edit->setDate(QDate(2000, 1, 1));
        w.To_Edit->setDate(day);
        QTimer::singleShot(300, [&] { w.RegisterBtnClick(); });
    }
    if (mode == QLatin1String("debtors")) {
        CashBookWindow::setPreviewRowLimit(1000000);
        QTimer::singleShot(300, [&] { w.DebtorsBtnClick(); });
    }
    return app.exec();
}
