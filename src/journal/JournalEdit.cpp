// Correcting, deleting and refunding journal rows.
#include "TForm3.h"

#include "Amount.h"
#include "CashBook.h"
#include "DataGrid.h"
#include "DbControls.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "Prompter.h"
#include "SearchLookupBox.h"
#include "MainWindow.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

namespace {

// Puts the list into edit (if it is not already) and writes one field.
void writeField(DataSource* source, const QString& field, const QVariant& value)
{
    // A missing source, a closed list or an empty one makes the write a silent no-op, so the
    // editor's widgets can signal at any time.
    Dataset* ds = source ? source->dataset() : nullptr;
    if (!ds || !ds->isActive() || ds->isEmpty())
        return;
    // A row already in edit or insert state is left in it, so several writes gather into one
    // pending change that is posted or cancelled later.
    if (ds->state() == DatasetState::Browse)
        ds->edit();
    ds->fieldByName(field) = value;
}

// Keys that move, copy or leave an edit: none of them changes the row.
bool leavesRowAsItIs(int key, Qt::KeyboardModifiers modifiers)
{
    switch (key) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right:
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
    case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Escape:
        return true;
    case Qt::Key_C: case Qt::Key_Insert:
        // Ctrl+C and Ctrl+Insert copy, while a bare C types a letter and so changes the row. The
        // keypad flag is masked out to let the keypad's Insert count as well; any further
        // modifier, such as Shift, makes it a different key.
        return (modifiers & ~Qt::KeypadModifier) == Qt::ControlModifier;
    default:
        return false;
    }
}

bool editing(const Dataset* ds) { return ds->state() == DatasetState::Edit || ds->state() == DatasetState::Insert; }
} // namespace

// ------------------------------------------------------------------ row editor

void TForm3::bindRowEditor(DataSource* source)
{
    for (const auto& c : std::as_const(m_editorConns))
        disconnect(c);
    m_editorConns.clear();
    qDeleteAll(m_editorLinks);
    m_editorLinks.clear();

    Oplata_Edit->setDataSource(source, QStringLiteral("p102"));
    Order_Edit->setDataSource(source, QStringLiteral("p104"));

    auto link = [&](const QString& field, std::function<void(Field*)> refresh) {
        auto* l = new FieldLink(this);
        l->bind(source, field);
        m_editorLinks << l;
        m_editorConns << connect(l, &FieldLink::changed, this, [l, refresh] { refresh(l->field()); });
        refresh(l->field());
    };
    link(QStringLiteral("id_v_opl"), [this](Field* f) {
        const QSignalBlocker b(Vid_Oplaty_ComboBox);
        Vid_Oplaty_ComboBox->setKeyValue(f ? f->value() : QVariant());
    });
    link(QStringLiteral("p103"), [this](Field* f) {
        const QSignalBlocker b(DBDateTimeEdit);
        DBDateTimeEdit->setDate(f && !f->isNull() ? f->asDate() : DBDateTimeEdit->minimumDate());
    });
    // The grounds and the note write their field as they are typed; what
    // the field reports back is then the editor's own text, not set again
    // (that would put the caret at the start).
    auto richLink = [&](QTextEdit* editor, const QString& field) {
        auto* l = new FieldLink(this);
        l->bind(source, field);
        m_editorLinks << l;
        auto refresh = [this, editor, l] {
            if (m_writingEditor)
                return;
            const Field* f = l->field();
            const QString text = f ? f->asString() : QString();
            if (editor->toPlainText() == text)
                return;
            const QSignalBlocker b(editor);
            editor->setPlainText(text);
        };
        m_editorConns << connect(l, &FieldLink::changed, this, refresh);
        refresh();
        m_editorConns << connect(editor, &QTextEdit::textChanged, this, [this, editor, source, field, refresh] {
            {
                const QScopedValueRollback writing(m_writingEditor, true);
                guard([&] { writeField(source, field, editor->toPlainText()); });
            }
            refresh();   // a write refused shows the stored text again
        });
    };
    richLink(Osnovanie, QStringLiteral("osnovanie"));
    richLink(Memo1, QStringLiteral("Primech"));

    m_editorConns << connect(Vid_Oplaty_ComboBox, &LookupBox::chosen, this, [this, source] {
        guard([&] { writeField(source, QStringLiteral("id_v_opl"), Vid_Oplaty_ComboBox->keyValue()); });
    });
    m_editorConns << connect(DBDateTimeEdit, &QDateEdit::dateChanged, this, [source](const QDate& d) {
        guard([&] {
            Dataset* ds = source->dataset();
            if (!ds || !ds->isActive() || ds->isEmpty())
                return;
            // Date only: the stored time of day stays.
            const QTime t = ds->fieldByName(QStringLiteral("p103")).asDateTime().time();
            writeField(source, QStringLiteral("p103"), QDateTime(d, t.isValid() ? t : QTime(0, 0)));
        });
    });
}

void TForm3::CheckBox4Click()
{
    guard([&] {
        // The row editor cannot be opened while the payment query is closed; the tick is taken
        // back and the panel stays as it was.
        if (CheckBox4->isChecked() && !DM_Smeta->ADOQ_Payment->isActive()) {
            CheckBox4->setChecked(false);
            return;
        }
        const bool open = CheckBox4->isChecked();
        // Everything in the group is shown or hidden except CheckBox4 itself, which has to stay
        // reachable to open the panel again. The cast skips children that are not widgets, such as
        // layouts.
        for (QObject* o : GroupBox6->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w != CheckBox4)
                w->setVisible(open);
        // Must come after the loop, which has just made every widget of the group visible, Memo1
        // among them.
        if (open && !m_rowEditorBoundOnce)
            Memo1->setVisible(false);   // the note shows after the first change of the result tab
        GroupBox6->setFixedHeight(open ? 219 : collapsedRowEditorHeight());
    });
}

void TForm3::CheckBox5Click()
{
    const bool on = CheckBox5->isChecked();
    // The order number can be typed over only while CheckBox5 is ticked; the background role
    // follows the same state.
    Order_Edit->setReadOnly(!on);
    Order_Edit->setBackgroundRole(on ? QPalette::Base : QPalette::Button);
}

// ------------------------------------------------------------------ payers

namespace {
// One way of naming a payer: the check box that selects it, the widget holding its value and the
// field that value is stored in.
struct PayerSlot {
    QCheckBox* box;
    QWidget* editor;
    const char* field;
};
} // namespace

void TForm3::PayerChosen(QCheckBox* box)
{
    guard([&] {
        // The box alone decides whether the income or the expense list is written to. A box that
        // belongs to neither table below would be treated as an expense one.
        const bool income = box == CheckBox6 || box == CheckBox7 || box == CheckBox13 || box == CheckBox8;
        // Both tables must keep four entries, since the loops below count to 4.
        const PayerSlot incomeSlots[] = {{CheckBox6, Student_Lookup, "id_student"},
                                         {CheckBox7, Teacher_Lookup, "id_teacher"},
                                         {CheckBox13, Abiturient_Lookup, "id_abiturient"},
                                         {CheckBox8, Dopol_Edit, "dopol"}};
        const PayerSlot expenseSlots[] = {{CheckBox9, DBLookupComboBox1, "id_student"},
                                          {CheckBox10, DBLookupComboBox2, "id_teacher"},
                                          {CheckBox12, DBLookupComboBox3, "id_abiturient"},
                                          {CheckBox11, DBEdit1, "dopol"}};
        const PayerSlot* payer = income ? incomeSlots : expenseSlots;
        DataSource* source = income ? DM_Smeta->DS_Payment : DM_Smeta->DS_Expense;
        Dataset* ds = source->dataset();
        // Returns before any box is changed, so with no row to write to the ticks stay as the user
        // left them.
        if (!ds->isActive() || ds->isEmpty())
            return;
        QVariant value;
        for (int i = 0; i < 4; ++i)
            if (payer[i].box == box) {
                // A lookup gives its key and any other editor its text. The cast in the second
                // case is unchecked, so an editor in the tables that is not a LookupBox has to be
                // a QLineEdit.
                if (auto* lookup = qobject_cast<LookupBox*>(payer[i].editor))
                    value = lookup->keyValue();
                else
                    value = static_cast<QLineEdit*>(payer[i].editor)->text();
                writeField(source, QLatin1String(payer[i].field), value);
            }
        // A row keeps exactly one payer.
        for (int i = 0; i < 4; ++i)
            if (payer[i].box != box) {
                // The other three fields are set to null in the same pending edit, so one post
                // stores the new payer and the removal of the old one together.
                payer[i].box->setChecked(false);
                writeField(source, QLatin1String(payer[i].field), QVariant());
            }
    });
}

void TForm3::DopolEnter(QCheckBox* box)
{
    PayerChosen(box);
}

// ------------------------------------------------------------------ apply

void TForm3::SavBtnClick()
{
    guard([&] {
        Dataset* list = activeList();
        // A list in browse state has nothing pending and is not posted.
        if (editing(list))
            list->post();
        // The boxes are tools for choosing a payer, not a view of the row, so they start unticked
        // for the next one.
        for (QCheckBox* c : {CheckBox6, CheckBox7, CheckBox13, CheckBox8})
            c->setChecked(false);
    });
}

Dataset* TForm3::pendingList() const
{
    Dataset* active = activeList();
    Dataset* other = active == DM_Smeta->ADOQ_Payment ? DM_Smeta->ADOQ_Expense : DM_Smeta->ADOQ_Payment;
    for (Dataset* ds : {active, other})
        if (editing(ds))
            return ds;
    return nullptr;
}

bool TForm3::CheckUnsaved()
{
    guard([&] {
        // Also after a post that failed, which leaves "Применить" disabled
        // and the change in its row.
        Dataset* list = pendingList();
        if (!list) {
            SavBtn->setEnabled(false);   // nothing is held any more: nothing to save
            return;
        }
        // A row put into edit state without a change has nothing to save.
        if (!list->isModified()) {
            list->cancel();
            return;
        }
        const auto answer = Prompter::instance().ask(
            QStringLiteral("Были сделаны изменения...\rВы хотите сохранить их?"), QStringLiteral("Уведомление"));
        if (answer == Prompter::Yes) {
            if (list == activeList())
                SavBtnClick();
            else
                guard([&] { list->post(); });
            if (!editing(list))
                Prompter::instance().message(QGuiApplication::applicationDisplayName(), PromptIcon::Information,
                                             QStringLiteral("Сохранено!"));
        } else {
            list->cancel();
        }
    });
    return !pendingList();
}

// ------------------------------------------------------------------ keys, delete

bool TForm3::DBGridKeyDown(DataGrid* grid, int key, Qt::KeyboardModifiers modifiers)
{
    // A modifier pressed alone is not yet a key.
    if (key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta)
        return false;
    // Set inside the guarded block and returned after it: true means the key has been dealt with
    // here and the grid should not act on it.
    bool consumed = false;
    guard([&] {
        Dataset* income = DM_Smeta->ADOQ_Payment;
        // A terminal payment is neither deleted nor edited from the keyboard;
        // moving over it is. Only in the income grid: the expense grid's rows
        // are not payments.
        if (grid == DBGridEh1 && !leavesRowAsItIs(key, modifiers) && income->isActive() && !income->isEmpty()) {
            // The payment type is read from the current row; a null type is not a terminal payment
            // and passes.
            const Field& type = income->fieldByName(QStringLiteral("id_v_opl"));
            if (!type.isNull() && type.asInteger() == TDM_Smeta::kTerminalPayment) {
                Prompter::instance().message(QStringLiteral("Уведомление!!!"), PromptIcon::Information,
                                             QStringLiteral("Нельзя удалить оплату по терминалу."));
                // The refusal covers every key that is not in leavesRowAsItIs, so typing a digit
                // over a terminal payment is stopped just like Ctrl+Delete.
                consumed = true;
                return;
            }
        }
        // Rows of a day closed in the cash book are neither edited nor deleted.
        const bool edits = (key == Qt::Key_Delete && (modifiers & Qt::ControlModifier)) || key == Qt::Key_F2
            || (key >= Qt::Key_Space && key < Qt::Key_Escape && !(modifiers & Qt::ControlModifier));
        // The two grids differ in their dataset and key field, and the closed-day check needs to
        // know which kind of order the id belongs to.
        const bool receipt = grid == DBGridEh1;
        Dataset* row = receipt ? income : DM_Smeta->ADOQ_Expense;
        // Editing keys are F2, Ctrl+Delete and any character key without Ctrl. Key codes from
        // Space up to Escape are the characters; Qt puts the special keys from Escape on. Ctrl+C
        // on a closed day therefore still copies.
        if (edits && row->isActive() && !row->isEmpty()) {
            const Field& id = row->fieldByName(receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense"));
            // A row with a null id has not been stored yet, so it has no order to look up. An
            // empty answer means the day is open.
            const QString closed =
                id.isNull() ? QString() : closedDayRefusalForOrder(*DM_Smeta->ADOCon, receipt, id.value().toLongLong());
            if (!closed.isEmpty()) {
                Prompter::instance().notify(closed);
                consumed = true;
                return;
            }
        }
        // Reached only when neither refusal applied, so the income grid is unlocked just for keys
        // that may change the row or leave it alone.
        m_incomeGridReadOnly = false;
        DBGridEh1->setReadOnly(false);
        // Only Ctrl with Delete, on either part of the keyboard, deletes; with Shift or Alt added
        // it does not. The key counts as consumed even if the user answers No in DeleteRow.
        if (key == Qt::Key_Delete && (modifiers & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            consumed = true;
            DeleteRow();
        }
    });
    return consumed;
}

void TForm3::DeleteRow()
{
    guard([&] {
        // The question comes before any check of the list, so the user is asked even when there
        // turns out to be no row.
        if (Prompter::instance().ask(QStringLiteral("Вы действительно хотите удалить даную запись?"),
                                     QStringLiteral("Удаление записи")) != Prompter::Yes)
            return;
        // List, grid, table and key name must all belong to the same tab, because the delete goes
        // by table and key name.
        const bool income = incomeTabActive();
        Dataset* list = activeList();
        DataGrid* grid = income ? DBGridEh1 : DBGridEh3;
        const QString table = income ? QStringLiteral("Payment") : QStringLiteral("Expense");
        const QString key = income ? QStringLiteral("id_payment") : QStringLiteral("id_expense");
        // No current row: there is nothing to delete.
        if (!list->isActive() || list->isEmpty() || list->fieldByName(key).isNull())
            return;
        // Unsaved input is dropped first, so the delete and its history work on the row as it is
        // stored.
        if (editing(list))
            list->cancel();
        // Keeps bound widgets from following the cursor during the delete and the reload. Each way
        // out below has to enable them again.
        list->disableControls();
        // Remembered before the delete, because closing the list loses the position. Deleting row
        // 4 of rows 0 to 4 leaves 0 to 3, so the cursor goes to the smaller of 4 and 3.
        const int position = list->recNo();
        try {
            m_audit.deleteCurrentRow(list, table, key);
        } catch (...) {
            // The delete failed: the list is neither reloaded nor moved. Controls come back before
            // the message, so the window behind it is live again.
            const QString text = errorText(std::current_exception());
            list->enableControls();
            Prompter::instance().error(text);
            return;
        }
        try {
            // The list is read anew so that it shows what the database holds after the delete.
            list->close();
            list->open();
        } catch (...) {
            // The outer guard deals with the error; only the controls need putting right here.
            list->enableControls();
            throw;
        }
        grid->clearSelection();
        // After the last row the cursor stays on the new last row.
        if (!list->isEmpty())
            list->moveTo(qMin(position, list->recordCount() - 1));
        list->enableControls();
    });
}

// ------------------------------------------------------------------ refund

void TForm3::ReturnBtnClick()
{
    guard([&] {
        TDM_Smeta* dm = DM_Smeta;
        Dataset* list = dm->ADOQ_Payment;
        // A refund needs a stored payment to refer to, so a row without an id is refused quietly.
        if (!list->isActive() || list->isEmpty() || list->fieldByName(QStringLiteral("id_payment")).isNull())
            return;
        TForm1* main = Form1;
        if (!main)
            return;
        const qint64 idPayment = list->fieldByName(QStringLiteral("id_payment")).value().toLongLong();
        // Set before the page switch, so the main window's change handler already runs in refund
        // mode.
        main->RefundMode = true;

        // A tab widget signals a change only when the index really differs. If the page is already
        // shown, its handler has to be called directly.
        if (main->PageControl1->currentIndex() == 2)
            main->PageControl1Change();
        else
            main->PageControl1->setCurrentIndex(2);   // runs its change handler
        main->Expense_FacultyComboBox->setKeyValue(dm->CurrentKassaId);

        // The payer is read after the page switch: the main window's
        // handlers use ADOQ_Exec too.
        Dataset* ex = dm->ADOQ_Exec;
        // The query object is shared, so it is closed before its text is replaced.
        ex->close();
        ex->setSql(dm->ADOCon->dialect().selectTop(
            1, QStringLiteral("id_student, id_teacher, dopol, id_abiturient FROM payment where id_payment = ") +
                   QString::number(idPayment)));
        ex->open();
        // The values are copied out at once, because the handlers called below may reuse
        // ADOQ_Exec. If the payment is not found the map stays empty and no payer is filled in.
        QVariantMap payer;
        if (!ex->isEmpty())
            for (const char* name : {"id_student", "id_teacher", "dopol", "id_abiturient"})
                payer.insert(QLatin1String(name), ex->fieldByName(QLatin1String(name)).value());
        auto set = [&](const char* name) {
            const QVariant v = payer.value(QLatin1String(name));
            return v.isValid() && !v.isNull();
        };
        auto val = [&](const char* name) { return payer.value(QLatin1String(name)); };
        // The order of the tests is the precedence if a row holds more than one payer:
        // id_abiturient, id_student, id_teacher, then dopol. In each branch the handlers run first
        // and the payer is set after them, so that they cannot overwrite it.
        if (set("id_abiturient")) {
            main->Expense_FacultyComboBoxClick();
            main->Expense_CellNaznachenie_ComboBoxClick();
            main->Expense_Abiturient_RBtn->setChecked(true);
            main->Expense_AbiturientComboBox->setKeyValue(val("id_abiturient"));
            main->Expense_AbiturientComboBox->setEnabled(true);
        } else if (set("id_student")) {
            main->Expense_CellNaznachenie_ComboBoxClick();
            main->Expense_Student_RBtn->setChecked(true);
            main->Expense_StudentComboBox->setKeyValue(val("id_student"));
            main->Expense_StudentComboBox->setEnabled(true);
        } else if (set("id_teacher")) {
            main->Expense_CellNaznachenie_ComboBoxClick();
            main->Expense_Teacher_RBtn->setChecked(true);
            main->Expense_TeacherComboBox->setKeyValue(val("id_teacher"));
            main->Expense_TeacherComboBox->setEnabled(true);
        } else if (set("dopol")) {
            main->Expense_CellNaznachenie_ComboBoxClick();
            main->Expense_Dopol_RBtn->setChecked(true);
            main->Expense_DopolEdit->setText(val("dopol").toString());
            main->Expense_DopolEdit->setEnabled(true);
        }
        // Set after the payer branches, whose click handlers work on the selection that stood
        // before.
        main->Expense_CellNaznachenie_ComboBox->setKeyValue(dm->DefRefundUslug);
        main->Expense_CellNaznachenie_ComboBox->setEnabled(true);

        main->Oplata_Edit->setText(list->fieldByName(QStringLiteral("p102")).asString());
        main->DateTimePicker->setDateTime(TForm1::now());
        // A number left standing belongs to another order: the refund gets a
        // fresh expense number.
        main->Order_Edit->clear();
        // Called by hand because setting the date from code does not make the picker lose the
        // focus. The date and the empty order number must both be in place by now.
        main->DateTimePickerExit();

        const QString year = list->fieldByName(QStringLiteral("Year")).asString();
        const QVariant idYear = list->fieldByName(QStringLiteral("id_a_year")).value();
        // Only the first tab has a group and a rate for the note; the other one gets a fixed
        // first-year text with the year.
        if (PageControl2->currentIndex() != 0) {
            main->Primechanie_RichEdit->setPlainText(QStringLiteral("На 1 курс за ") + year +
                                                     QStringLiteral(" уч. год."));
        } else {
            const QString group = RunGroupsQuery();
            main->DBLookupComboBox1->setKeyValue(idYear);
            const QString rate = list->fieldByName(QStringLiteral("Rate")).asString();
            // The note is as full as the data allows: with a group it names rate, group and year,
            // without one only rate and year. If the year is missing too, the note is left
            // untouched.
            if (!group.isEmpty())
                main->Primechanie_RichEdit->setPlainText(rate + QStringLiteral(" гр.") + group + QStringLiteral(" за ") +
                                                         year + QStringLiteral(" уч. год."));
            else if (!year.isEmpty())
                main->Primechanie_RichEdit->setPlainText(rate + QStringLiteral(" за ") + year +
                                                         QStringLiteral(" уч. год."));
        }
        main->Osnovanie_RichEdit->setFocus();
        main->DBLookupComboBox1->setKeyValue(idYear);
        // The year can be changed only if the list really shows one after the key was set.
        main->DBLookupComboBox1->setEnabled(main->DBLookupComboBox1->hasValue());
        // Ties the coming expense to the payment it pays back; accept then closes the journal and
        // leaves the user in the prepared form.
        main->RefundPaymentId = int(idPayment);
        accept();
    });
}
