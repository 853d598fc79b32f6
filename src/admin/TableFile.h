#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A table as a registrar exports it: CSV (UTF-8 with or without a byte-order
// mark, UTF-16 from "Unicode text", or Windows-1251; comma, semicolon or tab,
// whichever the header line uses) or the first sheet of an .xlsx workbook.
// The first non-empty line is the header; empty lines are skipped; cells are
// trimmed.
namespace admin {

struct TableRow {
    int line = 0;          // where the row starts in the file (the sheet's row number)
    QStringList cells;
};

struct TableFile {
    QString description;   // what was found, in Russian: "CSV, кодировка UTF-8, разделитель «;»"
    int headerLine = 0;
    QStringList header;
    QVector<TableRow> rows;
};

// Throws AdminError (Failure) when the file cannot be read.
TableFile readTableFile(const QString& path);
TableFile parseCsv(const QByteArray& bytes);

// A CSV line as the templates are written: semicolons, quotes where needed.
QString csvLine(const QStringList& cells);

} // namespace admin
