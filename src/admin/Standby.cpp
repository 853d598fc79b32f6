#include "Standby.h"

namespace admin {

namespace {

QString name(const ConnectionInfo& c)
{
    return QStringLiteral("%1:%2").arg(c.host.startsWith(u'/') ? QStringLiteral("localhost") : c.host)
        .arg(c.port > 0 ? c.port : 5432);
}

QString seconds(double s) { return QString::number(s, 'f', 3).replace(u'.', u','); }

// What a commit must wait for so that a confirmed write is on the standby
// when the primary is lost.
bool waitsForStandby(const QString& synchronousCommit)
{
    return synchronousCommit == QLatin1String("on") || synchronousCommit == QLatin1String("remote_apply");
}

} // namespace

QList<ConnectionInfo> eachServer(const ConnectionInfo& info)
{
    if (info.servers.isEmpty()) {
        ConnectionInfo one = info;
        one.targetSession.clear();
        return {one};
    }
    QList<ConnectionInfo> all;
    for (const ServerAddress& s : info.servers) {
        ConnectionInfo one = info;
        one.servers.clear();
        one.targetSession.clear();
        one.host = s.host;
        one.port = s.port;
        all << one;
    }
    return all;
}

StandbyState checkStandby(const QList<ConnectionInfo>& servers)
{
    StandbyState st;
    QStringList wrong;
    int primaries = 0, standbys = 0, streamingStandbys = 0, syncOnPrimary = 0;
    bool primaryWaits = false;
    for (const ConnectionInfo& info : servers) {
        Connection c;
        try {
            c.open(info);
        } catch (const DbError& e) {
            st.lines << QStringLiteral("Сервер %1: нет связи — %2").arg(name(info), e.text());
            wrong << QStringLiteral("сервер %1 не отвечает").arg(name(info));
            continue;
        }
        try {
            if (!c.scalar(QStringLiteral("SELECT pg_is_in_recovery()")).toBool()) {
                ++primaries;
                const ResultSet set = c.select(QStringLiteral(
                    "SELECT current_setting('synchronous_commit'), current_setting('synchronous_standby_names')"));
                const QString commit = set.value(0, 0).toString(), names = set.value(0, 1).toString();
                primaryWaits = waitsForStandby(commit) && !names.trimmed().isEmpty();
                st.lines << QStringLiteral("Сервер %1 — основной (принимает запись).").arg(name(info));
                st.lines << QStringLiteral("  Фиксация: synchronous_commit = %1, synchronous_standby_names = '%2' — %3.")
                                .arg(commit, names,
                                     primaryWaits ? QStringLiteral("синхронная: каждая запись ждёт резервного сервера")
                                                  : QStringLiteral("НЕ синхронная: запись не ждёт резервного сервера"));
                const ResultSet reps = c.select(QStringLiteral(
                    "SELECT application_name, COALESCE(client_addr::text, 'сокет'), state, sync_state, "
                    "COALESCE(pg_wal_lsn_diff(pg_current_wal_lsn(), replay_lsn), 0)::bigint, "
                    "COALESCE(EXTRACT(epoch FROM replay_lag), 0)::float8 "
                    "FROM pg_stat_replication ORDER BY application_name"));
                if (reps.isEmpty())
                    st.lines << QStringLiteral("  Ни один резервный сервер не получает от него WAL.");
                for (int i = 0; i < reps.rows.size(); ++i) {
                    const QString state = reps.value(i, 2).toString(), sync = reps.value(i, 3).toString();
                    const bool inSync = state == QLatin1String("streaming") &&
                                        (sync == QLatin1String("sync") || sync == QLatin1String("quorum"));
                    if (inSync)
                        ++syncOnPrimary;
                    st.lines << QStringLiteral("  Резервный «%1» (%2): передача %3, %4, отставание %5 байт, %6 с.")
                                    .arg(reps.value(i, 0).toString(), reps.value(i, 1).toString(),
                                         state == QLatin1String("streaming") ? QStringLiteral("идёт (streaming)")
                                                                             : QStringLiteral("не идёт (%1)").arg(state),
                                         inSync ? QStringLiteral("синхронный (%1)").arg(sync)
                                                : QStringLiteral("НЕ синхронный (%1)").arg(sync),
                                         reps.value(i, 4).toString(), seconds(reps.value(i, 5).toDouble()));
                }
            } else {
                ++standbys;
                const ResultSet rx = c.select(QStringLiteral(
                    "SELECT (SELECT status FROM pg_stat_wal_receiver), "
                    "(SELECT sender_host || ':' || sender_port FROM pg_stat_wal_receiver), "
                    "COALESCE(pg_wal_lsn_diff(pg_last_wal_receive_lsn(), pg_last_wal_replay_lsn()), 0)::bigint, "
                    "COALESCE(EXTRACT(epoch FROM now() - pg_last_xact_replay_timestamp()), 0)::float8"));
                const QString status = rx.value(0, 0).toString();
                const bool streaming = status == QLatin1String("streaming");
                if (streaming)
                    ++streamingStandbys;
                else
                    wrong << QStringLiteral("резервный %1 не получает WAL").arg(name(info));
                st.lines << QStringLiteral("Сервер %1 — резервный (только чтение): WAL с %2 %3; получено, но не "
                                           "применено %4 байт; последняя транзакция основного применена %5 с назад.")
                                .arg(name(info),
                                     rx.value(0, 1).isNull() ? QStringLiteral("основного") : rx.value(0, 1).toString(),
                                     streaming ? QStringLiteral("приходит (streaming)")
                                               : QStringLiteral("НЕ приходит (%1)")
                                                     .arg(status.isEmpty() ? QStringLiteral("нет приёма") : status),
                                     rx.value(0, 2).toString(), seconds(rx.value(0, 3).toDouble()));
            }
        } catch (const DbError& e) {
            st.lines << QStringLiteral("Сервер %1: не удалось спросить — %2").arg(name(info), e.text());
            wrong << QStringLiteral("сервер %1 не ответил").arg(name(info));
        }
    }
    if (primaries == 0)
        wrong << QStringLiteral("нет основного сервера");
    else if (primaries > 1)
        wrong << QStringLiteral("основных серверов %1 — должен быть один").arg(primaries);
    if (standbys == 0)
        wrong << QStringLiteral("нет резервного сервера");
    if (primaries == 1 && !primaryWaits)
        wrong << QStringLiteral("основной не ждёт резервного при фиксации");
    if (primaries == 1 && syncOnPrimary == 0)
        wrong << QStringLiteral("ни один резервный не синхронен с основным");
    st.inSync = wrong.isEmpty() && streamingStandbys == standbys;
    st.lines << (st.inSync ? QStringLiteral("Итог: в порядке — резервный сервер получает WAL и синхронен, "
                                            "подтверждённая запись есть на обоих.")
                           : QStringLiteral("Итог: НЕ в порядке — %1.").arg(wrong.join(QStringLiteral("; "))));
    return st;
}

} // namespace admin
