// Shows the journal on a demo database for screenshots:
// journal_shot DEMO_DIR DATE (yyyy-MM-dd; the date search runs on it).
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "TForm1.h"
#include "TForm3.h"
#include "WidgetGuard.h"
#include "Translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QRadioButton>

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
    TForm3 journal(&form);
    journal.RadioButton5->click();
    journal.DateTimePicker1->setDate(QDate::fromString(QString::fromLocal8Bit(argv[2]), Qt::ISODate));
    journal.DateSearch();
    qInfo("income rows: %d, expense rows: %d", DM_Smeta->ADOQ_Payment->recordCount(), DM_Smeta->ADOQ_Expense->recordCount());
    journal.CheckBox4->click();
    journal.show();
    return app.exec();
}
