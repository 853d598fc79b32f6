#pragma once
#include "DataHooks.h"
#include "LoginTarget.h"
#include "MainWindowFacts.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVariant>
#include <functional>

struct PostedOrder;
class DbLabel;
class LookupBox;
class SearchLookupBox;
class QAction;
class QCheckBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPainter;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QToolButton;
class TForm1;
struct TOplataRec;

// Top page tabs drawn by the main window (PageControl1DrawTab).
class OwnerDrawnTabBar : public QTabBar {
    Q_OBJECT
public:
    OwnerDrawnTabBar(TForm1* owner, int tabWidth);

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
    void paintEvent(QPaintEvent* event) override;

private:
    TForm1* m_owner;
    int m_tabWidth;
};

// Page control whose tab bar is drawn by the main window.
class OwnerDrawnPageControl : public QTabWidget {
    Q_OBJECT
public:
    OwnerDrawnPageControl(TForm1* owner, int tabWidth, QWidget* parent = nullptr);
};

// The cash desk's main window: the payer cascade of the tuition page, the
// income and expense pages, the payment fields and posting.
class TForm1 : public QMainWindow, public MainWindowHooks, public MainWindowFacts, public LoginTarget {
    Q_OBJECT
public:
    // runLogin: show the login window while the window is created, as the
    // program does; tests open their session themselves.
    explicit TForm1(bool runLogin = true, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- session values and window state ---
    int CurrentUserId = 0;
    QString CurrentLogin;
    int SpecialityId = 0;
    QVariant DefYear;           // null until the first faculty is chosen
    bool RefundMode = false;
    int RefundPaymentId = 0;
    int Year_LookupTag = 0;     // 1 once the current academic year was computed

    // --- toolbar and menu ---
    QToolButton* SpeedButton1 = nullptr;   // "Поиск": opens the name search (Find_M)
    QToolButton* Celi__Btn = nullptr;   // "Цели": the targets window
    QToolButton* SpeedButton2 = nullptr;   // "Счета": the accounts window
    QToolButton* SpeedButton3 = nullptr;   // "Видимость специальностей": the speciality visibility window
    QToolButton* CashBookBtn = nullptr;     // our own: "Кассовая книга"
    QToolButton* BankBtn = nullptr;         // our own: "Банк"
    QToolButton* OfficeBtn = nullptr;       // our own: "Сводка по кассам"
    QLabel* Label20 = nullptr;   // "№ штрих кода:"; a double click toggles CheckBox1
    QCheckBox* CheckBox1 = nullptr;   // barcode mode
    QLineEdit* Edit2 = nullptr;   // barcode input
    QMenu* Edit1 = nullptr;   // main menu "Поиск", hidden and disabled
    QAction* Find_M = nullptr;   // "Найти..." (Ctrl+F) under Edit1
    QRadioButton* RadioButton1 = nullptr;   // name search by surname
    QRadioButton* RadioButton2 = nullptr;   // name search by first name
    QRadioButton* RadioButton3 = nullptr;   // name search by full name

    QTabWidget* PageControl1 = nullptr;   // tuition, income and expense pages
    QWidget* TabSheet1 = nullptr;   // "Оплата за обучение"
    QWidget* TabSheet2 = nullptr;   // "Приход"
    QWidget* TabSheet3 = nullptr;   // "Расход"

    // --- tuition page ---
    LookupBox* Faculty_Lookup = nullptr;
    LookupBox* Year_Lookup = nullptr;
    QTabWidget* PageControl2 = nullptr;   // payer kind of the tuition page
    QWidget* TabSheet4 = nullptr;   // "Студент"
    QWidget* TabSheet5 = nullptr;   // "Абитуриент"
    QWidget* TabSheet6 = nullptr;   // "Слушатель"
    LookupBox* Uslug_DBLookupComboBox = nullptr;
    QPushButton* BitBtn1 = nullptr;   // "Обновить абитуриентов" (applicant page only)
    QLabel* StaticText1 = nullptr;   // "Поиск по ФИО:"
    QLineEdit* LookupFIOEdit = nullptr;
    QPushButton* LookupBtn = nullptr;

    LookupBox* Speciality_Lookup = nullptr;
    LookupBox* Rate_ComboBox = nullptr;
    LookupBox* Group_ComboBox = nullptr;
    SearchLookupBox* Student_Lookup = nullptr;

    LookupBox* Ab_Speciality_Lookup = nullptr;
    QCheckBox* CheckBox3 = nullptr;   // only applicants recommended for admission
    SearchLookupBox* Ab_Student_Lookup = nullptr;

    LookupBox* DBLookupComboBox3 = nullptr;   // listener group (DS_group_slushatel)
    DbLabel* DBText1 = nullptr;   // short name of the chosen listener group
    LookupBox* DBLookupComboBox2 = nullptr;   // listener of that group (DS_slushatel)

    // --- income page ---
    LookupBox* Faculty_2_Lookup = nullptr;
    LookupBox* Usluga_Lookup = nullptr;
    QRadioButton* Student_RBtn = nullptr;
    SearchLookupBox* Student_2_Lookup = nullptr;
    QRadioButton* Teacher_RBtn = nullptr;
    SearchLookupBox* Teacher_Lookup = nullptr;
    QRadioButton* Dopol_RBtn = nullptr;
    QLineEdit* Dopol_edit = nullptr;
    QRadioButton* RadioButton4 = nullptr;   // payer is a listener (Tag 4)
    SearchLookupBox* Slushatel_Lookup = nullptr;

    // --- expense page ---
    LookupBox* Expense_FacultyComboBox = nullptr;   // the cashier's cash desk (DS_kassa)
    LookupBox* DBLookupComboBox1 = nullptr;   // academic year of the expense (DS_a_year)
    QLabel* Label24 = nullptr;   // "Факультет:" of DBLookupComboBox4
    LookupBox* DBLookupComboBox4 = nullptr;   // faculty of the expense (DS_facExpence); shown by a session switch
    LookupBox* Expense_CellNaznachenie_ComboBox = nullptr;
    QRadioButton* Expense_Student_RBtn = nullptr;
    SearchLookupBox* Expense_StudentComboBox = nullptr;
    QRadioButton* Expense_Teacher_RBtn = nullptr;
    SearchLookupBox* Expense_TeacherComboBox = nullptr;
    QRadioButton* Expense_Dopol_RBtn = nullptr;
    QLineEdit* Expense_DopolEdit = nullptr;
    QRadioButton* Expense_Abiturient_RBtn = nullptr;
    SearchLookupBox* Expense_AbiturientComboBox = nullptr;
    QRadioButton* Expense_slushatel_RBtn = nullptr;
    SearchLookupBox* Expense_SlushatelComboBox = nullptr;

    // --- payment fields ---
    QGroupBox* GroupBox1 = nullptr;   // "Произвести оплату:", the payment fields
    LookupBox* Vid_Oplaty_ComboBox = nullptr;
    QLineEdit* Oplata_Edit = nullptr;
    QDateTimeEdit* DateTimePicker = nullptr;
    QLineEdit* Order_Edit2 = nullptr;   // second order number (p104_1)
    QLineEdit* Order_Edit = nullptr;   // order number (p104)
    QListView* DBLookupListBox1 = nullptr;   // recent order numbers (ADOQ_Order1)
    QListView* DBLookupListBox2 = nullptr;   // recent order numbers (ADOQ_Order2), the last one auto-inserted
    QCheckBox* CheckBox4 = nullptr;   // "Авто вставка" of the second order number
    QTextEdit* Osnovanie_RichEdit = nullptr;
    QLabel* Label17 = nullptr;   // "Примечание:", shown on the income and expense pages
    QTextEdit* Primechanie_RichEdit = nullptr;
    QPushButton* AddBtn = nullptr;

    // --- lifecycle ---
    // Shows the login window; false when the cashier cancelled it and the
    // program is to end.
    bool FormCreate();
    void FormActivate();
    void FormClose();

    // LoginTarget: caption, session values and the institution switches.
    void setCaption(const QString& caption) override { setWindowTitle(caption); }
    void setCurrentUserId(int id) override { CurrentUserId = id; }
    void setCurrentLogin(const QString& login) override { CurrentLogin = login; }
    void setOrderNumberReadOnly(bool readOnly) override;
    void setExpenseFacultyVisible(bool visible) override;

    // --- toolbar actions ---
    void SpeedButton1Click();
    void Find_MClick();
    void Celi__BtnClick();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void CashBookBtnClick();
    void BankBtnClick();
    void OfficeBtnClick();
    void Label20DblClick();

    // Windows the toolbar opens; each returns when the modal window closed.
    // Installed by the program once those windows exist; empty: the button
    // is disabled.
    struct ToolWindows {
        std::function<void()> journal;     // TForm3
        std::function<void()> targets;     // TUslugi_Form
        std::function<void()> accounts;    // TForm7
        std::function<void()> specialities;// TForm11
    };
    static void setToolWindows(const ToolWindows& windows);
    void updateToolButtons();

    // --- cascade (tuition page) ---
    void Faculty_LookupClick();
    void Year_LookupClick();
    void Speciality_LookupClick();
    void Rate_ComboBoxClick();
    void Group_ComboBoxClick();
    void Student_LookupClick();
    void Uslug_DBLookupComboBoxClick();
    void Ab_Speciality_LookupClick();
    void Ab_Student_LookupChange();
    void BitBtn1Click();
    void DBLookupComboBox3Click();
    void DBLookupComboBox2Click();
    void PageControl1Change();
    void PageControl2Change();
    // Refund mode off: the refund was posted or given up.
    void endRefund();
    // The academic year that contains today (server date).
    void SelectCurrentYear();

    // --- payment fields ---
    void ResetPaymentFields();
    void Vid_Oplaty_ComboBoxClick();
    void Oplata_EditChange();
    // Filters one typed character; a dropped one comes back null.
    void Oplata_EditKeyPress(QChar& key);
    void DateTimePickerExit();
    void Order_EditChange();
    void RichEditChange();
    void CheckBox4Click();

    // --- income page ---
    void Faculty_2_LookupClick();
    void Usluga_LookupClick();
    // Shared by the four payer radio buttons; Sender picks the box by its Tag.
    void Student_RBtnClick(QObject* Sender);
    void Student_2_LookupChange();
    void Teacher_LookupChange();
    void Slushatel_LookupChange();
    void Dopol_editChange();
    void Dopol_editEnter();

    // --- expense page ---
    void Expense_FacultyComboBoxClick();
    void DBLookupComboBox1Click();
    void Expense_CellNaznachenie_ComboBoxClick();
    // Shared by the five recipient radio buttons, by Tag.
    void Expense_Student_RBtnClick(QObject* Sender);
    // Student, employee, applicant or listener box changed.
    void Expense_StudentComboBoxChange();
    void Expense_DopolEditChange();
    void Expense_DopolEditEnter();

    // --- search by name and barcode ---
    void LookupFIOEditChange();
    void LookupFIOEditKeyDown(int key);
    void LookupBtnClick();
    void CheckBox1Click();
    // Barcode: Enter reads the six keys of the cascade.
    void Edit2KeyPress(int key);

    // The student card (TForm12) of a name search. The opener creates the
    // card in the mode, then calls openLookup (the list needs the card),
    // shows it modally and destroys it; true when it closed with
    // "Оплатить". Installed by the program; none: nothing is taken over.
    enum class CardMode { Student, Applicant, Listener };
    using StudentCardOpener = std::function<bool(CardMode mode, const std::function<void()>& openLookup)>;
    static void setStudentCard(const StudentCardOpener& opener);

    // --- posting ---
    void AddBtnClick();

    // Draws one tab of PageControl1.
    void PageControl1DrawTab(QPainter& painter, int index, const QRect& rect, bool active) const;

    // Current date and time, as the workstation sees it.
    static QDateTime now();

    // MainWindowHooks
    int currentUserId() const override { return CurrentUserId; }
    QString currentLogin() const override { return CurrentLogin; }
    bool onTuitionPage() const override;

    // MainWindowFacts
    QString specialityText() const override;
    ExpenseRecipient expenseRecipient() const override;
    QVariant expenseRecipientKey(ExpenseRecipient kind) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildToolbar();
    QWidget* buildTuitionPage();
    QWidget* buildIncomePage();
    QWidget* buildExpensePage();
    QGroupBox* buildPaymentGroup();
    void bindLists();
    void connectHandlers();
    void setupEnterKeys();
    // Fixes the window's size to the tallest page and setting and centres it.
    void fitWindow();

    // Enabled, shown and able to take the focus.
    static bool canFocus(QWidget* w);
    static void focusIfCan(QWidget* w);
    // Payment fields: Enter moves on, Ctrl+Enter back.
    bool paymentFieldKey(QWidget* w, class QKeyEvent* ke);
    void moveInPaymentFields(QWidget* from, bool forward);
    void setPickerNow();

    // Over-payment of a student's course: stop, post as is, or post with a
    // transfer of the remainder to another year.
    enum class OverPayment { Stop, None, Transfer };
    struct TransferState {
        QString remainder = QStringLiteral("0");
        QVariant year;
        int rate = 0;
    };
    OverPayment checkOverPayment(double typed, const QString& sum, TransferState& state);
    void markApplicantPaid(const QString& sum);
    void tuitionPosting();
    void resetTuitionPage();
    // Amount split and order preamble shared by all three pages; target is
    // the page's target box. Returns the typed amount.
    double orderPreamble(LookupBox* target, TOplataRec& rec);
    // An amount that may not be posted is told the cashier; true then.
    bool amountRefused(double amount);
    // The columns every order row takes from the payment fields.
    QVariantMap orderRow(const TOplataRec& rec, const LookupBox* target) const;
    // After the commit: when the order went under another number than the
    // one shown, tells the cashier and shows the number used.
    void reportOrderNumber(const PostedOrder& order);
    void incomePosting();
    void expensePosting();
    void resetIncomePage();
    void resetExpensePage();
    void connectIncomeExpense();
    // Enter in the free-text payers, the search text and the barcode edit.
    bool incomeExpenseKey(QObject* watched, class QKeyEvent* ke);
    void takeOverStudent();
    void takeOverApplicant();
    void takeOverListener();

    // Runs a handler's body; errors end the outermost handler and show the
    // standard error box.
    void handle(const std::function<void()>& body);

    QHash<QObject*, QWidget*> m_enterTargets;
    int m_handlerDepth = 0;
    QList<QWidget*> m_payOrder;   // tab order of the payment fields
    bool m_lastFocusWasMessageBox = false;
    // A person taken over from the card fills the cascade before the window
    // system hands the activation back; that activation must not undo the fill.
    bool m_fillAwaitsActivation = false;
};

extern TForm1* Form1;
