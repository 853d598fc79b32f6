// Printing a journal row's order once more, rebuilt from the stored row.
#include "TForm3.h"

#include "Amount.h"
#include "CashdeskHelpers.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "ExpenseOrder.h"
#include "ModalRunner.h"
#include "OplataRec.h"
#include "OrderProof.h"
#include "OrderBinding.h"
#include "PassportPrompt.h"
#include "ReceiptOrder.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QScopeGuard>
#include <memory>

namespace {

// A key of the row written into SQL text; a missing key matches no row.
QString keyText(const Field& f) { return f.isNull() ? QStringLiteral("0") : QString::number(f.value().toLongLong()); }

QString str(Dataset* ds, const char* field) { return ds->fieldByName(QLatin1String(field)).asString(); }

} // namespace

QString TForm3::RunGroupsQuery()
{
    // Looks up the name of the current payment's group, leaves ADOQ_Groups open on the result, and
    // returns an empty string if there is none. Both the refund note and the receipt build their
    // text on it.
    TDM_Smeta* dm = DM_Smeta;
    Dataset* list = dm->ADOQ_Payment;
    Dataset* groups = dm->ADOQ_Groups;
    const SqlDialect& d = dm->ADOCon->dialect();
    const QString group = d.quoteIdentifier(QStringLiteral("group"));
    // The fields are read only if the list has a current row: the && in the loop stops before
    // fieldByName once known is false.
    bool known = list->isActive() && !list->isEmpty();
    for (const char* f : {"id_rate", "id_a_year", "id_speciality", "id_group"})
        known = known && !list->fieldByName(QLatin1String(f)).isNull();
    groups->close();
    // All four values go in with a single arg call, so a percent sign in one of them is not taken
    // for a placeholder. Otherwise the query asks for zero rows, which keeps the dataset open with
    // the same two fields but empty.
    if (known)
        groups->setSql(QStringLiteral("SELECT Groups_payment.id_group, %1.p20 FROM Groups_payment INNER JOIN %1 "
                                      "ON Groups_payment.id_group = %1.id_group "
                                      "WHERE (Groups_payment.id_rate = %2) AND (Groups_payment.id_speciality = %3) "
                                      "AND (Groups_payment.id_group = %4) ORDER BY Groups_payment.p20")
                           .arg(group, keyText(list->fieldByName(QStringLiteral("id_rate"))),
                                keyText(list->fieldByName(QStringLiteral("id_speciality"))),
                                keyText(list->fieldByName(QStringLiteral("id_group")))));
    else
        groups->setSql(d.selectTop(0, QStringLiteral("Groups_payment.p20, Groups_payment.id_group FROM Groups_payment")));
    groups->open();
    return groups->isEmpty() ? QString() : groups->fieldByName(QStringLiteral("p20")).asString();
}

// Order number, amounts and the target's percentages and accounts.
void TForm3::fillCommonRec(Dataset* list)
{
    TDM_Smeta* dm = DM_Smeta;
    // Cleared first because fillReceiptRec may set no note at all; the text of the previous print
    // would otherwise show up again.
    OplataRec.Primech.clear();
    Dataset* usl = dm->ADOT_Uslugi_2;
    // A target outside the cash desk's list gives no percentages and no
    // accounts, rather than those of whatever target the list stood on.
    const bool target = usl->isActive() && usl->locate(QStringLiteral("id_uslug"), list->fieldByName(QStringLiteral("id_uslug")).value());
    // The active tab must match the list passed in, since it decides which key field is read.
    OplataRec.OrderId = list->fieldByName(incomeTabActive() ? QStringLiteral("id_payment") : QStringLiteral("id_expense")).asInteger();
    // A filled p104_1 takes the place of the ordinary number in p104.
    const QString extra = str(list, "p104_1");
    OplataRec.OrderNo = extra.isEmpty() ? str(list, "p104") : extra;
    const double sum = list->fieldByName(QStringLiteral("p102")).asFloat();
    OplataRec.Sum = formatAmountPrinted(sum);
    // Without a target both percentages are 0, which makes Sum1 the whole amount and Sum2 zero.
    OplataRec.Proc1 = target ? usl->fieldByName(QStringLiteral("proc1")).asFloat() : 0;
    OplataRec.Proc2 = target ? usl->fieldByName(QStringLiteral("proc2")).asFloat() : 0;
    const double p1 = OplataRec.Proc1, p2 = OplataRec.Proc2;
    // The amount already includes the second percentage, and this takes it back out. Proc1 cancels
    // in the formula, leaving sum / (1 + p2 / 100). With 1200, p1 = 10 and p2 = 20 the fraction is
    // 22 / 110 = 0.2, so Sum1 is 1200 / 1.2 = 1000.
    OplataRec.Sum1 = formatAmountPrinted(sum / (1 + (p1 * p2 / 100 + p2) / (100 + p1)));
    // The included part itself: 1200 * 20 / 120 = 200. Before rounding for print, Sum1 and Sum2
    // add up to the whole amount.
    OplataRec.Sum2 = formatAmountPrinted(sum * p2 / (100 + p2));
    OplataRec.Shet1 = target ? str(usl, "Shet1") : QString();
    OplataRec.Shet2 = target ? str(usl, "Shet2") : QString();
    OplataRec.Shet2Name = target ? str(usl, "n_Shet2") : QString();
    OplataRec.OrderDate = list->fieldByName(QStringLiteral("p103")).asDateTime();
    OplataRec.Usluga = str(list, "Uslugi");
}

void TForm3::fillReceiptRec(Dataset* list)
{
    TDM_Smeta* dm = DM_Smeta;
    Dataset* ex = dm->ADOQ_Exec;
    fillCommonRec(list);
    // A row without a faculty gives 0, so both faculty queries below come back empty instead of
    // failing on broken SQL.
    const QString faculty = keyText(list->fieldByName(QStringLiteral("id_faculty")));
    requery(ex, top1(QStringLiteral("Vuz.v2 FROM Vuz, Faculty WHERE Faculty.id_vuz = Vuz.id_vuz AND "
                                    "Faculty.id_faculty = ") + faculty));
    // Copied out straight away, because the same query object is used again at the end of this
    // method.
    OplataRec.VuzName = ex->isEmpty() ? QString() : ex->fieldAt(0).asString();
    OplataRec.Osnovanie = str(list, "osnovanie");
    const QString year = str(list, "Year");
    const QString speciality = str(list, "Speciality");
    // Rows of the other tab carry the payer in FIO and have no group to look up.
    if (PageControl2->currentIndex() != 0) {
        OplataRec.Payer = str(list, "FIO");
        OplataRec.Primech = QStringLiteral("На 1 курс за ") + year + QStringLiteral(" уч. год. ") + QStringLiteral("\r") +
                            speciality;
    } else {
        // The first key that is set decides whose name is printed; dopol is the fallback when
        // neither is.
        if (!list->fieldByName(QStringLiteral("id_student")).isNull())
            OplataRec.Payer = str(list, "Normal_s_fio");
        else if (!list->fieldByName(QStringLiteral("id_teacher")).isNull())
            OplataRec.Payer = str(list, "Normal_T_Fio");
        else
            OplataRec.Payer = str(list, "dopol");
        const QString group = RunGroupsQuery();
        const QString rate = str(list, "Rate");
        // The speciality goes on its own line after a group, but in brackets when there is only a
        // year. With neither, the note stays empty.
        if (!group.isEmpty())
            OplataRec.Primech = rate + QStringLiteral(" гр.") + group + QStringLiteral(" за ") + year +
                                QStringLiteral(" уч. год. ") + QStringLiteral("\r") + speciality;
        else if (!year.isEmpty())
            OplataRec.Primech = rate + QStringLiteral(" за ") + year + QStringLiteral(" уч. год.(") + speciality +
                                QLatin1Char(')');
    }
    // Must stay the last query on ADOQ_Exec here: PrintBtnClick binds the faculty labels to this
    // open result.
    requery(ex, top1(QStringLiteral("Faculty.") + dm->ADOCon->dialect().quoteIdentifier(QStringLiteral("p23-2")) +
                     QStringLiteral(" FROM Faculty WHERE Faculty.id_faculty = ") + faculty));
}

void TForm3::fillExpenseRec(Dataset* list)
{
    TDM_Smeta* dm = DM_Smeta;
    Dataset* ex = dm->ADOQ_Exec;
    fillCommonRec(list);
    // An expense row is not tied to a faculty here, so the name comes from the first row of the
    // table without a filter.
    requery(ex, top1(QStringLiteral("Vuz.v2 FROM Vuz")));
    OplataRec.VuzName = ex->isEmpty() ? QString() : ex->fieldAt(0).asString();
    // The second line is the note as it stands in the Memo1 editor, not read from the row.
    OplataRec.Osnovanie = str(list, "osnovanie") + QStringLiteral("\r") + Memo1->toPlainText();
    // Unlike on a receipt, id_abiturient is tested first, because expenses of all payer kinds
    // share one list.
    if (!list->fieldByName(QStringLiteral("id_abiturient")).isNull())
        OplataRec.Payer = str(list, "FIO");
    else if (!list->fieldByName(QStringLiteral("id_student")).isNull())
        OplataRec.Payer = str(list, "Normal_s_fio");
    else if (!list->fieldByName(QStringLiteral("id_teacher")).isNull())
        OplataRec.Payer = str(list, "Normal_T_Fio");
    else
        OplataRec.Payer = str(list, "dopol");
    OplataRec.Primech.clear();
}

void TForm3::PrintBtnClick()
{
    // Marks the print as coming from the journal for as long as this method runs, so it has to
    // stay in scope until the preview is over.
    const ScopedPrintSource source(ScopedPrintSource::current(PrintSource::Journal));
    guard([&] {
        Dataset* list = activeList();
        // Nothing to print from a closed or empty list.
        if (!list->isActive() || list->isEmpty())
            return;
        if (incomeTabActive()) {
            fillReceiptRec(list);
            // The receipt decides its university lines by the faculty the main
            // window's faculty list stands on: the row's faculty for the time
            // of the print, the main window's own again afterwards.
            Dataset* faculties = DM_Smeta->ADOQ_Faculty;
            // -1 means the faculty list is closed; it is then neither moved nor restored.
            const int standing = faculties->isActive() ? faculties->recNo() : -1;
            // Runs on every way out, also if the preview throws. The bounds are checked again
            // because the list may have been reloaded with fewer rows in the meantime.
            const auto restore = qScopeGuard([&] {
                if (standing >= 0 && faculties->isActive() && standing < faculties->recordCount())
                    faculties->moveTo(standing);
            });
            if (standing >= 0)
                faculties->locate(QStringLiteral("id_faculty"), list->fieldByName(QStringLiteral("id_faculty")).value());
            auto order = std::make_unique<TForm4>();
            // The labels are bound only if the report still contains them. Both read the result
            // that fillReceiptRec left open in ADOQ_Exec, so no query may run on it between there
            // and the preview.
            if (order->QuickRep1.contains(QStringLiteral("QR_Faculty_lbl"))) {
                bindToField(order->QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, QStringLiteral("p23-2"));
                bindToField(order->QR_Faculty_lbl_left, DM_Smeta->ADOQ_Exec, QStringLiteral("p23-2"));
            }
            order->Preview();
            return;
        }
        fillExpenseRec(list);
        auto order = std::make_unique<TForm9>();
        {
            // The prompt is modal, so its text is read only after it has closed. The block
            // destroys it before the preview opens.
            auto passport = std::make_unique<TForm18>(this);
            passport->FromMainWindow = 0;
            ModalRunner::instance().exec(*passport);
            order->QRLabel23->setText(passport->Edit1->text());
        }
        // Replaces the result fillExpenseRec left in ADOQ_Exec, which has been copied into
        // OplataRec by then. It runs after the prompt and right before the binding, so the label
        // finds the cash desk's name in the open query.
        requery(DM_Smeta->ADOQ_Exec, top1(QStringLiteral("Kassa.name FROM Kassa WHERE Kassa.id_kassa = ") +
                                          QString::number(DM_Smeta->CurrentKassaId)));
        bindToField(order->QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, QStringLiteral("name"));
        order->Preview();
    });
}
