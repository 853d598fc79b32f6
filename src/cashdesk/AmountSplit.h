#pragma once
#include <QString>

// A typed amount split between a target's two accounts, as printed
// ("%10.2f" with a decimal comma). Sum is read back from the two printed
// parts, so it is what the order shows and what is stored.
struct AmountSplit {
    QString Sum1;
    QString Sum2;
    QString Sum;
};

AmountSplit splitAmount(double amount, double proc1, double proc2);
