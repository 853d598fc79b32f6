/*
 * Builds a modal dialog around lists that live in the data module: runStudentCard creates it,
 * picks a layout, reopens the name search and waits for the user. The constructor registers the
 * dialog as the data module's Card, so dataset handlers can write its two labels while the lists
 * open, and the destructor takes that back. Click handlers find the chosen student or payment
 * through the current row of a dataset, not through a widget, so the datasets must stay open as
 * long as the card is up. Handlers that open another form or print do so inside guard.
 */
#include "StudentCard.h"

#include "CardHelpers.h"
#include "CashBookReports.h"
#include "DM_Smeta.h"
#include "DataGrid.h"
#include "DbError.h"
#include "ErrorGuard.h"
#include "Host.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "SettingsFile.h"
#include "SpecialPayment.h"
#include "PaymentTransfer.h"
#include "GroupSpecialPayment.h"
#include "DormitoryDates.h"

#include <QCoreApplication>
#include <QEvent>
#include <QShowEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// Points to the card built last: the constructor sets it and the destructor clears it, so it is
// null while no card exists.
TForm12* Form12 = nullptr;

namespace {

// For study years whose group is in LeftGroupIds: this blue marks the dataset's current row, the
// pale pink below marks the others.
const QColor kLeftSelected(129, 187, 252);
const QColor kLeftOther(255, 230, 230);
// Tints the purpose cell of a payment that carries a SumP102 value.
const QColor kMovedMoney(192, 220, 192);
const QColor kVirtualSum(221, 238, 238);

QToolButton* speedButton(QWidget* parent, const QString& name, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

// Shared setup of the card's lists: read-only, one whole row selected at a time, columns fitted to
// the width. The parent also decides the place, because a QSplitter takes in child widgets in the
// order they are created. The constructor passes a null source when there is no data module.
DataGrid* grid(QWidget* parent, const QString& name, DataSource* source, const QList<GridColumn>& columns)
{
    auto* g = new DataGrid(parent);
    g->setObjectName(name);
    g->setDataSource(source);
    g->setColumns(columns);
    g->setReadOnly(true);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setFitColumnsToWidth(true);
    return g;
}

GridColumn col(const QString& field, const QString& title, Qt::Alignment a = {})
{
    GridColumn c;
    c.field = field;
    c.title = title;
    c.alignment = a;
    return c;
}

// Reading the settings file can throw, for instance when it cannot be resolved. The card must
// still open then, so the value of a default-constructed WorkstationSettings is used instead.
QString defaultContractServer()
{
    try {
        return WorkstationSettings::read(SettingsFile::resolvePath(QCoreApplication::arguments())).reportServer;
    } catch (...) {
        return WorkstationSettings{}.reportServer;
    }
}

} // namespace

TForm12::TForm12(QWidget* parent) : QDialog(parent)
{
    Form12 = this;
    setObjectName(QStringLiteral("Form12"));
    setWindowTitle(QStringLiteral("Карточка студента"));
    resize(1184, 707);
    ContractReportServer = defaultContractServer();

    auto* root = new QVBoxLayout(this);

    // top bar
    TopBar = new QWidget(this);
    TopBar->setObjectName(QStringLiteral("TopBar"));
    auto* top = new QHBoxLayout(TopBar);
    top->setContentsMargins(0, 0, 0, 0);
    SpeedButton2 = speedButton(TopBar, QStringLiteral("SpeedButton2"), QStringLiteral("Печать"));
    SpeedButton5 = speedButton(TopBar, QStringLiteral("SpeedButton5"), QStringLiteral("Печать(движение студента)"));
    Label3 = new QLabel(QStringLiteral("Печать договора"), TopBar);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setStyleSheet(QStringLiteral("color: olive; font-weight: bold; text-decoration: underline;"));
    Label3->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter turns a mouse release on it into Label3Click.
    Label3->installEventFilter(this);
    // Stays hidden unless setMode is called with CardMode::Applicant.
    Label3->hide();
    Label1 = new QLabel(TopBar);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Bevel1 = new QFrame(TopBar);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::StyledPanel);
    Bevel1->setFrameShadow(QFrame::Sunken);
    auto* bevel = new QHBoxLayout(Bevel1);
    bevel->setContentsMargins(6, 2, 6, 2);
    Label2 = new QLabel(QStringLiteral("***"), Bevel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(bold);
    Label2->setStyleSheet(QStringLiteral("color: navy;"));
    bevel->addWidget(Label2);
    top->addWidget(SpeedButton2);
    top->addWidget(SpeedButton5);
    top->addWidget(Label3);
    top->addWidget(Label1, 1);
    top->addWidget(Bevel1);
    root->addWidget(TopBar);

    // lists
    MainSplitter = new QSplitter(Qt::Horizontal, this);
    MainSplitter->setObjectName(QStringLiteral("MainSplitter"));
    // The constructor tolerates a missing data module: the grids then get no source and the card
    // is not registered at the end.
    TDM_Smeta* dm = DM_Smeta;
    DBGridEh1 = grid(MainSplitter, QStringLiteral("DBGridEh1"), dm ? dm->DS_lookup : nullptr,
                     {col(QStringLiteral("s_fio"), QStringLiteral("ФИО"))});
    RightPanel = new QWidget(MainSplitter);
    RightPanel->setObjectName(QStringLiteral("RightPanel"));
    auto* right = new QVBoxLayout(RightPanel);
    right->setContentsMargins(0, 0, 0, 0);
    RightSplitter = new QSplitter(Qt::Vertical, RightPanel);
    RightSplitter->setObjectName(QStringLiteral("RightSplitter"));
    // Together with the minimum height set below, this keeps the user from dragging a grid down to
    // nothing.
    RightSplitter->setChildrenCollapsible(false);
    const Qt::Alignment c = Qt::AlignCenter, r = Qt::AlignRight | Qt::AlignVCenter;
    // The creation order of the four grids is their order from top to bottom: years, payments,
    // expenses, virtual transfers. The handle index used for Splitter3 depends on it.
    DBGridEh3 = grid(RightSplitter, QStringLiteral("DBGridEh3"), dm ? dm->DS_Payment1V : nullptr,
                     {col(QStringLiteral("p20"), QStringLiteral("Группа")), col(QStringLiteral("p22"), QStringLiteral("Курс")),
                      col(QStringLiteral("p32"), QStringLiteral("Уч. Год"), c),
                      col(QStringLiteral("p106"), QStringLiteral("Контракт"), r),
                      col(QStringLiteral("sum_opl"), QStringLiteral("Оплатил")),
                      col(QStringLiteral("ost_sum"), QStringLiteral("Остаток")),
                      col(QStringLiteral("p25_2"), QStringLiteral("Специальность в которую оплатил"))});
    DBGridEh2 = grid(RightSplitter, QStringLiteral("DBGridEh2"), dm ? dm->DS_Payment2V : nullptr,
                     {col(QStringLiteral("uslugi"), QStringLiteral("Целевое назначение")),
                      col(QStringLiteral("p22"), QStringLiteral("Курс"), c),
                      col(QStringLiteral("p104"), QStringLiteral("№ ордера"), r),
                      col(QStringLiteral("p32"), QStringLiteral("Уч. Год"), c),
                      col(QStringLiteral("p103"), QStringLiteral("Дата"), c),
                      col(QStringLiteral("p102"), QStringLiteral("Оплатил")),
                      col(QStringLiteral("p105"), QStringLiteral("Вид оплаты"), c),
                      col(QStringLiteral("p25_2"), QStringLiteral("Специальность "))});
    DBGridEh4 = grid(RightSplitter, QStringLiteral("DBGridEh4"), dm ? dm->DS_Payment3V : nullptr,
                     {col(QStringLiteral("uslugi"), QStringLiteral("Целевое назначение")),
                      col(QStringLiteral("p104"), QStringLiteral("№ ордера"), c),
                      col(QStringLiteral("p32"), QStringLiteral("Уч. Год"), c),
                      col(QStringLiteral("p103"), QStringLiteral("Дата"), c),
                      col(QStringLiteral("p102"), QStringLiteral("Расход")),
                      col(QStringLiteral("p105"), QStringLiteral("Вид оплаты"), c),
                      col(QStringLiteral("p25_2"), QStringLiteral("Специальность в которую оплатил"), c)});
    DBGridEh5 = grid(RightSplitter, QStringLiteral("DBGridEh5"), dm ? dm->DS_V_PaymentTransferVirtual : nullptr,
                     {col(QStringLiteral("Year"), QStringLiteral("Уч.год")), col(QStringLiteral("rate"), QStringLiteral("Курс")),
                      col(QStringLiteral("groups"), QStringLiteral("Группа")),
                      col(QStringLiteral("orders"), QStringLiteral("Ордер")),
                      col(QStringLiteral("SummaFrom"), QStringLiteral("Из суммы")),
                      col(QStringLiteral("Dates"), QStringLiteral("Дата")), col(QStringLiteral("SUMMA"), QStringLiteral("Сумма")),
                      col(QStringLiteral("v_opl"), QStringLiteral("Вид оплаты")),
                      col(QStringLiteral("speciality"), QStringLiteral("Специальность"))});
    DBGridEh5->setColumnColor(QStringLiteral("SummaFrom"), kVirtualSum);
    DBGridEh5->setStyleSheet(QStringLiteral("QHeaderView::section { background: rgb(221, 238, 238); color: navy; font-weight: bold; }"));
    for (DataGrid* g : {DBGridEh3, DBGridEh2, DBGridEh4, DBGridEh5})
        g->setMinimumHeight(100);
    // QSplitter numbers a handle after the widget that follows it, so handle 3 is the one directly
    // above the fourth grid, DBGridEh5. Adding or moving a grid means changing this index.
    Splitter3 = RightSplitter->handle(3);
    right->addWidget(RightSplitter);
    MainSplitter->setStretchFactor(0, 1);
    MainSplitter->setStretchFactor(1, 3);
    root->addWidget(MainSplitter, 1);

    // bottom bar
    auto* bottom = new QHBoxLayout;
    SpeedButton3 = speedButton(this, QStringLiteral("SpeedButton3"), QStringLiteral("Дополнительные параметры прихода"));
    SpeedButton1111 = speedButton(this, QStringLiteral("SpeedButton1111"), QStringLiteral("Виртуальный перенос денег"));
    // Hidden here, as DBGridEh5 is further down; FormShow brings both back when the data module
    // says virtual transfers are shown.
    SpeedButton1111->hide();
    Button2 = new QPushButton(QStringLiteral("Добавить дату заселения/выселения"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setFont(bold);
    SpeedButton4 = speedButton(this, QStringLiteral("SpeedButton4"), QStringLiteral("Особая оплата"));
    Button1 = new QPushButton(QStringLiteral("Особая оплата на группу"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setFont(bold);
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Оплатить"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFont(bold);
    BitBtn1->setCursor(Qt::PointingHandCursor);
    // Push buttons in a QDialog are auto-default, so Enter pressed in a list could fire one.
    // Switching this off here and for the other two buttons makes paying a deliberate click.
    BitBtn1->setAutoDefault(false);
    for (QPushButton* b : {Button1, Button2})
        b->setAutoDefault(false);
    bottom->addWidget(SpeedButton3);
    bottom->addWidget(SpeedButton1111);
    bottom->addWidget(Button2);
    bottom->addWidget(SpeedButton4);
    bottom->addWidget(Button1);
    bottom->addStretch(1);
    bottom->addWidget(BitBtn1);
    root->addLayout(bottom);

    DBGridEh5->hide();

    // Single clicks only decide whether SpeedButton3 is available; they load nothing themselves.
    connect(DBGridEh1, &QAbstractItemView::clicked, this, [this] { DBGridEh1CellClick(); });
    connect(DBGridEh2, &QAbstractItemView::clicked, this, [this] { DBGridEh2CellClick(); });
    connect(DBGridEh3, &QAbstractItemView::clicked, this, [this] { DBGridEh3CellClick(); });
    connect(DBGridEh4, &QAbstractItemView::clicked, this, [this] { DBGridEh4CellClick(); });
    connect(DBGridEh1, &QAbstractItemView::doubleClicked, this, [this] { DBGridEh1DblClick(); });
    connect(DBGridEh2, &QAbstractItemView::doubleClicked, this, [this] { DBGridEh2DblClick(); });
    // The stylers run for each cell as it is painted, so the two drawing methods must stay cheap
    // and must not move the dataset; they read by row number instead.
    DBGridEh3->setCellStyler([this](int row, const QString& f, QStyleOptionViewItem& o) { DBGridEh3DrawColumnCell(row, f, o); });
    DBGridEh2->setCellStyler([this](int row, const QString& f, QStyleOptionViewItem& o) { DBGridEh2DrawColumnCell(row, f, o); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton1111, &QToolButton::clicked, this, [this] { SpeedButton1111Click(); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { SpeedButton4Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SpeedButton5Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    // Registered only after Label1 and Label2 exist, because the data module may write to them
    // through Card from now on.
    if (dm)
        dm->Card = this;
    FormCreate();
}

// Each pointer is cleared only if it still names this card, so destroying an older card does not
// unhook a newer one that has taken its place.
TForm12::~TForm12()
{
    if (DM_Smeta && DM_Smeta->Card == this)
        DM_Smeta->Card = nullptr;
    if (Form12 == this)
        Form12 = nullptr;
}

// Chooses the layout once, before the first show. Student keeps everything the constructor built;
// the other two modes shrink the card to the list of people. Nothing here restores the right
// panel, so switching back to Student later would not bring it back.
void TForm12::setMode(CardMode mode)
{
    m_mode = mode;
    if (mode == CardMode::Student)
        return;
    RightPanel->hide();
    // setWindowFlags hides a window that is already visible, which is one more reason to call this
    // before exec.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The list alone; the bottom buttons may be clipped, as on the old desk.
    setFixedWidth(507);
    // BitBtn1Click does nothing while this button is disabled, and in these modes choosing a
    // person is all the card is for.
    BitBtn1->setEnabled(true);
    // An applicant can have a contract printed, so Label3 appears and SpeedButton4 remains; a
    // listener loses both, along with the print buttons, the extra-parameters button and the
    // left-group notice.
    if (mode == CardMode::Applicant) {
        SpeedButton4->show();
        Label3->show();
    } else {
        for (QWidget* w : {static_cast<QWidget*>(SpeedButton2), static_cast<QWidget*>(SpeedButton3),
                           static_cast<QWidget*>(SpeedButton5), static_cast<QWidget*>(Label1),
                           static_cast<QWidget*>(SpeedButton4)})
            w->hide();
        Label3->hide();
    }
}

void TForm12::FormCreate()
{
    SpeedButton3->setEnabled(false);
}

void TForm12::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They are skipped so that FormShow runs only when the program itself shows the
    // card.
    if (!event->spontaneous())
        FormShow();
}

void TForm12::FormShow()
{
    guard([&] {
        // The grid, its splitter handle and the button for virtual transfers appear together or
        // not at all.
        if (DM_Smeta->VirtualTransfersShown()) {
            DBGridEh5->show();
            Splitter3->show();
            SpeedButton1111->show();
        }
    });
}

bool TForm12::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label3 && event->type() == QEvent::MouseButtonRelease)
        Label3Click();
    // The release is passed on rather than swallowed, so the label still handles it in its usual
    // way.
    return QDialog::eventFilter(watched, event);
}

void TForm12::setFundingText(const QString& text) { Label2->setText(text); }

void TForm12::setLeftGroupText(const QString& text) { Label1->setText(text); }

void TForm12::DBGridEh1CellClick() { SpeedButton3->setEnabled(false); }
// Only a click in the payments grid enables SpeedButton3, because its form works on one payment. A
// click in any of the other three wired grids disables it again.
void TForm12::DBGridEh2CellClick() { SpeedButton3->setEnabled(true); }
void TForm12::DBGridEh3CellClick() { SpeedButton3->setEnabled(false); }
void TForm12::DBGridEh4CellClick() { SpeedButton3->setEnabled(false); }

// A double click on a person means the same as the pay button and obeys the same enabled check.
void TForm12::DBGridEh1DblClick() { BitBtn1Click(); }

void TForm12::DBGridEh2DblClick() { openTransfers(false); }

void TForm12::BitBtn1Click()
{
    // The double click in the list arrives here without passing through the button, so the
    // disabled state has to be tested by hand.
    if (BitBtn1->isEnabled())
        accept();
}

// Paints one cell of the study years; the colours apply to the whole row, so the field does not
// matter.
void TForm12::DBGridEh3DrawColumnCell(int row, const QString& field, QStyleOptionViewItem& option)
{
    Q_UNUSED(field);
    Dataset& ds = *DM_Smeta->ADOQ_Payment1V;
    // Bold is decided afresh for each cell. A closed dataset or a row outside 0..recordCount()-1
    // gets plain text and no colour, since there is no record to ask.
    option.font.setBold(false);
    if (!ds.isActive() || row < 0 || row >= ds.recordCount())
        return;
    if (ds.valueAt(row, QStringLiteral("isPrivelag")).toInt() == 1)
        option.font.setBold(true);
    const QVariant group = ds.valueAt(row, QStringLiteral("id_group"));
    // Ids are compared as text. If rows 2 and 5 both belong to left groups and the dataset stands
    // on row 2, row 2 turns blue and row 5 pink. A null group is never treated as left.
    if (!group.isNull() && DM_Smeta->LeftGroupIds.contains(group.toString())) {
        option.backgroundBrush = row == ds.recNo() ? kLeftSelected : kLeftOther;
        option.palette.setColor(QPalette::Text, Qt::black);
        option.palette.setColor(QPalette::HighlightedText, Qt::black);
        // The selected row is painted with the palette's highlight, which would cover the
        // background, so the highlight takes the same colour and the text is forced to black on
        // both.
        option.palette.setColor(QPalette::Highlight, option.backgroundBrush.color());
    }
}

void TForm12::DBGridEh2DrawColumnCell(int row, const QString& field, QStyleOptionViewItem& option)
{
    Dataset& ds = *DM_Smeta->ADOQ_Payment2V;
    option.font.setBold(false);
    if (!ds.isActive() || row < 0 || row >= ds.recordCount())
        return;
    // Only the null test counts: a SumP102 of zero still tints the cell. The other columns of the
    // row keep their normal background.
    if (field.compare(QStringLiteral("uslugi"), Qt::CaseInsensitive) == 0 &&
        !ds.valueAt(row, QStringLiteral("SumP102")).isNull())
        option.backgroundBrush = kMovedMoney;
}

void TForm12::openTransfers(bool virtualTransfer)
{
    guard([&] {
        // A transfer is always of one payment: without one there is nothing to move.
        if (!DM_Smeta->ADOQ_Payment2V->isActive() || DM_Smeta->ADOQ_Payment2V->isEmpty())
            return;
        // VirtualTransfer has to be set before ActivateTransferPayment, which prepares the form,
        // and both before it is shown. The form lives on the stack and is gone when the modal run
        // ends.
        TForm22 form(this);
        form.VirtualTransfer = virtualTransfer;
        form.ActivateTransferPayment();
        ModalRunner::instance().exec(form);
    });
}

void TForm12::SpeedButton3Click()
{
    // Repeats the enabled check because the method is public and can be called without the button.
    if (SpeedButton3->isEnabled())
        openTransfers(false);
}

void TForm12::SpeedButton1111Click() { openTransfers(true); }

void TForm12::SpeedButton4Click()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        // Without a found person there is no id to bind, so the form is not opened.
        if (!dm.ADOQ_Lookup->isActive() || dm.ADOQ_Lookup->isEmpty())
            return;
        // Closed first so that open runs the query with the new student id and not with rows of
        // the previous one.
        dm.ADOQ_movemntGroup->close();
        dm.ADOQ_movemntGroup->setParam(QStringLiteral("id_student"), selectedStudent());
        dm.ADOQ_movemntGroup->open();
        {
            // The inner block destroys the form before the datasets are closed below, so it never
            // sees them closed.
            TForm113 form(this);
            ModalRunner::instance().exec(form);
        }
        dm.ADOQ_movemntGroup->close();
        dm.ADOQ_movement_t->close();
        // Reads the study years again so the card shows the sums as they stand after the form.
        reopenStudyYears(*dm.ADOQ_Payment1V);
    });
}

void TForm12::Button1Click()
{
    guard([&] {
        TForm24 form(this);
        ModalRunner::instance().exec(form);
    });
}

void TForm12::Button2Click()
{
    guard([&] {
        TForm26 form(this);
        ModalRunner::instance().exec(form);
    });
}

// Gives the id of the person the search list stands on, or an invalid QVariant when the list is
// closed or empty. Callers test isNull, which is true for an invalid value, and then quietly do
// nothing.
QVariant TForm12::selectedStudent() const
{
    Dataset& l = *DM_Smeta->ADOQ_Lookup;
    if (!l.isActive() || l.isEmpty())
        return {};
    return l[QStringLiteral("id_student")].value();
}

void TForm12::openReport(const QString& address)
{
    // The addresses already contain escapes such as %2f, so the text is parsed as an encoded URL;
    // TolerantMode lets QUrl correct small encoding slips.
    Host::instance().openUrl(QUrl::fromEncoded(address.toUtf8(), QUrl::TolerantMode));
}

// The report server's base address; without one no page could open.
static QString reportServerBase()
{
    const QString base = DM_Smeta->ReportServerBase();
    if (base.isEmpty()) {
        Prompter::instance().notify(QStringLiteral("Не задан адрес сервера отчётов."));
        // Thrown after the message so that the calling handler stops before an address without a
        // host is put together.
        throw AbortAction();
    }
    return base;
}

// Without a report server the card prints our own reports instead.
static bool printedWithoutReportServer(const QVariant& id, bool movement, QWidget* parent)
{
    Connection& c = *DM_Smeta->ADOCon;
    if (!DM_Smeta->ReportServerBase().isEmpty())
        return false;
    // The movement flag selects the report. The record card also needs the current user's id,
    // because its year and payment queries filter by it; the movement report takes only the
    // student.
    previewPages((movement ? studentMovement(c, id.toInt()) : studentRecordCard(c, DM_Smeta->CurrentUserId(), id.toInt())).pages(),
                 parent);
    // True tells the caller that the printing is done and no page has to be opened.
    return true;
}

void TForm12::SpeedButton2Click()
{
    guard([&] {
        const QVariant id = selectedStudent();
        // The order matters: the id is checked first, then the local report gets its chance, and
        // only if a server address is set does the handler go on to build a page address.
        if (id.isNull() || printedWithoutReportServer(id, false, this))
            return;
        // The student id closes the address as the st parameter, so student 512 gives an address
        // ending in "&st=512".
        openReport(reportServerBase() + QStringLiteral("/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fuch_kart_o&rs:Command=Render&st=") +
                   id.toString());
    });
}

void TForm12::SpeedButton5Click()
{
    guard([&] {
        const QVariant id = selectedStudent();
        if (id.isNull() || printedWithoutReportServer(id, true, this))
            return;
        openReport(reportServerBase() + QStringLiteral("/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fuch_kart_mov&rs:Command=Render&st=") +
                   id.toString());
    });
}

void TForm12::Label3Click()
{
    guard([&] {
        const QVariant id = selectedStudent();
        if (id.isNull())
            return;
        // The contract page uses the workstation's own ContractReportServer, not the base address
        // of the other two reports, and has no local report to fall back on. The id is passed as
        // id_abit.
        openReport(ContractReportServer +
                   QStringLiteral("/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fabit_agreement&rs:Command=Render&id_abit=") +
                   id.toString());
    });
}

int runStudentCard(CardMode mode, QWidget* parent)
{
    // The card must exist before the search is opened, because its constructor registers it for
    // the handlers that fill its labels.
    TForm12 card(parent);
    card.setMode(mode);
    TDM_Smeta& dm = *DM_Smeta;
    // Closing first makes open run the search again with the SQL the caller has set.
    dm.ADOQ_Lookup->close();
    dm.ADOQ_Lookup->open();
    // Runs the study-year handler once by hand before the card appears, after the list is open.
    // The other modes hide the right panel and skip it.
    if (mode == CardMode::Student)
        dm.ADOQ_Payment1VAfterScroll(*dm.ADOQ_Payment1V);
    return ModalRunner::instance().exec(card);
}
