#pragma once
#include "DataHooks.h"
#include "JournalAudit.h"
#include "JournalSearchService.h"

#include <QDialog>
#include <QString>
#include <QVariantMap>
#include <memory>

class DataGrid;
class DataSource;
class Dataset;
class DbEdit;
class FieldLink;
class LookupBox;
class QCheckBox;
class QDateEdit;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTabWidget;
class QTextEdit;
class QToolButton;
class QWidget;

// "Поиск по ордеру...": finds posted income and expense orders, corrects,
// deletes or refunds them and prints them again. Installs itself on the data
// module while it exists, so the lists' events reach its save button, its
// income grid and its change history.
class TForm3 : public QDialog, public JournalHooks {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    // Creates the journal, runs it modally and destroys it (the main
    // window's "Поиск").
    static void Execute();

    // --- upper part ---
    QTabWidget* PageControl2 = nullptr;   // payer family searched
    QWidget* TabSheet2 = nullptr;   // "Остальные"
    QWidget* TabSheet4 = nullptr;   // "Абитуриент"
    QWidget* TabSheet5 = nullptr;   // "Слушатель"
    QToolButton* PrintBtn = nullptr;   // "Печать": reprint the current row's order
    QToolButton* SavBtn = nullptr;   // "Применить": apply the pending edit

    // page "Остальные"
    QRadioButton* RadioButton1 = nullptr;   // mode: order number
    QGroupBox* GroupBox2 = nullptr;   // " По № ордера"
    QLineEdit* LabeledEdit1 = nullptr;   // order number; Enter searches
    QRadioButton* RadioButton3 = nullptr;   // mode: speciality
    QGroupBox* GroupBox3 = nullptr;   // " По специальности"
    LookupBox* DBLookupComboboxEh1 = nullptr;   // speciality (DS_Update_Spec); a choice searches
    QRadioButton* RadioButton4 = nullptr;   // mode: target of payment
    QGroupBox* GroupBox4 = nullptr;   // " По целевому назначению:"
    LookupBox* DBLookupComboboxEh2 = nullptr;   // target (DS_Uslugi_2); a choice searches
    QRadioButton* RadioButton5 = nullptr;   // mode: date
    QGroupBox* GroupBox5 = nullptr;   // " По дате:"
    QDateTimeEdit* DateTimePicker1 = nullptr;   // date; Enter searches
    QRadioButton* RadioButton2 = nullptr;   // mode: name
    QGroupBox* GroupBox1 = nullptr;   // " ФИО "
    QCheckBox* CheckBox1 = nullptr;   // use the surname
    QLineEdit* LabeledEdit2 = nullptr;   // surname
    QCheckBox* CheckBox2 = nullptr;   // use the first name
    QLineEdit* LabeledEdit3 = nullptr;   // first name
    QCheckBox* CheckBox3 = nullptr;   // use the patronymic
    QLineEdit* LabeledEdit4 = nullptr;   // patronymic
    QToolButton* SpeedButton3 = nullptr;   // "Поиск" in the field that has the focus
    QToolButton* ReturnBtn = nullptr;   // "Возврат": refund of the current income row

    // page "Абитуриент"
    QLineEdit* Ab_Student_FIO_Edt = nullptr;   // part of the applicant's name
    QRadioButton* RadioButton6 = nullptr;   // mode: applicant name
    QRadioButton* RadioButton7 = nullptr;   // mode: date
    QGroupBox* GroupBox7 = nullptr;   // "   По дате:"
    QDateTimeEdit* DateTimePicker2 = nullptr;   // date
    QToolButton* SpeedButton1 = nullptr;   // "Найти": runs the checked mode
    QToolButton* SpeedButton2 = nullptr;   // "Возврат" for applicants

    // page "Слушатель"
    QRadioButton* RadioButton9 = nullptr;   // mode: listener name
    QLineEdit* Edit1 = nullptr;   // part of the listener's name
    QRadioButton* RadioButton10 = nullptr;   // mode: date
    QDateTimeEdit* DateTimePicker3 = nullptr;   // date
    QToolButton* SpeedButton4 = nullptr;   // "Найти": runs the checked mode

    // --- row editor ---
    QGroupBox* GroupBox6 = nullptr;   // "  Оплата:", the collapsible row editor
    QCheckBox* CheckBox4 = nullptr;   // expands or collapses the row editor
    LookupBox* Vid_Oplaty_ComboBox = nullptr;
    DbEdit* Oplata_Edit = nullptr;
    QDateEdit* DBDateTimeEdit = nullptr;
    DbEdit* Order_Edit = nullptr;
    QCheckBox* CheckBox5 = nullptr;   // makes the order number editable
    QTextEdit* Osnovanie = nullptr;   // osnovanie
    QTextEdit* Memo1 = nullptr;   // "Примечание:" (Primech)

    // --- results ---
    QTabWidget* PageControl1 = nullptr;   // income and expense results
    QWidget* TabSheet1 = nullptr;   // "Приход"
    QWidget* TabSheet3 = nullptr;   // "Расход"
    QWidget* Panel2 = nullptr;   // payer editors of the income row
    QCheckBox* CheckBox6 = nullptr;   // enables Student_Lookup
    LookupBox* Student_Lookup = nullptr;
    QCheckBox* CheckBox7 = nullptr;   // enables Teacher_Lookup
    LookupBox* Teacher_Lookup = nullptr;
    QCheckBox* CheckBox13 = nullptr;   // enables Abiturient_Lookup
    LookupBox* Abiturient_Lookup = nullptr;
    QCheckBox* CheckBox8 = nullptr;   // enables Dopol_Edit
    DbEdit* Dopol_Edit = nullptr;
    DataGrid* DBGridEh1 = nullptr;   // income rows (DS_Payment)
    QWidget* Panel3 = nullptr;   // payer editors of the expense row
    QCheckBox* CheckBox9 = nullptr;   // enables DBLookupComboBox1
    LookupBox* DBLookupComboBox1 = nullptr;   // expense row's student (id_student)
    QCheckBox* CheckBox10 = nullptr;   // enables DBLookupComboBox2
    LookupBox* DBLookupComboBox2 = nullptr;   // expense row's employee (id_teacher)
    QCheckBox* CheckBox12 = nullptr;   // enables DBLookupComboBox3
    LookupBox* DBLookupComboBox3 = nullptr;   // expense row's applicant (id_abiturient)
    QCheckBox* CheckBox11 = nullptr;   // enables DBEdit1
    DbEdit* DBEdit1 = nullptr;   // expense row's free-text recipient (dopol)
    DataGrid* DBGridEh3 = nullptr;   // expense rows (DS_Expense)

    // --- window state ---
    QString IncomeSort;    // sort expression of the income list
    QString ExpenseSort;   // of the expense list
    bool IncomeDesc = false;
    bool ExpenseDesc = false;
    // Rows a search shows before the rest of a long list is in.
    static constexpr int kFirstRows = journal::SearchService::kFirstRows;
    static QString defaultIncomeSort() { return journal::SearchInput::defaultIncomeSort(); }
    static QString defaultExpenseSort() { return journal::SearchInput::defaultExpenseSort(); }

    // --- lifecycle ---
    void FormCreate();
    void FormClose();

    // --- search (page "Остальные") ---
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void RadioButton5Click();
    void NameCheckBoxClick();
    void OrderSearch();        // Enter in LabeledEdit1
    void NameSearch();         // Enter in a name edit
    void SpecialitySearch();   // a choice in DBLookupComboboxEh1
    void TargetSearch();       // a choice in DBLookupComboboxEh2
    void DateSearch();         // Enter in DateTimePicker1
    void SpeedButton3Click();
    // --- page "Абитуриент" and "Слушатель" ---
    void AbiturientNameSearch();
    void AbiturientDateSearch();
    void SpeedButton1Click();
    void SpeedButton4Click();
    // --- sorting, pages ---
    void DBGridEh1TitleBtnClick(const QString& field);
    void DBGridEh3TitleBtnClick(const QString& field);
    void PageControl2Change();
    void PageControl1Change();
    // Ctrl+F: the find dialog of the active tab's grid.
    void FindInGrid();

    // --- editing, deleting, refund ---
    void SavBtnClick();
    // The unsaved-change question; runs when a search field takes the focus,
    // before the lists are read again and when the window closes. False
    // when a change is still pending (its post failed).
    bool CheckUnsaved();
    void CheckBox4Click();
    int collapsedRowEditorHeight() const;
    void CheckBox5Click();
    void PayerChosen(QCheckBox* box);   // a lookup of a payer panel was chosen
    void DopolEnter(QCheckBox* box);    // Enter in a free-text payer editor
    // Key in one of the grids; true when the key was consumed.
    bool DBGridKeyDown(DataGrid* grid, int key, Qt::KeyboardModifiers modifiers);
    void DeleteRow();
    void ReturnBtnClick();

    // --- reprint ---
    void PrintBtnClick();
    // Puts the current income row's group into ADOQ_Groups; its name (p20).
    QString RunGroupsQuery();

    // JournalHooks
    void setSaveEnabled(bool enabled) override;
    void setIncomeGridReadOnly() override;
    TADOUpdateHistoryExec* history() override { return m_audit.history(); }

    JournalAudit& audit() { return m_audit; }
    // The list of the active result tab.
    Dataset* activeList() const;
    // The list in edit state (the active tab's first), nullptr when none is.
    Dataset* pendingList() const;
    bool incomeTabActive() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void buildUpper(QWidget* host);
    QWidget* buildOthersPage();
    QWidget* buildAbiturientPage();
    QWidget* buildListenerPage();
    QWidget* buildRowEditor();
    QWidget* buildIncomeTab();
    QWidget* buildExpenseTab();
    struct PayerTabNames {
        const char* tab;
        const char* panel;
        const char* boxes[4];     // student, employee, applicant, free text
        const char* lookups[3];   // student, employee, applicant
        const char* dopol;
        const char* grid;
    };
    QWidget* buildPayerTab(const PayerTabNames& names, QWidget*& panel, QCheckBox* (&boxes)[4],
                           LookupBox* (&lookups)[3], DbEdit*& dopol, DataGrid*& grid);
    void bindRowEditor(DataSource* source);
    void setModeFields(QWidget* enabled);

    // What the page holds for a search of family by mode.
    journal::SearchInput searchInput(journal::Family family, journal::Mode mode) const;
    // Runs it unless the service refuses it or a pending change stays.
    void runSearch(journal::Family family, journal::Mode mode);
    void runOthersMode(journal::Mode m);
    void rerunCurrentSearch();

    JournalAudit m_audit;
    std::unique_ptr<journal::SearchService> m_search;   // made at the first search
    // A post refused because its day is closed in the cash book takes the
    // stored row back (the tokens of those handlers, to leave them).
    void restoreRefusedOnClosedDay(Dataset& list, bool receipt);
    QVector<std::pair<Dataset*, quint64>> m_closedDayHandlers;
    bool m_incomeGridReadOnly = false;
    bool m_closing = false;
    int m_payerPage = 0;   // the page of PageControl2 the lists belong to
    bool m_rowEditorBoundOnce = false;
    bool m_writingEditor = false;   // the grounds or the note is writing its field
    QString m_groupField = QStringLiteral("Group");   // field behind the income column "Группа"
    QList<FieldLink*> m_editorLinks;
    QVector<QMetaObject::Connection> m_editorConns;
};

extern TForm3* Form3;
