#pragma once
#include "CashBookReports.h"

#include <QDate>
#include <QList>
#include <QString>

class Connection;

// One desk over a day or a period, as the chief accountant reads it.
struct DeskSummary {
    int kassa = 0;
    QString name;
    QList<QDate> orderDays;       // days with orders of the desk
    QList<QDate> openDays;        // of those, the days not closed
    bool hasOpening = true;       // false: the desk's first balance is not entered
    qint64 opening = 0;           // the cash box at the start of the first day, tyiyn
    qint64 cashIn = 0, cashOut = 0;
    qint64 terminal = 0;          // terminal receipts less refunds to the card
    qint64 bank = 0;              // other non-cash receipts less their expenses
    qint64 variance = 0;          // counted less expected, over the closed days
    int gaps = 0, repeats = 0;    // numbers missing and numbers given twice
    int corrections = 0, deletions = 0;   // in the journal's audit
    int terminalDays = 0, reconciledDays = 0;
    qint64 closing() const { return opening + cashIn - cashOut; }
    bool closed() const { return openDays.isEmpty(); }
};

struct OfficeSummary {
    QDate from, to;
    QList<DeskSummary> desks;
    DeskSummary total() const;    // "ВСЕГО": the desks' figures summed
    bool allClosed() const;
    // "Касса N «…»: не закрыты 01.12.2026, 02.12.2026" for each open desk.
    QStringList openDesks() const;
};

// The desks the login sees: every desk for a senior (the chief
// accountant), her own desk for a cashier.
QList<int> visibleDesks(Connection& c, const QString& login);

// The summary of the desks over [from, to], summed from their cash books.
OfficeSummary officeSummary(Connection& c, const QList<int>& desks, const QDate& from, const QDate& to);

// The summary as a printed table, one row per desk and "ВСЕГО".
TableDocument officeTable(const OfficeSummary& s);
