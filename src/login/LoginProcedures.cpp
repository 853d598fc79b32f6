#include "LoginProcedures.h"

#include "Connection.h"
#include "Cp1251.h"
#include "ServerProcedures.h"
#include "SqlDialect.h"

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
    // Last resort: a readable date with an unreadable time counts from midnight. If the date fails
    // too, the result is invalid, which the caller treats as an expired password.
    if (!dt.isValid())
        dt = QDateTime(QDate::fromString(s.left(10), QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    return dt;
}

// Until when the login is locked out at now, or an invalid time: the last
// kLockoutFailures wrong passwords for it since its last accepted login,
// whatever the letter case. Only the last two spans of the log can hold
// such a run, which the date index finds.
QDateTime lockedUntil(Connection& c, const QString& login, const QDateTime& now)
{
    using namespace loginrules;
    const QVariantMap params{{QStringLiteral("login"), login.left(50)},
                             {QStringLiteral("since"), sqliteDateTimeText(now.addSecs(-2 * 60 * kLockoutMinutes))}};
    const ResultSet r = c.select(QStringLiteral(
        "SELECT log_date FROM ZKR_LoginLog "
        "WHERE log_date >= :since AND lower(login) = lower(:login) AND wrong_password = 1 "
        "AND id_login_log > COALESCE((SELECT max(a.id_login_log) FROM ZKR_LoginLog a "
        "    WHERE a.log_date >= :since AND lower(a.login) = lower(:login) AND a.accepted = 1), 0) "
        "ORDER BY id_login_log DESC LIMIT %1").arg(kLockoutFailures), params);
    if (r.rows.size() < kLockoutFailures)
        return {};
    const QDateTime last = readDateTime(r.value(0, 0));
    const QDateTime first = readDateTime(r.value(kLockoutFailures - 1, 0));
    const QDateTime until = last.addSecs(60 * kLockoutMinutes);
    if (first.secsTo(last) >= 60 * kLockoutMinutes || now >= until)
        return {};
    return until;
}

// What a locked-out login is told: the minutes left, rounded up.
QString lockoutMessage(const QDateTime& until, const QDateTime& now)
{
    const qint64 minutes = qMax<qint64>(1, (now.msecsTo(until) + 59999) / 60000);
    return QStringLiteral("Вход заблокирован после %1 неверных паролей. Повторите через %2 мин.")
        .arg(loginrules::kLockoutFailures)
        .arg(minutes);
}

} // namespace

namespace loginrules {

QString shiftForWorkstation(const QString& plain, int shift)
{
    QByteArray bytes = toCp1251(plain);
    for (char& b : bytes)
        b = char((static_cast<unsigned char>(b) - shift) & 0xFF);
    return fromCp1251(bytes);
}

QVariantList getUserOnSqlite(Connection& c, const QVariantList& args)
{
    using serverprocs::newDigestArgument;
    const QString login = args.value(0).toString();
    const QString digest = args.value(1).toString().trimmed().toUpper();
    const QVariant newDigest = newDigestArgument(args.value(2));
    const QDateTime now = c.clockNow();

    Transaction tx(c);
    // No settings row: no version to enforce, the default shift.
    const ResultSet settings = c.select(QStringLiteral(
        "SELECT newest_version, text_shift FROM ZKR_LoginSettings WHERE id_login_settings = 1"));
    const QVariant newestVersion = settings.isEmpty() ? QVariant(QMetaType::fromType<int>()) : settings.value(0, 0);
    const int shift = settings.isEmpty() || settings.value(0, 1).isNull() ? 7 : settings.value(0, 1).toInt();

    const ResultSet r = c.select(QStringLiteral(
        "SELECT u.id_ZKR_user, a.pass_digest, a.pass_changed, a.sql_login, a.sql_password "
        "FROM ZKR_User u JOIN ZKR_UserAuth a ON a.id_ZKR_user = u.id_ZKR_user "
        "WHERE lower(u.ZKR_login) = lower(:login) AND u.visible = 1"),
        {{QStringLiteral("login"), login}});

    // No server to see the workstation: the address it gives is the one there is.
    auto log = [&](bool accepted, const QString& message, bool wrongPassword = false) {
        c.exec(QStringLiteral(
            "INSERT INTO ZKR_LoginLog (login, app, ip, comp, accepted, message, log_date, wrong_password) "
            "VALUES (:login, :app, :ip, :comp, :ok, :msg, :at, :wrong)"),
            {{QStringLiteral("login"), login.left(50)},
             {QStringLiteral("app"), args.value(3).toString().left(50)},
             {QStringLiteral("ip"), args.value(4).toString().left(50)},
             {QStringLiteral("comp"), args.value(5).toString().left(255)},
             {QStringLiteral("ok"), accepted ? 1 : 0},
             {QStringLiteral("msg"), message},
             {QStringLiteral("at"), sqliteDateTimeText(now)},
             {QStringLiteral("wrong"), wrongPassword ? 1 : 0}});
    };
    auto answer = [&](const QString& sqlLogin, const QString& sqlPassword, const QVariant& id,
                      int state, const QString& message) {
        tx.commit();
        return QVariantList{shiftForWorkstation(sqlLogin, shift), shiftForWorkstation(sqlPassword, shift), id,
                            state, message, newestVersion};
    };

    // Refused without the password being looked at, the right one too; not
    // counted, so the lock ends when the message said it would.
    if (const QDateTime until = lockedUntil(c, login, now); until.isValid()) {
        const QString msg = lockoutMessage(until, now);
        log(false, msg);
        return answer({}, {}, QVariant(QMetaType::fromType<int>()), 0, msg);
    }
    if (r.isEmpty() || digest != r.value(0, 1).toString().trimmed().toUpper()) {
        QString msg = QStringLiteral("Неверный логин или пароль.");
        log(false, msg, true);
        // The fifth says so at once.
        if (const QDateTime until = lockedUntil(c, login, now); until.isValid()) {
            msg = lockoutMessage(until, now);
            c.exec(QStringLiteral("UPDATE ZKR_LoginLog SET message = :msg WHERE id_login_log = "
                                  "(SELECT max(id_login_log) FROM ZKR_LoginLog)"),
                   {{QStringLiteral("msg"), msg}});
        }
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
        c.exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_digest = :d, pass_changed = :t "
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

} // namespace loginrules

void installLoginProcedures()
{
    clientprocs::define(QStringLiteral("GET_USER"), loginrules::getUserOnSqlite);
}
