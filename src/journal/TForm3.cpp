#include "TForm3.h"

#include "CashBook.h"

#include "DataGrid.h"
#include "DbControls.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "GridFindDialog.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "MainWindow.h"
#include "Prompter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

// Points at the dialog from its constructor until its destructor and is null before the first one
// is created, so users have to test it.
TForm3* Form3 = nullptr;

namespace {

const QColor kExpenseTab(252, 210, 160);

// Returns the pointer with its own type, so a widget can be created, named and assigned to a typed
// member in one expression. The name is read as Latin-1, so it has to stay plain ASCII.
template <class T>
T* named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QToolButton* speedButton(QWidget* parent, const char* name, const QString& text, bool bold = false)
{
    auto* b = named(new QToolButton(parent), name);
    b->setText(text);
    b->setAutoRaise(true);
    if (bold) {
        QFont f = b->font();
        f.setBold(true);
        b->setFont(f);
    }
    return b;
}

// The editor holds a date and a time, but the display format leaves the time out, so the user sees
// and edits the date alone.
QDateTimeEdit* datePicker(QWidget* parent, const char* name)
{
    auto* p = named(new QDateTimeEdit(parent), name);
    p->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    p->setCalendarPopup(true);
    return p;
}

// The result tabs: button style, 400 × 30, bold centred captions; the
// active tab silver with an underlined caption, an inactive "Расход" light
// orange, an inactive "Приход" in the button face colour.
class ResultTabBar : public QTabBar {
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int) const override { return {400, 30}; }
    // The minimum equals the normal size, so a narrow bar does not squeeze the tabs below 400
    // pixels.
    QSize minimumTabSizeHint(int i) const override { return tabSizeHint(i); }
    // Paints every tab itself without calling the base class, so styles and tab icons have no
    // effect here. Index 1 is taken to be the expense tab, which holds because the constructor
    // adds income first and expense second; swapping them there would move the orange to the wrong
    // tab.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int i = 0; i < count(); ++i) {
            const QRect r = tabRect(i);
            const bool active = i == currentIndex();
            QColor back = active ? QColor(Qt::lightGray) : palette().color(QPalette::Button);
            if (!active && i == 1)
                back = kExpenseTab;
            p.fillRect(r, back);
            p.setPen(palette().color(QPalette::Dark));
            // A one-pixel outline drawn on a rectangle covers one pixel more than its width and
            // height. For a 400 × 30 tab the rectangle is cut to 399 × 29, so the outline ends on
            // the tab's own last pixels instead of the neighbour's first.
            p.drawRect(r.adjusted(0, 0, -1, -1));
            QFont f = font();
            f.setPointSize(8);
            f.setBold(true);
            f.setUnderline(active);
            p.setFont(f);
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(r, Qt::AlignCenter, tabText(i));
        }
    }
};

// The custom bar is installed in the constructor because Qt requires a tab bar to be set before
// any page is added.
class ResultPageControl : public QTabWidget {
public:
    explicit ResultPageControl(QWidget* parent) : QTabWidget(parent) { setTabBar(new ResultTabBar(this)); }
};

// Columns of the income grid; "Группа" shows the group of the payer page's
// family (a listener's group is a short-course group).
QList<GridColumn> incomeColumns(const QString& groupField)
{
    // Only the second column depends on the argument. FormCreate and PageControl2Change both build
    // the grid from this list, so a column added here appears for every payer family, and one that
    // does not suit a family has to be hidden in PageControl2Change.
    return {
        {QStringLiteral("FIO"), QStringLiteral("ФИО"), 0, true, true},
        {groupField, QStringLiteral("Группа")},
        {QStringLiteral("Speciality"), QStringLiteral("Специальность"), 0, false, true},
        {QStringLiteral("Rate"), QStringLiteral("Курс")},
        {QStringLiteral("Uslugi"), QStringLiteral("Целевое назначение")},
        {QStringLiteral("p104"), QStringLiteral("№ Ордера"), 0, false, true},
        {QStringLiteral("p104_1"), QStringLiteral("№ Ордера (доп.)"), 0, false, true},
        {QStringLiteral("v_opl"), QStringLiteral("Вид оплаты"), 0, false, true},
        {QStringLiteral("p102"), QStringLiteral("Сумма"), 0, false, true},
        {QStringLiteral("p103"), QStringLiteral("Дата"), 0, false, true},
        {QStringLiteral("Year"), QStringLiteral("Уч. год"), 0, false, true},
        {QStringLiteral("num_prikaz"), QStringLiteral("Корректировка|№ приказа")},
        {QStringLiteral("data_prikaz"), QStringLiteral("Корректировка|дата")},
        {QStringLiteral("dop_info"), QStringLiteral("Корректировка|примечание")},
    };
}

} // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent)
{
    Form3 = this;
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Поиск по ордеру..."));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    buildUpper(this);
    root->addWidget(PageControl2->parentWidget());
    root->addWidget(buildRowEditor());
    PageControl1 = named(new ResultPageControl(this), "PageControl1");
    TabSheet1 = buildIncomeTab();
    TabSheet3 = buildExpenseTab();
    PageControl1->addTab(TabSheet1, QStringLiteral("Приход"));
    PageControl1->addTab(TabSheet3, QStringLiteral("Расход"));
    root->addWidget(PageControl1, 1);

    // The grid's own find, in the grid of the active result tab.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] { FindInGrid(); });
    connect(PageControl2, &QTabWidget::currentChanged, this, [this] { PageControl2Change(); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });

    if (DM_Smeta) {
        DM_Smeta->Journal = this;
        DM_Smeta->Notice = [](const QString& text) { Prompter::instance().notify(text); };
        for (const auto& [list, receipt] : {std::pair{DM_Smeta->ADOQ_Payment, true}, std::pair{DM_Smeta->ADOQ_Expense, false}})
            m_closedDayHandlers << std::pair{list, list->onPostError.add([this, receipt](Dataset& ds, const DbError&) {
                                                  restoreRefusedOnClosedDay(ds, receipt);
                                              })};
    }
    FormCreate();
    setWindowState(Qt::WindowMaximized);
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - rect().center());
}

TForm3::~TForm3()
{
    for (const auto& [list, token] : m_closedDayHandlers)
        list->onPostError.remove(token);
    if (DM_Smeta && DM_Smeta->Journal == this) {
        DM_Smeta->Journal = nullptr;
        DM_Smeta->Notice = nullptr;
    }
    m_audit.history()->Detach();
    if (Form3 == this)
        Form3 = nullptr;
}

void TForm3::restoreRefusedOnClosedDay(Dataset& list, bool receipt)
{
    const auto editing = [](const Dataset& ds) {
        return ds.state() == DatasetState::Edit || ds.state() == DatasetState::Insert;
    };
    if (!DM_Smeta || !editing(list))
        return;
    const Field* id = list.findField(receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense"));
    const Field* day = list.findField(QStringLiteral("p103"));
    if (!id || id->isNull())
        return;
    Connection& c = *DM_Smeta->ADOCon;
    const bool closed = !closedDayRefusalForOrder(c, receipt, id->value().toLongLong()).isEmpty()
        || (day && !day->isNull() && !closedDayRefusal(c, DM_Smeta->CurrentKassaId, day->asDate()).isEmpty());
    if (!closed)
        return;
    // After the refusal is told, the row shows what the database holds.
    QMetaObject::invokeMethod(
        this, [&list, editing] { if (editing(list)) list.cancel(); }, Qt::QueuedConnection);
}

// The form lives on the stack and is destroyed when exec returns, so nothing may keep a pointer to
// it or its widgets beyond this call. Each run starts with a fresh form and a fresh m_closing
// flag.
void TForm3::Execute()
{
    TForm3 journal(Form1);
    ModalRunner::instance().exec(journal);
}

// ------------------------------------------------------------------ layout

void TForm3::buildUpper(QWidget* host)
{
    auto* top = new QWidget(host);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    PageControl2 = named(new QTabWidget(top), "PageControl2");
    PageControl2->setDocumentMode(true);
    TabSheet2 = buildOthersPage();
    TabSheet4 = buildAbiturientPage();
    TabSheet5 = buildListenerPage();
    PageControl2->addTab(TabSheet2, QStringLiteral("Остальные"));
    PageControl2->addTab(TabSheet4, QStringLiteral("Абитуриент"));
    PageControl2->addTab(TabSheet5, QStringLiteral("Слушатель"));
    row->addWidget(PageControl2, 1);
    auto* buttons = new QVBoxLayout;
    PrintBtn = speedButton(top, "PrintBtn", QStringLiteral("Печать"), true);
    SavBtn = speedButton(top, "SavBtn", QStringLiteral("Применить"), true);
    // Starts disabled; setSaveEnabled is the hook through which the button is switched on and off.
    SavBtn->setEnabled(false);
    buttons->addWidget(PrintBtn);
    buttons->addWidget(SavBtn);
    buttons->addStretch();
    row->addLayout(buttons);
    connect(PrintBtn, &QToolButton::clicked, this, [this] { PrintBtnClick(); });
    connect(SavBtn, &QToolButton::clicked, this, [this] { SavBtnClick(); });
}

QWidget* TForm3::buildOthersPage()
{
    auto* page = new QWidget;
    auto* grid = new QHBoxLayout(page);
    // Makes one search criterion, a radio button beside a framed box, and returns the layout
    // inside the box for the caller to fill. The pointers are taken by reference so that the
    // members themselves are set. All five radio buttons have the page as parent, and that shared
    // parent is what makes them mutually exclusive; moving one into its box would break this. The
    // event filter on the box lets a click on the frame choose the mode.
    auto group = [&](QRadioButton*& radio, const char* radioName, QGroupBox*& box, const char* boxName,
                     const QString& title) {
        auto* col = new QVBoxLayout;
        radio = named(new QRadioButton(page), radioName);
        box = named(new QGroupBox(title, page), boxName);
        auto* in = new QVBoxLayout(box);
        in->setContentsMargins(4, 4, 4, 4);
        auto* line = new QHBoxLayout;
        line->addWidget(radio);
        line->addWidget(box, 1);
        col->addLayout(line);
        grid->addLayout(col);
        box->installEventFilter(this);
        return in;
    };
    QVBoxLayout* in = group(RadioButton1, "RadioButton1", GroupBox2, "GroupBox2", QStringLiteral(" По № ордера"));
    LabeledEdit1 = named(new QLineEdit(GroupBox2), "LabeledEdit1");
    in->addWidget(LabeledEdit1);

    in = group(RadioButton3, "RadioButton3", GroupBox3, "GroupBox3", QStringLiteral(" По специальности"));
    DBLookupComboboxEh1 = named(new LookupBox(GroupBox3), "DBLookupComboboxEh1");
    DBLookupComboboxEh1->setDropDownRows(20);
    DBLookupComboboxEh1->setDropDownWidth(1200);
    in->addWidget(DBLookupComboboxEh1);

    in = group(RadioButton4, "RadioButton4", GroupBox4, "GroupBox4", QStringLiteral(" По целевому назначению:"));
    DBLookupComboboxEh2 = named(new LookupBox(GroupBox4), "DBLookupComboboxEh2");
    DBLookupComboboxEh2->setDropDownRows(20);
    DBLookupComboboxEh2->setDropDownWidth(1200);
    in->addWidget(DBLookupComboboxEh2);

    in = group(RadioButton5, "RadioButton5", GroupBox5, "GroupBox5", QStringLiteral(" По дате:"));
    DateTimePicker1 = datePicker(GroupBox5, "DateTimePicker1");
    in->addWidget(DateTimePicker1);

    in = group(RadioButton2, "RadioButton2", GroupBox1, "GroupBox1", QStringLiteral(" ФИО "));
    // Adds one row of check box, label and edit to the name group. It captures the variable "in"
    // by reference, so the rows go to whatever layout "in" holds when the lambda is called; the
    // calls have to come before "in" is pointed at another box. The buddy makes the letter after &
    // in the label move the focus to the edit.
    auto nameLine = [&](QCheckBox*& box, const char* boxName, QLineEdit*& edit, const char* editName,
                        const QString& label) {
        auto* line = new QHBoxLayout;
        box = named(new QCheckBox(GroupBox1), boxName);
        auto* l = new QLabel(label, GroupBox1);
        edit = named(new QLineEdit(GroupBox1), editName);
        l->setBuddy(edit);
        line->addWidget(box);
        line->addWidget(l);
        line->addWidget(edit, 1);
        in->addLayout(line);
        connect(box, &QCheckBox::clicked, this, [this] { NameCheckBoxClick(); });
    };
    nameLine(CheckBox1, "CheckBox1", LabeledEdit2, "LabeledEdit2", QStringLiteral("&Фамилия:"));
    nameLine(CheckBox2, "CheckBox2", LabeledEdit3, "LabeledEdit3", QStringLiteral("&Имя:"));
    nameLine(CheckBox3, "CheckBox3", LabeledEdit4, "LabeledEdit4", QStringLiteral("&Отчество:"));
    CheckBox1->setChecked(true);

    auto* buttons = new QVBoxLayout;
    SpeedButton3 = speedButton(page, "SpeedButton3", QStringLiteral("Поиск"));
    SpeedButton3->setFocusPolicy(Qt::NoFocus);   // "Поиск" acts on the field that has the focus
    ReturnBtn = speedButton(page, "ReturnBtn", QStringLiteral("Возврат"));
    ReturnBtn->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(SpeedButton3);
    buttons->addWidget(ReturnBtn);
    grid->addLayout(buttons);

    // setChecked does not emit clicked, so no mode handler runs here. The fields are enabled and
    // disabled to match this choice later, when FormCreate calls RadioButton1Click.
    RadioButton1->setChecked(true);
    connect(RadioButton1, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
    connect(RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton2Click(); });
    connect(RadioButton3, &QRadioButton::clicked, this, [this] { RadioButton3Click(); });
    connect(RadioButton4, &QRadioButton::clicked, this, [this] { RadioButton4Click(); });
    connect(RadioButton5, &QRadioButton::clicked, this, [this] { RadioButton5Click(); });
    connect(DBLookupComboboxEh1, &LookupBox::chosen, this, [this] { SpecialitySearch(); });
    connect(DBLookupComboboxEh2, &LookupBox::chosen, this, [this] { TargetSearch(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(ReturnBtn, &QToolButton::clicked, this, [this] { ReturnBtnClick(); });
    // The filter gives these fields their Enter key searches and the check for unsaved edits when
    // the focus moves; without it eventFilter would not see their events.
    for (QWidget* w : std::initializer_list<QWidget*>{LabeledEdit1, LabeledEdit2, LabeledEdit3, LabeledEdit4,
                                                      DBLookupComboboxEh1, DBLookupComboboxEh2, DateTimePicker1})
        w->installEventFilter(this);
    return page;
}

// The two radio buttons have no click handler. They are exclusive through their common parent, and
// eventFilter checks the matching one when the name field or the date picker gets the focus, or
// when the frame of GroupBox7 is clicked.
QWidget* TForm3::buildAbiturientPage()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    auto* l = new QLabel(QStringLiteral("     &ФИО:"), page);
    Ab_Student_FIO_Edt = named(new QLineEdit(page), "Ab_Student_FIO_Edt");
    l->setBuddy(Ab_Student_FIO_Edt);
    RadioButton6 = named(new QRadioButton(page), "RadioButton6");
    RadioButton6->setChecked(true);
    row->addWidget(RadioButton6);
    row->addWidget(l);
    row->addWidget(Ab_Student_FIO_Edt, 1);
    RadioButton7 = named(new QRadioButton(page), "RadioButton7");
    GroupBox7 = named(new QGroupBox(QStringLiteral("   По дате:"), page), "GroupBox7");
    auto* in = new QVBoxLayout(GroupBox7);
    DateTimePicker2 = datePicker(GroupBox7, "DateTimePicker2");
    in->addWidget(DateTimePicker2);
    row->addWidget(RadioButton7);
    row->addWidget(GroupBox7);
    SpeedButton1 = speedButton(page, "SpeedButton1", QStringLiteral("Найти"));
    SpeedButton2 = speedButton(page, "SpeedButton2", QStringLiteral("Возврат"));
    row->addWidget(SpeedButton1);
    row->addWidget(SpeedButton2);
    GroupBox7->installEventFilter(this);
    Ab_Student_FIO_Edt->installEventFilter(this);
    DateTimePicker2->installEventFilter(this);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { ReturnBtnClick(); });
    return page;
}

// Here too the radio buttons follow the focus: the event filter on Edit1 and DateTimePicker3
// checks the button that belongs to the field being entered.
QWidget* TForm3::buildListenerPage()
{
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    RadioButton9 = named(new QRadioButton(QStringLiteral("по ФИО"), page), "RadioButton9");
    RadioButton9->setChecked(true);
    Edit1 = named(new QLineEdit(page), "Edit1");
    RadioButton10 = named(new QRadioButton(QStringLiteral("по Дате"), page), "RadioButton10");
    DateTimePicker3 = named(new QDateTimeEdit(page), "DateTimePicker3");
    DateTimePicker3->setCalendarPopup(true);
    SpeedButton4 = speedButton(page, "SpeedButton4", QStringLiteral("Найти"));
    row->addWidget(RadioButton9);
    row->addWidget(Edit1, 1);
    row->addWidget(RadioButton10);
    row->addWidget(DateTimePicker3);
    row->addWidget(SpeedButton4);
    Edit1->installEventFilter(this);
    DateTimePicker3->installEventFilter(this);
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    return page;
}

QWidget* TForm3::buildRowEditor()
{
    GroupBox6 = named(new QGroupBox(QStringLiteral("  Оплата:"), this), "GroupBox6");
    auto* lay = new QGridLayout(GroupBox6);
    CheckBox4 = named(new QCheckBox(GroupBox6), "CheckBox4");
    lay->addWidget(CheckBox4, 0, 0);
    // Puts a label in column c and its editor in column c + 1, so callers step by two. On row 1
    // the labels take columns 0, 2, 4 and 6 and the editors 1, 3, 5 and 7, which leaves column 8
    // for CheckBox5.
    auto add = [&](int r, int c, const QString& label, QWidget* w) {
        lay->addWidget(new QLabel(label, GroupBox6), r, c);
        lay->addWidget(w, r, c + 1);
    };
    Vid_Oplaty_ComboBox = named(new LookupBox(GroupBox6), "Vid_Oplaty_ComboBox");
    Oplata_Edit = named(new DbEdit(GroupBox6), "Oplata_Edit");
    DBDateTimeEdit = named(new QDateEdit(GroupBox6), "DBDateTimeEdit");
    DBDateTimeEdit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    Order_Edit = named(new DbEdit(GroupBox6), "Order_Edit");
    Order_Edit->setReadOnly(true);
    Order_Edit->setBackgroundRole(QPalette::Button);
    Order_Edit->setAutoFillBackground(true);
    CheckBox5 = named(new QCheckBox(GroupBox6), "CheckBox5");
    Osnovanie = named(new QTextEdit(GroupBox6), "Osnovanie");
    Memo1 = named(new QTextEdit(GroupBox6), "Memo1");
    add(1, 0, QStringLiteral("Вид оплаты:"), Vid_Oplaty_ComboBox);
    add(1, 2, QStringLiteral("Оплата:"), Oplata_Edit);
    add(1, 4, QStringLiteral("Дата:"), DBDateTimeEdit);
    add(1, 6, QStringLiteral("№ Ордера:"), Order_Edit);
    lay->addWidget(CheckBox5, 1, 8);
    add(2, 0, QStringLiteral("Основание:"), Osnovanie);
    add(3, 0, QStringLiteral("Примечание:"), Memo1);
    // Starts at 1 because item 0 is CheckBox4, the box that opens the editor and so must stay
    // visible. This relies on CheckBox4 being the first widget added to the layout.
    for (int i = 1; i < lay->count(); ++i)
        if (QWidget* w = lay->itemAt(i)->widget())
            w->setVisible(false);
    // Computed last, since collapsedRowEditorHeight reads GroupBox6, its layout and CheckBox4
    // through the members.
    GroupBox6->setFixedHeight(collapsedRowEditorHeight());
    connect(CheckBox4, &QCheckBox::clicked, this, [this] { CheckBox4Click(); });
    connect(CheckBox5, &QCheckBox::clicked, this, [this] { CheckBox5Click(); });
    return GroupBox6;
}

// Both result tabs: a payer panel (three lookups and the free-text payer,
// each behind its check box) over the grid.
QWidget* TForm3::buildPayerTab(const PayerTabNames& n, QWidget*& panel, QCheckBox* (&boxes)[4],
                               LookupBox* (&lookups)[3], DbEdit*& dopol, DataGrid*& grid)
{
    // Hands its widgets back through the reference parameters, and the two callers copy them into
    // their own members. Index order is fixed for both tabs: 0 student, 1 teacher, 2 applicant, 3
    // free text. The name lists passed in have to follow it, because labels, editors and check
    // boxes are paired by index alone.
    auto* tab = named(new QWidget, n.tab);
    auto* col = new QVBoxLayout(tab);
    panel = named(new QWidget(tab), n.panel);
    auto* row = new QHBoxLayout(panel);
    for (int i = 0; i < 3; ++i)
        lookups[i] = named(new LookupBox(panel), n.lookups[i]);
    dopol = named(new DbEdit(panel), n.dopol);
    dopol->setAutoEdit(false);
    static const QString labels[4] = {QStringLiteral("Студент"), QStringLiteral("Преподаватель"),
                                      QStringLiteral("Абитуриент"), QStringLiteral("Дополнительно")};
    for (int i = 0; i < 4; ++i) {
        // The cast gives the two branches a common type; a LookupBox pointer and a DbEdit pointer
        // have none by themselves.
        QWidget* editor = i < 3 ? static_cast<QWidget*>(lookups[i]) : dopol;
        boxes[i] = named(new QCheckBox(labels[i], panel), n.boxes[i]);
        editor->setEnabled(false);
        row->addWidget(boxes[i]);
        row->addWidget(editor, 1);
        // Uses toggled, not clicked, so the editor also follows its check box when code changes
        // the box with setChecked.
        connect(boxes[i], &QCheckBox::toggled, editor, &QWidget::setEnabled);
    }
    col->addWidget(panel);
    grid = named(new DataGrid(tab), n.grid);
    col->addWidget(grid, 1);
    // A scrolling view gets its key presses on the widget itself but its mouse presses on the
    // viewport, so both need the filter. eventFilter accordingly compares keys with the grid and
    // clicks with grid->viewport().
    grid->installEventFilter(this);
    grid->viewport()->installEventFilter(this);
    dopol->installEventFilter(this);
    for (int i = 0; i < 3; ++i) {
        // Copies the pointer for the lambda to keep. The array belongs to the caller's stack frame
        // and is gone by the time a lookup emits chosen, so capturing the array itself by
        // reference would leave the lambda reading dead memory.
        QCheckBox* c = boxes[i];
        connect(lookups[i], &LookupBox::chosen, this, [this, c] { PayerChosen(c); });
    }
    // Closing and reopening the query reads the applicants again each time the user ticks the box.
    // It listens to clicked, so a tick set from code does not cause a reload.
    connect(boxes[2], &QCheckBox::clicked, this, [](bool on) {
        if (on)
            guard([] { DM_Smeta->ADOQ_Abiturient2->close(); DM_Smeta->ADOQ_Abiturient2->open(); });
    });
    return tab;
}

QWidget* TForm3::buildIncomeTab()
{
    // The arrays start uninitialised and are filled by buildPayerTab before they are read below.
    // CheckBox13 stands before CheckBox8 because index 2 is the applicant and index 3 the free
    // text; eventFilter relies on CheckBox8 belonging to Dopol_Edit.
    QCheckBox* boxes[4];
    LookupBox* lookups[3];
    QWidget* tab = buildPayerTab({"TabSheet1", "Panel2", {"CheckBox6", "CheckBox7", "CheckBox13", "CheckBox8"},
                                  {"Student_Lookup", "Teacher_Lookup", "Abiturient_Lookup"}, "Dopol_Edit", "DBGridEh1"},
                                 Panel2, boxes, lookups, Dopol_Edit, DBGridEh1);
    CheckBox6 = boxes[0];
    CheckBox7 = boxes[1];
    CheckBox13 = boxes[2];
    CheckBox8 = boxes[3];
    Student_Lookup = lookups[0];
    Teacher_Lookup = lookups[1];
    Abiturient_Lookup = lookups[2];
    return tab;
}

QWidget* TForm3::buildExpenseTab()
{
    // Same index order as the income tab, so CheckBox12 is the applicant and CheckBox11 the free
    // text. eventFilter pairs CheckBox11 with DBEdit1 on the strength of this.
    QCheckBox* boxes[4];
    LookupBox* lookups[3];
    QWidget* tab = buildPayerTab({"TabSheet3", "Panel3", {"CheckBox9", "CheckBox10", "CheckBox12", "CheckBox11"},
                                  {"DBLookupComboBox1", "DBLookupComboBox2", "DBLookupComboBox3"}, "DBEdit1", "DBGridEh3"},
                                 Panel3, boxes, lookups, DBEdit1, DBGridEh3);
    CheckBox9 = boxes[0];
    CheckBox10 = boxes[1];
    CheckBox12 = boxes[2];
    CheckBox11 = boxes[3];
    DBLookupComboBox1 = lookups[0];
    DBLookupComboBox2 = lookups[1];
    DBLookupComboBox3 = lookups[2];
    return tab;
}

// ------------------------------------------------------------------ lifecycle

void TForm3::FormCreate()
{
    guard([&] {
        TDM_Smeta* dm = DM_Smeta;
        if (!dm)
            return;
        IncomeSort = defaultIncomeSort();
        ExpenseSort = defaultExpenseSort();

        // Lists of the search boxes and the payer panels.
        DBLookupComboboxEh1->setSource(dm->DS_Update_Spec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"));
        DBLookupComboboxEh2->setSource(dm->DS_Uslugi_2, QStringLiteral("id_uslug"), QStringLiteral("uslugi"));
        Vid_Oplaty_ComboBox->setSource(dm->DS_V_Opl, QStringLiteral("id_v_opl"), QStringLiteral("p105"));
        for (LookupBox* b : {Student_Lookup, DBLookupComboBox1})
            b->setSource(dm->DS_Grid2, QStringLiteral("id_student"), QStringLiteral("s_fio"));
        for (LookupBox* b : {Teacher_Lookup, DBLookupComboBox2})
            b->setSource(dm->DS_Teacher, QStringLiteral("id_teacher"), QStringLiteral("t_fio"));
        for (LookupBox* b : {Abiturient_Lookup, DBLookupComboBox3})
            b->setSource(dm->DS_Abiturient2, QStringLiteral("id_student"), QStringLiteral("abi_fio"));
        for (LookupBox* b : {Student_Lookup, DBLookupComboBox1, Teacher_Lookup, DBLookupComboBox2, Abiturient_Lookup,
                             DBLookupComboBox3})
            b->setDropDownRows(20);
        Dopol_Edit->setDataSource(dm->DS_Payment, QStringLiteral("dopol"));
        DBEdit1->setDataSource(dm->DS_Expense, QStringLiteral("dopol"));

        DBGridEh1->setDataSource(dm->DS_Payment);
        DBGridEh1->setColumns(incomeColumns(m_groupField));
        DBGridEh1->setSelectionMode(QAbstractItemView::ExtendedSelection);
        DBGridEh3->setDataSource(dm->DS_Expense);
        GridColumn hiddenOrder{QStringLiteral("num_prikaz"), QStringLiteral("Корректировка|№ приказа")};
        hiddenOrder.visible = false;
        GridColumn hiddenDate{QStringLiteral("data_prikaz"), QStringLiteral("Корректировка|дата")};
        hiddenDate.visible = false;
        DBGridEh3->setColumns({
            {QStringLiteral("FIO"), QStringLiteral("ФИО"), 0, false, true},
            {QStringLiteral("Group"), QStringLiteral("Группа")},
            {QStringLiteral("Speciality"), QStringLiteral("Специальность")},
            {QStringLiteral("Uslugi"), QStringLiteral("Услуга"), 0, false, true},
            {QStringLiteral("p104"), QStringLiteral("№ Ордера"), 0, false, true},
            {QStringLiteral("p104_1"), QStringLiteral("№ Ордера (доп.)"), 0, false, true},
            {QStringLiteral("v_opl"), QStringLiteral("Вид оплаты"), 0, false, true},
            {QStringLiteral("p102"), QStringLiteral("Сумма"), 0, false, true},
            {QStringLiteral("p103"), QStringLiteral("Дата"), 0, false, true},
            {QStringLiteral("Year"), QStringLiteral("Уч. год"), 0, false, true},
            hiddenOrder,
            hiddenDate,
            {QStringLiteral("dop_info"), QStringLiteral("При меч ание")},
            {QStringLiteral("Onul"), QStringLiteral("Анул")},
        });
        DBGridEh3->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // An expense may be added below the last row; income rows may not.
        DBGridEh3->setAppendRows(true);
        connect(DBGridEh1, &DataGrid::titleClicked, this, [this](const QString& f) { DBGridEh1TitleBtnClick(f); });
        connect(DBGridEh3, &DataGrid::titleClicked, this, [this](const QString& f) { DBGridEh3TitleBtnClick(f); });
        bindRowEditor(dm->DS_Payment);

        dm->ADOQ_Group_slushatel2->open();
        const QDateTime now = TForm1::now();
        DateTimePicker2->setDateTime(now);
        DateTimePicker3->setDateTime(now);
        if (Form1)
            Form1->PageControl1->setCurrentIndex(0);
        dm->ADOT_Update_Year->open();
        dm->ADOT_Update_Year->setSort(QStringLiteral("p32"));
        dm->ADOT_Update_V_Opl->open();
        dm->ADOT_Update_V_Opl->setSort(QStringLiteral("p105"));
        dm->ADOQ_Update_s_fio->open();
        if (!dm->ADOT_V_Opl->isActive())
            dm->ADOT_V_Opl->open();
        DateTimePicker1->setDateTime(now);
        dm->ADOQ_Payment->close();
    });
    RadioButton1Click();
    ReturnBtn->setEnabled(PageControl1->currentIndex() == 0);
}

// CheckUnsaved comes first, while the payment dataset is still open and has a current row. If it
// throws, the closes below it are skipped.
void TForm3::FormClose()
{
    guard([&] {
        CheckUnsaved();
        TDM_Smeta* dm = DM_Smeta;
        if (!dm)
            return;
        for (Dataset* ds : {dm->ADOQ_Group_slushatel2, dm->ADOT_Update_Year, dm->ADOT_Update_V_Opl,
                            dm->ADOQ_Update_s_fio, dm->ADOQ_Payment})
            ds->close();
    });
}

// Closing the window makes QDialog call reject and so done, which means both overrides can run for
// a single close. The flag lets FormClose run just once, and it is set beforehand so that a nested
// close during FormClose does not start it again.
void TForm3::closeEvent(QCloseEvent* event)
{
    if (!m_closing) {
        m_closing = true;
        FormClose();
    }
    QDialog::closeEvent(event);
}

// Covers the endings that do not begin with a close event, such as Escape, which goes through
// reject.
void TForm3::done(int result)
{
    if (!m_closing) {
        m_closing = true;
        FormClose();
    }
    QDialog::done(result);
}

// ------------------------------------------------------------------ modes

void TForm3::setModeFields(QWidget* enabled)
{
    // Enables the one field given and disables the rest. Passing null selects the name mode: no
    // field equals null, so all seven are disabled and just the three check boxes come on. The
    // caller then has to run NameCheckBoxClick to enable the edits that are ticked. With
    // LabeledEdit1 passed, it alone is enabled and the check boxes go off.
    for (QWidget* w : std::initializer_list<QWidget*>{LabeledEdit1, DBLookupComboboxEh1, DBLookupComboboxEh2,
                                                      DateTimePicker1, LabeledEdit2, LabeledEdit3, LabeledEdit4})
        w->setEnabled(w == enabled);
    const bool names = enabled == nullptr;
    for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3})
        c->setEnabled(names);
}

// Called for a click on the radio button, for a click on the group's frame and at the end of
// FormCreate, so it checks the button itself. That does not call it again, because setChecked
// emits no clicked signal. The other mode handlers work the same way.
void TForm3::RadioButton1Click()
{
    guard([&] {
        RadioButton1->setChecked(true);
        setWindowTitle(QStringLiteral("Поиск по ордеру..."));
        setModeFields(LabeledEdit1);
        DBLookupComboboxEh1->clearValue();
        DBLookupComboboxEh2->clearValue();
        IncomeSort = defaultIncomeSort();
        ExpenseSort = defaultExpenseSort();
        // Comes after setModeFields, since a disabled widget cannot take the focus.
        LabeledEdit1->setFocus();
    });
}

void TForm3::RadioButton2Click()
{
    guard([&] {
        RadioButton2->setChecked(true);
        setWindowTitle(QStringLiteral("Поиск по ФИО..."));
        setModeFields(nullptr);
        // Needs both steps above: it reads RadioButton2 to know that the name mode is on, and it
        // re-enables edits that setModeFields(nullptr) has just disabled.
        NameCheckBoxClick();
        DBLookupComboboxEh1->clearValue();
        DBLookupComboboxEh2->clearValue();
        IncomeSort = defaultIncomeSort();
        ExpenseSort = defaultExpenseSort();
        // Focuses the first edit whose box is ticked. With only CheckBox2 and CheckBox3 ticked
        // that is LabeledEdit3; with none ticked the focus stays where it was.
        for (auto [box, edit] : {std::pair{CheckBox1, LabeledEdit2}, {CheckBox2, LabeledEdit3}, {CheckBox3, LabeledEdit4}})
            if (box->isChecked()) {
                edit->setFocus();
                break;
            }
    });
}

// Clears the other lookup but keeps its own value, so an earlier choice is still there on return.
// The speciality, purpose and date modes reset the income sort alone and leave ExpenseSort as it
// was.
void TForm3::RadioButton3Click()
{
    guard([&] {
        RadioButton3->setChecked(true);
        setWindowTitle(QStringLiteral("Поиск по специальности..."));
        setModeFields(DBLookupComboboxEh1);
        DBLookupComboboxEh2->clearValue();
        IncomeSort = defaultIncomeSort();
        DBLookupComboboxEh1->setFocus();
    });
}

void TForm3::RadioButton4Click()
{
    guard([&] {
        RadioButton4->setChecked(true);
        setWindowTitle(QStringLiteral("Поиск по целевому назначению..."));
        // The purposes table is opened on first use of this mode and then left open, so later
        // switches skip the cost.
        if (!DM_Smeta->ADOT_Uslugi_2->isActive())
            DM_Smeta->ADOT_Uslugi_2->open();
        setModeFields(DBLookupComboboxEh2);
        DBLookupComboboxEh1->clearValue();
        IncomeSort = defaultIncomeSort();
        DBLookupComboboxEh2->setFocus();
    });
}

void TForm3::RadioButton5Click()
{
    guard([&] {
        RadioButton5->setChecked(true);
        setWindowTitle(QStringLiteral("Поиск по дате..."));
        setModeFields(DateTimePicker1);
        DBLookupComboboxEh1->clearValue();
        DBLookupComboboxEh2->clearValue();
        IncomeSort = defaultIncomeSort();
        DateTimePicker1->setFocus();
    });
}

// An edit is enabled only when the name mode is on and its own box is ticked. In name mode with
// CheckBox1 alone ticked, LabeledEdit2 is enabled and the other two are not; in any other mode all
// three are off.
void TForm3::NameCheckBoxClick()
{
    const bool names = RadioButton2->isChecked();
    LabeledEdit2->setEnabled(names && CheckBox1->isChecked());
    LabeledEdit3->setEnabled(names && CheckBox2->isChecked());
    LabeledEdit4->setEnabled(names && CheckBox3->isChecked());
}

void TForm3::PageControl2Change()
{
    guard([&] {
        // The lists of the page left are closed: a change pending in them is
        // asked about first, and one whose post failed keeps the page.
        if (!CheckUnsaved()) {
            const QSignalBlocker b(PageControl2);
            PageControl2->setCurrentIndex(m_payerPage);
            return;
        }
        m_payerPage = PageControl2->currentIndex();
        DM_Smeta->ADOQ_Payment->close();
        DM_Smeta->ADOQ_Expense->close();
        const int page = PageControl2->currentIndex();
        // "Группа" follows the page's family; rebinding keeps the cashier's
        // widths unless the field actually changes.
        const QString groupField = page == 2 ? QStringLiteral("Group_slushatel") : QStringLiteral("Group");
        if (groupField != m_groupField) {
            m_groupField = groupField;
            DBGridEh1->setColumns(incomeColumns(m_groupField));
        }
        for (const QString& f : {m_groupField, QStringLiteral("Speciality"), QStringLiteral("Rate")})
            DBGridEh1->setColumnVisible(f, true);
        DBGridEh3->setColumnVisible(QStringLiteral("Speciality"), true);
        Panel2->setVisible(true);
        if (page == 1) {
            DBGridEh1->setColumnVisible(QStringLiteral("Group"), false);
            PageControl1->setCurrentIndex(0);
            Ab_Student_FIO_Edt->setFocus();
        } else if (page == 2) {
            Panel2->setVisible(false);
            DBGridEh1->setColumnVisible(QStringLiteral("Speciality"), false);
            DBGridEh1->setColumnVisible(QStringLiteral("Rate"), false);
        }
    });
}

void TForm3::FindInGrid()
{
    GridFindDialog::showFor(incomeTabActive() ? DBGridEh1 : DBGridEh3);
}

// Index 0 is income because the constructor adds that page first; activeList and
// PageControl1Change depend on this.
bool TForm3::incomeTabActive() const { return PageControl1->currentIndex() == 0; }

// Needs a live data module, as DM_Smeta is used without a test.
Dataset* TForm3::activeList() const
{
    return incomeTabActive() ? DM_Smeta->ADOQ_Payment : DM_Smeta->ADOQ_Expense;
}

void TForm3::PageControl1Change()
{
    guard([&] {
        ReturnBtn->setEnabled(incomeTabActive());
        // One row editor serves both lists, so it has to be rebound on each change or it would go
        // on editing a row of the hidden tab.
        bindRowEditor(incomeTabActive() ? DM_Smeta->DS_Payment : DM_Smeta->DS_Expense);
        // From the first change on, the note shows below a shorter grounds editor.
        m_rowEditorBoundOnce = true;
        // Applied on each change with the same value, so repeating it has no further effect. The
        // note is shown only while CheckBox4 has the editor open, otherwise it would appear inside
        // the collapsed box.
        Osnovanie->setFixedHeight(76);
        Memo1->setVisible(CheckBox4->isChecked());
    });
}

// ------------------------------------------------------------------ hooks

// Collapsed, the row editor still shows its title and the whole check box
// that opens it.
int TForm3::collapsedRowEditorHeight() const
{
    // Adds the frame and layout margins above and below the check box to the box's own preferred
    // height. With, say, margins of 20 and 9 above, a box of 17, and 9 and 3 below, the result is
    // 58 pixels.
    const QMargins frame = GroupBox6->contentsMargins();   // title and frame
    const QMargins inner = GroupBox6->layout()->contentsMargins();
    return frame.top() + inner.top() + CheckBox4->sizeHint().height() + inner.bottom() + frame.bottom();
}

void TForm3::setSaveEnabled(bool enabled) { SavBtn->setEnabled(enabled); }

// The lock lasts until the next mouse press inside the income grid, where eventFilter clears both
// the flag and the grid's read-only state.
void TForm3::setIncomeGridReadOnly()
{
    m_incomeGridReadOnly = true;
    DBGridEh1->setReadOnly(true);
}

// ------------------------------------------------------------------ events

bool TForm3::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    // A click on a group's frame checks its radio button.
    if (t == QEvent::MouseButtonPress) {
        // The mode handlers are called directly and the event is not consumed, so the box still
        // receives its press.
        if (watched == GroupBox2) RadioButton1Click();
        else if (watched == GroupBox1) RadioButton2Click();
        else if (watched == GroupBox3) RadioButton3Click();
        else if (watched == GroupBox4) RadioButton4Click();
        else if (watched == GroupBox5) RadioButton5Click();
        else if (watched == GroupBox7) RadioButton7->setChecked(true);
        else if (watched == DBGridEh1->viewport()) {
            // A filter runs before the widget it watches, so the grid is already editable when it
            // handles this same press.
            m_incomeGridReadOnly = false;
            DBGridEh1->setReadOnly(false);
        }
    }
    // Entering a search field of the first page checks for unsaved edits before a new search can
    // replace the list. DateTimePicker1 is left out here and does its check on losing the focus
    // instead.
    if (t == QEvent::FocusIn) {
        if (watched == Ab_Student_FIO_Edt) RadioButton6->setChecked(true);
        else if (watched == DateTimePicker2) RadioButton7->setChecked(true);
        else if (watched == Edit1) RadioButton9->setChecked(true);
        else if (watched == DateTimePicker3) RadioButton10->setChecked(true);
        else if (watched == LabeledEdit1 || watched == LabeledEdit2 || watched == LabeledEdit3 ||
                 watched == LabeledEdit4 || watched == DBLookupComboboxEh1 || watched == DBLookupComboboxEh2)
            CheckUnsaved();
    }
    if (t == QEvent::FocusOut && watched == DateTimePicker1)
        CheckUnsaved();
    if (t == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        const bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
        // The grids pass on every key, not just Enter, and the result decides whether the key is
        // used up: true stops it here, false lets the grid handle it.
        if (watched == DBGridEh1 || watched == DBGridEh3)
            return DBGridKeyDown(static_cast<DataGrid*>(watched), ke->key(), ke->modifiers());
        // The search runs first in every case. Returning true then swallows the Enter, so neither
        // the field nor the dialog sees it, while returning false lets the field process it as
        // usual.
        if (enter) {
            if (watched == LabeledEdit1) { OrderSearch(); return false; }
            if (watched == LabeledEdit2 || watched == LabeledEdit3 || watched == LabeledEdit4) {
                NameSearch();
                return true;
            }
            if (watched == DateTimePicker1) { DateSearch(); return true; }
            if (watched == Ab_Student_FIO_Edt) { AbiturientNameSearch(); return false; }
            if (watched == DateTimePicker2) { AbiturientDateSearch(); return false; }
            // The check box passed must be the free-text one of the same tab as the edit:
            // CheckBox8 for income, CheckBox11 for expense.
            if (watched == Dopol_Edit) { DopolEnter(CheckBox8); return true; }
            if (watched == DBEdit1) { DopolEnter(CheckBox11); return true; }
        }
    }
    // Mouse and focus events handled above end up here as well, so the widgets keep their normal
    // behaviour.
    return QDialog::eventFilter(watched, event);
}
