#include "PurposeRules.h"

#include <QRegularExpression>
#include <QSet>
#include <QVarLengthArray>

namespace purpose {

namespace {

QChar foldChar(QChar c)
{
    switch (c.unicode()) {
    case 0x00A0: case 0x202F: case 0x2007: case u'\t': case u'\r': case u'\n': return QLatin1Char(' ');
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return QLatin1Char('-');
    case 0x0401: case 0x0451: return QChar(0x0415);   // Ё
    default: break;
    }
    const QChar u = c.toUpper();
    switch (u.unicode()) {
    case u'A': return QChar(0x0410);
    case u'B': return QChar(0x0412);
    case u'C': return QChar(0x0421);
    case u'E': return QChar(0x0415);
    case u'H': return QChar(0x041D);
    case u'K': return QChar(0x041A);
    case u'M': return QChar(0x041C);
    case u'O': return QChar(0x041E);
    case u'P': return QChar(0x0420);
    case u'T': return QChar(0x0422);
    case u'X': return QChar(0x0425);
    case u'Y': return QChar(0x0423);
    default: return u;
    }
}

// A letter (as fold() has it) that stands for a digit inside a number.
QChar digitOf(QChar c)
{
    switch (c.unicode()) {
    case 0x041E: return QLatin1Char('0');            // О (and Latin O)
    case 0x0417: return QLatin1Char('3');            // З
    case u'I': case u'L': case u'|': case 0x0406: return QLatin1Char('1');   // I, l, |, І
    default: return {};
    }
}

} // namespace

QString fold(const QString& text)
{
    QString s(text.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Cyrillic small letters (but ё) are the common case: straight to capitals.
        *out++ = u >= 0x0430 && u <= 0x044F ? QChar(char16_t(u - 0x20)) : foldChar(c);
    }
    // Look-alikes become digits only in runs that are mostly digits already.
    qsizetype i = 0;
    while (i < s.size()) {
        if (!s[i].isDigit() && digitOf(s[i]).isNull()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        int real = 0, alike = 0;
        while (j < s.size() && (s[j].isDigit() || !digitOf(s[j]).isNull())) {
            (s[j].isDigit() ? real : alike) += 1;
            ++j;
        }
        if (alike > 0 && real >= 1 && real >= alike && j - i >= 2)
            for (qsizetype k = i; k < j; ++k)
                if (!s[k].isDigit())
                    s[k] = digitOf(s[k]);
        i = j;
    }
    return s;
}

namespace {

QStringList personalIn(const QString& s);
QStringList contractsIn(const QString& s);

} // namespace

QStringList personalNumbers(const QString& text)
{
    return personalIn(fold(text));
}

QStringList contractNumbers(const QString& text)
{
    return contractsIn(fold(text));
}

Numbers numbers(const QString& text)
{
    const QString s = fold(text);
    return {personalIn(s), contractsIn(s)};
}

namespace {

QStringList personalIn(const QString& s)
{
    QStringList out;
    // Runs of digits, each joined to the one before by a single blank,
    // hyphen or dot: every stretch of consecutive runs that makes 14 digits.
    struct Run {
        qsizetype from, size;
    };
    QVarLengthArray<Run, 8> runs;
    auto evaluate = [&] {
        for (qsizetype a = 0; a < runs.size(); ++a) {
            qsizetype len = 0;
            for (qsizetype b = a; b < runs.size() && len < 14; ++b) {
                len += runs[b].size;
                if (len != 14)
                    continue;
                QString number;
                number.reserve(14);
                for (qsizetype k = a; k <= b; ++k)
                    number += QStringView(s).mid(runs[k].from, runs[k].size);
                if (!out.contains(number))
                    out << number;
            }
        }
        runs.clear();
    };
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        if (!s[i].isDigit()) {
            ++i;
            continue;
        }
        const qsizetype from = i;
        while (i < n && s[i].isDigit())
            ++i;
        runs.append({from, i - from});
        const bool separator = i < n && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('-') || s[i] == QLatin1Char('.'));
        if (separator && i + 1 < n && s[i + 1].isDigit())
            ++i;
        else
            evaluate();
    }
    evaluate();
    return out;
}

QStringList contractsIn(const QString& s)
{
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString& raw) {
        QString k = raw;
        k.remove(QLatin1Char(' '));
        while (k.endsWith(QLatin1Char('-')) || k.endsWith(QLatin1Char('/')) || k.endsWith(QLatin1Char('.')))
            k.chop(1);
        if (!k.isEmpty() && !seen.contains(k)) {
            seen.insert(k);
            out << k;
        }
    };
    // After a word that names a contract, or the number sign (the words
    // looked for first: most texts have none, and the expression is dear).
    static const QRegularExpression named(QStringLiteral(
        "(?:ДОГОВОР[А-Я]*|ДОГ\\.?|КОНТРАКТ[А-Я]*|№|\\bN\\b|\\bNО\\.?)\\s*(?:№|N\\b|NО\\.?|#)?\\s*"
        "([А-Я]{0,4}\\s?-?\\s?\\d+(?:\\s?[/-]\\s?\\d+)*(?:-[А-Я]{1,3})?)"));
    if (s.contains(QChar(0x2116)) || s.contains(QLatin1Char('N')) || s.contains(QStringLiteral("ДОГ"))
        || s.contains(QStringLiteral("КОНТРАКТ")))
        for (auto it = named.globalMatch(s); it.hasNext();)
            add(it.next().captured(1));
    // A number with a slash stands for a contract wherever it is.
    static const QRegularExpression slashed(QStringLiteral("(?<![\\d/])((?:[А-Я]{1,4}-)?\\d{1,8}\\s?/\\s?\\d{2,4})(?![\\d/])"));
    if (s.contains(QLatin1Char('/')))
        for (auto it = slashed.globalMatch(s); it.hasNext();)
            add(it.next().captured(1));
    return out;
}

} // namespace

QString contractKey(const QString& contract)
{
    QString k = fold(contract);
    k.remove(QLatin1Char(' '));
    return k;
}

} // namespace purpose
