#pragma once
#include <functional>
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

    Connection* ADOCon = nullptr;   // the one connection every dataset uses

    // --- posting and journal ---
    Dataset* ADOQ_Payment = nullptr;   // journal's income rows, key id_payment; SQL set by the journal's search
    Dataset* ADOQ_Expense = nullptr;   // journal's expense rows, key id_expense; SQL set by the journal's search
    Dataset* ADOQ_Exec = nullptr;   // ad-hoc statements and one-row reads; also runs the audit writes
    Dataset* ADOQ_temp = nullptr;   // a second ad-hoc query

    // --- reference lists ---
    Dataset* ADOT_a_year = nullptr;   // academic years (a_year by p32), main window's year selectors
    Dataset* ADOT_Update_Year = nullptr;   // academic years, lookup Year of the journal's rows
    Dataset* ADOT_a_year2 = nullptr;   // academic years again, for the next-year dialog and the transfers
    Dataset* ADOT_Rate = nullptr;   // study courses (rate by p22), key id_rate
    Dataset* ADOT_V_Opl = nullptr;   // payment types offered (v_opl rows with visible 1)
    Dataset* ADOT_Update_V_Opl = nullptr;   // all payment types, lookup v_opl of the journal's rows
    Dataset* ADOT_Teacher = nullptr;   // employees (t_fio), key id_teacher
    Dataset* ADOQ_Group = nullptr;   // all groups by p20, key id_group; lookups Group and newGroup
    Dataset* ADOQ_Group_slushatel2 = nullptr;   // all listener groups, key id_group_slushatel
    Dataset* ADOQ_Update_s_fio = nullptr;   // all students with the birth date in the name, key id_student
    Dataset* ADOQ_Update_Spec = nullptr;   // specialities, key id_speciality; set at login
    Dataset* ADOT_Uslugi_2 = nullptr;   // visible targets of payment of the cash desk, key id_uslug
    Dataset* ADOT_Shet = nullptr;   // accounts of the cash desk, key id_shet
    Dataset* ADOT_Pay_Educ = nullptr;   // targets that count as tuition (pay_educ), key id_pay_educ
    Dataset* ADOQ_Uslug = nullptr;   // visible targets numbered "(id) name", lookup list of ADOT_Pay_Educ

    // --- selectors of the main window ---
    Dataset* ADOQ_Faculty = nullptr;   // faculties of the user, set at login; key id_faculty
    Dataset* ADOQ_kassa = nullptr;   // the user's cash desk (one row), key id_kassa
    Dataset* ADOQ_Speciality = nullptr;   // visible specialities of the chosen faculty
    Dataset* ADOQ_Grid1 = nullptr;   // students of the chosen course and group (tuition page), key id_student
    Dataset* ADOQ_Grid2 = nullptr;   // all students, for the income, expense and journal selectors; key id_student
    Dataset* ADOQ_Groups = nullptr;   // groups of the chosen course, year and speciality, key id_group
    Dataset* ADOQ_Abiturient = nullptr;   // applicants of the chosen speciality, key id_student
    Dataset* ADOQ_Abiturient2 = nullptr;   // all applicants as abi_fio, for the journal's lookups; key id_student
    Dataset* ADOQ_ExpensiveAbit = nullptr;   // applicants of the expense page, key id_student
    Dataset* ADOQ_facExpence = nullptr;   // faculties of a cash desk (expense page), key id_faculty
    Dataset* ADOQ_group_slushatel = nullptr;   // listener groups of the chosen faculty, key id_group_slushatel
    Dataset* ADOQ_slushatel = nullptr;   // listeners of the chosen listener group, key id_student
    Dataset* ADOQ_slushatel2 = nullptr;   // all listeners as "name [group]", key id_student
    Dataset* ADOQ_SpecialVisible = nullptr;   // specialities of one faculty with their visible flag (com_sfe)
    Dataset* ADOQ_Order1 = nullptr;   // recent order numbers (p104), the upper small list
    Dataset* ADOQ_Order2 = nullptr;   // recent order numbers (p104), the lower list that auto-insert copies from
    Dataset* ADOQ_uslug_tx = nullptr;   // the cash desk's default targets (Def_Uslug rows)
    Dataset* ADOQ_RSopl = nullptr;   // one faculty's bank details (RS_opl) for the receipt order

    // --- student card, transfers, special payments, dormitory ---
    Dataset* ADOQ_Lookup = nullptr;   // result of the name search (card's student list), key id_student
    Dataset* ADOQ_Payment1V = nullptr;   // the chosen student's study periods with what is due and paid
    Dataset* ADOQ_Payment2V = nullptr;   // the chosen student's payments, key id_payment, with the sum transferred
    Dataset* ADOQ_Payment3V = nullptr;   // the chosen student's expenses
    Dataset* ADOQ_V_PaymentTransferVirtual = nullptr;   // the chosen student's virtual transfers
    Dataset* ADOQ_P102NewSpec = nullptr;   // specialities a student's payments may go to, key id_speciality
    Dataset* ADOQ_PayTransfer = nullptr;   // transfers of the payment chosen in the card, key id_PaymentTransfer
    Dataset* ADOQ_v_opl_transf = nullptr;   // payment types of the transfer windows, key id_v_opl
    Dataset* ADOQ_Group2 = nullptr;   // groups of the transfer windows (all, or one speciality's), key id_group
    Dataset* ADOQ_movement_t = nullptr;   // one student's course rows in one group, with the privilege
    Dataset* ADOQ_movemntGroup = nullptr;   // one student's distinct groups, key id_group
    Dataset* ADOQ_FacultyF24 = nullptr;   // faculties of the group special payment, key id_faculty
    Dataset* ADOQ_RateF24 = nullptr;   // courses of the group special payment, key id_rate
    Dataset* ADOQ_GroupF24 = nullptr;   // groups of the group special payment, key id_group
    Dataset* ADOQ_YearF24 = nullptr;   // academic years within six of this one, key id_a_year
    Dataset* ADOQ_studentF24 = nullptr;   // students of the group special payment, edited and posted there
    Dataset* ADOQ_T_ResidentSettlings = nullptr;   // one student's dormitory dates, key id_ResidentSettling

    // --- data sources: one per dataset, DS_ plus a short name; windows bind to them ---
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
    int DefIncomeUslug = 0;    // default targets of the income, expense and refund pages
    int DefExpenseUslug = 0;
    int DefRefundUslug = 0;
    QStringList LeftGroupIds;  // groups the chosen student left (id_group as text)

    // --- windows that come and go (null: the window does not exist) ---
    JournalHooks* Journal = nullptr;
    StudentCardHooks* Card = nullptr;
    MainWindowHooks* MainWindow = nullptr;
    // What the cashier is told when a handler refuses or mends a change (a
    // refused amount, the terminal rule): storage shows nothing itself; the
    // window that edits the lists answers. Unset, the change is still
    // refused or mended, silently.
    std::function<void(const QString& text)> Notice;

    static constexpr int kTerminalPayment = 5;   // id_v_opl of payment by terminal

    // The main window's session values; 0 / empty without a main window.
    int CurrentUserId() const;
    QString CurrentLogin() const;

    // --- institution switches: rows of VuzDefaults, read afresh on each call;
    //     a missing row reads as 0 or empty ---
    // Row 22: the report server's base address the card opens; empty: none.
    QString ReportServerBase() const;
    // Row 34: 0 the order number cannot be typed, 1 it can; others leave the field as built.
    int OrderNumberTyping() const;
    // Row 40: 1 expenses are booked to a faculty of the cash desk and the order prints it;
    // 0 they are not; others leave the faculty box as built.
    int ExpenseFaculty() const;
    // Row 54: the card lists the virtual transfers.
    bool VirtualTransfersShown() const;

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
    // A corrected or appended amount the desk may not hold is told the
    // cashier and the post does not happen.
    void refuseBadAmount(Dataset& ds);
    // Without the terminal right a payment's type cannot become or stop being
    // the terminal type: the old type is put back. True when it was.
    bool applyTerminalRule(Dataset& ds);
    void applyDesignSql();
    QVariant vuzDefault(int row, const QString& column) const;
};

extern TDM_Smeta* DM_Smeta;

// "SELECT <body>" cut to its first row, in the dialect of DM_Smeta's connection.
QString top1(const QString& body);
