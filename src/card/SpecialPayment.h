#pragma once
#include <QDialog>

class DbEdit;
class DbLabel;
class FieldLink;
class LookupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

// "Особая оплата": the privilege of one student for a course in a group,
// written on the student's movement row (ADOQ_movement_t).
class TForm113 : public QDialog {
    Q_OBJECT
public:
    explicit TForm113(QWidget* parent = nullptr);

    DbLabel* DBText1 = nullptr;   // the student's name
    LookupBox* DBLookupComboBox2 = nullptr;   // group
    LookupBox* DBLookupComboBox1 = nullptr;   // course
    DbEdit* DBEdit1 = nullptr;                // percent_privilege
    QRadioButton* RadioButton1 = nullptr;     // percent of the price list
    QRadioButton* RadioButton2 = nullptr;     // fixed sum
    QToolButton* SpeedButton1 = nullptr;      // "Убрать льготу"
    QPlainTextEdit* DBMemo1 = nullptr;        // privilege_coment
    QPushButton* BitBtn1 = nullptr;           // "Сохранить"
    QPushButton* BitBtn2 = nullptr;           // "Отмена" (hidden)

    // --- handlers ---
    void FormCreate();
    void DBLookupComboBox2Click();
    void DBLookupComboBox1Click();
    void DBLookupComboBox1Enter();
    void RadioButton1Click();
    void RadioButton2Click();
    void DBEdit1Change();
    void DBEdit1Exit();
    void DBMemo1Change();
    void BitBtn1Click();
    void SpeedButton1Click();
    void FormClose();

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool rowOpen() const;
    void save();
    void showComment();

    FieldLink* m_comment = nullptr;
    bool m_showingComment = false;
};
