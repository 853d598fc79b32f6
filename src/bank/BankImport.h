#pragma once
#include "BankStatement.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class Connection;

// Who may write the bank's tables: on the servers a senior (ZKR_User.senior,
// and the server wants the role in zkr_senior); on the embedded file, which
// has no roles, any cashier who logged in.
bool mayWriteBank(Connection& c, const QString& login);

// The CSV layouts kept per bank (ZKR_BankCsvFormat).
QStringList csvBanks(Connection& c);
// Throws BankError when there is none under the name.
CsvLayout csvLayout(Connection& c, const QString& bankName);

// An acquirer and the terminals it serves (ZKR_BankAcquirer, ZKR_BankTerminal).
struct Acquirer {
    int id = 0;
    QString name;
    double feeRate = 0;           // percent
    QString account;
    QString namePattern;
    QHash<QString, int> terminals;   // terminal id -> desk
};
QList<Acquirer> acquirers(Connection& c);

// Which student a purpose text names, by the rules of PurposeRules.h.
struct StudentMatch {
    int idStudent = 0;            // 0: none, or more than one
    QString rule;                 // "idid", "contract", "idid+contract"
    QString note;                 // why none was taken, in Russian
};

class StudentMatcher {
public:
    explicit StudentMatcher(Connection& c) : m_c(c) {}
    // One answer per purpose, in order; the database is asked in batches.
    QList<StudentMatch> match(const QStringList& purposes);

private:
    Connection& m_c;
};

struct ImportRequest {
    QByteArray bytes;
    QString fileName;             // as recorded; the file is not read again
    StatementFormat format = StatementFormat::Unknown;   // Unknown: the bytes tell
    QString bankName;             // the CSV layout to read it with
    QString login;
};

struct ImportResult {
    StatementFormat format = StatementFormat::Unknown;
    int fileLines = 0;            // movements the file holds
    int newLines = 0;             // stored by this import
    int knownLines = 0;           // imported before
    int studentMatched = 0;       // new lines matched to a student
    int studentUnmatched = 0;     // new incoming lines left to resolve
    int acquirerLines = 0;        // new credits and card payments of acquirers
    QList<int> statementIds;
    QString summary() const;      // one line in Russian
};

// What the window lists: the statements imported, and a statement's lines
// with how each stands.
struct StoredStatement {
    int id = 0;
    QString format, bankName, account, ref, fileName, importedBy;
    QDate from, to;
    QDateTime importedAt;
    int lineCount = 0, newLines = 0;
};
QList<StoredStatement> storedStatements(Connection& c);

struct StoredLine {
    int id = 0;
    int lineNo = 0;
    QDate valueDate;
    qint64 amount = 0;
    bool credit = true;
    QString counterparty, purpose, bankRef;
    QString state;                // how the line stands, in Russian
};
// statement 0: the lines of every statement.
QList<StoredLine> storedLines(Connection& c, int statement);

// Percent done and what is being done.
using ImportProgress = std::function<void(int percent, const QString& stage)>;

// Reads a statement file into ZKR_BankStatement and ZKR_BankLine in one
// transaction: every line the file holds that was not imported before,
// students' payments matched, acquirers' credits given their desk. A broken
// or foreign file stores nothing (BankError names the line).
class BankImport {
public:
    explicit BankImport(Connection& c) : m_c(c) {}
    ImportResult run(const ImportRequest& request, const ImportProgress& progress = {});
    // The file read from disk; its name is recorded without the folder.
    ImportResult runFile(const QString& path, StatementFormat format, const QString& bankName, const QString& login,
                         const ImportProgress& progress = {});

    // The key that makes a line imported twice the same line.
    static QString lineKey(const StatementLine& l, int occurrence);

private:
    Connection& m_c;
};
