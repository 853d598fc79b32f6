// Shows the main window on a demo database for screenshots:
// cashdesk_shot DEMO_DIR PAGE (0 tuition, 1 income, 2 expense).
#include "LookupBox.h"
#include "SearchLookupBox.h"
#include "../support/ShotSession.h"
#include "MainWindow.h"

#include <QApplication>
#include <QTabWidget>
#include <QTextEdit>
#include <QLineEdit>

// Needs both arguments, and opens the demo session before it touches the form. The session pointer
// must outlive the event loop, because the form belongs to it.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("ZKR 10 Касса"));
    if (argc < 3)
        return 2;
    const std::unique_ptr<TForm1> session = openShotSession(argv[1]);
    TForm1& form = *session;
    form.setCaption(QStringLiteral("ZKR 10 Касса — ivanova"));
    // Text that is not a number reads as 0 and so shows the tuition page.
    const int page = QString::fromLocal8Bit(argv[2]).toInt();
    form.move(20, 20);
    form.show();
    if (page == 0) {
        // A student chosen down to the amount.
        auto pick = [](LookupBox* b, int key) { b->choose(b->listModel()->rowOfKey(key)); };
        // Faculty, speciality and course are chosen in this order because each choice opens the
        // next box.
        pick(form.Faculty_Lookup, 1);
        pick(form.Speciality_Lookup, 1);
        pick(form.Rate_ComboBox, 2);
        // Chosen by row, not by key: whoever stands first.
        form.Student_Lookup->choose(0);
        form.Oplata_Edit->setText(QStringLiteral("15000"));
        form.Osnovanie_RichEdit->setPlainText(QStringLiteral("Оплата за обучение по договору"));
    }
    form.PageControl1->setCurrentIndex(page);
    return app.exec();
}
