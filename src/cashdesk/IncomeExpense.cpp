// The income ("Приход") and expense ("Расход") pages: their payer cascades,
// posting with the receipt or expense order, and the refund hand-off from
// the journal.
#include "MainWindow.h"

#include "Amount.h"
#include "DM_Smeta.h"
#include "ExpenseOrder.h"
#include "ModalRunner.h"
#include "OplataRec.h"
#include "OrderNumbers.h"
#include "OrderBinding.h"
#include "PassportPrompt.h"
#include "Prompter.h"
#include "ReceiptOrder.h"
#include "SearchLookupBox.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextEdit>
#include <memory>

#include "CashdeskHelpers.h"

namespace {

// Fill colours for the one payer box in use; the others go back to kMoneyGreen or kExpense. The
// free-text recipient has a shade of its own.
const QColor kIncomeActive(159, 202, 159);
const QColor kExpenseActive(251, 192, 121);
const QColor kExpenseTextActive(251, 197, 130);

// A key read from a list's current row. A value that is not a whole number
// (no current row, an empty field) cannot be stored, and posting stops.
int keyFromRow(const LookupBox* box, Dataset* ds, const QString& field)
{
    // The row is trusted only if the box's key is in its list and the dataset is open and has
    // rows. Otherwise the row could belong to somebody else, or not exist.
    const Field* f = box->isKeyInList() && ds->isActive() && !ds->isEmpty() ? ds->findField(field) : nullptr;
    // A missing field or a null turns into an empty string, which is not a whole number. The
    // posting methods call this before they open the transaction, so a bad key stops them with
    // nothing written.
    return parseInteger(f && !f->isNull() ? f->asString() : QString());
}


bool chosen(const LookupBox* b) { return b->hasValue(); }

// Type, amount and main number, which every posting needs.
bool paymentFieldsFilled(const TForm1& w)
{
    // Tests only that the fields are filled. Whether the amount reads as a number is not decided
    // here.
    return chosen(w.Vid_Oplaty_ComboBox) && !w.Oplata_Edit->text().isEmpty() && !w.Order_Edit->text().isEmpty();
}

// The head line names the university of the order's faculty; an expense
// without a faculty names the first university, as its reprint does.
QString vuzName(const QVariant& faculty)
{
    // The faculty goes into the SQL as an integer, never as text. Only one row is asked for, so
    // one name comes back even if several match.
    const QVariant v = DM_Smeta->ADOCon->scalar(
        faculty.isNull() ? top1(QStringLiteral("Vuz.v2 FROM Vuz"))
                         : top1(QStringLiteral("Vuz.v2 FROM Vuz, Faculty WHERE Faculty.id_vuz = Vuz.id_vuz AND "
                                               "Faculty.id_faculty = %1").arg(faculty.toLongLong())));
    return v.isNull() ? QString() : v.toString();
}

// The display text up to (not including) the first sep, or all of it.
QString before(const QString& text, QChar sep)
{
    // Text "abc (12)" cut at "(" gives "abc " with the blank before the bracket kept.
    const int i = text.indexOf(sep);
    return i < 0 ? text : text.left(i);
}

// Gives null for a closed or empty dataset. Otherwise it moves the dataset to its first row and
// leaves it there, so the caller finds that row current afterwards.
QVariant firstValue(Dataset* ds, const QString& field)
{
    if (!ds->isActive() || ds->isEmpty())
        return {};
    ds->first();
    return ds->fieldByName(field).value();
}

} // namespace

void TForm1::connectIncomeExpense()
{
    connect(Faculty_2_Lookup, &LookupBox::chosen, this, &TForm1::Faculty_2_LookupClick);
    connect(Usluga_Lookup, &LookupBox::chosen, this, &TForm1::Usluga_LookupClick);
    // Checking a radio button, by the cashier or by code, runs its click.
    for (QRadioButton* r : {Student_RBtn, Teacher_RBtn, Dopol_RBtn, RadioButton4})
        connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
            if (on)
                Student_RBtnClick(r);
        });
    connect(Student_2_Lookup, &SearchLookupBox::changed, this, &TForm1::Student_2_LookupChange);
    connect(Teacher_Lookup, &SearchLookupBox::changed, this, &TForm1::Teacher_LookupChange);
    connect(Slushatel_Lookup, &SearchLookupBox::changed, this, &TForm1::Slushatel_LookupChange);
    connect(Dopol_edit, &QLineEdit::textChanged, this, &TForm1::Dopol_editChange);

    // The cashier choosing the cash desk starts the page afresh: a refund
    // filled in by the journal is given up.
    connect(Expense_FacultyComboBox, &LookupBox::chosen, this, [this] {
        endRefund();
        Expense_FacultyComboBoxClick();
    });
    connect(DBLookupComboBox1, &LookupBox::chosen, this, &TForm1::DBLookupComboBox1Click);
    connect(Expense_CellNaznachenie_ComboBox, &LookupBox::chosen, this,
            &TForm1::Expense_CellNaznachenie_ComboBoxClick);
    for (QRadioButton* r : {Expense_Student_RBtn, Expense_Teacher_RBtn, Expense_Dopol_RBtn, Expense_Abiturient_RBtn,
                            Expense_slushatel_RBtn})
        connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
            if (on)
                Expense_Student_RBtnClick(r);
        });
    for (SearchLookupBox* b : {Expense_StudentComboBox, Expense_TeacherComboBox, Expense_AbiturientComboBox,
                               Expense_SlushatelComboBox})
        connect(b, &SearchLookupBox::changed, this, &TForm1::Expense_StudentComboBoxChange);
    connect(Expense_DopolEdit, &QLineEdit::textChanged, this, &TForm1::Expense_DopolEditChange);

    connect(LookupFIOEdit, &QLineEdit::textChanged, this, &TForm1::LookupFIOEditChange);
    connect(LookupBtn, &QPushButton::clicked, this, &TForm1::LookupBtnClick);
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    for (QWidget* w : {static_cast<QWidget*>(Dopol_edit), static_cast<QWidget*>(Expense_DopolEdit),
                       static_cast<QWidget*>(LookupFIOEdit), static_cast<QWidget*>(Edit2)})
        w->installEventFilter(this);
}

// Returns true when the key is used up. Any key but Enter gives false, so normal typing in the
// four edits goes on.
bool TForm1::incomeExpenseKey(QObject* watched, QKeyEvent* ke)
{
    // Key_Return is the main key and Key_Enter the one on the number pad; both count. The handlers
    // are then given Key_Return in either case.
    const bool enter = ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter;
    if (watched == Edit2) {
        if (!enter)
            return false;
        Edit2KeyPress(Qt::Key_Return);
        return true;
    }
    if (!enter)
        return false;
    if (watched == Dopol_edit) {
        Dopol_editEnter();
        return true;
    }
    if (watched == Expense_DopolEdit) {
        Expense_DopolEditEnter();
        return true;
    }
    if (watched == LookupFIOEdit) {
        LookupFIOEditKeyDown(Qt::Key_Return);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- income page

void TForm1::Faculty_2_LookupClick()
{
    // Clears and locks all four payer kinds, then offers the default target and runs its handler,
    // which unlocks the radio buttons again. Without a faculty the target box and the buttons stay
    // locked.
    handle([&] {
        ResetPaymentFields();
        clearAndDisable(Student_2_Lookup);
        clearAndDisable(Teacher_Lookup);
        clearAndDisable(Slushatel_Lookup);
        Dopol_edit->setEnabled(false);
        Dopol_edit->clear();
        for (QRadioButton* r : {Student_RBtn, Teacher_RBtn, Dopol_RBtn, RadioButton4})
            r->setEnabled(false);
        Usluga_Lookup->setEnabled(Faculty_2_Lookup->hasValue());
        if (Usluga_Lookup->isEnabled()) {
            // Usluga_LookupClick is called directly, so the default target has the same effect as
            // one picked by the cashier.
            Usluga_Lookup->setKeyValue(DM_Smeta->DefIncomeUslug);
            Usluga_LookupClick();
        }
        // Comes last, so posting is off whatever the handlers called above have done.
        AddBtn->setEnabled(false);
    });
}

// Restarts the payer choice for a new target: the payment fields are reset and the checked payer
// kind is emptied and opened again.
void TForm1::Usluga_LookupClick()
{
    handle([&] {
        ResetPaymentFields();
        // A listener already chosen stays.
        for (QRadioButton* r : {Student_RBtn, Teacher_RBtn, Dopol_RBtn})
            if (r->isChecked()) {
                // Called by hand because a button that is already checked emits no toggled signal.
                Student_RBtnClick(r);
                break;
            }
        for (QRadioButton* r : {Student_RBtn, Teacher_RBtn, Dopol_RBtn, RadioButton4})
            r->setEnabled(true);
        AddBtn->setEnabled(false);
    });
}

// Opens the one payer box that belongs to the button and empties all four, so a payer of another
// kind cannot stay behind.
void TForm1::Student_RBtnClick(QObject* Sender)
{
    handle([&] {
        // Tag counts from 1, and 0 stands for a missing sender or Tag; in that case all four boxes
        // end up locked.
        const int tag = Sender ? Sender->property("Tag").toInt() : 0;
        Student_2_Lookup->clear();
        Teacher_Lookup->clear();
        Slushatel_Lookup->clear();
        // Clearing a filled edit emits textChanged, so Dopol_editChange runs here, resets the
        // payment fields and closes the payment type.
        Dopol_edit->clear();
        // The order must match the Tags of the buttons: Tag 3 meets i = 2, which is Dopol_edit.
        // Moving an entry would open the wrong box.
        const QList<QWidget*> boxes{Student_2_Lookup, Teacher_Lookup, Dopol_edit, Slushatel_Lookup};
        for (int i = 0; i < boxes.size(); ++i) {
            boxes[i]->setEnabled(i + 1 == tag);
            paint(boxes[i], i + 1 == tag ? kIncomeActive : kMoneyGreen);
        }
    });
}

namespace {

// A payer box changed: the payment type opens when a payer is chosen.
void payerChanged(TForm1& w, bool chosen)
{
    // With the payer gone only the payment type is closed; the amount box is left as it is.
    w.Vid_Oplaty_ComboBox->setEnabled(chosen);
    if (!chosen)
        return;
    Dataset* types = DM_Smeta->ADOT_V_Opl;
    // The offered type is the row the table stands on, the same rule as on the tuition page. With
    // an empty table no type is set, but the amount still opens.
    if (types->isActive() && !types->isEmpty())
        w.Vid_Oplaty_ComboBox->setKeyValue(types->fieldByName(QStringLiteral("id_v_opl")).value());
    w.Oplata_Edit->setEnabled(true);
}

} // namespace

// These three handlers differ only in the box they ask. Emptying the box closes the payment type
// again.
void TForm1::Student_2_LookupChange() { handle([&] { payerChanged(*this, Student_2_Lookup->hasValue()); }); }
void TForm1::Teacher_LookupChange() { handle([&] { payerChanged(*this, Teacher_Lookup->hasValue()); }); }
void TForm1::Slushatel_LookupChange() { handle([&] { payerChanged(*this, Slushatel_Lookup->hasValue()); }); }

// Runs on each change of the text: the payment fields are reset and the type box follows whether
// there is text. The amount is not opened here; that waits for Enter in Dopol_editEnter.
void TForm1::Dopol_editChange()
{
    handle([&] {
        ResetPaymentFields();
        Vid_Oplaty_ComboBox->setEnabled(!Dopol_edit->text().isEmpty());
    });
}

void TForm1::Dopol_editEnter()
{
    handle([&] {
        // The type box is open only while there is text, so this test makes Enter in an empty edit
        // do nothing.
        if (!Vid_Oplaty_ComboBox->isEnabled())
            return;
        focusIfCan(Vid_Oplaty_ComboBox);
        // Typed text counts as a chosen payer, so this presets the type and opens the amount just
        // as a lookup does. The expense page comes here too, through Expense_DopolEditEnter.
        payerChanged(*this, true);
    });
}

// ---------------------------------------------------------------- expense page

namespace {

// Clears the recipient boxes the cash desk and the year choice reset.
void resetRecipients(TForm1& w)
{
    // Used by both Expense_FacultyComboBoxClick and DBLookupComboBox1Click. The listener box and
    // the applicant and listener buttons are not touched here.
    w.ResetPaymentFields();
    clearAndDisable(w.Expense_StudentComboBox);
    clearAndDisable(w.Expense_TeacherComboBox);
    clearAndDisable(w.Expense_AbiturientComboBox);
    w.Expense_DopolEdit->setEnabled(false);
    w.Expense_DopolEdit->clear();
    for (QRadioButton* r : {w.Expense_Student_RBtn, w.Expense_Teacher_RBtn, w.Expense_Dopol_RBtn})
        r->setEnabled(false);
}

} // namespace

void TForm1::Expense_FacultyComboBoxClick()
{
    handle([&] {
        resetRecipients(*this);
        clearAndDisable(Expense_CellNaznachenie_ComboBox);
        DBLookupComboBox1->setEnabled(Expense_FacultyComboBox->hasValue());
        if (DBLookupComboBox1->isEnabled()) {
            Dataset* ex = DM_Smeta->ADOQ_Exec;
            requery(ex, QStringLiteral("SELECT ") + DM_Smeta->ADOCon->dialect().now());
            // The calendar year, not the academic one.
            const int year = ex->fieldAt(0).asDateTime().date().year();
            DBLookupComboBox1->setKeyValue(studyYearStarting(DM_Smeta->ADOT_a_year, year));
            DBLookupComboBox1Click();
        }
        Dataset* abit = DM_Smeta->ADOQ_ExpensiveAbit;
        abit->close();
        if (Expense_FacultyComboBox->hasValue())
            requery(abit, QStringLiteral(
                              "SELECT Ab_fio.id_student, CASE WHEN Ab_fio.idid IS NULL THEN Ab_fio.ab_fio "
                              "ELSE CONCAT(Ab_fio.ab_fio, ' - [ ', Ab_fio.idid, ' ]') END AS ab_fio "
                              "FROM Ab_fio INNER JOIN ReceptInfo ON Ab_fio.id_student = ReceptInfo.IDStudent "
                              "INNER JOIN KasFak ON ReceptInfo.Faculties = KasFak.id_faculty "
                              "WHERE KasFak.id_kassa = %1 ORDER BY ab_fio")
                              .arg(DM_Smeta->CurrentKassaId));
        AddBtn->setEnabled(false);
    });
}

// Second step: the year opens the target. Outside refund mode it also presets the faculty and the
// target and runs the target handler.
void TForm1::DBLookupComboBox1Click()
{
    handle([&] {
        resetRecipients(*this);
        Expense_CellNaznachenie_ComboBox->setEnabled(DBLookupComboBox1->hasValue());
        // In refund mode the journal's values stay.
        if (!RefundMode) {
            // isHidden() tells only whether the box itself was hidden. isVisible() would also be
            // false while a parent widget is not shown, and the faculty would then be skipped.
            if (!DBLookupComboBox4->isHidden()) {
                requery(DM_Smeta->ADOQ_facExpence,
                        QStringLiteral("SELECT KasFak.id_kassa, faculty.\"p23-2\" AS nameFac, faculty.id_faculty "
                                       "FROM KasFak INNER JOIN faculty ON KasFak.id_faculty = faculty.id_faculty "
                                       "WHERE KasFak.id_kassa = %1")
                            .arg(keyText(Expense_FacultyComboBox)));
                // The first faculty of the desk is preselected; a desk with none leaves the box
                // without a key.
                DBLookupComboBox4->setKeyValue(firstValue(DM_Smeta->ADOQ_facExpence, QStringLiteral("id_faculty")));
            }
            Expense_CellNaznachenie_ComboBox->setKeyValue(DM_Smeta->DefExpenseUslug);
            Expense_CellNaznachenie_ComboBoxClick();
        }
        AddBtn->setEnabled(false);
    });
}

// Third step: opens the choice of recipient. In refund mode the reset and the button's click are
// skipped, because they would wipe the recipient and the payment fields already filled in.
void TForm1::Expense_CellNaznachenie_ComboBoxClick()
{
    handle([&] {
        const bool abitRows = !DM_Smeta->ADOQ_ExpensiveAbit->isEmpty();
        if (!RefundMode) {
            // The last target chosen is offered next time.
            if (Expense_CellNaznachenie_ComboBox->hasValue())
                DM_Smeta->DefExpenseUslug = Expense_CellNaznachenie_ComboBox->keyValue().toInt();
            ResetPaymentFields();
            for (QRadioButton* r : {Expense_Student_RBtn, Expense_Teacher_RBtn, Expense_Dopol_RBtn,
                                    Expense_Abiturient_RBtn})
                if (r->isChecked()) {
                    Expense_Student_RBtnClick(r);
                    break;
                }
        }
        // Expense_Student_RBtnClick opens the box by Tag alone. This line must come after it, so
        // that the applicant box is open only when the list has rows.
        if (Expense_Abiturient_RBtn->isChecked())
            Expense_AbiturientComboBox->setEnabled(abitRows);
        for (QRadioButton* r : {Expense_Student_RBtn, Expense_Teacher_RBtn, Expense_Dopol_RBtn,
                                Expense_Abiturient_RBtn, Expense_slushatel_RBtn})
            r->setEnabled(true);
        AddBtn->setEnabled(false);
    });
}

// Counterpart of Student_RBtnClick for five kinds of recipient: all are emptied, and only the box
// of the button's Tag is opened and coloured.
void TForm1::Expense_Student_RBtnClick(QObject* Sender)
{
    handle([&] {
        const int tag = Sender ? Sender->property("Tag").toInt() : 0;
        Expense_StudentComboBox->clear();
        Expense_TeacherComboBox->clear();
        Expense_AbiturientComboBox->clear();
        Expense_SlushatelComboBox->clear();
        // If the edit held text, this runs Expense_DopolEditChange, which resets the payment
        // fields except in refund mode.
        Expense_DopolEdit->clear();
        // The position plus 1 is the Tag, so Tag 4 opens the applicants. The list must keep the
        // order of the Tags.
        const QList<QWidget*> boxes{Expense_StudentComboBox, Expense_TeacherComboBox, Expense_DopolEdit,
                                    Expense_AbiturientComboBox, Expense_SlushatelComboBox};
        for (int i = 0; i < boxes.size(); ++i) {
            const bool active = i + 1 == tag;
            boxes[i]->setEnabled(active);
            paint(boxes[i], !active ? kExpense : boxes[i] == Expense_DopolEdit ? kExpenseTextActive : kExpenseActive);
        }
    });
}

void TForm1::Expense_StudentComboBoxChange()
{
    handle([&] {
        // sender() is null when the method is called directly and not by a signal; then nothing
        // happens. The cast goes to the base class, since only hasValue() is needed.
        auto* box = qobject_cast<LookupBox*>(sender());
        if (!box)
            return;
        payerChanged(*this, box->hasValue());
    });
}

void TForm1::Expense_DopolEditChange()
{
    // In refund mode a change of the recipient text must not reset the amount and the other
    // payment fields, so the method leaves at once.
    if (RefundMode)
        return;
    handle([&] {
        ResetPaymentFields();
        Vid_Oplaty_ComboBox->setEnabled(!Expense_DopolEdit->text().isEmpty());
    });
}

// Enter in the free-text recipient acts as on the income page.
void TForm1::Expense_DopolEditEnter() { Dopol_editEnter(); }

// ---------------------------------------------------------------- posting

void TForm1::incomePosting()
{
    const bool payer = Student_RBtn->isChecked()    ? chosen(Student_2_Lookup)
                       : Teacher_RBtn->isChecked()  ? chosen(Teacher_Lookup)
                       : Dopol_RBtn->isChecked()    ? !Dopol_edit->text().trimmed().isEmpty()
                       : RadioButton4->isChecked()  ? chosen(Slushatel_Lookup)
                                                    : false;
    if (!payer || !chosen(Faculty_2_Lookup) || !chosen(Usluga_Lookup) || !paymentFieldsFilled(*this)) {
        Prompter::instance().notify(QStringLiteral("вы заполнили не все поля!"));
        return;
    }
    if (amountRefused(parseAmount(Oplata_Edit->text())))
        return;
    // The faculty list is shared with the tuition page: the head line is
    // read from the row of this page's faculty.
    resync(Faculty_2_Lookup);
    TOplataRec rec;
    orderPreamble(Usluga_Lookup, rec);
    if (amountRefused(parseAmount(rec.Sum)))
        return;

    const QString grounds = Osnovanie_RichEdit->toPlainText();
    const QString note = Primechanie_RichEdit->toPlainText();
    QVariantMap row = orderRow(rec, Usluga_Lookup);
    if (Student_RBtn->isChecked())
        row.insert(QStringLiteral("id_student"), keyOf(Student_2_Lookup));
    else if (Teacher_RBtn->isChecked())
        row.insert(QStringLiteral("id_teacher"), keyOf(Teacher_Lookup));
    else if (Dopol_RBtn->isChecked())
        row.insert(QStringLiteral("dopol"), Dopol_edit->text());
    else if (RadioButton4->isChecked()) {
        resync(Slushatel_Lookup);
        row.insert(QStringLiteral("id_slushatel"), keyFromRow(Slushatel_Lookup, DM_Smeta->ADOQ_slushatel2, QStringLiteral("id_student")));
    }
    row.insert(QStringLiteral("id_faculty"), keyOf(Faculty_2_Lookup));
    row.insert(QStringLiteral("primech"), note);
    row.insert(QStringLiteral("id_oplata"), 2);
    PostedOrder posted;
    {
        Transaction tx(*DM_Smeta->ADOCon);
        posted = insertOrder(*DM_Smeta->ADOCon, CurrentUserId, QStringLiteral("payment"), row, QStringLiteral("id_payment"));
        tx.commit();
    }
    reportOrderNumber(posted);

    rec.OrderNo = Order_Edit2->text().isEmpty() ? Order_Edit->text() : Order_Edit2->text();
    rec.Osnovanie = grounds;
    rec.Primech = note;
    if (Student_RBtn->isChecked())
        rec.Payer = before(Student_2_Lookup->displayText(), QLatin1Char('('));
    else if (Teacher_RBtn->isChecked()) {
        resync(Teacher_Lookup);
        rec.Payer = DM_Smeta->ADOT_Teacher->fieldByName(QStringLiteral("t_fio")).asString();
    } else if (Dopol_RBtn->isChecked())
        rec.Payer = Dopol_edit->text();
    else
        rec.Payer = DM_Smeta->ADOQ_slushatel2->fieldByName(QStringLiteral("s_fio")).asString();
    rec.OrderId = posted.key;
    OplataRec = rec;

    AddBtn->setEnabled(false);
    Dataset* ex = DM_Smeta->ADOQ_Exec;
    requery(ex, top1(QStringLiteral("Faculty.\"p23-2\" FROM Faculty WHERE Faculty.id_faculty = %1")
                         .arg(keyText(Faculty_2_Lookup))));
    {
        auto order = std::make_unique<TForm4>();
        if (order->QuickRep1.contains(QStringLiteral("QR_Faculty_lbl"))) {
            bindToField(order->QR_Faculty_lbl, ex, QStringLiteral("p23-2"));
            bindToField(order->QR_Faculty_lbl_left, ex, QStringLiteral("p23-2"));
        }
        order->Preview();
    }
    resetIncomePage();
}

// Brings the page back to its first step: only the faculty can be chosen, and the student kind is
// checked.
void TForm1::resetIncomePage()
{
    for (LookupBox* b : {Faculty_2_Lookup, Usluga_Lookup, static_cast<LookupBox*>(Student_2_Lookup),
                         static_cast<LookupBox*>(Teacher_Lookup), static_cast<LookupBox*>(Slushatel_Lookup)})
        b->clear();
    Dopol_edit->clear();
    Usluga_Lookup->setEnabled(false);
    Student_2_Lookup->setEnabled(false);
    for (QRadioButton* r : {Student_RBtn, Teacher_RBtn, Dopol_RBtn, RadioButton4})
        r->setEnabled(false);
    // Checking "Студент:" again runs its click when another one was checked.
    Student_RBtn->setChecked(true);
    AddBtn->setEnabled(false);
    ResetPaymentFields();
    // A number left here would be printed on the next order, because it wins over Order_Edit.
    Order_Edit2->clear();
    Primechanie_RichEdit->setEnabled(false);
    focusIfCan(Faculty_2_Lookup);
}

void TForm1::expensePosting()
{
    const bool payer = Expense_Student_RBtn->isChecked()      ? chosen(Expense_StudentComboBox)
                       : Expense_Teacher_RBtn->isChecked()    ? chosen(Expense_TeacherComboBox)
                       : Expense_Dopol_RBtn->isChecked()      ? !Expense_DopolEdit->text().trimmed().isEmpty()
                       : Expense_Abiturient_RBtn->isChecked() ? chosen(Expense_AbiturientComboBox)
                       : Expense_slushatel_RBtn->isChecked()  ? chosen(Expense_SlushatelComboBox)
                                                              : false;
    if (!payer || !chosen(Expense_FacultyComboBox) || !chosen(Expense_CellNaznachenie_ComboBox) ||
        !paymentFieldsFilled(*this)) {
        Prompter::instance().notify(QStringLiteral("вы заполнили не все поля!"));
        return;
    }
    if (amountRefused(parseAmount(Oplata_Edit->text())))
        return;
    TOplataRec rec;
    orderPreamble(Expense_CellNaznachenie_ComboBox, rec);
    if (amountRefused(parseAmount(rec.Sum)))
        return;
    // Not the faculty another page left the shared list on.
    rec.VuzName = vuzName(!DBLookupComboBox4->isHidden() && DBLookupComboBox4->hasValue()
                              ? QVariant(DBLookupComboBox4->keyValue())
                              : QVariant());

    const QString grounds = Osnovanie_RichEdit->toPlainText();
    const QString note = Primechanie_RichEdit->toPlainText();
    QVariantMap row = orderRow(rec, Expense_CellNaznachenie_ComboBox);
    if (Expense_Student_RBtn->isChecked())
        row.insert(QStringLiteral("id_student"), keyOf(Expense_StudentComboBox));
    else if (Expense_Teacher_RBtn->isChecked())
        row.insert(QStringLiteral("id_teacher"), keyOf(Expense_TeacherComboBox));
    else if (Expense_Dopol_RBtn->isChecked())
        row.insert(QStringLiteral("dopol"), Expense_DopolEdit->text());
    else if (Expense_Abiturient_RBtn->isChecked())
        row.insert(QStringLiteral("id_abiturient"), keyOf(Expense_AbiturientComboBox));
    else if (Expense_slushatel_RBtn->isChecked()) {
        resync(Expense_SlushatelComboBox);
        Dataset* list = DM_Smeta->ADOQ_slushatel2;
        row.insert(QStringLiteral("id_slushatel"), keyFromRow(Expense_SlushatelComboBox, list, QStringLiteral("id_student")));
        row.insert(QStringLiteral("id_group_slushatel"), keyFromRow(Expense_SlushatelComboBox, list, QStringLiteral("id_group_slushatel")));
    }
    row.insert(QStringLiteral("Onul"), 0);
    row.insert(QStringLiteral("id_a_year"), keyOf(DBLookupComboBox1));
    if (!DBLookupComboBox4->isHidden())
        row.insert(QStringLiteral("id_faculty"), keyOf(DBLookupComboBox4));
    row.insert(QStringLiteral("primech"), note);
    if (RefundMode)
        row.insert(QStringLiteral("id_payment"), RefundPaymentId);
    PostedOrder posted;
    {
        Transaction tx(*DM_Smeta->ADOCon);
        posted = insertOrder(*DM_Smeta->ADOCon, CurrentUserId, QStringLiteral("Expense"), row, QStringLiteral("id_expense"));
        tx.commit();
    }
    // Only a written refund ends refund mode: a failed insert keeps it for
    // the next attempt.
    endRefund();
    reportOrderNumber(posted);

    rec.OrderNo = Order_Edit2->text().isEmpty() ? Order_Edit->text() : Order_Edit2->text();
    rec.Osnovanie = grounds + QStringLiteral("\r") + note;
    rec.Primech.clear();
    if (Expense_Student_RBtn->isChecked())
        rec.Payer = before(Expense_StudentComboBox->displayText(), QLatin1Char('('));
    else if (Expense_Teacher_RBtn->isChecked()) {
        resync(Expense_TeacherComboBox);
        rec.Payer = DM_Smeta->ADOT_Teacher->fieldByName(QStringLiteral("t_fio")).asString();
    } else if (Expense_Dopol_RBtn->isChecked())
        rec.Payer = Expense_DopolEdit->text();
    else if (Expense_Abiturient_RBtn->isChecked())
        rec.Payer = before(Expense_AbiturientComboBox->displayText(), QLatin1Char('-'));
    else
        rec.Payer = DM_Smeta->ADOQ_slushatel2->fieldByName(QStringLiteral("s_fio")).asString();
    rec.OrderId = posted.key;
    OplataRec = rec;

    AddBtn->setEnabled(false);
    auto order = std::make_unique<TForm9>();
    Dataset* ex = DM_Smeta->ADOQ_Exec;
    if (DM_Smeta->ExpenseFaculty() == 1) {
        order->QRLabel25->setText(QString());
        order->QuickRep1.takeOut(order->QR_Faculty_lbl);
        resync(DBLookupComboBox4);
        order->QRLabel10->setText(QStringLiteral("Касса: ") +
                                  DM_Smeta->ADOQ_facExpence->fieldByName(QStringLiteral("nameFac")).asString());
    } else {
        requery(ex, top1(QStringLiteral("Kassa.name FROM Kassa WHERE Kassa.id_kassa = %1")
                             .arg(DM_Smeta->CurrentKassaId)));
        bindToField(order->QR_Faculty_lbl, ex, QStringLiteral("name"));
        order->QRLabel10->setText(QString());
    }
    if (Expense_Teacher_RBtn->isChecked() || Expense_Student_RBtn->isChecked() ||
        Expense_Abiturient_RBtn->isChecked()) {
        auto passport = std::make_unique<TForm18>(this);
        passport->FromMainWindow = -1;
        ModalRunner::instance().exec(*passport);
        order->QRLabel23->setText(passport->Edit1->text());
    }
    order->Preview();
    order.reset();
    resetExpensePage();
}

void TForm1::resetExpensePage()
{
    endRefund();
    DBLookupComboBox4->clear();
    Expense_FacultyComboBox->clear();
    Expense_CellNaznachenie_ComboBox->clear();
    Expense_StudentComboBox->clear();
    Expense_TeacherComboBox->clear();
    Expense_DopolEdit->clear();
    Expense_CellNaznachenie_ComboBox->setEnabled(false);
    Expense_StudentComboBox->setEnabled(false);
    for (QRadioButton* r : {Expense_Student_RBtn, Expense_Teacher_RBtn, Expense_Dopol_RBtn})
        r->setEnabled(false);
    Expense_Student_RBtn->setChecked(true);
    AddBtn->setEnabled(false);
    focusIfCan(Expense_FacultyComboBox);
    ResetPaymentFields();
    Order_Edit2->clear();
    Osnovanie_RichEdit->setEnabled(false);
    Primechanie_RichEdit->setEnabled(false);
    clearAndDisable(DBLookupComboBox1);
}
