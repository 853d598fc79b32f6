#pragma once
#include <QString>
#include <QVariant>

// What the order windows read from the main window. The main window
// installs itself; with none installed (no main window, as in a reprint
// tool or a test) the texts are empty and no recipient is chosen.
class MainWindowFacts {
public:
    enum class ExpenseRecipient { None, Teacher, Student, Abiturient };

    virtual ~MainWindowFacts() = default;

    // Displayed text of Speciality_Lookup.
    virtual QString specialityText() const = 0;
    // Which of Expense_Teacher_RBtn, Expense_Student_RBtn,
    // Expense_Abiturient_RBtn is checked (None for the others).
    virtual ExpenseRecipient expenseRecipient() const = 0;
    // The chosen key of Expense_TeacherComboBox, Expense_StudentComboBox or
    // Expense_AbiturientComboBox; null when nothing is chosen.
    virtual QVariant expenseRecipientKey(ExpenseRecipient kind) const = 0;

    // nullptr when there is no main window.
    static MainWindowFacts* instance();
    static void setInstance(MainWindowFacts* facts);
};
