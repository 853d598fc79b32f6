#include "MainWindow.h"

#include "ButtonKeys.h"
#include "BankWindow.h"
#include "OfficeWindow.h"
#include "CashBookWindow.h"
#include "CashdeskHelpers.h"
#include "Clock.h"
#include "DM_Smeta.h"
#include "DbControls.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "SearchLookupBox.h"
#include "LoginWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

TForm1* Form1 = nullptr;

namespace {

const QColor kExpenseText(0, 0, 125);
const QColor kOrderCyan(226, 252, 254);
const QColor kSilver(192, 192, 192);

TForm1::ToolWindows& toolWindows()
{
    static TForm1::ToolWindows w;
    return w;
}

template <class T>
T* named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

LookupBox* lookup(QWidget* parent, const char* name, int rows, int dropWidth = 0)
{
    auto* b = named(new LookupBox(parent), name);
    b->setDropDownRows(rows);
    if (dropWidth > 0)
        b->setDropDownWidth(dropWidth);
    return b;
}

SearchLookupBox* searchLookup(QWidget* parent, const char* name)
{
    auto* b = named(new SearchLookupBox(parent), name);
    b->setDropDownRows(16);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    return named(new QLabel(text, parent), name);
}

} // namespace

// ---------------------------------------------------------------- tab bar

OwnerDrawnTabBar::OwnerDrawnTabBar(TForm1* owner, int tabWidth) : m_owner(owner), m_tabWidth(tabWidth)
{
    setDrawBase(false);
    setExpanding(false);
}

QSize OwnerDrawnTabBar::tabSizeHint(int index) const
{
    QSize s = QTabBar::tabSizeHint(index);
    return QSize(m_tabWidth, qMax(s.height(), 26));
}

void OwnerDrawnTabBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    for (int i = 0; i < count(); ++i)
        m_owner->PageControl1DrawTab(p, i, tabRect(i), i == currentIndex());
}

OwnerDrawnPageControl::OwnerDrawnPageControl(TForm1* owner, int tabWidth, QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new OwnerDrawnTabBar(owner, tabWidth));
}

// ---------------------------------------------------------------- window

TForm1::TForm1(bool runLogin, QWidget* parent) : QMainWindow(parent)
{
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    installButtonKeys();   // before the login window, which has buttons too
    setWindowTitle(QStringLiteral("ZKR 10 "));
    // System menu and minimise only; the size is fixed below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Panel_Main"));
    setCentralWidget(central);
    auto* v = new QVBoxLayout(central);
    v->setContentsMargins(6, 4, 6, 6);
    v->setSpacing(4);

    buildToolbar();
    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    bar->addWidget(SpeedButton1);
    bar->addWidget(Celi__Btn);
    bar->addWidget(SpeedButton2);
    bar->addSpacing(12);
    bar->addWidget(Label20);
    bar->addWidget(CheckBox1);
    bar->addWidget(Edit2);
    bar->addSpacing(12);
    bar->addWidget(SpeedButton3);
    bar->addWidget(CashBookBtn);
    bar->addWidget(BankBtn);
    bar->addWidget(OfficeBtn);
    bar->addStretch(1);
    bar->addWidget(RadioButton1);
    bar->addWidget(RadioButton2);
    bar->addWidget(RadioButton3);
    v->addLayout(bar);

    PageControl1 = named(new OwnerDrawnPageControl(this, 221, central), "PageControl1");
    TabSheet1 = buildTuitionPage();
    TabSheet2 = buildIncomePage();
    TabSheet3 = buildExpensePage();
    PageControl1->addTab(TabSheet1, QStringLiteral("Оплата за обучение"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Приход"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Расход"));
    v->addWidget(PageControl1);

    GroupBox1 = buildPaymentGroup();
    v->addWidget(GroupBox1);

    AddBtn = named(new QPushButton(QStringLiteral("Произвести оплату"), central), "AddBtn");
    AddBtn->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    AddBtn->setFocusPolicy(Qt::ClickFocus);
    AddBtn->setMinimumHeight(34);
    AddBtn->setEnabled(false);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(AddBtn);
    v->addLayout(bottom);

    bindLists();
    connectHandlers();
    setupEnterKeys();
    updateToolButtons();

    // Window state at creation.
    setPickerNow();
    RefundMode = false;
    DefYear = QVariant();
    PageControl1->setCurrentIndex(0);
    PageControl2->setCurrentIndex(0);
    // The inner page's handler is not run here: the barcode edit starts
    // disabled until the cashier switches inner pages or turns barcode mode on.
    PageControl1Change();

    fitWindow();
    // The keyboard cascade begins in the faculty box.
    Faculty_Lookup->setFocus(Qt::OtherFocusReason);

    if (DM_Smeta)
        DM_Smeta->MainWindow = this;
    MainWindowFacts::setInstance(this);

    // Remember whether the window that had the focus last was a message
    // box, so that closing one does not count as coming back to the desk.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
        if (!w || w == windowHandle())
            return;
        m_fillAwaitsActivation = false;   // another window came first: the next activation is a return
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->windowHandle() == w) {
                m_lastFocusWasMessageBox = qobject_cast<QMessageBox*>(top) != nullptr;
                return;
            }
    });

    if (runLogin)
        FormCreate();
}

TForm1::~TForm1()
{
    if (DM_Smeta && DM_Smeta->MainWindow == this)
        DM_Smeta->MainWindow = nullptr;
    if (MainWindowFacts::instance() == this)
        MainWindowFacts::setInstance(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::buildToolbar()
{
    QWidget* c = centralWidget();
    SpeedButton1 = named(new QToolButton(c), "SpeedButton1");
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    SpeedButton1->setToolTip(QStringLiteral("Поиск"));
    SpeedButton1->setAutoRaise(true);
    Celi__Btn = named(new QToolButton(c), "Celi__Btn");
    Celi__Btn->setText(QStringLiteral("Цели"));
    Celi__Btn->setAutoRaise(true);
    SpeedButton2 = named(new QToolButton(c), "SpeedButton2");
    SpeedButton2->setText(QStringLiteral("Счета"));
    SpeedButton2->setAutoRaise(true);
    SpeedButton3 = named(new QToolButton(c), "SpeedButton3");
    SpeedButton3->setText(QStringLiteral("Видимость специальностей"));
    SpeedButton3->setAutoRaise(true);
    CashBookBtn = named(new QToolButton(c), "CashBookBtn");
    CashBookBtn->setText(QStringLiteral("Кассовая книга"));
    CashBookBtn->setAutoRaise(true);
    BankBtn = named(new QToolButton(c), "BankBtn");
    BankBtn->setText(QStringLiteral("Банк"));
    BankBtn->setAutoRaise(true);
    OfficeBtn = named(new QToolButton(c), "OfficeBtn");
    OfficeBtn->setText(QStringLiteral("Сводка по кассам"));
    OfficeBtn->setAutoRaise(true);
    for (QToolButton* b : {SpeedButton1, Celi__Btn, SpeedButton2, SpeedButton3, CashBookBtn, BankBtn, OfficeBtn})
        b->setFocusPolicy(Qt::NoFocus);

    Label20 = label(c, "Label20", QStringLiteral("№ штрих кода:"));
    Label20->setCursor(Qt::PointingHandCursor);
    Label20->installEventFilter(this);
    CheckBox1 = named(new QCheckBox(c), "CheckBox1");
    Edit2 = named(new QLineEdit(c), "Edit2");
    QFont symbol(QStringLiteral("Symbol"));
    symbol.setStyleHint(QFont::Decorative);
    Edit2->setFont(symbol);
    Edit2->setFixedWidth(150);
    Edit2->setEnabled(false);

    RadioButton1 = named(new QRadioButton(QStringLiteral("По фамилии"), c), "RadioButton1");
    RadioButton2 = named(new QRadioButton(QStringLiteral("По имени"), c), "RadioButton2");
    RadioButton3 = named(new QRadioButton(QStringLiteral("По ФИО"), c), "RadioButton3");
    RadioButton1->setChecked(true);

    // Main menu: "Поиск" is hidden and disabled; its Ctrl+F stays inert.
    Edit1 = menuBar()->addMenu(QStringLiteral("Поиск"));
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Find_M = Edit1->addAction(QStringLiteral("Найти..."));
    Find_M->setObjectName(QStringLiteral("Find_M"));
    Find_M->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    Edit1->menuAction()->setVisible(false);
    Edit1->setEnabled(false);
    Edit1->menuAction()->setEnabled(false);
    menuBar()->setVisible(false);
}

QWidget* TForm1::buildTuitionPage()
{
    auto* page = named(new QWidget, "TabSheet1");
    auto* g = new QGridLayout(page);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(3);

    Faculty_Lookup = lookup(page, "Faculty_Lookup", 14, 650);
    Year_Lookup = lookup(page, "Year_Lookup", 14);
    Year_Lookup->setEnabled(false);
    g->addWidget(label(page, "Label1", QStringLiteral("Факультет или структурное подразделение:")), 0, 0);
    g->addWidget(label(page, "Label2", QStringLiteral("Учебный год:")), 0, 1);
    g->addWidget(Faculty_Lookup, 1, 0);
    g->addWidget(Year_Lookup, 1, 1);
    g->setColumnStretch(0, 4);
    g->setColumnStretch(1, 1);

    PageControl2 = named(new QTabWidget(page), "PageControl2");
    PageControl2->setDocumentMode(true);
    PageControl2->tabBar()->setStyleSheet(QStringLiteral(
        "QTabBar::tab { border: 1px solid palette(mid); padding: 3px 14px; margin-right: 2px;"
        " background: palette(button); }"
        "QTabBar::tab:selected { background: palette(light); font-weight: bold; }"));

    // Student
    TabSheet4 = named(new QWidget, "TabSheet4");
    {
        auto* s = new QGridLayout(TabSheet4);
        s->setVerticalSpacing(3);
        Speciality_Lookup = lookup(TabSheet4, "Speciality_Lookup", 24, 1000);
        Rate_ComboBox = lookup(TabSheet4, "Rate_ComboBox", 16);
        Group_ComboBox = lookup(TabSheet4, "Group_ComboBox", 16);
        Student_Lookup = searchLookup(TabSheet4, "Student_Lookup");
        s->addWidget(label(TabSheet4, "Label3", QStringLiteral("Специальность и спецализация:")), 0, 0, 1, 2);
        s->addWidget(Speciality_Lookup, 1, 0, 1, 2);
        s->addWidget(label(TabSheet4, "Label4", QStringLiteral("Курс:")), 2, 0);
        s->addWidget(label(TabSheet4, "Label5", QStringLiteral("Группа:")), 2, 1);
        s->addWidget(Rate_ComboBox, 3, 0);
        s->addWidget(Group_ComboBox, 3, 1);
        s->addWidget(label(TabSheet4, "Label6", QStringLiteral("Студент:")), 4, 0, 1, 2);
        s->addWidget(Student_Lookup, 5, 0, 1, 2);
        s->setRowStretch(6, 1);
        for (QWidget* w : {static_cast<QWidget*>(Speciality_Lookup), static_cast<QWidget*>(Rate_ComboBox),
                           static_cast<QWidget*>(Group_ComboBox), static_cast<QWidget*>(Student_Lookup)})
            w->setEnabled(false);
    }
    // Applicant
    TabSheet5 = named(new QWidget, "TabSheet5");
    {
        auto* s = new QGridLayout(TabSheet5);
        s->setVerticalSpacing(3);
        Ab_Speciality_Lookup = lookup(TabSheet5, "Ab_Speciality_Lookup", 24, 1000);
        CheckBox3 = named(new QCheckBox(QStringLiteral("(показать толко рекомендованных)"), TabSheet5), "CheckBox3");
        Ab_Student_Lookup = searchLookup(TabSheet5, "Ab_Student_Lookup");
        s->addWidget(label(TabSheet5, "Label7", QStringLiteral("Специальность и спецализация:")), 0, 0);
        s->addWidget(Ab_Speciality_Lookup, 1, 0);
        s->addWidget(CheckBox3, 2, 0);
        s->addWidget(label(TabSheet5, "Label8", QStringLiteral("Абитуриент:")), 3, 0);
        s->addWidget(Ab_Student_Lookup, 4, 0);
        s->setRowStretch(5, 1);
        Ab_Speciality_Lookup->setEnabled(false);
        Ab_Student_Lookup->setEnabled(false);
    }
    // Listener
    TabSheet6 = named(new QWidget, "TabSheet6");
    {
        auto* s = new QGridLayout(TabSheet6);
        s->setVerticalSpacing(3);
        DBLookupComboBox3 = lookup(TabSheet6, "DBLookupComboBox3", 16);
        DBText1 = named(new DbLabel(TabSheet6), "DBText1");
        DBText1->setVisible(false);
        DBLookupComboBox2 = lookup(TabSheet6, "DBLookupComboBox2", 16);
        s->addWidget(label(TabSheet6, "Label9", QStringLiteral("Группа:")), 0, 0);
        s->addWidget(DBText1, 0, 1);
        s->addWidget(DBLookupComboBox3, 1, 0, 1, 2);
        s->addWidget(label(TabSheet6, "Label10", QStringLiteral("Слушатель:")), 2, 0, 1, 2);
        s->addWidget(DBLookupComboBox2, 3, 0, 1, 2);
        s->setRowStretch(4, 1);
        s->setColumnStretch(0, 1);
        DBLookupComboBox3->setEnabled(false);
        DBLookupComboBox2->setEnabled(false);
    }
    PageControl2->addTab(TabSheet4, QStringLiteral("Студент"));
    PageControl2->addTab(TabSheet5, QStringLiteral("Абитуриент"));
    PageControl2->addTab(TabSheet6, QStringLiteral("Слушатель"));
    g->addWidget(PageControl2, 2, 0, 1, 2);

    Uslug_DBLookupComboBox = lookup(page, "Uslug_DBLookupComboBox", 16);
    Uslug_DBLookupComboBox->setEnabled(false);
    g->addWidget(label(page, "Label11", QStringLiteral("Целевое назначение:")), 3, 0, 1, 2);
    g->addWidget(Uslug_DBLookupComboBox, 4, 0, 1, 2);

    // Name search (its behaviour lives with the searches).
    StaticText1 = label(page, "StaticText1", QStringLiteral("Поиск по ФИО:"));
    QFont f = StaticText1->font();
    f.setBold(true);
    f.setUnderline(true);
    StaticText1->setFont(f);
    QPalette navy = StaticText1->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    StaticText1->setPalette(navy);
    LookupFIOEdit = named(new QLineEdit(page), "LookupFIOEdit");
    LookupFIOEdit->setFocusPolicy(Qt::ClickFocus);
    LookupBtn = named(new QPushButton(QStringLiteral("Найти"), page), "LookupBtn");
    LookupBtn->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    LookupBtn->setFocusPolicy(Qt::ClickFocus);
    LookupBtn->setEnabled(false);
    BitBtn1 = named(new QPushButton(QStringLiteral("Обновить абитуриентов"), page), "BitBtn1");
    BitBtn1->setVisible(false);
    auto* search = new QHBoxLayout;
    search->addWidget(StaticText1);
    search->addWidget(LookupFIOEdit, 1);
    search->addWidget(LookupBtn);
    search->addSpacing(12);
    search->addWidget(BitBtn1);
    g->addLayout(search, 5, 0, 1, 2);
    return page;
}

QWidget* TForm1::buildIncomePage()
{
    auto* page = named(new QWidget, "TabSheet2");
    auto* g = new QGridLayout(page);
    g->setVerticalSpacing(3);
    Faculty_2_Lookup = lookup(page, "Faculty_2_Lookup", 14, 650);
    Usluga_Lookup = lookup(page, "Usluga_Lookup", 16);
    Usluga_Lookup->setEnabled(false);
    g->addWidget(label(page, "Label12", QStringLiteral("Факультет или структурное подразделение:")), 0, 0, 1, 2);
    g->addWidget(Faculty_2_Lookup, 1, 0, 1, 2);
    g->addWidget(label(page, "Label13", QStringLiteral("Целевое назначение:")), 2, 0, 1, 2);
    g->addWidget(Usluga_Lookup, 3, 0, 1, 2);

    Student_RBtn = named(new QRadioButton(QStringLiteral("Студент:"), page), "Student_RBtn");
    Teacher_RBtn = named(new QRadioButton(QStringLiteral("Сотрудник:"), page), "Teacher_RBtn");
    Dopol_RBtn = named(new QRadioButton(QStringLiteral("Дополнительно:"), page), "Dopol_RBtn");
    RadioButton4 = named(new QRadioButton(QStringLiteral("Слушатель:"), page), "RadioButton4");
    int tag = 1;
    for (QRadioButton* r : {Student_RBtn, Teacher_RBtn, Dopol_RBtn, RadioButton4}) {
        r->setProperty("Tag", tag++);
        r->setEnabled(false);
    }
    Student_RBtn->setChecked(true);
    Student_2_Lookup = searchLookup(page, "Student_2_Lookup");
    Teacher_Lookup = searchLookup(page, "Teacher_Lookup");
    Dopol_edit = named(new QLineEdit(page), "Dopol_edit");
    Dopol_edit->setMaxLength(100);
    Slushatel_Lookup = searchLookup(page, "Slushatel_Lookup");
    Student_2_Lookup->setEnabled(false);
    Teacher_Lookup->setEnabled(false);
    Slushatel_Lookup->setEnabled(false);
    int row = 4;
    g->addWidget(Student_RBtn, row, 0);
    g->addWidget(Student_2_Lookup, row++, 1);
    g->addWidget(Teacher_RBtn, row, 0);
    g->addWidget(Teacher_Lookup, row++, 1);
    g->addWidget(Dopol_RBtn, row, 0);
    g->addWidget(Dopol_edit, row++, 1);
    g->addWidget(RadioButton4, row, 0);
    g->addWidget(Slushatel_Lookup, row++, 1);
    g->setRowStretch(row, 1);
    g->setColumnStretch(1, 1);
    for (QWidget* w : {static_cast<QWidget*>(Faculty_2_Lookup), static_cast<QWidget*>(Usluga_Lookup),
                       static_cast<QWidget*>(Student_2_Lookup), static_cast<QWidget*>(Teacher_Lookup),
                       static_cast<QWidget*>(Dopol_edit), static_cast<QWidget*>(Slushatel_Lookup)})
        paint(w, kMoneyGreen);
    return page;
}

QWidget* TForm1::buildExpensePage()
{
    auto* page = named(new QWidget, "TabSheet3");
    auto* g = new QGridLayout(page);
    g->setVerticalSpacing(3);
    Expense_FacultyComboBox = lookup(page, "Expense_FacultyComboBox", 14, 650);
    DBLookupComboBox1 = lookup(page, "DBLookupComboBox1", 14);
    DBLookupComboBox1->setEnabled(false);
    Label24 = label(page, "Label24", QStringLiteral("Факультет:"));
    DBLookupComboBox4 = lookup(page, "DBLookupComboBox4", 16);
    Label24->setVisible(false);
    DBLookupComboBox4->setVisible(false);
    Expense_CellNaznachenie_ComboBox = lookup(page, "Expense_CellNaznachenie_ComboBox", 16);
    Expense_CellNaznachenie_ComboBox->setEnabled(false);

    auto* top = new QGridLayout;
    top->addWidget(label(page, "Label14", QStringLiteral("Касса:")), 0, 0);
    top->addWidget(label(page, "Label15", QStringLiteral("Учебный год:")), 0, 1);
    top->addWidget(Expense_FacultyComboBox, 1, 0);
    top->addWidget(DBLookupComboBox1, 1, 1);
    top->setColumnStretch(0, 4);
    top->setColumnStretch(1, 1);
    g->addLayout(top, 0, 0, 2, 2);
    g->addWidget(Label24, 2, 0, 1, 2);
    g->addWidget(DBLookupComboBox4, 3, 0, 1, 2);
    g->addWidget(label(page, "Label16", QStringLiteral("Целевое назначение:")), 4, 0, 1, 2);
    g->addWidget(Expense_CellNaznachenie_ComboBox, 5, 0, 1, 2);

    Expense_Student_RBtn = named(new QRadioButton(QStringLiteral("Студент:"), page), "Expense_Student_RBtn");
    Expense_Teacher_RBtn = named(new QRadioButton(QStringLiteral("Сотрудник:"), page), "Expense_Teacher_RBtn");
    Expense_Dopol_RBtn = named(new QRadioButton(QStringLiteral("Дополнительно:"), page), "Expense_Dopol_RBtn");
    Expense_Abiturient_RBtn =
        named(new QRadioButton(QStringLiteral("Абитуриент:"), page), "Expense_Abiturient_RBtn");
    Expense_slushatel_RBtn = named(new QRadioButton(QStringLiteral("Слушатель:"), page), "Expense_slushatel_RBtn");
    int tag = 1;
    for (QRadioButton* r : {Expense_Student_RBtn, Expense_Teacher_RBtn, Expense_Dopol_RBtn, Expense_Abiturient_RBtn,
                            Expense_slushatel_RBtn}) {
        r->setProperty("Tag", tag++);
        r->setEnabled(false);
    }
    Expense_Student_RBtn->setChecked(true);
    Expense_StudentComboBox = searchLookup(page, "Expense_StudentComboBox");
    Expense_TeacherComboBox = searchLookup(page, "Expense_TeacherComboBox");
    Expense_DopolEdit = named(new QLineEdit(page), "Expense_DopolEdit");
    Expense_DopolEdit->setMaxLength(100);
    Expense_AbiturientComboBox = searchLookup(page, "Expense_AbiturientComboBox");
    Expense_SlushatelComboBox = searchLookup(page, "Expense_SlushatelComboBox");
    for (QWidget* w : {static_cast<QWidget*>(Expense_StudentComboBox), static_cast<QWidget*>(Expense_TeacherComboBox),
                       static_cast<QWidget*>(Expense_AbiturientComboBox),
                       static_cast<QWidget*>(Expense_SlushatelComboBox)})
        w->setEnabled(false);
    int row = 6;
    g->addWidget(Expense_Student_RBtn, row, 0);
    g->addWidget(Expense_StudentComboBox, row++, 1);
    g->addWidget(Expense_Teacher_RBtn, row, 0);
    g->addWidget(Expense_TeacherComboBox, row++, 1);
    g->addWidget(Expense_Dopol_RBtn, row, 0);
    g->addWidget(Expense_DopolEdit, row++, 1);
    g->addWidget(Expense_Abiturient_RBtn, row, 0);
    g->addWidget(Expense_AbiturientComboBox, row++, 1);
    g->addWidget(Expense_slushatel_RBtn, row, 0);
    g->addWidget(Expense_SlushatelComboBox, row++, 1);
    g->setRowStretch(row, 1);
    g->setColumnStretch(1, 1);

    for (QWidget* w : {static_cast<QWidget*>(Expense_FacultyComboBox),
                       static_cast<QWidget*>(Expense_CellNaznachenie_ComboBox),
                       static_cast<QWidget*>(Expense_DopolEdit)})
        paint(w, kExpense, kExpenseText);
    for (QWidget* w : {static_cast<QWidget*>(DBLookupComboBox1), static_cast<QWidget*>(DBLookupComboBox4),
                       static_cast<QWidget*>(Expense_StudentComboBox), static_cast<QWidget*>(Expense_TeacherComboBox),
                       static_cast<QWidget*>(Expense_AbiturientComboBox),
                       static_cast<QWidget*>(Expense_SlushatelComboBox)})
        paint(w, kExpense);
    return page;
}

QGroupBox* TForm1::buildPaymentGroup()
{
    auto* box = named(new QGroupBox(QStringLiteral("Произвести оплату:"), centralWidget()), "GroupBox1");
    auto* g = new QGridLayout(box);
    g->setVerticalSpacing(3);

    Vid_Oplaty_ComboBox = lookup(box, "Vid_Oplaty_ComboBox", 8);
    Oplata_Edit = named(new QLineEdit(box), "Oplata_Edit");
    Oplata_Edit->setMaxLength(10);
    DateTimePicker = named(new QDateTimeEdit(box), "DateTimePicker");
    DateTimePicker->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DateTimePicker->setCalendarPopup(true);
    Order_Edit2 = named(new QLineEdit(box), "Order_Edit2");
    Order_Edit2->setMaxLength(10);
    Order_Edit = named(new QLineEdit(box), "Order_Edit");
    Order_Edit->setMaxLength(10);
    paint(Order_Edit, kOrderCyan);
    DBLookupListBox1 = named(new QListView(box), "DBLookupListBox1");
    DBLookupListBox2 = named(new QListView(box), "DBLookupListBox2");
    for (QListView* l : {DBLookupListBox1, DBLookupListBox2}) {
        l->setFixedHeight(43);
        l->setFocusPolicy(Qt::ClickFocus);
        l->setEditTriggers(QAbstractItemView::NoEditTriggers);
        l->setUniformItemSizes(true);
    }
    CheckBox4 = named(new QCheckBox(QStringLiteral("Авто вставка"), box), "CheckBox4");
    Osnovanie_RichEdit = named(new QTextEdit(box), "Osnovanie_RichEdit");
    Label17 = label(box, "Label17", QStringLiteral("Примечание:"));
    Primechanie_RichEdit = named(new QTextEdit(box), "Primechanie_RichEdit");
    for (QTextEdit* e : {Osnovanie_RichEdit, Primechanie_RichEdit}) {
        e->setAcceptRichText(false);
        e->setTabChangesFocus(true);
        e->setLineWrapMode(QTextEdit::WidgetWidth);
    }
    Primechanie_RichEdit->setFixedHeight(44);

    // The recent numbers stand above their numbers, the main number's label
    // between its list and its field; the second number is right of the main one.
    g->addWidget(DBLookupListBox1, 0, 3);
    g->addWidget(DBLookupListBox2, 0, 4);
    g->addWidget(label(box, "Label18", QStringLiteral("Вид оплаты:")), 1, 0, Qt::AlignBottom);
    g->addWidget(label(box, "Label19", QStringLiteral("Оплата:")), 1, 1, Qt::AlignBottom);
    g->addWidget(label(box, "Label21", QStringLiteral("Дата:")), 1, 2, Qt::AlignBottom);
    g->addWidget(label(box, "Label22", QStringLiteral("№ Ордера:")), 1, 3, Qt::AlignBottom);
    g->addWidget(Vid_Oplaty_ComboBox, 2, 0);
    g->addWidget(Oplata_Edit, 2, 1);
    g->addWidget(DateTimePicker, 2, 2);
    g->addWidget(Order_Edit, 2, 3);
    g->addWidget(Order_Edit2, 2, 4);
    // "Основание:" shares its row with "Авто вставка": the window fits a
    // small screen.
    g->addWidget(label(box, "Label23", QStringLiteral("Основание:")), 3, 0, 1, 4, Qt::AlignBottom);
    g->addWidget(CheckBox4, 3, 4);
    g->addWidget(Osnovanie_RichEdit, 4, 0, 1, 5);
    g->addWidget(Label17, 5, 0, 1, 5);
    g->addWidget(Primechanie_RichEdit, 6, 0, 1, 5);
    // The room the note takes on the other pages stays free below the tuition grounds.
    g->setRowStretch(7, 1);
    g->setColumnStretch(0, 3);
    g->setColumnStretch(1, 2);
    g->setColumnStretch(2, 2);
    g->setColumnStretch(3, 2);
    g->setColumnStretch(4, 2);
    DBLookupListBox1->setFixedHeight(43);
    DBLookupListBox2->setFixedHeight(43);

    // type, amount, date, second number, main number, grounds, note, box
    m_payOrder = {Vid_Oplaty_ComboBox, Oplata_Edit,        DateTimePicker,       Order_Edit2,
                  Order_Edit,          Osnovanie_RichEdit, Primechanie_RichEdit, CheckBox4};
    for (int i = 0; i + 1 < m_payOrder.size(); ++i)
        QWidget::setTabOrder(m_payOrder[i], m_payOrder[i + 1]);

    for (QWidget* w : {static_cast<QWidget*>(Vid_Oplaty_ComboBox), static_cast<QWidget*>(Oplata_Edit),
                       static_cast<QWidget*>(DateTimePicker), static_cast<QWidget*>(Order_Edit),
                       static_cast<QWidget*>(Osnovanie_RichEdit), static_cast<QWidget*>(Primechanie_RichEdit)})
        w->setEnabled(false);
    return box;
}

void TForm1::bindLists()
{
    TDM_Smeta* dm = DM_Smeta;
    if (!dm)
        return;
    Faculty_Lookup->setSource(dm->DS_faculty, QStringLiteral("id_faculty"), QStringLiteral("p23-1"));
    Year_Lookup->setSource(dm->DS_a_year, QStringLiteral("id_a_year"), QStringLiteral("p32"));
    Uslug_DBLookupComboBox->setSource(dm->DS_Uslugi_2, QStringLiteral("id_uslug"), QStringLiteral("uslugi"));
    Speciality_Lookup->setSource(dm->DS_Spec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"));
    Rate_ComboBox->setSource(dm->DS_Rate, QStringLiteral("id_rate"), QStringLiteral("p22"));
    Group_ComboBox->setSource(dm->DS_Groups, QStringLiteral("id_group"), QStringLiteral("p20"));
    Student_Lookup->setSource(dm->DS_Grid1, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    Ab_Speciality_Lookup->setSource(dm->DS_Spec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"));
    Ab_Student_Lookup->setSource(dm->DS_Abiturient, QStringLiteral("id_student"), QStringLiteral("ab_fio"));
    DBLookupComboBox3->setSource(dm->DS_group_slushatel, QStringLiteral("id_group_slushatel"),
                                 QStringLiteral("name_full"));
    DBText1->setDataSource(dm->DS_group_slushatel, QStringLiteral("name_short"));
    DBLookupComboBox2->setSource(dm->DS_slushatel, QStringLiteral("id_student"), QStringLiteral("s_fio"));

    Faculty_2_Lookup->setSource(dm->DS_faculty, QStringLiteral("id_faculty"), QStringLiteral("p23-1"));
    Usluga_Lookup->setSource(dm->DS_Uslugi_2, QStringLiteral("id_uslug"), QStringLiteral("uslugi"));
    Student_2_Lookup->setSource(dm->DS_Grid2, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    Teacher_Lookup->setSource(dm->DS_Teacher, QStringLiteral("id_teacher"), QStringLiteral("t_fio"));
    Slushatel_Lookup->setSource(dm->DS_slushatel2, QStringLiteral("s_fio"), QStringLiteral("s_fio"));

    Expense_FacultyComboBox->setSource(dm->DS_kassa, QStringLiteral("id_kassa"), QStringLiteral("name"));
    DBLookupComboBox1->setSource(dm->DS_a_year, QStringLiteral("id_a_year"), QStringLiteral("p32"));
    DBLookupComboBox4->setSource(dm->DS_facExpence, QStringLiteral("id_faculty"), QStringLiteral("nameFac"));
    Expense_CellNaznachenie_ComboBox->setSource(dm->DS_Uslugi_2, QStringLiteral("id_uslug"),
                                                QStringLiteral("uslugi"));
    Expense_StudentComboBox->setSource(dm->DS_Grid2, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    Expense_TeacherComboBox->setSource(dm->DS_Teacher, QStringLiteral("id_teacher"), QStringLiteral("t_fio"));
    Expense_AbiturientComboBox->setSource(dm->DS_ExpensiveAbit, QStringLiteral("id_student"),
                                          QStringLiteral("ab_fio"));
    Expense_SlushatelComboBox->setSource(dm->DS_slushatel2, QStringLiteral("s_fio"), QStringLiteral("s_fio"));

    Vid_Oplaty_ComboBox->setSource(dm->DS_V_Opl, QStringLiteral("id_v_opl"), QStringLiteral("p105"));
    auto* orders1 = new LookupListModel(this);
    orders1->setSource(dm->DS_PaymentOrder, QStringLiteral("p104"), QStringLiteral("p104"));
    DBLookupListBox1->setModel(orders1);
    auto* orders2 = new LookupListModel(this);
    orders2->setSource(dm->DS_expanceOrder, QStringLiteral("p104"), QStringLiteral("p104"));
    DBLookupListBox2->setModel(orders2);
}

void TForm1::connectHandlers()
{
    auto on = [this](LookupBox* b, void (TForm1::*h)()) { connect(b, &LookupBox::chosen, this, h); };
    on(Faculty_Lookup, &TForm1::Faculty_LookupClick);
    on(Year_Lookup, &TForm1::Year_LookupClick);
    on(Speciality_Lookup, &TForm1::Speciality_LookupClick);
    on(Rate_ComboBox, &TForm1::Rate_ComboBoxClick);
    on(Group_ComboBox, &TForm1::Group_ComboBoxClick);
    on(Uslug_DBLookupComboBox, &TForm1::Uslug_DBLookupComboBoxClick);
    on(Ab_Speciality_Lookup, &TForm1::Ab_Speciality_LookupClick);
    on(DBLookupComboBox3, &TForm1::DBLookupComboBox3Click);
    on(DBLookupComboBox2, &TForm1::DBLookupComboBox2Click);
    on(Vid_Oplaty_ComboBox, &TForm1::Vid_Oplaty_ComboBoxClick);
    // Searchable boxes report every change of their key.
    connect(Student_Lookup, &SearchLookupBox::changed, this, &TForm1::Student_LookupClick);
    connect(Ab_Student_Lookup, &SearchLookupBox::changed, this, &TForm1::Ab_Student_LookupChange);
    connect(CheckBox3, &QCheckBox::clicked, this, &TForm1::Ab_Speciality_LookupClick);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);

    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);
    connect(PageControl2, &QTabWidget::currentChanged, this, &TForm1::PageControl2Change);

    connect(SpeedButton1, &QToolButton::clicked, this, &TForm1::SpeedButton1Click);
    connect(Find_M, &QAction::triggered, this, &TForm1::Find_MClick);
    connect(Celi__Btn, &QToolButton::clicked, this, &TForm1::Celi__BtnClick);
    connect(SpeedButton2, &QToolButton::clicked, this, &TForm1::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TForm1::SpeedButton3Click);
    connect(CashBookBtn, &QToolButton::clicked, this, &TForm1::CashBookBtnClick);
    connect(BankBtn, &QToolButton::clicked, this, &TForm1::BankBtnClick);
    connect(OfficeBtn, &QToolButton::clicked, this, &TForm1::OfficeBtnClick);

    connect(Oplata_Edit, &QLineEdit::textChanged, this, &TForm1::Oplata_EditChange);
    connect(Order_Edit, &QLineEdit::textChanged, this, &TForm1::Order_EditChange);
    connect(Order_Edit2, &QLineEdit::textChanged, this, &TForm1::Order_EditChange);
    connect(Osnovanie_RichEdit, &QTextEdit::textChanged, this, &TForm1::RichEditChange);
    connect(Primechanie_RichEdit, &QTextEdit::textChanged, this, &TForm1::RichEditChange);
    connect(CheckBox4, &QCheckBox::clicked, this, &TForm1::CheckBox4Click);
    connect(AddBtn, &QPushButton::clicked, this, &TForm1::AddBtnClick);

    for (QWidget* w : {static_cast<QWidget*>(Vid_Oplaty_ComboBox), static_cast<QWidget*>(Oplata_Edit),
                       static_cast<QWidget*>(DateTimePicker), static_cast<QWidget*>(Order_Edit2),
                       static_cast<QWidget*>(Order_Edit), static_cast<QWidget*>(Osnovanie_RichEdit),
                       static_cast<QWidget*>(Primechanie_RichEdit)})
        w->installEventFilter(this);
    connectIncomeExpense();
}

void TForm1::setupEnterKeys()
{
    const QList<QPair<QWidget*, QWidget*>> table = {
        {Faculty_Lookup, Year_Lookup},
        {Year_Lookup, Speciality_Lookup},
        {DBLookupComboBox1, Speciality_Lookup},
        {Speciality_Lookup, Rate_ComboBox},
        {Rate_ComboBox, Group_ComboBox},
        {Group_ComboBox, Student_Lookup},
        {Student_Lookup, Uslug_DBLookupComboBox},
        {Ab_Student_Lookup, Uslug_DBLookupComboBox},
        {Student_2_Lookup, Uslug_DBLookupComboBox},
        {Teacher_Lookup, Uslug_DBLookupComboBox},
        {Slushatel_Lookup, Uslug_DBLookupComboBox},
        {Expense_StudentComboBox, Uslug_DBLookupComboBox},
        {Expense_TeacherComboBox, Uslug_DBLookupComboBox},
        {Expense_AbiturientComboBox, Uslug_DBLookupComboBox},
        {Uslug_DBLookupComboBox, Student_Lookup},
        {Faculty_2_Lookup, Usluga_Lookup},
        {Usluga_Lookup, Student_2_Lookup},
        {Expense_FacultyComboBox, Expense_CellNaznachenie_ComboBox},
        {Expense_CellNaznachenie_ComboBox, Expense_StudentComboBox},
    };
    for (const auto& [from, to] : table) {
        m_enterTargets.insert(from, to);
        from->installEventFilter(this);
    }
}

// ---------------------------------------------------------------- helpers

void TForm1::handle(const std::function<void()>& body)
{
    if (m_handlerDepth > 0) {
        body();   // an outer handler's guard catches
        return;
    }
    std::exception_ptr error;
    ++m_handlerDepth;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    --m_handlerDepth;
    if (error)
        showError(error);
}

QDateTime TForm1::now() { return Clock::instance().now(); }

bool TForm1::canFocus(QWidget* w)
{
    return w && w->isEnabled() && w->isVisible() && w->focusPolicy() != Qt::NoFocus;
}

void TForm1::focusIfCan(QWidget* w)
{
    if (canFocus(w))
        w->setFocus(Qt::OtherFocusReason);
}

void TForm1::setPickerNow() { DateTimePicker->setDateTime(now()); }

bool TForm1::onTuitionPage() const { return PageControl1->currentIndex() == 0; }

QString TForm1::specialityText() const { return Speciality_Lookup->displayText(); }

MainWindowFacts::ExpenseRecipient TForm1::expenseRecipient() const
{
    if (Expense_Teacher_RBtn->isChecked())
        return ExpenseRecipient::Teacher;
    if (Expense_Student_RBtn->isChecked())
        return ExpenseRecipient::Student;
    if (Expense_Abiturient_RBtn->isChecked())
        return ExpenseRecipient::Abiturient;
    return ExpenseRecipient::None;
}

QVariant TForm1::expenseRecipientKey(ExpenseRecipient kind) const
{
    switch (kind) {
    case ExpenseRecipient::Teacher:
        return Expense_TeacherComboBox->keyValue();
    case ExpenseRecipient::Student:
        return Expense_StudentComboBox->keyValue();
    case ExpenseRecipient::Abiturient:
        return Expense_AbiturientComboBox->keyValue();
    case ExpenseRecipient::None:
        break;
    }
    return {};
}

void TForm1::setOrderNumberReadOnly(bool readOnly) { Order_Edit->setReadOnly(readOnly); }

void TForm1::setExpenseFacultyVisible(bool visible)
{
    Label24->setVisible(visible);
    DBLookupComboBox4->setVisible(visible);
}

void TForm1::fitWindow()
{
    // One size for every page and setting: the tallest page (the expense
    // page with its faculty box), the payment fields with the note.
    const bool facultyShown = !DBLookupComboBox4->isHidden();
    setExpenseFacultyVisible(true);
    PageControl1->setMinimumHeight(PageControl1->sizeHint().height());
    setExpenseFacultyVisible(facultyShown);

    const bool noteShown = !Primechanie_RichEdit->isHidden();
    Label17->setVisible(true);
    Primechanie_RichEdit->setVisible(true);
    Osnovanie_RichEdit->setFixedHeight(44);
    const int withNote = GroupBox1->sizeHint().height();
    Label17->setVisible(noteShown);
    Primechanie_RichEdit->setVisible(noteShown);
    Osnovanie_RichEdit->setFixedHeight(noteShown ? 44 : 90);
    GroupBox1->setMinimumHeight(qMax(withNote, GroupBox1->sizeHint().height()));

    // The window cannot be resized and opens centred on the desktop, within
    // what the taskbar leaves.
    adjustSize();
    setFixedSize(sizeHint());
    if (const QScreen* sc = QGuiApplication::primaryScreen()) {
        const QRect area = sc->availableGeometry();
        QPoint at = area.center() - rect().center();
        at.setY(qMax(area.top(), at.y()));
        move(at);
    }
}

// ---------------------------------------------------------------- lifecycle

bool TForm1::FormCreate()
{
    setPickerNow();
    RefundMode = false;
    DefYear = QVariant();
    DBLookupListBox1->setFixedHeight(43);
    DBLookupListBox2->setFixedHeight(43);
    if (!RunLogin(*this))
        return false;
    PageControl2->setCurrentIndex(0);
    return true;
}

void TForm1::FormActivate()
{
    if (onTuitionPage())
        Year_LookupClick();
}

void TForm1::FormClose()
{
    if (DM_Smeta && DM_Smeta->ADOCon)
        DM_Smeta->ADOCon->close();
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // A message box closing is not a return to the desk.
        const bool fromMessage = m_lastFocusWasMessageBox;
        const bool afterFill = m_fillAwaitsActivation;
        m_lastFocusWasMessageBox = false;
        m_fillAwaitsActivation = false;
        if (!fromMessage && !afterFill)
            FormActivate();
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- toolbar

void TForm1::setToolWindows(const ToolWindows& windows)
{
    toolWindows() = windows;
    if (Form1)
        Form1->updateToolButtons();
}

void TForm1::updateToolButtons()
{
    const ToolWindows& w = toolWindows();
    SpeedButton1->setEnabled(bool(w.journal));
    Find_M->setEnabled(bool(w.journal));
    Celi__Btn->setEnabled(bool(w.targets));
    SpeedButton2->setEnabled(bool(w.accounts));
    SpeedButton3->setEnabled(bool(w.specialities));
}

void TForm1::SpeedButton1Click() { Find_MClick(); }

void TForm1::CashBookBtnClick()
{
    handle([&] {
        CashBookWindow window(*DM_Smeta->ADOCon, DM_Smeta->CurrentKassaId, CurrentUserId, CurrentLogin, this);
        ModalRunner::instance().exec(window);
    });
}

void TForm1::BankBtnClick()
{
    handle([&] {
        BankWindow window(*DM_Smeta->ADOCon, DM_Smeta->CurrentKassaId, CurrentLogin, this);
        ModalRunner::instance().exec(window);
    });
}

void TForm1::OfficeBtnClick()
{
    handle([&] {
        OfficeWindow window(*DM_Smeta->ADOCon, CurrentUserId, CurrentLogin, this);
        ModalRunner::instance().exec(window);
    });
}

void TForm1::Find_MClick()
{
    // Ctrl+F does nothing while the menu is switched off.
    if (sender() == Find_M && !Edit1->isEnabled())
        return;
    if (toolWindows().journal)
        handle(toolWindows().journal);
}

void TForm1::Celi__BtnClick()
{
    if (!toolWindows().targets)
        return;
    handle([&] {
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        // Hidden targets are shown while the targets window is open.
        usl->setFiltered(false);
        std::exception_ptr error;
        try {
            toolWindows().targets();
        } catch (...) {
            error = std::current_exception();
        }
        usl->setFiltered(true);
        if (error)
            std::rethrow_exception(error);
    });
}

void TForm1::SpeedButton2Click()
{
    if (!toolWindows().accounts)
        return;
    handle([&] {
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        usl->setSort(QStringLiteral("Shet"));
        std::exception_ptr error;
        try {
            toolWindows().accounts();
        } catch (...) {
            error = std::current_exception();
        }
        usl->setSort(QStringLiteral("Uslugi"));
        if (error)
            std::rethrow_exception(error);
    });
}

void TForm1::SpeedButton3Click()
{
    if (toolWindows().specialities)
        handle(toolWindows().specialities);
}

void TForm1::Label20DblClick() { CheckBox1->setChecked(!CheckBox1->isChecked()); }

// ---------------------------------------------------------------- pages

void TForm1::PageControl1Change()
{
    const int page = PageControl1->currentIndex();
    const bool tuition = page == 0;
    // A refund left unposted ends with its page: the next expense is an
    // ordinary one.
    if (page != 2)
        endRefund();
    RadioButton1->setVisible(tuition);
    RadioButton2->setVisible(tuition);
    RadioButton3->setVisible(tuition);
    Label17->setVisible(!tuition);
    Primechanie_RichEdit->setVisible(!tuition);
    Osnovanie_RichEdit->setFixedHeight(tuition ? 90 : 44);
    // Posting prints the grounds: only while their box is open, so that
    // grounds left from an earlier order are seen before they print.
    const bool grounds = Osnovanie_RichEdit->isEnabled();
    if (tuition) {
        AddBtn->setEnabled(grounds && Student_Lookup->hasValue());
        AddBtn->setText(QStringLiteral("Произвести оплату"));
    } else if (page == 1) {
        AddBtn->setEnabled(grounds && (Student_2_Lookup->hasValue() || Teacher_Lookup->hasValue() ||
                                       !Dopol_edit->text().isEmpty()));
        AddBtn->setText(QStringLiteral("Произвести оплату"));
    } else {
        AddBtn->setEnabled(grounds && (Expense_StudentComboBox->hasValue() || Expense_TeacherComboBox->hasValue() ||
                                       !Expense_DopolEdit->text().isEmpty()));
        AddBtn->setText(QStringLiteral("Произвести возврат"));
    }
}

void TForm1::endRefund()
{
    RefundMode = false;
    RefundPaymentId = 0;
}

void TForm1::PageControl2Change()
{
    const int page = PageControl2->currentIndex();
    BitBtn1->setVisible(page == 1);
    Edit2->setEnabled(page == 0);
    CheckBox1->setEnabled(page == 0);
}

void TForm1::PageControl1DrawTab(QPainter& p, int index, const QRect& rect, bool active) const
{
    QFont f = font();
    f.setPointSize(8);
    f.setBold(true);
    f.setUnderline(active);
    p.setFont(f);
    QColor fill;
    if (active)
        fill = kSilver;
    else if (index == 2)
        fill = kExpense;
    else
        fill = palette().color(QPalette::Button);
    p.fillRect(rect, fill);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::ButtonText));
    p.setBackgroundMode(Qt::TransparentMode);
    const QString text = PageControl1->tabText(index);
    // Unselected tabs sit one pixel left and up of the centre.
    const QRect r = active ? rect : rect.translated(-1, -1);
    p.drawText(r, Qt::AlignCenter, text);
}

// ---------------------------------------------------------------- keys

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label20 && event->type() == QEvent::MouseButtonDblClick) {
        Label20DblClick();
        return true;
    }
    if (event->type() == QEvent::FocusOut && watched == DateTimePicker) {
        auto* fe = static_cast<QFocusEvent*>(event);
        // Only a move to another control of this window counts as leaving.
        if (fe->reason() != Qt::ActiveWindowFocusReason && fe->reason() != Qt::PopupFocusReason)
            DateTimePickerExit();
        return false;
    }
    if (event->type() == QEvent::FocusIn && watched == Order_Edit2) {
        // The second number is not selected on entry: the cashier goes on
        // typing after what "Авто вставка" put there.
        auto* fe = static_cast<QFocusEvent*>(event);
        if (fe->reason() == Qt::TabFocusReason || fe->reason() == Qt::BacktabFocusReason ||
            fe->reason() == Qt::ShortcutFocusReason) {
            QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(Order_Edit2, &plain);
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::EnabledChange && watched == Osnovanie_RichEdit && !Osnovanie_RichEdit->isEnabled()) {
        // Closed grounds cannot be posted (they would print unseen).
        AddBtn->setEnabled(false);
        return false;
    }
    if (event->type() == QEvent::FocusIn &&
        (watched == Order_Edit || watched == Osnovanie_RichEdit || watched == Primechanie_RichEdit)) {
        RichEditChange();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    auto* ke = static_cast<QKeyEvent*>(event);
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && paymentFieldKey(w, ke))
        return true;
    if (incomeExpenseKey(watched, ke))
        return true;
    const bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
    if (enter && ke->modifiers() == Qt::NoModifier) {
        auto it = m_enterTargets.constFind(watched);
        if (it != m_enterTargets.constEnd() && canFocus(it.value())) {
            it.value()->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
