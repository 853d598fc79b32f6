#pragma once
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

class Connection;

// One desk's day of terminal payments (orders of payment type 5) and what
// the acquirer paid for it, as reconciled.
struct TerminalDay {
    int kassa = 0;
    QString kassaName;
    QDate day;
    qint64 terminalSum = 0;   // tyiyn
    int orders = 0;
    bool reconciled = false;
    bool manual = false;
    int idLine = 0;           // the credit or first card payment that covers it
    QDate creditDate;
    qint64 creditSum = 0;     // what the acquirer paid for the day
    qint64 fee = 0;
    QString reason, doneBy;
    QDateTime doneAt;
    bool stored = false;      // false: found now, not stored (a cashier's view)
};

// An acquirer's credit (net of its fee, for a day or several) or a card
// payment of its settlement report, not yet taken into a reconciliation.
struct AcquirerCredit {
    int idLine = 0;
    int kassa = 0;            // 0: its desk is not known
    int acquirer = 0;
    QString acquirerName;
    double feeRate = 0;
    QDate valueDate;
    QDateTime bookedAt;
    qint64 amount = 0;
    qint64 fee = -1;          // the report's own fee; -1 none
    bool card = false;
    QString purpose, bankRef, terminal;
};

struct Reconciliation {
    QList<TerminalDay> days;          // every desk's days with terminal payments, oldest first
    QList<AcquirerCredit> credits;    // credits in the range not taken into any day
    bool complete() const;            // every day reconciled, no credit left over
};

// How a desk's day stands in the cash book.
enum class TerminalState { None, Reconciled, NotReconciled };

// Terminal payments against the acquirer's credits. A credit matches a run
// of the desk's unreconciled days when it is their sum less the acquirer's
// fee (to a tyiyn per order) and came 0 to 3 working days after each; a
// settlement report matches a day when its card payments sum to the day's
// orders. What matched is stored (who, when, fee) by a senior (any cashier
// on the embedded file); others see the matches found but not stored.
class TerminalReconcile {
public:
    static constexpr int kLagWorkingDays = 3;

    explicit TerminalReconcile(Connection& c) : m_c(c) {}

    // kassa 0: every desk. Credits are looked for up to the lag past `to`.
    Reconciliation state(int kassa, const QDate& from, const QDate& to);
    // Finds the matches in the range and stores them when login may (and
    // store is set); returns the state of the range with them.
    Reconciliation reconcile(int kassa, const QDate& from, const QDate& to, const QString& login, bool store = true);
    // Days of one desk matched by hand to a credit (idLine 0: none), with a reason.
    void matchByHand(int kassa, const QList<QDate>& days, int idLine, const QString& reason, const QString& login);

    static TerminalState dayState(Connection& c, int kassa, const QDate& day);
    // Working days (Monday to Friday) after `from` up to and with `to`.
    static int workingDaysBetween(const QDate& from, const QDate& to);

private:
    QList<TerminalDay> match(Reconciliation& r);
    void store(const QList<TerminalDay>& found, const QString& login);
    Connection& m_c;
};
