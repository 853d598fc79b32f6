#pragma once
#include "CashBook.h"
#include "Report.h"
#include "ReportPainter.h"
#include "WholeFile.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// A printed table: heading lines, columns, rows; split into pages.
struct TableColumn {
    // How a spreadsheet keeps the column's cells: Money as a number with two
    // decimals and a sum under the column; MoneyNoSum where the rows are
    // several cuts of the same orders, so a sum would count them twice.
    enum class Type { Text, Integer, Money, MoneyNoSum, Date };
    QString title;
    double widthMm = 20;
    Qt::Alignment align = Qt::AlignLeft;
    Type type = Type::Text;
};

struct TableRow {
    enum class Kind { Normal, Bold, Section };
    QStringList cells;     // a Section row: its one text spans the table
    Kind kind = Kind::Normal;
};

struct TableDocument {
    QString name;
    QStringList heading;   // first line large and bold
    QList<TableColumn> columns;
    QList<TableRow> rows;
    QStringList footer;    // after the last row
    bool landscape = false;
    // Sums carried from page to page: what a row adds to them, and the
    // line ("Перенос") that ends a page the rows run past and begins the
    // next; none when unset.
    std::function<QList<qint64>(const TableRow&)> carryAmounts;
    std::function<QString(const QList<qint64>&)> carryText;

    QList<Report> pages() const;
    // The same data as CSV rows (heading row first).
    QList<QStringList> csvRows() const;
};

// Lays a table out page by page as its rows come: a page goes out as soon
// as the next row needs a fresh one, so no more than a page is held. The
// pages are those TableDocument::pages() makes, less their numbers
// ("Страница i из N"), which pageNumber() gives once the count is known.
class TablePager {
public:
    // head: the table's name, heading, columns and carry (rows and footer
    // are not read); pageDone takes each finished page and answers false to stop.
    TablePager(const TableDocument& head, std::function<bool(Report&& page)> pageDone);
    ~TablePager();
    bool add(const TableRow& row);
    // The last row is in: the footer goes under it and the last page out.
    bool finish(const QStringList& footer);
    int pages() const { return m_pages; }
    // What page i (from 1) of n shows beyond its rows: its number when
    // there is more than one page.
    Report pageNumber(int page, int pages) const;
    static void addPageNumber(Report& r, int page, int pages);

private:
    bool place(const TableRow& row, bool more);
    void startPage();
    bool endPage();
    void addCarry(const QString& prefix);
    TableDocument m_head;
    std::function<bool(Report&&)> m_pageDone;
    std::optional<Report> m_page;
    std::optional<TableRow> m_pending;
    QList<qint64> m_carried;
    double m_y = 0;
    int m_serial = 0;
    int m_placed = 0;
    int m_pages = 0;
    bool m_stopped = false;
};

// Where a table's rows pass as they are read, one at a time: the PDF
// pages, the CSV file, a spreadsheet, the pages of a preview. Each answers
// false when it cannot go on (a write failed); the producer then stops
// and cancels every sink.
class TableSink {
public:
    virtual ~TableSink() = default;
    // The table's name, heading, columns and carry; rows and footer follow.
    virtual bool begin(const TableDocument& head) = 0;
    virtual bool row(const TableRow& row) = 0;
    // The last row is in: the footer, then the output is put in place.
    virtual bool finish(const QStringList& footer) = 0;
    // Stopped: nothing of the output is left (an old file stays).
    virtual void cancel() = 0;
    // What failed, for the message (a file's name); empty when none.
    virtual QString failedTarget() const { return {}; }
};

// Several sinks fed the same rows in turn.
class TableSinks : public TableSink {
public:
    void add(TableSink* sink) { m_sinks << sink; }
    bool begin(const TableDocument& head) override;
    bool row(const TableRow& row) override;
    bool finish(const QStringList& footer) override;
    void cancel() override;
    QString failedTarget() const override { return m_failed; }

private:
    bool each(const std::function<bool(TableSink&)>& step);
    QList<TableSink*> m_sinks;
    QString m_failed;
};

// The table gathered whole (a preview's pages, tests).
class TableDocumentSink : public TableSink {
public:
    bool begin(const TableDocument& head) override;
    bool row(const TableRow& row) override;
    bool finish(const QStringList& footer) override;
    void cancel() override { m_doc = {}; }
    const TableDocument& document() const { return m_doc; }

private:
    TableDocument m_doc;
};

// The pages into a PDF as they are laid out; numbered at the end.
class PdfTableSink : public TableSink {
public:
    explicit PdfTableSink(const QString& fileName);
    ~PdfTableSink() override;
    bool begin(const TableDocument& head) override;
    bool row(const TableRow& row) override;
    bool finish(const QStringList& footer) override;
    void cancel() override;
    QString failedTarget() const override { return m_fileName; }
    int pages() const;

private:
    QString m_fileName;
    std::unique_ptr<ReportPdfStream> m_pdf;
    std::unique_ptr<TablePager> m_pager;
};

// The rows into a CSV file as they come (as writeCsv writes them).
class CsvTableSink : public TableSink {
public:
    explicit CsvTableSink(const QString& fileName);
    ~CsvTableSink() override;
    bool begin(const TableDocument& head) override;
    bool row(const TableRow& row) override;
    bool finish(const QStringList& footer) override;
    void cancel() override;
    QString failedTarget() const override { return m_fileName; }

private:
    bool flush();
    QString m_fileName;
    std::unique_ptr<WholeFile> m_file;
    QByteArray m_buffer;
    bool m_failed = false;
};

// A whole table through a sink; false when the sink refused it.
bool writeTable(const TableDocument& doc, TableSink& sink);

// How far a streamed report has come: rows read so far and, when known,
// of how many (-1 otherwise). Answers false to stop it.
using ReportProgress = std::function<bool(qint64 rows, qint64 total)>;

// Why a streamed report ended.
enum class StreamEnd { Done, Stopped, Failed };

// Cash book sheet: the inlay sheet and the cashier's report, each on its
// own A4 page(s), with carry-over lines where the rows run on.
QList<Report> cashBookSheetPages(const Sheet& sheet);
// The warning on screen and on the sheet when a closed day's rows no longer
// give the hash stored at its close.
QString changedSinceCloseText(const Sheet& sheet);
// An order's number with its cashier beside it, as the sheet shows it.
QString numberWithCashier(const CashOrder& order);

TableDocument orderRegister(const QString& kassaName, const QDate& from, const QDate& to,
                            const QList<CashOrder>& orders);
// The same register read forward-only and handed to the sink order by
// order; the sink is cancelled unless it ends Done.
StreamEnd streamOrderRegister(CashBook& book, int kassa, const QString& kassaName, const QDate& from, const QDate& to,
                              TableSink& sink, const ReportProgress& progress = {});
TableDocument dayTotals(const QString& kassaName, const QDate& from, const QDate& to, const QList<TotalLine>& lines);
TableDocument numberGaps(const QString& kassaName, const QDate& from, const QDate& to, const QList<NumberGap>& gaps);
TableDocument debtorList(const QString& yearName, const QList<DebtorLine>& lines);
// The same list read forward-only, debtor by debtor.
StreamEnd streamDebtorList(CashBook& book, int userId, const QString& yearName, int facultyId, TableSink& sink,
                           const ReportProgress& progress = {});

// All pages into one PDF; false when the file cannot be written.
bool writePagesToPdf(const QList<Report>& pages, const QString& fileName);
// UTF-8 with a byte-order mark, semicolons, quoted where needed, so a
// spreadsheet opens it as it is.
bool writeCsv(const QList<QStringList>& rows, const QString& fileName);
// Reads such a file back (tests, checks).
QList<QStringList> readCsv(const QString& fileName);

// The report printer's preview for every page.
void previewPages(const QList<Report>& pages, QWidget* parent = nullptr);

// The student card's printouts without a report server: the record card
// (person, study periods with contract, paid and remaining, payments,
// expenses, transfers) and the movement (study periods in order). The
// periods are those the user's card shows. Throws CashBookError for an
// unknown student.
TableDocument studentRecordCard(Connection& c, int userId, int idStudent);
TableDocument studentMovement(Connection& c, int idStudent);
