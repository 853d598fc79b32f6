#pragma once
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <stdexcept>

class Connection;

// Money in the book is integer tyiyn: each stored amount is rounded to the
// tyiyn once and then summed exactly.
qint64 toTyiyn(double som);
// "1234,56", "-0,50".
QString formatTyiyn(qint64 tyiyn);
// "1234,56" or "1234.56" or "1234" into tyiyn; nullopt when it is no amount.
std::optional<qint64> parseTyiyn(const QString& text);

// A refusal of the cash book that the cashier must see (Russian text).
class CashBookError : public std::runtime_error {
public:
    explicit CashBookError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// One order as the book shows it.
struct CashOrder {
    int id = 0;
    bool receipt = true;          // payment (true) or Expense
    QDateTime date;
    QString number;               // p104_1 when filled, else p104
    qint64 p104 = 0;
    bool hasP104 = false;
    qint64 amount = 0;            // tyiyn
    QString payer;
    QString account;
    int idUslug = 0;
    QString target;
    int idVOpl = 0;
    QString payType;
    QString postedBy;
    bool cash = false;
};

// What a stored close holds.
struct StoredSheet {
    int version = 0;
    int sheetNo = 0;
    qint64 opening = 0, receipts = 0, expenses = 0, closing = 0;
    int receiptCount = 0, expenseCount = 0;
    qint64 counted = 0, variance = 0;
    QString countDetail, comment, hash, closedBy;
    // The change history's seal made by this close: its last row and head.
    qint64 historyLastId = 0;
    QString historyHead;
    QDateTime closedAt;
    bool reopened = false;
    QString reopenReason, reopenedBy, requestedBy;
    QDateTime reopenedAt;
};

// The cash book sheet of one desk and day.
struct Sheet {
    int kassa = 0;
    QDate day;
    int sheetNo = 0;
    std::optional<qint64> opening;  // nullopt: the desk's first balance is not entered yet
    qint64 receipts = 0, expenses = 0;
    QList<CashOrder> rows;
    QString kassaName, cashier, chiefAccountant;
    bool closed = false;
    QList<StoredSheet> versions;    // oldest first
    qint64 closing() const { return opening.value_or(0) + receipts - expenses; }
    // The rows as printed, one line each; the stored hash is taken over them.
    QStringList printedLines() const;
    QString rowHash() const;
    // A closed day whose rows no longer give the hash stored at its close:
    // they were changed past the book (the server refuses it to cashiers).
    bool changedSinceClose() const;
};

// The box as counted at the close: one sum, or pieces per denomination.
struct CashCount {
    std::optional<qint64> sum;
    QList<QPair<qint64, int>> pieces;   // denomination in tyiyn, pieces
    qint64 total() const;
    QString detail() const;             // "500000x2;100x3"
};

struct TotalLine {
    bool cash = false;
    bool byTarget = true;   // else by payment type
    QString name;
    QString account;
    qint64 receipts = 0, expenses = 0;
    int count = 0;
    // The acquirer's fee kept back from the terminal payments of the
    // reconciled days (expenses; count: the days).
    bool acquirerFee = false;
};

struct NumberGap {
    QString cashier;
    QDate day;
    bool receipt = true;
    QString payType;
    QList<qint64> missing;
    QList<qint64> repeated;
};

struct DebtorLine {
    int idStudent = 0;
    QString student, faculty, speciality, course, group;
    qint64 contract = 0, paid = 0, remaining = 0;
};

class CashBook {
public:
    explicit CashBook(Connection& c);

    // Payment types counted as cash: the setting, or "Наличными" when unset.
    QSet<int> cashPayTypes();
    QList<int> denominations();   // tyiyn, largest first

    // Orders of the desk in [from, to] (days), oldest first; annulled
    // expenses are left out.
    QList<CashOrder> orders(int kassa, const QDate& from, const QDate& to);
    // The same orders in the same order, read forward-only and handed over
    // one at a time (a year's register never sits whole in memory); take
    // answers false to stop. False when stopped.
    bool eachOrder(int kassa, const QDate& from, const QDate& to, const std::function<bool(const CashOrder&)>& take);
    // The statement eachOrder runs (a bench runs it bare); parameters
    // :kassa, :from, :to (the day after the last).
    QString orderStatement() const;
    // How many orders eachOrder hands over.
    qint64 orderCount(int kassa, const QDate& from, const QDate& to);

    Sheet sheet(int kassa, const QDate& day);
    bool isClosed(int kassa, const QDate& day);
    QList<StoredSheet> versions(int kassa, const QDate& day);

    // The desk's first balance; entered once.
    std::optional<QPair<QDate, qint64>> firstOpening(int kassa);
    void enterFirstOpening(int kassa, const QDate& day, qint64 tyiyn, const QString& login);

    // Stores the sheet; a comment is required when counted and expected differ.
    // On a server the server counts the sheet and signs the close.
    StoredSheet closeDay(int kassa, const QDate& day, const CashCount& count, const QString& comment,
                         const QString& login);
    // Who may reopen a closed day without asking anyone: the chief accountant.
    bool isSenior(const QString& login);
    // Reopens the day; a login that is not a senior's needs a senior's login
    // and password (seniorLogin empty: the login itself must be a senior's).
    void reopenDay(int kassa, const QDate& day, const QString& reason, const QString& login,
                   const QString& seniorLogin = {}, const QString& seniorPassword = {});

    QList<TotalLine> totals(int kassa, const QDate& from, const QDate& to);
    QList<NumberGap> gaps(int kassa, const QDate& from, const QDate& to);
    // Payment1V as the user sees it: remaining above zero for the year.
    QList<DebtorLine> debtors(int userId, const QString& yearName, int facultyId = 0);
    // The same debtors read forward-only in the list's order (faculty,
    // speciality, course, group, student), one at a time.
    bool eachDebtor(int userId, const QString& yearName, int facultyId,
                    const std::function<bool(const DebtorLine&)>& take);
    // The statement eachDebtor runs; parameters :u, :y (and :f by faculty).
    QString debtorStatement(bool byFaculty) const;

private:
    std::optional<QPair<QDate, qint64>> openingStart(int kassa, const QDate& day);
    QPair<QDate, int> sheetStart(int kassa, const QDate& day);
    QString cashOrdersWhere(const QString& table);
    QMap<QDate, qint64> cashByDay(int kassa, const QDate& from, const QDate& to);
    Connection& m_c;
    std::optional<QSet<int>> m_cashTypes;
};

// Reads a date-time column of any backend (SQLite keeps sortable text).
QDateTime dateTimeValue(const QVariant& v);

// Why an order of this desk and day may not be written, or empty when it
// may: the journal and posting ask this before they write.
QString closedDayRefusal(Connection& c, int kassa, const QDate& day);
// The same for a posted order (payment or Expense row by its key).
QString closedDayRefusalForOrder(Connection& c, bool receipt, qint64 id);
