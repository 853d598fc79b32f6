#include "EmbeddedDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

enum class Schema { Ours, Other, NoDatabase, Damaged, Unreadable };

// Whether the file holds our schema; a file that cannot be read is told
// apart from one that is no database, or another program's.
Schema schemaOf(const QString& path, EmbeddedUse use) {
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // Without create, as the connection opens it afterwards.
    const int flags = use == EmbeddedUse::Desk ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    bool found = false;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                "AND lower(name) = 'zkr_loginsettings'",
                                -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            found = rc == SQLITE_ROW;
            if (rc == SQLITE_ROW || rc == SQLITE_DONE)
                rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    switch (rc & 0xff) {
    case SQLITE_OK: return found ? Schema::Ours : Schema::Other;
    case SQLITE_NOTADB: return Schema::NoDatabase;
    case SQLITE_CORRUPT: return Schema::Damaged;
    default: return Schema::Unreadable;
    }
}

} // namespace

QString embeddedDatabaseProblem(const QString& path, EmbeddedUse use) {
    const QFileInfo fi(path);
    const QString shown = QDir::toNativeSeparators(fi.absoluteFilePath());
    if (path.isEmpty() || !fi.exists())
        return QStringLiteral("Файл базы данных не найден: %1").arg(shown);
    if (!fi.isFile())
        return QStringLiteral("%1 — не файл базы данных ZKR, а папка.").arg(shown);
    if (!fi.isReadable())
        return QStringLiteral("Нет доступа к файлу базы данных %1.").arg(shown);
    if (fi.size() == 0)
        return QStringLiteral("Файл базы данных %1 пуст: в нём нет базы данных ZKR.").arg(shown);
    if (use == EmbeddedUse::Desk && !fi.isWritable())
        return QStringLiteral("Файл базы данных %1 доступен только для чтения: касса не сможет записывать оплаты.")
            .arg(shown);
    const QFileInfo folder(fi.absolutePath());
    if (use == EmbeddedUse::Desk && !folder.isWritable())
        return QStringLiteral("Папка базы данных %1 доступна только для чтения: база данных не сможет вести "
                              "журнал записи.")
            .arg(QDir::toNativeSeparators(folder.absoluteFilePath()));
    switch (schemaOf(fi.absoluteFilePath(), use)) {
    case Schema::Ours: return {};
    case Schema::Other:
    case Schema::NoDatabase: return QStringLiteral("Файл %1 не является базой данных ZKR.").arg(shown);
    case Schema::Damaged:
        return QStringLiteral("Файл базы данных %1 повреждён: восстановите базу из копии.").arg(shown);
    case Schema::Unreadable: break;
    }
    return QStringLiteral("Файл базы данных %1 не удаётся прочитать (нет доступа к нему или к его папке).").arg(shown);
}
