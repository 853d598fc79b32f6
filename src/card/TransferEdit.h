#pragma once
#include <QDialog>

class LookupBox;
class QLineEdit;
class QPushButton;

// "Изменить": changes the transfer row ADOQ_PayTransfer stands on.
class TForm23 : public QDialog {
    Q_OBJECT
public:
    explicit TForm23(QWidget* parent = nullptr);

    LookupBox* DBLookupComboBox1 = nullptr;     // year
    LookupBox* DBLookupComboBox2 = nullptr;     // course
    LookupBox* DBLookupComboBox3 = nullptr;     // speciality
    LookupBox* DBLookupComboboxEh2 = nullptr;   // type of payment
    LookupBox* DBLookupComboBox4 = nullptr;     // group
    QLineEdit* Edit1 = nullptr;                 // amount
    QPushButton* Button1 = nullptr;             // "ОК"
    QPushButton* Button2 = nullptr;             // "Отмена"

    void FormCreate();
    void DBLookupComboBox3Click();
    void Button1Click();
    void Button2Click();
};
