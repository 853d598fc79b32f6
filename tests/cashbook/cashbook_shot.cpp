// Shows "Кассовая книга" on a demo database for screenshots:
// cashbook_shot DEMO_DIR DATE (yyyy-MM-dd).
#include "CashBookWindow.h"
#include "Connection.h"
#include "ErrorGuard.h"

#include <QApplication>
#include <QDateEdit>

// Opens zkr.sqlite from the directory in the first argument, shows the cash book for the day in
// the second and runs until the application quits; with fewer than two arguments it returns 2
// before opening anything.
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
    CashBookWindow w(c, 1, 1, QStringLiteral("ivanova"));
    w.Day_Edit->setDate(QDate::fromString(QString::fromLocal8Bit(argv[2]), Qt::ISODate));
    w.show();
    return app.exec();
}
