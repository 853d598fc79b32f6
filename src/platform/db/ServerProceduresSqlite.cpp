#include "ServerProceduresImpl.h"

#include "Connection.h"

// SQLite has no procedures and no logins: the procedures run here as
// ordinary statements on the same file, GET_USER as the login defines it.
// The clock is the connection's, so tests can move the day.

namespace {

// Parameters bound once each; the day as 'yyyy-mm-dd' from 'dd.mm.yyyy'.
const char* kDayParams =
    "WITH a AS (SELECT :date AS dt, CAST(:id_user AS INTEGER) AS u, CAST(:income AS INTEGER) AS inc, %1),"
    " b AS (SELECT substr(dt, 7, 4) || '-' || substr(dt, 4, 2) || '-' || substr(dt, 1, 2) AS d0,"
    "  (SELECT lower(ZKR_login) FROM ZKR_User WHERE id_ZKR_user = a.u) AS lg, inc, %2 FROM a),"
    " prm AS (SELECT d0, date(d0, '+1 day') AS d1, lg, inc, %2 FROM b) ";

} // namespace

QVariantList SqliteProcedures::getUser(const QVariantList& args)
{
    return clientprocs::call(QStringLiteral("GET_USER"), m_c, args);
}

QString SqliteProcedures::facultiesForUserSql() const
{
    // A user reaches faculties through the cash desk: ZKR_User gives id_kassa, and KasFak lists
    // the faculties of that desk. The p23 names need their quotes, since a bare hyphen would be
    // read as a minus.
    return QStringLiteral(
        "SELECT f.id_faculty, f.\"p23-1\", f.\"p23-2\", f.RS_opl, f.id_vuz "
        "FROM faculty f "
        "JOIN KasFak kf ON kf.id_faculty = f.id_faculty "
        "JOIN ZKR_User u ON u.id_kassa = kf.id_kassa "
        "WHERE u.id_ZKR_user = :id_user "
        "ORDER BY f.\"p23-1\"");
}

QString SqliteProcedures::getNumSql() const
{
    // The prefix turns '05.09.2024' into d0 '2024-09-05' and d1 '2024-09-06'. The half-open range
    // then takes in '2024-09-05 23:59:59' as text without calling a function on p103. An unknown
    // user leaves lg null and so matches no row. The result is the day's highest p104 for that
    // payment type, or no row.
    return QString::fromLatin1(kDayParams)
               .arg(QStringLiteral("CAST(:id_v_opl AS INTEGER) AS t"), QStringLiteral("t"))
        + QStringLiteral(
              "SELECT x.p104 FROM ("
              " SELECT p.p104 FROM payment p, prm"
              "  WHERE prm.inc = 1 AND p.p103 >= prm.d0 AND p.p103 < prm.d1"
              "    AND p.id_v_opl = prm.t AND p.p104 IS NOT NULL AND lower(p.ZKR_USER) = prm.lg"
              " UNION ALL"
              " SELECT e.p104 FROM Expense e, prm"
              "  WHERE prm.inc <> 1 AND e.p103 >= prm.d0 AND e.p103 < prm.d1"
              "    AND e.id_v_opl = prm.t AND e.p104 IS NOT NULL AND lower(e.ZKR_USER) = prm.lg"
              ") x ORDER BY x.p104 DESC LIMIT 1");
}

QString SqliteProcedures::getThreeNumsSql() const
{
    // The inner query keeps the three newest rows and the outer one puts them back in ascending
    // order: keys 4, 7, 9, 12 become 12, 9, 7 and then 7, 9, 12. Blank numbers are filtered out
    // before LIMIT, so they don't use up a place. A list value of 1 picks p104, any other p104_1.
    return QString::fromLatin1(kDayParams)
               .arg(QStringLiteral("CAST(:list AS INTEGER) AS lst"), QStringLiteral("lst"))
        + QStringLiteral(
              "SELECT y.p104 FROM ("
              " SELECT x.p104, x.k FROM ("
              "  SELECT CASE WHEN prm.lst = 1 THEN CAST(p.p104 AS TEXT) ELSE p.p104_1 END AS p104,"
              "         p.id_payment AS k"
              "    FROM payment p, prm"
              "   WHERE prm.inc = 1 AND p.p103 >= prm.d0 AND p.p103 < prm.d1"
              "     AND lower(p.ZKR_USER) = prm.lg"
              "  UNION ALL"
              "  SELECT CASE WHEN prm.lst = 1 THEN CAST(e.p104 AS TEXT) ELSE e.p104_1 END,"
              "         e.id_expense"
              "    FROM Expense e, prm"
              "   WHERE prm.inc <> 1 AND e.p103 >= prm.d0 AND e.p103 < prm.d1"
              "     AND lower(e.ZKR_USER) = prm.lg"
              " ) x WHERE x.p104 IS NOT NULL AND x.p104 <> ''"
              " ORDER BY x.k DESC LIMIT 3"
              ") y ORDER BY y.k");
}

void SqliteProcedures::doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear)
{
    // Only services listed in pay_educ count. COALESCE turns the null sum of no payments into 0.
    const double paid = m_c.scalar(QStringLiteral(
        "SELECT COALESCE(SUM(p102), 0) FROM payment "
        "WHERE id_abiturient = :a AND id_speciality = :s AND id_a_year = :y "
        "AND id_uslug IN (SELECT id_uslug FROM pay_educ)"),
        {{QStringLiteral("a"), idAbiturient}, {QStringLiteral("s"), idSpeciality},
         {QStringLiteral("y"), idAYear}}).toDouble();
    const double price = m_c.scalar(QStringLiteral(
        "SELECT price FROM price_list WHERE id_speciality = :s AND id_rate = :r AND id_a_year = :y"),
        {{QStringLiteral("s"), idSpeciality}, {QStringLiteral("r"), idRate},
         {QStringLiteral("y"), idAYear}}).toDouble();
    // Without the paid > 0 test, a price of 0 would mark an applicant who has paid nothing. A null
    // Takebackdocs counts as 0, so such rows are still updated.
    if (paid > 0 && paid >= price) {
        m_c.exec(QStringLiteral(
            "UPDATE ReceptInfo SET Recom_for_reccept = 1 "
            "WHERE IDStudent = :a AND Speciality = :s AND COALESCE(Takebackdocs, 0) = 0"),
            {{QStringLiteral("a"), idAbiturient}, {QStringLiteral("s"), idSpeciality}});
    }
}

QDateTime SqliteProcedures::serverNow()
{
    return m_c.clockNow();
}

QString SqliteProcedures::orderPrintSql() const
{
    return {};
}

QString SqliteProcedures::closeDaySql() const
{
    return {};
}

QString SqliteProcedures::reopenDaySql() const
{
    return {};
}

QString SqliteProcedures::bankConfirmSql() const
{
    return {};
}
