/*
 * Records how a payment is split into transfers to another year, course, speciality and group, and
 * keeps their total within the payment. The opener creates the window, sets VirtualTransfer and
 * calls ActivateTransferPayment, which loads the grid from the table that flag selects. The
 * choices then unlock one another in order: year, course, speciality, group, amount, add button.
 * BitBtn1Click checks the amount against the sum already moved in both transfer tables, inserts a
 * row and reloads the grid. Closing rereads the payments and returns to the same one. All data
 * passes through the shared datasets of DM_Smeta, so other windows bound to them see the same rows
 * and positions.
 */
#include "PaymentTransfer.h"

#include "Amount.h"
#include "CardHelpers.h"
#include "DM_Smeta.h"
#include "DataGrid.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "Navigator.h"
#include "Prompter.h"
#include "TransferEdit.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Clock.h"

namespace {

const QString kVerdana = QStringLiteral("Verdana");

// Builds a list box owned by parent. The key column is what keyValue() later supplies to the new
// transfer row, and the shown column is only for reading.
LookupBox* lookup(QWidget* parent, const QString& name, DataSource* source, const QString& key, const QString& shown)
{
    auto* b = new LookupBox(parent);
    b->setObjectName(name);
    b->setSource(source, key, shown);
    return b;
}

// Amounts compared in whole kopecks, so 6000 + 3000 + 1000 is exactly 10000.
qint64 cents(double v) { return qRound64(v * 100.0); }

// Sums one transfer table for a payment. The table name is spliced into the SQL text, so it must
// be a fixed name such as the two literals in transferredOut.
double movedOut(const QString& table, int payment)
{
    const QVariant s = DM_Smeta->ADOCon->scalar(QStringLiteral("SELECT SUM(p102NewSpec) AS Summa FROM ") + table +
                                                QStringLiteral(" WHERE id_payment=") + QString::number(payment));
    // SUM over no rows gives NULL, not zero, so a payment without transfers is turned into 0.0
    // here.
    return s.isNull() ? 0.0 : s.toDouble();
}

} // namespace

// Replaces the query of the shared ADOQ_Group2, so every list bound to it changes. A null
// speciality becomes 0 in the filter.
void loadGroupsOfSpeciality(const QVariant& speciality)
{
    Dataset& g = *DM_Smeta->ADOQ_Group2;
    g.close();
    // "group" is a reserved word in SQL and has to stay in quotes.
    g.setSql(QStringLiteral("SELECT g_s.id_group, \"group\".p20, g_s.id_speciality FROM g_s INNER JOIN \"group\" "
                            "ON g_s.id_group = \"group\".id_group WHERE (g_s.id_speciality = ") +
             QString::number(speciality.toInt()) + QStringLiteral(")"));
    g.open();
}

QString transferLimitText(double p102)
{
    return QStringLiteral("Переводимая сумма превышает исходную сумму денег! Общая сумма оплаты составляет ") +
           Field::formatNumber(p102, QStringLiteral("0.##")) + QStringLiteral(" сом");
}

void showTransferLimit(double p102)
{
    Prompter::instance().message(QGuiApplication::applicationDisplayName(), PromptIcon::None, transferLimitText(p102));
}

// The limit is common to both kinds of transfer. For a payment of 10000 with 6000 moved by real
// rows and 3000 by virtual ones this gives 9000, which leaves 1000.
double transferredOut(int payment)
{
    return movedOut(QStringLiteral("PaymentTransfer"), payment) + movedOut(QStringLiteral("PaymentTransfer_Virtual"), payment);
}

// Using up the payment exactly is allowed. With 9000 in others and 10000 in p102, an amount of
// 1000 passes (1000000 <= 1000000), while 1000.01 fails (1000001 > 1000000). The amount being
// tested must not be counted in others as well.
bool transferWithinPayment(double amount, double others, double p102)
{
    return cents(amount) + cents(others) <= cents(p102);
}

// Tests the rounded kopecks, not the raw number: 0.01 becomes 1 and passes, 0.004 becomes 0 and is
// refused. The warning is shown here, so a caller only has to stop.
bool transferAmountPositive(double amount)
{
    if (cents(amount) > 0)
        return true;
    Prompter::instance().notify(QStringLiteral("Сумма переноса должна быть больше нуля."));
    return false;
}

TForm22::TForm22(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form22"));
    setWindowTitle(QStringLiteral("Дополнительные параметры прихода"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(907, 430);
    TDM_Smeta& dm = *DM_Smeta;

    auto* root = new QVBoxLayout(this);
    Label1 = boldLabel(QStringLiteral("Перенос оплаты [часть или полностью]"), this, kVerdana);
    Label1->setObjectName(QStringLiteral("Label1"));
    root->addWidget(Label1);

    auto* g = new QGridLayout;
    DBLookupComboBox1 = lookup(this, QStringLiteral("DBLookupComboBox1"), dm.DS_adot_a_year2, QStringLiteral("id_a_year"), QStringLiteral("p32"));
    DBLookupComboBox2 = lookup(this, QStringLiteral("DBLookupComboBox2"), dm.DS_Rate, QStringLiteral("id_rate"), QStringLiteral("p22"));
    DBLookupComboboxEh1 = lookup(this, QStringLiteral("DBLookupComboboxEh1"), dm.DS_p102NewSpec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"));
    DBLookupComboBox4 = lookup(this, QStringLiteral("DBLookupComboBox4"), dm.DS_Group2, QStringLiteral("id_group"), QStringLiteral("p20"));
    DBLookupComboboxEh2 = lookup(this, QStringLiteral("DBLookupComboboxEh2"), dm.DS_v_opl_transf, QStringLiteral("id_v_opl"), QStringLiteral("p105"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // Typed characters reach Edit1KeyPress, and key releases Edit1KeyUp, through eventFilter;
    // without this line neither would run.
    Edit1->installEventFilter(this);
    g->addWidget(boldLabel(QStringLiteral("На учебный год:"), this, kVerdana), 0, 0);
    g->addWidget(DBLookupComboBox1, 0, 1);
    g->addWidget(boldLabel(QStringLiteral("На курс:"), this, kVerdana), 0, 2);
    g->addWidget(DBLookupComboBox2, 0, 3);
    g->addWidget(boldLabel(QStringLiteral("На специальность:"), this, kVerdana), 1, 0);
    g->addWidget(DBLookupComboboxEh1, 1, 1, 1, 3);
    g->addWidget(boldLabel(QStringLiteral("На группу:"), this, kVerdana), 2, 0);
    g->addWidget(DBLookupComboBox4, 2, 1);
    g->addWidget(boldLabel(QStringLiteral("Вид оплаты:"), this, kVerdana), 2, 2);
    g->addWidget(DBLookupComboboxEh2, 2, 3);
    g->addWidget(boldLabel(QStringLiteral("Сумма:"), this, kVerdana), 3, 0);
    g->addWidget(Edit1, 3, 1);
    root->addLayout(g);

    auto* row = new QHBoxLayout;
    Label8 = boldLabel(QStringLiteral("На дату:"), this, kVerdana);
    Label8->setObjectName(QStringLiteral("Label8"));
    DateTimePicker1 = new QDateEdit(this);
    DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    BitBtn1 = new QPushButton(QStringLiteral("Добавить запись"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    // Push buttons in a QDialog react to Enter by default. Turning that off keeps Enter in the
    // amount box from adding a row.
    BitBtn1->setAutoDefault(false);
    QFont bold = BitBtn1->font();
    bold.setBold(true);
    BitBtn1->setFont(bold);
    row->addWidget(Label8);
    row->addWidget(DateTimePicker1);
    row->addWidget(BitBtn1);
    row->addStretch(1);
    root->addLayout(row);

    DBGridEh1 = new DataGrid(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setDataSource(dm.DS_PayTransfer);
    DBGridEh1->setColumns({{QStringLiteral("NewYear"), QStringLiteral("На уч.год")},
                           {QStringLiteral("NewRate"), QStringLiteral("На курс")},
                           {QStringLiteral("p102NewSpec"), QStringLiteral("Сумма")},
                           {QStringLiteral("newGroup"), QStringLiteral("На группу")},
                           {QStringLiteral("v_opl"), QStringLiteral("Вид оплаты")},
                           {QStringLiteral("Special"), QStringLiteral("На специальность")}});
    // Rows are not edited in the grid itself: a double click opens TForm23 for a change, and the
    // navigator below deletes.
    DBGridEh1->setReadOnly(true);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setFont(QFont(QStringLiteral("Verdana")));
    root->addWidget(DBGridEh1, 1);
    DBNavigator1 = new Navigator(this);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    DBNavigator1->setDataSource(dm.DS_PayTransfer);
    DBNavigator1->setButtons({NavButton::Delete, NavButton::Post, NavButton::Refresh});
    // Only an explicit Ok lets the deletion go on; any other answer keeps the row.
    DBNavigator1->setConfirmDelete([] {
        return Prompter::instance().ask(QStringLiteral("Удалить запись?"), QStringLiteral("Подтверждение"),
                                        Prompter::Ok | Prompter::Cancel) == Prompter::Ok;
    });
    root->addWidget(DBNavigator1);

    // Starts the unlocking chain with just the year open. The payment type stays enabled, as it
    // depends on no other choice, and is checked when the row is added.
    DBLookupComboBox2->setEnabled(false);
    DBLookupComboboxEh1->setEnabled(false);
    DBLookupComboBox4->setEnabled(false);
    Edit1->setEnabled(false);
    BitBtn1->setEnabled(false);

    connect(DBLookupComboBox1, &LookupBox::chosen, this, [this] { DBLookupComboBox1Click(); });
    connect(DBLookupComboBox2, &LookupBox::chosen, this, [this] { DBLookupComboBox2Click(); });
    connect(DBLookupComboboxEh1, &LookupBox::keyChanged, this, [this] { DBLookupComboboxEh1Change(); });
    connect(DBLookupComboBox4, &LookupBox::chosen, this, [this] { DBLookupComboBox4Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(DBGridEh1, &QAbstractItemView::doubleClicked, this, [this] { DBGridEh1DblClick(); });

    // Comes last, once the list boxes are bound to the datasets it opens.
    FormCreate();
}

TForm22::~TForm22() = default;

// Used both for loading the grid and for inserting. VirtualTransfer must therefore not change
// after ActivateTransferPayment, or new rows would go to a table other than the one displayed.
QString TForm22::GetTransferTableName() const
{
    return VirtualTransfer ? QStringLiteral("PaymentTransfer_Virtual") : QStringLiteral("PaymentTransfer");
}

void TForm22::FormCreate()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        dm.ADOQ_v_opl_transf->close();
        // Only payment types marked visible are offered for a transfer.
        dm.ADOQ_v_opl_transf->setSql(QStringLiteral("SELECT id_v_opl, p105 FROM v_opl WHERE visible = 1"));
        dm.ADOQ_v_opl_transf->open();
        // These two are shared, so one that is already open is left as it is.
        for (Dataset* ds : {dm.ADOT_a_year2, dm.ADOT_Rate})
            if (!ds->isActive())
                ds->open();
    });
}

void TForm22::ActivateTransferPayment()
{
    TDM_Smeta& dm = *DM_Smeta;
    // The payment is whichever row ADOQ_Payment2V stands on at the moment of the call, so the
    // opener must have it open and positioned.
    const int payment = (*dm.ADOQ_Payment2V)[QStringLiteral("id_payment")].asInteger();
    dm.ADOQ_PayTransfer->close();
    // The finished query stays in the dataset, which is why BitBtn1Click can refresh the grid with
    // a plain close and open.
    dm.ADOQ_PayTransfer->setSql(QStringLiteral("SELECT * FROM ") + GetTransferTableName() +
                                QStringLiteral(" WHERE id_payment = ") + QString::number(payment) +
                                QStringLiteral(" ORDER BY id_NewYear, id_newRate, ondate"));
    dm.ADOQ_PayTransfer->open();
    dm.ADOQ_movemntGroup->close();
    // The student is set while the query is closed, so that open() runs with the new value.
    // FormClose closes this dataset again.
    dm.ADOQ_movemntGroup->setParam(QStringLiteral("id_student"), (*dm.ADOQ_Lookup)[QStringLiteral("id_student")].value());
    dm.ADOQ_movemntGroup->open();
}

void TForm22::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window. Skipping them keeps a date the user has already picked.
    if (!event->spontaneous())
        FormShow();
}

// Runs on showing, not in the constructor, because VirtualTransfer is still false while the window
// is being built.
void TForm22::FormShow()
{
    DateTimePicker1->setDate(Clock::instance().now().date());
    // Hidden, the picker and its label leave their place to the button.
    DateTimePicker1->setVisible(VirtualTransfer);
    Label8->setVisible(VirtualTransfer);
}

// Unlocks the next box and never locks it again, like the other steps of the chain. Changing an
// earlier choice leaves the later ones enabled, so BitBtn1Click tests all the boxes once more.
void TForm22::DBLookupComboBox1Click()
{
    if (DBLookupComboBox1->hasValue())
        DBLookupComboBox2->setEnabled(true);
}

void TForm22::DBLookupComboBox2Click()
{
    if (DBLookupComboBox2->hasValue())
        DBLookupComboboxEh1->setEnabled(true);
}

void TForm22::DBLookupComboboxEh1Change()
{
    guard([&] {
        if (!DBLookupComboboxEh1->hasValue())
            return;
        DBLookupComboBox4->setEnabled(true);
        // The group list depends on the speciality and is queried again at each change of key.
        loadGroupsOfSpeciality(DBLookupComboboxEh1->keyValue());
    });
}

void TForm22::DBLookupComboBox4Click()
{
    if (DBLookupComboBox4->hasValue())
        Edit1->setEnabled(true);
}

// Judges the key against the text as it stands before the key takes effect, without regard to the
// cursor position. After "0" a comma is taken but "5" is not; after "12" a comma is taken, after
// "12,5" a second one is refused. A comma cannot come first, and a point is refused everywhere.
bool TForm22::Edit1KeyPress(QChar key) const
{
    const QString text = Edit1->text();
    const bool backspace = key == QChar(8);
    const bool comma = key == QLatin1Char(',');
    const bool digit = key >= QLatin1Char('0') && key <= QLatin1Char('9');
    // No second digit after a leading zero.
    if (text == QLatin1String("0"))
        return backspace || comma;
    if (backspace || digit)
        return true;
    if (comma)
        return !text.isEmpty() && !text.contains(QLatin1Char(','));
    return false;
}

// Any key released in the field unlocks the button, whatever the text. The amount itself is judged
// in BitBtn1Click.
void TForm22::Edit1KeyUp() { BitBtn1->setEnabled(true); }

// Returning true swallows a refused key before Edit1 sees it. Releases are only observed and go on
// to the field.
bool TForm22::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit1) {
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            const QString t = k->text();
            // Only typed characters go through the filter; keys without text
            // (arrows, Delete) and shortcuts edit as usual.
            if (!t.isEmpty()) {
                // Backspace is recognised by its key code and passed on as character 8, the value
                // Edit1KeyPress expects, whatever text the platform reports for it.
                const QChar ch = k->key() == Qt::Key_Backspace ? QChar(8) : t.at(0);
                // Ctrl combinations arrive as codes below 0x20: Ctrl+V is 0x16 and passes. Pasted
                // text therefore skips the character filter and is judged only when the row is
                // added.
                const bool control = ch.unicode() < 0x20 && ch != QChar(8);
                if (!control && ch.unicode() != 0x7f && !Edit1KeyPress(ch))
                    return true;
            }
        } else if (event->type() == QEvent::KeyRelease) {
            Edit1KeyUp();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm22::BitBtn1Click()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        Dataset& payments = *dm.ADOQ_Payment2V;
        // Without a current payment there is neither an id to attach the row to nor a sum to
        // compare with.
        if (!payments.isActive() || payments.isEmpty())
            return;
        // Every choice names a column of the new row; an incomplete row is not written.
        for (LookupBox* b : {DBLookupComboBox1, DBLookupComboBox2, DBLookupComboboxEh1, DBLookupComboBox4, DBLookupComboboxEh2}) {
            if (!b->hasValue()) {
                Prompter::instance().notify(QStringLiteral("Выберите учебный год, курс, специальность, группу и вид оплаты."));
                return;
            }
        }
        const int payment = payments[QStringLiteral("id_payment")].asInteger();
        const double p102 = payments[QStringLiteral("p102")].asFloat();
        const double amount = parseAmount(Edit1->text());
        // The sign is tested before the limit, because a negative amount would pass the limit
        // comparison.
        if (!transferAmountPositive(amount))
            return;
        // Asked from the database, since the grid holds just one of the two transfer tables.
        const double moved = transferredOut(payment);
        if (!transferWithinPayment(amount, moved, p102)) {
            showTransferLimit(p102);
            return;
        }
        QVariantMap row;
        row.insert(QStringLiteral("id_payment"), payment);
        row.insert(QStringLiteral("id_NewYear"), DBLookupComboBox1->keyValue());
        row.insert(QStringLiteral("id_newRate"), DBLookupComboBox2->keyValue());
        row.insert(QStringLiteral("id_newGroup"), DBLookupComboBox4->keyValue());
        row.insert(QStringLiteral("p102NewSpec"), amount);
        row.insert(QStringLiteral("id_newSpecP102"), DBLookupComboboxEh1->keyValue());
        // A virtual transfer carries the picked day at midnight. A real one gets a null that still
        // has the date-time type, so the column is written as empty.
        row.insert(QStringLiteral("ondate"), VirtualTransfer ? QVariant(QDateTime(DateTimePicker1->date(), QTime(0, 0)))
                                                             : QVariant(QMetaType(QMetaType::QDateTime)));
        row.insert(QStringLiteral("id_v_opl"), DBLookupComboboxEh2->keyValue());
        dm.ADOCon->insert(GetTransferTableName(), row, QStringLiteral("id_PaymentTransfer"));
        // Reruns the stored query so that the inserted row appears in the grid.
        dm.ADOQ_PayTransfer->close();
        dm.ADOQ_PayTransfer->open();
    });
}

void TForm22::DBGridEh1DblClick()
{
    guard([&] {
        Dataset& t = *DM_Smeta->ADOQ_PayTransfer;
        if (!t.isActive() || t.isEmpty())
            return;
        // The window is a local object: exec returns when it closes, and it is destroyed at the
        // end of this block.
        TForm23 form(this);
        ModalRunner::instance().exec(form);
    });
}

void TForm22::FormClose()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        // Unfinished edits are dropped before the datasets are reopened or closed below, so that
        // leaving the window does not write them.
        for (Dataset* ds : {dm.ADOQ_Payment2V, dm.ADOQ_movement_t})
            if (ds->state() == DatasetState::Edit || ds->state() == DatasetState::Insert)
                ds->cancel();
        Dataset& payments = *dm.ADOQ_Payment2V;
        if (payments.isActive()) {
            // The id is taken before close(), since reopening and sorting lose the current row. It
            // is null when there are no payments, and then no row is looked for.
            const QVariant payment = payments.isEmpty() ? QVariant() : payments[QStringLiteral("id_payment")].value();
            payments.close();
            payments.open();
            payments.setSort(QStringLiteral("p103"));
            // Searched after the sort, so that the card ends up on the payment it stood on before.
            if (!payment.isNull())
                payments.locate(QStringLiteral("id_payment"), payment);
        }
        if (dm.ADOQ_Payment1V->isActive())
            reopenStudyYears(*dm.ADOQ_Payment1V);
        dm.ADOQ_movemntGroup->close();
        dm.ADOQ_movement_t->close();
    });
}

// Accepting, rejecting and closing by the title bar all end in done() for a visible dialog, which
// makes it the one place for the cleanup.
void TForm22::done(int result)
{
    FormClose();
    QDialog::done(result);
}
