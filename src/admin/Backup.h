#pragma once
#include <QDate>
#include <QString>
#include <QStringList>
#include <stdexcept>

class QTextStream;

// Copies of the embedded database. Every failure throws BackupError with a
// Russian text naming the file; Refused marks what the administrator may
// decide otherwise (an existing target, a copy of another desk: --force).
class BackupError : public std::runtime_error {
public:
    enum Kind { Failure, Refused };
    explicit BackupError(const QString& text, Kind kind = Failure)
        : std::runtime_error(text.toStdString()), m_text(text), m_kind(kind) {}
    QString text() const { return m_text; }
    Kind kind() const { return m_kind; }

private:
    QString m_text;
    Kind m_kind;
};

namespace backup {

// How a copy is checked before it takes its place: SQLite's quick_check
// (the pages and their structure) or integrity_check (also every index
// against its table, several times slower); None keeps a file as it is
// (the damaged database a restore replaces).
enum class Check { None, Quick, Integrity };

struct CopyOptions {
    bool replace = false;            // an existing target file may be replaced
    Check check = Check::Integrity;
};

// What a copy cost.
struct CopyResult {
    qint64 copyMs = 0;
    qint64 checkMs = 0;
};

// Copies database `from` into file `to` with SQLite's online backup, so the
// copy is consistent while cashiers keep writing, and checks the copy: a
// damaged database is refused, not copied. `to` is written beside itself
// first (readable by its owner only: it holds password digests), checked,
// then renamed into place: a failed copy never replaces a good one and
// leaves nothing behind. An existing `to` is refused unless replace is set.
CopyResult copyDatabase(const QString& from, const QString& to, const CopyOptions& options = {});

// What is wrong with `file` as a database of ours: integrity_check, then
// every table of the reference schema with its columns. Empty when sound.
QString checkDatabase(const QString& file, const QString& referenceSchemaScript);

struct RestoreResult {
    QString kept;                 // the replaced file, DATABASE.before-restore-STAMP
    qint64 paymentsOnlyInCurrent = 0;
    qint64 expensesOnlyInCurrent = 0;
};

// Checks `copy`, takes the database for itself (refused while any
// workstation has it open), refuses a copy of another institution or desk
// unless `force`, keeps the current `database` as
// DATABASE.before-restore-STAMP and writes the copy over it. Tells on `out`
// what it does, and how many orders the current file has that the copy
// lacks.
RestoreResult restoreDatabase(const QString& copy, const QString& database, const QString& referenceSchemaScript,
                              bool force, QTextStream& out);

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
// copies beyond `keep`. The copy gets the quick check; a failed copy keeps
// every earlier one. Returns the written file.
QString dailyCopy(const QString& database, const QDate& day, int keep);

} // namespace backup
