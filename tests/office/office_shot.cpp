// Shows "Сводка по кассам" on a demo database for screenshots:
// office_shot DEMO_DIR LOGIN FROM TO [PAGE [OUT.pdf]] — the window as LOGIN
// over the period (dd.MM.yyyy), page PAGE (0 the table, 1..4 the charts)
// shown; with OUT.pdf the printout is written there instead.
#include "Connection.h"
#include "OfficeWindow.h"
#include "Translations.h"

#include <QApplication>
#include <QDateEdit>
#include <QTabWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installRussianTranslations();
    QCoreApplication::setApplicationName(QStringLiteral("ZKR 10 Касса"));
    if (argc < 5)
        return 2;
    Connection c;
    ConnectionInfo ci;
    ci.backend = Backend::SQLite;
    ci.database = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/zkr.sqlite");
    c.open(ci);
    const QString login = QString::fromLocal8Bit(argv[2]);
    const int user = c.scalar(QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = :l"), {{QStringLiteral("l"), login}}).toInt();
    OfficeWindow w(c, user, login);
    w.From_Edit->setDate(QDate::fromString(QString::fromLocal8Bit(argv[3]), QStringLiteral("dd.MM.yyyy")));
    w.To_Edit->setDate(QDate::fromString(QString::fromLocal8Bit(argv[4]), QStringLiteral("dd.MM.yyyy")));
    w.ShowBtnClick();
    if (argc > 5)
        w.Pages->setCurrentIndex(QString::fromLocal8Bit(argv[5]).toInt());
    if (argc > 6)
        return w.savePdf(QString::fromLocal8Bit(argv[6])) ? 0 : 1;
    w.move(20, 20);
    w.show();
    return app.exec();
}
