#include "StudentPayments.h"

#include "BankImport.h"
#include "BankStatement.h"
#include "CashBook.h"
#include "Connection.h"
#include "ServerProcedures.h"

#include <QRegularExpression>

namespace {

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QString money(qint64 t)
{
    return formatTyiyn(t);
}


const QString kSelect = QStringLiteral(
    "SELECT l.id_bank_line, l.value_date, l.amount, l.counterparty, l.purpose, l.bank_ref, l.student_state, "
    "l.id_student, s.s_fio, s.idid, l.match_rule, l.match_note, l.id_payment, l.posted_by, l.posted_at "
    "FROM ZKR_BankLine l LEFT JOIN s_fio s ON s.id_student = l.id_student ");

QList<BankPayment> readPayments(const ResultSet& rs)
{
    QList<BankPayment> out;
    out.reserve(rs.rows.size());
    for (const auto& r : rs.rows) {
        BankPayment p;
        p.idLine = r.value(0).toInt();
        p.valueDate = dateTimeValue(r.value(1)).date();
        p.amount = r.value(2).toLongLong();
        p.counterparty = r.value(3).toString().trimmed();
        p.purpose = r.value(4).toString().trimmed();
        p.bankRef = r.value(5).toString().trimmed();
        p.state = r.value(6).toString().trimmed();
        p.idStudent = r.value(7).toInt();
        p.student = r.value(8).toString().trimmed();
        p.idid = r.value(9).toString().trimmed();
        p.rule = r.value(10).toString().trimmed();
        p.note = r.value(11).toString().trimmed();
        p.idPayment = r.value(12).toInt();
        p.postedBy = r.value(13).toString().trimmed();
        p.postedAt = dateTimeValue(r.value(14));
        out << p;
    }
    return out;
}

} // namespace

QList<BankPayment> StudentPayments::pending()
{
    return readPayments(m_c.select(kSelect + QStringLiteral("WHERE l.student_state IN ('matched', 'unmatched') "
                                                            "ORDER BY l.value_date, l.id_bank_line")));
}

QList<BankPayment> StudentPayments::posted(int idStudent)
{
    return readPayments(m_c.select(kSelect + QStringLiteral("WHERE l.id_student = :s AND l.student_state = 'posted' "
                                                            "ORDER BY l.value_date, l.id_bank_line"),
                                   {{QStringLiteral("s"), idStudent}}));
}

BankPayment StudentPayments::line(int idLine)
{
    const QList<BankPayment> l =
        readPayments(m_c.select(kSelect + QStringLiteral("WHERE l.id_bank_line = :l"), {{QStringLiteral("l"), idLine}}));
    if (l.isEmpty())
        throw BankError(QStringLiteral("Строка выписки %1 не найдена.").arg(idLine));
    return l.first();
}

void StudentPayments::requireSenior(const QString& login)
{
    if (!mayWriteBank(m_c, login))
        throw BankError(QStringLiteral("Оплаты студентов из банка сопоставляет и подтверждает главный бухгалтер: "
                                       "у пользователя %1 нет этого права.")
                            .arg(login));
}

void StudentPayments::assign(int idLine, int idStudent, const QString& login)
{
    requireSenior(login);
    const BankPayment p = line(idLine);
    if (p.state != QLatin1String("matched") && p.state != QLatin1String("unmatched"))
        throw BankError(QStringLiteral("Строку выписки от %1 на %2 сом уже нельзя сопоставить: она %3.")
                            .arg(ru(p.valueDate), money(p.amount),
                                 p.state == QLatin1String("posted") ? QStringLiteral("проведена") : QStringLiteral("отложена")));
    if (m_c.scalar(QStringLiteral("SELECT COUNT(*) FROM movement_t WHERE id_student = :s"), {{QStringLiteral("s"), idStudent}})
            .toInt()
        == 0)
        throw BankError(QStringLiteral("Студент с кодом %1 не найден или у него нет периодов обучения.").arg(idStudent));
    m_c.exec(QStringLiteral("UPDATE ZKR_BankLine SET id_student = :s, student_state = 'matched', match_rule = 'manual', "
                            "match_note = NULL, matched_by = :u, matched_at = :t "
                            "WHERE id_bank_line = :l AND student_state IN ('matched', 'unmatched')"),
             {{QStringLiteral("s"), idStudent}, {QStringLiteral("u"), login.left(20)},
              {QStringLiteral("t"), m_c.clockNow()}, {QStringLiteral("l"), idLine}});
}

void StudentPayments::skip(int idLine, const QString& reason, const QString& login)
{
    requireSenior(login);
    if (reason.trimmed().isEmpty())
        throw BankError(QStringLiteral("Укажите, почему строка выписки не оплата студента."));
    const int n = m_c.exec(QStringLiteral("UPDATE ZKR_BankLine SET student_state = 'skipped', match_note = :r, "
                                          "matched_by = :u, matched_at = :t "
                                          "WHERE id_bank_line = :l AND student_state IN ('matched', 'unmatched')"),
                           {{QStringLiteral("r"), reason.trimmed().left(200)}, {QStringLiteral("u"), login.left(20)},
                            {QStringLiteral("t"), m_c.clockNow()}, {QStringLiteral("l"), idLine}});
    if (n == 0)
        throw BankError(QStringLiteral("Строка выписки уже проведена или отложена."));
}

int StudentPayments::bankPayType()
{
    const QVariant v = m_c.scalar(QStringLiteral("SELECT MIN(id_v_opl) FROM v_opl WHERE trim(p105) = :n"),
                                  {{QStringLiteral("n"), QStringLiteral("Банковский перевод")}});
    if (v.isNull())
        throw BankError(QStringLiteral("В справочнике видов оплаты нет вида \"Банковский перевод\"."));
    return v.toInt();
}

BankPosting StudentPayments::postingFor(int idStudent, const QDate& valueDate)
{
    const QString group = m_c.dialect().quoteIdentifier(QStringLiteral("group"));
    const ResultSet rs = m_c.select(
        QStringLiteral("SELECT m.id_group, m.id_rate, gry.id_a_year, y.u_god, gs.id_speciality, g.id_faculty, "
                       "COALESCE(m.id_leave, 0) FROM movement_t m "
                       "JOIN g_r_y gry ON gry.id_group = m.id_group AND gry.id_rate = m.id_rate "
                       "JOIN a_year y ON y.id_a_year = gry.id_a_year "
                       "JOIN %1 g ON g.id_group = m.id_group "
                       "LEFT JOIN g_s gs ON gs.id_group = m.id_group "
                       "WHERE m.id_student = :s")
            .arg(group),
        {{QStringLiteral("s"), idStudent}});
    if (rs.isEmpty())
        throw BankError(QStringLiteral("У студента с кодом %1 нет периодов обучения: оплату не к чему отнести.").arg(idStudent));
    // The study year the payment falls in (1 September on), else the
    // nearest before it, else the latest; a group not left before one left.
    const int academic = valueDate.month() >= 9 ? valueDate.year() : valueDate.year() - 1;
    int best = -1;
    auto rank = [&](int i) {
        const int y = rs.value(i, 3).toInt();
        const bool left = rs.value(i, 6).toInt() > 1;
        const int distance = y <= academic ? academic - y : 1000 + (y - academic);
        return distance * 2 + (left ? 1 : 0);
    };
    for (int i = 0; i < rs.rows.size(); ++i)
        if (best < 0 || rank(i) < rank(best))
            best = i;
    BankPosting p;
    p.group = rs.value(best, 0).toInt();
    p.rate = rs.value(best, 1).toInt();
    p.year = rs.value(best, 2).toInt();
    p.speciality = rs.value(best, 4).toInt();
    p.faculty = rs.value(best, 5).toInt();
    const QVariant k = m_c.scalar(QStringLiteral("SELECT MIN(id_kassa) FROM KasFak WHERE id_faculty = :f"),
                                  {{QStringLiteral("f"), p.faculty}});
    if (k.isNull())
        throw BankError(QStringLiteral("Факультет студента (код %1) не обслуживает ни одна касса.").arg(p.faculty));
    p.kassa = k.toInt();
    QVariant u = m_c.scalar(QStringLiteral("SELECT MIN(d.f1) FROM Def_Uslug d WHERE d.id_kassa = :k AND d.id_faculty = :f "
                                           "AND d.f1 IN (SELECT pe.id_uslug FROM pay_educ pe)"),
                            {{QStringLiteral("k"), p.kassa}, {QStringLiteral("f"), p.faculty}});
    if (u.isNull())
        u = m_c.scalar(QStringLiteral("SELECT MIN(u.id_uslug) FROM uslugi u JOIN pay_educ pe ON pe.id_uslug = u.id_uslug "
                                      "WHERE u.id_kassa = :k"),
                       {{QStringLiteral("k"), p.kassa}});
    if (u.isNull())
        throw BankError(QStringLiteral("У кассы с кодом %1 нет целевого назначения оплаты за обучение.").arg(p.kassa));
    p.uslug = u.toInt();
    p.vOpl = bankPayType();
    return p;
}

int StudentPayments::confirm(int idLine, const QString& login)
{
    requireSenior(login);
    const BankPayment line = this->line(idLine);
    if (line.state == QLatin1String("posted"))
        throw BankError(QStringLiteral("Строка выписки от %1 на %2 сом уже проведена.").arg(ru(line.valueDate), money(line.amount)));
    if (line.state != QLatin1String("matched") || line.idStudent == 0)
        throw BankError(QStringLiteral("Строка выписки от %1 на %2 сом не сопоставлена со студентом.")
                            .arg(ru(line.valueDate), money(line.amount)));
    const BankPosting p = postingFor(line.idStudent, line.valueDate);
    const QDateTime at = m_c.clockNow();
    const QString closed = closedDayRefusal(m_c, p.kassa, at.date());
    if (!closed.isEmpty())
        throw BankError(closed);
    const QString osnovanie = QStringLiteral("Банковский перевод от %1: %2").arg(ru(line.valueDate), line.purpose).left(200);
    const QString primech = (line.bankRef.isEmpty() ? QStringLiteral("Выписка банка от %1").arg(ru(line.valueDate))
                                                    : QStringLiteral("Выписка банка, реф. %1").arg(line.bankRef))
                                .left(200);
    const QString server = m_c.procedures().bankConfirmSql();
    if (!server.isEmpty()) {
        try {
            const ResultSet rs = m_c.call(server, {{QStringLiteral("line"), idLine}, {QStringLiteral("kassa"), p.kassa},
                                                   {QStringLiteral("faculty"), p.faculty}, {QStringLiteral("year"), p.year},
                                                   {QStringLiteral("speciality"), p.speciality},
                                                   {QStringLiteral("rate"), p.rate}, {QStringLiteral("group"), p.group},
                                                   {QStringLiteral("uslug"), p.uslug}, {QStringLiteral("v_opl"), p.vOpl},
                                                   {QStringLiteral("at"), at}, {QStringLiteral("osnovanie"), osnovanie},
                                                   {QStringLiteral("primech"), primech},
                                                   {QStringLiteral("login"), login.left(20)}});
            if (rs.isEmpty() || rs.value(0, 0).isNull())
                throw BankError(QStringLiteral("Сервер не провёл оплату строки выписки %1.").arg(idLine));
            return rs.value(0, 0).toInt();
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::Statement)
                throw;
            throw BankError(e.text());
        }
    }
    // The embedded file: the same steps here, in one transaction.
    Transaction tx(m_c);
    if (m_c.exec(QStringLiteral("UPDATE ZKR_BankLine SET posting_tx = 0 WHERE id_bank_line = :l "
                                "AND student_state = 'matched' AND id_payment IS NULL AND id_student = :s"),
                 {{QStringLiteral("l"), idLine}, {QStringLiteral("s"), line.idStudent}})
        != 1)
        throw BankError(QStringLiteral("Строка выписки уже проведена или изменена: обновите список."));
    const int id = int(m_c.insert(
        QStringLiteral("payment"),
        {{QStringLiteral("id_student"), line.idStudent}, {QStringLiteral("p102"), line.amount / 100.0},
         {QStringLiteral("p103"), at}, {QStringLiteral("id_v_opl"), p.vOpl}, {QStringLiteral("id_oplata"), 1},
         {QStringLiteral("id_kassa"), p.kassa}, {QStringLiteral("id_faculty"), p.faculty},
         {QStringLiteral("id_a_year"), p.year}, {QStringLiteral("id_speciality"), p.speciality},
         {QStringLiteral("id_rate"), p.rate}, {QStringLiteral("id_group"), p.group}, {QStringLiteral("id_uslug"), p.uslug},
         {QStringLiteral("osnovanie"), osnovanie}, {QStringLiteral("Primech"), primech},
         {QStringLiteral("ZKR_USER"), login.left(20)}, {QStringLiteral("ZKR_Update"), at.date()}},
        QStringLiteral("id_payment")));
    m_c.exec(QStringLiteral("UPDATE ZKR_BankLine SET id_payment = :p, student_state = 'posted', posting_tx = NULL, "
                            "posted_by = :u, posted_at = :t WHERE id_bank_line = :l"),
             {{QStringLiteral("p"), id}, {QStringLiteral("u"), login.left(20)}, {QStringLiteral("t"), at},
              {QStringLiteral("l"), idLine}});
    tx.commit();
    return id;
}
