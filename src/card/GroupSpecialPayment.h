#pragma once
#include <QDialog>

class CheckListBox;
class LookupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// "Особая оплата на группу": one privilege written on the movement rows of
// the ticked students of a group and course.
class TForm24 : public QDialog {
    Q_OBJECT
public:
    explicit TForm24(QWidget* parent = nullptr);
    ~TForm24() override;

    QPushButton* Button1 = nullptr;          // "Выбрать всех" / "Убрать выбор"
    CheckListBox* CheckListBox1 = nullptr;   // students of the group, ticked to be written
    LookupBox* DBLookupComboBox1 = nullptr;  // faculty
    LookupBox* DBLookupComboBox4 = nullptr;  // academic year
    LookupBox* DBLookupComboBox2 = nullptr;  // course
    LookupBox* DBLookupComboBox3 = nullptr;  // group
    QLineEdit* Edit1 = nullptr;   // the percentage or sum
    QRadioButton* RadioButton1 = nullptr;   // percent of the price list
    QRadioButton* RadioButton2 = nullptr;   // fixed sum
    QPlainTextEdit* Memo1 = nullptr;   // comment
    QPushButton* Button2 = nullptr;          // "Сохранить"
    QPushButton* Button3 = nullptr;          // "Отмена"
    QLabel* Label7 = nullptr;   // result line: how many were written

    // --- handlers ---
    void FormCreate();
    void DBLookupComboBox1Click();
    void DBLookupComboBox4Click();
    void DBLookupComboBox2Click();
    void DBLookupComboBox3Click();
    // Leaving "Особая оплата:": empty is 0, a percentage between 0 and 100.
    void Edit1Exit();
    void Button1Click();
    void Button2Click();
    void Button3Click();
};
