// Shows the main window on a demo database for screenshots:
// cashdesk_shot DEMO_DIR PAGE (0 tuition, 1 income, 2 expense).
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "LookupBox.h"
#include "SearchLookupBox.h"
#include "TForm1.h"
#include "WidgetGuard.h"
#include "Translations.h"

#include <QApplication>
#include <QTabWidget>
#include <QTextEdit>
#include <QLineEdit>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installRussianTranslations();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ZKR 10 Касса"));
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
    form.setCaption(QStringLiteral("ZKR 10 Касса — ivanova"));
    loadSession(*DM_Smeta, form);
    const int page = QString::fromLocal8Bit(argv[2]).toInt();
    form.move(20, 20);
    form.show();
    if (page == 0) {
        // A student chosen down to the amount.
        auto pick = [](LookupBox* b, int key) { b->choose(b->listModel()->rowOfKey(key)); };
        pick(form.Faculty_Lookup, 1);
        pick(form.Speciality_Lookup, 1);
        pick(form.Rate_ComboBox, 2);
        form.Student_Lookup->choose(0);
        form.Oplata_Edit->setText(QStringLiteral("15000"));
        form.Osnovanie_RichEdit->setPlainText(QStringLiteral("Оплата за обучение по договору"));
    }
    form.PageControl1->setCurrentIndex(page);
    return app.exec();
}
