#include "Backup.h"
#include "Clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTextStream>
#include <QVariant>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sqlite3.h>

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A null handle is fine here, sqlite3_close ignores it. Statements must be finalized and backups
// finished before the handle goes, or sqlite3_close refuses and the connection stays open.
struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// SQLite's reason in Russian, its own words after it.
QString reasonOf(int rc)
{
    QString why;
    switch (rc & 0xff) {
    case SQLITE_FULL: why = QStringLiteral("на диске нет места"); break;
    case SQLITE_IOERR: why = QStringLiteral("ошибка чтения или записи диска"); break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: why = QStringLiteral("файл повреждён или не является базой данных"); break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: why = QStringLiteral("нет доступа к файлу или его папке"); break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: why = QStringLiteral("база данных занята"); break;
    case SQLITE_NOMEM: why = QStringLiteral("не хватило памяти"); break;
    default: why = QStringLiteral("ошибка SQLite"); break;
    }
    return QStringLiteral("%1 (%2)").arg(why, QString::fromUtf8(sqlite3_errstr(rc)));
}

Handle openDb(const QString& file, int flags, int busyMs = 10000)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, flags, nullptr);
    Handle db(raw);
    if (rc != SQLITE_OK)
        throw BackupError(QStringLiteral("Не удалось открыть базу данных \"%1\": %2").arg(shown(file), reasonOf(rc)));
    // Cashiers may be writing: wait for their short locks rather than fail.
    sqlite3_busy_timeout(db.get(), busyMs);
    return db;
}

// Online backup of the whole main database from src into dst.
void backupInto(sqlite3* src, sqlite3* dst, const QString& what)
{
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b)
        throw BackupError(QStringLiteral("%1: %2").arg(what, reasonOf(sqlite3_errcode(dst))));
    int rc;
    do {
        rc = sqlite3_backup_step(b, -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(50);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE)
        throw BackupError(QStringLiteral("%1: %2").arg(what, reasonOf(rc)));
}

QStringList column(sqlite3* db, const QString& sql, const QVariantList& binds = {})
{
    QStringList out;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    if (rc != SQLITE_OK)
        throw BackupError(reasonOf(rc));
    for (int i = 0; i < binds.size(); ++i) {
        const QByteArray v = binds[i].toString().toUtf8();
        sqlite3_bind_text(st, i + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw BackupError(reasonOf(rc));
    return out;
}

// Table name (lower case) -> column names (lower case).
QHash<QString, QSet<QString>> tablesOf(sqlite3* db)
{
    QHash<QString, QSet<QString>> out;
    const QStringList tables = column(db, QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
    for (const QString& t : tables) {
        // SQLite ignores case in names, so Kassa and kassa must land on one key. The reference
        // also keeps inserting columns straight into the hash entry.
        QSet<QString>& cols = out[t.toLower()];
        QString quoted = t;
        quoted.replace(u'"', QStringLiteral("\"\""));
        for (const QString& c : column(db, QStringLiteral("SELECT name FROM pragma_table_info(\"%1\")").arg(quoted)))
            cols.insert(c.toLower());
    }
    return out;
}

QString stamp() { return Clock::instance().now().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

// A copy in the making: removed with whatever SQLite put beside it unless
// it was kept.
struct PartFile {
    QString path;
    bool kept = false;
    ~PartFile()
    {
        if (kept)
            return;
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
};

// An empty file of the owner's alone, which SQLite then writes as a database.
void createPrivate(const QString& file)
{
    QFile::remove(file);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly) || !f.setPermissions(kOwnerOnly))
        throw BackupError(QStringLiteral("Не удалось создать файл \"%1\"").arg(shown(file)));
}

// The whole database of connection src into the new file `to`, one file of
// its own (no journal beside it), checked; nothing is left at `to` on failure.
backup::CopyResult writeCopy(sqlite3* src, const QString& from, const QString& to, backup::Check check)
{
    backup::CopyResult result;
    QElapsedTimer timer;
    timer.start();
    PartFile part{to};
    createPrivate(to);
    Handle dst = openDb(to, SQLITE_OPEN_READWRITE);
    backupInto(src, dst.get(), QStringLiteral("Не удалось скопировать \"%1\" в \"%2\"").arg(shown(from), shown(to)));
    // A copy is one file of its own, whatever journal the database keeps.
    char* error = nullptr;
    if (const int rc = sqlite3_exec(dst.get(), "PRAGMA journal_mode = DELETE", nullptr, nullptr, &error); rc != SQLITE_OK) {
        sqlite3_free(error);
        throw BackupError(QStringLiteral("Не удалось записать копию \"%1\": %2").arg(shown(to), reasonOf(rc)));
    }
    result.copyMs = timer.restart();
    if (check == backup::Check::None) {
        dst.reset();
        part.kept = true;
        return result;
    }
    // The pages are copied as they are, damage included: a copy that fails
    // the check means the database itself is damaged.
    const char* pragma = check == backup::Check::Quick ? "quick_check" : "integrity_check";
    QStringList findings;
    try {
        findings = column(dst.get(), QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)));
    } catch (const BackupError& e) {
        findings = QStringList{e.text()};
    }
    result.checkMs = timer.elapsed();
    if (findings != QStringList{QStringLiteral("ok")})
        throw BackupError(QStringLiteral("База данных \"%1\" повреждена: проверка копии (PRAGMA %2) нашла ошибки. "
                                         "Копия не записана, прежние копии не тронуты; восстановите базу из "
                                         "последней исправной копии (zkr-admin restore). Найдено: %3")
                              .arg(shown(from), QLatin1String(pragma), findings.mid(0, 3).join(QStringLiteral("; "))));
    dst.reset();
    part.kept = true;
    return result;
}

// One line per desk ("1 «Главная касса»") and the institution's name: what
// tells one desk's database from another's.
struct Identity {
    QString institution;
    QMap<int, QString> desks;
    QString describe() const
    {
        QStringList d;
        for (auto it = desks.begin(); it != desks.end(); ++it)
            d << QStringLiteral("касса %1 «%2»").arg(it.key()).arg(it.value());
        return QStringLiteral("учреждение «%1», %2")
            .arg(institution.isEmpty() ? QStringLiteral("не указано") : institution,
                 d.isEmpty() ? QStringLiteral("касс нет") : d.join(QStringLiteral(", ")));
    }
};

Identity identityOf(sqlite3* db, const QString& schema)
{
    Identity id;
    id.institution = column(db, QStringLiteral("SELECT COALESCE(v2, '') FROM %1.Vuz ORDER BY id_vuz LIMIT 1").arg(schema))
                         .value(0).trimmed();
    sqlite3_stmt* st = nullptr;
    const QByteArray sql = QStringLiteral("SELECT id_kassa, COALESCE(name, '') FROM %1.Kassa").arg(schema).toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            id.desks.insert(sqlite3_column_int(st, 0),
                            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))).trimmed());
    sqlite3_finalize(st);
    return id;
}

// Another institution, or desks of the same number under other names, or
// no desk in common.
bool sameDatabase(const Identity& a, const Identity& b)
{
    if (a.institution != b.institution)
        return false;
    bool common = false;
    for (auto it = a.desks.begin(); it != a.desks.end(); ++it) {
        if (!b.desks.contains(it.key()))
            continue;
        common = true;
        if (b.desks.value(it.key()) != it.value())
            return false;
    }
    return common || (a.desks.isEmpty() && b.desks.isEmpty());
}

qint64 countOf(sqlite3* db, const QString& sql)
{
    return column(db, sql).value(0).toLongLong();
}

} // namespace

namespace backup {

CopyResult copyDatabase(const QString& from, const QString& to, const CopyOptions& options)
{
    if (!QFileInfo(from).isFile())
        throw BackupError(QStringLiteral("Нет файла базы данных \"%1\"").arg(shown(from)));
    if (QFileInfo(from).canonicalFilePath() == QFileInfo(to).canonicalFilePath())
        throw BackupError(QStringLiteral("Копия не может заменить саму базу данных \"%1\"").arg(shown(from)));
    const QFileInfo target(to);
    if (target.exists() && !options.replace)
        throw BackupError(QStringLiteral("Файл \"%1\" уже есть; копия его не заменяет (заменить: --force)").arg(shown(to)),
                          BackupError::Refused);
    if (target.exists() && !target.isFile())
        throw BackupError(QStringLiteral("\"%1\" — папка, а не файл копии").arg(shown(to)), BackupError::Refused);
    if (!QDir().mkpath(target.absolutePath()))
        throw BackupError(QStringLiteral("Не удалось создать папку \"%1\"").arg(shown(target.absolutePath())));
    const QString tmp = to + QStringLiteral(".part");
    CopyResult result;
    {
        Handle src = openDb(from, SQLITE_OPEN_READONLY);
        result = writeCopy(src.get(), from, tmp, options.check);
    }
    PartFile part{tmp};
    // rename() replaces the old copy in one step: it is there, whole, until then.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(to).constData()) != 0)
        throw BackupError(QStringLiteral("Не удалось записать копию \"%1\": %2")
                              .arg(shown(to), QString::fromLocal8Bit(std::strerror(errno))));
    part.kept = true;
    return result;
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
        QStringList integrity;
        try {
            integrity = column(db.get(), QStringLiteral("PRAGMA integrity_check"));
        } catch (const BackupError& e) {
            // A page so broken that the check itself stops is a failed check too.
            integrity = QStringList{e.text()};
        }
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

RestoreResult restoreDatabase(const QString& copy, const QString& database, const QString& referenceSchemaScript,
                              bool force, QTextStream& out)
{
    const QString problem = checkDatabase(copy, referenceSchemaScript);
    if (!problem.isEmpty())
        throw BackupError(QStringLiteral("Копия \"%1\" не восстановлена: %2").arg(shown(copy), problem));
    RestoreResult result;
    Handle src = openDb(copy, SQLITE_OPEN_READONLY);
    if (!QFileInfo::exists(database)) {
        const QString tmp = database + QStringLiteral(".part");
        writeCopy(src.get(), copy, tmp, Check::Quick);
        PartFile part{tmp};
        if (!QFile::rename(tmp, database))
            throw BackupError(QStringLiteral("Не удалось записать \"%1\"").arg(shown(database)));
        part.kept = true;
        return result;
    }

    // The database for this process alone: in exclusive locking mode the
    // first read takes the file's exclusive lock and keeps it until the
    // end. Every workstation that has the file open holds a shared lock on
    // it (the journal is WAL), so while one works the lock is refused, and
    // none can open the file until the copy is in.
    Handle dst = openDb(database, SQLITE_OPEN_READWRITE, 2000);
    sqlite3_exec(dst.get(), "PRAGMA main.locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr);
    int rc = sqlite3_exec(dst.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // A file left in a rollback journal takes the lock with its first write
    // transaction (kept as well in this mode).
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(dst.get(), "BEGIN EXCLUSIVE; COMMIT", nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        throw BackupError(QStringLiteral("База данных \"%1\" открыта на рабочем месте (или в другой программе): "
                                         "восстанавливать её, пока касса работает, нельзя. Закройте программу на "
                                         "всех рабочих местах и повторите. Ничего не изменено.")
                              .arg(shown(database)));
    if (rc != SQLITE_OK)
        throw BackupError(QStringLiteral("Текущий файл базы данных \"%1\" не читается: %2. Его нельзя ни сравнить с "
                                         "копией, ни сохранить; переименуйте его и повторите восстановление.")
                              .arg(shown(database), reasonOf(rc)));
    out << QStringLiteral("Файл базы данных %1 заблокирован: пока идёт восстановление, рабочие места к нему не "
                          "подключатся.\n").arg(shown(database));

    const Identity incoming = identityOf(src.get(), QStringLiteral("main"));
    Identity current;
    try {
        current = identityOf(dst.get(), QStringLiteral("main"));
    } catch (const BackupError& e) {
        // A damaged database is what a restore is for; whose it was cannot be told.
        if (!force)
            throw BackupError(QStringLiteral("Текущую базу \"%1\" не прочитать (%2): чья это база, сравнить с копией "
                                             "нельзя. Если нужна именно копия \"%3\" (%4), повторите с --force.")
                                  .arg(shown(database), e.text(), shown(copy), incoming.describe()),
                              BackupError::Refused);
        current = incoming;
        out << QStringLiteral("Текущая база не читается (%1): копия восстанавливается по --force.\n").arg(e.text());
    }
    if (!sameDatabase(current, incoming)) {
        const QString both = QStringLiteral("в копии — %1; в текущей базе — %2").arg(incoming.describe(), current.describe());
        if (!force)
            throw BackupError(QStringLiteral("Копия \"%1\" — база другого учреждения или кассы: %2. Восстановление не "
                                             "выполнено; если нужна именно эта копия, повторите с --force.")
                                  .arg(shown(copy), both),
                              BackupError::Refused);
        out << QStringLiteral("Копия другого учреждения или кассы восстанавливается по --force: %1.\n").arg(both);
    }

    // Orders the copy lacks are gone from the database after the restore.
    QString uncounted;
    column(dst.get(), QStringLiteral("ATTACH DATABASE ? AS restored_copy"), {copy});
    try {
        result.paymentsOnlyInCurrent = countOf(dst.get(), QStringLiteral(
            "SELECT COUNT(*) FROM main.payment p WHERE NOT EXISTS "
            "(SELECT 1 FROM restored_copy.payment c WHERE c.id_payment = p.id_payment)"));
        result.expensesOnlyInCurrent = countOf(dst.get(), QStringLiteral(
            "SELECT COUNT(*) FROM main.Expense e WHERE NOT EXISTS "
            "(SELECT 1 FROM restored_copy.Expense c WHERE c.id_expense = e.id_expense)"));
    } catch (const BackupError& e) {
        uncounted = e.text();
    }
    column(dst.get(), QStringLiteral("DETACH DATABASE restored_copy"));

    // Kept as it is, damage and all: it is the only place of what the copy lacks.
    result.kept = database + QStringLiteral(".before-restore-") + stamp();
    writeCopy(dst.get(), database, result.kept, Check::None);
    backupInto(src.get(), dst.get(), QStringLiteral("Не удалось восстановить \"%1\"").arg(shown(database)));
    const qint64 lost = result.paymentsOnlyInCurrent + result.expensesOnlyInCurrent;
    if (!uncounted.isEmpty())
        out << QStringLiteral("Сколько ордеров текущей базы нет в копии, сосчитать не удалось (%1); они есть в прежнем "
                              "файле %2.\n").arg(uncounted, shown(result.kept));
    else if (lost == 0)
        out << QStringLiteral("Ордеров в текущей базе, которых нет в копии: нет.\n");
    else
        out << QStringLiteral("Ордеров в текущей базе, которых нет в копии: %1 (приходных %2, расходных %3); после "
                              "восстановления они есть только в прежнем файле %4.\n")
                   .arg(lost).arg(result.paymentsOnlyInCurrent).arg(result.expensesOnlyInCurrent).arg(shown(result.kept));
    return result;
}

DailyCopySettings DailyCopySettings::read(const QString& iniFile)
{
    DailyCopySettings s;
    if (!QFileInfo::exists(iniFile))
        return s;
    QSettings ini(iniFile, QSettings::IniFormat);
    s.enabled = ini.value(QStringLiteral("Backup/Daily"), s.enabled).toBool();
    bool ok = false;
    // Text such as "abc", zero and negative numbers leave the default of 30. A zero would make
    // dailyCopy remove the very copy it had just written.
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
    copyDatabase(database, file, CopyOptions{true, Check::Quick});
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
