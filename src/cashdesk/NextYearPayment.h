#pragma once
#include <QDialog>

class LookupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Оплата на следующий год": offers to carry the part of a payment above
// the course's cost over to another academic year.
class TForm19 : public QDialog {
    Q_OBJECT
public:
    explicit TForm19(QWidget* parent = nullptr);
    ~TForm19() override;

    QLabel* Label3 = nullptr;   // "Остаток суммы можно перевести на другой учебный год:"
    QLabel* Label1 = nullptr;   // "Сумма:"
    QLineEdit* Edit1 = nullptr;     // the remainder
    QLabel* Label2 = nullptr;   // "На учебный год:"
    LookupBox* Year_Lookup = nullptr;
    QLabel* Label4 = nullptr;   // the question
    QPushButton* BitBtn1 = nullptr; // "Да"
    QPushButton* BitBtn2 = nullptr; // "Нет"
};

extern TForm19* Form19;
