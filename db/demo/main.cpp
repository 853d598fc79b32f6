// zkr-demo: creates the demo university database and the settings file that
// points at it.
//   zkr-demo [--scale N] [--today DD.MM.YYYY] [--force] DIR
//                                               SQLite: DIR/zkr.sqlite and DIR/ZKR
//   zkr-demo --pg HOST:PORT/DB [--scale N] [--today DD.MM.YYYY] [--force] [DIR]
//                                               PostgreSQL: schema, data and roles;
//                                               with DIR also a settings file for it
// The data is made around today (the current study year, today's orders,
// the password ages) unless --today names the day, as fixed fixtures do.
#include "DemoBank.h"
#include "DemoData.h"
#include "DemoSink.h"
#include "Clock.h"
#include "Connection.h"
#include "SettingsFile.h"
#include "SqlScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>
#include <stdexcept>

namespace {

// The settings file for the demo database, written with the workstations'
// default shift: the one the demo database's GET_USER answers logins with.
void writeSettingsFile(const QString& path, const QString& login, const QString& password,
                       const QString& server, const QString& database)
{
    TFirstConnectInfo info;
    info.UserName = login;
    info.Password = password;
    info.Catalog = database;
    info.Server = server;
    SettingsFile::write(path, info, WorkstationSettings{}.shift);
}

QString resourceText(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("нет ресурса %1").arg(name).toStdString());
    return QString::fromUtf8(f.readAll());
}

// Called twice with the same list: false runs everything except the indexes, true runs just the
// indexes. Script order is kept within each pass.
void runStatements(QSqlDatabase& db, const QStringList& statements, bool indexes)
{
    for (const QString& st : statements)
        if (isCreateIndex(st) == indexes)
            execOrThrow(db, st);
}

void printStats(const DemoStats& st, qint64 ms)
{
    std::printf("студентов %lld, строк движения %lld, оплат %lld, расходов %lld за %.1f с\n",
                static_cast<long long>(st.students), static_cast<long long>(st.movements),
                static_cast<long long>(st.payments), static_cast<long long>(st.expenses), ms / 1000.0);
}

void makeSqlite(const QString& dir, double scale, const QDate& today, bool force)
{
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("zkr.sqlite"));
    if (QFileInfo::exists(file) && !force)
        throw std::runtime_error(QStringLiteral("файл %1 уже есть; заменить его: --force").arg(file).toStdString());
    const QString tmp = file + QStringLiteral(".tmp");
    QFile::remove(tmp);
    // Readable by its owner only from the start: it holds password digests.
    // An empty file is an empty database.
    {
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QFile f(tmp);
        if (!f.open(QIODevice::WriteOnly, ownerOnly) || !f.setPermissions(ownerOnly))
            throw std::runtime_error(QStringLiteral("не удалось создать %1").arg(tmp).toStdString());
    }
    QElapsedTimer timer;
    timer.start();
    DemoStats stats;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        db.setDatabaseName(tmp);
        if (!db.open())
            throw std::runtime_error(QStringLiteral("не удалось открыть %1: %2").arg(tmp, db.lastError().text()).toStdString());
        // The schema's defaults and history triggers read the clock.
        registerSqliteClock(db);
        execOrThrow(db, QStringLiteral("PRAGMA synchronous = OFF"));
        execOrThrow(db, QStringLiteral("PRAGMA journal_mode = MEMORY"));
        const QStringList statements = splitSqlScript(resourceText(QStringLiteral(":/schema/sqlite.sql")));
        execOrThrow(db, QStringLiteral("BEGIN"));
        runStatements(db, statements, false);
        {
            SqliteSink sink(db);
            stats = generateDemo(sink, scale, today, today);
        }
        runStatements(db, statements, true);
        execOrThrow(db, QStringLiteral("COMMIT"));
        execOrThrow(db, QStringLiteral("ANALYZE"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    QFile::remove(file);
    if (!QFile::rename(tmp, file))
        throw std::runtime_error(QStringLiteral("не удалось переименовать %1 в %2").arg(tmp, file).toStdString());
    writeSettingsFile(QDir(dir).filePath(QStringLiteral("ZKR")), demoTechLogin(), demoTechPassword(),
                      QStringLiteral("sqlite"), QStringLiteral("zkr.sqlite"));
    writeDemoBankFiles(QDir(dir).filePath(QStringLiteral("bank")), stats, today);
    printStats(stats, timer.elapsed());
}

struct PgTarget {
    QString host;
    int port = 5432;
    QString database;
};

// HOST:PORT/DB; HOST may be a socket folder.
PgTarget parsePg(const QString& target)
{
    PgTarget t;
    const int slash = int(target.lastIndexOf(QLatin1Char('/')));
    if (slash <= 0 || slash == target.size() - 1)
        throw std::runtime_error("--pg: нужен адрес ХОСТ:ПОРТ/БАЗА");
    t.database = target.mid(slash + 1);
    QString hp = target.left(slash);
    const int colon = int(hp.lastIndexOf(QLatin1Char(':')));
    if (colon > 0) {
        bool ok = false;
        t.port = hp.mid(colon + 1).toInt(&ok);
        if (!ok)
            throw std::runtime_error("--pg: неверный порт");
        hp = hp.left(colon);
    }
    t.host = hp;
    return t;
}

void makePg(const QString& target, const QString& dir, double scale, const QDate& today, bool force)
{
    const PgTarget t = parsePg(target);
    QElapsedTimer timer;
    timer.start();
    DemoStats stats;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("demo"));
        db.setHostName(t.host);
        db.setPort(t.port);
        db.setDatabaseName(t.database);
        db.setUserName(qEnvironmentVariable("ZKR_PG_USER", qEnvironmentVariable("PGUSER", QStringLiteral("postgres"))));
        db.setPassword(qEnvironmentVariable("PGPASSWORD"));
        if (!db.open())
            throw std::runtime_error(QStringLiteral("нет подключения к PostgreSQL %1: %2").arg(target, db.lastError().text()).toStdString());
        execOrThrow(db, QStringLiteral("SET client_min_messages = warning"));
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT 1 FROM pg_tables WHERE schemaname = 'public' AND tablename = 'payment'")) && q.next()) {
            if (!force)
                throw std::runtime_error("в базе уже есть схема; заменить её: --force");
            execOrThrow(db, QStringLiteral("DROP SCHEMA public CASCADE"));
            execOrThrow(db, QStringLiteral("CREATE SCHEMA public"));
            execOrThrow(db, QStringLiteral("GRANT USAGE ON SCHEMA public TO PUBLIC"));
        }
        const QStringList statements = splitSqlScript(resourceText(QStringLiteral(":/schema/postgres.sql")));
        execOrThrow(db, QStringLiteral("BEGIN"));
        runStatements(db, statements, false);
        // Large loads skip the per-row key checks where the loader may (the
        // same data passes them on every small demo load).
        QSqlQuery su(db);
        const bool superuser = su.exec(QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = current_user"))
            && su.next() && su.value(0).toBool();
        if (scale > 0 && superuser)
            execOrThrow(db, QStringLiteral("SET LOCAL session_replication_role = replica"));
        {
            PgSink sink(db);
            stats = generateDemo(sink, scale, today, today);
        }
        runStatements(db, statements, true);
        // Rows came with their keys; move every identity past them.
        QSqlQuery ids(db);
        if (!ids.exec(QStringLiteral("SELECT table_name, column_name FROM information_schema.columns "
                                     "WHERE table_schema = 'public' AND is_identity = 'YES'")))
            throw std::runtime_error(ids.lastError().text().toStdString());
        QStringList resets;
        while (ids.next())
            resets << QStringLiteral("SELECT setval(pg_get_serial_sequence('\"%1\"', '%2'), "
                                     "COALESCE((SELECT MAX(\"%2\") FROM \"%1\"), 0) + 1, false)")
                          .arg(ids.value(0).toString(), ids.value(1).toString());
        for (const QString& r : resets)
            execOrThrow(db, r);
        createLoginRole(db, demoTechLogin(), demoTechPassword(), QStringLiteral("zkr_gate"));
        for (const auto& k : demoCashiers()) {
            createLoginRole(db, k.sqlLogin, k.sqlPassword, QStringLiteral("zkr_cashier"));
            if (k.senior)
                execOrThrow(db, QStringLiteral("GRANT zkr_senior TO %1").arg(k.sqlLogin));
        }
        execOrThrow(db, QStringLiteral("COMMIT"));
        // VACUUM too: index-only scans (the list of all students) need the visibility map.
        execOrThrow(db, QStringLiteral("VACUUM ANALYZE"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        const QString host = t.host.startsWith(QLatin1Char('/')) ? QStringLiteral("127.0.0.1") : t.host;
        writeSettingsFile(QDir(dir).filePath(QStringLiteral("ZKR")), demoTechLogin(), demoTechPassword(),
                          QStringLiteral("pg:%1:%2").arg(host).arg(t.port), t.database);
        writeDemoBankFiles(QDir(dir).filePath(QStringLiteral("bank")), stats, today);
    }
    printStats(stats, timer.elapsed());
}

int usage(FILE* to = stderr)
{
    std::fprintf(to,
                 "zkr-demo — демонстрационная база кассы.\n"
                 "\n"
                 "Использование:\n"
                 "  zkr-demo [--scale N] [--today ДД.ММ.ГГГГ] [--force] ПАПКА\n"
                 "      база SQLite ПАПКА/zkr.sqlite и файл настроек ПАПКА/ZKR к ней\n"
                 "  zkr-demo --pg ХОСТ:ПОРТ/БАЗА [--scale N] [--today ДД.ММ.ГГГГ] [--force] [ПАПКА]\n"
                 "      схема, данные и роли кассиров в базе PostgreSQL; с ПАПКОЙ — и файл настроек к ней\n"
                 "\n"
                 "  --scale N     около N × 200 000 студентов и N × 2 000 000 оплат (без ключа — небольшая база)\n"
                 "  --today ДАТА  день, вокруг которого строятся данные (по умолчанию — сегодня)\n"
                 "  --force       заменить существующую базу\n"
                 "\n"
                 "Коды выхода: 0 — база создана, 1 — не удалось, 2 — неверные параметры.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    double scale = 0;
    bool force = false;
    QString pg, dir;
    QDate today = Clock::instance().today();
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        usage(stdout);
        return 0;
    }
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--scale") && i + 1 < args.size()) {
            bool ok = false;
            scale = args[++i].toDouble(&ok);
            if (!ok || scale <= 0) {
                std::fprintf(stderr, "zkr-demo: --scale: нужно положительное число\n");
                return 2;
            }
        } else if (a == QLatin1String("--today") && i + 1 < args.size()) {
            today = QDate::fromString(args[++i], QStringLiteral("dd.MM.yyyy"));
            if (!today.isValid()) {
                std::fprintf(stderr, "zkr-demo: --today: нужна дата ДД.ММ.ГГГГ\n");
                return 2;
            }
        } else if (a == QLatin1String("--force")) {
            force = true;
        } else if (a == QLatin1String("--pg") && i + 1 < args.size()) {
            pg = args[++i];
        } else if (a == QLatin1String("--scale") || a == QLatin1String("--today") || a == QLatin1String("--pg")) {
            std::fprintf(stderr, "zkr-demo: после %s нужно значение\n", a.toUtf8().constData());
            return usage();
        } else if (a.startsWith(QLatin1String("--"))) {
            std::fprintf(stderr, "zkr-demo: неизвестный ключ %s\n", a.toUtf8().constData());
            return usage();
        } else if (!dir.isEmpty()) {
            std::fprintf(stderr, "zkr-demo: лишний аргумент %s\n", a.toUtf8().constData());
            return usage();
        } else {
            dir = a;
        }
    }
    if (pg.isEmpty() && dir.isEmpty()) {
        std::fprintf(stderr, "zkr-demo: не указана папка\n");
        return usage();
    }
    try {
        if (pg.isEmpty())
            makeSqlite(dir, scale, today, force);
        else
            makePg(pg, dir, scale, today, force);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zkr-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
