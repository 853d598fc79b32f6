#include "TerminalReconcile.h"

#include "BankImport.h"
#include "BankStatement.h"
#include "CashBook.h"
#include "Connection.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

constexpr int kTerminalType = 5;
// Days looked at either side of the range, so that a credit at its edge
// finds its days and a day its credit (3 working days span 5 calendar days).
constexpr int kMargin = 7;

QVariantMap range(const QDate& from, const QDate& to)
{
    return {{QStringLiteral("from"), from.startOfDay()}, {QStringLiteral("to"), to.addDays(1).startOfDay()}};
}

qint64 feeOf(qint64 gross, double rate)
{
    return std::llround(double(gross) * rate / 100.0);
}

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

bool Reconciliation::complete() const
{
    for (const TerminalDay& d : days)
        if (!d.reconciled)
            return false;
    return credits.isEmpty();
}

int TerminalReconcile::workingDaysBetween(const QDate& from, const QDate& to)
{
    int n = 0;
    for (QDate d = from.addDays(1); d <= to; d = d.addDays(1))
        if (d.dayOfWeek() <= 5)
            ++n;
    return n;
}

TerminalState TerminalReconcile::dayState(Connection& c, int kassa, const QDate& day)
{
    QVariantMap p = range(day, day);
    p.insert(QStringLiteral("k"), kassa);
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_BankReconcile WHERE id_kassa = :k AND terminal_day >= :from "
                                "AND terminal_day < :to"),
                 p)
            .toInt()
        > 0)
        return TerminalState::Reconciled;
    const int orders = c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE id_kassa = :k AND id_v_opl = %1 "
                                               "AND p103 >= :from AND p103 < :to")
                                    .arg(kTerminalType),
                                p)
                           .toInt();
    return orders > 0 ? TerminalState::NotReconciled : TerminalState::None;
}

Reconciliation TerminalReconcile::state(int kassa, const QDate& from, const QDate& to)
{
    const QDate wideFrom = from.addDays(-kMargin), wideTo = to.addDays(kMargin);
    QHash<int, QString> names;
    for (const auto& r : m_c.select(QStringLiteral("SELECT id_kassa, name FROM Kassa")).rows)
        names.insert(r.value(0).toInt(), r.value(1).toString().trimmed());
    const QString desk = kassa > 0 ? QStringLiteral(" AND id_kassa = %1").arg(kassa) : QString();

    // The days' terminal orders; a refund to the card takes its part back.
    QMap<QPair<int, QDate>, TerminalDay> days;
    for (const auto& r : m_c.select(QStringLiteral("SELECT id_kassa, p103, p102, 1 FROM payment WHERE id_v_opl = %1 "
                                                   "AND p103 >= :from AND p103 < :to%2 UNION ALL "
                                                   "SELECT id_kassa, p103, p102, -1 FROM Expense WHERE id_v_opl = %1 "
                                                   "AND COALESCE(Onul, 0) = 0 AND p103 >= :from AND p103 < :to%2")
                                        .arg(kTerminalType)
                                        .arg(desk),
                                    range(wideFrom, to))
                             .rows) {
        const QPair<int, QDate> key(r.value(0).toInt(), dateTimeValue(r.value(1)).date());
        TerminalDay& d = days[key];
        d.kassa = key.first;
        d.day = key.second;
        d.terminalSum += r.value(3).toInt() * toTyiyn(r.value(2).toDouble());
        if (r.value(3).toInt() > 0)
            ++d.orders;
    }
    for (const auto& r : m_c.select(QStringLiteral("SELECT r.id_kassa, r.terminal_day, r.id_bank_line, r.terminal_sum, "
                                                   "r.credit_sum, r.fee, r.manual, r.reason, r.done_by, r.done_at, "
                                                   "l.value_date FROM ZKR_BankReconcile r "
                                                   "LEFT JOIN ZKR_BankLine l ON l.id_bank_line = r.id_bank_line "
                                                   "WHERE r.terminal_day >= :from AND r.terminal_day < :to%1")
                                        .arg(kassa > 0 ? QStringLiteral(" AND r.id_kassa = %1").arg(kassa) : QString()),
                                    range(wideFrom, to))
                             .rows) {
        const QPair<int, QDate> key(r.value(0).toInt(), dateTimeValue(r.value(1)).date());
        TerminalDay& d = days[key];
        d.kassa = key.first;
        d.day = key.second;
        if (d.orders == 0)
            d.terminalSum = r.value(3).toLongLong();
        d.reconciled = true;
        d.stored = true;
        d.idLine = r.value(2).toInt();
        d.creditSum = r.value(4).toLongLong();
        d.fee = r.value(5).toLongLong();
        d.manual = r.value(6).toInt() == 1;
        d.reason = r.value(7).toString().trimmed();
        d.doneBy = r.value(8).toString().trimmed();
        d.doneAt = dateTimeValue(r.value(9));
        d.creditDate = dateTimeValue(r.value(10)).date();
    }

    Reconciliation out;
    for (auto it = days.begin(); it != days.end(); ++it) {
        it->kassaName = names.value(it->kassa);
        if (it->orders > 0 || it->reconciled)
            out.days << *it;
    }
    std::sort(out.days.begin(), out.days.end(), [](const TerminalDay& a, const TerminalDay& b) {
        return std::tie(a.day, a.kassa) < std::tie(b.day, b.kassa);
    });

    QVariantMap p{{QStringLiteral("from"), wideFrom}, {QStringLiteral("to"), wideTo.addDays(1)}};
    QString where;
    if (kassa > 0) {
        where = QStringLiteral(" AND (l.id_kassa = :k OR l.id_kassa IS NULL)");
        p.insert(QStringLiteral("k"), kassa);
    }
    QSet<QPair<int, QDate>> reconciledDays;
    for (const TerminalDay& d : std::as_const(out.days))
        if (d.reconciled)
            reconciledDays.insert({d.kassa, d.day});
    for (const auto& r : m_c.select(QStringLiteral("SELECT l.id_bank_line, l.id_kassa, l.id_bank_acquirer, a.name, a.fee_rate, "
                                                   "l.value_date, l.booked_at, l.amount, l.fee, l.card_transaction, "
                                                   "l.purpose, l.bank_ref, l.terminal_id FROM ZKR_BankLine l "
                                                   "JOIN ZKR_BankAcquirer a ON a.id_bank_acquirer = l.id_bank_acquirer "
                                                   "WHERE l.credit = 1 AND l.value_date >= :from AND l.value_date < :to%1 "
                                                   "AND NOT EXISTS (SELECT 1 FROM ZKR_BankReconcile r "
                                                   "WHERE r.id_bank_line = l.id_bank_line) "
                                                   "ORDER BY l.value_date, l.id_bank_line")
                                        .arg(where),
                                    p)
                             .rows) {
        AcquirerCredit c;
        c.idLine = r.value(0).toInt();
        c.kassa = r.value(1).toInt();
        c.acquirer = r.value(2).toInt();
        c.acquirerName = r.value(3).toString().trimmed();
        c.feeRate = r.value(4).toDouble();
        c.valueDate = dateTimeValue(r.value(5)).date();
        c.bookedAt = dateTimeValue(r.value(6));
        c.amount = r.value(7).toLongLong();
        c.fee = r.value(8).isNull() ? -1 : r.value(8).toLongLong();
        c.card = r.value(9).toInt() == 1;
        c.purpose = r.value(10).toString().trimmed();
        c.bankRef = r.value(11).toString().trimmed();
        c.terminal = r.value(12).toString().trimmed();
        // A card payment is taken with its whole day.
        if (c.card && reconciledDays.contains({c.kassa, c.valueDate}))
            continue;
        out.credits << c;
    }
    return out;
}

// Fills the found days in r, takes their credits out and returns them.
QList<TerminalDay> TerminalReconcile::match(Reconciliation& r)
{
    QList<TerminalDay> found;
    QSet<int> used;
    QHash<int, QList<int>> openDays;   // desk -> indexes of unreconciled days, oldest first
    for (int i = 0; i < r.days.size(); ++i)
        if (!r.days[i].reconciled && r.days[i].orders > 0 && r.days[i].terminalSum > 0)
            openDays[r.days[i].kassa] << i;

    // Net credits: a run of the desk's open days, each within the lag.
    for (const AcquirerCredit& c : std::as_const(r.credits)) {
        if (c.card || c.kassa == 0)
            continue;
        QList<int>& open = openDays[c.kassa];
        QList<int> eligible;
        for (int i : std::as_const(open)) {
            const QDate d = r.days[i].day;
            if (d <= c.valueDate && workingDaysBetween(d, c.valueDate) <= kLagWorkingDays)
                eligible << i;
        }
        QList<int> best;
        for (int len = 1; len <= eligible.size() && best.isEmpty(); ++len)
            for (int start = 0; start + len <= eligible.size() && best.isEmpty(); ++start) {
                qint64 gross = 0;
                int orders = 0;
                for (int k = start; k < start + len; ++k) {
                    gross += r.days[eligible[k]].terminalSum;
                    orders += r.days[eligible[k]].orders;
                }
                // The acquirer rounds its fee per payment: a tyiyn each.
                if (std::llabs(c.amount - (gross - feeOf(gross, c.feeRate))) <= orders + 1)
                    best = eligible.mid(start, len);
            }
        if (best.isEmpty())
            continue;
        qint64 gross = 0;
        for (int i : best)
            gross += r.days[i].terminalSum;
        qint64 given = 0;
        for (int k = 0; k < best.size(); ++k) {
            TerminalDay& d = r.days[best[k]];
            const qint64 share = k + 1 == best.size() ? c.amount - given
                                                      : d.terminalSum - feeOf(d.terminalSum, c.feeRate);
            given += share;
            d.reconciled = true;
            d.idLine = c.idLine;
            d.creditDate = c.valueDate;
            d.creditSum = share;
            d.fee = d.terminalSum - share;
            found << d;
            open.removeOne(best[k]);
        }
        used.insert(c.idLine);
    }

    // Settlement reports: the day's card payments against its orders.
    QHash<QPair<int, QDate>, QList<const AcquirerCredit*>> cards;
    for (const AcquirerCredit& c : std::as_const(r.credits))
        if (c.card && c.kassa > 0)
            cards[{c.kassa, c.valueDate}] << &c;
    for (auto it = openDays.begin(); it != openDays.end(); ++it)
        for (int i : std::as_const(it.value())) {
            TerminalDay& d = r.days[i];
            const QList<const AcquirerCredit*> list = cards.value({d.kassa, d.day});
            if (list.isEmpty())
                continue;
            qint64 gross = 0, fee = 0;
            bool fees = true;
            for (const AcquirerCredit* c : list) {
                gross += c->amount;
                fees = fees && c->fee >= 0;
                fee += c->fee;
            }
            if (gross != d.terminalSum || int(list.size()) != d.orders)
                continue;
            if (!fees)
                fee = feeOf(gross, list.first()->feeRate);
            d.reconciled = true;
            d.idLine = list.first()->idLine;
            d.creditDate = d.day;
            d.creditSum = gross - fee;
            d.fee = fee;
            found << d;
            for (const AcquirerCredit* c : list)
                used.insert(c->idLine);
        }
    QList<AcquirerCredit> left;
    for (const AcquirerCredit& c : std::as_const(r.credits))
        if (!used.contains(c.idLine))
            left << c;
    r.credits = left;
    return found;
}

void TerminalReconcile::store(const QList<TerminalDay>& found, const QString& login)
{
    const QDateTime now = m_c.clockNow();
    Transaction tx(m_c);
    for (const TerminalDay& d : found)
        m_c.exec(QStringLiteral("INSERT INTO ZKR_BankReconcile (id_kassa, terminal_day, id_bank_line, terminal_sum, "
                                "credit_sum, fee, manual, reason, done_by, done_at) VALUES (:k, :d, :l, :t, :c, :f, :m, "
                                ":r, :u, :at)"),
                 {{QStringLiteral("k"), d.kassa}, {QStringLiteral("d"), d.day},
                  {QStringLiteral("l"), d.idLine > 0 ? QVariant(d.idLine) : QVariant(QMetaType(QMetaType::Int))},
                  {QStringLiteral("t"), d.terminalSum}, {QStringLiteral("c"), d.creditSum}, {QStringLiteral("f"), d.fee},
                  {QStringLiteral("m"), d.manual ? 1 : 0},
                  {QStringLiteral("r"), d.reason.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(d.reason)},
                  {QStringLiteral("u"), login.left(20)}, {QStringLiteral("at"), now}});
    tx.commit();
}

Reconciliation TerminalReconcile::reconcile(int kassa, const QDate& from, const QDate& to, const QString& login,
                                            bool store)
{
    Reconciliation r = state(kassa, from, to);
    QList<TerminalDay> found = match(r);
    const bool mayStore = store && mayWriteBank(m_c, login);
    if (mayStore && !found.isEmpty()) {
        this->store(found, login);
        r = state(kassa, from, to);
    } else {
        for (TerminalDay& d : r.days)
            if (d.reconciled && !d.stored)
                d.doneBy.clear();
    }
    // Only what lies in the range is reported.
    Reconciliation out;
    for (const TerminalDay& d : std::as_const(r.days))
        if (d.day >= from && d.day <= to)
            out.days << d;
    for (const AcquirerCredit& c : std::as_const(r.credits))
        if (c.valueDate >= from && c.valueDate <= to)
            out.credits << c;
    return out;
}

void TerminalReconcile::matchByHand(int kassa, const QList<QDate>& days, int idLine, const QString& reason,
                                    const QString& login)
{
    if (!mayWriteBank(m_c, login))
        throw BankError(QStringLiteral("Сверку по терминалу вручную делает главный бухгалтер: у пользователя %1 нет этого права.")
                            .arg(login));
    if (reason.trimmed().isEmpty())
        throw BankError(QStringLiteral("Укажите причину сопоставления вручную."));
    if (days.isEmpty())
        throw BankError(QStringLiteral("Не выбран ни один день."));
    QDate from = days.first(), to = days.first();
    for (const QDate& d : days) {
        from = std::min(from, d);
        to = std::max(to, d);
    }
    const Reconciliation r = state(kassa, from, to);
    QList<TerminalDay> chosen;
    for (const QDate& day : days) {
        auto it = std::find_if(r.days.begin(), r.days.end(), [&](const TerminalDay& d) { return d.day == day && d.kassa == kassa; });
        if (it == r.days.end())
            throw BankError(QStringLiteral("%1 по терминалу не оплачивали.").arg(ru(day)));
        if (it->reconciled)
            throw BankError(QStringLiteral("День %1 уже сверен.").arg(ru(day)));
        chosen << *it;
    }
    std::sort(chosen.begin(), chosen.end(), [](const TerminalDay& a, const TerminalDay& b) { return a.day < b.day; });
    qint64 amount = 0;
    double rate = 0;
    QDate creditDate;
    if (idLine > 0) {
        const ResultSet l = m_c.select(QStringLiteral("SELECT l.amount, l.credit, l.id_kassa, l.value_date, a.fee_rate, "
                                                      "(SELECT COUNT(*) FROM ZKR_BankReconcile x WHERE x.id_bank_line = l.id_bank_line) "
                                                      "FROM ZKR_BankLine l LEFT JOIN ZKR_BankAcquirer a "
                                                      "ON a.id_bank_acquirer = l.id_bank_acquirer WHERE l.id_bank_line = :l"),
                                       {{QStringLiteral("l"), idLine}});
        if (l.isEmpty() || l.value(0, 1).toInt() != 1)
            throw BankError(QStringLiteral("Строка выписки %1 не зачисление.").arg(idLine));
        if (!l.value(0, 2).isNull() && l.value(0, 2).toInt() != kassa)
            throw BankError(QStringLiteral("Зачисление относится к другой кассе."));
        if (l.value(0, 5).toInt() > 0)
            throw BankError(QStringLiteral("Зачисление уже сопоставлено с другим днём."));
        amount = l.value(0, 0).toLongLong();
        creditDate = dateTimeValue(l.value(0, 3)).date();
        rate = l.value(0, 4).toDouble();
    }
    qint64 given = 0;
    for (int k = 0; k < chosen.size(); ++k) {
        TerminalDay& d = chosen[k];
        d.manual = true;
        d.reason = reason.trimmed().left(250);
        d.idLine = idLine;
        d.creditDate = creditDate;
        if (idLine > 0) {
            d.creditSum = k + 1 == chosen.size() ? amount - given : d.terminalSum - feeOf(d.terminalSum, rate);
            given += d.creditSum;
        } else {
            d.creditSum = d.terminalSum;
        }
        d.fee = d.terminalSum - d.creditSum;
    }
    store(chosen, login);
}
