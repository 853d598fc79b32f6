#include "ServerProceduresImpl.h"

#include "Connection.h"

// SQLite has no procedures and no logins: GET_USER and the others run here
// as ordinary statements on the same file. The clock is the connection's, so
// tests can move the day.

namespace {

QDateTime readDateTime(const QVariant& v)
{
    if (v.isNull())
        return {};
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    const QString s = v.toString();
    QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid())
        dt = QDateTime(QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return dt;
}

// Parameters bound once each; the day as 'yyyy-mm-dd' from 'dd.mm.yyyy'.
const char* kDayParams =
    "WITH a AS (SELECT :date AS dt, CAST(:id_user AS INTEGER) AS u, CAST(:income AS INTEGER) AS inc, %1),"
    " b AS (SELECT substr(dt, 7, 4) || '-' || substr(dt, 4, 2) || '-' || substr(dt, 1, 2) AS d0,"
    "  (SELECT lower(ZKR_login) FROM ZKR_User WHERE id_ZKR_user = a.u) AS lg, inc, %2 FROM a),"
    " prm AS (SELECT d0, date(d0, '+1 day') AS d1, lg, inc, %2 FROM b) ";

} // namespace

QVariantList SqliteProcedures::getUser(const QVariantList& args)
{
    using namespace serverprocs;
    const QString login = args.value(0).toString();
    const QString digest = args.value(1).toString().trimmed().toUpper();
    const QVariant newDigest = newDigestArgument(args.value(2));
    const QDateTime now = m_c.clockNow();

    Transaction tx(m_c);
    // No settings row: no version to enforce, the default shift.
    const ResultSet settings = m_c.select(QStringLiteral(
        "SELECT newest_version, text_shift FROM ZKR_LoginSettings WHERE id_login_settings = 1"));
    const QVariant newestVersion = settings.isEmpty() ? QVariant(QMetaType::fromType<int>()) : settings.value(0, 0);
    const int shift = settings.isEmpty() || settings.value(0, 1).isNull() ? 7 : settings.value(0, 1).toInt();

    const ResultSet r = m_c.select(QStringLiteral(
        "SELECT u.id_ZKR_user, a.pass_digest, a.pass_changed, a.sql_login, a.sql_password "
        "FROM ZKR_User u JOIN ZKR_UserAuth a ON a.id_ZKR_user = u.id_ZKR_user "
        "WHERE lower(u.ZKR_login) = lower(:login) AND u.visible = 1"),
        {{QStringLiteral("login"), login}});

    auto log = [&](bool accepted, const QString& message) {
        m_c.exec(QStringLiteral(
            "INSERT INTO ZKR_LoginLog (login, app, ip, comp, accepted, message, log_date) "
            "VALUES (:login, :app, :ip, :comp, :ok, :msg, :at)"),
            {{QStringLiteral("login"), login.left(50)},
             {QStringLiteral("app"), args.value(3).toString().left(50)},
             {QStringLiteral("ip"), args.value(4).toString().left(50)},
             {QStringLiteral("comp"), args.value(5).toString().left(255)},
             {QStringLiteral("ok"), accepted ? 1 : 0},
             {QStringLiteral("msg"), message},
             {QStringLiteral("at"), sqliteDateTimeText(now)}});
    };
    auto answer = [&](const QString& sqlLogin, const QString& sqlPassword, const QVariant& id,
                      int state, const QString& message) {
        tx.commit();
        return QVariantList{shiftForWorkstation(sqlLogin, shift), shiftForWorkstation(sqlPassword, shift), id,
                            state, message, newestVersion};
    };

    if (r.isEmpty() || digest != r.value(0, 1).toString().trimmed().toUpper()) {
        const QString msg = QStringLiteral("Неверный логин или пароль.");
        log(false, msg);
        return answer({}, {}, QVariant(QMetaType::fromType<int>()), 0, msg);
    }
    const int id = r.value(0, 0).toInt();
    QDateTime changed = readDateTime(r.value(0, 2));

    if (!newDigest.isNull()) {
        if (newDigest.toString() == digest) {
            const QString msg = QStringLiteral("Новый пароль должен отличаться от прежнего.");
            log(false, msg);
            return answer({}, {}, id, 0, msg);
        }
        changed = QDateTime(now.date(), now.time());
        m_c.exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_digest = :d, pass_changed = :t "
                                "WHERE id_ZKR_user = :id"),
                 {{QStringLiteral("d"), newDigest},
                  {QStringLiteral("t"), sqliteDateTimeText(changed)},
                  {QStringLiteral("id"), id}});
    }

    const int state = changed.isValid()
        ? kPasswordValidDays - int(changed.date().daysTo(now.date()))
        : -1;
    log(state >= 0, QString());
    if (state < 0)
        return answer({}, {}, id, state, QString());
    return answer(r.value(0, 3).toString(), r.value(0, 4).toString(), id, state, QString());
}

QString SqliteProcedures::facultiesForUserSql() const
{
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
