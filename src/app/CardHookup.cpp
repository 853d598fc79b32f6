#include "CardHookup.h"

#include "MainWindow.h"
#include "StudentCard.h"

#include <QDialog>

void installStudentCard()
{
    TForm1::setStudentCard([](TForm1::CardMode mode, const std::function<void()>&) {
        // The card opens the search's list itself, once it exists.
        const CardMode card = mode == TForm1::CardMode::Student     ? CardMode::Student
                              : mode == TForm1::CardMode::Applicant ? CardMode::Applicant
                                                                    : CardMode::Listener;
        return runStudentCard(card, Form1) == QDialog::Accepted;
    });
}
