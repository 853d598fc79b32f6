// Shows the student card on a demo database for screenshots:
// card_shot DEMO_DIR STUDENT_ID.
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "TForm1.h"
#include "TForm12.h"
#include "WidgetGuard.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZKR 10 Касса"));
    if (argc < 3)
        return 2;
    widgetguard::setGuard(guard);
    DM_Smeta = new TDM_Smeta;
    ConnectionInfo ci;
    ci.backend = Backend::SQLite;
    ci.database = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/zkr.sqlite");
    DM_Smeta->ADOCon->open(ci);
    TForm1 form(false);
    form.CurrentUserId = 1;
    form.CurrentLogin = QStringLiteral("ivanova");
    loadSession(*DM_Smeta, form);
    TForm12 card;
    card.setMode(CardMode::Student);
    Dataset* lookup = DM_Smeta->ADOQ_Lookup;
    lookup->setSql(QStringLiteral("SELECT * FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 AND id_student = ") +
                   QString::number(QString::fromLocal8Bit(argv[2]).toInt()));
    lookup->open();
    DM_Smeta->ADOQ_Payment1VAfterScroll(*DM_Smeta->ADOQ_Payment1V);
    card.show();
    return app.exec();
}
