#include "OrderReprintService.h"

#include "Amount.h"
#include "DM_Smeta.h"
#include "ExpenseOrder.h"
#include "OplataRec.h"
#include "OrderBinding.h"
#include "OrderProof.h"
#include "PassportLine.h"
#include "ReceiptOrder.h"
#include "ReportPreview.h"

#include <QScopeGuard>
#include <memory>

namespace journal {

namespace {

// A key of the row written into SQL text; a missing key matches no row.
QString keyText(const Field& f) { return f.isNull() ? QStringLiteral("0") : QString::number(f.value().toLongLong()); }

QString str(Dataset* ds, const char* field) { return ds->fieldByName(QLatin1String(field)).asString(); }

void requery(Dataset* ds, const QString& sql)
{
    ds->setSql(sql);   // closes it
    ds->open();
}

} // namespace

ReprintService::ReprintService(TDM_Smeta& dm) : m_dm(dm) {}

QString ReprintService::groupName()
{
    Dataset* list = m_dm.ADOQ_Payment;
    Dataset* groups = m_dm.ADOQ_Groups;
    const SqlDialect& d = m_dm.ADOCon->dialect();
    const QString group = d.quoteIdentifier(QStringLiteral("group"));
    bool known = list->isActive() && !list->isEmpty();
    for (const char* f : {"id_rate", "id_a_year", "id_speciality", "id_group"})
        known = known && !list->fieldByName(QLatin1String(f)).isNull();
    groups->close();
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
void ReprintService::fillCommon(Dataset* list, bool receipt)
{
    OplataRec.Primech.clear();
    Dataset* usl = m_dm.ADOT_Uslugi_2;
    // A target outside the cash desk's list gives no percentages and no
    // accounts, rather than those of whatever target the list stood on.
    const bool target = usl->isActive() && usl->locate(QStringLiteral("id_uslug"), list->fieldByName(QStringLiteral("id_uslug")).value());
    OplataRec.OrderId = list->fieldByName(receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense")).asInteger();
    const QString extra = str(list, "p104_1");
    OplataRec.OrderNo = extra.isEmpty() ? str(list, "p104") : extra;
    const double sum = list->fieldByName(QStringLiteral("p102")).asFloat();
    OplataRec.Sum = formatAmountPrinted(sum);
    OplataRec.Proc1 = target ? usl->fieldByName(QStringLiteral("proc1")).asFloat() : 0;
    OplataRec.Proc2 = target ? usl->fieldByName(QStringLiteral("proc2")).asFloat() : 0;
    const double p1 = OplataRec.Proc1, p2 = OplataRec.Proc2;
    OplataRec.Sum1 = formatAmountPrinted(sum / (1 + (p1 * p2 / 100 + p2) / (100 + p1)));
    OplataRec.Sum2 = formatAmountPrinted(sum * p2 / (100 + p2));
    OplataRec.Shet1 = target ? str(usl, "Shet1") : QString();
    OplataRec.Shet2 = target ? str(usl, "Shet2") : QString();
    OplataRec.Shet2Name = target ? str(usl, "n_Shet2") : QString();
    OplataRec.OrderDate = list->fieldByName(QStringLiteral("p103")).asDateTime();
    OplataRec.Usluga = str(list, "Uslugi");
}

void ReprintService::fillReceipt(Dataset* list, Family family)
{
    Dataset* ex = m_dm.ADOQ_Exec;
    const SqlDialect& d = m_dm.ADOCon->dialect();
    fillCommon(list, true);
    const QString faculty = keyText(list->fieldByName(QStringLiteral("id_faculty")));
    requery(ex, d.selectTop(1, QStringLiteral("Vuz.v2 FROM Vuz, Faculty WHERE Faculty.id_vuz = Vuz.id_vuz AND "
                                              "Faculty.id_faculty = ") + faculty));
    OplataRec.VuzName = ex->isEmpty() ? QString() : ex->fieldAt(0).asString();
    OplataRec.Osnovanie = str(list, "osnovanie");
    const QString year = str(list, "Year");
    const QString speciality = str(list, "Speciality");
    if (family != Family::Others) {
        OplataRec.Payer = str(list, "FIO");
        OplataRec.Primech = QStringLiteral("На 1 курс за ") + year + QStringLiteral(" уч. год. ") + QStringLiteral("\r") +
                            speciality;
    } else {
        if (!list->fieldByName(QStringLiteral("id_student")).isNull())
            OplataRec.Payer = str(list, "Normal_s_fio");
        else if (!list->fieldByName(QStringLiteral("id_teacher")).isNull())
            OplataRec.Payer = str(list, "Normal_T_Fio");
        else
            OplataRec.Payer = str(list, "dopol");
        const QString group = groupName();
        const QString rate = str(list, "Rate");
        if (!group.isEmpty())
            OplataRec.Primech = rate + QStringLiteral(" гр.") + group + QStringLiteral(" за ") + year +
                                QStringLiteral(" уч. год. ") + QStringLiteral("\r") + speciality;
        else if (!year.isEmpty())
            OplataRec.Primech = rate + QStringLiteral(" за ") + year + QStringLiteral(" уч. год.(") + speciality +
                                QLatin1Char(')');
    }
    requery(ex, d.selectTop(1, QStringLiteral("Faculty.") + d.quoteIdentifier(QStringLiteral("p23-2")) +
                                   QStringLiteral(" FROM Faculty WHERE Faculty.id_faculty = ") + faculty));
}

void ReprintService::fillExpense(Dataset* list, const QString& note)
{
    Dataset* ex = m_dm.ADOQ_Exec;
    fillCommon(list, false);
    requery(ex, m_dm.ADOCon->dialect().selectTop(1, QStringLiteral("Vuz.v2 FROM Vuz")));
    OplataRec.VuzName = ex->isEmpty() ? QString() : ex->fieldAt(0).asString();
    OplataRec.Osnovanie = str(list, "osnovanie") + QStringLiteral("\r") + note;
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

void ReprintService::print(const ReprintInput& in)
{
    Dataset* list = in.receipt ? m_dm.ADOQ_Payment : m_dm.ADOQ_Expense;
    // Nothing to print from a closed or empty list.
    if (!list->isActive() || list->isEmpty())
        return;
    auto out = [&](auto& order) {
        if (!in.output) {
            order.Preview();
            return;
        }
        if (OplataRec.OrderId > 0)
            order.prepareOutput();
        in.output(order.QuickRep1);
    };
    if (in.receipt) {
        fillReceipt(list, in.family);
        // The receipt decides its university lines by the faculty the main
        // window's faculty list stands on: the row's faculty for the time
        // of the print, the main window's own again afterwards.
        Dataset* faculties = m_dm.ADOQ_Faculty;
        const int standing = faculties->isActive() ? faculties->recNo() : -1;
        const auto restore = qScopeGuard([&] {
            if (standing >= 0 && faculties->isActive() && standing < faculties->recordCount())
                faculties->moveTo(standing);
        });
        if (standing >= 0)
            faculties->locate(QStringLiteral("id_faculty"), list->fieldByName(QStringLiteral("id_faculty")).value());
        auto order = std::make_unique<TForm4>();
        if (order->QuickRep1.contains(QStringLiteral("QR_Faculty_lbl"))) {
            bindToField(order->QR_Faculty_lbl, m_dm.ADOQ_Exec, QStringLiteral("p23-2"));
            bindToField(order->QR_Faculty_lbl_left, m_dm.ADOQ_Exec, QStringLiteral("p23-2"));
        }
        out(*order);
        return;
    }
    fillExpense(list, in.note ? *in.note : list->fieldByName(QStringLiteral("Primech")).asString());
    auto order = std::make_unique<TForm9>();
    order->QRLabel23->setText(in.passport ? in.passport() : passportLine(m_dm, journalExpensePassportSql(m_dm)));
    requery(m_dm.ADOQ_Exec, m_dm.ADOCon->dialect().selectTop(1, QStringLiteral("Kassa.name FROM Kassa WHERE Kassa.id_kassa = ") +
                                                                     QString::number(m_dm.CurrentKassaId)));
    bindToField(order->QR_Faculty_lbl, m_dm.ADOQ_Exec, QStringLiteral("name"));
    out(*order);
}

ReprintService::Found ReprintService::reprint(bool receipt, qint64 id, const OrderOutput& output, QString* number)
{
    const ResultSet row = m_dm.ADOCon->select(receipt ? QStringLiteral("SELECT p104, p104_1 FROM payment WHERE id_payment = :id")
                                                      : QStringLiteral("SELECT p104, p104_1 FROM Expense WHERE id_expense = :id"),
                                              {{QStringLiteral("id"), id}});
    if (row.isEmpty())
        return Found::UnknownOrder;
    const QString extra = row.value(0, 1).toString().trimmed();
    const QString no = extra.isEmpty() ? row.value(0, 0).toString() : extra;
    if (number)
        *number = no;
    SearchInput search;
    search.orderNumber = no;
    SearchService(m_dm).run(search);
    Dataset* list = receipt ? m_dm.ADOQ_Payment : m_dm.ADOQ_Expense;
    if (!list->isActive() || !list->locate(receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense"), id))
        return Found::NotInJournal;
    ReprintInput in;
    in.receipt = receipt;
    in.output = output;
    print(in);
    return Found::Printed;
}

} // namespace journal
