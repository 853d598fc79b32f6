// The login's two stages on PostgreSQL: a technical role that can only call
// get_user, then each cashier's own role.
#include "LoginFixture.h"

#include "DM_Smeta.h"
#include "Host.h"
#include "PasswordDigest.h"
#include "ProgramControl.h"
#include "Prompter.h"
#include "ServerProcedures.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
// The demo's technical login (zkr-demo creates the role).
const QString kTechLogin = QStringLiteral("zkr_tech");
const QString kTechPassword = QStringLiteral("Tech2026gate");
} // namespace

class TestLoginPg : public QObject, private LoginWindowFixture {
    Q_OBJECT

private:
    // One folder serves the whole class. init() adds the test function's name to the path, so the
    // rows of a data-driven test share one settings file, and init() rewrites it before each row.
    QTemporaryDir m_tmp;
    ConnectionInfo m_admin;   // the fresh database as superuser
    QString m_settings;

    // Settings pointing at the fresh database over TCP (the settings file
    // has 20 bytes for the server).
    void writeSettings(const QString& techPassword)
    {
        // The login opens its first stage with what is written here, so a wrong techPassword makes
        // that stage fail before get_user is reached.
        TFirstConnectInfo info;
        info.UserName = kTechLogin;
        info.Password = techPassword;
        info.Catalog = m_admin.database;
        info.Server = QStringLiteral("pg:127.0.0.1:%1").arg(m_admin.port);
        SettingsFile::write(m_settings, info);
    }
    // Puts a wrapper in front of the real get_user: prelude runs first (it
    // sees a1..a9), then the real answer is returned, with its password-state
    // and version columns replaced by the expressions given.
    void wrapGetUser(const QString& prelude, const QString& version = QStringLiteral("r.version"),
                     const QString& state = QStringLiteral("r.pass_state"))
    {
        // PostgreSQL identifies a function by its name and argument types, so the rename, the
        // revoke and the grant all need this same list of nine.
        const QString args = QStringLiteral("text, text, text, text, text, text, text, text, text");
        Connection admin;
        admin.open(m_admin);
        // The rename must come first: the wrapper takes the same name and argument types, and
        // CREATE FUNCTION fails while the real one still holds them.
        admin.exec(QStringLiteral("ALTER FUNCTION get_user(%1) RENAME TO get_user_real").arg(args));
        // SECURITY DEFINER runs the body with the rights of the superuser who creates it, so a
        // prelude may write to tables the technical role cannot touch. The three texts go in with
        // one arg() call, which leaves any % sign inside a prelude alone. Note that %3, the state,
        // stands before %2, the version, to match the column order.
        admin.exec(QStringLiteral(
            "CREATE FUNCTION get_user(a1 text, a2 text, a3 text, a4 text, a5 text, a6 text, a7 text, a8 text, a9 text) "
            "RETURNS TABLE (sql_login text, sql_password text, id_user integer, pass_state integer, "
            "message text, version integer) LANGUAGE plpgsql SECURITY DEFINER SET search_path = public, pg_temp AS $f$ "
            "BEGIN %1 RETURN QUERY SELECT r.sql_login, r.sql_password, r.id_user, %3, r.message, %2 "
            " FROM get_user_real(a1, a2, a3, a4, a5, a6, a7, a8, a9) r; END $f$").arg(prelude, version, state));
        // A new function is executable by PUBLIC by default, and the rights given to the real
        // get_user stayed with it when it was renamed. Revoking and then granting to zkr_gate lets
        // the login call the wrapper through that role alone.
        admin.exec(QStringLiteral("REVOKE ALL ON FUNCTION get_user(%1) FROM PUBLIC").arg(args));
        admin.exec(QStringLiteral("GRANT EXECUTE ON FUNCTION get_user(%1) TO zkr_gate").arg(args));
        admin.close();
    }
    // Keeps the fresh database's port, name and backend and swaps in the role and the TCP host, so
    // a test can connect directly without going through the login window.
    ConnectionInfo as(const QString& role, const QString& password) const
    {
        ConnectionInfo ci = m_admin;
        ci.host = QStringLiteral("127.0.0.1");
        ci.userName = role;
        ci.password = password;
        return ci;
    }

private slots:
    // A skip raised in initTestCase() makes Qt Test pass over all the tests of the class, so
    // init() never asks for a database that cannot be had.
    void initTestCase() { ZKR_SKIP_WITHOUT_POSTGRES(); }
    void init()
    {
        // The order matters: writeSettings() takes the port and database name from m_admin, and
        // startLogin() is handed the path of the file just written.
        m_admin = testsupport::pgFreshDatabase();
        m_settings = m_tmp.filePath(QStringLiteral("%1/ZKR").arg(QTest::currentTestFunction()));
        writeSettings(kTechPassword);
        startLogin(m_settings);
    }
    void cleanup() { stopLogin(); }

    // Follows a successful login through both stages. The connection must end up under
    // zkr_ivanova, the role named in get_user's answer, and no longer under the technical role
    // from the settings file.
    void cashierWorksUnderOwnRole()
    {
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        // Checked before the result, so that a failed login prints the message the cashier would
        // have seen instead of only a wrong dialog code.
        QVERIFY2(m_prompter->messages().isEmpty(), qPrintable(m_prompter->texts().join('\n')));
        QCOMPARE(form().result(), int(QDialog::Accepted));
        Connection& con = *m_dm->ADOCon;
        QCOMPARE(con.info().userName, QStringLiteral("zkr_ivanova"));
        // info() tells what the program asked for, while current_user is the server's own answer;
        // both have to name the cashier's role.
        QCOMPARE(con.scalar(QStringLiteral("SELECT current_user")).toString(), QStringLiteral("zkr_ivanova"));
        QCOMPARE(m_main->CurrentLogin, QStringLiteral("ivanova"));
        QCOMPARE(m_main->CurrentUserId, 1);
        QCOMPARE(m_dm->CurrentKassaId, 1);
        QVERIFY(!m_dm->ADOQ_Faculty->isEmpty());
        QVERIFY(!m_dm->ADOT_Uslugi_2->isEmpty());
        QVERIFY(!m_dm->ADOT_Shet->isEmpty());
        QVERIFY(m_dm->ADOQ_Update_Spec->isActive());
        // Dates written as text read day first.
        QCOMPARE(con.scalar(QStringLiteral("SELECT CAST('05.03.2013' AS date)")).toDate(), QDate(2013, 3, 5));
        // The cashier's role cannot read the authentication data.
        QVERIFY_THROWS_EXCEPTION(DbError, con.select(QStringLiteral("SELECT * FROM zkr_userauth")));
    }

    // Connects as the technical role directly. Reading a table or calling another function raises
    // DbError, while get_user runs and reports a refused login as an ordinary row, with the text
    // in its fifth column, message, at index 4.
    void technicalRoleMayOnlyCallGetUser()
    {
        Connection tech;
        tech.open(as(kTechLogin, kTechPassword));
        QVERIFY_THROWS_EXCEPTION(DbError, tech.select(QStringLiteral("SELECT count(*) FROM payment")));
        QVERIFY_THROWS_EXCEPTION(DbError, tech.select(QStringLiteral("SELECT * FROM getfacultyfromkassaforuser(1)")));
        const QVariantList row = tech.procedures().getUser(
            {QStringLiteral("ivanova"), QStringLiteral("00000000000000000000000000000000"), QVariant(),
             QStringLiteral("ZKR 10"), QStringLiteral("10.0.0.1"), QStringLiteral("PC"), QStringLiteral("ivanova"),
             QStringLiteral("0"), QStringLiteral("4")});
        QCOMPARE(row.value(4).toString(), QStringLiteral("Неверный логин или пароль."));
    }

    // Five wrong passwords lock the login; the window says so as it says the
    // server's other refusals, and lets the cashier in once the time is up.
    // The log keeps the address the server saw, not the one the desk gave.
    void lockOutIsToldAndEnds()
    {
        TForm8& w = form();
        for (int i = 1; i <= 5; ++i) {
            login(QStringLiteral("ivanova"), QStringLiteral("wrong-%1").arg(i));
            m_clock->advance(30);
        }
        const QString locked = QStringLiteral("Вход заблокирован после 5 неверных паролей. Повторите через %1 мин.");
        QCOMPARE(w.statusText(), locked.arg(15));
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        QCOMPARE(w.statusText(), locked.arg(15));   // 14.5 minutes left
        QCOMPARE(w.RzLabel1->text(), locked.arg(15));
        QVERIFY(m_prompter->messages().isEmpty());
        QVERIFY(w.isVisible());
        QCOMPARE(m_main->CurrentLogin, QString());
        m_clock->advance(14 * 60);
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        QCOMPARE(w.statusText(), locked.arg(1));
        m_clock->advance(30);
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(m_main->CurrentLogin, QStringLiteral("ivanova"));

        Connection admin;
        admin.open(m_admin);
        const ResultSet log = admin.select(QStringLiteral(
            "SELECT ip, accepted, wrong_password FROM zkr_loginlog WHERE login = 'ivanova' ORDER BY id_login_log"));
        QCOMPARE(log.rows.size(), 8);
        QVERIFY(m_host->localIpAddress() != QLatin1String("127.0.0.1"));
        for (int i = 0; i < log.rows.size(); ++i) {
            QCOMPARE(log.value(i, 0).toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(log.value(i, 1).toInt(), i == 7 ? 1 : 0);
            QCOMPARE(log.value(i, 2).toInt(), i < 5 ? 1 : 0);
        }
        // Over the server's own socket there is no address to see.
        ConnectionInfo local = as(kTechLogin, kTechPassword);
        local.host = m_admin.host;
        Connection overSocket;
        overSocket.open(local);
        overSocket.procedures().getUser({QStringLiteral("petrov"), PasswordDigest(QStringLiteral("petrov12")), QVariant(),
                                         QStringLiteral("ZKR 10"), QStringLiteral("10.1.2.3"), QStringLiteral("PC"),
                                         QStringLiteral("petrov"), QStringLiteral("0"), QStringLiteral("4")});
        QCOMPARE(admin.scalar(QStringLiteral("SELECT ip FROM zkr_loginlog WHERE login = 'petrov'")).toString(),
                 QStringLiteral("local"));
    }

    void newestVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("8 goes on") << 8 << true;
        QTest::newRow("9 halts") << 9 << false;
    }
    // The wrapper puts a constant in the version column. The program shows itself as V.8, so 8 is
    // not newer and the login goes on, while 9 is newer and stops it.
    void newestVersion()
    {
        QFETCH(int, version);
        QFETCH(bool, goesOn);
        // get_user answers the newest version the database is told of.
        wrapGetUser(QString(), QString::number(version));

        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        if (goesOn) {
            QCOMPARE(w.result(), int(QDialog::Accepted));
            QCOMPARE(m_program->halts(), 0);
            QVERIFY(w.Label1->text().startsWith(QStringLiteral("V.8")));
        } else {
            QCOMPARE(w.Label1->text(), QStringLiteral("Скачайте новую версию с портала ZKR !"));
            // The halt comes after a 5000 ms wait, once. The empty CurrentLogin and the closed
            // connection below show that the second stage was not carried out.
            QCOMPARE(m_program->waitedMs(), 5000);
            QCOMPARE(m_program->halts(), 1);
            QVERIFY(w.result() != int(QDialog::Accepted));
            QCOMPARE(m_main->CurrentLogin, QString());
            QVERIFY(!m_dm->ADOCon->isOpen());
        }
    }

    void nineArgumentsInOrder_data()
    {
        QTest::addColumn<QString>("newPassword");   // empty: no change asked
        QTest::newRow("no change: NULL, length 4") << QString();
        QTest::newRow("new password: digest, length 34") << QStringLiteral("Abc_12");
    }
    void nineArgumentsInOrder()
    {
        QFETCH(QString, newPassword);
        // The table has to exist before the login, because the prelude inserts into it at each
        // call. Creating it again for the second row does not clash, since init() supplies a fresh
        // database.
        execOn(m_admin, QStringLiteral(
            "CREATE TABLE get_user_calls (a1 text, a2 text, a3 text, a4 text, a5 text, a6 text, a7 text, a8 text, a9 text)"));
        wrapGetUser(QStringLiteral("INSERT INTO get_user_calls VALUES (a1, a2, a3, a4, a5, a6, a7, a8, a9);"));

        TForm8& w = form();
        const QString password = QStringLiteral("petrov12");
        fillCredentials(w, QStringLiteral("petrov"), password);
        if (!newPassword.isEmpty()) {
            // The new-password fields are opened by this button, so it is clicked before anything
            // is typed into Edit1 and Edit2.
            w.SpeedButton3->click();
            testsupport::typeText(w.Edit1, newPassword);
            testsupport::typeText(w.Edit2, newPassword);
        }
        pressEnter(w.Password_Edit);
        QVERIFY2(m_prompter->messages().isEmpty(), qPrintable(m_prompter->texts().join('\n')));
        QCOMPARE(w.result(), int(QDialog::Accepted));

        Connection admin;
        admin.open(m_admin);
        const ResultSet calls = admin.select(QStringLiteral("SELECT * FROM get_user_calls"));
        // One press of Enter makes exactly one call, even when a new password is sent along.
        QCOMPARE(calls.rows.size(), 1);
        const QVariantList& a = calls.rows.first();
        QCOMPARE(a.value(0).toString(), QStringLiteral("petrov"));
        QCOMPARE(a.value(1).toString(), PasswordDigest(password));
        // NULL and an empty string both turn into an empty QString, so only isNull() proves that
        // NULL was sent when no change is asked.
        if (newPassword.isEmpty())
            QVERIFY(a.value(2).isNull());
        else
            QCOMPARE(a.value(2).toString(), PasswordDigest(newPassword));
        QCOMPARE(a.value(3).toString(), QStringLiteral("ZKR 10"));
        QCOMPARE(a.value(4).toString(), m_host->localIpAddress());
        QCOMPARE(a.value(5).toString(), m_host->computerName());
        QCOMPARE(a.value(6).toString(), QStringLiteral("petrov"));
        QCOMPARE(a.value(7).toString(), QStringLiteral("0"));
        QCOMPARE(a.value(8).toString(), newPassword.isEmpty() ? QStringLiteral("4") : QStringLiteral("34"));
        // The passwords themselves never leave the workstation.
        for (const QVariant& v : a) {
            QVERIFY(!v.toString().contains(password));
            // The isEmpty() test is needed because every string contains the empty string, so
            // contains() would fail the row without a new password.
            QVERIFY(newPassword.isEmpty() || !v.toString().contains(newPassword));
        }
    }

    void forcedPasswordChange_data()
    {
        QTest::addColumn<bool>("inChangeMode");    // the cashier opened the new-password fields first
        QTest::addColumn<bool>("refusedBefore");   // a wrong password was pressed once before
        QTest::addColumn<int>("state");            // column 4 of the answer
        QTest::addColumn<bool>("forced");
        QTest::newRow("second press, 10 days left: no longer forced") << false << true << 10 << false;
        QTest::newRow("second press, negative: still forced") << false << true << -1 << true;
        QTest::newRow("already in change mode, negative: stays") << true << false << -1 << true;
    }
    // Only the state column is replaced, so the real get_user still judges the password. A state
    // of 10 lets the login finish; -1 holds the window in change mode, even when a new password
    // was already typed.
    void forcedPasswordChange()
    {
        QFETCH(bool, inChangeMode);
        QFETCH(bool, refusedBefore);
        QFETCH(int, state);
        QFETCH(bool, forced);
        wrapGetUser(QString(), QStringLiteral("r.version"), QString::number(state));

        TForm8& w = form();
        // The refused press leaves the same window open, so the second press also shows that
        // nothing left from the first one forces a change.
        if (refusedBefore) {
            login(QStringLiteral("petrov"), QStringLiteral("wrong-one"));
            QCOMPARE(w.statusText(), QStringLiteral("Неверный логин или пароль."));
        }
        fillCredentials(w, QStringLiteral("petrov"), QStringLiteral("petrov12"));
        if (inChangeMode) {
            w.SpeedButton3->click();
            testsupport::typeText(w.Edit1, QStringLiteral("Abc_12"));
            testsupport::typeText(w.Edit2, QStringLiteral("Abc_12"));
        }
        pressEnter(w.Password_Edit);
        if (!forced) {
            QCOMPARE(w.result(), int(QDialog::Accepted));
            QCOMPARE(m_main->CurrentLogin, QStringLiteral("petrov"));
            return;
        }
        QCOMPARE(w.statusText(), kChangePasswordMessage);
        QVERIFY(w.isVisible());
        QVERIFY(w.changePasswordMode());
        QCOMPARE(w.height(), 416);
        QVERIFY(w.Edit1->isVisible());
        QVERIFY(!w.SpeedButton3->isEnabled());
        // A forced change stops between the stages: the password was accepted, yet no connection
        // is open, no login is recorded and the main form is refused.
        QVERIFY(!m_dm->ADOCon->isOpen());
        QCOMPARE(m_main->CurrentLogin, QString());
        QVERIFY(!ProgramControl::showMainForm());
    }

    void firstStageFailureHidesRoleName()
    {
        writeSettings(QStringLiteral("not-the-password"));
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        // The server was there and refused the login: said in Russian.
        QVERIFY2(w.statusText().contains(QStringLiteral("не принял подключение")), qPrintable(w.statusText()));
        QVERIFY(!w.statusText().contains(kTechLogin));
        QCOMPARE(m_program->waitedMs(), 2000);
        QVERIFY(ProgramControl::terminationRequested());
        QCOMPARE(w.result(), int(QDialog::Rejected));
    }

    void secondStageFailureKeepsWindow()
    {
        execOn(m_admin, QStringLiteral("UPDATE zkr_userauth SET sql_password = 'wrong' WHERE id_zkr_user = 2"));
        login(QStringLiteral("petrov"), QStringLiteral("petrov12"));
        TForm8& w = form();
        QCOMPARE(m_prompter->messages().size(), 1);
        QVERIFY2(m_prompter->last().details.contains(QStringLiteral("zkr_petrov")), qPrintable(m_prompter->last().details));
        QCOMPARE(w.statusText(), QString());
        QVERIFY(!m_dm->ADOCon->isOpen());
        QVERIFY(w.isVisible());
        QCOMPARE(m_main->CurrentLogin, QString());
        QVERIFY(!ProgramControl::showMainForm());
        QVERIFY(!ProgramControl::terminationRequested());
    }
};

QTEST_MAIN(TestLoginPg)
#include "tst_login_pg.moc"
