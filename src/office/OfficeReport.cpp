#include "OfficeReport.h"

#include "CashBook.h"
#include "Connection.h"
#include "TerminalReconcile.h"

#include <QSet>
#include <algorithm>

namespace {

constexpr int kTerminalType = 5;

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QString period(const QDate& from, const QDate& to)
{
    return from == to ? QStringLiteral("за %1").arg(ru(from)) : QStringLiteral("за период с %1 по %2").arg(ru(from), ru(to));
}

} // namespace

DeskSummary OfficeSummary::total() const
{
    DeskSummary t;
    t.name = QStringLiteral("ВСЕГО");
    for (const DeskSummary& d : desks) {
        t.orderDays << d.orderDays;
        t.openDays << d.openDays;
        t.hasOpening = t.hasOpening && d.hasOpening;
        t.opening += d.opening;
        t.cashIn += d.cashIn;
        t.cashOut += d.cashOut;
        t.terminal += d.terminal;
        t.bank += d.bank;
        t.variance += d.variance;
        t.gaps += d.gaps;
        t.repeats += d.repeats;
        t.corrections += d.corrections;
        t.deletions += d.deletions;
        t.terminalDays += d.terminalDays;
        t.reconciledDays += d.reconciledDays;
    }
    return t;
}

bool OfficeSummary::allClosed() const
{
    return std::all_of(desks.begin(), desks.end(), [](const DeskSummary& d) { return d.closed(); });
}

QStringList OfficeSummary::openDesks() const
{
    QStringList out;
    for (const DeskSummary& d : desks) {
        if (d.closed())
            continue;
        // Days in a row as one span, so a month left open stays one line.
        QStringList days;
        for (int i = 0; i < d.openDays.size();) {
            int j = i;
            while (j + 1 < d.openDays.size() && d.openDays[j].daysTo(d.openDays[j + 1]) == 1)
                ++j;
            days << (j == i ? ru(d.openDays[i])
                            : QStringLiteral("%1–%2").arg(ru(d.openDays[i]), ru(d.openDays[j])));
            i = j + 1;
        }
        out << QStringLiteral("Касса %1 «%2»: не закрыты %3").arg(d.kassa).arg(d.name, days.join(QStringLiteral(", ")));
    }
    return out;
}

QList<int> visibleDesks(Connection& c, const QString& login)
{
    QList<int> out;
    if (CashBook(c).isSenior(login)) {
        for (const auto& r : c.select(QStringLiteral("SELECT id_kassa FROM Kassa ORDER BY id_kassa")).rows)
            out << r.value(0).toInt();
        return out;
    }
    const QVariant k = c.scalar(QStringLiteral("SELECT id_kassa FROM ZKR_User WHERE lower(ZKR_login) = lower(:l)"),
                                {{QStringLiteral("l"), login.trimmed()}});
    if (!k.isNull())
        out << k.toInt();
    return out;
}

OfficeSummary officeSummary(Connection& c, const QList<int>& desks, const QDate& from, const QDate& to)
{
    OfficeSummary s;
    s.from = from;
    s.to = to;
    CashBook book(c);
    const QVariantMap range{{QStringLiteral("a"), from.startOfDay()}, {QStringLiteral("b"), to.addDays(1).startOfDay()}};
    // The audit names the cashier, not the desk (a deleted order is gone):
    // a correction or deletion counts at the desk of whoever made it.
    QHash<int, QPair<int, int>> audit;
    for (const auto& r : c.select(QStringLiteral("SELECT u.id_kassa, SUM(CASE WHEN l.descr LIKE 'Поле %' THEN 1 ELSE 0 END), "
                                                 "SUM(CASE WHEN l.descr LIKE 'Запись с уникальным номером%' THEN 1 ELSE 0 END) "
                                                 "FROM ZKR_LOG l JOIN ZKR_User u ON lower(u.ZKR_login) = lower(l.ZKR_User) "
                                                 "WHERE l.log_date >= :a AND l.log_date < :b GROUP BY u.id_kassa"),
                                  range)
                           .rows)
        audit.insert(r.value(0).toInt(), {r.value(1).toInt(), r.value(2).toInt()});
    QHash<int, QString> names;
    for (const auto& r : c.select(QStringLiteral("SELECT id_kassa, name FROM Kassa")).rows)
        names.insert(r.value(0).toInt(), r.value(1).toString().trimmed());
    const Reconciliation rec = TerminalReconcile(c).state(desks.size() == 1 ? desks.first() : 0, from, to);
    const QString dayOf = c.dialect().dayOf(QStringLiteral("p103"));
    for (int kassa : desks) {
        DeskSummary d;
        d.kassa = kassa;
        d.name = names.value(kassa);
        // Every desk's figures come from its own cash book: the opening of
        // the first day's sheet, the period's totals by payment type.
        const Sheet first = book.sheet(kassa, from);
        d.hasOpening = first.opening.has_value();
        d.opening = first.opening.value_or(0);
        for (const TotalLine& t : book.totals(kassa, from, to)) {
            if (t.acquirerFee || t.byTarget)
                continue;
            if (t.cash) {
                d.cashIn += t.receipts;
                d.cashOut += t.expenses;
            } else if (t.name == QStringLiteral("По терминалу")) {
                d.terminal += t.receipts - t.expenses;
            } else {
                d.bank += t.receipts - t.expenses;
            }
        }
        for (const NumberGap& g : book.gaps(kassa, from, to)) {
            d.gaps += int(g.missing.size());
            d.repeats += int(g.repeated.size());
        }
        QVariantMap p = range;
        p.insert(QStringLiteral("k"), kassa);
        QSet<QDate> days;
        for (const auto& r : c.select(QStringLiteral("SELECT DISTINCT %1 FROM payment WHERE id_kassa = :k AND p103 >= :a AND p103 < :b "
                                                     "UNION SELECT DISTINCT %1 FROM Expense WHERE id_kassa = :k AND p103 >= :a "
                                                     "AND p103 < :b AND COALESCE(Onul, 0) = 0")
                                          .arg(dayOf),
                                      p)
                               .rows)
            days.insert(dateTimeValue(r.value(0)).date());
        // The last version of each close in the range, and whether it was reopened.
        QHash<QDate, QPair<bool, qint64>> closes;
        for (const auto& r : c.select(QStringLiteral("SELECT c.cash_date, c.variance, "
                                                     "(SELECT COUNT(*) FROM ZKR_CashDayReopen o WHERE o.id_kassa = c.id_kassa "
                                                     "AND o.cash_date = c.cash_date AND o.version = c.version) "
                                                     "FROM ZKR_CashDay c WHERE c.id_kassa = :k AND c.cash_date >= :a "
                                                     "AND c.cash_date < :b ORDER BY c.cash_date, c.version"),
                                      p)
                               .rows)
            closes.insert(dateTimeValue(r.value(0)).date(), {r.value(2).toInt() == 0, r.value(1).toLongLong()});
        d.orderDays = days.values();
        std::sort(d.orderDays.begin(), d.orderDays.end());
        for (const QDate& day : d.orderDays)
            if (!closes.value(day).first)
                d.openDays << day;
        for (auto it = closes.begin(); it != closes.end(); ++it)
            if (it.value().first)
                d.variance += it.value().second;
        d.corrections = audit.value(kassa).first;
        d.deletions = audit.value(kassa).second;
        for (const TerminalDay& t : rec.days) {
            if (t.kassa != kassa || t.day < from || t.day > to)
                continue;
            ++d.terminalDays;
            if (t.reconciled)
                ++d.reconciledDays;
        }
        s.desks << d;
    }
    return s;
}

TableDocument officeTable(const OfficeSummary& s)
{
    using T = TableColumn::Type;
    TableDocument doc;
    doc.name = QStringLiteral("Сводка по кассам");
    doc.landscape = true;
    doc.heading = {QStringLiteral("Сводка по кассам"), period(s.from, s.to)};
    if (s.desks.size() == 1)
        doc.heading << s.desks.first().name;
    // 272 mm: the width of a landscape A4 page inside its margins.
    doc.columns = {{QStringLiteral("Касса"), 40, Qt::AlignLeft},
                   {QStringLiteral("Закрыта"), 22, Qt::AlignLeft},
                   {QStringLiteral("Остаток на начало, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("Приход наличными, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("Расход наличными, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("Остаток на конец, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("По терминалу, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("Безналичные, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("Пересчёт минус книга, сом"), 22, Qt::AlignRight, T::Money},
                   {QStringLiteral("Пропуски / повторы"), 14, Qt::AlignHCenter},
                   {QStringLiteral("Исправления / удаления"), 16, Qt::AlignHCenter},
                   {QStringLiteral("Сверка терминала"), 26, Qt::AlignLeft}};
    auto row = [](const DeskSummary& d) {
        const QString closed = d.orderDays.isEmpty() ? QStringLiteral("нет ордеров")
                               : d.closed()         ? QStringLiteral("да")
                                                    : QStringLiteral("нет: %1 из %2 дн.").arg(d.openDays.size()).arg(d.orderDays.size());
        const QString rec = d.terminalDays == 0 ? QStringLiteral("—")
                            : d.reconciledDays == d.terminalDays
                                ? QStringLiteral("сверено")
                                : QStringLiteral("не сверено: %1 из %2 дн.").arg(d.terminalDays - d.reconciledDays).arg(d.terminalDays);
        return QStringList{d.kassa > 0 ? QStringLiteral("%1. %2").arg(d.kassa).arg(d.name) : d.name,
                           closed,
                           d.hasOpening ? formatTyiyn(d.opening) : QString(),
                           formatTyiyn(d.cashIn),
                           formatTyiyn(d.cashOut),
                           d.hasOpening ? formatTyiyn(d.closing()) : QString(),
                           formatTyiyn(d.terminal),
                           formatTyiyn(d.bank),
                           formatTyiyn(d.variance),
                           QStringLiteral("%1 / %2").arg(d.gaps).arg(d.repeats),
                           QStringLiteral("%1 / %2").arg(d.corrections).arg(d.deletions),
                           rec};
    };
    for (const DeskSummary& d : s.desks)
        doc.rows << TableRow{row(d)};
    doc.rows << TableRow{row(s.total()), TableRow::Kind::Bold};
    const QStringList open = s.openDesks();
    doc.footer = open.isEmpty() ? QStringList{QStringLiteral("Все дни периода закрыты.")} : open;
    return doc;
}
