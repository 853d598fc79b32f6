#pragma once
#include <QDialog>

class DataGrid;
class LookupBox;
class Navigator;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;

// "Дополнительные параметры прихода": moves part or all of the payment the
// card stands on to another academic year, course, speciality and group, as
// a real transfer (PaymentTransfer) or a virtual one (PaymentTransfer_Virtual).
class TForm22 : public QDialog {
    Q_OBJECT
public:
    explicit TForm22(QWidget* parent = nullptr);
    ~TForm22() override;

    // Set by the opener before ActivateTransferPayment.
    bool VirtualTransfer = false;

    QString GetTransferTableName() const;
    // Loads the transfers of the card's current payment.
    void ActivateTransferPayment();

    QLabel* Label1 = nullptr;   // "Перенос оплаты [часть или полностью]"
    LookupBox* DBLookupComboBox1 = nullptr;     // year
    LookupBox* DBLookupComboBox2 = nullptr;     // course
    LookupBox* DBLookupComboboxEh1 = nullptr;   // speciality
    LookupBox* DBLookupComboBox4 = nullptr;     // group
    LookupBox* DBLookupComboboxEh2 = nullptr;   // type of payment
    QLineEdit* Edit1 = nullptr;                 // amount
    QLabel* Label8 = nullptr;   // "На дату:"
    QDateEdit* DateTimePicker1 = nullptr;   // date of a virtual transfer
    QPushButton* BitBtn1 = nullptr;             // "Добавить запись"
    DataGrid* DBGridEh1 = nullptr;   // the payment's transfers (DS_PayTransfer)
    Navigator* DBNavigator1 = nullptr;   // delete, post, refresh

    // --- handlers ---
    void FormCreate();
    void FormShow();
    void DBLookupComboBox1Click();
    void DBLookupComboBox2Click();
    void DBLookupComboboxEh1Change();
    void DBLookupComboBox4Click();
    // The amount filter: whether a typed character is taken.
    bool Edit1KeyPress(QChar key) const;
    void Edit1KeyUp();
    void BitBtn1Click();
    void DBGridEh1DblClick();
    void FormClose();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_dateSlot = nullptr;
};

// The groups of one speciality, for the transfer windows' group lists.
void loadGroupsOfSpeciality(const QVariant& speciality);
// The amount shown in the over-limit message ("10000", "1500,5").
QString transferLimitText(double p102);
// The over-limit message, a plain box.
void showTransferLimit(double p102);
// What the real and virtual transfers of a payment move out of it together.
double transferredOut(int payment);
// Transfers never move more than the payment: the amount with the others.
bool transferWithinPayment(double amount, double others, double p102);

// A transfer moves money: a zero or negative amount (pasted, or typed in
// "Изменить") would lower the sum moved out and let a later transfer pass
// the payment's amount. Warns and returns false for such an amount.
bool transferAmountPositive(double amount);
