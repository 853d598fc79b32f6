#pragma once
#include "DataHooks.h"

#include <QDialog>
#include <QStyleOptionViewItem>

class DataGrid;
class QFrame;
class QLabel;
class QPushButton;
class QSplitter;
class QToolButton;
class QWidget;

// Which payers the name search looked for.
enum class CardMode { Student, Applicant, Listener };

// "Карточка студента": the people a name search found and, for the one
// selected, the study years with contract, paid and remaining sums, the
// payments, the expenses and the virtual transfers. All lists are datasets
// of the data module; the card installs itself as DM_Smeta->Card so the
// list handlers can write its labels.
class TForm12 : public QDialog, public StudentCardHooks {
    Q_OBJECT
public:
    explicit TForm12(QWidget* parent = nullptr);
    ~TForm12() override;

    // Set by the opener before the card is shown.
    void setMode(CardMode mode);
    CardMode mode() const { return m_mode; }

    // Report-server address of "Печать договора" (a workstation setting).
    QString ContractReportServer;

    QWidget* TopBar = nullptr;
    QToolButton* SpeedButton2 = nullptr;     // "Печать"
    QToolButton* SpeedButton5 = nullptr;     // "Печать(движение студента)"
    QLabel* Label3 = nullptr;                // "Печать договора"
    QLabel* Label1 = nullptr;                // left-group notice
    QFrame* Bevel1 = nullptr;
    QLabel* Label2 = nullptr;                // "Бюджет" / "Контракт"
    QSplitter* MainSplitter = nullptr;
    DataGrid* DBGridEh1 = nullptr;           // people found
    QWidget* RightPanel = nullptr;
    QSplitter* RightSplitter = nullptr;      // the four right-hand grids
    DataGrid* DBGridEh3 = nullptr;           // study years
    DataGrid* DBGridEh2 = nullptr;           // payments
    DataGrid* DBGridEh4 = nullptr;           // expenses
    DataGrid* DBGridEh5 = nullptr;           // virtual transfers
    QWidget* Splitter3 = nullptr;            // handle above DBGridEh5
    QToolButton* SpeedButton3 = nullptr;     // "Дополнительные параметры прихода"
    QToolButton* SpeedButton1111 = nullptr;  // "Виртуальный перенос денег"
    QPushButton* Button2 = nullptr;          // dormitory dates
    QToolButton* SpeedButton4 = nullptr;     // "Особая оплата"
    QPushButton* Button1 = nullptr;          // "Особая оплата на группу"
    QPushButton* BitBtn1 = nullptr;          // "Оплатить"

    // --- handlers ---
    void FormCreate();
    void FormShow();
    void DBGridEh1CellClick();
    void DBGridEh2CellClick();
    void DBGridEh3CellClick();
    void DBGridEh4CellClick();
    void DBGridEh1DblClick();
    void DBGridEh2DblClick();
    void DBGridEh3DrawColumnCell(int row, const QString& field, QStyleOptionViewItem& option);
    void DBGridEh2DrawColumnCell(int row, const QString& field, QStyleOptionViewItem& option);
    void SpeedButton3Click();
    void SpeedButton1111Click();
    void SpeedButton4Click();
    void Button1Click();
    void Button2Click();
    void SpeedButton2Click();
    void SpeedButton5Click();
    void Label3Click();
    void BitBtn1Click();

    // StudentCardHooks
    void setFundingText(const QString& text) override;
    void setLeftGroupText(const QString& text) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openTransfers(bool virtualTransfer);
    void openReport(const QString& page);
    QVariant selectedStudent() const;

    CardMode m_mode = CardMode::Student;
};

extern TForm12* Form12;

// Runs the card for a name search: ADOQ_Lookup of the data module carries
// the search's SQL. Creates the card, opens the list (which loads the
// student's lists through the data module's handlers), shows the card
// modally and destroys it. Returns the modal result (QDialog::Accepted for
// "Оплатить" or a double click in the list). The lists stay open, standing
// on the chosen rows, for the caller to read and then close.
int runStudentCard(CardMode mode, QWidget* parent = nullptr);
