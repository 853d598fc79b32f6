#pragma once
#include "CashBookReports.h"

#include <QString>
#include <QStringList>

#include <memory>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// A table as an .xlsx workbook, written row by row: libxlsxwriter's
// constant-memory mode keeps one row in memory, so a table of a million
// orders streams to the file. Cells keep the column's type (text, integer,
// money with two decimals, date); the title lines stand above a frozen
// header row, and a sum formula goes under each money column. The file is
// written beside its name and put in place by finish(), so an old file
// stays until the new one is whole.
class XlsxTableWriter {
public:
    explicit XlsxTableWriter(const QString& fileName);
    ~XlsxTableWriter();
    XlsxTableWriter(const XlsxTableWriter&) = delete;
    XlsxTableWriter& operator=(const XlsxTableWriter&) = delete;

    // A new sheet: its name (cut to what a spreadsheet takes), the title
    // lines and the columns. False when the workbook cannot be made.
    bool beginSheet(const QString& name, const QStringList& heading, const QList<TableColumn>& columns);
    void addRow(const TableRow& row);
    // Lines after the sum row.
    void addFooter(const QStringList& lines);
    // Closes the sheet with its sums and writes the file; false when it
    // could not be written (error() says why).
    bool finish();
    QString error() const { return m_error; }

    // A sheet name a spreadsheet accepts: no []:*?/\, at most 31 characters.
    static QString sheetName(const QString& name);

private:
    void endSheet();
    void writeCell(int col, const QString& text, bool bold);
    QString m_fileName, m_partName, m_error;
    lxw_workbook* m_book = nullptr;
    lxw_worksheet* m_sheet = nullptr;
    lxw_format *m_title = nullptr, *m_subtitle = nullptr, *m_head = nullptr, *m_text = nullptr, *m_bold = nullptr,
               *m_money = nullptr, *m_moneyBold = nullptr, *m_int = nullptr, *m_intBold = nullptr, *m_date = nullptr,
               *m_dateBold = nullptr, *m_section = nullptr;
    QList<TableColumn> m_columns;
    QList<QString> m_sheetNames;
    int m_row = 0;            // the next row to write
    int m_firstData = 0;      // the first row under the header
    int m_partStart = 0;      // the first row of the current part (after a section or total row)
    bool m_afterTotal = false;
    QList<qint64> m_sums;     // tyiyn of the ordinary rows, per column
};

// The whole document into one sheet named after it.
bool writeTableXlsx(const TableDocument& doc, const QString& fileName);

// A streamed table into one sheet, beside its PDF and CSV.
class XlsxTableSink : public TableSink {
public:
    explicit XlsxTableSink(const QString& fileName) : m_fileName(fileName) {}
    bool begin(const TableDocument& head) override;
    bool row(const TableRow& row) override;
    bool finish(const QStringList& footer) override;
    // The part written so far goes; an old file stays.
    void cancel() override { m_writer.reset(); }
    QString failedTarget() const override { return m_fileName; }

private:
    QString m_fileName;
    std::unique_ptr<XlsxTableWriter> m_writer;
};
