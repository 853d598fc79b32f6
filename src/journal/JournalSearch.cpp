// The journal's searches: five query shapes, one condition per mode, the
// cashier's text always bound as a parameter.
#include "TForm3.h"
#include "JournalSearchName.h"

#include "DataGrid.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "Prompter.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

namespace {

const SqlDialect& dialect() { return DM_Smeta->ADOCon->dialect(); }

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

QString TForm3::orderBy(const QString& sort, bool desc) const
{
    return desc ? QStringLiteral(" ORDER BY %1 DESC").arg(sort) : QStringLiteral(" ORDER BY %1").arg(sort);
}

// Income of the cashier's faculties, expenses of the cashier's desk; an
// applicant's rows are listed on their own page.
QString TForm3::othersWhere(bool income, const QString& cond) const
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

QString TForm3::incomeSql(Family f, const QString& cond, bool nameJoins, const QString& source, bool keys) const
{
    // The join implies a listener; said outright, the planners count only
    // listeners' rows and start from them.
    if (f == Family::Listener)
        return QStringLiteral("SELECT payment.*, s_fio.s_fio AS FIO FROM payment "
                              "INNER JOIN s_fio ON payment.id_slushatel = s_fio.id_student "
                              "WHERE payment.id_slushatel IS NOT NULL AND ") + cond;
    if (f == Family::Abiturient) {
        QString sort = IncomeSort;
        if (sort == defaultIncomeSort())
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
               cond + orderBy(sort, IncomeDesc);
    }
    // One row per payment: the cashier's faculties are a key set, so no join
    // multiplies rows and the name views are joined per listed row, unless
    // the source brings the student's name along.
    const QString names = source.isEmpty() ? QStringLiteral("s_fio") : QStringLiteral("payment");
    const QString from = source.isEmpty() ? QStringLiteral("payment") : source;
    const QString where = othersWhere(true, cond);
    if (keys) {
        const QString sort = keyNames(keySort(IncomeSort, names), "payment", !source.isEmpty());
        return QStringLiteral("SELECT payment.id_payment FROM ") + from + keyJoins("payment", sort, nameJoins) + where +
               orderBy(sort, IncomeDesc);
    }
    return QStringLiteral("SELECT payment.p104_1, CONCAT(") + idPrefix(names) +
           QStringLiteral(", ") + payerName(QStringLiteral("payment"), names) +
           QStringLiteral(") AS FIO, specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
           paymentColumns() + QStringLiteral(", %1.s_fio AS s_fio FROM ").arg(names) + from + QLatin1Char(' ') +
           listJoins("payment", nameJoins, !source.isEmpty()) + where + orderBy(sortOver(IncomeSort, names), IncomeDesc);
}

QString TForm3::expenseSql(Family f, const QString& cond, bool nameJoins, const QString& source, bool keys) const
{
    if (f == Family::Listener)
        return QStringLiteral("SELECT Expense.*, s_fio.s_fio AS FIO FROM Expense "
                              "INNER JOIN s_fio ON Expense.id_slushatel = s_fio.id_student "
                              "WHERE Expense.id_slushatel IS NOT NULL AND ") + cond;
    if (f == Family::Abiturient)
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
        const QString sort = keyNames(keySort(ExpenseSort, names), "Expense", !source.isEmpty());
        return QStringLiteral("SELECT Expense.id_Expense FROM ") + from + keyJoins("Expense", sort, nameJoins) + where +
               orderBy(sort, ExpenseDesc);
    }
    return QStringLiteral("SELECT Expense.p104_1, Expense.id_abiturient, ") +
           payerName(QStringLiteral("Expense"), names) +
           QStringLiteral(" AS FIO, specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
           expenseColumns() + QStringLiteral(", %1.s_fio AS s_fio FROM ").arg(names) + from + QLatin1Char(' ') +
           listJoins("Expense", nameJoins, !source.isEmpty()) + where + orderBy(sortOver(ExpenseSort, names), ExpenseDesc);
}

bool TForm3::textInCodePointOrder() const
{
    // Upper case before lower, Я before а, ё after я: only code point order
    // (SQLite's, PostgreSQL's C and C.UTF-8) has all three; a linguistic
    // order puts a before Z.
    if (m_codePointOrder < 0)
        m_codePointOrder = DM_Smeta->ADOCon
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
QString TForm3::firstKeysByName(bool income, const QList<Alternative>& alternatives) const
{
    const bool ownOrder = income ? IncomeSort == defaultIncomeSort() : ExpenseSort == defaultExpenseSort();
    const bool desc = income ? IncomeDesc : ExpenseDesc;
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

QString TForm3::dayCondition(const QString& column, const QDate& day, QVariantMap& params)
{
    // The whole calendar day, whatever the time; the range keeps the index usable.
    params.insert(QStringLiteral("day_from"), QDateTime(day, QTime(0, 0)));
    params.insert(QStringLiteral("day_to"), QDateTime(day.addDays(1), QTime(0, 0)));
    return QStringLiteral("%1 >= :day_from AND %1 < :day_to").arg(column);
}

// Starts-with match on the ticked name edits: all of the student's columns
// or all of the employee's, as two alternatives, each finding its people
// first and their rows through the payer key. Empty when no edit is enabled.
QList<TForm3::Alternative> TForm3::nameCondition(const QString&, QVariantMap& params) const
{
    const struct { QLineEdit* edit; const char* student; const char* teacher; } parts[] = {
        {LabeledEdit2, "p1", "p26"},
        {LabeledEdit3, "p2", "p27"},
        {LabeledEdit4, "p3", "p28"},
    };
    QStringList s, t;
    int n = 0;
    for (const auto& p : parts) {
        if (!p.edit->isEnabled())
            continue;
        const QString name = QStringLiteral("name%1").arg(++n);
        params.insert(name, p.edit->text() + QLatin1Char('%'));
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
    if (dialect().backend() == Backend::SQLite && LabeledEdit2->isEnabled()) {
        const auto ranges = journal::caseRanges(LabeledEdit2->text());
        if (!ranges.isEmpty()) {
            s.prepend(QLatin1Char('(') + journal::rangeCondition(QStringLiteral("p1"), ranges, QStringLiteral("sk"), params) +
                      QLatin1Char(')'));
            t.prepend(QLatin1Char('(') + journal::rangeCondition(QStringLiteral("p26"), ranges, QStringLiteral("tk"), params) +
                      QLatin1Char(')'));
        }
    }
    // The student's name starts with the surname (trimmed, it starts with
    // its first non-space), so the surname's case spellings are key ranges
    // of the name too, which the first rows walk in the list's order.
    QList<std::pair<QString, QString>> nameRanges;
    if (LabeledEdit2->isEnabled()) {
        // Few: each is a branch of the query; a shorter head only walks a
        // few more names.
        const auto ranges = journal::caseRanges(LabeledEdit2->text(), 8);
        const bool bounded = std::all_of(ranges.cbegin(), ranges.cend(), [](const journal::KeyRange& r) {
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
QString TForm3::orderCondition(const QString& typed, QVariantMap& params)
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
QStringList TForm3::studentsByName(const Alternative& a, const QString& t)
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
QString TForm3::leftOut(const QList<Alternative>& alternatives, qsizetype n, const QString& t)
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

void TForm3::runSearch(Family f, const QString& cond, const QVariantMap& params, bool nameJoins)
{
    runSearch(f, QList<Alternative>{{cond, false}}, params, nameJoins);
}

// Alternatives of a condition split the table's rows into branches of a
// UNION ALL that the list starts from, each taking only the rows no earlier
// one took: every row is listed once, as the whole-row DISTINCT did, and
// each branch reads through its own index. Started from the plain table,
// PostgreSQL joins every row before it filters.
void TForm3::runSearch(Family f, const QList<Alternative>& alternatives, const QVariantMap& params, bool nameJoins)
{
    // The lists are read anew: a change pending in them is asked about first.
    if (!CheckUnsaved())
        return;
    TDM_Smeta* dm = DM_Smeta;
    QVariantMap p = params;
    if (f != Family::Listener)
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
        const bool narrow = keys && (income ? IncomeSort == defaultIncomeSort() : ExpenseSort == defaultExpenseSort());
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
        return income ? incomeSql(f, l.cond, nameJoins, l.source, keys) : expenseSql(f, l.cond, nameJoins, l.source, keys);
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
        if (f != Family::Others) {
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

void TForm3::runOthersMode(Mode m)
{
    QVariantMap params;
    switch (m) {
    case Mode::Order:
        runSearch(Family::Others, orderCondition(LabeledEdit1->text(), params), params);
        break;
    case Mode::Name: {
        const QList<Alternative> cond = nameCondition({}, params);
        if (cond.isEmpty())
            return;   // no name part is ticked: nothing to search by
        // Without a surname the search would read the whole journal.
        if (!LabeledEdit2->isEnabled() || LabeledEdit2->text().trimmed().isEmpty()) {
            Prompter::instance().notify(
                QStringLiteral("Введите фамилию или её начало: без неё поиск по ФИО не выполняется."));
            return;
        }
        runSearch(Family::Others, cond, params, true);
        break;
    }
    case Mode::Speciality:
        if (!DBLookupComboboxEh1->hasValue())
            return;
        params.insert(QStringLiteral("key"), DBLookupComboboxEh1->keyValue());
        runSearch(Family::Others, QStringLiteral("%1.id_speciality = :key"), params);
        break;
    case Mode::Target:
        if (!DBLookupComboboxEh2->hasValue())
            return;
        params.insert(QStringLiteral("key"), DBLookupComboboxEh2->keyValue());
        runSearch(Family::Others, QStringLiteral("%1.id_uslug = :key"), params);
        break;
    case Mode::Date:
        runSearch(Family::Others, dayCondition(QStringLiteral("%1.p103"), DateTimePicker1->date(), params), params);
        break;
    }
}

void TForm3::OrderSearch() { guard([&] { runOthersMode(Mode::Order); }); }
void TForm3::NameSearch() { guard([&] { runOthersMode(Mode::Name); }); }
void TForm3::SpecialitySearch() { guard([&] { runOthersMode(Mode::Speciality); }); }
void TForm3::TargetSearch() { guard([&] { runOthersMode(Mode::Target); }); }
void TForm3::DateSearch() { guard([&] { runOthersMode(Mode::Date); }); }

void TForm3::AbiturientNameSearch()
{
    guard([&] {
        QVariantMap params;
        params.insert(QStringLiteral("ab_name"), QLatin1Char('%') + Ab_Student_FIO_Edt->text() + QLatin1Char('%'));
        runSearch(Family::Abiturient, dialect().likeCI(QStringLiteral("ab_fio.ab_fio"), QStringLiteral(":ab_name")),
                  params);
    });
}

void TForm3::AbiturientDateSearch()
{
    guard([&] {
        QVariantMap params;
        runSearch(Family::Abiturient, dayCondition(QStringLiteral("%1.p103"), DateTimePicker2->date(), params), params);
    });
}

void TForm3::SpeedButton1Click()
{
    if (RadioButton6->isChecked())
        AbiturientNameSearch();
    else if (RadioButton7->isChecked())
        AbiturientDateSearch();
}

void TForm3::SpeedButton4Click()
{
    guard([&] {
        QVariantMap params;
        if (RadioButton9->isChecked()) {
            params.insert(QStringLiteral("s_name"), QLatin1Char('%') + Edit1->text() + QLatin1Char('%'));
            runSearch(Family::Listener, dialect().likeCI(QStringLiteral("s_fio.s_fio"), QStringLiteral(":s_name")),
                      params);
        } else if (RadioButton10->isChecked()) {
            runSearch(Family::Listener, dayCondition(QStringLiteral("%1.p103"), DateTimePicker3->date(), params),
                      params);
        }
    });
}

void TForm3::SpeedButton3Click()
{
    QWidget* w = focusWidget();
    if (w && w->parentWidget() && qobject_cast<LookupBox*>(w->parentWidget()))
        w = w->parentWidget();   // the editable box's own line edit
    if (!w)
        return;
    QWidget* box = w->parentWidget();
    if (box != GroupBox1 && box != GroupBox2 && box != GroupBox3 && box != GroupBox4 && box != GroupBox5)
        return;
    if (w == LabeledEdit1) OrderSearch();
    else if (w == LabeledEdit2 || w == LabeledEdit3 || w == LabeledEdit4) NameSearch();
    else if (w == DBLookupComboboxEh1) SpecialitySearch();
    else if (w == DBLookupComboboxEh2) TargetSearch();
    else if (w == DateTimePicker1) DateSearch();
}

// --------------------------------------------------------------- sorting

namespace {
// The list's sort expression for a sortable title of the income grid.
QString incomeSortOf(const QString& field)
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("fio"), QStringLiteral("s_fio")},
        {QStringLiteral("speciality"), QStringLiteral("Speciality")},
        {QStringLiteral("p104"), QStringLiteral("p104")},
        {QStringLiteral("p104_1"), QStringLiteral("p104_1")},
        {QStringLiteral("v_opl"), QStringLiteral("v_opl")},
        {QStringLiteral("p102"), QStringLiteral("p102")},
        {QStringLiteral("p103"), QStringLiteral("p103")},
        {QStringLiteral("year"), QStringLiteral("Year")},
    };
    return map.value(field.toLower());
}
} // namespace

void TForm3::rerunCurrentSearch()
{
    const int page = PageControl2->currentIndex();
    if (page == 0) {
        if (RadioButton1->isChecked()) runOthersMode(Mode::Order);
        else if (RadioButton3->isChecked()) runOthersMode(Mode::Speciality);
        else if (RadioButton4->isChecked()) runOthersMode(Mode::Target);
        else if (RadioButton5->isChecked()) runOthersMode(Mode::Date);
        else if (RadioButton2->isChecked()) runOthersMode(Mode::Name);
    } else if (page == 1) {
        if (RadioButton6->isChecked()) AbiturientNameSearch();
        else if (RadioButton7->isChecked()) AbiturientDateSearch();
    }
}

void TForm3::DBGridEh1TitleBtnClick(const QString& field)
{
    guard([&] {
        const QString sort = incomeSortOf(field);
        if (sort.isEmpty())
            return;
        // Asked before the order changes: a change whose post fails keeps the list as it is.
        if (PageControl2->currentIndex() != 2 && !CheckUnsaved())
            return;
        // The marker still shows its state from before this click.
        const bool desc = DBGridEh1->sortMarker(field) == SortMarker::First;
        IncomeSort = sort;
        (incomeTabActive() ? IncomeDesc : ExpenseDesc) = desc;
        rerunCurrentSearch();
    });
}

void TForm3::DBGridEh3TitleBtnClick(const QString& field)
{
    guard([&] {
        if (field.compare(QLatin1String("FIO"), Qt::CaseInsensitive) != 0)
            return;
        if (PageControl2->currentIndex() != 2 && !CheckUnsaved())
            return;
        const bool desc = DBGridEh3->sortMarker(field) == SortMarker::First;
        ExpenseSort = QStringLiteral("s_fio.s_fio");
        (incomeTabActive() ? IncomeDesc : ExpenseDesc) = desc;
        rerunCurrentSearch();
    });
}
