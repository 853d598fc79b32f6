#include "Cp1251.h"
#include "PasswordDigest.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// QTest columns keep their values in QVariant, which needs these two types declared. The macro has
// to stand at global scope, ahead of the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(TFirstConnectInfo)
Q_DECLARE_METATYPE(Backend)

namespace {

// Replaces whatever the file held. A failed check marks the test as failed but returns only from
// this helper, so the caller carries on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A file that cannot be opened reads as empty, so callers see a mismatch in size or content.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Permission bits as the file system holds them.
int unixMode(const QString& path)
{
    // The mask drops the file type and keeps the permission bits: 0100600 becomes 0600. A file
    // that cannot be examined gives -1, which equals no real mode.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The values reach the disk when s is destroyed on return. Keys already in the file stay unless
// values names them, so repeated calls in one test add up.
void writeIni(const QString& settingsFile, const QVariantMap& values)
{
    QSettings s(WorkstationSettings::iniPathFor(settingsFile), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.setValue(it.key(), it.value());
}

// A file written by hand: login "sa", password "Кассир", server "SRV\SQL",
// database "ZKR", every byte lowered by 7.
const QByteArray kKnownFile = QByteArray::fromHex(
    "6c5a000000000000000000000000000000000000c3d9eaeae1e90000000000000000000000000000"
    "02064c4b4f554c4a450000000000000000000000000053444b00000000000000000000000000000000"
    "000703");

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT
private slots:
    // QFile does not create folders, so Data is made here. The settings file itself is left
    // absent, which the missing-file tests depend on.
    void init() { QVERIFY(m_dir.isValid()); m_file = m_dir.filePath(QStringLiteral("Data/ZKR")); QDir().mkpath(m_dir.filePath("Data")); }
    // Runs after a failed row too. A leftover INI file would change the shift for the next test,
    // and the environment variable belongs to the whole process, so it would reach later tests as
    // well.
    void cleanup()
    {
        QFile::remove(m_file);
        QFile::remove(WorkstationSettings::iniPathFor(m_file));
        qunsetenv("ZKR_SETTINGS");
    }

    void readsKnownBytes();
    void roundTrip_data();
    void roundTrip();
    void shiftSettingHonoured();
    void shiftWrapsAndKeepsEveryByte();
    void badFiles_data();
    void badFiles();
    void refusesWhatCannotBeStored_data();
    void refusesWhatCannotBeStored();

    void backendSelection_data();
    void backendSelection();
    void badServerFields_data();
    void badServerFields();
    void serverList_data();
    void serverList();
    void workstationSettings();
    void settingsPath();

    void passwordDigest_data();
    void passwordDigest();

    void toolWriteShowCheck();
    void toolRefuses();
    void longDatabasePathInTheIni();
    void toolSpeaksRussian_data();
    void toolSpeaksRussian();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestSettingsFile::readsKnownBytes()
{
    // The reader takes the fixed-size record at the start and accepts a longer file; only a
    // shorter one is an error.
    writeBytes(m_file, kKnownFile + QByteArray("trailing bytes are ignored"));
    const TFirstConnectInfo info = SettingsFile::read(m_file);
    QCOMPARE(info.UserName, QStringLiteral("sa"));
    QCOMPARE(info.Password, QStringLiteral("Кассир"));
    QCOMPARE(info.Server, QStringLiteral("SRV\\SQL"));
    QCOMPARE(info.Catalog, QStringLiteral("ZKR"));
    // And the writer produces exactly these bytes, making an existing
    // readable file private.
    QFile::setPermissions(m_file, QFile::permissions(m_file) | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    // The file is longer than the record and readable by others at this point, so the two checks
    // below show that writing drops the extra bytes and narrows the permissions.
    SettingsFile::write(m_file, info);
    QCOMPARE(readBytes(m_file), kKnownFile);
    QCOMPARE(unixMode(m_file), 0600);
}

void TestSettingsFile::roundTrip_data()
{
    QTest::addColumn<TFirstConnectInfo>("info");
    // The fields stand in the order login, password, database, server. The file keeps the server's
    // length before the database's, so the two orders must not be mixed up.
    QTest::newRow("SQL Server") << TFirstConnectInfo{"zkr_tech", "Tech#2024", "ZKR", "10.0.0.2\\SQLEXPRESS"};
    QTest::newRow("SQLite, empty password") << TFirstConnectInfo{"tech", "", "zkr.sqlite", "sqlite"};
    QTest::newRow("Cyrillic texts") << TFirstConnectInfo{"кассир", "пароль№1", "ЗКР", "сервер"};
    // Fills each field to its limit, leaving no spare byte to end the text, so the length alone
    // must tell where it stops. The Cyrillic password fits because each letter takes one byte in
    // Windows-1251; UTF-8 would need 40.
    QTest::newRow("twenty bytes each")
        << TFirstConnectInfo{QString(20, u'l'), QStringLiteral("ЖжЖжЖжЖжЖжЖжЖжЖжЖжЖж"), QString(20, u'd'), QString(20, u's')};
    QTest::newRow("all empty") << TFirstConnectInfo{};
}

void TestSettingsFile::roundTrip()
{
    QFETCH(TFirstConnectInfo, info);
    SettingsFile::write(m_file, info);
    QCOMPARE(readBytes(m_file).size(), SettingsFile::Size);
    QCOMPARE(unixMode(m_file), 0600);
    QCOMPARE(SettingsFile::read(m_file), info);
}

// Both write() and the one-argument read() take the shift from the INI file, while a second
// argument to read() overrides it. Text stored with 3 and read with 7 comes out 4 too high: 's'
// becomes 'w' and 'a' becomes 'e'.
void TestSettingsFile::shiftSettingHonoured()
{
    const TFirstConnectInfo info{"sa", "secret", "ZKR", "srv"};
    writeIni(m_file, {{"Settings/Shift", 3}});
    SettingsFile::write(m_file, info);
    const QByteArray bytes = readBytes(m_file);
    QCOMPARE(bytes.left(2), QByteArray("p^"));  // 's' - 3, 'a' - 3
    QCOMPARE(SettingsFile::read(m_file), info);
    QCOMPARE(SettingsFile::read(m_file, DefaultTextShift).UserName, QStringLiteral("we"));  // wrong shift: garbage

    // Without the INI file our default applies again.
    QFile::remove(WorkstationSettings::iniPathFor(m_file));
    // The same file now reads differently, so the shift is looked up at each call and not
    // remembered from the earlier one.
    QCOMPARE(SettingsFile::read(m_file).UserName, QStringLiteral("we"));
}

void TestSettingsFile::shiftWrapsAndKeepsEveryByte()
{
    // Shifting subtracts 7 from each code: 's' is 0x73 and becomes 0x6C, 'l'; 'a' is 0x61 and
    // becomes 0x5A, 'Z'.
    QCOMPARE(ShiftText(QStringLiteral("sa")), QStringLiteral("lZ"));
    QCOMPARE(UnshiftText(QStringLiteral("lZ")), QStringLiteral("sa"));
    // Codes below the shift wrap round to the top of the code page and back.
    QCOMPARE(ShiftBytes(QByteArray("\x01\x06", 2)), QByteArray("\xFA\xFF", 2));
    // The arithmetic is modulo 256: 0xFA + 7 is 257, which leaves 1, and 0xFF + 7 is 262, which
    // leaves 6.
    QCOMPARE(UnshiftBytes(QByteArray("\xFA\xFF", 2)), QByteArray("\x01\x06", 2));
    // 0xF9 + 7 is exactly 256, so the result is code 0. It has to survive as a one-character
    // string and not end the text.
    QCOMPARE(UnshiftText(fromCp1251(QByteArray("\xF9", 1))), QString(QChar(0)));

    // Any byte may appear in a shifted login from the server: text round trips.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString original = fromCp1251(all);
    QCOMPARE(UnshiftText(ShiftText(original)), original);
    QCOMPARE(toCp1251(UnshiftText(fromCp1251(all))), UnshiftBytes(all));
}

void TestSettingsFile::badFiles_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing file") << false << QByteArray() << "Не удалось открыть файл настроек";
    QTest::newRow("empty file") << true << QByteArray() << "слишком короткий: 0 байт, нужно 84";
    QTest::newRow("83 bytes") << true << kKnownFile.left(83) << "слишком короткий: 83 байт, нужно 84";
    // Positions of the four length bytes in the record. They are stored without the shift: a byte
    // of 21 is reported as a length of 21, the first value above the limit of 20.
    const std::pair<int, const char*> lengths[] = {{40, "имя входа"}, {41, "пароль"}, {82, "имя сервера"}, {83, "имя базы данных"}};
    for (const auto& [at, what] : lengths) {
        // A fresh copy for each position, so that only one length is wrong and the message can be
        // tied to that field.
        QByteArray b = kKnownFile;
        b[at] = char(21);
        QTest::newRow(qPrintable(QStringLiteral("%1 length 21").arg(at)))
            << true << b << QStringLiteral("повреждён: %1 длиной 21 байт, допустимо не более 20").arg(QString::fromUtf8(what));
    }
    QByteArray b = kKnownFile;
    // Read as a signed char this byte would be -1 and would pass an upper limit of 20. Expecting
    // 255 in the message makes sure that it is read as unsigned.
    b[40] = char(0xFF);
    QTest::newRow("length byte 255") << true << b << "имя входа длиной 255 байт";
}

void TestSettingsFile::badFiles()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    if (exists)
        writeBytes(m_file, bytes);
    // QFAIL leaves the test when nothing is thrown. Another type of exception is not caught here,
    // so only SettingsError counts as a proper refusal.
    try {
        SettingsFile::read(m_file);
        QFAIL("no SettingsError");
    } catch (const SettingsError& e) {
        QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
        // The message must name the file as well as the reason, written with the platform's own
        // separators.
        QVERIFY2(e.text().contains(QDir::toNativeSeparators(m_file)), qPrintable(e.text()));
    }
}

void TestSettingsFile::refusesWhatCannotBeStored_data()
{
    QTest::addColumn<TFirstConnectInfo>("info");
    QTest::addColumn<QString>("expected");
    QTest::newRow("login of 21") << TFirstConnectInfo{QString(21, u'a'), "", "ZKR", "srv"}
                                 << "имя входа длиной 21 байт, помещается не более 20";
    // The limit counts Windows-1251 bytes: 21 Cyrillic letters are reported as 21 bytes, not as
    // the 42 they take in UTF-8.
    QTest::newRow("password of 21 Cyrillic") << TFirstConnectInfo{"sa", QString(21, u'ж'), "ZKR", "srv"}
                                             << "пароль длиной 21 байт";
    QTest::newRow("database of 25") << TFirstConnectInfo{"sa", "", QString(25, u'd'), "srv"}
                                    << "имя базы данных длиной 25 байт";
    QTest::newRow("character outside the code page") << TFirstConnectInfo{"sa", "пароль中", "ZKR", "srv"}
                                                     << "пароль содержит символы, которых нет в кодировке Windows-1251";
}

// A valid file is put in place first, so the last check can tell a refusal made before writing
// from one that leaves a half-written or emptied file.
void TestSettingsFile::refusesWhatCannotBeStored()
{
    QFETCH(TFirstConnectInfo, info);
    QFETCH(QString, expected);
    writeBytes(m_file, kKnownFile);
    try {
        SettingsFile::write(m_file, info);
        QFAIL("no SettingsError");
    } catch (const SettingsError& e) {
        QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
        QVERIFY(e.text().contains(QDir::toNativeSeparators(m_file)));
    }
    QCOMPARE(readBytes(m_file), kKnownFile);  // the old file is untouched
}

// Port 0 means that the server field named none. The "sqlite" keyword is matched regardless of
// case, and a relative database file is taken from the folder of the settings file, not from the
// current directory.
void TestSettingsFile::backendSelection_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");  // "@/" stands for the settings file's folder

    QTest::newRow("sqlite, relative file") << "sqlite" << "zkr.sqlite" << Backend::SQLite << "" << 0 << "@/zkr.sqlite";
    QTest::newRow("sqlite, file in a subfolder") << "SQLite" << "../db/zkr.sqlite" << Backend::SQLite << "" << 0 << "@/../db/zkr.sqlite";
    QTest::newRow("sqlite, absolute file") << "sqlite" << "/var/lib/zkr/zkr.sqlite" << Backend::SQLite << "" << 0 << "/var/lib/zkr/zkr.sqlite";
    QTest::newRow("pg, host") << "pg:localhost" << "zkr" << Backend::PostgreSQL << "localhost" << 0 << "zkr";
    QTest::newRow("pg, host and port") << "pg:db.kassa.local:5433" << "zkr" << Backend::PostgreSQL << "db.kassa.local" << 5433 << "zkr";
    QTest::newRow("pg, socket folder") << "pg:/tmp/zkr-pg/sock:55432" << "zkr" << Backend::PostgreSQL << "/tmp/zkr-pg/sock" << 55432 << "zkr";
    // An IPv6 address is full of colons, so brackets mark where it ends and the port begins; they
    // are removed from the host.
    QTest::newRow("pg, IPv6") << "pg:[::1]:5432" << "zkr" << Backend::PostgreSQL << "::1" << 5432 << "zkr";
    QTest::newRow("SQL Server instance") << "SRV\\SQLEXPRESS" << "ZKR" << Backend::SqlServer << "SRV\\SQLEXPRESS" << 0 << "ZKR";
    // A field that matches neither of the other forms goes to SQL Server whole, comma and port
    // included, so the separate port stays 0.
    QTest::newRow("SQL Server address") << "10.1.1.5,1433" << "ZKR" << Backend::SqlServer << "10.1.1.5,1433" << 0 << "ZKR";
    // The colon is part of the "pg:" prefix; without it the text is an ordinary server name.
    QTest::newRow("a name merely starting with pg") << "pgserver" << "ZKR" << Backend::SqlServer << "pgserver" << 0 << "ZKR";
}

void TestSettingsFile::backendSelection()
{
    QFETCH(QString, server);
    QFETCH(QString, catalog);
    QFETCH(Backend, backend);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);

    WorkstationSettings ws;
    ws.odbcDriver = QStringLiteral("ODBC Driver 18 for SQL Server");
    const TFirstConnectInfo info{"tech", "pw", catalog, server};
    const ConnectionInfo c = connectionInfoFor(info, m_file, ws);
    QCOMPARE(c.backend, backend);
    QCOMPARE(c.host, host);
    QCOMPARE(c.port, port);
    // mid(1) drops the "@" and keeps the slash. cleanPath then folds the dots, so
    // "@/../db/zkr.sqlite" becomes the db folder beside Data.
    if (database.startsWith(QLatin1String("@/")))
        database = QDir::cleanPath(QFileInfo(m_file).absolutePath() + database.mid(1));
    QCOMPARE(c.database, database);
    QCOMPARE(c.userName, QStringLiteral("tech"));
    QCOMPARE(c.password, QStringLiteral("pw"));
    // The driver name is copied for every backend, including those that do not use ODBC.
    QCOMPARE(c.odbcDriver, ws.odbcDriver);
}

void TestSettingsFile::badServerFields_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("catalog");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pg without host") << "pg:" << "zkr" << "нет адреса";
    // The whole port must be a number: "54x" is refused, not cut to 54. "pg:db:" is refused too,
    // although leaving out the colon along with the port is allowed.
    QTest::newRow("pg, port not a number") << "pg:db:54x" << "zkr" << "неверный порт \"54x\"";
    QTest::newRow("pg, port out of range") << "pg:db:70000" << "zkr" << "неверный порт";
    QTest::newRow("pg, empty port") << "pg:db:" << "zkr" << "неверный порт";
    QTest::newRow("pg, unclosed bracket") << "pg:[::1:5432" << "zkr" << "не закрыта скобка";
    QTest::newRow("sqlite without file") << "sqlite" << "" << "не указан файл базы данных";
}

void TestSettingsFile::badServerFields()
{
    QFETCH(QString, server);
    QFETCH(QString, catalog);
    QFETCH(QString, expected);
    try {
        connectionInfoFor({"tech", "", catalog, server}, m_file, {});
        QFAIL("no SettingsError");
    } catch (const SettingsError& e) {
        QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
        QVERIFY(e.text().contains(QDir::toNativeSeparators(m_file)));
    }
}

// Database/Servers as an administrator writes it by hand in the INI.
void TestSettingsFile::serverList_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("servers");   // as read back; empty with "problem"
    QTest::addColumn<QString>("problem");
    QTest::newRow("a primary and a standby") << "Servers=db1:5432,db2:5433" << "pg:db1:5432" << "db1:5432,db2:5433" << "";
    QTest::newRow("spaces, a default port") << "Servers = db1 , db2:5433" << "pg:db1" << "db1,db2:5433" << "";
    QTest::newRow("quoted") << "Servers=\"db1:5432,db2:5432\"" << "pg:db1:5432" << "db1:5432,db2:5432" << "";
    QTest::newRow("IPv6 and a socket folder") << "Servers=[::1]:5432,/run/postgresql:5433" << "pg:[::1]:5432"
                                              << "[::1]:5432,/run/postgresql:5433" << "";
    QTest::newRow("one of them without a host") << "Servers=db1:5432,:5433" << "pg:db1:5432" << "" << "нет адреса";
    QTest::newRow("a port out of range") << "Servers=db1:5432,db2:99999" << "pg:db1:5432" << "" << "неверный порт \"99999\"";
    QTest::newRow("an empty entry") << "Servers=db1:5432,,db2" << "pg:db1:5432" << "" << "нет адреса";
    QTest::newRow("for the embedded file") << "Servers=db1:5432,db2:5432" << "sqlite" << "" << "только для PostgreSQL";
}

void TestSettingsFile::serverList()
{
    QFETCH(QString, line);
    QFETCH(QString, server);
    QFETCH(QString, servers);
    QFETCH(QString, problem);
    QFile ini(WorkstationSettings::iniPathFor(m_file));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(("[Database]\n" + line + "\n").toUtf8());
    ini.close();
    try {
        const ConnectionInfo c = connectionInfoFor({"tech", "pw", "zkr.sqlite", server}, m_file, WorkstationSettings::read(m_file));
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("no SettingsError for ") + line));
        QCOMPARE(serverListText(c.servers), servers);
        // The first of them is the one a single address would name; the desk
        // needs whichever is the primary.
        QCOMPARE(c.host, c.servers.first().host);
        QCOMPARE(c.port, c.servers.first().port);
        QCOMPARE(c.targetSession, QStringLiteral("read-write"));
    } catch (const SettingsError& e) {
        QVERIFY2(!problem.isEmpty() && e.text().contains(problem), qPrintable(e.text()));
        QVERIFY2(e.text().contains(QDir::toNativeSeparators(WorkstationSettings::iniPathFor(m_file))), qPrintable(e.text()));
    }
}

void TestSettingsFile::workstationSettings()
{
    // A missing INI file is normal for a workstation and gives the defaults, not an error.
    WorkstationSettings d = WorkstationSettings::read(m_file);  // no INI file: defaults
    QCOMPARE(d.shift, 7);
    QCOMPARE(d.odbcDriver, QStringLiteral("FreeTDS"));
    QCOMPARE(d.loginTimeoutSeconds, 15);
    QVERIFY(!d.reportServer.isEmpty());

    // Leaves the shift out on purpose: each absent key falls back to its own default while the
    // others are taken from the file.
    writeIni(m_file, {{"Odbc/Driver", "ODBC Driver 18 for SQL Server"},
                      {"Reports/Server", "http://reports.kassa.local"},
                      {"Odbc/LoginTimeout", 5}});
    const WorkstationSettings s = WorkstationSettings::read(m_file);
    QCOMPARE(s.shift, 7);  // key absent: default
    QCOMPARE(s.odbcDriver, QStringLiteral("ODBC Driver 18 for SQL Server"));
    QCOMPARE(s.reportServer, QStringLiteral("http://reports.kassa.local"));
    QCOMPARE(s.loginTimeoutSeconds, 5);
    QCOMPARE(connectionInfoFor({"a", "b", "ZKR", "SRV"}, m_file, s).loginTimeoutSeconds, 5);

    // A value that is present but is not a number raises an error; silently using the default 7
    // would turn the stored texts into garbage.
    writeIni(m_file, {{"Settings/Shift", "seven"}});
    QVERIFY_THROWS_EXCEPTION(SettingsError, WorkstationSettings::read(m_file));
    writeIni(m_file, {{"Settings/Shift", 256}});
    QVERIFY_THROWS_EXCEPTION(SettingsError, SettingsFile::read(m_file));
}

void TestSettingsFile::settingsPath()
{
    const QString app = QStringLiteral("zkr-kassa");
    // No user file in the way of the program-folder default.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(QCoreApplication::applicationDirPath()).filePath("no-config")));
    QCOMPARE(SettingsFile::resolvePath({app}),
             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Data/ZKR")));
    qputenv("ZKR_SETTINGS", "/etc/zkr/ZKR");
    QCOMPARE(SettingsFile::resolvePath({app}), QStringLiteral("/etc/zkr/ZKR"));
    // The command line beats the environment.
    QCOMPARE(SettingsFile::resolvePath({app, "--settings", "/tmp/a/ZKR"}), QStringLiteral("/tmp/a/ZKR"));
    QCOMPARE(SettingsFile::resolvePath({app, "-platform", "offscreen", "--settings=/tmp/b/ZKR"}),
             QStringLiteral("/tmp/b/ZKR"));
    // The program's own name is never taken as an option.
    QCOMPARE(SettingsFile::resolvePath({"--settings", "x"}), QStringLiteral("/etc/zkr/ZKR"));
}

void TestSettingsFile::passwordDigest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // printf '%s' TEXT | iconv -t cp1251 | md5sum
    QTest::newRow("empty") << "" << "D41D8CD98F00B204E9800998ECF8427E";
    QTest::newRow("ASCII") << "password" << "5F4DCC3B5AA765D61D8327DEB882CF99";
    QTest::newRow("Cyrillic, Windows-1251 bytes") << "пароль" << "749789E4982B0C563F6729AAC100A614";
    QTest::newRow("mixed") << "Кассир_1" << "7F2801B00A576B0576F1DFB92078DD3C";
}

// The digest is MD5 over the Windows-1251 bytes, written as 32 upper-case hex digits. The Cyrillic
// rows would differ if the text were hashed as UTF-8, and get_user is sent this digest, so the
// encoding must not change.
void TestSettingsFile::passwordDigest()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(PasswordDigest(text), digest);
}

namespace {

// An exitCode of -1 stands for a run that did not start, timed out or crashed, so it cannot be
// mistaken for the tool's own 0, 1 or 2.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

ToolRun runTool(const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(QStringLiteral(ZKR_SETTINGS_TOOL), args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    // Closing the channel gives the tool an end of input; without it, a tool reading standard
    // input to its end would wait until the timeout below.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        return {};
    }
    ToolRun r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

void TestSettingsFile::toolWriteShowCheck()
{
    const QString secret = QStringLiteral("Сек_рет77");
    ToolRun w = runTool({"write", m_file, "--login", "zkr_tech", "--password", secret, "--server", "sqlite",
                         "--database", "zkr.sqlite"});
    QVERIFY2(w.exitCode == 0, qPrintable(w.err));
    QCOMPARE(unixMode(m_file), 0600);
    QCOMPARE(SettingsFile::read(m_file), (TFirstConnectInfo{"zkr_tech", secret, "zkr.sqlite", "sqlite"}));

    ToolRun s = runTool({"show", m_file});
    QCOMPARE(s.exitCode, 0);
    QVERIFY(s.out.contains(QStringLiteral("zkr_tech")));
    QVERIFY(s.out.contains(QStringLiteral("(задан)")));
    QVERIFY(s.out.contains(QStringLiteral("SQLite")));
    QVERIFY(s.out.contains(QDir::toNativeSeparators(QFileInfo(m_file).absoluteDir().filePath("zkr.sqlite"))));
    QVERIFY(!s.out.contains(secret) && !s.err.contains(secret));

    QCOMPARE(runTool({"check", m_file}).exitCode, 0);

    // From standard input, so the password is not in the process list; empty shows "(пустой)".
    w = runTool({"write", m_file, "--login", "tech", "--password-stdin", "--server", "pg:db:5433",
                 "--database", "zkr"},
                QStringLiteral("секрет\n").toUtf8());
    QVERIFY2(w.exitCode == 0, qPrintable(w.err));
    QCOMPARE(SettingsFile::read(m_file).Password, QStringLiteral("секрет"));
    s = runTool({"show", m_file});
    QVERIFY(s.out.contains(QStringLiteral("PostgreSQL, сервер db, порт 5433")));
    QVERIFY(!s.out.contains(QStringLiteral("секрет")));

    w = runTool({"write", m_file, "--login", "tech", "--password", "", "--server", "SRV", "--database", "ZKR"});
    QCOMPARE(w.exitCode, 0);
    s = runTool({"show", m_file});
    QVERIFY(s.out.contains(QStringLiteral("(пустой)")));
    QVERIFY(s.out.contains(QStringLiteral("SQL Server через ODBC, драйвер FreeTDS")));
}

// Exit code 1 means that the command was understood but the data or the file was refused; 2 means
// that the command line itself was incomplete or unknown.
void TestSettingsFile::toolRefuses()
{
    // Too long: refused, nothing written.
    ToolRun w = runTool({"write", m_file, "--login", QString(21, u'x'), "--password", "p", "--server", "SRV",
                         "--database", "ZKR"});
    QCOMPARE(w.exitCode, 1);
    QVERIFY2(w.err.contains(QStringLiteral("помещается не более 20")), qPrintable(w.err));
    QVERIFY(!QFile::exists(m_file));

    // Missing parts of the command.
    QCOMPARE(runTool({"write", m_file, "--login", "x", "--server", "SRV", "--database", "ZKR"}).exitCode, 2);
    QCOMPARE(runTool({"frobnicate", m_file}).exitCode, 2);

    // check: missing, short and damaged files give the clear error and 1.
    ToolRun c = runTool({"check", m_file});
    QCOMPARE(c.exitCode, 1);
    QVERIFY(c.err.contains(QStringLiteral("Не удалось открыть файл настроек \"%1\": файл не найден").arg(m_file)));
    writeBytes(m_file, kKnownFile.left(50));
    c = runTool({"check", m_file});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(QStringLiteral("слишком короткий")) && c.err.contains(m_file), qPrintable(c.err));
    QByteArray damaged = kKnownFile;
    // Byte 41 is the password's length, so 30 exceeds the limit of 20 and both check and show must
    // refuse the file.
    damaged[41] = char(30);
    writeBytes(m_file, damaged);
    QCOMPARE(runTool({"check", m_file}).exitCode, 1);
    QCOMPARE(runTool({"show", m_file}).exitCode, 1);
    // A server field that names no usable backend fails the check as well.
    SettingsFile::write(m_file, {"tech", "", "zkr", "pg:db:x"});
    // The file itself is well formed, since write() looks at lengths and characters but not at
    // what the server field means. check goes one step further and works out the connection, where
    // the port "x" is refused.
    c = runTool({"check", m_file});
    QCOMPARE(c.exitCode, 1);
    QVERIFY(c.err.contains(QStringLiteral("неверный порт")));
}

// /var/lib/zkr/zkr.sqlite is 23 bytes: the file keeps its 84 bytes and the
// INI beside it names the database in full.
void TestSettingsFile::longDatabasePathInTheIni()
{
    const QString longPath = QStringLiteral("/var/lib/zkr/zkr.sqlite");
    ToolRun w = runTool({"write", m_file, "--login", "zkr_tech", "--password", "p", "--server", "sqlite",
                         "--database", longPath});
    QCOMPARE(w.exitCode, 1);
    QVERIFY(!QFile::exists(m_file));
    // The refusal says where the long name goes.
    for (const QString& part : {QStringLiteral("помещается не более 20"), QStringLiteral("[Database]"),
                                QStringLiteral("Name=") + longPath, QDir::toNativeSeparators(m_file + QStringLiteral(".ini"))})
        QVERIFY2(w.err.contains(part), qPrintable(w.err));

    // As the refusal says: a short name in the file, the full one in the INI.
    const QString home = m_dir.filePath(QStringLiteral("a rather long folder of the desk's database"));
    QVERIFY(QDir().mkpath(home));
    w = runTool({"write", m_file, "--login", "zkr_tech", "--password", "p", "--server", "sqlite", "--database", "zkr.sqlite"});
    QCOMPARE(w.exitCode, 0);
    writeIni(m_file, {{QStringLiteral("Database/Name"), home + QStringLiteral("/zkr.sqlite")}});
    QCOMPARE(QFileInfo(m_file).size(), qint64(SettingsFile::Size));
    const ConnectionInfo info = connectionInfoFor(SettingsFile::read(m_file), m_file, WorkstationSettings::read(m_file));
    QCOMPARE(info.database, home + QStringLiteral("/zkr.sqlite"));
    ToolRun shown = runTool({"show", m_file});
    QVERIFY2(shown.out.contains(QStringLiteral("SQLite, файл ") + QDir::toNativeSeparators(home + QStringLiteral("/zkr.sqlite"))),
             qPrintable(shown.out));
    QCOMPARE(runTool({"check", m_file}).exitCode, 0);

    // The workstation connects through it.
    const QString demo = testsupport::freshDemoDir();
    QVERIFY(QFile::copy(demo + QStringLiteral("/zkr.sqlite"), info.database));
    Connection c;
    c.open(info);
    QVERIFY(c.scalar(QStringLiteral("SELECT COUNT(*) FROM Kassa")).toInt() > 0);
}

void TestSettingsFile::toolSpeaksRussian_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Использование:";
    QTest::newRow("unknown option") << QStringList{"write", "F", "--colour", "red"} << 2 << "неизвестный ключ --colour";
    QTest::newRow("option without its value") << QStringList{"write", "F", "--login"} << 2 << "после --login нужно значение";
    QTest::newRow("write without a server") << QStringList{"write", "F", "--login", "x", "--password", "y", "--database", "d"}
                                            << 2 << "для write нужны";
    QTest::newRow("both passwords") << QStringList{"write", "F", "--password", "y", "--password-stdin"} << 2
                                    << "но не оба";
    QTest::newRow("unknown command") << QStringList{"frobnicate", "F"} << 2 << "Использование:";
}

void TestSettingsFile::toolSpeaksRussian()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, says);
    args.replaceInStrings(QRegularExpression(QStringLiteral("^F$")), m_file);
    const ToolRun r = runTool(args);
    QCOMPARE(r.exitCode, code);
    QVERIFY2((r.out + r.err).contains(says), qPrintable(r.out + r.err));
    // No English sentence anywhere: option names and the file's own words only.
    static const QRegularExpression english(QStringLiteral("\\b(?!sqlite\\b|write\\b|show\\b|check\\b|pg\\b|ODBC\\b|SQL\\b|"
                                                           "Server\\b|PostgreSQL\\b|Windows\\b|Database\\b|Name\\b)"
                                                           "[A-Za-z]{4,}\\b(?<!zkr)"));
    QString text = r.out + r.err;
    text.remove(QRegularExpression(QStringLiteral("--[a-z-]+|zkr-settings|\\S*/\\S*")));
    const auto m = english.match(text);
    QVERIFY2(!m.hasMatch(), qPrintable(m.captured() + QStringLiteral(" in ") + text));
}

// No window is needed here, so a QCoreApplication is enough and the test runs without a display.
// It also supplies the applicationDirPath() that settingsPath() compares with.
QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
