#pragma once
#include <QDateTime>
#include <QString>

// The cash order being printed, handed from the poster (or the journal's
// reprint) to the order windows. Amounts are texts as printed ("%10.2f").
struct TOplataRec {
    QString OrderNo;
    QString Sum;
    QString Sum1;
    QString Sum2;
    QString VuzName;
    QString Usluga;
    QString Osnovanie;
    QString Payer;
    double Proc1 = 0;
    double Proc2 = 0;
    QString Shet1;
    QString Shet2;
    QString Shet2Name;
    QString Primech;
    QDateTime OrderDate;
    // The stored row (id_payment or id_expense); 0 when not known, and the
    // order then prints without its code and is not logged.
    qint64 OrderId = 0;
};

extern TOplataRec OplataRec;

// Part of a student's payment carried to the next academic year; the
// receipt order prints it and clears the flag.
extern bool NextYearTransfer;
extern QString NextYearSum;  // remainder, two decimals and " сом"
extern QString NextYearName; // the academic year it goes to
