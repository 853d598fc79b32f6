// Shows the student card on a demo database for screenshots:
// card_shot DEMO_DIR STUDENT_ID.
#include "../support/ShotSession.h"
#include "MainWindow.h"
#include "StudentCard.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const std::unique_ptr<TForm1> session = openShotSession(argv[1]);
    TForm12 card;
    card.setMode(CardMode::Student);
    Dataset* lookup = DM_Smeta->ADOQ_Lookup;
    // The id goes through toInt, so an argument that is not a number becomes 0 and the query asks
    // for student 0.
    lookup->setSql(QStringLiteral("SELECT * FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 AND id_student = ") +
                   QString::number(QString::fromLocal8Bit(argv[2]).toInt()));
    lookup->open();
    // The handler is called by hand once the student is loaded, before the card is shown.
    DM_Smeta->ADOQ_Payment1VAfterScroll(*DM_Smeta->ADOQ_Payment1V);
    card.show();
    return app.exec();
}
