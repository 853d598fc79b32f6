#pragma once
#include "CashBook.h"
#include "Report.h"

#include <QList>
#include <QStringList>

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

    QList<Report> pages() const;
    // The same data as CSV rows (heading row first).
    QList<QStringList> csvRows() const;
};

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
TableDocument dayTotals(const QString& kassaName, const QDate& from, const QDate& to, const QList<TotalLine>& lines);
TableDocument numberGaps(const QString& kassaName, const QDate& from, const QDate& to, const QList<NumberGap>& gaps);
TableDocument debtorList(const QString& yearName, const QList<DebtorLine>& lines);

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
