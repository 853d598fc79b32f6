/*
 * Backs the first part out of the total, then derives the second: 125 with 25 and 25 gives 100 and
 * 25.
 */
#include "AmountSplit.h"

#include "Amount.h"

AmountSplit splitAmount(double amount, double proc1, double proc2)
{
    AmountSplit s;
    const double first = amount / (proc1 / 100 + 1);
    s.Sum1 = formatAmountPrinted(first);
    s.Sum2 = formatAmountPrinted(first * (proc2 / 100));
    s.Sum = formatAmountPrinted(parseAmount(s.Sum1) + parseAmount(s.Sum2));
    return s;
}
