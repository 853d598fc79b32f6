#pragma once
#include "CashBookReports.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class Connection;

// One line of the ledger: an order as a double entry. A target that sends
// part of its amount to a second account gives two lines, split as the
// order prints it.
struct LedgerEntry {
    QDate day;
    bool receipt = true;
    int idOrder = 0;
    QString number;
    int kassa = 0;
    QString kassaName;
    QString payer, grounds, target;
    QString debit, credit;
    qint64 amount = 0;            // tyiyn
    bool secondAccount = false;   // the part of the order that goes to the target's second account
};

// The accounts of the money side: the cash box, the terminal's transit
// account and the bank, kept in our tables (set by zkr-admin ledger-accounts).
struct LedgerAccounts {
    QString cash, terminal, bank;
    static LedgerAccounts read(Connection& c);
};

// A day's last export to the ledger.
struct LedgerExport {
    QDate day;
    int version = 0;
    int entries = 0;
    qint64 turnover = 0;
    QString by;
    QDateTime at;
};

class Ledger {
public:
    explicit Ledger(Connection& c) : m_c(c) {}

    // The desks' orders of [from, to] as entries, by day, desk, direction
    // and number. Throws CashBookError when an account the orders need is
    // not set.
    QList<LedgerEntry> entries(const QList<int>& desks, const QDate& from, const QDate& to);

    std::optional<LedgerExport> lastExport(const QDate& day);
    // What differs between the day's entries and its last export: orders
    // added, gone, or with another amount; empty when nothing changed.
    QStringList changesSince(const QDate& day, const QList<LedgerEntry>& entries);
    // Marks the days of the entries as exported (a new version each), in
    // one transaction. Only the chief accountant marks.
    void markExported(const QList<QDate>& days, const QList<LedgerEntry>& entries, const QString& login);

private:
    Connection& m_c;
};

// Turnover of the entries: every order once, both directions summed.
qint64 ledgerTurnover(const QList<LedgerEntry>& entries);

TableDocument ledgerTable(const QDate& from, const QDate& to, const QList<LedgerEntry>& entries);
