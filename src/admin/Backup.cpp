#include "Backup.h"
#include "Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <memory>
#include <sqlite3.h>

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

Handle openDb(const QString& file, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, flags, nullptr);
    Handle db(raw);
    if (rc != SQLITE_OK)
        throw BackupError(QStringLiteral("Не удалось открыть базу данных \"%1\": %2")
                              .arg(shown(file), QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))));
    // Cashiers may be writing: wait for their short locks rather than fail.
    sqlite3_busy_timeout(db.get(), 10000);
    return db;
}

// Online backup of the whole main database from src into dst.
void backupInto(sqlite3* src, sqlite3* dst, const QString& what)
{
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b)
        throw BackupError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(dst))));
    int rc;
    do {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw BackupError(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errstr(rc))));
}

QStringList column(sqlite3* db, const QString& sql)
{
    QStringList out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        throw BackupError(QString::fromUtf8(sqlite3_errmsg(db)));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    const QString error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw BackupError(error);
    return out;
}

// Table name (lower case) -> column names (lower case).
QHash<QString, QSet<QString>> tablesOf(sqlite3* db)
{
    QHash<QString, QSet<QString>> out;
    const QStringList tables = column(db, QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
    for (const QString& t : tables) {
        QSet<QString>& cols = out[t.toLower()];
        QString quoted = t;
        quoted.replace(u'"', QStringLiteral("\"\""));
        for (const QString& c : column(db, QStringLiteral("SELECT name FROM pragma_table_info(\"%1\")").arg(quoted)))
            cols.insert(c.toLower());
    }
    return out;
}

QString stamp() { return Clock::instance().now().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

} // namespace

namespace backup {

void copyDatabase(const QString& from, const QString& to)
{
    if (!QFileInfo(from).isFile())
        throw BackupError(QStringLiteral("Нет файла базы данных \"%1\"").arg(shown(from)));
    if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath())
        throw BackupError(QStringLiteral("Копия не может заменить саму базу данных \"%1\"").arg(shown(from)));
    const QFileInfo target(to);
    if (!QDir().mkpath(target.absolutePath()))
        throw BackupError(QStringLiteral("Не удалось создать папку \"%1\"").arg(shown(target.absolutePath())));
    const QString tmp = to + QStringLiteral(".part");
    QFile::remove(tmp);
    {
        Handle src = openDb(from, SQLITE_OPEN_READONLY);
        Handle dst = openDb(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        backupInto(src.get(), dst.get(), QStringLiteral("Не удалось скопировать \"%1\"").arg(shown(from)));
        // A copy is one file of its own, whatever journal the database keeps.
        sqlite3_exec(dst.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    }
    QFile::remove(to);
    if (!QFile::rename(tmp, to)) {
        QFile::remove(tmp);
        throw BackupError(QStringLiteral("Не удалось записать копию \"%1\"").arg(shown(to)));
    }
}

QString checkDatabase(const QString& file, const QString& referenceSchemaScript)
{
    if (!QFileInfo(file).isFile())
        return QStringLiteral("нет файла \"%1\"").arg(shown(file));
    QFile head(file);
    if (!head.open(QIODevice::ReadOnly) || !head.read(16).startsWith("SQLite format 3"))
        return QStringLiteral("\"%1\" не является базой данных SQLite").arg(shown(file));
    head.close();
    try {
        Handle db = openDb(file, SQLITE_OPEN_READONLY);
        const QStringList integrity = column(db.get(), QStringLiteral("PRAGMA integrity_check"));
        if (integrity != QStringList{QStringLiteral("ok")})
            return QStringLiteral("проверка целостности: %1").arg(integrity.mid(0, 5).join(QStringLiteral("; ")));

        Handle ref = openDb(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        char* error = nullptr;
        if (sqlite3_exec(ref.get(), referenceSchemaScript.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const QString why = QString::fromUtf8(error ? error : "?");
            sqlite3_free(error);
            throw BackupError(QStringLiteral("схема не читается: %1").arg(why));
        }
        const auto expected = tablesOf(ref.get());
        const auto present = tablesOf(db.get());
        QStringList problems;
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (!present.contains(it.key())) {
                problems << QStringLiteral("нет таблицы %1").arg(it.key());
                continue;
            }
            for (const QString& c : it.value())
                if (!present[it.key()].contains(c))
                    problems << QStringLiteral("в таблице %1 нет столбца %2").arg(it.key(), c);
        }
        problems.sort();
        if (!problems.isEmpty())
            return QStringLiteral("не наша схема: %1").arg(problems.mid(0, 5).join(QStringLiteral("; ")));
    } catch (const BackupError& e) {
        return e.text();
    }
    return {};
}

QString restoreDatabase(const QString& copy, const QString& database, const QString& referenceSchemaScript)
{
    const QString problem = checkDatabase(copy, referenceSchemaScript);
    if (!problem.isEmpty())
        throw BackupError(QStringLiteral("Копия \"%1\" не восстановлена: %2").arg(shown(copy), problem));
    QString kept;
    if (QFileInfo::exists(database)) {
        kept = database + QStringLiteral(".before-restore-") + stamp();
        copyDatabase(database, kept);
    }
    Handle src = openDb(copy, SQLITE_OPEN_READONLY);
    Handle dst = openDb(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    backupInto(src.get(), dst.get(), QStringLiteral("Не удалось восстановить \"%1\"").arg(shown(database)));
    return kept;
}

DailyCopySettings DailyCopySettings::read(const QString& iniFile)
{
    DailyCopySettings s;
    if (!QFileInfo::exists(iniFile))
        return s;
    QSettings ini(iniFile, QSettings::IniFormat);
    s.enabled = ini.value(QStringLiteral("Backup/Daily"), s.enabled).toBool();
    bool ok = false;
    const int keep = ini.value(QStringLiteral("Backup/Keep"), s.keep).toInt(&ok);
    if (ok && keep > 0)
        s.keep = keep;
    return s;
}

QString backupFolderFor(const QString& database)
{
    return QFileInfo(database).absoluteDir().filePath(QStringLiteral("backup"));
}

QString dailyCopy(const QString& database, const QDate& day, int keep)
{
    const QString base = QFileInfo(database).completeBaseName();
    QDir folder(backupFolderFor(database));
    const QString file = folder.filePath(QStringLiteral("%1-%2.sqlite").arg(base, day.toString(QStringLiteral("yyyy-MM-dd"))));
    copyDatabase(database, file);
    // Names sort by date; only our own copies are ever removed.
    const QRegularExpression ours(QStringLiteral("^%1-\\d{4}-\\d{2}-\\d{2}\\.sqlite$").arg(QRegularExpression::escape(base)));
    QStringList copies;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        if (ours.match(name).hasMatch())
            copies << name;
    while (copies.size() > keep)
        folder.remove(copies.takeFirst());
    return file;
}

} // namespace backup
