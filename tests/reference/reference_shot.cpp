// Shows one reference window on a demo database for screenshots:
// reference_shot DEMO_DIR accounts|targets|specialities
#include "LookupBox.h"
#include "../support/ShotSession.h"
#include "MainWindow.h"
#include "SpecialityVisibility.h"
#include "Accounts.h"
#include "Targets.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    // Declared after app, so it is destroyed before it, and it stays alive until exec() returns.
    const std::unique_ptr<TForm1> session = openShotSession(argv[1]);

    const QString which = QString::fromLocal8Bit(argv[2]);
    QDialog* window = nullptr;
    if (which == QLatin1String("accounts")) {
        window = new TForm7;
    } else if (which == QLatin1String("targets")) {
        // With the filter on, targets whose is_visible is 0 are left out; the picture has to list
        // them too.
        DM_Smeta->ADOT_Uslugi_2->setFiltered(false);
        window = new TUslugi_Form;
    } else {
        // Any other second argument lands here. Without a chosen faculty the grid would be empty.
        auto* w = new TForm11;
        w->Faculty_Lookup->choose(w->Faculty_Lookup->listModel()->rowOfKey(2));
        window = w;
    }
    window->show();
    return app.exec();
}
