/*
 * Cuts a SQL script into statements and recognises the ones that create indexes. A single
 * left-to-right scan copies the text into cur; comments, quoted text and dollar-quoted bodies are
 * copied whole, so a semicolon inside them never reaches the splitting test. A flag notes whether
 * a piece held more than comments and space, which decides if it is kept.
 */
#include "SqlScript.h"

#include <QRegularExpression>

QStringList splitSqlScript(const QString& s)
{
    QStringList out;
    QString cur;
    bool content = false;
    const int n = int(s.size());
    int i = 0;
    auto flush = [&] {
        const QString t = cur.trimmed();
        if (content && !t.isEmpty())
            out.append(t);
        cur.clear();
        content = false;
    };
    while (i < n) {
        const QChar c = s[i];
        const QChar next = i + 1 < n ? s[i + 1] : QChar();
        if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            // Stops before the newline, which is then copied as ordinary space and still ends the
            // comment in the output.
            while (i < n && s[i] != QLatin1Char('\n'))
                cur.append(s[i++]);
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int end = s.indexOf(QLatin1String("*/"), i + 2);
            const int stop = end < 0 ? n : end + 2;
            cur.append(s.mid(i, stop - i));
            i = stop;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            int j = i + 1;
            while (j < n) {
                if (s[j] == c) {
                    // A doubled quote is an escaped one: in 'it''s; ok' the scan steps over the
                    // pair and ends at the last quote.
                    if (j + 1 < n && s[j + 1] == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            // Without a closing quote j equals n, and the limit keeps stop inside the text.
            const int stop = qMin(n, j + 1);
            cur.append(s.mid(i, stop - i));
            content = true;
            i = stop;
            continue;
        }
        if (c == QLatin1Char('$')) {
            // Matches $$ or $body$ exactly at i. A parameter such as $1 does not match and is
            // copied as a plain character.
            static const QRegularExpression tagRe(QStringLiteral("\\$[A-Za-z_]*\\$"));
            const auto m = tagRe.match(s, i, QRegularExpression::NormalMatch,
                                       QRegularExpression::AnchorAtOffsetMatchOption);
            if (m.hasMatch()) {
                const QString tag = m.captured();
                // Looks for the same tag again, so a $body$ text may contain $$.
                const int end = s.indexOf(tag, i + int(tag.size()));
                const int stop = end < 0 ? n : end + int(tag.size());
                cur.append(s.mid(i, stop - i));
                content = true;
                i = stop;
                continue;
            }
        }
        if (c == QLatin1Char(';')) {
            // A trigger's body (BEGIN ... END) holds statements of its own.
            static const QRegularExpression trigger(
                QStringLiteral("^\\s*(--[^\\n]*\\n\\s*)*CREATE\\s+TRIGGER\\b.*\\bBEGIN\\b"),
                QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
            static const QRegularExpression end(QStringLiteral("\\bEND\\s*$"), QRegularExpression::CaseInsensitiveOption);
            // In CREATE TRIGGER ... BEGIN DELETE ...; END; the first semicolon is kept, as cur
            // does not yet end in END; the second one splits.
            if (trigger.match(cur).hasMatch() && !end.match(cur).hasMatch()) {
                cur.append(c);
                ++i;
                continue;
            }
            flush();
            ++i;
            continue;
        }
        if (!c.isSpace())
            content = true;
        cur.append(c);
        ++i;
    }
    // The last statement may lack a semicolon.
    flush();
    return out;
}

bool isCreateIndex(const QString& statement)
{
    // splitSqlScript leaves leading comments on a statement, so the pattern has to skip -- lines
    // first.
    static const QRegularExpression re(QStringLiteral("^\\s*(--[^\\n]*\\n\\s*)*CREATE\\s+(UNIQUE\\s+)?INDEX\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(statement).hasMatch();
}
