// Several workstations of one cashier post at once and are killed with
// SIGKILL at random moments, also inside their transactions; afterwards the
// records must be whole. Not a test: run it by hand,
//   bench_stress [--desks N] [--seconds S] [--pause-ms P] [--failover]
// SQLite always (a fresh copy of the demo); PostgreSQL when ZKR_PG_HOST and
// friends name a cluster holding the demo (scripts/pg-test-cluster.sh).
// One line per backend: "posts N lost L duplicated D orphans O kills K".
// --failover instead: a primary with a synchronous standby of its own
// (pg-test-cluster.sh start-pair), the desks connected to both servers;
// halfway the primary is killed (pg_ctl stop -m immediate) and the standby
// promoted. The line adds "failover S s": from the kill to the first post
// confirmed by the new primary.
#include "Clock.h"
#include "Connection.h"
#include "OrderNumbers.h"
#include "ServerProcedures.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <cstdio>
#include <csignal>
#include <memory>
#include <vector>

namespace {

// All desks post under this login, so their order numbers compete with each other; the count of
// duplicates at the end groups rows by it.
const QString kLogin = QStringLiteral("ivanova");
constexpr int kUserId = 1;
constexpr int kType = 1;
// Every order starts at this amount and each correction adds exactly 1, so p102 minus kAmount is
// the number of corrections a payment has received. The checks after the run rest on this.
constexpr double kAmount = 100.0;
// Marks the rows posted by the desks, so that the orphan checks can tell them from payments the
// demo already held.
const QString kGrounds = QStringLiteral("stress");
const QString kAudit = QStringLiteral("stress correction");

// ------------------------------------------------------------------ child

// The pause between the statements of one transaction, so that a kill lands
// inside it: ZKR_STRESS_PAUSE_MS, up to that many milliseconds.
void pauseInside()
{
    // Read once per process; spawn() puts the value into the child's environment. Unset or 0 means
    // no pause at all. The bound below is exclusive, hence most + 1: with 20 the pause is 0 to 20
    // ms.
    static const int most = qEnvironmentVariableIntValue("ZKR_STRESS_PAUSE_MS");
    if (most > 0)
        QThread::msleep(QRandomGenerator::global()->bounded(most + 1));
}

// The key, the server's port and the wall clock's millisecond of the commit.
void ack(Connection& c, const char* kind, qint64 key)
{
    std::printf("%s %lld %s %lld\n", kind, static_cast<long long>(key),
                qPrintable(c.serverInUse().section(u':', -1).isEmpty() ? QStringLiteral("-") : c.serverInUse().section(u':', -1)),
                static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

void say(const char* what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// The number a desk proposes on leaving the date: the day's last plus one.
int proposal(Connection& c, bool income)
{
    const QVariant last = c.scalar(c.procedures().getNumSql(),
                                   {{QStringLiteral("date"), Clock::instance().today().toString(QStringLiteral("dd.MM.yyyy"))},
                                    {QStringLiteral("id_user"), kUserId},
                                    {QStringLiteral("income"), income ? 1 : 0},
                                    {QStringLiteral("id_v_opl"), kType}});
    return last.isNull() ? 1 : last.toInt() + 1;
}

QVariantMap orderRow(int number)
{
    return {{QStringLiteral("id_kassa"), 1},        {QStringLiteral("id_faculty"), 1},
            {QStringLiteral("id_v_opl"), kType},    {QStringLiteral("P102"), kAmount},
            {QStringLiteral("P104"), number},       {QStringLiteral("P103"), Clock::instance().now()},
            {QStringLiteral("osnovanie"), kGrounds}, {QStringLiteral("ZKR_User"), kLogin},
            {QStringLiteral("ZKR_Update"), Clock::instance().today()}};
}

// One step of a desk. A lost connection throws: the cashier is told and
// presses again, and the step is not resent.
void step(Connection& c, int i, QList<qint64>& mine);

int runChild(const ConnectionInfo& info)
{
    Connection c;
    // While no server takes writes (the primary gone, the standby not yet
    // promoted) the desk keeps trying, as a cashier would.
    for (;;) {
        try {
            c.open(info);
            break;
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::ConnectionLost)
                throw;
            QThread::msleep(20);
        }
    }
    QList<qint64> mine;
    for (int i = 0;; ++i) {
        try {
            step(c, i, mine);
        } catch (const DbError& e) {
            if (e.kind() != DbErrorKind::ConnectionLost)
                throw;
            QThread::msleep(20);
        }
    }
}

void step(Connection& c, int i, QList<qint64>& mine)
{
    {
        switch (i % 3) {
        case 0: {   // a tuition payment with the remainder carried to next year
            QVariantMap row = orderRow(proposal(c, true));
            row.insert(QStringLiteral("id_oplata"), 1);
            say("in");
            Transaction tx(c);
            const PostedOrder posted = insertOrder(c, kUserId, QStringLiteral("payment"), row, QStringLiteral("id_payment"));
            pauseInside();
            c.insert(QStringLiteral("PaymentTransfer"),
                     {{QStringLiteral("id_payment"), posted.key}, {QStringLiteral("p102NewSpec"), 1.0},
                      {QStringLiteral("id_NewYear"), 7}, {QStringLiteral("id_newRate"), 1}},
                     QStringLiteral("id_PaymentTransfer"));
            pauseInside();
            tx.commit();
            ack(c, "pay", posted.key);
            mine << posted.key;
            break;
        }
        case 1: {   // an expense
            QVariantMap row = orderRow(proposal(c, false));
            row.insert(QStringLiteral("Onul"), 0);
            say("in");
            Transaction tx(c);
            const PostedOrder posted = insertOrder(c, kUserId, QStringLiteral("Expense"), row, QStringLiteral("id_expense"));
            pauseInside();
            tx.commit();
            ack(c, "exp", posted.key);
            break;
        }
        default: {   // a correction of an own payment with its audit row
            if (mine.isEmpty())
                break;
            const qint64 key = mine[QRandomGenerator::global()->bounded(int(mine.size()))];
            say("in");
            Transaction tx(c);
            c.exec(QStringLiteral("UPDATE payment SET p102 = p102 + 1 WHERE id_payment = %1").arg(key));
            pauseInside();
            c.exec(QStringLiteral("INSERT INTO ZKR_LOG (\"table\", row_id, descr, ZKR_User, comp) "
                                  "VALUES ('Payment', %1, :d, :u, 'STRESS')").arg(key),
                   {{QStringLiteral("d"), kAudit}, {QStringLiteral("u"), kLogin}});
            pauseInside();
            tx.commit();
            ack(c, "cor", key);
            break;
        }
        }
    }
}

// ----------------------------------------------------------------- parent

struct Desk {
    // A QProcess can be neither copied nor moved, so the desk holds it by pointer and is given a
    // new one after each kill.
    std::unique_ptr<QProcess> process;
    // Output read so far that does not yet end in a newline.
    QByteArray pending;
    bool inside = false;   // began a transaction not yet acknowledged
};

struct Acks {
    QSet<qint64> payments, expenses;
    QHash<qint64, int> corrections;
    int posts = 0;
    // The first commit a server on this port confirmed at or after a moment.
    QString watchPort;
    qint64 watchFrom = 0;
    qint64 firstAfter = 0;
};

void drain(Desk& d, Acks& acks)
{
    d.pending += d.process->readAllStandardOutput();
    for (int nl; (nl = d.pending.indexOf('\n')) >= 0; d.pending.remove(0, nl + 1)) {
        const QList<QByteArray> parts = d.pending.left(nl).split(' ');
        if (parts.value(0) == "in") {
            d.inside = true;
            continue;
        }
        if (parts.size() != 4)
            continue;
        d.inside = false;
        const qint64 key = parts[1].toLongLong();
        ++acks.posts;
        const qint64 when = parts[3].toLongLong();
        if (!acks.watchPort.isEmpty() && QString::fromLatin1(parts[2]) == acks.watchPort && when >= acks.watchFrom &&
            (acks.firstAfter == 0 || when < acks.firstAfter))
            acks.firstAfter = when;
        if (parts[0] == "pay")
            acks.payments.insert(key);
        else if (parts[0] == "exp")
            acks.expenses.insert(key);
        else if (parts[0] == "cor")
            ++acks.corrections[key];
    }
}

// Starts this same program as a desk. Its standard output stays a pipe for drain(), while its
// errors go straight to the parent's standard error.
std::unique_ptr<QProcess> spawn(const QString& self, const QStringList& args, int pauseMs)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZKR_STRESS_PAUSE_MS"), QString::number(pauseMs));
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(self, args);
    p->waitForStarted();
    return p;
}

int countOf(Connection& c, const QString& sql) { return c.scalar(sql).toInt(); }

// Only numbers are joined, so nothing needs quoting. missing() never passes an empty list, which
// would give IN ().
QString keyList(const QList<qint64>& keys)
{
    QStringList l;
    for (qint64 k : keys)
        l << QString::number(k);
    return l.join(QLatin1Char(','));
}

// Acknowledged keys of table that are not there.
int missing(Connection& c, const QString& table, const QString& key, const QSet<qint64>& acked)
{
    const QList<qint64> all = acked.values();
    int absent = 0;
    // Asked in parts of 500 to keep each statement short: 1200 keys make parts of 500, 500 and
    // 200. The keys come from a set, so none repeats, and the shortfall of a part is the number of
    // its rows that are gone.
    for (int i = 0; i < all.size(); i += 500) {
        const QList<qint64> part = all.mid(i, 500);
        absent += int(part.size()) -
                  countOf(c, QStringLiteral("SELECT count(*) FROM %1 WHERE %2 IN (%3)").arg(table, key, keyList(part)));
    }
    return absent;
}

// The pair of --failover: its folder, and the standby's port.
struct Failover {
    QString dir;
    int standbyPort = 0;
    QString script;
};

bool cluster(const Failover& f, const QString& command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(f.script, {command, f.dir});
    return p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool runBackend(const QString& name, const ConnectionInfo& info, const QString& self, int desks, int seconds,
                int pauseMs, const Failover* failover = nullptr)
{
    const QStringList args{QStringLiteral("--child"), name, info.database};
    std::vector<Desk> all(desks);
    for (Desk& d : all)
        d.process = spawn(self, args, pauseMs);

    Acks acks;
    int kills = 0, killsInside = 0, exits = 0;
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer sinceKill;
    sinceKill.start();
    qint64 nextKill = QRandomGenerator::global()->bounded(50, 400);
    qint64 primaryKilledAt = 0;
    auto kill = [&](Desk& d) {
        drain(d, acks);
        ::kill(pid_t(d.process->processId()), SIGKILL);
        d.process->waitForFinished(10000);
        drain(d, acks);
        ++kills;
        if (d.inside)
            ++killsInside;
        d.inside = false;
        d.pending.clear();
    };
    while (clock.elapsed() < seconds * 1000) {
        if (failover && !primaryKilledAt && clock.elapsed() >= seconds * 500) {
            acks.watchPort = QString::number(failover->standbyPort);
            acks.watchFrom = primaryKilledAt = QDateTime::currentMSecsSinceEpoch();
            if (!cluster(*failover, QStringLiteral("kill-primary")) || !cluster(*failover, QStringLiteral("promote"))) {
                std::fprintf(stderr, "%s: the primary could not be killed or the standby promoted\n", qPrintable(name));
                return false;
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (Desk& d : all) {
            drain(d, acks);
            if (d.process->state() == QProcess::NotRunning) {
                ++exits;   // ended by itself: an error, told on stderr
                d.process = spawn(self, args, pauseMs);
            }
        }
        if (sinceKill.elapsed() >= nextKill) {
            Desk& d = all[QRandomGenerator::global()->bounded(desks)];
            kill(d);
            d.process = spawn(self, args, pauseMs);
            sinceKill.restart();
            nextKill = QRandomGenerator::global()->bounded(50, 400);
        }
        QThread::msleep(5);
    }
    for (Desk& d : all)
        kill(d);

    Connection c;
    c.open(info);
    bool whole = true;
    if (c.dialect().backend() == Backend::SQLite) {
        const QString check = c.scalar(QStringLiteral("PRAGMA integrity_check")).toString();
        if (check != QLatin1String("ok")) {
            std::fprintf(stderr, "%s: integrity_check: %s\n", qPrintable(name), qPrintable(check));
            whole = false;
        }
    }
    int lost = missing(c, QStringLiteral("payment"), QStringLiteral("id_payment"), acks.payments) +
               missing(c, QStringLiteral("Expense"), QStringLiteral("id_expense"), acks.expenses);
    // A correction acknowledged but not in the amount is lost too.
    for (auto it = acks.corrections.cbegin(); it != acks.corrections.cend(); ++it) {
        const double amount = c.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(it.key())).toDouble();
        if (amount - kAmount < it.value())
            ++lost;
    }
    int duplicated = 0;
    for (const QString& table : {QStringLiteral("payment"), QStringLiteral("Expense")})
        duplicated += countOf(c, QStringLiteral("SELECT count(*) FROM (SELECT lower(ZKR_USER) AS u, p104 FROM %1 "
                                                "WHERE p104 IS NOT NULL AND p103 >= :d0 AND p103 < :d1 "
                                                "GROUP BY lower(ZKR_USER), id_v_opl, p104 HAVING count(*) > 1) x")
                                     .arg(table)
                                     .replace(QStringLiteral(":d0"), c.dialect().dateLiteral(Clock::instance().today()))
                                     .replace(QStringLiteral(":d1"), c.dialect().dateLiteral(Clock::instance().today().addDays(1))));
    const QString stress = QStringLiteral("osnovanie = '%1'").arg(kGrounds);
    // A payment without its transfer, a transfer without its payment, a
    // correction without its audit row (or an audit row without its change).
    const int orphans =
        countOf(c, QStringLiteral("SELECT count(*) FROM payment p WHERE %1 AND NOT EXISTS "
                                  "(SELECT 1 FROM PaymentTransfer t WHERE t.id_payment = p.id_payment)").arg(stress)) +
        countOf(c, QStringLiteral("SELECT count(*) FROM PaymentTransfer t WHERE NOT EXISTS "
                                  "(SELECT 1 FROM payment p WHERE p.id_payment = t.id_payment)")) +
        countOf(c, QStringLiteral("SELECT count(*) FROM payment p WHERE %1 AND p.p102 - %2 <> "
                                  "(SELECT count(*) FROM ZKR_LOG l WHERE l.row_id = p.id_payment AND l.descr = '%3')")
                       .arg(stress)
                       .arg(kAmount)
                       .arg(kAudit));
    std::printf("%s: posts %d lost %d duplicated %d orphans %d kills %d", qPrintable(name), acks.posts, lost,
                duplicated, orphans, kills);
    bool followed = true;
    if (failover) {
        followed = acks.firstAfter > 0 && c.serverInUse().endsWith(QStringLiteral(":%1").arg(failover->standbyPort));
        if (acks.firstAfter > 0)
            std::printf(" failover %.2f s", (acks.firstAfter - primaryKilledAt) / 1000.0);
        else
            std::printf(" failover - (no post on the new primary)");
    }
    std::printf("\n");
    std::fprintf(stderr, "%s: %d kills inside a transaction, %d desks ended by an error\n", qPrintable(name),
                 killsInside, exits);
    std::fflush(stdout);
    return whole && followed && lost == 0 && duplicated == 0 && orphans == 0;
}

// The pair's servers as the desks' settings would name them (ZKR_STRESS_SERVERS
// "host:port,host:port"), whichever of them is the primary.
ConnectionInfo pairInfo()
{
    ConnectionInfo info = testsupport::pgDemoInfo();
    for (const QString& s : qEnvironmentVariable("ZKR_STRESS_SERVERS").split(u',', Qt::SkipEmptyParts)) {
        const int colon = int(s.lastIndexOf(u':'));
        info.servers << ServerAddress{s.left(colon), s.mid(colon + 1).toInt()};
    }
    info.host = info.servers.value(0).host;
    info.port = info.servers.value(0).port;
    info.targetSession = QStringLiteral("read-write");
    info.loginTimeoutSeconds = 5;
    return info;
}

ConnectionInfo childInfo(const QString& backend, const QString& database)
{
    if (backend == QLatin1String("failover")) {
        ConnectionInfo info = pairInfo();
        info.database = database;
        return info;
    }
    ConnectionInfo info = backend == QLatin1String("pgsql") ? testsupport::pgDemoInfo() : ConnectionInfo{};
    if (backend != QLatin1String("pgsql"))
        info.backend = Backend::SQLite;
    info.database = database;
    return info;
}

// A pair of its own in a temporary folder, stopped and removed afterwards.
bool runFailover(const QString& self, int desks, int seconds, int pauseMs)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zkr-failover-XXXXXX"));
    Failover f{dir.path(), 0, QStringLiteral(ZKR_SOURCE_DIR "/scripts/pg-test-cluster.sh")};
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(f.script, {QStringLiteral("start-pair"), f.dir, qEnvironmentVariable("ZKR_DEMO")});
    if (!start.waitForFinished(600000) || start.exitCode() != 0) {
        std::fprintf(stderr, "failover: the pair did not start\n");
        return false;
    }
    QString host;
    int primary = 0;
    for (const QByteArray& line : start.readAllStandardOutput().split('\n')) {
        const QString l = QString::fromUtf8(line), value = l.section(u'=', 1);
        if (l.startsWith(QLatin1String("ZKR_PG_HOST=")))
            host = value;
        else if (l.startsWith(QLatin1String("ZKR_PG_PORT=")))
            primary = value.toInt();
        else if (l.startsWith(QLatin1String("ZKR_PG_STANDBY_PORT=")))
            f.standbyPort = value.toInt();
    }
    qputenv("ZKR_PG_HOST", host.toUtf8());
    qputenv("ZKR_PG_PORT", QByteArray::number(primary));
    qputenv("ZKR_PG_USER", "postgres");
    qputenv("ZKR_STRESS_SERVERS", QStringLiteral("%1:%2,%1:%3").arg(host).arg(primary).arg(f.standbyPort).toUtf8());
    bool whole = false;
    try {
        whole = runBackend(QStringLiteral("failover"), pairInfo(), self, desks, seconds, pauseMs, &f);
    } catch (const DbError& e) {
        std::fprintf(stderr, "failover: %s\n", qPrintable(e.text()));
    }
    cluster(f, QStringLiteral("stop"));
    return whole;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child")) {
        // The driver's words of every reconnect attempt; a desk's own end is told below.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        try {
            return runChild(childInfo(args.value(2), args.value(3)));
        } catch (const DbError& e) {
            std::fprintf(stderr, "desk: %s\n", qPrintable(e.text()));
            return 1;
        }
    }
    int desks = 8, seconds = 20, pauseMs = 20;
    const bool failover = args.contains(QLatin1String("--failover"));
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--failover")) {
            --i;
            continue;
        }
        if (args[i] == QLatin1String("--desks"))
            desks = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--seconds"))
            seconds = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--pause-ms"))
            pauseMs = qMax(0, args[i + 1].toInt());
    }
    if (qEnvironmentVariableIsEmpty("ZKR_DEMO"))
        qputenv("ZKR_DEMO", ZKR_DEMO_EXE);
    if (failover)
        return runFailover(app.applicationFilePath(), desks, seconds, pauseMs) ? 0 : 1;
    bool whole = true;
    try {
        whole = runBackend(QStringLiteral("sqlite"), testsupport::sqliteInfo(testsupport::freshDemoDir()),
                           app.applicationFilePath(), desks, seconds, pauseMs) && whole;
        if (testsupport::havePostgres()) {
            const ConnectionInfo info = testsupport::pgFreshDatabase();
            whole = runBackend(QStringLiteral("pgsql"), info, app.applicationFilePath(), desks, seconds, pauseMs) &&
                    whole;
            // The copy of the demo is big; leave the cluster as it was.
            ConnectionInfo admin = info;
            admin.database = QStringLiteral("postgres");
            Connection c;
            c.open(admin);
            c.exec(QStringLiteral("DROP DATABASE %1").arg(info.database));
        } else
            std::fprintf(stderr, "pgsql: skipped, no cluster (ZKR_PG_HOST)\n");
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 2;
    }
    return whole ? 0 : 1;
}
