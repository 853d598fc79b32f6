#include "CashBook.h"

#include "Connection.h"
#include "DriverErrors.h"
#include "PasswordDigest.h"
#include "ServerProcedures.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cmath>
#include <tuple>

// Rounds to the nearest tyiyn instead of cutting off: 0.29 * 100 is 28.999999999999996 in a
// double, which truncation would turn into 28. Halves go away from zero, so negative amounts
// mirror positive ones.
qint64 toTyiyn(double som)
{
    return std::llround(som * 100.0);
}

// The sign is taken off first because integer division would lose it: -50 / 100 is 0, yet the
// result has to be "-0,50". The tyiyn part is padded to two digits, so 1205 gives "12,05".
QString formatTyiyn(qint64 t)
{
    const qint64 a = t < 0 ? -t : t;
    return QStringLiteral("%1%2,%3").arg(t < 0 ? QStringLiteral("-") : QString()).arg(a / 100).arg(a % 100, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> parseTyiyn(const QString& text)
{
    // Spaces around the amount are allowed, but no plus sign, no thousands separators and no more
    // than two decimals.
    static const QRegularExpression re(QStringLiteral("^\\s*(-?)(\\d+)(?:[.,](\\d{1,2}))?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 whole = m.captured(2).toLongLong(&ok);
    // toLongLong() reports overflow through ok; the upper bound then keeps whole * 100 far inside
    // qint64.
    if (!ok || whole > 100000000000LL)
        return std::nullopt;
    QString frac = m.captured(3);
    // Pads on the right, since a single decimal means tenths: "12,5" becomes "50" and then 1250,
    // not 1205. Without decimals this yields "00".
    while (frac.size() < 2)
        frac += QLatin1Char('0');
    const qint64 v = whole * 100 + frac.toLongLong();
    // The minus is captured apart from the digits so that "-0,50" gives -50; a whole part of 0
    // could not carry it.
    return m.captured(1).isEmpty() ? v : -v;
}

// Tries native date types first, then text from the fastest reading to the most lenient. Null and
// unreadable values give an invalid QDateTime. Results may be in UTC or in local time depending on
// the branch taken, so use their date() and time() and do not compare them as instants.
QDateTime dateTimeValue(const QVariant& v)
{
    if (v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    const QString s = v.toString().trimmed();
    // SQLite's sortable text, read by hand: the format parser costs more
    // than the query on a busy day. The wall-clock time is kept as UTC, which
    // spares a time-zone lookup per row; only its date and time are shown.
    if (s.size() >= 10 && s[4] == QLatin1Char('-') && s[7] == QLatin1Char('-')) {
        // Fixed positions of "2024-03-05 14:07:09": year at 0, month at 5, day at 8, then hour,
        // minute and second at 11, 14 and 17. The character at position 10 is not checked, so a
        // "T" there works too. Text holding only a date keeps the midnight set below.
        const QStringView t(s);
        const QDate d(t.mid(0, 4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt());
        QTime time(0, 0);
        if (s.size() >= 19 && s[13] == QLatin1Char(':'))
            time = QTime(t.mid(11, 2).toInt(), t.mid(14, 2).toInt(), t.mid(17, 2).toInt());
        if (d.isValid() && time.isValid())
            return QDateTime(d, time, Qt::UTC);
    }
    // Reached when the text has another layout or its digits form no valid date or time. Cutting
    // to 19 characters drops fractions of a second and zone suffixes, which the exact format would
    // reject.
    QDateTime dt = QDateTime::fromString(s.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s.left(19), Qt::ISODate);
    if (!dt.isValid())
        dt = QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd")).startOfDay();
    return dt;
}

// Five tab-separated columns: number, payer, account, receipt amount, expense amount; one of the
// two amounts is always empty. rowHash() digests exactly this text, so a change to the columns,
// their order or the money format gives the same orders another hash than the one already stored
// for them.
QStringList Sheet::printedLines() const
{
    QStringList out;
    for (const CashOrder& o : rows)
        out << QStringList{o.number, o.payer, o.account, o.receipt ? formatTyiyn(o.amount) : QString(),
                           o.receipt ? QString() : formatTyiyn(o.amount)}
                   .join(QLatin1Char('\t'));
    return out;
}

QString Sheet::rowHash() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(printedLines().join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool Sheet::changedSinceClose() const
{
    return closed && !versions.isEmpty() && versions.last().hash != rowHash();
}

// A single counted sum wins over the pieces. Otherwise each denomination is multiplied by its
// pieces: 500000x2 and 100x3 make 1000300 tyiyn. With neither given the total is 0.
qint64 CashCount::total() const
{
    if (sum)
        return *sum;
    qint64 t = 0;
    for (const auto& p : pieces)
        t += p.first * p.second;
    return t;
}

// Looks at the pieces only, so a count given as one sum alone leaves this empty. Denominations
// with no pieces are skipped.
QString CashCount::detail() const
{
    QStringList parts;
    for (const auto& p : pieces)
        if (p.second != 0)
            parts << QStringLiteral("%1x%2").arg(p.first).arg(p.second);
    return parts.join(QLatin1Char(';'));
}

namespace {

// Half-open range: the upper bound is the start of the day after "to", so an order stamped at any
// time on the last day still falls inside.
QVariantMap dayRange(const QDate& from, const QDate& to)
{
    return {{QStringLiteral("from"), from.startOfDay()}, {QStringLiteral("to"), to.addDays(1).startOfDay()}};
}

QString orderSelect(bool receipt, const QString& day = QStringLiteral("NULL"))
{
    const QString t = receipt ? QStringLiteral("payment") : QStringLiteral("Expense");
    const QString key = receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense");
    return QStringLiteral(
               "SELECT o.%2 AS id, %3 AS dir, o.p103, o.p104, o.p104_1, o.p102, o.id_v_opl, v.p105, "
               "COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol) AS payer, sh.shet, o.id_uslug, u.uslugi, "
               "o.ZKR_USER, %5 AS day, COALESCE(o.p104, 0) AS n "
               "FROM %1 o "
               "LEFT JOIN s_fio s ON s.id_student = o.id_student "
               "LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient "
               "LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher "
               "LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel "
               "LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug "
               "LEFT JOIN shet sh ON sh.id_shet = u.id_shet "
               "LEFT JOIN v_opl v ON v.id_v_opl = o.id_v_opl "
               "WHERE o.id_kassa = :kassa AND o.p103 >= :from AND o.p103 < :to%4")
        .arg(t, key, receipt ? QStringLiteral("1") : QStringLiteral("0"),
             receipt ? QString() : QStringLiteral(" AND COALESCE(o.Onul, 0) = 0"), day);
}

StoredSheet storedFrom(const ResultSet& rs, int i)
{
    StoredSheet s;
    s.version = rs.value(i, QStringLiteral("version")).toInt();
    s.sheetNo = rs.value(i, QStringLiteral("sheet_no")).toInt();
    s.opening = rs.value(i, QStringLiteral("opening")).toLongLong();
    s.receipts = rs.value(i, QStringLiteral("receipts")).toLongLong();
    s.expenses = rs.value(i, QStringLiteral("expenses")).toLongLong();
    s.closing = rs.value(i, QStringLiteral("closing")).toLongLong();
    s.receiptCount = rs.value(i, QStringLiteral("receipt_count")).toInt();
    s.expenseCount = rs.value(i, QStringLiteral("expense_count")).toInt();
    s.counted = rs.value(i, QStringLiteral("counted")).toLongLong();
    s.variance = rs.value(i, QStringLiteral("variance")).toLongLong();
    s.countDetail = rs.value(i, QStringLiteral("count_detail")).toString();
    s.comment = rs.value(i, QStringLiteral("count_comment")).toString();
    s.hash = rs.value(i, QStringLiteral("row_hash")).toString();
    s.historyLastId = rs.value(i, QStringLiteral("history_last_id")).toLongLong();
    s.historyHead = rs.value(i, QStringLiteral("history_head")).toString();
    s.closedBy = rs.value(i, QStringLiteral("closed_by")).toString();
    s.closedAt = dateTimeValue(rs.value(i, QStringLiteral("closed_at")));
    s.reopened = !rs.value(i, QStringLiteral("reason")).isNull();
    s.reopenReason = rs.value(i, QStringLiteral("reason")).toString();
    s.reopenedBy = rs.value(i, QStringLiteral("reopened_by")).toString();
    s.reopenedAt = dateTimeValue(rs.value(i, QStringLiteral("reopened_at")));
    s.requestedBy = rs.value(i, QStringLiteral("requested_by")).toString();
    return s;
}

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}


} // namespace

CashBook::CashBook(Connection& c) : m_c(c) {}

// Read once and kept as long as this CashBook lives, so a later change in ZKR_CashPayType is seen
// only by a new object. An empty result is kept as well, because the optional records that the
// lookup was done.
QSet<int> CashBook::cashPayTypes()
{
    if (m_cashTypes)
        return *m_cashTypes;
    QSet<int> types;
    for (const auto& row : m_c.select(QStringLiteral("SELECT id_v_opl FROM ZKR_CashPayType")).rows)
        types.insert(row.value(0).toInt());
    if (types.isEmpty())
        for (const auto& row : m_c.select(QStringLiteral("SELECT id_v_opl, p105 FROM v_opl")).rows)
            if (row.value(1).toString().trimmed() == QStringLiteral("Наличными"))
                types.insert(row.value(0).toInt());
    m_cashTypes = types;
    return types;
}

QList<int> CashBook::denominations()
{
    QList<int> out;
    for (const auto& row : m_c.select(QStringLiteral("SELECT tyiyn FROM ZKR_CashDenomination ORDER BY tyiyn DESC")).rows)
        out << row.value(0).toInt();
    return out;
}

namespace {

CashOrder orderFrom(const QSqlQuery& r, const QSet<int>& cash)
{
    CashOrder o;
    o.id = r.value(0).toInt();
    o.receipt = r.value(1).toInt() == 1;
    o.date = dateTimeValue(r.value(2));
    o.hasP104 = !r.value(3).isNull();
    o.p104 = r.value(3).toLongLong();
    const QString extra = r.value(4).toString().trimmed();
    o.number = extra.isEmpty() ? (o.hasP104 ? QString::number(o.p104) : QString()) : extra;
    o.amount = toTyiyn(r.value(5).toDouble());
    o.idVOpl = r.value(6).toInt();
    o.payType = r.value(7).toString().trimmed();
    o.payer = r.value(8).toString().trimmed();
    o.account = r.value(9).toString().trimmed();
    o.idUslug = r.value(10).toInt();
    o.target = r.value(11).toString().trimmed();
    o.postedBy = r.value(12).toString().trimmed();
    o.cash = cash.contains(o.idVOpl);
    return o;
}


void readForward(QSqlQuery& q, Backend backend, const QString& sql, const std::function<bool(const QSqlQuery&)>& take,
                 bool* stopped)
{
    *stopped = false;
    while (q.next()) {
        if (!take(q)) {
            *stopped = true;
            break;
        }
    }
    const QSqlError e = q.lastError();
    q.finish();
    if (!*stopped && e.isValid())
        throw drivererrors::statementError(backend, e, sql);
}

} // namespace

QList<CashOrder> CashBook::orders(int kassa, const QDate& from, const QDate& to)
{
    QList<CashOrder> out;
    eachOrder(kassa, from, to, [&](const CashOrder& o) {
        out << o;
        return true;
    });
    // The statement's order already; sorted here too so that the book's
    // order never rests on a server's idea of dates.
    std::stable_sort(out.begin(), out.end(), [](const CashOrder& a, const CashOrder& b) {
        if (a.date.date() != b.date.date())
            return a.date.date() < b.date.date();
        if (a.receipt != b.receipt)
            return a.receipt;
        if (a.p104 != b.p104)
            return a.p104 < b.p104;
        return a.id < b.id;
    });
    return out;
}

bool CashBook::eachOrder(int kassa, const QDate& from, const QDate& to, const std::function<bool(const CashOrder&)>& take)
{
    QVariantMap params = dayRange(from, to);
    params.insert(QStringLiteral("kassa"), kassa);
    const QSet<int> cash = cashPayTypes();
    const Backend backend = m_c.dialect().backend();
    const QString sql = orderStatement();
    QSqlQuery q = m_c.run(sql, params);
    bool stopped = false;
    readForward(q, backend, sql, [&](const QSqlQuery& r) { return take(orderFrom(r, cash)); }, &stopped);
    return !stopped;
}

QString CashBook::orderStatement() const
{
    // Day, receipts first, number, key: the book's order, sorted by the
    // server so that rows can be read as they come.
    const QString day = m_c.dialect().dayOf(QStringLiteral("o.p103"));
    return orderSelect(true, day) + QStringLiteral(" UNION ALL ") + orderSelect(false, day) +
           QStringLiteral(" ORDER BY 14, 2 DESC, 15, 1");
}

qint64 CashBook::orderCount(int kassa, const QDate& from, const QDate& to)
{
    QVariantMap params = dayRange(from, to);
    params.insert(QStringLiteral("kassa"), kassa);
    return m_c.scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM payment o WHERE o.id_kassa = :kassa AND o.p103 >= :from "
                                     "AND o.p103 < :to) + (SELECT COUNT(*) FROM Expense o WHERE o.id_kassa = :kassa "
                                     "AND o.p103 >= :from AND o.p103 < :to AND COALESCE(o.Onul, 0) = 0)"),
                      params)
        .toLongLong();
}

QList<StoredSheet> CashBook::versions(int kassa, const QDate& day)
{
    const ResultSet rs = m_c.select(
        QStringLiteral("SELECT c.*, r.reason, r.reopened_by, r.reopened_at, r.requested_by FROM ZKR_CashDay c "
                       "LEFT JOIN ZKR_CashDayReopen r ON r.id_kassa = c.id_kassa AND r.cash_date = c.cash_date "
                       "AND r.version = c.version "
                       "WHERE c.id_kassa = :kassa AND c.cash_date = :day ORDER BY c.version"),
        {{QStringLiteral("kassa"), kassa}, {QStringLiteral("day"), day}});
    QList<StoredSheet> out;
    for (int i = 0; i < rs.rows.size(); ++i)
        out << storedFrom(rs, i);
    return out;
}

bool CashBook::isClosed(int kassa, const QDate& day)
{
    return closedDayRefusal(m_c, kassa, day).size() > 0;
}

std::optional<QPair<QDate, qint64>> CashBook::firstOpening(int kassa)
{
    const ResultSet rs = m_c.select(QStringLiteral("SELECT cash_date, balance FROM ZKR_CashOpening WHERE id_kassa = :k"),
                                    {{QStringLiteral("k"), kassa}});
    if (rs.isEmpty())
        return std::nullopt;
    return QPair<QDate, qint64>(dateTimeValue(rs.value(0, 0)).date(), rs.value(0, 1).toLongLong());
}

// Accepts one balance per desk. openingBalance() starts from it until a closed day exists, so a
// second entry would leave two starting points.
void CashBook::enterFirstOpening(int kassa, const QDate& day, qint64 tyiyn, const QString& login)
{
    if (firstOpening(kassa))
        throw CashBookError(QStringLiteral("Остаток на начало первого дня кассы уже введён."));
    m_c.exec(QStringLiteral("INSERT INTO ZKR_CashOpening (id_kassa, cash_date, balance, entered_by, entered_at) "
                            "VALUES (:k, :d, :b, :u, :t)"),
             {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}, {QStringLiteral("b"), tyiyn},
              {QStringLiteral("u"), login}, {QStringLiteral("t"), m_c.clockNow()}});
}

// The last closed day before this one carries its closing balance; days in
// between that were never closed still move the box and are added: the
// balance to start from and the first day to add, or nullopt before the
// desk's first balance.
std::optional<QPair<QDate, qint64>> CashBook::openingStart(int kassa, const QDate& day)
{
    const ResultSet last = m_c.select(
        m_c.dialect().selectTop(1, QStringLiteral(
            "c.cash_date, c.closing FROM ZKR_CashDay c WHERE c.id_kassa = :k AND c.cash_date < :d "
            "AND NOT EXISTS (SELECT 1 FROM ZKR_CashDayReopen r WHERE r.id_kassa = c.id_kassa "
            "AND r.cash_date = c.cash_date AND r.version = c.version) ORDER BY c.cash_date DESC")),
        {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}});
    if (!last.isEmpty())
        return QPair<QDate, qint64>(dateTimeValue(last.value(0, 0)).date().addDays(1), last.value(0, 1).toLongLong());
    const auto first = firstOpening(kassa);
    if (first && first->first <= day)
        return first;
    return std::nullopt;
}

// Sheets run through the calendar year: the last stored number of the year
// plus the days with cash orders since then (a stored sheet keeps its own).
// The number to add to and the first day to count.
QPair<QDate, int> CashBook::sheetStart(int kassa, const QDate& day)
{
    const QDate yearStart(day.year(), 1, 1);
    const ResultSet last = m_c.select(
        m_c.dialect().selectTop(1, QStringLiteral(
            "cash_date, sheet_no FROM ZKR_CashDay WHERE id_kassa = :k AND cash_date >= :y AND cash_date < :d "
            "ORDER BY cash_date DESC, version DESC")),
        {{QStringLiteral("k"), kassa}, {QStringLiteral("y"), yearStart}, {QStringLiteral("d"), day}});
    if (last.isEmpty())
        return {yearStart, 0};
    return {dateTimeValue(last.value(0, 0)).date().addDays(1), last.value(0, 1).toInt()};
}


QString CashBook::cashOrdersWhere(const QString& table)
{
    QStringList types;
    for (int t : cashPayTypes())
        types << QString::number(t);
    std::sort(types.begin(), types.end());
    const bool expense = table.compare(QLatin1String("Expense"), Qt::CaseInsensitive) == 0;
    return QStringLiteral("id_kassa = :k AND p103 >= :a AND p103 < :b AND id_v_opl IN (%1)%2")
        .arg(types.join(QLatin1Char(',')), expense ? QStringLiteral(" AND COALESCE(Onul, 0) = 0") : QString());
}

// The desk's cash orders in [from, to) (days) by day: receipts less
// expenses, each amount rounded to the tyiyn first, summed by the database
// in one pass over the desk's index. A day with orders is in, even at 0.
QMap<QDate, qint64> CashBook::cashByDay(int kassa, const QDate& from, const QDate& to)
{
    QMap<QDate, qint64> out;
    if (cashPayTypes().isEmpty() || from >= to)
        return out;
    const QString t = m_c.dialect().tyiyn(QStringLiteral("p102"));
    const QString d = m_c.dialect().dayOf(QStringLiteral("p103"));
    const ResultSet rs = m_c.select(
        QStringLiteral("SELECT d, SUM(t) FROM (SELECT %1 AS d, %2 AS t FROM payment WHERE %3 "
                       "UNION ALL SELECT %1, -%2 FROM Expense WHERE %4) x GROUP BY d")
            .arg(d, t, cashOrdersWhere(QStringLiteral("payment")), cashOrdersWhere(QStringLiteral("Expense"))),
        {{QStringLiteral("k"), kassa}, {QStringLiteral("a"), from.startOfDay()}, {QStringLiteral("b"), to.startOfDay()}});
    for (const auto& r : rs.rows)
        out.insert(dateTimeValue(r.value(0)).date(), r.value(1).toLongLong());
    return out;
}

Sheet CashBook::sheet(int kassa, const QDate& day)
{
    Sheet s;
    s.kassa = kassa;
    s.day = day;
    for (const CashOrder& o : orders(kassa, day, day)) {
        if (!o.cash)
            continue;
        (o.receipt ? s.receipts : s.expenses) += o.amount;
        s.rows << o;
    }
    const ResultSet k = m_c.select(QStringLiteral("SELECT name, kasir, glavBuh FROM Kassa WHERE id_kassa = :k"),
                                   {{QStringLiteral("k"), kassa}});
    if (!k.isEmpty()) {
        s.kassaName = k.value(0, 0).toString().trimmed();
        s.cashier = k.value(0, 1).toString().trimmed();
        s.chiefAccountant = k.value(0, 2).toString().trimmed();
    }
    s.versions = versions(kassa, day);
    s.closed = !s.versions.isEmpty() && !s.versions.last().reopened;
    if (s.closed) {
        // A closed day shows what was stored, whatever happened since.
        s.opening = s.versions.last().opening;
        s.sheetNo = s.versions.last().sheetNo;
    } else {
        // Both read the days since the last close: one pass serves them.
        const auto open = openingStart(kassa, day);
        const std::optional<QPair<QDate, int>> number =
            s.versions.isEmpty() ? std::optional(sheetStart(kassa, day)) : std::nullopt;
        QDate from = day;
        if (open)
            from = std::min(from, open->first);
        if (number)
            from = std::min(from, number->first);
        const QMap<QDate, qint64> byDay = cashByDay(kassa, from, day);
        if (open) {
            qint64 balance = open->second;
            for (auto it = byDay.lowerBound(open->first); it != byDay.end(); ++it)
                balance += it.value();
            s.opening = balance;
        }
        if (number)
            s.sheetNo = number->second + int(std::distance(byDay.lowerBound(number->first), byDay.end())) + 1;
        else
            s.sheetNo = s.versions.first().sheetNo;
    }
    return s;
}

StoredSheet CashBook::closeDay(int kassa, const QDate& day, const CashCount& count, const QString& comment,
                               const QString& login)
{
    const QString serverClose = m_c.procedures().closeDaySql();
    if (!serverClose.isEmpty()) {
        // The server counts the sheet from the rows; what it stored is the close.
        ResultSet rs;
        try {
            rs = m_c.call(serverClose, {{QStringLiteral("kassa"), kassa}, {QStringLiteral("day"), day},
                                        {QStringLiteral("counted"), count.total()},
                                        {QStringLiteral("detail"), count.detail()},
                                        {QStringLiteral("comment"), comment.trimmed()},
                                        {QStringLiteral("login"), login.left(20)}});
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::Statement)
                throw;
            throw CashBookError(e.text());
        }
        const QList<StoredSheet> v = versions(kassa, day);
        if (rs.isEmpty() || v.isEmpty())
            throw CashBookError(QStringLiteral("Сервер не сохранил закрытие дня %1.").arg(ru(day)));
        return v.last();
    }
    Transaction tx(m_c);
    const Sheet s = sheet(kassa, day);
    if (s.closed)
        throw CashBookError(QStringLiteral("День %1 уже закрыт.").arg(ru(day)));
    if (!s.opening)
        throw CashBookError(QStringLiteral("Не введён остаток кассы на начало первого дня."));
    StoredSheet st;
    st.version = s.versions.isEmpty() ? 1 : s.versions.last().version + 1;
    st.sheetNo = s.sheetNo;
    st.opening = *s.opening;
    st.receipts = s.receipts;
    st.expenses = s.expenses;
    st.closing = s.closing();
    for (const CashOrder& o : s.rows)
        ++(o.receipt ? st.receiptCount : st.expenseCount);
    st.counted = count.total();
    st.variance = st.counted - st.closing;
    st.countDetail = count.detail();
    st.comment = comment.trimmed();
    if (st.variance != 0 && st.comment.isEmpty())
        throw CashBookError(QStringLiteral("Пересчитанная сумма расходится с остатком на конец дня на %1. "
                                           "Укажите причину расхождения.")
                                .arg(formatTyiyn(st.variance)));
    st.hash = s.rowHash();
    st.closedBy = login;
    st.closedAt = m_c.clockNow();
    m_c.exec(QStringLiteral(
                 "INSERT INTO ZKR_CashDay (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, closing, "
                 "receipt_count, expense_count, counted, variance, count_detail, count_comment, row_hash, closed_by, "
                 "closed_at) VALUES (:k, :d, :v, :n, :o, :r, :e, :c, :rc, :ec, :cnt, :var, :det, :com, :h, :u, :t)"),
             {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}, {QStringLiteral("v"), st.version},
              {QStringLiteral("n"), st.sheetNo}, {QStringLiteral("o"), st.opening}, {QStringLiteral("r"), st.receipts},
              {QStringLiteral("e"), st.expenses}, {QStringLiteral("c"), st.closing},
              {QStringLiteral("rc"), st.receiptCount}, {QStringLiteral("ec"), st.expenseCount},
              {QStringLiteral("cnt"), st.counted}, {QStringLiteral("var"), st.variance},
              {QStringLiteral("det"), st.countDetail}, {QStringLiteral("com"), st.comment},
              {QStringLiteral("h"), st.hash}, {QStringLiteral("u"), login}, {QStringLiteral("t"), st.closedAt}});
    // The server seals the history as the row goes in; read back what it made.
    const ResultSet seal = m_c.select(
        QStringLiteral("SELECT history_last_id, history_head FROM ZKR_CashDay "
                       "WHERE id_kassa = :k AND cash_date = :d AND version = :v"),
        {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}, {QStringLiteral("v"), st.version}});
    if (!seal.rows.isEmpty()) {
        st.historyLastId = seal.value(0, 0).toLongLong();
        st.historyHead = seal.value(0, 1).toString();
    }
    tx.commit();
    return st;
}

bool CashBook::isSenior(const QString& login)
{
    return m_c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_User WHERE lower(ZKR_login) = lower(:l) "
                                     "AND visible = 1 AND senior = 1"),
                      {{QStringLiteral("l"), login.trimmed()}})
               .toInt()
        > 0;
}

void CashBook::reopenDay(int kassa, const QDate& day, const QString& reason, const QString& login,
                         const QString& seniorLogin, const QString& seniorPassword)
{
    if (reason.trimmed().isEmpty())
        throw CashBookError(QStringLiteral("Укажите причину, по которой открывается день."));
    const QString senior = seniorLogin.trimmed();
    const QString serverReopen = m_c.procedures().reopenDaySql();
    if (!serverReopen.isEmpty()) {
        QString refused;
        try {
            refused = m_c.call(serverReopen,
                     {{QStringLiteral("kassa"), kassa}, {QStringLiteral("day"), day},
                      {QStringLiteral("reason"), reason.trimmed()},
                      {QStringLiteral("senior"), senior.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(senior)},
                      {QStringLiteral("digest"), senior.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                                  : QVariant(PasswordDigest(seniorPassword))},
                      {QStringLiteral("login"), login.left(20)}})
                          .value(0, 0)
                          .toString();
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::Statement)
                throw;
            throw CashBookError(e.text());
        }
        // A refused password is answered, so that the login log keeps it.
        if (!refused.isEmpty())
            throw CashBookError(refused);
        return;
    }
    // The embedded file: the same checks here, the password through GET_USER
    // (its lock-out and log).
    QString by = login;
    if (senior.isEmpty()) {
        if (!isSenior(login))
            throw CashBookError(QStringLiteral("Закрытый день открывает главный бухгалтер: нужны его логин и пароль."));
    } else {
        const QVariantList row = m_c.procedures().getUser(
            {senior, PasswordDigest(seniorPassword), QVariant(QMetaType(QMetaType::QString)),
             QStringLiteral("ZKR 10 открытие дня"), QString(), login.left(255), senior, QStringLiteral("0"),
             QStringLiteral("4")});
        if (row.size() >= 6 && !row.value(4).toString().isEmpty())
            throw CashBookError(row.value(4).toString());
        if (row.size() < 6 || row.value(2).isNull())
            throw CashBookError(QStringLiteral("Неверный логин или пароль."));
        if (row.value(3).toInt() < 0)
            throw CashBookError(QStringLiteral("Срок действия пароля пользователя %1 истёк: пусть он сменит пароль "
                                               "при входе в программу.").arg(senior));
        if (!isSenior(senior))
            throw CashBookError(
                QStringLiteral("Пользователь %1 не может открывать закрытые дни: это право главного бухгалтера.").arg(senior));
        by = m_c.scalar(QStringLiteral("SELECT ZKR_login FROM ZKR_User WHERE id_ZKR_user = :u"),
                        {{QStringLiteral("u"), row.value(2)}})
                 .toString();
    }
    Transaction tx(m_c);
    const QList<StoredSheet> v = versions(kassa, day);
    if (v.isEmpty() || v.last().reopened)
        throw CashBookError(QStringLiteral("День %1 не закрыт.").arg(ru(day)));
    m_c.exec(QStringLiteral("INSERT INTO ZKR_CashDayReopen (id_kassa, cash_date, version, reason, reopened_by, "
                            "reopened_at, requested_by) VALUES (:k, :d, :v, :r, :u, :t, :q)"),
             {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}, {QStringLiteral("v"), v.last().version},
              {QStringLiteral("r"), reason.trimmed()}, {QStringLiteral("u"), by.left(20)},
              {QStringLiteral("t"), m_c.clockNow()}, {QStringLiteral("q"), login.left(20)}});
    tx.commit();
}

QList<TotalLine> CashBook::totals(int kassa, const QDate& from, const QDate& to)
{
    // The database sums by direction, target and payment type (each amount
    // rounded to the tyiyn first); the lines by target and by type, cash and
    // non-cash, are made from those few groups.
    const QString t = m_c.dialect().tyiyn(QStringLiteral("p102"));
    const QString where = QStringLiteral("id_kassa = :k AND p103 >= :a AND p103 < :c");
    const ResultSet groups = m_c.select(
        QStringLiteral("SELECT x.dir, x.id_uslug, x.id_v_opl, COUNT(*), SUM(x.t) FROM ("
                       "SELECT 1 AS dir, id_uslug, id_v_opl, %1 AS t FROM payment WHERE %2 "
                       "UNION ALL SELECT 0, id_uslug, id_v_opl, %1 FROM Expense WHERE %2 AND COALESCE(Onul, 0) = 0) x "
                       "GROUP BY x.dir, x.id_uslug, x.id_v_opl")
            .arg(t, where),
        {{QStringLiteral("k"), kassa}, {QStringLiteral("a"), from.startOfDay()},
         {QStringLiteral("c"), to.addDays(1).startOfDay()}});
    QHash<int, QPair<QString, QString>> targets;   // id_uslug: name, account
    QHash<int, QString> payTypes;
    if (!groups.isEmpty()) {
        for (const auto& r : m_c.select(QStringLiteral("SELECT u.id_uslug, u.uslugi, sh.shet FROM uslugi u "
                                                       "LEFT JOIN shet sh ON sh.id_shet = u.id_shet")).rows)
            targets.insert(r.value(0).toInt(), {r.value(1).toString().trimmed(), r.value(2).toString().trimmed()});
        for (const auto& r : m_c.select(QStringLiteral("SELECT id_v_opl, p105 FROM v_opl")).rows)
            payTypes.insert(r.value(0).toInt(), r.value(1).toString().trimmed());
    }
    const QSet<int> cash = cashPayTypes();
    // Keyed by cash, cut and target or payment type.
    QMap<std::tuple<int, int, int>, TotalLine> lines;
    for (const auto& r : groups.rows) {
        const bool receipt = r.value(0).toInt() == 1;
        const int idUslug = r.value(1).toInt(), idVOpl = r.value(2).toInt();
        const int count = r.value(3).toInt();
        const qint64 sum = r.value(4).toLongLong();
        const bool isCash = cash.contains(idVOpl);
        for (int by = 0; by < 2; ++by) {
            const bool byTarget = by == 0;
            TotalLine& line = lines[{isCash ? 0 : 1, by, byTarget ? idUslug : idVOpl}];
            if (line.count == 0) {
                line.cash = isCash;
                line.byTarget = byTarget;
                line.name = byTarget ? targets.value(idUslug).first : payTypes.value(idVOpl);
                line.account = byTarget ? targets.value(idUslug).second : QString();
            }
            (receipt ? line.receipts : line.expenses) += sum;
            line.count += count;
        }
    }
    QList<TotalLine> out = lines.values();
    std::stable_sort(out.begin(), out.end(), [](const TotalLine& a, const TotalLine& b) {
        return std::tuple(!a.cash, !a.byTarget, a.name, a.account) < std::tuple(!b.cash, !b.byTarget, b.name, b.account);
    });
    // The acquirer's fee of the terminal days reconciled with its credits.
    QVariantMap days = dayRange(from, to);
    days.insert(QStringLiteral("kassa"), kassa);
    const ResultSet fee = m_c.select(QStringLiteral("SELECT COUNT(*), SUM(fee) FROM ZKR_BankReconcile WHERE id_kassa = :kassa "
                                                    "AND terminal_day >= :from AND terminal_day < :to"),
                                     days);
    if (fee.value(0, 0).toInt() > 0) {
        TotalLine t;
        t.acquirerFee = true;
        t.name = QStringLiteral("Комиссия эквайера по оплатам через терминал");
        t.expenses = fee.value(0, 1).toLongLong();
        t.count = fee.value(0, 0).toInt();
        out << t;
    }
    return out;
}

// Sorts the numbers of each run and compares neighbours: 1, 2, 2, 5 gives 2 as repeated and 3 and
// 4 as missing. Nothing is reported below the smallest or above the largest number. Orders without
// p104 take no part, and non-cash orders are included.
QList<NumberGap> CashBook::gaps(int kassa, const QDate& from, const QDate& to)
{
    // Numbers run per cashier, day, direction and payment type.
    QMap<QString, QPair<NumberGap, QList<qint64>>> runs;
    for (const CashOrder& o : orders(kassa, from, to)) {
        if (!o.hasP104)
            continue;
        // Lower case puts one login written in different ways into the same run. The ISO date and
        // the zero-padded payment type make the text order of the map follow the calendar and the
        // numeric ids, and this is the order of the result.
        const QString key = QStringLiteral("%1|%2|%3|%4")
                                .arg(o.postedBy.toLower(), o.date.date().toString(Qt::ISODate))
                                .arg(o.receipt ? 0 : 1)
                                .arg(o.idVOpl, 6, 10, QLatin1Char('0'));
        auto& run = runs[key];
        run.first.cashier = o.postedBy;
        run.first.day = o.date.date();
        run.first.receipt = o.receipt;
        run.first.payType = o.payType;
        run.second << o.p104;
    }
    QList<NumberGap> out;
    for (auto& run : runs) {
        QList<qint64>& n = run.second;
        std::sort(n.begin(), n.end());
        NumberGap g = run.first;
        for (int i = 1; i < n.size(); ++i) {
            if (n[i] == n[i - 1]) {
                // A number that occurs three times or more is listed once.
                if (g.repeated.isEmpty() || g.repeated.last() != n[i])
                    g.repeated << n[i];
            } else {
                // The limit of 1000 per run stops one mistyped huge number from filling the list
                // with millions of entries.
                for (qint64 k = n[i - 1] + 1; k < n[i] && g.missing.size() < 1000; ++k)
                    g.missing << k;
            }
        }
        if (!g.missing.isEmpty() || !g.repeated.isEmpty())
            out << g;
    }
    return out;
}

QList<DebtorLine> CashBook::debtors(int userId, const QString& yearName, int facultyId)
{
    QList<DebtorLine> out;
    eachDebtor(userId, yearName, facultyId, [&](const DebtorLine& d) {
        out << d;
        return true;
    });
    std::stable_sort(out.begin(), out.end(), [](const DebtorLine& a, const DebtorLine& b) {
        return std::tie(a.faculty, a.speciality, a.course, a.group, a.student, a.idStudent)
            < std::tie(b.faculty, b.speciality, b.course, b.group, b.student, b.idStudent);
    });
    return out;
}

bool CashBook::eachDebtor(int userId, const QString& yearName, int facultyId,
                          const std::function<bool(const DebtorLine&)>& take)
{
    QVariantMap params{{QStringLiteral("u"), userId}, {QStringLiteral("y"), yearName.trimmed()}};
    if (facultyId > 0)
        params.insert(QStringLiteral("f"), facultyId);
    const Backend backend = m_c.dialect().backend();
    const QString sql = debtorStatement(facultyId > 0);
    QSqlQuery q = m_c.run(sql, params);
    bool stopped = false;
    readForward(q, backend, sql, [&](const QSqlQuery& r) {
        DebtorLine d;
        d.remaining = toTyiyn(r.value(8).toDouble());
        if (d.remaining <= 0)
            return true;
        d.idStudent = r.value(0).toInt();
        d.student = r.value(1).toString().trimmed();
        d.faculty = r.value(2).toString().trimmed();
        d.speciality = r.value(3).toString().trimmed();
        d.course = r.value(4).toString().trimmed();
        d.group = r.value(5).toString().trimmed();
        d.contract = toTyiyn(r.value(6).toDouble());
        d.paid = toTyiyn(r.value(7).toDouble());
        return take(d);
    }, &stopped);
    return !stopped;
}

QString CashBook::debtorStatement(bool byFaculty) const
{
    const SqlDialect& dialect = m_c.dialect();
    const QString fac = dialect.quoteIdentifier(QStringLiteral("p23-1"));
    // Ordered as QString compares, whatever the database's collation.
    const QString bin = dialect.codeCollation();
    QStringList order;
    for (const QString& column : {QStringLiteral("f.") + fac, QStringLiteral("p.p25_2"), QStringLiteral("p.p22"),
                                  QStringLiteral("p.p20"), QStringLiteral("s.s_fio")})
        order << QStringLiteral("COALESCE(%1, '')").arg(dialect.trim(column)) + bin;
    order << QStringLiteral("p.id_student");
    // Only what owes more than nothing can be a debtor; tyiyn decide.
    return QStringLiteral("SELECT p.id_student, s.s_fio, f.%1, p.p25_2, p.p22, p.p20, p.p106, p.sum_opl, p.ost_sum "
                          "FROM Payment1V p LEFT JOIN s_fio s ON s.id_student = p.id_student "
                          "LEFT JOIN faculty f ON f.id_faculty = p.id_faculty "
                          "WHERE p.id_ZKR_user = :u AND p.p32 = :y AND p.ost_sum > 0%2 ORDER BY %3")
        .arg(fac, byFaculty ? QStringLiteral(" AND p.id_faculty = :f") : QString(), order.join(QStringLiteral(", ")));
}

// Looks for a version with no reopen row, so a day closed, reopened and closed again is refused
// once more. An invalid day gives no refusal.
QString closedDayRefusal(Connection& c, int kassa, const QDate& day)
{
    if (!day.isValid())
        return {};
    const ResultSet rs = c.select(
        QStringLiteral("SELECT COUNT(*) FROM ZKR_CashDay d WHERE d.id_kassa = :k AND d.cash_date = :d "
                       "AND NOT EXISTS (SELECT 1 FROM ZKR_CashDayReopen r WHERE r.id_kassa = d.id_kassa "
                       "AND r.cash_date = d.cash_date AND r.version = d.version)"),
        {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}});
    // COUNT(*) without grouping returns one row even when nothing matches, so the first value can
    // be read directly.
    if (rs.value(0, 0).toInt() == 0)
        return {};
    return QStringLiteral("День %1 закрыт в кассовой книге: ордера этого дня нельзя проводить, исправлять, "
                          "удалять и возвращать. Чтобы внести изменение, откройте день в окне \"Кассовая книга\".")
        .arg(ru(day));
}

// Judges the order by the desk and day stored for it now, not by a date it may be moved to; a new
// date needs its own call to closedDayRefusal(). An unknown id, or an order without a date, gives
// no refusal.
QString closedDayRefusalForOrder(Connection& c, bool receipt, qint64 id)
{
    const ResultSet rs = c.select(receipt ? QStringLiteral("SELECT id_kassa, p103 FROM payment WHERE id_payment = :id")
                                          : QStringLiteral("SELECT id_kassa, p103 FROM Expense WHERE id_expense = :id"),
                                  {{QStringLiteral("id"), id}});
    if (rs.isEmpty())
        return {};
    return closedDayRefusal(c, rs.value(0, 0).toInt(), dateTimeValue(rs.value(0, 1)).date());
}
