// The server's side of a deployment's roles, tried as a curious cashier or
// whoever reads the technical login from a desk's settings file would: what
// they may run, which database they may enter, and how long one session can
// make the other desks wait.
#include "Admin.h"
#include "Clock.h"
#include "Connection.h"
#include "DemoData.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace testsupport;

namespace {

// A login of the test cluster, over TCP so that its password is checked.
struct Login {
    QString role;
    QString password;
};

ConnectionInfo onCluster(const QString& database, const Login& who)
{
    ConnectionInfo ci = pgDemoInfo();
    ci.host = QStringLiteral("127.0.0.1");
    ci.database = database;
    ci.userName = who.role;
    ci.password = who.password;
    return ci;
}

// What the statement's refusal says, the cashier's text on the first line
// and the server's own words after it; empty when it ran.
QString refusal(const std::function<void()>& statement)
{
    try {
        statement();
    } catch (const DbError& e) {
        const QString said = e.detail().isEmpty() || e.detail() == e.text() ? e.text()
                                                                            : e.text() + QLatin1Char('\n') + e.detail();
        return said.isEmpty() ? QStringLiteral("?") : said;
    }
    return {};
}

// Ends the holder's session if the waiting desk is not told within the cap,
// so that a lock nobody times out fails the test instead of hanging it.
class Watchdog {
public:
    Watchdog(const ConnectionInfo& admin, int holderPid, std::chrono::seconds cap)
        : m_thread([this, admin, holderPid, cap] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_cv.wait_for(lock, cap, [this] { return m_done; }))
                  return;
              Connection c;
              c.open(admin);
              c.scalar(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(holderPid));
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

class TestRolesPg : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    ConnectionInfo m_first;   // a fresh demo database, as the superuser
    // A second deployment on the same server: zkr-admin init --pg and user add.
    QString m_second;
    Login m_secondTech;
    Login m_secondCashier;
    const Login m_tech{demoTechLogin(), demoTechPassword()};
    const Login m_ivanova{demoCashiers().first().sqlLogin, demoCashiers().first().sqlPassword};
    const Login m_petrov{demoCashiers().at(1).sqlLogin, demoCashiers().at(1).sqlPassword};

    Login who(const QString& name) const
    {
        if (name == QLatin1String("technical login"))
            return m_tech;
        if (name == QLatin1String("cashier"))
            return m_ivanova;
        if (name == QLatin1String("second's technical login"))
            return m_secondTech;
        return m_secondCashier;
    }
    QString where(const QString& name) const { return name == QLatin1String("first") ? m_first.database : m_second; }

private slots:
    void initTestCase()
    {
        ZKR_SKIP_WITHOUT_POSTGRES();
        m_first = pgFreshDatabase();
        m_first.userName = pgDemoInfo().userName;
        m_first.password = pgDemoInfo().password;

        const QString tag = QStringLiteral("%1x%2").arg(QCoreApplication::applicationPid() % 100000)
                                .arg(QDateTime::currentMSecsSinceEpoch() % 100000);
        m_second = QStringLiteral("zkr2_") + tag;   // the settings file holds 20 bytes of it
        m_secondTech.role = QStringLiteral("tech_") + tag;
        admin::PgAddress address = admin::PgAddress::parse(
            QStringLiteral("%1:%2/%3").arg(pgDemoInfo().host).arg(pgDemoInfo().port).arg(m_second));
        admin::InitOptions options;
        options.techLogin = m_secondTech.role;
        options.accountant = QStringLiteral("Петрова А.В.");
        QString text;
        QTextStream out(&text);
        try {
            admin::initPostgres(address, m_tmp.path(), options, admin::schemaDir({}), out);
            m_secondTech.password = SettingsFile::read(m_tmp.filePath(QStringLiteral("ZKR"))).Password;
            ConnectionInfo secondAdmin = pgDemoInfo();
            secondAdmin.database = m_second;
            Connection c;
            c.open(secondAdmin);
            const QString login = QStringLiteral("kassa_") + tag;
            admin::addUser(c, login, QStringLiteral("Орлова Н.К."), 1, false, QStringLiteral("first1"),
                           admin::Actor{QStringLiteral("test"), QStringLiteral("PC")});
            // A senior of this database is in the seniors' group; a cashier is not.
            const QString chief = QStringLiteral("glavbuh_") + tag;
            admin::addUser(c, chief, QStringLiteral("Петрова А.В."), 1, false, QStringLiteral("first1"),
                           admin::Actor{QStringLiteral("test"), QStringLiteral("PC")}, true);
            const QString member = QStringLiteral("SELECT pg_has_role(:r, 'zkr_senior', 'MEMBER')");
            QVERIFY(c.scalar(member, {{QStringLiteral("r"), chief.toLower()}}).toBool());
            QVERIFY(!c.scalar(member, {{QStringLiteral("r"), login.toLower()}}).toBool());
            m_secondCashier = {login.toLower(),
                               c.scalar(QStringLiteral("SELECT sql_password FROM zkr_userauth WHERE sql_login = :l"),
                                        {{QStringLiteral("l"), login.toLower()}}).toString()};
        } catch (const AdminError& e) {
            QFAIL(qPrintable(e.text()));
        } catch (const DbError& e) {
            QFAIL(qPrintable(e.text()));
        }
    }

    void cleanupTestCase()
    {
        if (m_second.isEmpty())
            return;
        ConnectionInfo admin = pgDemoInfo();
        admin.database = QStringLiteral("postgres");
        Connection c;
        c.open(admin);
        c.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_second));
    }

    // Each login role enters its own deployment's database only: the groups
    // are the server's, the way in is not.
    void rolesStayInTheirDatabase_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("into");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("technical login, own") << "technical login" << "first" << true;
        QTest::newRow("cashier, own") << "cashier" << "first" << true;
        QTest::newRow("second's technical login, own") << "second's technical login" << "second" << true;
        QTest::newRow("second's cashier, own") << "second's cashier" << "second" << true;
        QTest::newRow("technical login into the second") << "technical login" << "second" << false;
        QTest::newRow("cashier into the second") << "cashier" << "second" << false;
        QTest::newRow("second's technical login into the first") << "second's technical login" << "first" << false;
        QTest::newRow("second's cashier into the first") << "second's cashier" << "first" << false;
    }
    void rolesStayInTheirDatabase()
    {
        QFETCH(QString, who);
        QFETCH(QString, into);
        QFETCH(bool, admitted);
        Connection c;
        const QString refused = refusal([&] { c.open(onCluster(where(into), this->who(who))); });
        if (admitted)
            QVERIFY2(refused.isEmpty(), qPrintable(refused));
        else
            QVERIFY2(refused.contains(QStringLiteral("permission denied for database")), qPrintable(refused));
    }

    // Set per login role for its own database, whichever tool made it.
    void sessionLimits_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("into");
        QTest::addColumn<QStringList>("limits");   // lock, statement, idle in a transaction
        QTest::newRow("demo's technical login") << "technical login" << "first" << QStringList{"3s", "5s", "5s"};
        QTest::newRow("demo's cashier") << "cashier" << "first" << QStringList{"5s", "30s", "1min"};
        QTest::newRow("init's technical login") << "second's technical login" << "second" << QStringList{"3s", "5s", "5s"};
        QTest::newRow("user add's cashier") << "second's cashier" << "second" << QStringList{"5s", "30s", "1min"};
    }
    void sessionLimits()
    {
        QFETCH(QString, who);
        QFETCH(QString, into);
        QFETCH(QStringList, limits);
        Connection c;
        ZKR_VERIFY_DB(c.open(onCluster(where(into), this->who(who))));
        const ResultSet r = c.select(QStringLiteral(
            "SELECT current_setting('lock_timeout'), current_setting('statement_timeout'), "
            "current_setting('idle_in_transaction_session_timeout')"));
        QCOMPARE((QStringList{r.value(0, 0).toString(), r.value(0, 1).toString(), r.value(0, 2).toString()}), limits);
    }

    // Refused by the server, whatever the workstation would have sent.
    void refusedStatements_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("refusal");
        const QString denied = QStringLiteral("42501");
        const QString tooLong = QStringLiteral("дольше, чем разрешено");
        QTest::newRow("technical login: sleep beyond its time") << "technical login" << "SELECT pg_sleep(8)" << tooLong;
        QTest::newRow("technical login: temporary table") << "technical login" << "CREATE TEMP TABLE t (a integer)" << denied;
        QTest::newRow("technical login: table") << "technical login" << "CREATE TABLE t (a integer)" << denied;
        QTest::newRow("technical login: advisory lock") << "technical login" << "SELECT pg_advisory_lock(1)" << denied;
        QTest::newRow("technical login: the login log") << "technical login" << "SELECT count(*) FROM zkr_loginlog" << denied;
        QTest::newRow("technical login: let itself in") << "technical login" << "SELECT zkr_admit_login('zkr_tech')" << denied;
        QTest::newRow("cashier: temporary table") << "cashier" << "CREATE TEMP TABLE t (a integer)" << denied;
        QTest::newRow("cashier: lock the payments") << "cashier" << "LOCK TABLE payment IN SHARE MODE" << denied;
        QTest::newRow("cashier: lock the targets") << "cashier" << "LOCK TABLE uslugi IN EXCLUSIVE MODE" << denied;
        QTest::newRow("cashier: the history's lock")
            << "cashier" << "SELECT pg_advisory_lock(hashtext('zkr_rowhistory'))" << denied;
        QTest::newRow("cashier: a try at a lock") << "cashier" << "SELECT pg_try_advisory_lock(104, 2)" << denied;
        QTest::newRow("cashier: delete a payment herself") << "cashier" << "DELETE FROM payment WHERE id_payment = 1" << denied;
        QTest::newRow("cashier: delete what the program never does")
            << "cashier" << "SELECT zkr_delete_row('zkr_log', 1)" << denied;
        QTest::newRow("cashier: renumber a payment") << "cashier" << "UPDATE payment SET id_payment = -1 WHERE id_payment = 1" << denied;
        QTest::newRow("cashier: the login log") << "cashier" << "SELECT count(*) FROM zkr_loginlog" << denied;
    }
    void refusedStatements()
    {
        QFETCH(QString, who);
        QFETCH(QString, sql);
        QFETCH(QString, refusal);
        if (sql.contains(QLatin1String("pg_sleep")))
            ZKR_SKIP_WITH_FAKED_SERVER_TIMERS();
        Connection c;
        c.open(onCluster(m_first.database, this->who(who)));
        // Inside a transaction, where a LOCK would hold.
        const QString said = ::refusal([&] {
            Transaction tx(c);
            c.exec(sql);
        });
        QVERIFY2(said.contains(refusal), qPrintable(QStringLiteral("%1: %2").arg(sql, said.isEmpty() ? "ran" : said)));
    }

    // A lock one session holds, or a write it leaves uncommitted, makes
    // another desk's post give up at its lock timeout with the desk's busy
    // message; the holder's own timeouts are not what ends the wait.
    void heldLockEndsTheWait_data()
    {
        QTest::addColumn<bool>("byCashier");
        QTest::addColumn<QString>("sql");
        QTest::newRow("the payments locked whole") << false << "LOCK TABLE payment IN ACCESS EXCLUSIVE MODE";
        // A post of hers left open no longer holds anyone up (the history takes
        // no lock); a correction left open holds the one row it changes.
        QTest::newRow("a cashier's correction left open")
            << true << "UPDATE payment SET p102 = p102 + 1 WHERE id_payment = (SELECT MIN(id_payment) FROM payment WHERE id_kassa = 1)";
    }
    void heldLockEndsTheWait()
    {
        QFETCH(bool, byCashier);
        QFETCH(QString, sql);
        ZKR_SKIP_WITH_FAKED_SERVER_TIMERS();
        const ConnectionInfo admin = [&] {
            ConnectionInfo a = pgDemoInfo();
            a.database = m_first.database;
            return a;
        }();
        Connection desk;
        desk.open(onCluster(m_first.database, m_petrov));
        const qint64 before = desk.scalar(QStringLiteral("SELECT count(*) FROM payment")).toLongLong();
        QString said;
        {
            Connection holder;
            holder.open(byCashier ? onCluster(m_first.database, m_ivanova) : admin);
            // Holding past its own idle limit, as a session that set its own may.
            holder.exec(QStringLiteral("SET idle_in_transaction_session_timeout = 0"));
            const int pid = holder.scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt();
            Transaction held(holder);
            holder.exec(sql);
            Watchdog cap(admin, pid, std::chrono::seconds(60));
            said = refusal([&] {
                Transaction tx(desk);
                if (byCashier)
                    desk.exec(QStringLiteral("UPDATE payment SET p102 = p102 + 2 WHERE id_payment = "
                                             "(SELECT MIN(id_payment) FROM payment WHERE id_kassa = 1)"));
                else
                    desk.insert(QStringLiteral("payment"),
                                {{QStringLiteral("p102"), 20.0}, {QStringLiteral("id_kassa"), 1},
                                 {QStringLiteral("ZKR_USER"), QStringLiteral("petrov")}},
                                QStringLiteral("id_payment"));
                tx.commit();
            });
        }
        QCOMPARE(said.section(QLatin1Char('\n'), 0, 0),
                 QStringLiteral("Другая касса сейчас записывает в базу данных. Подождите немного и нажмите ещё раз."));
        // Nothing of either was written; once the holder is gone the desk posts.
        QCOMPARE(desk.scalar(QStringLiteral("SELECT count(*) FROM payment")).toLongLong(), before);
        ZKR_VERIFY_DB(desk.insert(QStringLiteral("payment"),
                                  {{QStringLiteral("p102"), 20.0}, {QStringLiteral("id_kassa"), 1},
                                   {QStringLiteral("ZKR_USER"), QStringLiteral("petrov")}},
                                  QStringLiteral("id_payment")));
    }
};

QTEST_GUILESS_MAIN(TestRolesPg)
#include "tst_roles_pg.moc"
