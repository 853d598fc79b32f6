#pragma once
#include <QDateTime>
#include <QString>
#include <QTime>

// Amounts and dates in words, as the cash orders print them.
// Every number word ends with one blank; the currency word has one blank
// before and two after it, so two blanks stand before it.

// digits: the integer part, decimal digits only, leading zeros allowed.
// All zeros give exactly "Ноль". dropLastBlank (receipt order) leaves one
// blank after the currency word, otherwise two (expense order).
// Beyond the tables (more than 12 significant digits) the number is written
// in figures before the currency word; text with anything but digits gives
// the empty string, so a bad amount never prints wrong words.
QString AmountInWords(const QString& digits, bool dropLastBlank);

// "05 Марта 2009 года".
QString DateInWords(const QDateTime& date);
QString DateInWords(const QDate& date);

// The text after "Сумма прописью:". amountText as "%10.2f" with a comma,
// e.g. "   1250,00". The fraction is printed as it stands, then " т.".
// A negative amount reads "МИНУС " before the words.
QString AmountWordsLine(const QString& amountText, bool dropLastBlank);

// The text after "Дата:": the date in words, a blank and the time (hour
// and minute without leading zeros, "9:5"). The orders pass the time stored
// with the order, so a reprint shows when the money was taken.
QString DateTimeLine(const QDateTime& date, const QTime& time);
