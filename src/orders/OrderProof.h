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

// The QR text of a stored order:
//   ZKR|institution|desk|P or R|number|yyyy-MM-dd hh:mm:ss|amount|code
// where code is the first 12 hex digits of HMAC-SHA256 over the text before
// it. Empty when the order does not exist.
QString orderProofText(Connection& con, OrderKind kind, qint64 id);

enum class Verdict { Genuine = 0, Altered, Unknown };
struct Verification {
    Verdict verdict = Verdict::Unknown;
    QString message; // Russian, for the person checking the paper
};
// Checks a decoded QR text against the stored orders.
Verification verifyOrderText(Connection& con, const QString& text);

// Records one print of the order and returns its copy number: 0 for the
// original (the first print), 1, 2, ... for every later one.
int logOrderPrint(Connection& con, OrderKind kind, qint64 id, PrintSource source, const QString& login,
                  const QDateTime& at);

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

// Before an order is shown for printing: logs the print, puts the code on
// `codes` and, on a copy where marks are on, "КОПИЯ n" on `marks`. Returns
// the copy number.
int stampOrder(Connection& con, OrderKind kind, qint64 id, PrintSource fallback, const QString& login,
               std::initializer_list<ReportElement*> codes, std::initializer_list<ReportElement*> marks);

// "КОПИЯ n" on later prints: the workstation setting Orders/MarkCopies
// (on unless set to false).
bool copyMarksEnabled();
QString copyMarkText(int copy);

// The QR symbol of the text, black modules on white with the quiet zone,
// `pixelsPerModule` pixels to a module.
QImage qrCodeImage(const QString& text, int pixelsPerModule = 8);
