#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <stdexcept>

// Copies of the embedded database. Every failure throws BackupError with a
// Russian text naming the file.
class BackupError : public std::runtime_error {
public:
    explicit BackupError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

namespace backup {

// Copies database `from` into file `to` with SQLite's online backup, so the
// copy is consistent while cashiers keep writing. `to` is written beside
// itself first and renamed into place: a failed copy never replaces a good one.
void copyDatabase(const QString& from, const QString& to);

// What is wrong with `file` as a database of ours: integrity_check, then
// every table of the reference schema with its columns. Empty when sound.
QString checkDatabase(const QString& file, const QString& referenceSchemaScript);

// Checks `copy`, keeps the current `database` as DATABASE.before-restore-STAMP
// and writes the copy over it (through the backup API, so open connections see
// a whole database). Returns the name of the kept file.
QString restoreDatabase(const QString& copy, const QString& database, const QString& referenceSchemaScript);

// The daily copy: a workstation setting (Backup/Daily, on by default; Backup/Keep,
// 30) in the INI file beside the settings file.
struct DailyCopySettings {
    bool enabled = true;
    int keep = 30;
    static DailyCopySettings read(const QString& iniFile);
};

// "backup" beside the database.
QString backupFolderFor(const QString& database);
// Writes BACKUP/NAME-yyyy-MM-dd.sqlite for `day` (replacing that day's copy,
// so the last session of the day leaves its state) and removes the oldest
// copies beyond `keep`. Returns the written file.
QString dailyCopy(const QString& database, const QDate& day, int keep);

} // namespace backup
