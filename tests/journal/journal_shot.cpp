// Shows the journal on a demo database for screenshots:
// journal_shot DEMO_DIR DATE (yyyy-MM-dd; the date search runs on it).
#include "../support/ShotSession.h"
#include "MainWindow.h"
#include "TForm3.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QRadioButton>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const std::unique_ptr<TForm1> session = openShotSession(argv[1]);
    TForm1& form = *session;
    TForm3 journal(&form);
    journal.RadioButton5->click();
    journal.DateTimePicker1->setDate(QDate::fromString(QString::fromLocal8Bit(argv[2]), Qt::ISODate));
    journal.DateSearch();
    qInfo("income rows: %d, expense rows: %d", DM_Smeta->ADOQ_Payment->recordCount(), DM_Smeta->ADOQ_Expense->recordCount());
    // A third argument "grid" leaves the row editor collapsed; "find" opens
    // the grid's find dialog too.
    const QString extra = argc < 4 ? QString() : QString::fromLocal8Bit(argv[3]);
    if (extra != QLatin1String("grid"))
        journal.CheckBox4->click();
    journal.show();
    if (extra == QLatin1String("find"))
        QTimer::singleShot(500, &journal, [&journal] { journal.FindInGrid(); });
    return app.exec();
}
