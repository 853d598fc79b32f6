#include "TestSupport.h"
#include "DemoData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <memory>

namespace testsupport {

namespace {

// Made on first use and kept until the program exits, when QTemporaryDir's destructor removes the
// folder with the template and the copies in it.
QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

QString templateDir() {
    static QString made;
    if (!made.isEmpty())
        return made;
    const QString demo = qEnvironmentVariable("ZKR_DEMO");
    if (demo.isEmpty())
        qFatal("ZKR_DEMO is not set: tests must run through ctest");
    const QString dir = scratch().filePath(QStringLiteral("template"));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(demo, {QStringLiteral("--force"), QStringLiteral("--today"), kDemoDay.toString(QStringLiteral("dd.MM.yyyy")), dir});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("zkr-demo failed: %s", p.readAll().constData());
    made = dir;
    return made;
}

int copyCounter = 0;

} // namespace

QString freshDemoDir() {
    const QString src = templateDir();
    const QString dst = scratch().filePath(QStringLiteral("case%1").arg(++copyCounter));
    QDir().mkpath(dst);
    for (const QString& name : QDir(src).entryList(QDir::Files)) {
        // SQLite's side files belong to connections on the template; a copy starts from the main
        // file alone.
        if (name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm")))
            continue;
        // QFile::copy refuses to overwrite, which the counter allows for: the calls get case1,
        // case2 and so on.
        if (!QFile::copy(src + QLatin1Char('/') + name, dst + QLatin1Char('/') + name))
            qFatal("cannot copy the demo database");
    }
    return dst;
}

ConnectionInfo sqliteInfo(const QString& demoDir) {
    ConnectionInfo ci;
    ci.backend = Backend::SQLite;
    ci.database = demoDir + QStringLiteral("/zkr.sqlite");
    return ci;
}

bool havePostgres() { return !qEnvironmentVariable("ZKR_PG_HOST").isEmpty(); }

bool serverTimersFaked() { return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libfaketime")); }

bool cashierRun() { return !qEnvironmentVariable("ZKR_PG_ROLE").isEmpty(); }

ConnectionInfo pgDemoInfo() {
    ConnectionInfo ci;
    ci.backend = Backend::PostgreSQL;
    ci.host = qEnvironmentVariable("ZKR_PG_HOST");
    ci.port = qEnvironmentVariableIntValue("ZKR_PG_PORT");
    ci.userName = qEnvironmentVariable("ZKR_PG_USER", QStringLiteral("postgres"));
    ci.password = qEnvironmentVariable("ZKR_PG_PASSWORD");
    ci.database = qEnvironmentVariable("ZKR_PG_DB", QStringLiteral("zkr_demo"));
    return ci;
}

namespace {

QStringList& createdDatabases() {
    static QStringList names;
    return names;
}

// Each clone of the demo weighs about 100 MB; a whole run would fill the disk
// if they outlived their test program.
void dropCreatedDatabases() {
    if (createdDatabases().isEmpty())
        return;
    ConnectionInfo admin = pgDemoInfo();
    admin.database = QStringLiteral("postgres");
    try {
        Connection c;
        c.open(admin);
        // FORCE ends sessions still open on a clone, which would otherwise make the drop fail.
        for (const QString& name : std::as_const(createdDatabases()))
            c.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        c.close();
    } catch (const DbError& e) {
        qWarning("could not drop the test databases: %s", qPrintable(e.text()));
    }
    createdDatabases().clear();
}

} // namespace

namespace {
// The demo cashier with this login who may still log in, or none.
const DemoCashier* visibleDemoCashier(const QString& login) {
    for (const DemoCashier& k : demoCashiers())
        if (!login.isEmpty() && k.login.compare(login, Qt::CaseInsensitive) == 0)
            return k.visible ? &k : nullptr;
    return nullptr;
}
} // namespace

bool hasCashierRole(const QString& login) { return visibleDemoCashier(login) != nullptr; }

ConnectionInfo pgFreshDatabase(const QString& login) {
    ConnectionInfo admin = pgDemoInfo();
    const QString templ = admin.database;
    admin.database = QStringLiteral("postgres");
    Connection c;
    c.open(admin);
    const QString name = QStringLiteral("t_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(16));
    // A file copy leaves the shared buffers clean; a WAL-logged clone dirties
    // its 100 MB there, and every DROP DATABASE waits for a checkpoint that
    // writes them: with many programs at once that wait outlasted TIMEOUT.
    c.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY").arg(name, templ));
    if (createdDatabases().isEmpty())
        qAddPostRoutine(dropCreatedDatabases);
    createdDatabases().append(name);
    // A clone gets the template's rows but neither who may connect to it nor
    // its roles' settings there: it lets in the roles the demo let in, as
    // the deployment's tools do.
    const ResultSet admitted = c.select(QStringLiteral(
        "SELECT a.grantee::regrole::text FROM pg_database d, aclexplode(d.datacl) a "
        "WHERE d.datname = :t AND a.privilege_type = 'CONNECT' AND a.grantee <> 0 AND a.grantee <> d.datdba"),
        {{QStringLiteral("t"), templ}});
    c.close();
    ConnectionInfo ci = pgDemoInfo();
    ci.database = name;
    {
        Connection clone;
        clone.open(ci);
        clone.exec(QStringLiteral("REVOKE CONNECT, TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(name));
        for (const QVariantList& row : admitted.rows)
            clone.exec(QStringLiteral("SELECT zkr_admit_login(:r)"), {{QStringLiteral("r"), row.value(0)}});
    }
    // Runs of the window suites as a cashier's own login (member of zkr_cashier).
    const QString role = qEnvironmentVariable("ZKR_PG_ROLE");
    if (!role.isEmpty()) {
        ci.userName = role;
        ci.password = qEnvironmentVariable("ZKR_PG_ROLE_PASSWORD");
        if (const DemoCashier* k = visibleDemoCashier(login)) {
            ci.userName = k->sqlLogin;
            ci.password = k->sqlPassword;
        }
    }
    return ci;
}

ConnectionInfo pgSuperuser(const ConnectionInfo& database) {
    ConnectionInfo ci = pgDemoInfo();
    ci.database = database.database;
    return ci;
}

// The caller owns the result; null means using the program's own connection.
std::unique_ptr<Connection> fixtureConnection(const Connection& program) {
    if (qEnvironmentVariable("ZKR_PG_ROLE").isEmpty() || program.info().backend != Backend::PostgreSQL)
        return nullptr;
    auto c = std::make_unique<Connection>();
    c->open(pgSuperuser(program.info()));
    return c;
}

QString sourcePath(const QString& relative) {
    return qEnvironmentVariable("ZKR_SOURCE_DIR") + QLatin1Char('/') + relative;
}

QString pdfStructureFaults(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    if (!p.waitForFinished(60000))
        return QStringLiteral("qpdf did not run (install qpdf): ") + p.errorString();
    // 0 sound; 3 warnings only, which count as faults here too.
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

void typeText(QWidget* w, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void addBackendRows(const std::function<void(const QString& backend, const char* prefix)>& rows) {
    if (!cashierRun())
        rows(QStringLiteral("sqlite"), "sqlite");
    rows(QStringLiteral("pgsql"), "pgsql");
}

void addBackendColumn() {
    // QTest needs the column declared before a row is added.
    QTest::addColumn<QString>("backend");
    addBackendRows([](const QString& b, const char* p) { QTest::newRow(p) << b; });
}

} // namespace testsupport
