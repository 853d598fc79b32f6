#pragma once
#include "DataHooks.h"
#include "DataSource.h"
#include "Dataset.h"

#include <QObject>
#include <QStringList>

// The shared data module: the one connection and every dataset that more
// than one window uses, with the rules that hold whatever window edits a row.
class TDM_Smeta : public QObject {
    Q_OBJECT
public:
    explicit TDM_Smeta(QObject* parent = nullptr);
    ~TDM_Smeta() override;

    Connection* ADOCon = nullptr;

    // --- posting and journal ---
    Dataset* ADOQ_Payment = nullptr;
    Dataset* ADOQ_Expense = nullptr;
    Dataset* ADOQ_Exec = nullptr;
    Dataset* ADOQ_temp = nullptr;

    // --- reference lists ---
    Dataset* ADOT_a_year = nullptr;
    Dataset* ADOT_Update_Year = nullptr;
    Dataset* ADOT_a_year2 = nullptr;
    Dataset* ADOT_Rate = nullptr;
    Dataset* ADOT_V_Opl = nullptr;
    Dataset* ADOT_Update_V_Opl = nullptr;
    Dataset* ADOT_Teacher = nullptr;
    Dataset* ADOQ_Group = nullptr;
    Dataset* ADOQ_Group_slushatel2 = nullptr;
    Dataset* ADOQ_Update_s_fio = nullptr;
    Dataset* ADOQ_Update_Spec = nullptr;
    Dataset* ADOT_Uslugi_2 = nullptr;
    Dataset* ADOT_Shet = nullptr;
    Dataset* ADOT_Pay_Educ = nullptr;
    Dataset* ADOQ_Uslug = nullptr;

    // --- selectors of the main window ---
    Dataset* ADOQ_Faculty = nullptr;
    Dataset* ADOQ_kassa = nullptr;
    Dataset* ADOQ_Speciality = nullptr;
    Dataset* ADOQ_Grid1 = nullptr;
    Dataset* ADOQ_Grid2 = nullptr;
    Dataset* ADOQ_Groups = nullptr;
    Dataset* ADOQ_Abiturient = nullptr;
    Dataset* ADOQ_Abiturient2 = nullptr;
    Dataset* ADOQ_ExpensiveAbit = nullptr;
    Dataset* ADOQ_facExpence = nullptr;
    Dataset* ADOQ_group_slushatel = nullptr;
    Dataset* ADOQ_slushatel = nullptr;
    Dataset* ADOQ_slushatel2 = nullptr;
    Dataset* ADOQ_SpecialVisible = nullptr;
    Dataset* ADOQ_Order1 = nullptr;
    Dataset* ADOQ_Order2 = nullptr;
    Dataset* ADOQ_uslug_tx = nullptr;
    Dataset* ADOQ_RSopl = nullptr;

    // --- student card, transfers, special payments, dormitory ---
    Dataset* ADOQ_Lookup = nullptr;
    Dataset* ADOQ_Payment1V = nullptr;
    Dataset* ADOQ_Payment2V = nullptr;
    Dataset* ADOQ_Payment3V = nullptr;
    Dataset* ADOQ_V_PaymentTransferVirtual = nullptr;
    Dataset* ADOQ_P102NewSpec = nullptr;
    Dataset* ADOQ_PayTransfer = nullptr;
    Dataset* ADOQ_v_opl_transf = nullptr;
    Dataset* ADOQ_Group2 = nullptr;
    Dataset* ADOQ_movement_t = nullptr;
    Dataset* ADOQ_movemntGroup = nullptr;
    Dataset* ADOQ_FacultyF24 = nullptr;
    Dataset* ADOQ_RateF24 = nullptr;
    Dataset* ADOQ_GroupF24 = nullptr;
    Dataset* ADOQ_YearF24 = nullptr;
    Dataset* ADOQ_studentF24 = nullptr;
    Dataset* ADOQ_T_ResidentSettlings = nullptr;

    // --- data sources ---
    DataSource* DS_Payment = nullptr;
    DataSource* DS_Expense = nullptr;
    DataSource* DS_a_year = nullptr;
    DataSource* DS_Update_Year = nullptr;
    DataSource* DS_adot_a_year2 = nullptr;
    DataSource* DS_Rate = nullptr;
    DataSource* DS_V_Opl = nullptr;
    DataSource* DS_Update_V_Opl = nullptr;
    DataSource* DS_Teacher = nullptr;
    DataSource* DS_Group = nullptr;
    DataSource* DS_Group_slushatel2 = nullptr;
    DataSource* DS_Update_s_fio = nullptr;
    DataSource* DS_Update_Spec = nullptr;
    DataSource* DS_Uslugi_2 = nullptr;
    DataSource* DS_Shet = nullptr;
    DataSource* DS_Pay_Educ = nullptr;
    DataSource* DS_Uslug = nullptr;
    DataSource* DS_faculty = nullptr;
    DataSource* DS_kassa = nullptr;
    DataSource* DS_Spec = nullptr;
    DataSource* DS_Grid1 = nullptr;
    DataSource* DS_Grid2 = nullptr;
    DataSource* DS_Groups = nullptr;
    DataSource* DS_Abiturient = nullptr;
    DataSource* DS_Abiturient2 = nullptr;
    DataSource* DS_ExpensiveAbit = nullptr;
    DataSource* DS_facExpence = nullptr;
    DataSource* DS_group_slushatel = nullptr;
    DataSource* DS_slushatel = nullptr;
    DataSource* DS_slushatel2 = nullptr;
    DataSource* DS_SpecialVisible = nullptr;
    DataSource* DS_PaymentOrder = nullptr;
    DataSource* DS_expanceOrder = nullptr;
    DataSource* DS_uslug_tx = nullptr;
    DataSource* DS_RSopl = nullptr;
    DataSource* DS_lookup = nullptr;
    DataSource* DS_Payment1V = nullptr;
    DataSource* DS_Payment2V = nullptr;
    DataSource* DS_Payment3V = nullptr;
    DataSource* DS_V_PaymentTransferVirtual = nullptr;
    DataSource* DS_p102NewSpec = nullptr;
    DataSource* DS_PayTransfer = nullptr;
    DataSource* DS_v_opl_transf = nullptr;
    DataSource* DS_Group2 = nullptr;
    DataSource* DS_movement_t = nullptr;
    DataSource* DS_movemntGroup = nullptr;
    DataSource* DS_FacultyF24 = nullptr;
    DataSource* DS_RateF24 = nullptr;
    DataSource* DS_GroupF24 = nullptr;
    DataSource* DS_Yearf24 = nullptr;
    DataSource* DS_studentF24 = nullptr;
    DataSource* DS_T_ResidentSettlings = nullptr;

    // --- session values of the cash desk (set by the session load) ---
    int CurrentKassaId = 0;
    int DefIncomeUslug = 0;
    int DefExpenseUslug = 0;
    int DefRefundUslug = 0;
    QStringList LeftGroupIds;

    // --- windows that come and go (null: the window does not exist) ---
    JournalHooks* Journal = nullptr;
    StudentCardHooks* Card = nullptr;
    MainWindowHooks* MainWindow = nullptr;

    static constexpr int kTerminalPayment = 5;   // id_v_opl of payment by terminal

    // The main window's session values; 0 / empty without a main window.
    int CurrentUserId() const;
    QString CurrentLogin() const;

    // Opens a list without parameters on a second connection of the same
    // login, off this thread; the event loop opens the dataset with its rows
    // once read, and any earlier use (a box's key, list or typing) waits for them.
    void openInBackground(Dataset* ds);

    // --- handlers (installed on the datasets at creation) ---
    void ADOQ_PaymentBeforePost(Dataset& ds);
    void ADOQ_PaymentBeforeEdit(Dataset& ds);
    void ADOQ_PaymentAfterEdit(Dataset& ds);
    void ADOQ_PaymentAfterInsert(Dataset& ds);
    void ADOQ_PaymentAfterCancel(Dataset& ds);
    void ADOQ_ExpenseBeforePost(Dataset& ds);
    void ADOQ_ExpenseAfterInsert(Dataset& ds);
    void ADOQ_ExpenseAfterEdit(Dataset& ds);
    void ADOQ_ExpenseAfterCancel(Dataset& ds);
    void ADOT_ShetBeforePost(Dataset& ds);
    void ADOT_ShetCalcFields(Dataset& ds);
    void ADOT_Uslugi_2BeforePost(Dataset& ds);
    void RefuseInsert(Dataset& ds);
    void ADOQ_LookupAfterScroll(Dataset& ds);
    void ADOQ_Payment1VAfterScroll(Dataset& ds);
    void ADOQ_PayTransferBeforePost(Dataset& ds);
    void ADOQ_T_ResidentSettlingsBeforePost(Dataset& ds);

private:
    Dataset* makeDataset(Dataset*& slot, const QString& name);
    DataSource* makeSource(DataSource*& slot, const QString& name, Dataset* ds);
    void buildPostingDatasets();
    void buildReferenceDatasets();
    void buildSelectorDatasets();
    void buildCardDatasets();
    void installHandlers();
    // The journal's part of a before-post: save button off, history attached
    // to the dataset and the changed fields described.
    void journalBeforePost(Dataset& ds, const QString& table, const QString& keyField, bool logNow);
    void logChanges(Dataset& ds, TADOUpdateHistoryExec& history);
    void stampWho(Dataset& ds);
    // A corrected order may not take a number its cashier already used that
    // day for that payment type.
    void refuseTakenOrderNumber(Dataset& ds, const QString& table, const QString& keyField);
    // Without the terminal right a payment's type cannot become or stop being
    // the terminal type: the old type is put back. True when it was.
    bool applyTerminalRule(Dataset& ds);
    void applyDesignSql();
};

extern TDM_Smeta* DM_Smeta;
