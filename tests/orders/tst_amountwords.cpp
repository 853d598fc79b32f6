/*
 * Checks the Russian wording of amounts and dates on cash orders against tables of exact strings.
 * Each _data() function fills the rows and the test of the same name runs once for each row,
 * fetching the columns by name. AmountInWords() takes bare digits, while AmountWordsLine() takes a
 * formatted amount with sign, blanks and decimal comma and yields the whole printed line. Blanks
 * count in the comparisons, because the two order forms differ in just one of them.
 */
#include "AmountWords.h"

#include <QtTest>

class TestAmountWords : public QObject {
    Q_OBJECT
private slots:
    void amountInWords_data();
    void amountInWords();
    void amountWordsLine_data();
    void amountWordsLine();
    void dateInWords_data();
    void dateInWords();
    void dateTimeLine_data();
    void dateTimeLine();
};

// Expected texts are written for the receipt order (one blank after the
// currency word); the expense order form adds one more blank.
void TestAmountWords::amountInWords_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("receipt");

    // No digits give no text, which is different from zero: "0" has a word of its own.
    QTest::newRow("empty") << "" << "";
    // Zero is the one amount without a currency word, and it ends without a blank. Leading zeros
    // do not change that: "000" reads as "0".
    QTest::newRow("0") << "0" << "Ноль";
    QTest::newRow("000") << "000" << "Ноль";
    // The currency word follows the last digit: СОМ after 1, СОМА after 2 to 4, СОМОВ otherwise.
    // Two blanks stand before it.
    QTest::newRow("1") << "1" << "ОДИН  СОМ ";
    QTest::newRow("2") << "2" << "ДВА  СОМА ";
    QTest::newRow("4") << "4" << "ЧЕТЫРЕ  СОМА ";
    QTest::newRow("5") << "5" << "ПЯТЬ  СОМОВ ";
    QTest::newRow("007 as 7") << "007" << "СЕМЬ  СОМОВ ";
    QTest::newRow("10") << "10" << "ДЕСЯТЬ  СОМОВ ";
    // 11 to 14 break the last-digit rule and take СОМОВ, although 1 alone takes СОМ and 2 to 4
    // take СОМА. From 21 on the rule holds again.
    QTest::newRow("11") << "11" << "ОДИННАДЦАТЬ  СОМОВ ";
    QTest::newRow("12") << "12" << "ДВЕНАДЦАТЬ  СОМОВ ";
    QTest::newRow("13") << "13" << "ТРИНАДЦАТЬ  СОМОВ ";
    QTest::newRow("14") << "14" << "ЧЕТЫРНАДЦАТЬ  СОМОВ ";
    QTest::newRow("15") << "15" << "ПЯТНАДЦАТЬ  СОМОВ ";
    QTest::newRow("16") << "16" << "ШЕСТНАДЦАТЬ  СОМОВ ";
    QTest::newRow("17") << "17" << "СЕМНАДЦАТЬ  СОМОВ ";
    QTest::newRow("18") << "18" << "ВОСЕМНАДЦАТЬ  СОМОВ ";
    QTest::newRow("19") << "19" << "ДЕВЯТНАДЦАТЬ  СОМОВ ";
    QTest::newRow("20") << "20" << "ДВАДЦАТЬ  СОМОВ ";
    QTest::newRow("21") << "21" << "ДВАДЦАТЬ ОДИН  СОМ ";
    QTest::newRow("99") << "99" << "ДЕВЯНОСТО ДЕВЯТЬ  СОМОВ ";
    QTest::newRow("112") << "112" << "СТО ДВЕНАДЦАТЬ  СОМОВ ";
    QTest::newRow("150") << "150" << "СТО ПЯТЬДЕСЯТ  СОМОВ ";
    QTest::newRow("999") << "999" << "ДЕВЯТЬСОТ ДЕВЯНОСТО ДЕВЯТЬ  СОМОВ ";
    // Thousands are feminine in Russian (ОДНА, ДВЕ), millions and milliards masculine. The
    // currency word looks at the last group alone, so 1000, which ends in 000, takes СОМОВ.
    QTest::newRow("1000 feminine") << "1000" << "ОДНА ТЫСЯЧА  СОМОВ ";
    QTest::newRow("1001") << "1001" << "ОДНА ТЫСЯЧА ОДИН  СОМ ";
    QTest::newRow("2002") << "2002" << "ДВЕ ТЫСЯЧИ ДВА  СОМА ";
    QTest::newRow("5000") << "5000" << "ПЯТЬ ТЫСЯЧ  СОМОВ ";
    QTest::newRow("11000") << "11000" << "ОДИННАДЦАТЬ ТЫСЯЧ  СОМОВ ";
    QTest::newRow("21000") << "21000" << "ДВАДЦАТЬ ОДНА ТЫСЯЧА  СОМОВ ";
    QTest::newRow("1250") << "1250" << "ОДНА ТЫСЯЧА ДВЕСТИ ПЯТЬДЕСЯТ  СОМОВ ";
    QTest::newRow("1000000 masculine") << "1000000" << "ОДИН МИЛЛИОН  СОМОВ ";
    QTest::newRow("1000001") << "1000001" << "ОДИН МИЛЛИОН ОДИН  СОМ ";
    QTest::newRow("2000000") << "2000000" << "ДВА МИЛЛИОНА  СОМОВ ";
    // Both genders in one number: ДВА for the millions, ДВЕ for the thousands.
    QTest::newRow("2002000") << "2002000" << "ДВА МИЛЛИОНА ДВЕ ТЫСЯЧИ  СОМОВ ";
    QTest::newRow("12000000") << "12000000" << "ДВЕНАДЦАТЬ МИЛЛИОНОВ  СОМОВ ";
    QTest::newRow("1000000000") << "1000000000" << "ОДИН МИЛЛИАРД  СОМОВ ";
    // Groups of 000 are passed over: here neither millions nor thousands are named between ТРИ
    // МИЛЛИАРДА and ЧЕТЫРЕ.
    QTest::newRow("3000000004") << "3000000004" << "ТРИ МИЛЛИАРДА ЧЕТЫРЕ  СОМА ";
    QTest::newRow("12 digits")
        << "999999999999"
        << "ДЕВЯТЬСОТ ДЕВЯНОСТО ДЕВЯТЬ МИЛЛИАРДОВ ДЕВЯТЬСОТ ДЕВЯНОСТО ДЕВЯТЬ МИЛЛИОНОВ "
           "ДЕВЯТЬСОТ ДЕВЯНОСТО ДЕВЯТЬ ТЫСЯЧ ДЕВЯТЬСОТ ДЕВЯНОСТО ДЕВЯТЬ  СОМОВ ";
    // Leading zeros go before the length is judged: these 13 characters hold one significant digit
    // and are still put in words.
    QTest::newRow("leading zeros beyond 12") << "0000000000001" << "ОДИН  СОМ ";
    // Beyond 12 significant digits the number stays in figures, but the currency word still agrees
    // with it: the final 1 gives СОМ.
    QTest::newRow("13 digits in figures") << "1000000000001" << "1000000000001  СОМ ";
    // One character that is not a digit empties the whole result. Sign and fraction have to be
    // split off first, as AmountWordsLine() does.
    QTest::newRow("sign is not a digit") << "-5" << "";
    QTest::newRow("point is not a digit") << "1.5" << "";
    QTest::newRow("blank is not a digit") << "1 5" << "";
}

void TestAmountWords::amountInWords()
{
    QFETCH(QString, digits);
    QFETCH(QString, receipt);
    QCOMPARE(AmountInWords(digits, true), receipt);

    // The expense order keeps the second blank after the currency word;
    // "Ноль" and non-amounts carry no currency word at all.
    const QString expense = receipt.endsWith(QLatin1Char(' ')) ? receipt + QLatin1Char(' ') : receipt;
    QCOMPARE(AmountInWords(digits, false), expense);
}

void TestAmountWords::amountWordsLine_data()
{
    QTest::addColumn<QString>("amountText");
    QTest::addColumn<bool>("dropLastBlank");
    QTest::addColumn<QString>("line");

    // The whole part goes into words and the fraction stays in figures before "т.". The padding in
    // front of the amount is dropped.
    QTest::newRow("receipt 1250") << "   1250,00" << true << "ОДНА ТЫСЯЧА ДВЕСТИ ПЯТЬДЕСЯТ  СОМОВ 00 т.";
    QTest::newRow("expense 150") << "    150,00" << false << "СТО ПЯТЬДЕСЯТ  СОМОВ  00 т.";
    // "Ноль" brings no blank of its own, so the fraction follows it directly: 0,50 gives "Ноль50
    // т.".
    QTest::newRow("zero with fraction") << "      0,50" << true << "Ноль50 т.";
    QTest::newRow("zero expense") << "      0,00" << false << "Ноль00 т.";
    QTest::newRow("fraction in figures") << "     21,99" << true << "ДВАДЦАТЬ ОДИН  СОМ 99 т.";
    // Blanks inside the number are ignored, and an amount without a comma gets 00 as its fraction.
    QTest::newRow("no comma") << "  1 000" << true << "ОДНА ТЫСЯЧА  СОМОВ 00 т.";
    // The fraction is copied, not padded or rescaled: 5,5 prints 5, not 50.
    QTest::newRow("fraction as it stands") << "5,5" << true << "ПЯТЬ  СОМОВ 5 т.";
    // The minus becomes a word here, before the digits are put in words; AmountInWords() gives
    // nothing for "-5".
    QTest::newRow("negative") << "   -150,00" << true << "МИНУС СТО ПЯТЬДЕСЯТ  СОМОВ 00 т.";
    QTest::newRow("not a number") << "abc" << true << "";
    // A comma is the one accepted decimal sign. With a point the result is empty as a whole,
    // without even a "00 т." left over.
    QTest::newRow("point decimals are not an amount") << "    150.00" << true << "";
}

void TestAmountWords::amountWordsLine()
{
    QFETCH(QString, amountText);
    QFETCH(bool, dropLastBlank);
    QFETCH(QString, line);
    QCOMPARE(AmountWordsLine(amountText, dropLastBlank), line);
}

void TestAmountWords::dateInWords_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("words");

    // The day has two digits and the month stands in the genitive with a capital. The rows cover
    // all twelve months, so a slip in any month name shows.
    QTest::newRow("5 March") << QDate(2009, 3, 5) << "05 Марта 2009 года";
    QTest::newRow("1 January") << QDate(2024, 1, 1) << "01 Января 2024 года";
    QTest::newRow("31 December") << QDate(2023, 12, 31) << "31 Декабря 2023 года";
    QTest::newRow("February") << QDate(2020, 2, 29) << "29 Февраля 2020 года";
    QTest::newRow("April") << QDate(2020, 4, 10) << "10 Апреля 2020 года";
    QTest::newRow("May") << QDate(2020, 5, 10) << "10 Мая 2020 года";
    QTest::newRow("June") << QDate(2020, 6, 10) << "10 Июня 2020 года";
    QTest::newRow("July") << QDate(2020, 7, 10) << "10 Июля 2020 года";
    QTest::newRow("August") << QDate(2020, 8, 31) << "31 Августа 2020 года";
    QTest::newRow("September") << QDate(2020, 9, 1) << "01 Сентября 2020 года";
    QTest::newRow("October") << QDate(2020, 10, 10) << "10 Октября 2020 года";
    QTest::newRow("November") << QDate(2020, 11, 10) << "10 Ноября 2020 года";
    QTest::newRow("invalid") << QDate() << "";
}

void TestAmountWords::dateInWords()
{
    QFETCH(QDate, date);
    QFETCH(QString, words);
    QCOMPARE(DateInWords(date), words);
    // The QDateTime overload must ignore the time. For the invalid row the date-time is invalid
    // too, so both overloads are expected to return an empty text.
    QCOMPARE(DateInWords(QDateTime(date, QTime(23, 59))), words);
}

void TestAmountWords::dateTimeLine_data()
{
    QTest::addColumn<QDateTime>("orderDate");
    QTest::addColumn<QTime>("clock");
    QTest::addColumn<QString>("line");

    // The time is the clock's, never the order's own.
    QTest::newRow("no leading zeros") << QDateTime(QDate(2009, 3, 5), QTime(17, 45)) << QTime(9, 5)
                                      << "05 Марта 2009 года 9:5";
    // Midnight prints as 0:0, while the order's own 12:00 must not appear.
    QTest::newRow("midnight") << QDateTime(QDate(2009, 3, 5), QTime(12, 0)) << QTime(0, 0)
                              << "05 Марта 2009 года 0:0";
    // An invalid QTime beside a valid date makes QDateTime take midnight; the line still shows the
    // clock's 23:59.
    QTest::newRow("evening") << QDateTime(QDate(2024, 12, 31), QTime()) << QTime(23, 59)
                             << "31 Декабря 2024 года 23:59";
}

void TestAmountWords::dateTimeLine()
{
    QFETCH(QDateTime, orderDate);
    QFETCH(QTime, clock);
    QFETCH(QString, line);
    QCOMPARE(DateTimeLine(orderDate, clock), line);
}

QTEST_GUILESS_MAIN(TestAmountWords)
#include "tst_amountwords.moc"
