// A PostgreSQL connection that the server dropped: the next action opens it
// again; a read is sent again once, a write never.
#include "Connection.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// The read of these tests: one SELECT outside any transaction, which may be repeated without
// changing data.
int count(Connection& c) { return c.scalar(QStringLiteral("SELECT COUNT(*) FROM person")).toInt(); }

void addPerson(Connection& c, const QString& name) {
    c.exec(QStringLiteral("INSERT INTO person (name) VALUES (:n)"), {{QStringLiteral("n"), name}});
}

// Ends the connection's server process from a second, superuser connection
// and waits until it is gone.
void terminate(Connection& victim, const ConnectionInfo& admin) {
    // Asked over the victim's own connection, because pg_backend_pid() names the process serving
    // the session that asks.
    const int pid = victim.scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt();
    Connection killer;
    killer.open(admin);
    // With a timeout, here 30000 ms, the function returns true only once the process has ended.
    // Without it, true would just mean that the signal was sent, and the victim's next statement
    // might still get through.
    QVERIFY(killer.scalar(QStringLiteral("SELECT pg_terminate_backend(:p, 30000)"), {{QStringLiteral("p"), pid}}).toBool());
}

// Passes only if the action throws a DbError of kind ConnectionLost with the expected wording.
// Exceptions of other types are not caught here and go on to the test.
void expectLost(const std::function<void()>& action) {
    try {
        action();
        QFAIL("no error after the connection was lost");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbErrorKind::ConnectionLost);
        QVERIFY2(e.text().contains(QStringLiteral("Связь с сервером")), qPrintable(e.text()));
    }
}

// A cluster of this test's own, so that restarting it disturbs no other test.
class OwnCluster {
public:
    // Creates the data folder with initdb and then starts the server. False means that this
    // machine cannot do it, and the caller skips its test.
    bool start() {
        // Sorted by name, so the last folder is taken: of "15" and "16" it is "16".
        const QStringList bins = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (bins.isEmpty() || !m_dir.isValid())
            return false;
        m_bin = QStringLiteral("/usr/lib/postgresql/%1/bin/").arg(bins.last());
        // PostgreSQL's server programs refuse to run as root. In that case the folder is given to
        // the postgres user, and server() runs the programs under that account.
        if (geteuid() == 0 && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), m_dir.path()}) != 0)
            return false;
        return server(QStringLiteral("initdb"), {QStringLiteral("-D"), data(), QStringLiteral("-U"), QStringLiteral("postgres"),
                                                 QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
                                                 QStringLiteral("--auth-local=trust")}) &&
               pgctl(QStringLiteral("start"));
    }
    // Waits (-w) up to 60 seconds for the action to complete, so the caller can connect right
    // after a start. The fast mode disconnects clients instead of waiting for them, which is how a
    // restart breaks the test's open connection.
    bool pgctl(const QString& what) {
        QStringList args{QStringLiteral("-D"), data(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("log")),
                         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-m"), QStringLiteral("fast")};
        // Socket only, in our folder: no port to share with anyone.
        if (what != QLatin1String("stop"))
            args << QStringLiteral("-o") << QStringLiteral("-p 5432 -k %1 -c listen_addresses=").arg(m_dir.path());
        return server(QStringLiteral("pg_ctl"), args << what);
    }
    // Runs before m_dir is destroyed, so the server is down before its folder is removed. The
    // postmaster.pid file exists while the server runs, so nothing is stopped twice.
    ~OwnCluster() {
        if (m_dir.isValid() && QFile::exists(data() + QStringLiteral("/postmaster.pid")))
            pgctl(QStringLiteral("stop"));
    }
    ConnectionInfo info() const {
        ConnectionInfo ci;
        ci.backend = Backend::PostgreSQL;
        // A host that begins with a slash is taken by libpq as the folder of the Unix socket. The
        // port is then only part of the socket's file name.
        ci.host = m_dir.path();
        ci.port = 5432;
        ci.userName = QStringLiteral("postgres");
        ci.database = QStringLiteral("postgres");
        ci.loginTimeoutSeconds = 5;
        return ci;
    }

private:
    QString data() const { return m_dir.filePath(QStringLiteral("data")); }
    // Runs one program to its end. Failing to start, running longer than two minutes and a
    // non-zero exit code all give false, with the program's output in the log.
    bool server(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        if (geteuid() == 0)
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), m_bin + program} + args);
        else
            p.start(m_bin + program, args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            qWarning().noquote() << program << p.readAll();
            return false;
        }
        return true;
    }
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/zkr-reconnect-XXXXXX")};
    QString m_bin;
};

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ZKR_SKIP_WITHOUT_POSTGRES(); }
    // Runs before every test function, so each starts with one person and the row counts below
    // build on 1.
    void init() {
        m_info = testsupport::pgFreshDatabase();
        m_conn.open(m_info);
        m_conn.exec(QStringLiteral("CREATE TABLE person (id SERIAL PRIMARY KEY, name VARCHAR(50))"));
        addPerson(m_conn, QStringLiteral("Иванов"));
    }
    void cleanup() { m_conn.close(); }

    void readIsSentAgainWithTheSessionSetUp() {
        // The session's own login, not the one that opened the database.
        const QString role = QStringLiteral("kassir_%1").arg(m_info.database);
        m_conn.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'k1'").arg(role));
        m_conn.exec(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(m_info.database, role));
        m_conn.exec(QStringLiteral("GRANT SELECT ON person TO %1").arg(role));
        ConnectionInfo cashier = m_info;
        cashier.userName = role;
        cashier.password = QStringLiteral("k1");
        Connection desk;
        ZKR_VERIFY_DB(desk.open(cashier));
        const int before = desk.scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt();
        desk.exec(QStringLiteral("SET DateStyle = 'ISO, MDY'"));
        terminate(desk, m_info);
        QCOMPARE(count(desk), 1);
        QVERIFY(desk.scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt() != before);
        QCOMPARE(desk.scalar(QStringLiteral("SELECT current_user")).toString(), role);
        // The session set-up ran again on the new connection.
        QCOMPARE(desk.scalar(QStringLiteral("SELECT current_setting('DateStyle')")).toString(), QStringLiteral("ISO, DMY"));
        desk.close();
        m_conn.exec(QStringLiteral("DROP OWNED BY %1").arg(role));
        m_conn.exec(QStringLiteral("DROP ROLE %1").arg(role));
    }

    void writeIsNeverSentAgain() {
        terminate(m_conn, m_info);
        expectLost([&] { addPerson(m_conn, QStringLiteral("Петров")); });
        // Still 1: the failed insert left no row. This read also works without the test opening
        // the connection again.
        QCOMPARE(count(m_conn), 1);
        // Pressed again, it goes through once.
        ZKR_VERIFY_DB(addPerson(m_conn, QStringLiteral("Петров")));
        QCOMPARE(count(m_conn), 2);
    }

    // Chooses which step meets the dead connection first: the second insert, or the commit with no
    // statement in between.
    void transactionBrokenInTheMiddle_data() {
        QTest::addColumn<bool>("atCommit");
        QTest::newRow("next statement") << false;
        QTest::newRow("commit") << true;
    }
    void transactionBrokenInTheMiddle() {
        QFETCH(bool, atCommit);
        auto post = [&](bool breakIt) {
            Transaction tx(m_conn);
            addPerson(m_conn, QStringLiteral("Сидоров"));
            if (breakIt)
                terminate(m_conn, m_info);
            if (!atCommit)
                addPerson(m_conn, QStringLiteral("Сидорова"));
            tx.commit();
        };
        expectLost([&] { post(true); });
        QVERIFY(!m_conn.inTransaction());
        // The first insert had succeeded, but the server discards an uncommitted transaction with
        // its session, so only the row from init() is left.
        QCOMPARE(count(m_conn), 1);
        ZKR_VERIFY_DB(post(false));
        // The unbroken run adds one row in the commit case, 1 + 1 = 2, and two rows otherwise, 1 +
        // 2 = 3.
        QCOMPARE(count(m_conn), atCommit ? 2 : 3);
    }

    void clusterRestartAndOutage() {
        OwnCluster cluster;
        if (!cluster.start())
            QSKIP("cannot start a PostgreSQL cluster of our own here");
        Connection c;
        ZKR_VERIFY_DB(c.open(cluster.info()));
        ZKR_VERIFY_DB(c.exec(QStringLiteral("CREATE TABLE person (id SERIAL PRIMARY KEY, name VARCHAR(50))")));
        ZKR_VERIFY_DB(addPerson(c, QStringLiteral("Иванов")));

        QVERIFY(cluster.pgctl(QStringLiteral("restart")));
        ZKR_VERIFY_DB(QCOMPARE(count(c), 1));
        QVERIFY(cluster.pgctl(QStringLiteral("restart")));
        expectLost([&] { addPerson(c, QStringLiteral("Петров")); });
        ZKR_VERIFY_DB(addPerson(c, QStringLiteral("Петров")));
        QCOMPARE(count(c), 2);

        // Down for a while: every action says so, none is stuck for good.
        QVERIFY(cluster.pgctl(QStringLiteral("stop")));
        try {
            count(c);
            QFAIL("read from a stopped server");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::ConnectionLost);
            QVERIFY2(e.text().startsWith(QStringLiteral("Нет связи с сервером")), qPrintable(e.text()));
            // libpq's own words stay behind "Подробнее" and in the log.
            QVERIFY2(!e.text().contains(QStringLiteral("server")), qPrintable(e.text()));
            QVERIFY2(e.detail().contains(QStringLiteral("server")), qPrintable(e.detail()));
        }
        QVERIFY(c.isOpen());
        QVERIFY_THROWS_EXCEPTION(DbError, count(c));
        QVERIFY(cluster.pgctl(QStringLiteral("start")));
        ZKR_VERIFY_DB(QCOMPARE(count(c), 2));
        ZKR_VERIFY_DB(addPerson(c, QStringLiteral("Сидоров")));
        QCOMPARE(count(c), 3);
    }

private:
    ConnectionInfo m_info;
    Connection m_conn;
};

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
