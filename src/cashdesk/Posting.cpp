// Posting a tuition payment: checks, the account split, the payment row
// (with the next-year transfer), the receipt order and the reset.
#include "MainWindow.h"

#include "Amount.h"
#include "AmountSplit.h"
#include "CashBook.h"
#include "CashdeskHelpers.h"
#include "DM_Smeta.h"
#include "ModalRunner.h"
#include "OplataRec.h"
#include "OrderNumbers.h"
#include "OrderBinding.h"
#include "Prompter.h"
#include "ReceiptOrder.h"
#include "SearchLookupBox.h"
#include "ServerProcedures.h"
#include "NextYearPayment.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <cmath>
#include <memory>

namespace {

// Page indexes of PageControl2. The listener page is handled by the final else of each branch, so
// a new page added there would be posted as a listener payment.
enum Inner { StudentPage = 0, ApplicantPage = 1, ListenerPage = 2 };

// A box without a value gives 0 here, so callers must have checked it with chosen() where a real
// key matters.
int key(const LookupBox* b) { return b->keyValue().toInt(); }

// The box shows an item of its list.
bool chosen(const LookupBox* b) { return b->hasValue() && b->isKeyInList(); }

// A column of the chosen target; account columns come from the accounts
// list when the target list does not carry them.
QVariant targetValue(const QString& field, const QString& accountField)
{
    Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
    // A column present in the target list wins even if its value is null; the accounts list is
    // consulted only when the column does not exist.
    if (Field* f = usl->findField(field))
        return f->value();
    Dataset* shet = DM_Smeta->ADOT_Shet;
    // Works from the current row of the target list, which is why orderPreamble calls
    // resync(target) before asking for accounts.
    const QVariant idShet = usl->fieldByName(QStringLiteral("id_shet")).value();
    return shet->lookup(QStringLiteral("id_shet"), idShet, accountField);
}

// Order numbers travel into the integer column; empty is null.
QVariant orderNumber(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(parseInteger(text));
}

QVariant optionalText(const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); }

} // namespace

bool TForm1::amountRefused(double amount)
{
    const QString refusal = amountRefusal(amount);
    if (refusal.isEmpty())
        return false;
    Prompter::instance().notify(refusal);
    return true;
}

// Builds the columns that do not depend on the kind of payer; tuitionPosting adds the payer's own.
// The amount comes from rec.Sum, so orderPreamble must have filled rec first.
QVariantMap TForm1::orderRow(const TOplataRec& rec, const LookupBox* target) const
{
    QVariantMap row;
    row.insert(QStringLiteral("id_kassa"), DM_Smeta->CurrentKassaId);
    row.insert(QStringLiteral("osnovanie"), Osnovanie_RichEdit->toPlainText());
    row.insert(QStringLiteral("id_uslug"), keyOf(target));
    row.insert(QStringLiteral("id_v_opl"), keyOf(Vid_Oplaty_ComboBox));
    row.insert(QStringLiteral("P102"), parseAmount(rec.Sum));
    // The main number is stored as an integer, the second one as text, and either becomes null
    // when its field is empty.
    row.insert(QStringLiteral("P104"), orderNumber(Order_Edit->text()));
    row.insert(QStringLiteral("P104_1"), optionalText(Order_Edit2->text()));
    row.insert(QStringLiteral("P103"), DateTimePicker->dateTime());
    row.insert(QStringLiteral("ZKR_User"), CurrentLogin);
    // P103 keeps the picker's date and time, while this column takes only the date of now().
    row.insert(QStringLiteral("ZKR_Update"), now().date());
    return row;
}

void TForm1::AddBtnClick()
{
    handle([&] {
        // The order prints the grounds: not before the cashier has reached them.
        if (!Osnovanie_RichEdit->isEnabled()) {
            Prompter::instance().notify(QStringLiteral("вы заполнили не все поля!"));
            return;
        }
        const QString closed = closedDayRefusal(*DM_Smeta->ADOCon, DM_Smeta->CurrentKassaId, DateTimePicker->date());
        if (!closed.isEmpty()) {
            Prompter::instance().notify(closed);
            return;
        }
        switch (PageControl1->currentIndex()) {
        case 0: tuitionPosting(); break;
        case 1: incomePosting(); break;
        default: expensePosting(); break;
        }
    });
}

// Decides whether part of the sum belongs to the next year. None posts without a transfer,
// Transfer means state holds the remainder, year and rate, and Stop abandons the posting. It
// writes nothing to the database, but it does set NextYearSum, NextYearName and NextYearTransfer
// for the caller.
TForm1::OverPayment TForm1::checkOverPayment(double typed, const QString& sum, TransferState& state)
{
    Dataset* payEduc = DM_Smeta->ADOT_Pay_Educ;
    if (!payEduc->isActive())
        payEduc->open();
    const ResultSet paid = DM_Smeta->ADOCon->select(
        top1(QStringLiteral("p106, sum_opl FROM Payment1V WHERE id_student=%1 AND id_rate = %2 and id_group = %3")
                 .arg(keyText(Student_Lookup), keyText(Rate_ComboBox), keyText(Group_ComboBox))));
    // With no earlier record for this student, rate and group there is no cost to compare against.
    if (paid.isEmpty())
        return OverPayment::None;
    // With a cost of 30000 and 20000 already paid, 10000 more is exact and ends here, while 12000
    // goes on to the transfer question.
    const double cost = paid.value(0, 0).toDouble();
    const double paidSoFar = paid.value(0, 1).toDouble();
    // Paying exactly the cost is not an over-payment.
    if (!(cost < parseAmount(sum) + paidSoFar))
        return OverPayment::None;

    // Only payment targets listed in ADOT_Pay_Educ can be carried over; a null lookup result means
    // this one is not among them.
    if (payEduc->lookup(QStringLiteral("id_uslug"), Uslug_DBLookupComboBox->keyValue(), QStringLiteral("id_uslug"))
            .isNull())
        return OverPayment::None;
    Dataset* speciality = DM_Smeta->ADOQ_Speciality;
    // locate also moves the cursor to the chosen speciality, and max_rate_id below is read from
    // that row.
    if (!speciality->locate(QStringLiteral("id_speciality"), Speciality_Lookup->keyValue())) {
        Prompter::instance().error(QStringLiteral("Неопределённая ошибка."));
        return OverPayment::Stop;
    }
    // In the last rate there is no following year to transfer to, so the cashier is told and the
    // full sum is posted.
    if (speciality->fieldByName(QStringLiteral("max_rate_id")).asInteger() == key(Rate_ComboBox)) {
        Prompter::instance().notify(QStringLiteral("Студент учится на последнем курсе!\r"
                                                   "Введённая оплата привышает стоемость курса."));
        return OverPayment::None;
    }

    // For a cost of 30000, 20000 paid and 12000 typed, owed is 10000 and the remainder 2000. The
    // debt is formatted and parsed back, so the subtraction uses the figure in its printed
    // precision.
    const QString owed = formatAmountPrinted(cost - paidSoFar);
    const QString remainder = formatAmountPrinted(typed - parseAmount(owed));
    NextYearSum = remainder + QStringLiteral(" сом");

    // Counts on from the current row of ADOT_a_year: u_god 2023 looks for 2024. The result is only
    // the dialog's initial choice, and the cashier may pick another year.
    const int nextGod = DM_Smeta->ADOT_a_year->fieldByName(QStringLiteral("u_god")).asInteger() + 1;
    const QVariant nextYear =
        DM_Smeta->ADOCon->scalar(top1(QStringLiteral("id_a_year FROM a_year WHERE u_god = %1").arg(nextGod)));

    TForm19 dialog(this);
    dialog.Edit1->setText(remainder);
    dialog.Year_Lookup->setKeyValue(nextYear);
    const int result = ModalRunner::instance().exec(dialog);
    if (result == QDialog::Accepted) {
        const QVariant year = dialog.Year_Lookup->keyValue();
        // No year chosen: the key does not convert and nothing is posted.
        const int yearKey = parseInteger(year.isNull() ? QString() : year.toString());
        // Finds which rate the same group has in the chosen year. If g_r_y gives nothing,
        // state.rate becomes 0 below.
        const QVariant rate = DM_Smeta->ADOCon->scalar(
            top1(QStringLiteral("id_rate FROM g_r_y WHERE id_a_year = %1 and id_group = %2")
                     .arg(yearKey)
                     .arg(keyText(Group_ComboBox))));
        NextYearName = dialog.Year_Lookup->displayText();
        NextYearTransfer = true;
        state.remainder = remainder;
        state.year = yearKey;
        state.rate = rate.isNull() ? 0 : rate.toInt();
        return OverPayment::Transfer;
    }
    // Declining the dialog does not cancel the payment: the whole sum is posted to the current
    // year. The text "0" is what tuitionPosting tests to see that there is no transfer.
    NextYearTransfer = false;
    state.remainder = QStringLiteral("0");
    state.year = Year_Lookup->keyValue();
    state.rate = 0;
    return OverPayment::None;
}

void TForm1::tuitionPosting()
{
    const int inner = PageControl2->currentIndex();

    bool complete = chosen(Faculty_Lookup) && chosen(Year_Lookup) && chosen(Uslug_DBLookupComboBox) &&
                    chosen(Vid_Oplaty_ComboBox) && !Oplata_Edit->text().isEmpty() && !Order_Edit->text().isEmpty();
    if (inner == StudentPage)
        complete = complete && chosen(Speciality_Lookup) && chosen(Rate_ComboBox) && chosen(Group_ComboBox) &&
                   chosen(Student_Lookup);
    else if (inner == ApplicantPage)
        complete = complete && chosen(Ab_Speciality_Lookup) && chosen(Ab_Student_Lookup);
    else
        complete = complete && chosen(DBLookupComboBox2) && chosen(DBLookupComboBox3);
    if (!complete) {
        Prompter::instance().notify(QStringLiteral("вы заполнили не все поля!"));
        return;
    }

    if (amountRefused(parseAmount(Oplata_Edit->text())))
        return;

    if (inner == ApplicantPage) {
        const QVariant enrolled = DM_Smeta->ADOCon->scalar(
            top1(QStringLiteral("isStudent FROM Ab_Fio WHERE id_student = %1").arg(keyText(Ab_Student_Lookup))));
        if (enrolled.toBool()) {
            Prompter::instance().notify(QStringLiteral("Данный абитуриент уже зачислен в группу!\r"
                                                       "Вы должны производить оплату для него на вкладке \"Студент\"."));
            return;
        }
    }

    for (LookupBox* b : {Faculty_Lookup, Year_Lookup, Uslug_DBLookupComboBox, Vid_Oplaty_ComboBox,
                         Speciality_Lookup, Rate_ComboBox, Group_ComboBox, static_cast<LookupBox*>(Student_Lookup),
                         Ab_Speciality_Lookup, static_cast<LookupBox*>(Ab_Student_Lookup), DBLookupComboBox3,
                         DBLookupComboBox2})
        resync(b);
    if (inner == ApplicantPage)
        resync(Ab_Speciality_Lookup);   // shares its list with the student page's box
    else if (inner == StudentPage)
        resync(Speciality_Lookup);

    TOplataRec rec;
    const double typed = orderPreamble(Uslug_DBLookupComboBox, rec);
    if (amountRefused(parseAmount(rec.Sum)))
        return;
    Dataset* ex = DM_Smeta->ADOQ_Exec;

    TransferState transfer;
    transfer.year = Year_Lookup->keyValue();
    NextYearTransfer = false;
    if (inner == StudentPage) {
        const OverPayment over = checkOverPayment(typed, rec.Sum, transfer);
        if (over == OverPayment::Stop)
            return;
    }
    const bool withTransfer = transfer.remainder != QLatin1String("0");

    const QString grounds = Osnovanie_RichEdit->toPlainText();
    QVariantMap row = orderRow(rec, Uslug_DBLookupComboBox);
    row.insert(QStringLiteral("id_faculty"), key(Faculty_Lookup));
    row.insert(QStringLiteral("id_a_year"), key(Year_Lookup));
    row.insert(QStringLiteral("id_oplata"), 1);
    if (inner == StudentPage) {
        row.insert(QStringLiteral("id_student"), key(Student_Lookup));
        row.insert(QStringLiteral("id_speciality"), key(Speciality_Lookup));
        row.insert(QStringLiteral("id_group"), key(Group_ComboBox));
        row.insert(QStringLiteral("id_rate"), key(Rate_ComboBox));
    } else if (inner == ApplicantPage) {
        row.insert(QStringLiteral("id_abiturient"), key(Ab_Student_Lookup));
        row.insert(QStringLiteral("id_speciality"), key(Ab_Speciality_Lookup));
        row.insert(QStringLiteral("id_rate"), 1);
    } else {
        row.insert(QStringLiteral("id_slushatel"), key(DBLookupComboBox2));
        row.insert(QStringLiteral("id_group_slushatel"), key(DBLookupComboBox3));
    }

    PostedOrder posted;
    try {
        // The payment, its transfer and the applicant's admission mark are
        // written together or not at all.
        Transaction tx(*DM_Smeta->ADOCon);
        posted = insertOrder(*DM_Smeta->ADOCon, CurrentUserId, QStringLiteral("payment"), row, QStringLiteral("id_payment"));
        const qint64 idPayment = posted.key;
        if (withTransfer) {
            QVariantMap t;
            t.insert(QStringLiteral("id_payment"), idPayment);
            t.insert(QStringLiteral("id_NewYear"), transfer.year);
            t.insert(QStringLiteral("id_newRate"), transfer.rate);
            t.insert(QStringLiteral("id_newGroup"), key(Group_ComboBox));
            t.insert(QStringLiteral("id_newSpecP102"), key(Speciality_Lookup));
            t.insert(QStringLiteral("p102NewSpec"), parseAmount(transfer.remainder));
            DM_Smeta->ADOCon->insert(QStringLiteral("PaymentTransfer"), t, QStringLiteral("id_PaymentTransfer"));
        }
        if (inner == ApplicantPage)
            markApplicantPaid(rec.Sum);
        tx.commit();
    } catch (...) {
        // Nothing was posted, so no order may print a transfer line.
        NextYearTransfer = false;
        throw;
    }
    reportOrderNumber(posted);

    if (inner == StudentPage) {
        rec.Primech = Rate_ComboBox->displayText() + QStringLiteral(" гр.") + Group_ComboBox->displayText() +
                      QStringLiteral(" за ") + Year_Lookup->displayText() + QStringLiteral(" уч. год. ") +
                      QStringLiteral("\r") + Speciality_Lookup->displayText();
        rec.Payer = DM_Smeta->ADOQ_Grid1->fieldByName(QStringLiteral("Normal_s_Fio")).asString();
    } else if (inner == ApplicantPage) {
        rec.Primech = QStringLiteral("На 1 курс за ") + Year_Lookup->displayText() + QStringLiteral(" уч. год. ") +
                      QStringLiteral("\r") + Ab_Speciality_Lookup->displayText();
        rec.Payer = DM_Smeta->ADOQ_Abiturient->fieldByName(QStringLiteral("ab_fio")).asString();
    } else {
        QString group = DM_Smeta->ADOQ_group_slushatel->fieldByName(QStringLiteral("name_full")).asString();
        group.replace(QLatin1Char('\''), QStringLiteral("''"));
        rec.Primech = QStringLiteral("На курсы в группе ") + QLatin1Char('\'') + group + QLatin1Char('\'');
        rec.Payer = DM_Smeta->ADOQ_slushatel->fieldByName(QStringLiteral("s_fio")).asString();
    }
    rec.OrderNo = Order_Edit2->text().isEmpty() ? Order_Edit->text() : Order_Edit2->text();
    rec.Osnovanie = grounds;
    rec.OrderId = posted.key;
    OplataRec = rec;

    ex->close();
    ex->setSql(top1(QStringLiteral("Faculty.\"p23-2\" FROM Faculty WHERE Faculty.id_faculty = %1")
                        .arg(keyText(Faculty_Lookup))));
    ex->open();
    AddBtn->setEnabled(false);

    {
        auto* order = new TForm4;
        std::unique_ptr<TForm4> owner(order);
        if (order->QuickRep1.contains(QStringLiteral("QR_Faculty_lbl"))) {
            bindToField(order->QR_Faculty_lbl, ex, QStringLiteral("p23-2"));
            bindToField(order->QR_Faculty_lbl_left, ex, QStringLiteral("p23-2"));
        }
        order->Preview();
    }

    if (inner == ApplicantPage)
        DM_Smeta->ADOCon->procedures().doAutoRecepted(key(Ab_Student_Lookup), key(Ab_Speciality_Lookup), 1,
                                                      key(Year_Lookup));
    resetTuitionPage();
}

// Silent when the proposed number was kept. Otherwise the field is corrected to the number used,
// and the cashier is told both.
void TForm1::reportOrderNumber(const PostedOrder& order)
{
    if (!order.moved())
        return;
    Order_Edit->setText(order.used.toString());
    Prompter::instance().notify(orderNumberMovedText(order.shown.toInt(), order.used.toInt()));
}

// Fills the parts of rec that do not depend on the payer: institution name, date, accounts,
// percentages and split amounts. Returns the amount as typed, which checkOverPayment needs next to
// the split's rec.Sum.
double TForm1::orderPreamble(LookupBox* target, TOplataRec& rec)
{
    // From here on CheckBox4Click finds its list closed, until leaving the date field opens it
    // again.
    DM_Smeta->ADOQ_Order1->close();
    DM_Smeta->ADOQ_Order2->close();
    // The key is taken from the current row of ADOQ_Faculty, not from the box, so that row must
    // already match the chosen faculty.
    const QString facultyKey =
        QString::number(DM_Smeta->ADOQ_Faculty->fieldByName(QStringLiteral("id_faculty")).value().toLongLong());
    Dataset* ex = DM_Smeta->ADOQ_Exec;
    ex->close();
    ex->setSql(top1(QStringLiteral("Vuz.v2 FROM Vuz, Faculty WHERE Faculty.id_vuz = Vuz.id_vuz AND "
                                   "Faculty.id_faculty = %1")
                        .arg(facultyKey)));
    ex->open();
    rec.VuzName = ex->isEmpty() ? QString() : ex->fieldAt(0).asString();
    rec.OrderDate = DateTimePicker->dateTime();
    // Has to stand before the reads below, which all take the target list's current row.
    resync(target);
    Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
    rec.Proc1 = usl->fieldByName(QStringLiteral("proc1")).asFloat();
    rec.Proc2 = usl->fieldByName(QStringLiteral("proc2")).asFloat();
    rec.Shet1 = targetValue(QStringLiteral("Shet1"), QStringLiteral("shet")).toString();
    rec.Shet2 = targetValue(QStringLiteral("Shet2"), QStringLiteral("shet2")).toString();
    rec.Shet2Name = targetValue(QStringLiteral("n_Shet2"), QStringLiteral("n_shet2")).toString();
    rec.Usluga = usl->fieldByName(QStringLiteral("uslugi")).asString();
    const double typed = parseAmount(Oplata_Edit->text());
    // Divides the typed amount by the target's two percentages; the three results are kept as
    // rec's amounts for the order.
    const AmountSplit split = splitAmount(typed, rec.Proc1, rec.Proc2);
    rec.Sum1 = split.Sum1;
    rec.Sum2 = split.Sum2;
    rec.Sum = split.Sum;
    return typed;
}

// Records the payment on the applicant's ReceptInfo row. The caller runs it inside its open
// transaction, so the mark is undone if the posting fails.
void TForm1::markApplicantPaid(const QString& sum)
{
    Dataset* defaults = DM_Smeta->ADOQ_uslug_tx;
    defaults->close();
    defaults->setSql(QStringLiteral("SELECT * FROM Def_Uslug WHERE id_kassa=%1").arg(DM_Smeta->CurrentKassaId));
    defaults->open();
    bool tuitionTarget = false;
    const QString target = keyText(Uslug_DBLookupComboBox);
    // Looks for the chosen target among the f1 values set for this kassa and stops at the first
    // match.
    for (defaults->first(); !defaults->eof(); defaults->next()) {
        const Field& f1 = defaults->fieldByName(QStringLiteral("f1"));
        // Null is tested first because it would convert to 0 and be compared as a real key.
        if (!f1.isNull() && QString::number(f1.value().toLongLong()) == target) {
            tuitionTarget = true;
            break;
        }
    }
    // Whole som, halves to even.
    const qint64 rounded = qint64(std::nearbyint(parseAmount(sum)));
    // H has no leading zero, so five past nine gives "9:05:00".
    const QString stamp = DateTimePicker->dateTime().toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    QString sql = QStringLiteral("UPDATE ReceptInfo SET Payment_fr_kass = %1, DatePayment_fr_kass = :paid").arg(rounded);
    QVariantMap params{{QStringLiteral("paid"), stamp}};
    if (tuitionTarget) {
        // Admission is confirmed only for a target found above; any other payment updates just the
        // sum and its date. The :recept placeholder and its parameter are added together so that
        // they always match.
        sql += QStringLiteral(", confirm_date_for_reccept = 1, pay = 1, DateResept = :recept");
        params.insert(QStringLiteral("recept"), stamp);
    }
    sql += QStringLiteral(" WHERE IDStudent = %1").arg(keyText(Ab_Student_Lookup));
    DM_Smeta->ADOCon->exec(sql, params);
}

// Empties the selections and locks everything that depends on the faculty, then starts the page
// again from that box.
void TForm1::resetTuitionPage()
{
    for (LookupBox* b : {Speciality_Lookup, Ab_Speciality_Lookup, Group_ComboBox,
                         static_cast<LookupBox*>(Student_Lookup), static_cast<LookupBox*>(Ab_Student_Lookup),
                         DBLookupComboBox2, DBLookupComboBox3, Year_Lookup})
        b->clear();
    for (LookupBox* b : {Year_Lookup, Speciality_Lookup, Ab_Speciality_Lookup, Rate_ComboBox, Group_ComboBox,
                         Uslug_DBLookupComboBox, static_cast<LookupBox*>(Student_Lookup),
                         static_cast<LookupBox*>(Ab_Student_Lookup), DBLookupComboBox2, DBLookupComboBox3})
        b->setEnabled(false);
    ResetPaymentFields();
    Order_Edit2->clear();
    Faculty_Lookup->clear();
    // The list drops open at once so the next payment can begin, but only if the box can take
    // focus.
    if (canFocus(Faculty_Lookup)) {
        Faculty_Lookup->setFocus(Qt::OtherFocusReason);
        Faculty_Lookup->showPopup();
    }
    // With the box ticked, input starts in Edit2 instead, and the popup just opened is closed so
    // that it does not cover the page or hold the keyboard.
    if (CheckBox1->isChecked() && canFocus(Edit2)) {
        Faculty_Lookup->hidePopup();
        Edit2->setFocus(Qt::OtherFocusReason);
    }
}
