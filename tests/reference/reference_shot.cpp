// Shows one reference window on a demo database for screenshots:
// reference_shot DEMO_DIR accounts|targets|specialities
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "LookupBox.h"
#include "TForm1.h"
#include "TForm11.h"
#include "TForm7.h"
#include "TUslugi_Form.h"
#include "WidgetGuard.h"
#include "Translations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installRussianTranslations();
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

    const QString which = QString::fromLocal8Bit(argv[2]);
    QDialog* window = nullptr;
    if (which == QLatin1String("accounts")) {
        window = new TForm7;
    } else if (which == QLatin1String("targets")) {
        DM_Smeta->ADOT_Uslugi_2->setFiltered(false);
        window = new TUslugi_Form;
    } else {
        auto* w = new TForm11;
        w->Faculty_Lookup->choose(w->Faculty_Lookup->listModel()->rowOfKey(2));
        window = w;
    }
    window->show();
    return app.exec();
}
