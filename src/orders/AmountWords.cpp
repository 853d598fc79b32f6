/*
 * Turns the digits of an amount, or a date, into the Russian wording of a cash order. For an
 * amount line, the sign and fraction are split off, the integer digits are read in groups of three
 * from the largest scale down, and a currency word agreeing with the last two digits closes a
 * nonzero amount. The functions share only constant tables and keep no state. AmountInWords and
 * DateInWords answer input they cannot read with an empty string.
 */
#include "AmountWords.h"


namespace {

const char* const kHundreds[10] = {"", "сто ", "двести ", "триста ", "четыреста ",
                                   "пятьсот ", "шестьсот ", "семьсот ", "восемьсот ", "девятьсот "};
const char* const kTens[10] = {"", "", "двадцать ", "тридцать ", "сорок ",
                               "пятьдесят ", "шестьдесят ", "семьдесят ", "восемьдесят ", "девяносто "};
const char* const kUnits[10] = {"", "один ", "два ", "три ", "четыре ",
                                "пять ", "шесть ", "семь ", "восемь ", "девять "};
// Indexed by the units digit once the tens digit is 1, so 13 takes entry 3.
const char* const kTeens[10] = {"десять ", "одиннадцать ", "двенадцать ", "тринадцать ", "четырнадцать ",
                                "пятнадцать ", "шестнадцать ", "семнадцать ", "восемнадцать ", "девятнадцать "};
// Used instead of kUnits before the thousands, which are feminine in Russian: 2000 begins "две
// тысячи", but 2000000 "два миллиона".
const char* const kFeminine[3] = {"", "одна ", "две "};

// [form][level-1]; form 0: last digit 1, 1: 2..4, 2: the rest.
const char* const kScale[3][4] = {
    {"", "тысяча ", "миллион ", "миллиард "},
    {"", "тысячи ", "миллиона ", "миллиарда "},
    {"", "тысяч ", "миллионов ", "миллиардов "},
};
const char* const kCurrency[3] = {" СОМ  ", " СОМА  ", " СОМОВ  "};

const char* const kMonths[12] = {"Января", "Февраля", "Марта", "Апреля", "Мая", "Июня",
                                 "Июля", "Августа", "Сентября", "Октября", "Ноября", "Декабря"};

QString u(const char* s) { return QString::fromUtf8(s); }

// Agreement form of a count by its last two digits.
int formOf(int tens, int units)
{
    // Checked first because 11 to 14 ignore their last digit: 12 gives form 2, while 22 gives form
    // 1.
    if (tens == 1)
        return 2;
    if (units == 1)
        return 0;
    if (units >= 2 && units <= 4)
        return 1;
    return 2;
}

QString currencyTail(int tens, int units, bool dropLastBlank)
{
    QString s = u(kCurrency[formOf(tens, units)]);
    // The table entries end in two blanks, so one remains.
    if (dropLastBlank)
        s.chop(1);
    return s;
}

} // namespace

QString AmountInWords(const QString& digits, bool dropLastBlank)
{
    if (digits.isEmpty())
        return QString();
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QString();
    }
    // Leading zeros must go before the length is compared with 12, or "0000000000005" would count
    // as too large.
    qsizetype firstSignificant = 0;
    while (firstSignificant < digits.size() && digits.at(firstSignificant) == QLatin1Char('0'))
        ++firstSignificant;
    if (firstSignificant == digits.size())
        return u("Ноль");

    QString d = digits.mid(firstSignificant);
    // Taken before the padding below; a single digit has no tens, so 0 stands in.
    const int lastTens = d.size() >= 2 ? d.at(d.size() - 2).digitValue() : 0;
    const int lastUnits = d.back().digitValue();

    // The tables stop at billions: write larger amounts in figures.
    if (d.size() > 12)
        return d + QLatin1Char(' ') + currencyTail(lastTens, lastUnits, dropLastBlank);

    // Whole groups of three let the loop index by g * 3: "1250" becomes "001250", read as 1 at
    // level 2 and 250 at level 1.
    while (d.size() % 3 != 0)
        d.prepend(QLatin1Char('0'));
    const int groups = int(d.size() / 3);

    QString words;
    for (int g = 0; g < groups; ++g) {
        const int level = groups - g;
        const int h = d.at(g * 3).digitValue();
        const int t = d.at(g * 3 + 1).digitValue();
        const int n = d.at(g * 3 + 2).digitValue();
        // An empty group must not leave its scale word behind: 1000000 would otherwise gain
        // "тысяч".
        if (h == 0 && t == 0 && n == 0)
            continue;
        words += u(kHundreds[h]);
        if (t == 1) {
            words += u(kTeens[n]);
            words += u(kScale[2][level - 1]);
        } else {
            words += u(kTens[t]);
            if (level == 2 && (n == 1 || n == 2))
                words += u(kFeminine[n]);
            else
                words += u(kUnits[n]);
            // The tens digit is not 1 here, so 0 can be passed for it. At level 1 the scale word
            // is empty.
            words += u(kScale[formOf(0, n)][level - 1]);
        }
    }
    return words.toUpper() + currencyTail(lastTens, lastUnits, dropLastBlank);
}

QString DateInWords(const QDate& date)
{
    // An invalid date has month 0, which would index kMonths at -1.
    if (!date.isValid())
        return QString();
    return QStringLiteral("%1 %2 %3 года")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(u(kMonths[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString DateInWords(const QDateTime& date)
{
    return DateInWords(date.date());
}

QString AmountWordsLine(const QString& amountText, bool dropLastBlank)
{
    const qsizetype comma = amountText.indexOf(QLatin1Char(','));
    QString integerPart = comma >= 0 ? amountText.left(comma) : amountText;
    const QString fraction = comma >= 0 ? amountText.mid(comma + 1) : QStringLiteral("00");
    // Padding blanks go first, so that the minus sign is found at the start and AmountInWords
    // receives digits only.
    integerPart.remove(QLatin1Char(' '));

    QString sign;
    if (integerPart.startsWith(QLatin1Char('-'))) {
        integerPart.remove(0, 1);
        sign = u("МИНУС ");
    }
    const QString words = AmountInWords(integerPart, dropLastBlank);
    if (words.isEmpty() && !integerPart.isEmpty())
        return QString(); // not an amount: print nothing rather than a wrong text
    return sign + words + fraction + QStringLiteral(" т.");
}

QString DateTimeLine(const QDateTime& date, const QTime& time)
{
    return DateInWords(date) + QLatin1Char(' ') + QString::number(time.hour()) + QLatin1Char(':')
        + QString::number(time.minute());
}
