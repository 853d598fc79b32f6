#pragma once
#include <QStringList>

class QTextStream;

// zkr-report: the cash book's printouts without the window. Logs in as the
// login window does (GET_USER, then the cashier's own connection) with the
// password read from `in`; messages go to `err`. Returns the exit code:
// 0 only when the output was written.
namespace reporttool {

// verify answers Ok for a genuine order, Altered when the order exists but
// the text does not match its first print or the row changed after that
// print, Unknown when there is no such order.
// bank-import answers BankRefused for a broken or foreign file or a user
// without the right; reconcile answers NotReconciled when anything in the
// range is left unmatched. office answers Usage while a day of the range
// is still open at one of the desks (the files are written all the same);
// ledger answers LedgerRefused for a user who is not the chief accountant,
// an account not set, or a day exported before without --again.
enum Exit { Ok = 0, Usage = 1, LoginRefused = 2, NotFound = 3, WriteFailed = 4, DatabaseError = 5, Altered = 6, Unknown = 7,
            BankRefused = 8, NotReconciled = 9, LedgerRefused = 10 };

// The answers of verify and of the bank's commands go to `out`, every
// other message to `err`.
int run(const QStringList& arguments, QTextStream& in, QTextStream& out, QTextStream& err);
int run(const QStringList& arguments, QTextStream& in, QTextStream& err);

} // namespace reporttool
