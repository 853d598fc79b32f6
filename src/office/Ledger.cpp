#include "Ledger.h"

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

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QString ledgerSelect(bool receipt, const QString& desks)
{
    const QString t = receipt ? QStringLiteral("payment") : QStringLiteral("Expense");
    const QString key = receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense");
    return QStringLiteral(
               "SELECT o.%2, %3, o.p103, o.p104, o.p104_1, o.p102, o.id_v_opl, o.id_kassa, "
               "COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol), o.osnovanie, u.uslugi, "
               "sh.shet, sh.shet2, u.proc2 "
               "FROM %1 o "
               "LEFT JOIN s_fio s ON s.id_student = o.id_student "
               "LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient "
               "LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher "
               "LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel "
               "LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug "
               "LEFT JOIN shet sh ON sh.id_shet = u.id_shet "
               "WHERE o.id_kassa IN (%4) AND o.p103 >= :from AND o.p103 < :to%5")
        .arg(t, key, receipt ? QStringLiteral("1") : QStringLiteral("0"), desks,
             receipt ? QString() : QStringLiteral(" AND COALESCE(o.Onul, 0) = 0"));
}

} // namespace

LedgerAccounts LedgerAccounts::read(Connection& c)
{
    LedgerAccounts a;
    for (const auto& r : c.select(QStringLiteral("SELECT kind, account FROM ZKR_LedgerAccount")).rows) {
        const QString kind = r.value(0).toString().trimmed(), account = r.value(1).toString().trimmed();
        if (kind == QLatin1String("cash"))
            a.cash = account;
        else if (kind == QLatin1String("terminal"))
            a.terminal = account;
        else if (kind == QLatin1String("bank"))
            a.bank = account;
    }
    return a;
}

QList<LedgerEntry> Ledger::entries(const QList<int>& desks, const QDate& from, const QDate& to)
{
    QList<LedgerEntry> out;
    if (desks.isEmpty())
        return out;
    QStringList keys;
    for (int k : desks)
        keys << QString::number(k);
    const LedgerAccounts accounts = LedgerAccounts::read(m_c);
    const QSet<int> cash = CashBook(m_c).cashPayTypes();
    QHash<int, QString> names;
    for (const auto& r : m_c.select(QStringLiteral("SELECT id_kassa, name FROM Kassa")).rows)
        names.insert(r.value(0).toInt(), r.value(1).toString().trimmed());
    const QString in = keys.join(QLatin1Char(','));
    const ResultSet rs = m_c.select(ledgerSelect(true, in) + QStringLiteral(" UNION ALL ") + ledgerSelect(false, in),
                                    {{QStringLiteral("from"), from.startOfDay()}, {QStringLiteral("to"), to.addDays(1).startOfDay()}});
    struct Order {
        LedgerEntry e;
        qint64 p104 = 0;
        QString money, second;
        qint64 secondPart = 0;
    };
    QList<Order> orders;
    orders.reserve(rs.rows.size());
    for (const auto& r : rs.rows) {
        Order o;
        LedgerEntry& e = o.e;
        e.idOrder = r.value(0).toInt();
        e.receipt = r.value(1).toInt() == 1;
        e.day = dateTimeValue(r.value(2)).date();
        o.p104 = r.value(3).toLongLong();
        const QString extra = r.value(4).toString().trimmed();
        e.number = extra.isEmpty() ? (r.value(3).isNull() ? QString() : QString::number(o.p104)) : extra;
        e.amount = toTyiyn(r.value(5).toDouble());
        const int type = r.value(6).toInt();
        e.kassa = r.value(7).toInt();
        e.kassaName = names.value(e.kassa);
        e.payer = r.value(8).toString().trimmed();
        e.grounds = r.value(9).toString().trimmed();
        e.target = r.value(10).toString().trimmed();
        const QString first = r.value(11).toString().trimmed();
        o.second = r.value(12).toString().trimmed();
        const double proc2 = r.value(13).toDouble();
        // The part of the second account, as the order prints it; the first
        // takes the rest, so the two lines give the order's amount.
        o.secondPart = proc2 > 0 ? std::llround(double(e.amount) * proc2 / (100.0 + proc2)) : 0;
        if (cash.contains(type)) {
            if (accounts.cash.isEmpty())
                throw CashBookError(QStringLiteral("Не задан счёт кассы для бухгалтерии: задайте его командой "
                                                   "zkr-admin ledger-accounts --cash СЧЁТ."));
            o.money = accounts.cash;
        } else if (type == kTerminalType) {
            if (accounts.terminal.isEmpty())
                throw CashBookError(QStringLiteral("Не задан транзитный счёт оплат по терминалу: задайте его командой "
                                                   "zkr-admin ledger-accounts --terminal СЧЁТ."));
            o.money = accounts.terminal;
        } else {
            if (accounts.bank.isEmpty())
                throw CashBookError(QStringLiteral("Не задан счёт банка для безналичных оплат: задайте его командой "
                                                   "zkr-admin ledger-accounts --bank СЧЁТ."));
            o.money = accounts.bank;
        }
        e.debit = e.receipt ? o.money : first;
        e.credit = e.receipt ? first : o.money;
        orders << o;
    }
    std::sort(orders.begin(), orders.end(), [](const Order& a, const Order& b) {
        return std::tuple(a.e.day, a.e.kassa, !a.e.receipt, a.p104, a.e.idOrder)
            < std::tuple(b.e.day, b.e.kassa, !b.e.receipt, b.p104, b.e.idOrder);
    });
    out.reserve(orders.size() + orders.size() / 8);
    for (const Order& o : orders) {
        LedgerEntry e = o.e;
        e.amount -= o.secondPart;
        out << e;
        if (o.secondPart != 0) {
            LedgerEntry s = o.e;
            s.secondAccount = true;
            s.amount = o.secondPart;
            (s.receipt ? s.credit : s.debit) = o.second;
            out << s;
        }
    }
    return out;
}

qint64 ledgerTurnover(const QList<LedgerEntry>& entries)
{
    qint64 t = 0;
    for (const LedgerEntry& e : entries)
        t += e.amount;
    return t;
}

std::optional<LedgerExport> Ledger::lastExport(const QDate& day)
{
    const ResultSet rs = m_c.select(
        m_c.dialect().selectTop(1, QStringLiteral("version, entry_count, turnover, exported_by, exported_at FROM ZKR_LedgerExport "
                                                  "WHERE ledger_day = :d ORDER BY version DESC")),
        {{QStringLiteral("d"), day}});
    if (rs.isEmpty())
        return std::nullopt;
    LedgerExport e;
    e.day = day;
    e.version = rs.value(0, 0).toInt();
    e.entries = rs.value(0, 1).toInt();
    e.turnover = rs.value(0, 2).toLongLong();
    e.by = rs.value(0, 3).toString().trimmed();
    e.at = dateTimeValue(rs.value(0, 4));
    return e;
}

namespace {

// Each order of the day once: its amount, both lines of a split together.
QMap<QPair<int, int>, QPair<qint64, QString>> ordersOf(const QDate& day, const QList<LedgerEntry>& entries)
{
    QMap<QPair<int, int>, QPair<qint64, QString>> out;
    for (const LedgerEntry& e : entries) {
        if (e.day != day)
            continue;
        auto& o = out[{e.receipt ? 1 : 0, e.idOrder}];
        o.first += e.amount;
        o.second = e.number;
    }
    return out;
}

} // namespace

QStringList Ledger::changesSince(const QDate& day, const QList<LedgerEntry>& entries)
{
    const auto last = lastExport(day);
    if (!last)
        return {};
    QMap<QPair<int, int>, qint64> before;
    for (const auto& r : m_c.select(QStringLiteral("SELECT l.receipt, l.id_order, l.amount FROM ZKR_LedgerExportLine l "
                                                   "JOIN ZKR_LedgerExport e ON e.id_ledger_export = l.id_ledger_export "
                                                   "WHERE e.ledger_day = :d AND e.version = :v"),
                                    {{QStringLiteral("d"), day}, {QStringLiteral("v"), last->version}})
                             .rows)
        before.insert({r.value(0).toInt(), r.value(1).toInt()}, r.value(2).toLongLong());
    const auto now = ordersOf(day, entries);
    auto name = [](const QPair<int, int>& key, const QString& number) {
        return QStringLiteral("%1 ордер %2 (код %3)")
            .arg(key.first ? QStringLiteral("приходный") : QStringLiteral("расходный"),
                 number.isEmpty() ? QStringLiteral("без номера") : QStringLiteral("№ ") + number)
            .arg(key.second);
    };
    QStringList out;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!before.contains(it.key()))
            out << QStringLiteral("добавлен %1 на %2").arg(name(it.key(), it.value().second), formatTyiyn(it.value().first));
        else if (before.value(it.key()) != it.value().first)
            out << QStringLiteral("изменена сумма: %1, было %2, стало %3")
                       .arg(name(it.key(), it.value().second), formatTyiyn(before.value(it.key())),
                            formatTyiyn(it.value().first));
    }
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!now.contains(it.key()))
            out << QStringLiteral("удалён %1 на %2").arg(name(it.key(), QString()), formatTyiyn(it.value()));
    return out;
}

void Ledger::markExported(const QList<QDate>& days, const QList<LedgerEntry>& entries, const QString& login)
{
    Transaction tx(m_c);
    for (const QDate& day : days) {
        const auto last = lastExport(day);
        const auto orders = ordersOf(day, entries);
        qint64 turnover = 0;
        int count = 0;
        for (const LedgerEntry& e : entries)
            if (e.day == day) {
                turnover += e.amount;
                ++count;
            }
        const qint64 id = m_c.insert(QStringLiteral("ZKR_LedgerExport"),
                                     {{QStringLiteral("ledger_day"), day},
                                      {QStringLiteral("version"), last ? last->version + 1 : 1},
                                      {QStringLiteral("entry_count"), count},
                                      {QStringLiteral("turnover"), turnover},
                                      {QStringLiteral("exported_by"), login.left(20)},
                                      {QStringLiteral("exported_at"), m_c.clockNow()}},
                                     QStringLiteral("id_ledger_export"));
        for (auto it = orders.begin(); it != orders.end(); ++it)
            m_c.exec(QStringLiteral("INSERT INTO ZKR_LedgerExportLine (id_ledger_export, receipt, id_order, amount) "
                                    "VALUES (:e, :r, :o, :a)"),
                     {{QStringLiteral("e"), id}, {QStringLiteral("r"), it.key().first},
                      {QStringLiteral("o"), it.key().second}, {QStringLiteral("a"), it.value().first}});
    }
    tx.commit();
}

TableDocument ledgerTable(const QDate& from, const QDate& to, const QList<LedgerEntry>& entries)
{
    using T = TableColumn::Type;
    TableDocument d;
    d.name = QStringLiteral("Проводки");
    d.landscape = true;
    d.heading = {QStringLiteral("Проводки для бухгалтерии"),
                 from == to ? QStringLiteral("за %1").arg(ru(from))
                            : QStringLiteral("за период с %1 по %2").arg(ru(from), ru(to))};
    QSet<int> desks;
    for (const LedgerEntry& e : entries)
        desks.insert(e.kassa);
    if (desks.size() == 1)
        d.heading << entries.first().kassaName;
    d.columns = {{QStringLiteral("Дата"), 20, Qt::AlignHCenter, T::Date},
                 {QStringLiteral("Номер"), 16, Qt::AlignHCenter},
                 {QStringLiteral("Ордер"), 18, Qt::AlignHCenter},
                 {QStringLiteral("Касса"), 30, Qt::AlignLeft},
                 {QStringLiteral("Дебет"), 18, Qt::AlignHCenter},
                 {QStringLiteral("Кредит"), 18, Qt::AlignHCenter},
                 {QStringLiteral("Сумма, сом"), 24, Qt::AlignRight, T::Money},
                 {QStringLiteral("Плательщик или получатель"), 52, Qt::AlignLeft},
                 {QStringLiteral("Основание"), 56, Qt::AlignLeft},
                 {QStringLiteral("Код ордера"), 16, Qt::AlignRight, T::Integer}};
    for (const LedgerEntry& e : entries)
        d.rows << TableRow{{ru(e.day), e.number, e.receipt ? QStringLiteral("приходный") : QStringLiteral("расходный"),
                            e.kassaName, e.debit, e.credit, formatTyiyn(e.amount), e.payer, e.grounds,
                            QString::number(e.idOrder)}};
    qint64 in = 0, out = 0;
    for (const LedgerEntry& e : entries)
        (e.receipt ? in : out) += e.amount;
    d.rows << TableRow{{QString(), QString(), QString(), QStringLiteral("Итого оборот"), QString(), QString(),
                        formatTyiyn(in + out), QStringLiteral("приход %1, расход %2").arg(formatTyiyn(in), formatTyiyn(out))},
                       TableRow::Kind::Bold};
    d.footer = {QStringLiteral("Проводок: %1").arg(entries.size())};
    return d;
}
