#include "Amount.h"

#include <QLocale>
#include <cmath>

namespace {

[[noreturn]] void invalidFloat(const QString& text)
{
    throw ConversionError(QStringLiteral("'%1' не является допустимым числом").arg(text));
}

QString withComma(QString s)
{
    return s.replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

double parseAmount(const QString& text)
{
    const QString t = text.trimmed();
    // sign? digits* ([.,] digits*)? with at least one digit
    int i = 0;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+'))
        ++i;
    int digits = 0;
    bool separator = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if ((c == u',' || c == u'.') && !separator)
            separator = true;
        else
            invalidFloat(text);
    }
    if (digits == 0)
        invalidFloat(text);
    QString c = t;
    c.replace(QLatin1Char(','), QLatin1Char('.'));
    // "5," has become "5." and is cut to "5"; ",5" goes on as ".5".
    if (c.endsWith(u'.'))
        c.chop(1);
    bool ok = false;
    const double v = QLocale::c().toDouble(c, &ok);
    // A very long run of digits passes the check above but overflows, and is refused here.
    if (!ok || !std::isfinite(v))
        invalidFloat(text);
    return v;
}

QString amountRefusalText()
{
    return QStringLiteral("Сумма должна быть больше нуля и иметь не больше двух знаков после запятой.");
}

QString amountRefusal(double value)
{
    const double cents = value * 100;
    // A double's own noise (0,29 * 100 = 28,999…) is not a third decimal,
    // which is at least a tenth of a tyiyn.
    const bool wholeCents = std::abs(cents - std::round(cents)) < 1e-3;
    return std::isfinite(value) && value > 0 && wholeCents ? QString() : amountRefusalText();
}

int parseInteger(const QString& text)
{
    bool ok = false;
    const QString t = text.trimmed();
    const int v = t.toInt(&ok, 10);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' не является допустимым целым числом").arg(text));
    return v;
}

QString formatAmount(double value)
{
    return withComma(QString::asprintf("%.2f", value));
}

QString formatAmountPrinted(double value)
{
    // Ten is a minimum width: longer amounts are not cut.
    return withComma(QString::asprintf("%10.2f", value));
}
