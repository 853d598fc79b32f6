#pragma once
#include "Admin.h"
#include "TableFile.h"

#include <functional>

// zkr-admin import: the reference data and the people a cash desk needs,
// loaded from the files a registrar exports, kind by kind in the order they
// depend on each other. Columns are found by their Russian headers.
namespace admin {

struct ImportColumn {
    QString name;          // the header as the template writes it
    bool required = false;
    QStringList aliases;   // other headers that mean the same
    QString hint;          // what goes in, for the help
};

struct ImportKind {
    QString id;            // on the command line: "students"
    QString title;         // "Студенты"
    QString table;         // the main table, for the audit row
    QVector<ImportColumn> columns;
    QVector<QStringList> templateRows; // rows the template carries (the usual payment types)
};

// In the order of importing.
const QVector<ImportKind>& importKinds();
const ImportKind* importKind(const QString& id);

struct ImportProblem {
    int line = 0;          // the file's line (a sheet's row number)
    QString text;
};

struct ImportResult {
    QString source;        // what was read: "CSV, кодировка UTF-8, разделитель «;»"
    int rows = 0;
    // The kind's records: a student with rows for several years counts once.
    int added = 0, changed = 0, unchanged = 0;
    QStringList notes;     // columns not used, courses made on the way
    QVector<ImportProblem> problems;
    bool written = false;  // committed (never for a dry run or a refused file)
};

using ImportProgress = std::function<void(qsizetype done, qsizetype total)>;

// Checks every row and writes them in one transaction; one bad row and
// nothing is written, every bad row listed with its line and reason. A dry
// run writes nothing either way. Records are matched as they were imported
// (students, applicants and listeners by personal number), so importing a
// file again changes what changed and adds nothing twice. Changes of rows
// that were there go to ZKR_LOG field by field, each import to one summary
// row; the row history records what its triggers watch (study periods).
ImportResult importTable(Connection& c, const ImportKind& kind, const TableFile& table, const QString& fileName,
                         bool dryRun, const Actor& actor, const ImportProgress& progress = {});
// readTableFile, then importTable.
ImportResult importFile(Connection& c, const ImportKind& kind, const QString& path, bool dryRun, const Actor& actor,
                        const ImportProgress& progress = {});

// The kind's header line (and its usual rows) as CSV: UTF-8 with a
// byte-order mark, semicolons, as spreadsheet programs open it.
void writeImportTemplate(const ImportKind& kind, const QString& path);

// What zkr-admin prints: what was read, the notes, every bad row with its
// line, then the outcome; the outcome line is the refusal when rows are bad.
QStringList importReport(const ImportKind& kind, const QString& path, const ImportResult& result, bool dryRun);

// The kinds, their columns and what each needs, for --help.
QString importKindsHelp();

} // namespace admin
