#include "EmbeddedDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

namespace {

// True when the file holds our schema; false for any other SQLite file and
// for a file that is no database at all.
bool holdsZkrSchema(const QString& path, EmbeddedUse use) {
    sqlite3* db = nullptr;
    const QByteArray name = QFile::encodeName(path);
    // Without create, as the connection opens it afterwards.
    const int flags = use == EmbeddedUse::Desk ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    bool ok = sqlite3_open_v2(name.constData(), &db, flags, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_stmt* st = nullptr;
        ok = sqlite3_prepare_v2(db,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' "
                                "AND lower(name) = 'zkr_loginsettings'",
                                -1, &st, nullptr) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ok;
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
    if (!holdsZkrSchema(fi.absoluteFilePath(), use))
        return QStringLiteral("Файл %1 не является базой данных ZKR.").arg(shown);
    return {};
}
