#pragma once
#include <QString>
#include <stdexcept>

// A text that is not a number of the expected kind, told the cashier as
// "'abc' не является допустимым числом".
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(const QString& text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Amounts are texts with a decimal comma. parseAmount takes "1500,50" or
// "1500.50" (leading and trailing blanks ignored, as in the printed
// "   1250,00"), an optional sign, no thousands separators and no exponent.
// An empty text is not a number.
double parseAmount(const QString& text);
// The one rule for an amount a cashier posts or corrects: above zero and in
// whole tyiyn (at most two decimals). Empty when the amount may be written,
// else the message that tells the cashier why not.
QString amountRefusal(double value);
// The message amountRefusal gives.
QString amountRefusalText();
// Integers the same way: "'12a' не является допустимым целым числом".
int parseInteger(const QString& text);

// Two decimals, decimal comma: "1500,50".
QString formatAmount(double value);
// The printed form "%10.2f" with a decimal comma: "   1250,00".
QString formatAmountPrinted(double value);
