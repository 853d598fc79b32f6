// The journal's searches: five query shapes, one condition per mode, the
// cashier's text always bound as a parameter.
#include "JournalSearchService.h"
#include "JournalSearchName.h"

#include "DM_Smeta.h"

#include <algorithm>

namespace journal {

namespace {


// The payment columns every income shape lists.
QString paymentColumns()
{
    static const char* cols[] = {"id_payment", "id_student", "id_abiturient", "id_teacher", "id_faculty",
                                 "id_oplata", "osnovanie", "id_speciality", "id_rate", "id_group", "id_a_year",
                                 "id_uslug", "p102", "p103", "p104", "id_v_opl", "dopol", "data_prikaz",
                                 "dop_info", "num_prikaz", "oper", "u_date", "primech", "ZKR_user", "ZKR_update",
                                 "id_group_slushatel"};
    QStringList out;
    for (const char* c : cols)
        out << QStringLiteral("payment.") + QLatin1String(c);
    return out.join(QStringLiteral(", "));
}

QString expenseColumns()
{
    static const char* cols[] = {"id_Expense", "id_student", "id_payment", "primech", "id_teacher", "id_faculty",
                                 "osnovanie", "id_speciality", "id_rate", "id_group", "id_a_year", "id_uslug",
                                 "p102", "p103", "p104", "id_v_opl", "dopol", "data_prikaz", "dop_info",
                                 "num_prikaz", "oper", "u_date", "Onul", "ZKR_user", "ZKR_update", "id_kassa"};
    QStringList out;
    for (const char* c : cols)
        out << QStringLiteral("Expense.") + QLatin1String(c);
    return out.join(QStringLiteral(", "));
}

// Student, employee or free-text payer of a row of table t; the student's
// name is the column s_fio of names (the view, or a source carrying it).
QString payerName(const QString& t, const QString& names)
{
    return QStringLiteral("CASE WHEN %1.id_student IS NOT NULL THEN CONCAT(%2.s_fio, '- [студент]') "
                          "WHEN %1.id_teacher IS NOT NULL THEN CONCAT(t_fio.t_fio, '- [сотрудник]') "
                          "WHEN %1.dopol IS NOT NULL THEN CONCAT(%1.dopol, '- [дополнительно]') ELSE '' END")
        .arg(t, names);
}

// The list's sort expression where the student's name comes from names.
QString sortOver(const QString& sort, const QString& names)
{
    if (names == QLatin1String("s_fio"))
        return sort;
    return QString(sort).replace(QStringLiteral("s_fio.s_fio"), names + QStringLiteral(".s_fio"));
}

// The list's sort over the tables it reads, for a query that lists only
// keys and so has none of the list's column names.
QString keySort(const QString& sort, const QString& names)
{
    static const std::pair<QLatin1String, QLatin1String> columns[] = {
        {QLatin1String("Speciality"), QLatin1String("specialityRR.p25_2")},
        {QLatin1String("Year"), QLatin1String("a_year.p32")},
        {QLatin1String("v_opl"), QLatin1String("v_opl.p105")},
    };
    if (sort.compare(QLatin1String("s_fio"), Qt::CaseInsensitive) == 0)
        return names + QStringLiteral(".s_fio");
    for (const auto& [name, column] : columns)
        if (sort.compare(name, Qt::CaseInsensitive) == 0)
            return column;
    return sortOver(sort, names);
}

// The student's name a key query sorts by, looked up for each row taken:
// joined, PostgreSQL would read every student to hash them.
QString keyNames(const QString& sort, const char* table, bool ownNames)
{
    if (ownNames)
        return sort;
    return QString(sort).replace(
        QStringLiteral("s_fio.s_fio"),
        QStringLiteral("(SELECT s_fio.s_fio FROM s_fio WHERE s_fio.id_student = %1.id_student)").arg(QLatin1String(table)));
}

// The joins of a payer list: its payment kind (inner unless names are
// searched), the employee's and, unless the source brings it, the student's
// name, the year and the speciality.
QString listJoins(const char* table, bool nameJoins, bool ownNames)
{
    return QStringLiteral("%2 JOIN v_opl ON %1.id_v_opl = v_opl.id_v_opl "
                          "LEFT JOIN t_fio ON %1.id_teacher = t_fio.id_teacher %3"
                          "LEFT JOIN a_year ON %1.id_a_year = a_year.id_a_year "
                          "LEFT JOIN specialityRR ON %1.id_speciality = specialityRR.id_speciality ")
        .arg(QLatin1String(table), nameJoins ? QStringLiteral("LEFT") : QStringLiteral("INNER"),
             ownNames ? QString() : QStringLiteral("LEFT JOIN s_fio ON %1.id_student = s_fio.id_student ").arg(QLatin1String(table)));
}

// The joins of a key query: the inner one that drops rows, and those its order reads.
QString keyJoins(const char* table, const QString& sort, bool nameJoins)
{
    const QString t = QLatin1String(table);
    QString out;
    if (!nameJoins || sort.contains(QLatin1String("v_opl.")))
        out += (nameJoins ? QStringLiteral(" LEFT") : QStringLiteral(" INNER")) +
               QStringLiteral(" JOIN v_opl ON %1.id_v_opl = v_opl.id_v_opl").arg(t);
    if (sort.contains(QLatin1String("a_year.")))
        out += QStringLiteral(" LEFT JOIN a_year ON %1.id_a_year = a_year.id_a_year").arg(t);
    if (sort.contains(QLatin1String("specialityRR.")))
        out += QStringLiteral(" LEFT JOIN specialityRR ON %1.id_speciality = specialityRR.id_speciality").arg(t);
    return out + QLatin1Char(' ');
}

QString idPrefix(const QString& view)
{
    return QStringLiteral("CASE WHEN %1.idid IS NOT NULL THEN CONCAT('[ ', %1.idid, ' ] - ') ELSE '' END").arg(view);
}

} // namespace

// --------------------------------------------------------------- query texts

QString SearchService::orderBy(const QString& sort, bool desc)
{
    return desc ? QStringLiteral(" ORDER BY %1 DESC").arg(sort) : QStringLiteral(" ORDER BY %1").arg(sort);
}

// Income of the cashier's faculties, expenses of the cashier's desk; an
// applicant's rows are listed on their own page.
QString SearchService::othersWhere(bool income, const QString& cond) const
{
    const QString own =
        income ? dialect().unindexed(QStringLiteral("payment.id_faculty")) +
                     QStringLiteral(" IN (SELECT KasFak.id_faculty FROM KasFak "
                                    "INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                                    "INNER JOIN user_faculty ON KasFak.id_faculty = user_faculty.faculty "
                                    "WHERE ZKR_User.id_ZKR_user = :uid AND user_faculty.id_login = :uid)")
               : dialect().unindexed(QStringLiteral("Expense.id_kassa")) +
                     QStringLiteral(" IN (SELECT KasFak.id_kassa FROM KasFak "
                                    "INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                                    "WHERE ZKR_User.id_ZKR_user = :uid)");
    return QStringLiteral("WHERE ") + dialect().unindexed(QLatin1String(income ? "payment" : "Expense") +
                                                          QStringLiteral(".id_abiturient")) +
           QStringLiteral(" IS NULL AND ") + own + (cond.isEmpty() ? QString() : QStringLiteral(" AND ") + cond);
}

QString SearchService::incomeSql(const QString& cond, bool nameJoins, const QString& source, bool keys) const
{
    // The join implies a listener; said outright, the planners count only
    // listeners' rows and start from them.
    if (m_in.family == Family::Listener)
        return QStringLiteral("SELECT payment.*, s_fio.s_fio AS FIO FROM payment "
                              "INNER JOIN s_fio ON payment.id_slushatel = s_fio.id_student "
                              "WHERE payment.id_slushatel IS NOT NULL AND ") + cond;
    if (m_in.family == Family::Abiturient) {
        QString sort = m_in.incomeSort;
        if (sort == SearchInput::defaultIncomeSort())
            sort = QStringLiteral("ab_fio.ab_fio, P103");
        else if (sort == QLatin1String("s_fio"))
            sort = QStringLiteral("ab_fio");
        return QStringLiteral("SELECT payment.p104_1, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") + paymentColumns() +
               QStringLiteral(", payment.id_student AS Expr1, specialityRR.p25_2 AS Speciality, CONCAT(") +
               idPrefix(QStringLiteral("ab_fio")) +
               QStringLiteral(", ab_fio.ab_fio) AS FIO, ab_fio.ab_fio AS ab_fio FROM payment "
                              "INNER JOIN ab_fio ON payment.id_abiturient = ab_fio.id_student "
                              "INNER JOIN specialityRR ON payment.id_speciality = specialityRR.id_speciality "
                              "INNER JOIN v_opl ON payment.id_v_opl = v_opl.id_v_opl "
                              "INNER JOIN KasFak ON payment.id_faculty = KasFak.id_faculty AND payment.id_kassa = KasFak.id_kassa "
                              "INNER JOIN user_faculty ON KasFak.id_faculty = user_faculty.faculty "
                              "INNER JOIN ZKR_User ON user_faculty.id_login = ZKR_User.id_ZKR_user AND KasFak.id_kassa = ZKR_User.id_kassa "
                              "LEFT JOIN a_year ON payment.id_a_year = a_year.id_a_year "
                              "WHERE payment.id_student IS NULL AND payment.id_teacher IS NULL "
                              "AND user_faculty.id_login = :uid AND ") +
               cond + orderBy(sort, m_in.incomeDesc);
    }
    // One row per payment: the cashier's faculties are a key set, so no join
    // multiplies rows and the name views are joined per listed row, unless
    // the source brings the student's name along.
    const QString names = source.isEmpty() ? QStringLiteral("s_fio") : QStringLiteral("payment");
    const QString from = source.isEmpty() ? QStringLiteral("payment") : source;
    const QString where = othersWhere(true, cond);
    if (keys) {
        const QString sort = keyNames(keySort(m_in.incomeSort, names), "payment", !source.isEmpty());
        return QStringLiteral("SELECT payment.id_payment FROM ") + from + keyJoins("payment", sort, nameJoins) + where +
               orderBy(sort, m_in.incomeDesc);
    }
    return QStringLiteral("SELECT payment.p104_1, CONCAT(") + idPrefix(names) +
           QStringLiteral(", ") + payerName(QStringLiteral("payment"), names) +
           QStringLiteral(") AS FIO, specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
           paymentColumns() + QStringLiteral(", %1.s_fio AS s_fio FROM ").arg(names) + from + QLatin1Char(' ') +
           listJoins("payment", nameJoins, !source.isEmpty()) + where + orderBy(sortOver(m_in.incomeSort, names), m_in.incomeDesc);
}

QString SearchService::expenseSql(const QString& cond, bool nameJoins, const QString& source, bool keys) const
{
    if (m_in.family == Family::Listener)
        return QStringLiteral("SELECT Expense.*, s_fio.s_fio AS FIO FROM Expense "
                              "INNER JOIN s_fio ON Expense.id_slushatel = s_fio.id_student "
                              "WHERE Expense.id_slushatel IS NOT NULL AND ") + cond;
    if (m_in.family == Family::Abiturient)
        return QStringLiteral("SELECT DISTINCT Expense.p104_1, Expense.id_abiturient, "
                              "CASE WHEN ab_fio.idid IS NOT NULL THEN CONCAT('[ ', ab_fio.idid, ' ] - ', ab_fio.ab_fio) END AS FIO, "
                              "specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
               expenseColumns() +
               QStringLiteral(" FROM Expense INNER JOIN v_opl ON Expense.id_v_opl = v_opl.id_v_opl "
                              "INNER JOIN KasFak ON Expense.id_kassa = KasFak.id_kassa "
                              "INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                              "LEFT JOIN user_faculty ON KasFak.id_faculty = user_faculty.faculty AND user_faculty.id_login = ZKR_User.id_ZKR_user "
                              "LEFT JOIN ab_fio ON Expense.id_abiturient = ab_fio.id_student "
                              "LEFT JOIN a_year ON Expense.id_a_year = a_year.id_a_year "
                              "LEFT JOIN specialityRR ON Expense.id_speciality = specialityRR.id_speciality "
                              "WHERE Expense.id_student IS NULL AND Expense.id_teacher IS NULL "
                              "AND user_faculty.id_login = :uid AND ") +
               cond;
    // One row per expense, as for income: the cashier's desk is a key.
    const QString names = source.isEmpty() ? QStringLiteral("s_fio") : QStringLiteral("Expense");
    const QString from = source.isEmpty() ? QStringLiteral("Expense") : source;
    const QString where = othersWhere(false, cond);
    if (keys) {
        const QString sort = keyNames(keySort(m_in.expenseSort, names), "Expense", !source.isEmpty());
        return QStringLiteral("SELECT Expense.id_Expense FROM ") + from + keyJoins("Expense", sort, nameJoins) + where +
               orderBy(sort, m_in.expenseDesc);
    }
    return QStringLiteral("SELECT Expense.p104_1, Expense.id_abiturient, ") +
           payerName(QStringLiteral("Expense"), names) +
           QStringLiteral(" AS FIO, specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
           expenseColumns() + QStringLiteral(", %1.s_fio AS s_fio FROM ").arg(names) + from + QLatin1Char(' ') +
           listJoins("Expense", nameJoins, !source.isEmpty()) + where + orderBy(sortOver(m_in.expenseSort, names), m_in.expenseDesc);
}

bool SearchService::textInCodePointOrder() const
{
    // Upper case before lower, Я before а, ё after я: only code point order
    // (SQLite's, PostgreSQL's C and C.UTF-8) has all three; a linguistic
    // order puts a before Z.
    if (m_codePointOrder < 0)
        m_codePointOrder = m_dm.ADOCon
                               ->scalar(QStringLiteral("SELECT CASE WHEN 'Z' < 'a' AND 'Я' < 'а' AND 'я' < 'ё' "
                                                       "THEN 1 ELSE 0 END"))
                               .toInt();
    return m_codePointOrder == 1;
}

// The first rows in the list's order without sorting every match: each
// alternative's first rows on its own, merged. The students a surname finds
// are walked in name order off the name index, a key range for each case
// spelling, with their payments, so only the rows shown and the students
// before them are read; only the rows of one name are sorted by date. The
// other alternatives (employees, whose rows are few) are sorted as they are.
// The student's own test is put as a CASE: the planners take the name range
// and the surname's match for independent and, counting a few students,
// would sort them all. Expenses are few a student: their list is read
// through the students' expenses, fewer than the students a walk passes.
QString SearchService::firstKeysByName(bool income, const QList<Alternative>& alternatives) const
{
    const bool ownOrder = income ? m_in.incomeSort == SearchInput::defaultIncomeSort() : m_in.expenseSort == SearchInput::defaultExpenseSort();
    const bool desc = income ? m_in.incomeDesc : m_in.expenseDesc;
    const bool seeks = std::any_of(alternatives.cbegin(), alternatives.cend(),
                                   [](const Alternative& a) { return !a.nameRanges.isEmpty(); });
    if (!income || !ownOrder || !seeks || !textInCodePointOrder())
        return {};
    const QString t = QLatin1String(income ? "payment" : "Expense");
    const QString key = t + QLatin1Char('.') + QLatin1String(income ? "id_payment" : "id_Expense");
    QStringList branches;
    auto add = [&](const QString& body) {
        branches << QStringLiteral("SELECT * FROM (") + dialect().selectTop(kFirstRows, body) +
                        QStringLiteral(") b%1").arg(branches.size() + 1);
    };
    for (qsizetype n = 0; n < alternatives.size(); ++n) {
        const Alternative& a = alternatives[n];
        const QString cond = QString(a.cond).replace(QLatin1String("%1"), t);
        const QString others = leftOut(alternatives, n, t);
        if (a.nameRanges.isEmpty()) {
            add(QStringLiteral("%1, s_fio.s_fio AS s_fio, %2.p103 FROM %2 LEFT JOIN s_fio ON %2.id_student = s_fio.id_student ")
                    .arg(key, t) +
                othersWhere(income, cond + others) +
                orderBy(QStringLiteral("s_fio.s_fio, %1.p103").arg(t), desc));
            continue;
        }
        for (const auto& [from, to] : a.nameRanges)
            add(QStringLiteral("%1, s_fio.s_fio AS s_fio, %2.p103 FROM s_fio INNER JOIN %2 ON %2.id_student = s_fio.id_student ")
                    .arg(key, t) +
                othersWhere(income, QStringLiteral("s_fio.s_fio >= :%1 AND s_fio.s_fio < :%2 AND EXISTS (SELECT 1 FROM Student "
                                                   "WHERE Student.id_student = s_fio.id_student AND "
                                                   "CASE WHEN %3 THEN 1 ELSE 0 END <> 0)")
                                        .arg(from, to, a.people) +
                                        others) +
                orderBy(QStringLiteral("s_fio.s_fio, %1.p103").arg(t), desc));
    }
    return QStringLiteral("SELECT %1.%2 FROM (").arg(t, QLatin1String(income ? "id_payment" : "id_Expense")) +
           branches.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") ") + t +
           orderBy(QStringLiteral("%1.s_fio, %1.p103").arg(t), desc);
}

QString SearchService::dayCondition(const QString& column, const QDate& day, QVariantMap& params)
{
    // The whole calendar day, whatever the time; the range keeps the index usable.
    params.insert(QStringLiteral("day_from"), QDateTime(day, QTime(0, 0)));
    params.insert(QStringLiteral("day_to"), QDateTime(day.addDays(1), QTime(0, 0)));
    return QStringLiteral("%1 >= :day_from AND %1 < :day_to").arg(column);
}

// Starts-with match on the ticked name edits: all of the student's columns
// or all of the employee's, as two alternatives, each finding its people
// first and their rows through the payer key. Empty when no edit is enabled.
QList<SearchService::Alternative> SearchService::nameCondition(QVariantMap& params) const
{
    const struct { const std::optional<QString>& text; const char* student; const char* teacher; } parts[] = {
        {m_in.surname, "p1", "p26"},
        {m_in.firstName, "p2", "p27"},
        {m_in.patronymic, "p3", "p28"},
    };
    QStringList s, t;
    int n = 0;
    for (const auto& p : parts) {
        if (!p.text)
            continue;
        const QString name = QStringLiteral("name%1").arg(++n);
        params.insert(name, *p.text + QLatin1Char('%'));
        s << dialect().likeCI(QLatin1String(p.student), QLatin1Char(':') + name);
        t << dialect().likeCI(QLatin1String(p.teacher), QLatin1Char(':') + name);
    }
    if (s.isEmpty())
        return {};
    const QString people = s.join(QStringLiteral(" AND "));
    // SQLite's LIKE is our own case-folding function, which no index serves:
    // the surname's case spellings become key ranges of its plain index.
    // PostgreSQL's ILIKE has trigram indexes; SQL Server's LIKE compares
    // without case and uses its index as it is.
    if (!dialect().likeCIUsesIndex() && m_in.surname) {
        const auto ranges = caseRanges(*m_in.surname);
        if (!ranges.isEmpty()) {
            s.prepend(QLatin1Char('(') + rangeCondition(QStringLiteral("p1"), ranges, QStringLiteral("sk"), params) +
                      QLatin1Char(')'));
            t.prepend(QLatin1Char('(') + rangeCondition(QStringLiteral("p26"), ranges, QStringLiteral("tk"), params) +
                      QLatin1Char(')'));
        }
    }
    // The student's name starts with the surname (trimmed, it starts with
    // its first non-space), so the surname's case spellings are key ranges
    // of the name too, which the first rows walk in the list's order.
    QList<std::pair<QString, QString>> nameRanges;
    if (m_in.surname) {
        // Few: each is a branch of the query; a shorter head only walks a
        // few more names.
        const auto ranges = caseRanges(*m_in.surname, 8);
        const bool bounded = std::all_of(ranges.cbegin(), ranges.cend(), [](const KeyRange& r) {
            return !r.to.isEmpty() && !r.from.front().isSpace() && !r.from.back().isSpace();
        });
        for (qsizetype i = 0; bounded && i < ranges.size(); ++i) {
            const QString from = QStringLiteral("fn%1").arg(2 * i + 1), to = QStringLiteral("fn%1").arg(2 * i + 2);
            params.insert(from, ranges[i].from);
            params.insert(to, ranges[i].to);
            nameRanges.push_back({from, to});
        }
    }
    return {{QStringLiteral("%1.id_student IN (SELECT id_student FROM Student WHERE ") + s.join(QStringLiteral(" AND ")) +
                 QLatin1Char(')'),
             true,
             QStringLiteral("EXISTS (SELECT 1 FROM Student WHERE Student.id_student = %1.id_student AND ") +
                 s.join(QStringLiteral(" AND ")) + QLatin1Char(')'),
             people, nameRanges},
            {QStringLiteral("%1.id_teacher IN (SELECT id_teacher FROM teacher WHERE ") + t.join(QStringLiteral(" AND ")) +
                 QLatin1Char(')'),
             false}};
}

// The order identity as two indexed alternatives: the extra number, or the
// main number where no extra one is set. The main number is compared as a
// number, matched only by its own plain spelling, as its text would be.
QString SearchService::orderCondition(const QString& typed, QVariantMap& params)
{
    bool ok = false;
    const qint64 number = typed.toLongLong(&ok);
    params.insert(QStringLiteral("order_no"), typed);
    params.insert(QStringLiteral("order_num"),
                  ok && QString::number(number) == typed ? QVariant(number) : QVariant(QMetaType::fromType<qint64>()));
    return QStringLiteral("(%1.p104_1 = :order_no OR (%1.p104 = :order_num AND COALESCE(%1.p104_1, '') = ''))");
}

// The rows of students an alternative finds by name, one source for each
// key range of their names: the students are taken off the name index alone,
// and only those with a row are looked up and tested. Expenses are few a
// student, the students a surname finds many (PostgreSQL's trigram index
// would read each of their rows).
QStringList SearchService::studentsByName(const Alternative& a, const QString& t)
{
    QStringList out;
    for (const auto& [from, to] : a.nameRanges)
        out << QStringLiteral("s_fio INNER JOIN %1 ON %1.id_student = s_fio.id_student WHERE s_fio.s_fio >= :%2 AND "
                              "s_fio.s_fio < :%3 AND CASE WHEN EXISTS (SELECT 1 FROM Student WHERE Student.id_student = "
                              "%1.id_student AND %4) THEN 1 ELSE 0 END <> 0")
                   .arg(t, from, to, a.people);
    return out;
}

// A row of a student's alternative has its student: a row without one is
// not looked up (a hashed lookup would read every student the search found).
QString SearchService::leftOut(const QList<Alternative>& alternatives, qsizetype n, const QString& t)
{
    QString out;
    for (qsizetype i = 0; i < n; ++i) {
        const Alternative& a = alternatives[i];
        const QString test = QString(a.rowCond.isEmpty() ? a.cond : a.rowCond).replace(QLatin1String("%1"), t);
        out += a.ofStudents ? QStringLiteral(" AND CASE WHEN %1.id_student IS NULL THEN 0 WHEN %2 THEN 1 ELSE 0 END = 0").arg(t, test)
                            : QStringLiteral(" AND CASE WHEN %1 THEN 1 ELSE 0 END = 0").arg(test);
    }
    return out;
}

// Alternatives of a condition split the table's rows into branches of a
// UNION ALL that the list starts from, each taking only the rows no earlier
// one took: every row is listed once, as the whole-row DISTINCT did, and
// each branch reads through its own index. Started from the plain table,
// PostgreSQL joins every row before it filters.
void SearchService::runSearch(const QList<Alternative>& alternatives, const QVariantMap& params, bool nameJoins)
{
    TDM_Smeta* dm = &m_dm;
    QVariantMap p = params;
    if (m_in.family != Family::Listener)
        p.insert(QStringLiteral("uid"), dm->CurrentUserId());
    auto forTable = [&](const QString& cond, const char* table) {
        if (!cond.contains(QLatin1String("%1")))
            return cond;
        return QString(cond).arg(QLatin1String(table));
    };
    // The list as the window shows it, and the source that lists it whole.
    struct Lists {
        QString cond, source;
    };
    auto parts = [&](bool income, bool keys = false) -> Lists {
        const char* table = income ? "payment" : "Expense";
        const QString t = QLatin1String(table);
        if (alternatives.size() == 1)
            return {forTable(alternatives.first().cond, table), {}};
        // A key query in the list's first order reads only the columns its
        // condition and order read, not every payment column of every row.
        const bool narrow = keys && (income ? m_in.incomeSort == SearchInput::defaultIncomeSort() : m_in.expenseSort == SearchInput::defaultExpenseSort());
        const QString columns =
            narrow ? QStringLiteral("%1.%2, %1.id_abiturient, %1.%3, %1.p103, s_fio.s_fio AS s_fio")
                         .arg(t, QLatin1String(income ? "id_payment" : "id_Expense"),
                              QLatin1String(income ? "id_faculty" : "id_kassa"))
                   : QStringLiteral("%1.*, s_fio.s_fio AS s_fio, s_fio.idid AS idid").arg(t);
        // Each branch brings its rows' student names along. Income has some
        // ten rows a student: joined inner, they are read with the students
        // the search matched, not looked up again for every listed row
        // (PostgreSQL would read every student to do that). Expenses are few
        // a student: their rows come first and only their students are read.
        QStringList branches;
        for (qsizetype n = 0; n < alternatives.size(); ++n) {
            const Alternative& a = alternatives[n];
            if (!income && !a.nameRanges.isEmpty() && textInCodePointOrder()) {
                for (const QString& range : studentsByName(a, t))
                    branches << QStringLiteral("SELECT %1 FROM ").arg(columns) + range + leftOut(alternatives, n, t);
                continue;
            }
            branches << QStringLiteral("SELECT %1 FROM %2 %3 JOIN s_fio ON %2.id_student = s_fio.id_student WHERE ")
                                .arg(columns, t, a.ofStudents && income ? QStringLiteral("INNER") : QStringLiteral("LEFT")) +
                            forTable(a.cond, table) + leftOut(alternatives, n, t);
        }
        return {{}, QLatin1Char('(') + branches.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") ") + t};
    };
    auto listSql = [&](bool income, const Lists& l, bool keys = false) {
        return income ? incomeSql(l.cond, nameJoins, l.source, keys) : expenseSql(l.cond, nameJoins, l.source, keys);
    };
    auto bind = [&](Dataset* ds, const QString& text) {
        for (auto it = p.cbegin(); it != p.cend(); ++it)
            if (text.contains(QLatin1Char(':') + it.key()))
                ds->setParam(it.key(), it.value());
    };
    auto openList = [&](Dataset* ds, bool income) {
        const Lists l = parts(income);
        const QString text = listSql(income, l);
        ds->close(true);
        ds->setSql(QString());
        ds->setSql(text);
        ds->clearParams();
        bind(ds, text);
        if (m_in.family != Family::Others) {
            ds->open();
            return;
        }
        // A long list shows its first screens at once: the keys of its first
        // rows in its order, those rows read whole; the rest follows.
        const char* table = income ? "payment" : "Expense";
        QString keys = firstKeysByName(income, alternatives);
        if (keys.isEmpty())
            keys = listSql(income, parts(income, true), true);
        const QString first =
            listSql(income, {{}, QStringLiteral("(SELECT %1.*, s_fio.s_fio AS s_fio, s_fio.idid AS idid FROM %1 "
                                                "LEFT JOIN s_fio ON %1.id_student = s_fio.id_student WHERE %1.%2 IN (")
                                     .arg(QLatin1String(table), QLatin1String(income ? "id_payment" : "id_Expense")) +
                                 dialect().selectTop(kFirstRows, keys.mid(7)) + QStringLiteral(")) ") +
                                 QLatin1String(table)});
        bind(ds, first);
        ds->openFirstRows(first, kFirstRows);
    };
    openList(dm->ADOQ_Payment, true);
    openList(dm->ADOQ_Expense, false);
}

// --------------------------------------------------------------- the modes

SearchService::SearchService(TDM_Smeta& dm) : m_dm(dm) {}

const SqlDialect& SearchService::dialect() const { return m_dm.ADOCon->dialect(); }

Refusal SearchService::refusal(const SearchInput& in)
{
    if (in.family != Family::Others)
        return Refusal::None;
    switch (in.mode) {
    case Mode::Name:
        if (!in.surname && !in.firstName && !in.patronymic)
            return Refusal::NothingToSearchBy;
        // Without a surname the search would read the whole journal.
        if (!in.surname || in.surname->trimmed().isEmpty())
            return Refusal::NoSurname;
        return Refusal::None;
    case Mode::Speciality:
    case Mode::Target:
        return in.key.isNull() || !in.key.isValid() ? Refusal::NothingToSearchBy : Refusal::None;
    case Mode::Order:
    case Mode::Date:
        return Refusal::None;
    }
    return Refusal::None;
}

Refusal SearchService::run(const SearchInput& in)
{
    if (const Refusal r = refusal(in); r != Refusal::None)
        return r;
    m_in = in;
    QVariantMap params;
    auto one = [&](const QString& cond, bool nameJoins = false) {
        runSearch(QList<Alternative>{{cond, false}}, params, nameJoins);
    };
    if (in.family == Family::Abiturient) {
        if (in.mode == Mode::Name) {
            params.insert(QStringLiteral("ab_name"), QLatin1Char('%') + in.namePart + QLatin1Char('%'));
            one(dialect().likeCI(QStringLiteral("ab_fio.ab_fio"), QStringLiteral(":ab_name")));
        } else {
            one(dayCondition(QStringLiteral("%1.p103"), in.day, params));
        }
        return Refusal::None;
    }
    if (in.family == Family::Listener) {
        if (in.mode == Mode::Name) {
            params.insert(QStringLiteral("s_name"), QLatin1Char('%') + in.namePart + QLatin1Char('%'));
            one(dialect().likeCI(QStringLiteral("s_fio.s_fio"), QStringLiteral(":s_name")));
        } else {
            one(dayCondition(QStringLiteral("%1.p103"), in.day, params));
        }
        return Refusal::None;
    }
    switch (in.mode) {
    case Mode::Order:
        one(orderCondition(in.orderNumber, params));
        break;
    case Mode::Name: {
        const QList<Alternative> cond = nameCondition(params);
        runSearch(cond, params, true);
        break;
    }
    case Mode::Speciality:
        params.insert(QStringLiteral("key"), in.key);
        one(QStringLiteral("%1.id_speciality = :key"));
        break;
    case Mode::Target:
        params.insert(QStringLiteral("key"), in.key);
        one(QStringLiteral("%1.id_uslug = :key"));
        break;
    case Mode::Date:
        one(dayCondition(QStringLiteral("%1.p103"), in.day, params));
        break;
    }
    return Refusal::None;
}

} // namespace journal
