#pragma once
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

// The formats banks give their statements in.
enum class StatementFormat { Unknown, Camt053, Mt940, OneC, Csv };

// "camt", "mt940", "1c", "csv" (the names zkr-report takes) and back.
QString formatName(StatementFormat f);
StatementFormat formatFromName(const QString& name);

// A refusal that the accountant must see: Russian text; the file's line
// when the fault has one (0 otherwise).
class BankError : public std::runtime_error {
public:
    explicit BankError(const QString& text, int line = 0);
    QString text() const { return m_text; }
    int line() const { return m_line; }

private:
    QString m_text;
    int m_line;
};

// One movement of money as a statement or an acquirer's report lists it.
// Amounts are integer tyiyn, always above zero; credit tells the direction.
struct StatementLine {
    int lineNo = 0;               // line of the file where it starts
    QDate valueDate;
    QDateTime bookedAt;           // when the file gives a time
    qint64 amount = 0;
    bool credit = true;           // money in
    QString account;              // our account
    QString counterparty;
    QString counterAccount;
    QString purpose;
    QString bankRef;              // the bank's own reference; empty when the format has none
    bool cardTransaction = false; // one card payment of an acquirer's settlement report
    QString terminalId;
    std::optional<qint64> fee;    // the acquirer's fee of that payment
};

struct ParsedStatement {
    QString ref;                  // the statement's own number
    QString account;
    QString bankName;
    QDate from, to;
    std::optional<qint64> opening, closing;
    QList<StatementLine> lines;
};

struct ParsedFile {
    StatementFormat format = StatementFormat::Unknown;
    QList<ParsedStatement> statements;
    int lineCount() const;
};

// How one bank's CSV is laid out (ZKR_BankCsvFormat). Columns count from
// 1; 0 is "not in the file".
struct CsvLayout {
    QString bankName;
    QChar separator = QLatin1Char(';');
    QString encoding = QStringLiteral("UTF-8");   // or Windows-1251
    int skipLines = 1;
    QString dateFormat = QStringLiteral("dd.MM.yyyy");
    QString account;              // the statement's account, when no column holds it
    int colDate = 0, colTime = 0, colAmount = 0, colDebit = 0, colDirection = 0, colCounterparty = 0,
        colCounterAccount = 0, colPurpose = 0, colReference = 0, colTerminal = 0, colFee = 0;
    bool cardTransactions = false;
    int acquirer = 0;             // ZKR_BankAcquirer of a settlement report
};

// Progress while a file is read: bytes done of all.
using Progress = std::function<void(qint64 done, qint64 total)>;

// The format a file's first bytes show; Unknown when they show none (a CSV
// needs its bank named).
StatementFormat detectFormat(const QByteArray& bytes);

// Each throws BankError naming the line for a broken file, and refuses a
// file of another kind.
ParsedFile parseCamt053(const QByteArray& bytes, const Progress& progress = {});
ParsedFile parseMt940(const QByteArray& bytes, const Progress& progress = {});
ParsedFile parseOneC(const QByteArray& bytes, const Progress& progress = {});
ParsedFile parseCsv(const QByteArray& bytes, const CsvLayout& layout, const Progress& progress = {});

// Text of a file whose encoding the bank does not say: UTF-8 when the bytes
// are valid UTF-8 (a byte-order mark dropped), else Windows-1251.
QString decodeBankText(const QByteArray& bytes);

// "1234,56", "1234.56", "1 234,56", "-5" into tyiyn; nullopt when it is no amount.
std::optional<qint64> parseBankAmount(const QString& text);
