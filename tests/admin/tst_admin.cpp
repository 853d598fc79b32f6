// zkr-admin on the embedded database and on the test cluster, the settings
// lookup, backups and the daily copy at the end of a session.
#include "Clock.h"
#include "Admin.h"
#include "Backup.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "Host.h"
#include "LoginFixture.h"
#include "LoginProcedures.h"
#include "ProgramControl.h"
#include "Prompter.h"
#include "PasswordDigest.h"
#include "ServerProcedures.h"
#include "SessionEnd.h"
#include "SettingsFile.h"
#include "LoginWindow.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

namespace {

// The code stays -1 unless the tool ended by itself, so a crash matches none of the exit codes
// expected below.
struct Run {
    int code = -1;
    QString out, err;
};

// Runs the real zkr-admin program as a separate process, so the tests see its exit code and both
// output streams as a user would. The input is what it reads as the password line.
Run tool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(ZKR_ADMIN_TOOL), args);
    p.waitForStarted();
    p.write(input);
    // Closing the channel gives the tool an end of input. A run without a password then gets
    // nothing to read, instead of waiting for a line until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in and so has
// to end the test itself. The argument is evaluated once, into r_, so the tool does not run again
// for the message.
#define ADMIN_OK(run)                                                                          \
    do {                                                                                       \
        const Run r_ = (run);                                                                  \
        QVERIFY2(r_.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(r_.code).arg(r_.err))); \
    } while (false)

// GET_USER as the login window calls it.
QVariantList getUser(Connection& c, const QString& login, const QString& password, const QString& newPassword = {})
{
    // A new password travels as its digest inside single quotes, and a null means no change. The
    // last argument of the call changes together with it, from 4 to 34.
    const QVariant digest = newPassword.isEmpty() ? QVariant() : QVariant(QLatin1Char('\'') + PasswordDigest(newPassword) + QLatin1Char('\''));
    return c.procedures().getUser({login, PasswordDigest(password), digest, QStringLiteral("ZKR 10"),
                                   QStringLiteral("127.0.0.1"), QStringLiteral("PC"), login, QStringLiteral("0"),
                                   newPassword.isEmpty() ? QStringLiteral("4") : QStringLiteral("34")});
}

// Opens a database file directly, without the settings file, so a test can look at what the tool
// left behind.
ConnectionInfo sqliteFile(const QString& file)
{
    ConnectionInfo c;
    c.backend = Backend::SQLite;
    c.database = file;
    return c;
}

// Gives the HOST:PORT/DATABASE form the tool expects. The variables describe the test cluster, so
// callers check havePostgres first.
QString pgTarget(const QString& database)
{
    return QStringLiteral("%1:%2/%3").arg(qEnvironmentVariable("ZKR_PG_HOST"), qEnvironmentVariable("ZKR_PG_PORT"), database);
}

// A name no earlier run of the cluster used (roles outlive databases).
QString unique(const QString& prefix)
{
    // With process id 123456 the prefix "tech" gives tech23456x1 and on the next call tech23456x2.
    // The counter separates names within a run, the process id separates runs.
    static int n = 0;
    return QStringLiteral("%1%2x%3").arg(prefix).arg(QCoreApplication::applicationPid() % 100000).arg(++n);
}

} // namespace

class TestAdmin : public QObject {
    Q_OBJECT

private:
    // The demo's day: its cashiers' passwords are young then, whatever
    // today is. Tests that need another moment set their own clock.
    FakeClock m_demoDay{QDateTime(testsupport::kDemoDay, QTime(10, 0))};
    QTemporaryDir m_tmp;

    // A folder of the running test case (data row included).
    QString dir(const QString& name) const
    {
        // The row "login taken, other case" of wrongInput asking for "desk" gives
        // wrongInput-login_taken__other_case-desk. Rows thus get separate folders. The path is
        // only composed here; nothing is created.
        QString tag = QString::fromUtf8(QTest::currentDataTag());
        tag.replace(u' ', u'_').replace(u',', u'_');
        return m_tmp.filePath(QStringLiteral("%1-%2-%3").arg(QTest::currentTestFunction(), tag, name));
    }

private slots:
    // Needed for the connections opened inside this process, which call GET_USER themselves. The
    // tool runs as its own process and is not affected.
    void initTestCase() { installLoginProcedures(); }
    void settingsLookup();
    void loginNamesEveryPlace();
    void inputChecks_data();
    void inputChecks();
    void sqliteCashiers();
    void wrongInput_data();
    void wrongInput();
    void deskAddAndList();
    void backupWhileWriting();
    void restoreChecksFirst_data();
    void restoreChecksFirst();
    void dailyCopyKeepsThirty();
    void sessionEndCopiesTheDay();
    void postgresCashiers();
    void migrateDemoAndLogIn();
};

void TestAdmin::settingsLookup()
{
    if (QFileInfo::exists(QStringLiteral("/etc/zkr/ZKR")))
        QSKIP("this machine has a desk-wide /etc/zkr/ZKR");
    const QString config = dir(QStringLiteral("config"));
    // Points the user's configuration folder into the temporary one, so settings that the person
    // running the tests really has are neither found nor touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // Must be unset first: as shown further down, this variable replaces the whole list of places
    // with one file.
    qunsetenv("ZKR_SETTINGS");
    const QString app = QStringLiteral("zkr-kassa");
    const QString user = config + QStringLiteral("/zkr/ZKR");
    const QStringList places = {user, QStringLiteral("/etc/zkr/ZKR"), SettingsFile::defaultPath()};
    QCOMPARE(SettingsFile::searchPaths({app}), places);

    // None exists: the error names every place looked at.
    try {
        SettingsFile::locate({app});
        QFAIL("no settings file, yet one was found");
    } catch (const SettingsError& e) {
        for (const QString& p : places)
            QVERIFY2(e.text().contains(QDir::toNativeSeparators(p)), qPrintable(e.text()));
    }
    // With nothing found, locate throws, while resolvePath still answers with the default path.
    QCOMPARE(SettingsFile::resolvePath({app}), SettingsFile::defaultPath());

    // The user's file comes first.
    QVERIFY(QDir().mkpath(config + QStringLiteral("/zkr")));
    // An empty file is enough, because locate looks for a file's existence and does not read it.
    // The temporary QFile closes it at the end of the statement.
    QFile(user).open(QIODevice::WriteOnly);
    QCOMPARE(SettingsFile::locate({app}), user);
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(SettingsFile::searchPaths({app}).first(), QDir::homePath() + QStringLiteral("/.config/zkr/ZKR"));

    // An explicit file is the only place, found or not.
    const QString missing = dir(QStringLiteral("nothing/ZKR"));
    // The list shrinks to the given file although it does not exist, so a mistyped path cannot
    // silently lead to another desk's settings.
    QCOMPARE(SettingsFile::searchPaths({app, QStringLiteral("--settings"), missing}), QStringList{missing});
    qputenv("ZKR_SETTINGS", QFile::encodeName(missing));
    QCOMPARE(SettingsFile::searchPaths({app}), QStringList{missing});
    // The explicit file is missing, and locate must fail rather than fall back to the usual
    // places.
    QVERIFY_THROWS_EXCEPTION(SettingsError, SettingsFile::locate({app}));
    qunsetenv("ZKR_SETTINGS");
    qunsetenv("XDG_CONFIG_HOME");
}

void TestAdmin::loginNamesEveryPlace()
{
    if (QFileInfo::exists(QStringLiteral("/etc/zkr/ZKR")))
        QSKIP("this machine has a desk-wide /etc/zkr/ZKR");
    const QString config = dir(QStringLiteral("config"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qunsetenv("ZKR_SETTINGS");
    TForm8::setSettingsPath(QString());
    ProgramControl::resetState();
    TDM_Smeta dm;
    RecordingMainWindow main;
    dm.MainWindow = &main;
    ScriptedPrompter prompter;
    FakeHost host;
    RecordingProgramControl program;
    {
        TForm8 form(main);
        form.show();
        fillCredentials(form, QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        // The first press finds no settings file. One message is expected, naming the places
        // searched, and the window stays open.
        pressEnter(form.Password_Edit);
        QCOMPARE(prompter.messages().size(), 1);
        const QString text = prompter.last().text;
        for (const QString& p : SettingsFile::searchPaths(QCoreApplication::arguments()))
            QVERIFY2(text.contains(QDir::toNativeSeparators(p)), qPrintable(text));
        QVERIFY(form.isVisible());

        // The user's own file is found on the next press (its database
        // beside it: the file's 20 bytes hold no long path).
        const QString demo = testsupport::freshDemoDir();
        QVERIFY(QDir().mkpath(config + QStringLiteral("/zkr")));
        QVERIFY(QFile::copy(demo + QStringLiteral("/zkr.sqlite"), config + QStringLiteral("/zkr/zkr.sqlite")));
        SettingsFile::write(config + QStringLiteral("/zkr/ZKR"), SettingsFile::read(demo + QStringLiteral("/ZKR")));
        // The same form is pressed again without retyping anything, so a failed search must leave
        // the fields usable and must not be remembered.
        pressEnter(form.Password_Edit);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(main.CurrentLogin, QStringLiteral("ivanova"));
    }
    qunsetenv("XDG_CONFIG_HOME");
}

// Each bad value breaks one rule and keeps the others, so a row fails for the reason in its name.
// Pairs such as the 6 and 5 character passwords mark the exact limit.
void TestAdmin::inputChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("good");
    QTest::newRow("login") << "login" << "ivanova_2" << true;
    QTest::newRow("login, Cyrillic") << "login" << "иванова" << false;
    // Ten letters twice and one more make 21. All are plain Latin letters, so only the length can
    // be the reason.
    QTest::newRow("login, 21 characters") << "login" << "abcdefghijabcdefghijk" << false;
    QTest::newRow("login, starts with a digit") << "login" << "1kassa" << false;
    // The characters and the length are allowed here and in the next row; the names are refused
    // because the server already uses them for roles.
    QTest::newRow("login, the cashiers' group") << "login" << "ZKR_Cashier" << false;
    QTest::newRow("login, a server role") << "login" << "pg_monitor" << false;
    QTest::newRow("name") << "name" << "Иванова А.А." << true;
    QTest::newRow("name, one initial") << "name" << "Ким Е." << true;
    QTest::newRow("name, double surname") << "name" << "Петрова-Водкина М. С." << true;
    QTest::newRow("name, no initials") << "name" << "Иванова" << false;
    QTest::newRow("name, Latin") << "name" << "Ivanova A.A." << false;
    QTest::newRow("password, 6 characters") << "password" << "Abc_12" << true;
    QTest::newRow("password, 5 characters") << "password" << "Abc_1" << false;
    // Seven characters long, so the length is sufficient and the blank alone has to cause the
    // refusal.
    QTest::newRow("password, a blank") << "password" << "abc 123" << false;
    QTest::newRow("password, Cyrillic") << "password" << "пароль12" << false;
}

void TestAdmin::inputChecks()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, good);
    // Each check returns the text of the problem, empty when the value is accepted. A kind other
    // than login and name goes to the password check.
    const QString problem = kind == QLatin1String("login") ? admin::checkLogin(value)
                            : kind == QLatin1String("name") ? admin::checkPersonName(value)
                                                            : admin::checkPassword(value);
    QVERIFY2(problem.isEmpty() == good, qPrintable(problem));
}

void TestAdmin::sqliteCashiers()
{
    const QString d = dir(QStringLiteral("desk"));
    const Run init = tool({QStringLiteral("init"), d, QStringLiteral("--institution"), QStringLiteral("Академия"),
                            QStringLiteral("--accountant"), QStringLiteral("Петрова А.В.")});
    QVERIFY2(init.code == 0, qPrintable(init.err));
    // The settings file points at the new file; the workstation reads it as is.
    const QString settings = d + QStringLiteral("/ZKR");
    const ConnectionInfo info = connectionInfoFor(SettingsFile::read(settings), settings, WorkstationSettings::read(settings));
    QCOMPARE(info.database, d + QStringLiteral("/zkr.sqlite"));
    QCOMPARE(tool({QStringLiteral("init"), d}).code, 2);   // never over an existing database

    ADMIN_OK(tool({QStringLiteral("--settings"), settings, QStringLiteral("user"), QStringLiteral("add"),
                    QStringLiteral("Sidorova"), QStringLiteral("--name"), QStringLiteral("Сидорова Е.П."),
                    QStringLiteral("--desk"), QStringLiteral("1"), QStringLiteral("--terminal")},
                   "first1\n"));
    const Run list = tool({QStringLiteral("--settings"), settings, QStringLiteral("user"), QStringLiteral("list")});
    QVERIFY(list.out.contains(QStringLiteral("Sidorova")));
    QVERIFY(list.out.contains(QStringLiteral("Сидорова Е.П.")));
    QVERIFY(list.out.contains(QStringLiteral("сменить при входе")));
    QVERIFY(!list.out.contains(QStringLiteral("first1")) && !list.err.contains(QStringLiteral("first1")));

    // The chief accountant, who reopens closed days.
    ADMIN_OK(tool({QStringLiteral("--settings"), settings, QStringLiteral("user"), QStringLiteral("add"),
                    QStringLiteral("glavbuh"), QStringLiteral("--name"), QStringLiteral("Петрова А.В."),
                    QStringLiteral("--desk"), QStringLiteral("1"), QStringLiteral("--senior")},
                   "first1\n"));
    QCOMPARE(tool({QStringLiteral("--settings"), settings, QStringLiteral("user"), QStringLiteral("list"),
                   QStringLiteral("--senior")}).code, 2);

    Connection c;
    c.open(info);
    QCOMPARE(c.scalar(QStringLiteral("SELECT canTerminal FROM ZKR_User WHERE ZKR_login = 'Sidorova'")).toInt(), 1);
    QCOMPARE(c.scalar(QStringLiteral("SELECT senior FROM ZKR_User WHERE ZKR_login = 'Sidorova'")).toInt(), 0);
    QCOMPARE(c.scalar(QStringLiteral("SELECT senior FROM ZKR_User WHERE ZKR_login = 'glavbuh'")).toInt(), 1);
    QCOMPARE(c.scalar(QStringLiteral("SELECT v2 FROM Vuz")).toString(), QStringLiteral("Академия"));
    // The password the administrator gave works once, to set the cashier's own.
    QVariantList row = getUser(c, QStringLiteral("sidorova"), QStringLiteral("first1"));
    QCOMPARE(row.value(4).toString(), QString());
    QVERIFY(row.value(3).toInt() < 0);
    row = getUser(c, QStringLiteral("sidorova"), QStringLiteral("first1"), QStringLiteral("own_pass7"));
    QCOMPARE(row.value(3).toInt(), 90);
    QCOMPARE(UnshiftText(row.value(0).toString()), QStringLiteral("sidorova"));

    // A reset asks for a change again; the same password is refused.
    QCOMPARE(tool({QStringLiteral("--db"), info.database, QStringLiteral("user"), QStringLiteral("password"),
                    QStringLiteral("sidorova")}, "own_pass7\n").code, 2);
    ADMIN_OK(tool({QStringLiteral("--db"), info.database, QStringLiteral("user"), QStringLiteral("password"),
                    QStringLiteral("sidorova")}, "reset_22\n"));
    QVERIFY(getUser(c, QStringLiteral("sidorova"), QStringLiteral("reset_22")).value(3).toInt() < 0);

    // A hidden cashier no longer logs in.
    ADMIN_OK(tool({QStringLiteral("--db"), info.database, QStringLiteral("user"), QStringLiteral("hide"),
                    QStringLiteral("sidorova")}));
    QCOMPARE(getUser(c, QStringLiteral("sidorova"), QStringLiteral("reset_22")).value(4).toString(),
             QStringLiteral("Неверный логин или пароль."));
    // Every change is in the audit, with who made it.
    // (Sidorova: added, password, hidden; the chief accountant: added, her right.)
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LOG WHERE \"table\" = 'ZKR_User'")).toInt(), 5);
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LOG WHERE descr LIKE '%открывает закрытые дни%'")).toInt(), 1);
    QVERIFY(!c.scalar(QStringLiteral("SELECT MIN(ZKR_User) FROM ZKR_LOG")).toString().isEmpty());
}

// Each row gives the arguments, what arrives on standard input, the expected exit code and a piece
// of the error text. Refused input ends with code 2, and the missing database file with code 1.
void TestAdmin::wrongInput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    const QStringList add = {QStringLiteral("user"), QStringLiteral("add")};
    QTest::newRow("no such desk") << add + QStringList{"petrov", "--name", "Петров И.И.", "--desk", "7"}
                                  << QByteArray("secret1\n") << 2 << "Нет кассы номер 7";
    QTest::newRow("desk not a number") << add + QStringList{"petrov", "--name", "Петров И.И.", "--desk", "один"}
                                       << QByteArray("secret1\n") << 2 << "не целое положительное число";
    // Collides with the cashier ivanov, whom wrongInput adds before each row, although the case
    // differs.
    QTest::newRow("login taken, other case") << add + QStringList{"IVANOV", "--name", "Иванов И.И.", "--desk", "1"}
                                             << QByteArray("secret1\n") << 2 << "уже есть";
    QTest::newRow("bad name") << add + QStringList{"petrov", "--name", "Petrov", "--desk", "1"}
                              << QByteArray("secret1\n") << 2 << "Фамилия И.О.";
    QTest::newRow("short password") << add + QStringList{"petrov", "--name", "Петров И.И.", "--desk", "1"}
                                    << QByteArray("abc\n") << 2 << "не менее чем из 6 символов";
    // The input ends at once, without even an empty line, and the tool must report that instead of
    // storing an empty password.
    QTest::newRow("no password on input") << add + QStringList{"petrov", "--name", "Петров И.И.", "--desk", "1"}
                                          << QByteArray() << 2 << "Пароль не получен";
    // Name and desk are missing as well, but the message has to be about the password, which must
    // not be given where other users of the machine could see it.
    QTest::newRow("password on the command line") << add + QStringList{"petrov", "--password", "secret1"}
                                                  << QByteArray() << 2 << "в командной строке";
    QTest::newRow("unknown user") << QStringList{"user", "hide", "nobody"} << QByteArray() << 2
                                  << "Нет пользователя с логином \"nobody\"";
    QTest::newRow("unknown command") << QStringList{"user", "delete", "ivanov"} << QByteArray() << 2
                                     << "Неизвестная команда";
    QTest::newRow("backup of a server") << QStringList{"--pg", "localhost:5432/zkr", "backup", "x.sqlite"}
                                        << QByteArray() << 2 << "pg_dump";
    QTest::newRow("missing database file") << QStringList{"--db", "/nonexistent/zkr.sqlite", "user", "list"}
                                           << QByteArray() << 1 << "Нет файла базы данных";
    QTest::newRow("bad server address") << QStringList{"migrate", "--from", "a.sqlite", "--to", "localhost"}
                                        << QByteArray() << 2 << "ХОСТ:ПОРТ/БАЗА";
}

void TestAdmin::wrongInput()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, code);
    QFETCH(QString, says);
    const QString d = dir(QStringLiteral("desk"));
    // Every row starts from a new desk with exactly one cashier. The row with the taken login
    // needs him, and the count at the end relies on him being alone.
    ADMIN_OK(tool({QStringLiteral("init"), d}));
    ADMIN_OK(tool({QStringLiteral("--db"), d + QStringLiteral("/zkr.sqlite"), QStringLiteral("user"),
                    QStringLiteral("add"), QStringLiteral("ivanov"), QStringLiteral("--name"),
                    QStringLiteral("Иванов И.И."), QStringLiteral("--desk"), QStringLiteral("1")}, "secret1\n"));
    // Rows that name no database get the one just created, so "user hide nobody" becomes "--db
    // FILE user hide nobody". The migrate command names its databases with --from and --to and is
    // left alone.
    if (!args.contains(QStringLiteral("--db")) && !args.contains(QStringLiteral("--pg")) && args.first() != QLatin1String("migrate"))
        args = QStringList{QStringLiteral("--db"), d + QStringLiteral("/zkr.sqlite")} + args;
    const Run r = tool(args, input);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // Nothing was added by a refused command.
    Connection c;
    c.open(sqliteFile(d + QStringLiteral("/zkr.sqlite")));
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_User")).toInt(), 1);
}

void TestAdmin::deskAddAndList()
{
    const QString d = dir(QStringLiteral("desk"));
    ADMIN_OK(tool({QStringLiteral("init"), d, QStringLiteral("--desk"), QStringLiteral("Главная касса")}));
    const QStringList where = {QStringLiteral("--db"), d + QStringLiteral("/zkr.sqlite")};
    const Run added = tool(where + QStringList{"desk", "add", "Касса общежития", "--cashier", "Орлова Н.К.",
                                                "--accountant", "Петрова А.В.", "--head", "Смирнов П.Р."});
    QVERIFY2(added.code == 0, qPrintable(added.err));
    // The desk made by init has number 1, so the first one added gets number 2.
    QVERIFY(added.out.contains(QStringLiteral("№ 2")));
    // The same name in lower case has to be refused. SQLite's built-in case folding covers ASCII
    // letters only, so a plain comparison in the database would miss this Cyrillic pair.
    QCOMPARE(tool(where + QStringList{"desk", "add", "касса общежития", "--cashier", "Орлова Н.К.",
                                       "--accountant", "Петрова А.В."}).code, 2);
    // The name is new and the cashier is given; only the accountant is missing, and that is enough
    // for a refusal.
    QCOMPARE(tool(where + QStringList{"desk", "add", "Касса 3", "--cashier", "Орлова Н.К."}).code, 2);
    const Run list = tool(where + QStringList{"desk", "list"});
    // The signatories stand in the order cashier, accountant, head. The line also shows that the
    // two refused attempts left the desk as it was.
    QVERIFY(list.out.contains(QStringLiteral("2 | Касса общежития | Орлова Н.К. | Петрова А.В. | Смирнов П.Р. | 0")));
    // The order prints the desk's signatories.
    Connection c;
    c.open(sqliteFile(d + QStringLiteral("/zkr.sqlite")));
    QCOMPARE(c.scalar(QStringLiteral("SELECT kasir FROM Kassa WHERE id_kassa = 2")).toString(), QStringLiteral("Орлова Н.К."));
}

void TestAdmin::backupWhileWriting()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    Connection cashier;
    cashier.open(testsupport::sqliteInfo(demo));
    const int before = cashier.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt();
    // A cashier's write in progress is not in the copy; the copy is whole.
    cashier.begin();
    // The delete stays uncommitted while the tool runs. A copy that took it in would hold ten
    // payments fewer than counted before.
    cashier.exec(QStringLiteral("DELETE FROM payment WHERE id_payment IN (SELECT id_payment FROM payment LIMIT 10)"));
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    const Run r = tool({QStringLiteral("--db"), db, QStringLiteral("backup"), copy});
    // Ended before the checks, since a failing check returns from the function at once.
    cashier.rollback();
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The copy is one file, no journal beside it.
    QCOMPARE(QDir(QFileInfo(copy).path()).entryList(QDir::Files), QStringList{QStringLiteral("copy.sqlite")});
    // Compares the copy with the tables and columns of the schema script; an empty answer means
    // that no problem was found.
    QCOMPARE(backup::checkDatabase(copy, admin::readScript(admin::schemaDir({}), QStringLiteral("sqlite.sql"))), QString());
    Connection c;
    c.open(sqliteFile(copy));
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt(), before);
    // The target is the database itself, which the tool must refuse, or it would write over its
    // own source.
    QCOMPARE(tool({QStringLiteral("--db"), db, QStringLiteral("backup"), db}).code, 1);
}

// The rows go from a file that is no database at all to one that opens normally but lacks a table
// or a single column, so a check of the file header alone would not pass them.
void TestAdmin::restoreChecksFirst_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("says");
    QTest::newRow("not a database") << "text" << "не является базой данных SQLite";
    QTest::newRow("damaged pages") << "pages" << "";
    QTest::newRow("another schema") << "schema" << "нет таблицы";
    QTest::newRow("a column missing") << "column" << "нет столбца";
}

// Makes a good copy, changes the live database, offers a damaged copy that must be refused and
// then the good one that must be restored. The number of payments tells at each step which
// database is in place.
void TestAdmin::restoreChecksFirst()
{
    QFETCH(QString, damage);
    QFETCH(QString, says);
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    ADMIN_OK(tool({QStringLiteral("--db"), db, QStringLiteral("backup"), copy}));
    // After the copy the desk goes on working; restoring brings the copy back.
    Connection c;
    c.open(testsupport::sqliteInfo(demo));
    const int before = c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt();
    // Taking away three payments makes the live file differ from the copy: the copy still holds
    // the full count, the live file three fewer.
    c.exec(QStringLiteral("DELETE FROM payment WHERE id_payment IN (SELECT id_payment FROM payment LIMIT 3)"));
    // The restore replaces the file, so the test keeps no connection open to it while the tool
    // runs.
    c.close();

    const QString bad = dir(QStringLiteral("copies")) + QStringLiteral("/bad.sqlite");
    if (damage == QLatin1String("text")) {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The QFile goes out of scope at the end of this block, which flushes and closes it before
        // the tool reads the file.
        f.write("payment;1;2\n");
    } else {
        QVERIFY(QFile::copy(copy, bad));
        if (damage == QLatin1String("pages")) {
            QFile f(bad);
            // ReadWrite keeps the contents. WriteOnly by itself would truncate the file, and the
            // row would no longer test a damaged database.
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Garbage over the middle of the file, past the header.
            f.seek(f.size() / 2);
            f.write(QByteArray(8192, '\x5a'));
        } else {
            Connection b;
            b.open(sqliteFile(bad));
            if (damage == QLatin1String("schema")) {
                // The file remains a sound SQLite database; only the comparison with the schema
                // can find what is missing.
                b.exec(QStringLiteral("DROP TABLE ZKR_LOG"));
            } else {
                // The history triggers name every column; they go first.
                const auto triggers = b.select(QStringLiteral(
                    "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'payment'"));
                for (const QVariantList& row : triggers.rows)
                    b.exec(QStringLiteral("DROP TRIGGER %1").arg(row.value(0).toString()));
                b.exec(QStringLiteral("ALTER TABLE payment DROP COLUMN Primech"));
            }
        }
    }
    const Run refused = tool({QStringLiteral("--db"), db, QStringLiteral("restore"), bad});
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(says), qPrintable(refused.err));
    c.open(testsupport::sqliteInfo(demo));
    // Still three fewer: the refused restore must not have touched the live database.
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt(), before - 3);
    c.close();

    const Run restored = tool({QStringLiteral("--db"), db, QStringLiteral("restore"), copy});
    QVERIFY2(restored.code == 0, qPrintable(restored.err));
    c.open(testsupport::sqliteInfo(demo));
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt(), before);
    c.close();
    // The file it replaced is kept beside it.
    const QStringList kept = QDir(demo).entryList({QStringLiteral("zkr.sqlite.before-restore-*")});
    // Exactly one, from the restore that succeeded. The refused one before it must not have set a
    // file aside.
    QCOMPARE(kept.size(), 1);
    Connection k;
    k.open(sqliteFile(demo + QLatin1Char('/') + kept.first()));
    // The kept file holds the state from just before the restore, so the desk's later work can
    // still be recovered.
    QCOMPARE(k.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt(), before - 3);
}

void TestAdmin::dailyCopyKeepsThirty()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString folder = backup::backupFolderFor(db);
    QCOMPARE(folder, demo + QStringLiteral("/backup"));
    // Someone else's file in the folder is never removed.
    QVERIFY(QDir().mkpath(folder));
    QFile(folder + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
    const QDate first(2026, 11, 1);
    // Counting 32 days from 1 November ends on 2 December. Keeping 30 drops the copies of 1 and 2
    // November, so the oldest left is that of the 3rd.
    for (int i = 0; i < 32; ++i)
        backup::dailyCopy(db, first.addDays(i), 30);
    // Names with the date as year, month and day sort in the order of time, also across the change
    // of month.
    QStringList copies = QDir(folder).entryList({QStringLiteral("zkr-*.sqlite")}, QDir::Files, QDir::Name);
    QCOMPARE(copies.size(), 30);
    QCOMPARE(copies.first(), QStringLiteral("zkr-2026-11-03.sqlite"));
    QCOMPARE(copies.last(), QStringLiteral("zkr-2026-12-02.sqlite"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));

    // A later session of the same day replaces that day's copy.
    Connection c;
    c.open(testsupport::sqliteInfo(demo));
    c.exec(QStringLiteral("DELETE FROM Expense"));
    c.close();
    // Day 31 after the first is 2 December again, the day of the newest copy.
    backup::dailyCopy(db, first.addDays(31), 30);
    c.open(sqliteFile(folder + QStringLiteral("/zkr-2026-12-02.sqlite")));
    // The demo's expenses were deleted after the first copy of that day, so an empty table shows
    // that the file was really replaced.
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM Expense")).toInt(), 0);
    QCOMPARE(QDir(folder).entryList({QStringLiteral("zkr-*.sqlite")}).size(), 30);
}

void TestAdmin::sessionEndCopiesTheDay()
{
    // A second before midnight: the copy is the day's the session ended on.
    FakeClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    for (const bool enabled : {false, true}) {
        const QString demo = testsupport::freshDemoDir();
        const QString settings = demo + QStringLiteral("/ZKR");
        if (!enabled) {
            QSettings ini(WorkstationSettings::iniPathFor(settings), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Backup/Daily"), false);
        }
        TForm8::setSettingsPath(settings);
        Connection c;
        c.open(testsupport::sqliteInfo(demo));
        {
            QWidget mainWindow;
            endSessionOnClose(mainWindow, c);
            mainWindow.show();
            mainWindow.close();
        }
        QVERIFY(!c.isOpen());
        const QString today = demo + QStringLiteral("/backup/zkr-2026-12-31.sqlite");
        QCOMPARE(QFileInfo::exists(today), enabled);
    }
    TForm8::setSettingsPath(QString());
}

// The PostgreSQL counterpart of sqliteCashiers. Here a cashier is also a role of the server, so
// the test checks the rights of that role and that hiding the cashier shuts it out as well.
void TestAdmin::postgresCashiers()
{
    if (!testsupport::havePostgres())
        QSKIP("no PostgreSQL cluster in this run (./test.sh starts one)");
    const QString database = unique(QStringLiteral("zkr_adm_"));
    const QString tech = unique(QStringLiteral("tech"));
    const QString d = dir(QStringLiteral("settings"));
    const QString target = pgTarget(database);
    ADMIN_OK(tool({QStringLiteral("init"), QStringLiteral("--pg"), target, d, QStringLiteral("--tech-login"), tech,
                    QStringLiteral("--accountant"), QStringLiteral("Петрова А.В.")}));
    // A second init, or a technical role another database uses, is refused.
    QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--pg"), target, QStringLiteral("--tech-login"),
                    unique(QStringLiteral("tech"))}).code, 2);
    // The database is a new name this time, but the technical role is the one already tied to the
    // first database, and that alone must stop the init.
    QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--pg"), pgTarget(unique(QStringLiteral("zkr_adm_"))),
                    QStringLiteral("--tech-login"), tech}).code, 2);

    const QString login = unique(QStringLiteral("kassir"));
    const QStringList where = {QStringLiteral("--pg"), target};
    ADMIN_OK(tool(where + QStringList{"user", "add", login, "--name", "Орлова Н.К.", "--desk", "1"}, "first1\n"));
    // A login whose role the server already has (the demo's cashier) is refused.
    QCOMPARE(tool(where + QStringList{"user", "add", "zkr_ivanova", "--name", "Иванова А.А.", "--desk", "1"},
                   "first1\n").code, 2);

    // The real login path: the technical role of the settings file asks GET_USER.
    const QString settings = d + QStringLiteral("/ZKR");
    const ConnectionInfo techInfo = connectionInfoFor(SettingsFile::read(settings), settings, WorkstationSettings::read(settings));
    // The settings file written by init has to name the technical role, not the account that
    // created the database.
    QCOMPARE(techInfo.userName, tech);
    Connection gate;
    gate.open(techInfo);
    QVERIFY(getUser(gate, login, QStringLiteral("first1")).value(3).toInt() < 0);
    const QVariantList row = getUser(gate, login, QStringLiteral("first1"), QStringLiteral("own_pass7"));
    QCOMPARE(row.value(3).toInt(), 90);
    // Host, port and database stay those of the technical connection; only the account is replaced
    // by the one GET_USER returned, as the real login does.
    ConnectionInfo own = techInfo;
    own.userName = UnshiftText(row.value(0).toString());
    own.password = UnshiftText(row.value(1).toString());
    QCOMPARE(own.userName, login);
    {
        // The block closes the cashier's connection before the cashier is hidden further down.
        Connection cashier;
        cashier.open(own);
        // Rights come from the group; the authentication data stay closed.
        QCOMPARE(cashier.scalar(QStringLiteral("SELECT name FROM kassa WHERE id_kassa = 1")).toString(), QStringLiteral("Главная касса"));
        // A cashier can read the desk but not the table with the authentication data, so the query
        // itself has to fail.
        QVERIFY_THROWS_EXCEPTION(DbError, cashier.select(QStringLiteral("SELECT * FROM zkr_userauth")));
    }
    const Run list = tool(where + QStringList{"user", "list"});
    QVERIFY(list.out.contains(QStringLiteral("действует 90 дн.")));

    ADMIN_OK(tool(where + QStringList{"user", "hide", login}));
    Connection cashier;
    // The same account opened a connection above. Hiding must therefore close the server role too,
    // not just the login through GET_USER.
    QVERIFY_THROWS_EXCEPTION(DbError, cashier.open(own));
    QCOMPARE(getUser(gate, login, QStringLiteral("own_pass7")).value(4).toString(), QStringLiteral("Неверный логин или пароль."));
}

void TestAdmin::migrateDemoAndLogIn()
{
    if (!testsupport::havePostgres())
        QSKIP("no PostgreSQL cluster in this run (./test.sh starts one)");
    const QString demo = testsupport::freshDemoDir();
    const QString database = unique(QStringLiteral("zkr_mig_"));
    const QString target = pgTarget(database);
    const QString d = dir(QStringLiteral("settings"));
    ADMIN_OK(tool({QStringLiteral("init"), QStringLiteral("--pg"), target, d, QStringLiteral("--tech-login"),
                    unique(QStringLiteral("tech"))}));
    // The demo's SQL logins are the roles of the cluster's demo database (and
    // its clones): not taken over, and nothing is moved.
    const Run taken = tool({QStringLiteral("migrate"), QStringLiteral("--from"), demo + QStringLiteral("/zkr.sqlite"),
                             QStringLiteral("--to"), target});
    QCOMPARE(taken.code, 2);
    QVERIFY2(taken.err.contains(QStringLiteral("\"zkr_ivanova\" уже служит базе")), qPrintable(taken.err));
    // Logins of this desk's own, then.
    const QString prefix = QStringLiteral("m%1_").arg(QCoreApplication::applicationPid() % 10000);
    {
        Connection file;
        file.open(testsupport::sqliteInfo(demo));
        file.exec(QStringLiteral("UPDATE ZKR_UserAuth SET sql_login = :p || substr(sql_login, 5)"), {{"p", prefix}});
    }
    const Run r = tool({QStringLiteral("migrate"), QStringLiteral("--from"), demo + QStringLiteral("/zkr.sqlite"),
                         QStringLiteral("--to"), target});
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
    QVERIFY(r.out.contains(QStringLiteral("все суммы совпали")));
    QVERIFY(!r.out.contains(QStringLiteral("РАСХОЖДЕНИЕ")));
    // Into a database in use it refuses.
    const Run again = tool({QStringLiteral("migrate"), QStringLiteral("--from"), demo + QStringLiteral("/zkr.sqlite"),
                             QStringLiteral("--to"), target});
    QCOMPARE(again.code, 2);
    QVERIFY2(again.err.contains(QStringLiteral("не пуста")), qPrintable(again.err));
    // A moved desk keeps the server's own clock; this test's stands on the
    // demo's day, so the target listens to it as the test cluster does.
    {
        ConnectionInfo admin = testsupport::pgDemoInfo();
        admin.database = database;
        Connection c;
        c.open(admin);
        QCOMPARE(c.scalar(QStringLiteral("SELECT from_session FROM zkr_testclock")).toInt(), 0);
        c.exec(QStringLiteral("UPDATE zkr_testclock SET from_session = 1"));
    }

    // Log in as the demo's cashier against the target through the login window.
    TForm8::setSettingsPath(d + QStringLiteral("/ZKR"));
    ProgramControl::resetState();
    TDM_Smeta dm;
    RecordingMainWindow main;
    dm.MainWindow = &main;
    ScriptedPrompter prompter;
    FakeHost host;
    RecordingProgramControl program;
    TForm8 form(main);
    form.show();
    fillCredentials(form, QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
    pressEnter(form.Password_Edit);
    QVERIFY2(prompter.messages().isEmpty(), qPrintable(prompter.texts().join('\n')));
    QCOMPARE(form.result(), int(QDialog::Accepted));
    TForm8::setSettingsPath(QString());
    Connection& cashier = *dm.ADOCon;
    QCOMPARE(cashier.scalar(QStringLiteral("SELECT current_user")).toString(), prefix + QStringLiteral("ivanova"));
    // The role got this database's session limits.
    QCOMPARE(cashier.scalar(QStringLiteral("SELECT current_setting('lock_timeout')")).toString(), QStringLiteral("5s"));
    QCOMPARE(dm.CurrentKassaId, 1);
    Connection source;
    source.open(testsupport::sqliteInfo(demo));
    // The same journal rows of the cashier's desk, key for key.
    const QString journal = QStringLiteral(
        "SELECT id_payment, p102, p103, id_uslug, p104, ZKR_USER FROM payment "
        "WHERE id_kassa = 1 AND ZKR_USER = 'ivanova' ORDER BY id_payment");
    const ResultSet a = source.select(journal);
    const ResultSet b = cashier.select(journal);
    QVERIFY(a.rows.size() > 0);
    QCOMPARE(b.rows.size(), a.rows.size());
    for (const int i : {0, int(a.rows.size()) / 2, int(a.rows.size()) - 1}) {
        QCOMPARE(b.value(i, 0).toInt(), a.value(i, 0).toInt());
        QCOMPARE(b.value(i, 1).toDouble(), a.value(i, 1).toDouble());
        QCOMPARE(b.value(i, 2).toDateTime(), QDateTime::fromString(a.value(i, 2).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(b.value(i, 4).toInt(), a.value(i, 4).toInt());
    }
    // Sequences moved past the copied keys: the next payment gets the next key.
    const qint64 maxKey = source.scalar(QStringLiteral("SELECT MAX(id_payment) FROM payment")).toLongLong();
    const qint64 key = cashier.insert(QStringLiteral("payment"),
                                      {{QStringLiteral("p102"), 100.0}, {QStringLiteral("id_kassa"), 1},
                                       {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                                      QStringLiteral("id_payment"));
    QCOMPARE(key, maxKey + 1);
    // The moved history is chained from its first row, and new rows follow on.
    ConnectionInfo su = testsupport::pgDemoInfo();
    su.database = database;
    Connection admin;
    admin.open(su);
    QVERIFY(admin.scalar(QStringLiteral("SELECT COUNT(*) FROM zkr_rowhistory WHERE row_hash IS NULL")).toInt() == 0);
    QVERIFY(admin.scalar(QStringLiteral("SELECT COUNT(*) FROM zkr_rowhistory")).toInt() > 1);
    QVERIFY(admin.scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());
}

// Creates the application object that the windows in these tests need. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestAdmin)
#include "tst_admin.moc"
