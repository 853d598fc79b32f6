#pragma once
#include <QDateTime>
#include <QImage>
#include <QString>
#include <initializer_list>

class Connection;

// Every printed order carries a QR code with its stored values and a code
// made with the institution's secret, so a paper order can be checked
// against the database; every print is logged, and each one after the
// first is a copy.

enum class OrderKind { Receipt, Expense };          // payment / Expense rows
enum class PrintSource { Window, Journal, ReportTool };

// The QR text of an order:
//   ZKR|institution|desk|P or R|number|yyyy-MM-dd hh:mm:ss|amount|code
// where code is the first 12 hex digits of HMAC-SHA256 over the text before
// it with the institution's secret. It is made only when a print is
// recorded, from the row as it stands then, and kept with that print.

// One recorded print of an order: its copy number (0 for the original, the
// first print; 1, 2, ... after it) and the text its code carries.
struct OrderPrint {
    int copy = 0;
    QString text;
};

// Records one print of the order and returns it. On PostgreSQL and SQL
// Server a server function signs the stored row, keeps the text with the
// print and stamps who (the session's cashier) and when (its clock): `login`
// counts only for a session that is no cashier's and `at` not at all. On
// SQLite, whose file holds the key, the same steps run here with both.
// Throws DbError when the order does not exist.
OrderPrint recordOrderPrint(Connection& con, OrderKind kind, qint64 id, PrintSource source, const QString& login,
                            const QDateTime& at);

// Prints recorded so far: the copy number the next print gets.
int printedCopies(Connection& con, OrderKind kind, qint64 id);

// Genuine: the text of the order's first print, and the row still as it was
// then. ChangedAfterPrint: a print's text, but the row (amount, number,
// date, desk) is no longer what the first print showed, or is gone.
// Altered: the order exists but no print carried this text (changed on
// paper or a forged code), or it is a copy printed while the row said
// something else. Unknown: no such order.
enum class Verdict { Genuine = 0, Altered, Unknown, ChangedAfterPrint };
struct Verification {
    Verdict verdict = Verdict::Unknown;
    QString message; // Russian, for the person checking the paper
};
// Checks a decoded QR text against the print log and the stored orders.
Verification verifyOrderText(Connection& con, const QString& text);

// Where the next prints come from, when not told otherwise: the window
// that posted, the journal; zkr-report sets its own for its lifetime.
class ScopedPrintSource {
public:
    explicit ScopedPrintSource(PrintSource source);
    ~ScopedPrintSource();
    ScopedPrintSource(const ScopedPrintSource&) = delete;
    ScopedPrintSource& operator=(const ScopedPrintSource&) = delete;
    // The set source, or `fallback` when none is set.
    static PrintSource current(PrintSource fallback);

private:
    bool m_had;
    PrintSource m_previous;
};

class Report;
class ReportElement;

// Readies an order's report for the preview and its prints. The preview
// shows no code (none exists before a print is recorded) and, where marks
// are on, the "КОПИЯ n" the next print will carry. Each time the page goes
// out (Report::output) the print is recorded in one transaction with the
// write, so a failed write records nothing, and the recorded code and copy
// mark go onto `codes` and `marks` first; a database error there shows the
// standard error box and stops that output.
void prepareOrderOutput(Report& report, Connection& con, OrderKind kind, qint64 id, PrintSource fallback,
                        const QString& login, std::initializer_list<ReportElement*> codes,
                        std::initializer_list<ReportElement*> marks);

// "КОПИЯ n" on later prints: the workstation setting Orders/MarkCopies
// (on unless set to false).
bool copyMarksEnabled();
QString copyMarkText(int copy);

// The QR symbol of the text, black modules on white with the quiet zone,
// `pixelsPerModule` pixels to a module.
QImage qrCodeImage(const QString& text, int pixelsPerModule = 8);
