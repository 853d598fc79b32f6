#include "BankStatement.h"

#include "Cp1251.h"

#include <QRegularExpression>
#include <QStringDecoder>

BankError::BankError(const QString& text, int line)
    : std::runtime_error(text.toStdString()),
      m_text(line > 0 ? QStringLiteral("Строка %1: %2").arg(line).arg(text) : text), m_line(line)
{
}

QString formatName(StatementFormat f)
{
    switch (f) {
    case StatementFormat::Camt053: return QStringLiteral("camt");
    case StatementFormat::Mt940: return QStringLiteral("mt940");
    case StatementFormat::OneC: return QStringLiteral("1c");
    case StatementFormat::Csv: return QStringLiteral("csv");
    case StatementFormat::Unknown: break;
    }
    return {};
}

StatementFormat formatFromName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("camt") || n == QLatin1String("camt053") || n == QLatin1String("camt.053"))
        return StatementFormat::Camt053;
    if (n == QLatin1String("mt940"))
        return StatementFormat::Mt940;
    if (n == QLatin1String("1c"))
        return StatementFormat::OneC;
    if (n == QLatin1String("csv"))
        return StatementFormat::Csv;
    return StatementFormat::Unknown;
}

int ParsedFile::lineCount() const
{
    int n = 0;
    for (const ParsedStatement& s : statements)
        n += int(s.lines.size());
    return n;
}

QString decodeBankText(const QByteArray& bytes)
{
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(b);
    if (!utf8.hasError())
        return text;
    return fromCp1251(b);
}

StatementFormat detectFormat(const QByteArray& bytes)
{
    QByteArray head = bytes.left(4096);
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    const QByteArray t = head.trimmed();
    if (t.startsWith("<?xml") || t.startsWith("<Document") || t.startsWith("<"))
        return StatementFormat::Camt053;
    if (t.startsWith("1CClientBankExchange"))
        return StatementFormat::OneC;
    static const QRegularExpression mt(QStringLiteral("^(\\{1:|:20:|:940:)"));
    if (mt.match(QString::fromLatin1(t.left(16))).hasMatch())
        return StatementFormat::Mt940;
    return StatementFormat::Unknown;
}

std::optional<qint64> parseBankAmount(const QString& text)
{
    QString s = text.trimmed();
    // Thousands separators: blanks, no-break blanks, apostrophes.
    s.remove(QLatin1Char(' '));
    s.remove(QChar(0x00A0));
    s.remove(QChar(0x202F));
    s.remove(QLatin1Char('\''));
    // Most amounts are plain digits with a decimal point: read straight.
    {
        qsizetype i = 0;
        qint64 whole = 0;
        while (i < s.size() && i < 13 && s[i] >= u'0' && s[i] <= u'9')
            whole = whole * 10 + (s[i++].unicode() - u'0');
        if (i > 0 && (i == s.size() || ((s[i] == u'.' || s[i] == u',') && s.size() - i <= 3))) {
            qint64 cents = 0;
            int digits = 0;
            bool plain = true;
            for (qsizetype k = i + 1; k < s.size() && plain; ++k, ++digits) {
                plain = s[k] >= u'0' && s[k] <= u'9';
                cents = cents * 10 + (s[k].unicode() - u'0');
            }
            if (plain)
                return whole * 100 + (digits == 0 ? 0 : digits == 1 ? cents * 10 : cents);
        }
    }
    static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d{1,13})(?:[.,](\\d{0,2}))?$"));
    const auto m = re.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    QString frac = m.captured(3);
    while (frac.size() < 2)
        frac += QLatin1Char('0');
    const qint64 v = m.captured(2).toLongLong() * 100 + frac.toLongLong();
    return m.captured(1) == QLatin1String("-") ? -v : v;
}
