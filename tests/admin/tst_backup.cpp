// The embedded file and the tools under the faults of a failing machine and
// a hurried administrator: backups of a damaged database, a full disk, a
// restore under a working desk or of another desk's copy, tools reading a
// file that is no database of ours, a busy database at zkr-report's login,
// files of the owner's alone, CSV cells a spreadsheet would run.
#include "Backup.h"
#include "CashBookReports.h"
#include "Clock.h"
#include "Connection.h"
#include "Prompter.h"
#include "ReportTool.h"
#include "SessionEnd.h"
#include "SettingsFile.h"
#include "LoginWindow.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Run {
    int code = -1;
    QString out, err;
};

Run admin(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(ZKR_ADMIN_TOOL), args);
    p.waitForStarted();
    p.closeWriteChannel();
    p.waitForFinished(300000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

QByteArray digest(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

int modeOf(const QString& file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

ConnectionInfo sqliteFile(const QString& file)
{
    ConnectionInfo c;
    c.backend = Backend::SQLite;
    c.database = file;
    return c;
}

QString schemaScript()
{
    QFile f(testsupport::sourcePath(QStringLiteral("db/schema/sqlite.sql")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Garbage over the first page of the row history, as a failing disk leaves it.
void damageRowHistory(const QString& file)
{
    int page = 0, pageSize = 0;
    {
        Connection c;
        c.open(sqliteFile(file));
        page = c.scalar(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'ZKR_RowHistory'")).toInt();
        pageSize = c.scalar(QStringLiteral("PRAGMA page_size")).toInt();
        QVERIFY(c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_RowHistory")).toInt() > 0);
    }
    QVERIFY(page > 1);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(qint64(page - 1) * pageSize));
    QCOMPARE(f.write(QByteArray(pageSize, '\x5a')), qint64(pageSize));
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A command run with its output folder on a full disk: a tmpfs of its own,
// filled up, mounted in a private mount namespace (unshare), holding "old"
// files where the command writes. Where no namespace may be made, the
// command runs with RLIMIT_FSIZE so small that every write fails instead.
struct FullDisk {
    QString how;            // "tmpfs" or "RLIMIT_FSIZE"
    Run run;
    QStringList listing;    // the folder after the command: "NAME FIRST-BYTES"
};

FullDisk onFullDisk(const QString& folder, const QStringList& olds, const QString& program, const QStringList& args)
{
    static const QString script = QStringLiteral(
        "mnt=$1; shift\n"
        "if [ \"$ZKR_FULL_DISK\" = tmpfs ]; then\n"
        "  mount -t tmpfs -o size=256k zkr-full \"$mnt\" || exit 97\n"
        "fi\n"
        "for f in $ZKR_OLDS; do printf old > \"$mnt/$f\"; done\n"
        "if [ \"$ZKR_FULL_DISK\" = tmpfs ]; then\n"
        "  dd if=/dev/zero of=\"$mnt/filler\" bs=4k 2>/dev/null\n"
        "fi\n"
        "\"$@\"; rc=$?\n"
        "echo @@listing\n"
        "for f in \"$mnt\"/* \"$mnt\"/.[!.]*; do [ -e \"$f\" ] && echo \"$(basename \"$f\") $(head -c 3 \"$f\")\"; done\n"
        "exit $rc\n");
    FullDisk r;
    QDir().mkpath(folder);
    for (const QString& how : {QStringLiteral("tmpfs"), QStringLiteral("RLIMIT_FSIZE")}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZKR_FULL_DISK"), how);
        env.insert(QStringLiteral("ZKR_OLDS"), olds.join(u' '));
        p.setProcessEnvironment(env);
        QStringList command;
        if (how == QLatin1String("tmpfs")) {
            command << (geteuid() == 0 ? QStringLiteral("-m") : QStringLiteral("-rm")) << QStringLiteral("sh");
        } else {
            // The olds are written before the limit bites: three bytes.
            p.setChildProcessModifier([] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{8, 8};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        }
        command << QStringLiteral("-c") << script << QStringLiteral("full-disk") << folder << program << args;
        if (how == QLatin1String("tmpfs"))
            p.start(QStringLiteral("unshare"), command);
        else
            p.start(QStringLiteral("sh"), command);
        if (!p.waitForStarted() || !p.waitForFinished(120000))
            continue;
        if (how == QLatin1String("tmpfs") && (p.exitStatus() != QProcess::NormalExit || p.exitCode() == 97))
            continue;   // no namespace or mount here: the limit then
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        r.how = how;
        r.run = {p.exitCode(), out.section(QStringLiteral("@@listing\n"), 0, 0), QString::fromUtf8(p.readAllStandardError())};
        r.listing = out.section(QStringLiteral("@@listing\n"), 1).split(u'\n', Qt::SkipEmptyParts);
        r.listing.removeIf([](const QString& l) { return l.startsWith(QLatin1String("filler ")); });
        return r;
    }
    return r;
}

// What a program of ours writes whole or not at all: a CSV and a PDF of a
// few pages, into FOLDER/out.csv and FOLDER/out.pdf. Exit 0 when both
// writers said they failed.
int writeOutputs(const QString& folder)
{
    TableDocument d;
    d.name = QStringLiteral("Проверка");
    d.heading = {QStringLiteral("Реестр")};
    d.columns = {TableColumn{QStringLiteral("№"), 20}, TableColumn{QStringLiteral("Плательщик"), 120}};
    for (int i = 0; i < 400; ++i)
        d.rows << TableRow{{QString::number(i), QStringLiteral("Плательщик номер %1 из общежития").arg(i)}};
    const bool csv = writeCsv(d.csvRows(), folder + QStringLiteral("/out.csv"));
    const bool pdf = writePagesToPdf(d.pages(), folder + QStringLiteral("/out.pdf"));
    std::printf("csv %d pdf %d\n", int(csv), int(pdf));
    return !csv && !pdf ? 0 : 1;
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT

private:
    FakeClock m_demoDay{QDateTime(testsupport::kDemoDay, QTime(10, 0))};
    QTemporaryDir m_tmp;

    QString dir(const QString& name) const
    {
        QString tag = QString::fromUtf8(QTest::currentDataTag());
        tag.replace(u' ', u'_').replace(u',', u'_').replace(u'\'', u'_');
        const QString d = m_tmp.filePath(QStringLiteral("%1-%2-%3").arg(QTest::currentTestFunction(), tag, name));
        QDir().mkpath(d);
        return d;
    }

    // zkr-report in this process, on the demo's day.
    int report(const QString& settings, const QStringList& args, QString* err, const QString& password = QStringLiteral("ivanova1"))
    {
        QString in = password + QLatin1Char('\n');
        QString said;
        QTextStream inStream(&in);
        QTextStream errStream(&said);
        const int code = reporttool::run(QStringList{QStringLiteral("zkr-report"), QStringLiteral("--settings"), settings,
                                                     QStringLiteral("--login"), QStringLiteral("ivanova")} + args,
                                         inStream, errStream);
        errStream.flush();
        if (err)
            *err = said;
        return code;
    }

private slots:
    void backupRefusesADamagedDatabase();
    void dailyCopyKeepsTheEarlierOnes();
    void backupOnAFullDiskLeavesNothing();
    void outputsOnAFullDiskKeepTheOldFile();
    void backupReplacesOnlyWithForce();
    void restoreWaitsForEveryDesk();
    void restoreRefusesAnotherDesk();
    void restoreTellsTheOrdersTheCopyLacks();
    void restoreReplacesADamagedDatabase();
    void toolsCheckTheFileFirst_data();
    void toolsCheckTheFileFirst();
    void busyDatabaseAtReportLogin();
    void databasesForTheOwnerOnly();
    void csvCellsAreNoFormulas();
    void migrateChecksumsInKeyOrder();
};

void TestBackup::backupRefusesADamagedDatabase()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    damageRowHistory(db);
    const QString copies = dir(QStringLiteral("copies"));
    const Run r = admin({QStringLiteral("--db"), db, QStringLiteral("backup"), copies + QStringLiteral("/copy.sqlite")});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QStringLiteral("повреждена")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("Копия не записана")), qPrintable(r.err));
    QCOMPARE(filesIn(copies), QStringList());
}

void TestBackup::dailyCopyKeepsTheEarlierOnes()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString folder = backup::backupFolderFor(db);
    const QDate day(2026, 12, 18);
    backup::dailyCopy(db, day, 30);
    backup::dailyCopy(db, day.addDays(1), 30);
    const QStringList before = filesIn(folder);
    QCOMPARE(before.size(), 2);
    QHash<QString, QByteArray> kept;
    for (const QString& f : before)
        kept.insert(f, digest(folder + QLatin1Char('/') + f));

    damageRowHistory(db);
    // A later day, and the same day's copy again: neither replaces a good copy.
    for (const QDate& d : {day.addDays(2), day.addDays(1)}) {
        try {
            backup::dailyCopy(db, d, 1);
            QFAIL("a damaged database was copied");
        } catch (const BackupError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("повреждена")), qPrintable(e.text()));
        }
        QCOMPARE(filesIn(folder), before);
        for (const QString& f : before)
            QCOMPARE(digest(folder + QLatin1Char('/') + f), kept.value(f));
    }

    // At the end of a session the cashier is told.
    TForm8::setSettingsPath(demo + QStringLiteral("/ZKR"));
    ScriptedPrompter prompter;
    Connection c;
    c.open(testsupport::sqliteInfo(demo));
    {
        QWidget mainWindow;
        endSessionOnClose(mainWindow, c);
        mainWindow.show();
        mainWindow.close();
    }
    TForm8::setSettingsPath(QString());
    QCOMPARE(prompter.messages().size(), 1);
    QVERIFY2(prompter.last().text.startsWith(QStringLiteral("Ежедневная копия базы данных не сделана")),
             qPrintable(prompter.last().text));
    QCOMPARE(filesIn(folder), before);
}

void TestBackup::backupOnAFullDiskLeavesNothing()
{
    const QString demo = testsupport::freshDemoDir();
    const QString full = dir(QStringLiteral("full"));
    const FullDisk r = onFullDisk(full, {QStringLiteral("copy.sqlite")}, QStringLiteral(ZKR_ADMIN_TOOL),
                                  {QStringLiteral("--db"), demo + QStringLiteral("/zkr.sqlite"), QStringLiteral("backup"),
                                   full + QStringLiteral("/copy.sqlite"), QStringLiteral("--force")});
    QVERIFY2(!r.how.isEmpty(), "no way to fill a disk here");
    qInfo("full disk made with %s", qPrintable(r.how));
    QCOMPARE(r.run.code, 1);
    QVERIFY2(r.run.err.contains(r.how == QLatin1String("tmpfs") ? QStringLiteral("нет места")
                                                                : QStringLiteral("ошибка чтения или записи")),
             qPrintable(r.run.err));
    // The old copy as it was, and no .part beside it.
    QCOMPARE(r.listing, QStringList{QStringLiteral("copy.sqlite old")});
}

void TestBackup::outputsOnAFullDiskKeepTheOldFile()
{
    const QString full = dir(QStringLiteral("full"));
    const FullDisk r = onFullDisk(full, {QStringLiteral("out.csv"), QStringLiteral("out.pdf")},
                                  QCoreApplication::applicationFilePath(), {QStringLiteral("--write-outputs"), full});
    QVERIFY2(!r.how.isEmpty(), "no way to fill a disk here");
    qInfo("full disk made with %s", qPrintable(r.how));
    QVERIFY2(r.run.code == 0, qPrintable(r.run.out + r.run.err));
    QCOMPARE(r.listing, (QStringList{QStringLiteral("out.csv old"), QStringLiteral("out.pdf old")}));
}

void TestBackup::backupReplacesOnlyWithForce()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    QFile f(copy);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("yesterday's copy");
    f.close();
    const Run refused = admin({QStringLiteral("--db"), db, QStringLiteral("backup"), copy});
    QCOMPARE(refused.code, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("--force")), qPrintable(refused.err));
    QCOMPARE(QFileInfo(copy).size(), qint64(16));

    const Run r = admin({QStringLiteral("--db"), db, QStringLiteral("backup"), copy, QStringLiteral("--force")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("проверена (PRAGMA integrity_check)")), qPrintable(r.out));
    QCOMPARE(backup::checkDatabase(copy, schemaScript()), QString());
    QCOMPARE(filesIn(QFileInfo(copy).path()), QStringList{QStringLiteral("copy.sqlite")});
}

void TestBackup::restoreWaitsForEveryDesk()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    QVERIFY(admin({QStringLiteral("--db"), db, QStringLiteral("backup"), copy}).code == 0);
    const QStringList restore = {QStringLiteral("--db"), db, QStringLiteral("restore"), copy};
    {
        // A workstation logged in, between two posts: another process than zkr-admin.
        Connection desk;
        desk.open(testsupport::sqliteInfo(demo));
        const int before = desk.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt();
        const Run r = admin(restore);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("открыта на рабочем месте")), qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("Ничего не изменено")), qPrintable(r.err));
        QCOMPARE(desk.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt(), before);
        QVERIFY(QDir(demo).entryList({QStringLiteral("*.before-restore-*")}).isEmpty());
        // The desk goes on posting.
        ZKR_VERIFY_DB(desk.insert(QStringLiteral("payment"),
                                  {{QStringLiteral("p102"), 10.0}, {QStringLiteral("id_kassa"), 1},
                                   {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                                  QStringLiteral("id_payment")));
    }
    // Every desk closed: the lock is taken and said.
    const Run r = admin(restore);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("заблокирован")), qPrintable(r.out));
    QCOMPARE(QDir(demo).entryList({QStringLiteral("*.before-restore-*")}).size(), 1);
}

void TestBackup::restoreRefusesAnotherDesk()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString other = dir(QStringLiteral("other"));
    QDir(other).removeRecursively();
    QVERIFY(admin({QStringLiteral("init"), other, QStringLiteral("--desk"), QStringLiteral("Касса №2"),
                   QStringLiteral("--institution"), QStringLiteral("Колледж связи"), QStringLiteral("--schema"),
                   testsupport::sourcePath(QStringLiteral("db/schema"))}).code == 0);
    const QByteArray before = digest(db);
    const QStringList restore = {QStringLiteral("--db"), db, QStringLiteral("restore"), other + QStringLiteral("/zkr.sqlite")};
    const Run refused = admin(restore);
    QCOMPARE(refused.code, 2);
    // Both named: the copy's and the current database's.
    for (const QString& name : {QStringLiteral("«Колледж связи»"), QStringLiteral("касса 1 «Касса №2»"),
                                QStringLiteral("касса 1 «Главная касса»"), QStringLiteral("--force")})
        QVERIFY2(refused.err.contains(name), qPrintable(refused.err));
    QCOMPARE(digest(db), before);

    const Run forced = admin(restore + QStringList{QStringLiteral("--force")});
    QVERIFY2(forced.code == 0, qPrintable(forced.err));
    QVERIFY2(forced.out.contains(QStringLiteral("по --force")), qPrintable(forced.out));
    Connection c;
    c.open(sqliteFile(db));
    QCOMPARE(c.scalar(QStringLiteral("SELECT name FROM Kassa WHERE id_kassa = 1")).toString(), QStringLiteral("Касса №2"));
}

void TestBackup::restoreTellsTheOrdersTheCopyLacks()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    QVERIFY(admin({QStringLiteral("--db"), db, QStringLiteral("backup"), copy}).code == 0);
    {
        // Posts confirmed after the copy was taken.
        Connection desk;
        desk.open(testsupport::sqliteInfo(demo));
        for (int i = 0; i < 3; ++i)
            desk.insert(QStringLiteral("payment"),
                        {{QStringLiteral("p102"), 10.0 + i}, {QStringLiteral("id_kassa"), 1},
                         {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                        QStringLiteral("id_payment"));
        desk.insert(QStringLiteral("Expense"),
                    {{QStringLiteral("p102"), 5.0}, {QStringLiteral("id_kassa"), 1},
                     {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                    QStringLiteral("id_expense"));
    }
    const Run r = admin({QStringLiteral("--db"), db, QStringLiteral("restore"), copy});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("Ордеров в текущей базе, которых нет в копии: 4 (приходных 3, расходных 1)")),
             qPrintable(r.out));
    // They are kept in the replaced file, which the message names.
    const QStringList kept = QDir(demo).entryList({QStringLiteral("zkr.sqlite.before-restore-*")});
    QCOMPARE(kept.size(), 1);
    QVERIFY(r.out.contains(kept.first()));
    QCOMPARE(modeOf(demo + QLatin1Char('/') + kept.first()), 0600);
    Connection k;
    k.open(sqliteFile(demo + QLatin1Char('/') + kept.first()));
    QCOMPARE(k.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE p102 IN (10, 11, 12)")).toInt(), 3);
}

// What a restore is for: the damaged file is kept as it is, the copy goes in.
void TestBackup::restoreReplacesADamagedDatabase()
{
    const QString demo = testsupport::freshDemoDir();
    const QString db = demo + QStringLiteral("/zkr.sqlite");
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    QVERIFY(admin({QStringLiteral("--db"), db, QStringLiteral("backup"), copy}).code == 0);
    damageRowHistory(db);
    const Run r = admin({QStringLiteral("--db"), db, QStringLiteral("restore"), copy});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(backup::checkDatabase(db, schemaScript()), QString());
    const QStringList kept = QDir(demo).entryList({QStringLiteral("zkr.sqlite.before-restore-*")});
    QCOMPARE(kept.size(), 1);
    // The damage went along with it.
    QVERIFY(backup::checkDatabase(demo + QLatin1Char('/') + kept.first(), schemaScript())
                .startsWith(QStringLiteral("проверка целостности")));
}

void TestBackup::toolsCheckTheFileFirst_data()
{
    QTest::addColumn<QString>("file");   // what the settings file's database field names
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << "missing" << "не найден";
    QTest::newRow("a folder") << "folder" << "а папка";
    QTest::newRow("an empty file") << "empty" << "пуст";
    QTest::newRow("another program's database") << "foreign" << "не является базой данных ZKR";
    QTest::newRow("read-only") << "readonly" << "только для чтения";
}

void TestBackup::toolsCheckTheFileFirst()
{
    QFETCH(QString, file);
    QFETCH(QString, says);
    if (file == QLatin1String("readonly") && geteuid() == 0)
        QSKIP("the superuser writes into read-only files");
    const QString d = dir(QStringLiteral("desk"));
    const QString db = d + QStringLiteral("/zkr.sqlite");
    if (file == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(db));
    } else if (file == QLatin1String("empty")) {
        QFile(db).open(QIODevice::WriteOnly);
    } else if (file == QLatin1String("foreign")) {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        other.setDatabaseName(db);
        QVERIFY(other.open());
        QSqlQuery(other).exec(QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)"));
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
    } else if (file == QLatin1String("readonly")) {
        QVERIFY(QFile::copy(testsupport::freshDemoDir() + QStringLiteral("/zkr.sqlite"), db));
        QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner));
    }
    const QString settings = d + QStringLiteral("/ZKR");
    SettingsFile::write(settings, {QStringLiteral("zkr_tech"), QStringLiteral("x"), QStringLiteral("zkr.sqlite"),
                                   QStringLiteral("sqlite")});
    const QByteArray before = digest(db);
    const QStringList beside = filesIn(d);

    QString err;
    QCOMPARE(report(settings, {QStringLiteral("register"), QStringLiteral("--from"), QStringLiteral("20.12.2026"),
                               QStringLiteral("--to"), QStringLiteral("20.12.2026"), QStringLiteral("--pdf"),
                               d + QStringLiteral("/r.pdf")},
                    &err),
             int(reporttool::DatabaseError));
    QVERIFY2(err.contains(says), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("логин или пароль")), qPrintable(err));
    for (const QStringList& args : {QStringList{QStringLiteral("--settings"), settings, QStringLiteral("user"), QStringLiteral("list")},
                                    QStringList{QStringLiteral("--db"), db, QStringLiteral("desk"), QStringLiteral("list")}}) {
        const Run r = admin(args);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(file == QLatin1String("missing") ? QStringLiteral("Нет файла базы данных") : says),
                 qPrintable(r.err));
    }
    if (file != QLatin1String("readonly")) {
        const Run r = admin({QStringLiteral("--db"), db, QStringLiteral("backup"), d + QStringLiteral("/copy.sqlite")});
        QCOMPARE(r.code, 1);
    }
    // The file as it was, nothing beside it.
    QCOMPARE(digest(db), before);
    if (file == QLatin1String("empty"))
        QCOMPARE(QFileInfo(db).size(), qint64(0));
    QCOMPARE(filesIn(d), beside);
}

void TestBackup::busyDatabaseAtReportLogin()
{
    const QString demo = testsupport::freshDemoDir();
    Connection other;
    other.open(testsupport::sqliteInfo(demo));
    other.begin();   // another desk's write in progress holds the file
    other.exec(QStringLiteral("UPDATE Kassa SET name = name WHERE id_kassa = 1"));
    QString err;
    const int code = report(demo + QStringLiteral("/ZKR"),
                            {QStringLiteral("totals"), QStringLiteral("--from"), QStringLiteral("20.12.2026"),
                             QStringLiteral("--to"), QStringLiteral("20.12.2026"), QStringLiteral("--pdf"),
                             demo + QStringLiteral("/t.pdf")},
                            &err);
    other.rollback();
    QCOMPARE(code, int(reporttool::DatabaseError));
    QVERIFY2(err.contains(QStringLiteral("База данных занята")), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("логин или пароль")), qPrintable(err));
}

void TestBackup::databasesForTheOwnerOnly()
{
    const QString d = dir(QStringLiteral("init"));
    QDir(d).removeRecursively();
    QVERIFY(admin({QStringLiteral("init"), d, QStringLiteral("--schema"), testsupport::sourcePath(QStringLiteral("db/schema"))}).code == 0);
    QCOMPARE(modeOf(d + QStringLiteral("/zkr.sqlite")), 0600);
    QCOMPARE(modeOf(d + QStringLiteral("/ZKR")), 0600);
    const QString copy = dir(QStringLiteral("copies")) + QStringLiteral("/copy.sqlite");
    QVERIFY(admin({QStringLiteral("--db"), d + QStringLiteral("/zkr.sqlite"), QStringLiteral("backup"), copy}).code == 0);
    QCOMPARE(modeOf(copy), 0600);

    const QString demo = dir(QStringLiteral("demo"));
    QProcess p;
    p.start(qEnvironmentVariable("ZKR_DEMO"), {QStringLiteral("--today"), QStringLiteral("20.12.2026"), demo});
    QVERIFY(p.waitForFinished(300000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(modeOf(demo + QStringLiteral("/zkr.sqlite")), 0600);
    QCOMPARE(modeOf(demo + QStringLiteral("/ZKR")), 0600);
    // Russian like the other tools.
    QVERIFY2(QString::fromUtf8(p.readAllStandardOutput()).startsWith(QStringLiteral("студентов ")), "zkr-demo's report");
    p.start(qEnvironmentVariable("ZKR_DEMO"), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("Использование:")));
    p.start(qEnvironmentVariable("ZKR_DEMO"), {demo});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("уже есть; заменить его: --force")));
}

void TestBackup::csvCellsAreNoFormulas()
{
    const QString demo = testsupport::freshDemoDir();
    {
        Connection c;
        c.open(testsupport::sqliteInfo(demo));
        int n = 9001;
        for (const QString& payer : {QStringLiteral("=HYPERLINK(\"http://example.org\";\"Ромашка\")"),
                                     QStringLiteral("+7 700 000"), QStringLiteral("-2+3"), QStringLiteral("@SUM(A1)")})
            c.insert(QStringLiteral("payment"),
                     {{QStringLiteral("p102"), 77.0}, {QStringLiteral("id_kassa"), 1}, {QStringLiteral("id_v_opl"), 1},
                      {QStringLiteral("p103"), QDateTime(testsupport::kDemoDay, QTime(11, 0))},
                      {QStringLiteral("p104"), n++}, {QStringLiteral("dopol"), payer},
                      {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                     QStringLiteral("id_payment"));
    }
    const QString csv = demo + QStringLiteral("/r.csv");
    QString err;
    QCOMPARE(report(demo + QStringLiteral("/ZKR"),
                    {QStringLiteral("register"), QStringLiteral("--from"), QStringLiteral("20.12.2026"), QStringLiteral("--to"),
                     QStringLiteral("20.12.2026"), QStringLiteral("--pdf"), demo + QStringLiteral("/r.pdf"),
                     QStringLiteral("--csv"), csv},
                    &err),
             0);
    QStringList payers;
    for (const QStringList& row : readCsv(csv))
        if (row.value(5).contains(QStringLiteral("HYPERLINK")) || row.value(5).contains(QStringLiteral("700"))
            || row.value(5).contains(QStringLiteral("2+3")) || row.value(5).contains(QStringLiteral("SUM")))
            payers << row.value(5);   // the payer's column of the register
    QCOMPARE(payers.size(), 4);
    for (const QString& p : payers)
        QVERIFY2(p.startsWith(u'\''), qPrintable(p));
    QVERIFY(payers.contains(QStringLiteral("'=HYPERLINK(\"http://example.org\";\"Ромашка\")")));
    // Amounts stay numbers.
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString lines = QString::fromUtf8(f.readAll());
    QVERIFY2(lines.contains(QStringLiteral(";77,00")), qPrintable(lines.left(400)));
    QVERIFY(!lines.contains(QStringLiteral("'77")));
}

void TestBackup::migrateChecksumsInKeyOrder()
{
    ZKR_SKIP_WITHOUT_POSTGRES();
    const QString demo = testsupport::freshDemoDir();
    const QString tag = QStringLiteral("k%1x").arg(QCoreApplication::applicationPid() % 100000);
    const QString target = QStringLiteral("%1:%2/zkr_%3").arg(qEnvironmentVariable("ZKR_PG_HOST"),
                                                             qEnvironmentVariable("ZKR_PG_PORT"), tag);
    QVERIFY(admin({QStringLiteral("init"), QStringLiteral("--pg"), target, QStringLiteral("--tech-login"), tag + QStringLiteral("t"),
                   QStringLiteral("--schema"), testsupport::sourcePath(QStringLiteral("db/schema"))}).code == 0);
    {
        Connection file;
        file.open(testsupport::sqliteInfo(demo));
        // Logins of this desk's own (the cluster's demo has the demo's).
        ZKR_VERIFY_DB(file.exec(QStringLiteral("UPDATE ZKR_UserAuth SET sql_login = :p || substr(sql_login, 5)"), {{"p", tag}}));
        // Written out of key order, keys that sort otherwise as text, texts
        // that collate otherwise on the two engines.
        ZKR_VERIFY_DB(file.exec(QStringLiteral("INSERT INTO Citizenship (IDCitizenship, Citizenship) VALUES "
                                               "(100000, 'ярославец'), (20000, 'Абхаз'), (90000, NULL), (30000, 'b'), "
                                               "(40000, 'B')")));
    }
    const Run r = admin({QStringLiteral("migrate"), QStringLiteral("--from"), demo + QStringLiteral("/zkr.sqlite"),
                         QStringLiteral("--to"), target});
    QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
    // The sum is MD5 over the rows in key order, each the values' texts
    // (numbers as digits, texts after an apostrophe, null as \N) joined by
    // U+001F and ended by U+001E: anyone can compute it again from a dump.
    QByteArray rows;
    Connection file;
    file.open(testsupport::sqliteInfo(demo));
    const ResultSet all = file.select(QStringLiteral("SELECT IDCitizenship, Citizenship FROM Citizenship ORDER BY IDCitizenship"));
    for (const QVariantList& row : all.rows)
        rows += row.value(0).toByteArray() + '\x1f'
                + (row.value(1).isNull() ? QByteArray("\\N") : "'" + row.value(1).toString().toUtf8()) + '\x1e';
    const QString sum = QString::fromLatin1(QCryptographicHash::hash(rows, QCryptographicHash::Md5).toHex());
    const QStringList line = r.out.split(u'\n').filter(QRegularExpression(QStringLiteral("^citizenship ")));
    QCOMPARE(line.size(), 1);
    QVERIFY2(line.first().contains(QStringLiteral("%1 %2  %3  совпадает").arg(all.rows.size(), 8).arg(all.rows.size(), 8).arg(sum)),
             qPrintable(line.first() + QStringLiteral(" ≠ ") + sum));
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write-outputs") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return writeOutputs(QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestBackup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backup.moc"
