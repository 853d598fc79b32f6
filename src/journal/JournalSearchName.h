#pragma once
// A case-insensitive starts-with served by a plain (binary) index: the
// spellings of the typed text's first letters that differ only in case, each
// one a key range of the index. The LIKE itself still decides every row, so
// the ranges only have to hold all rows it can match.
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace journal {

// Every UTF-16 unit that case-folds as c does, c included.
inline QString caseVariants(QChar c)
{
    static const QHash<char16_t, QString> others = [] {
        QHash<char16_t, QString> h;
        for (uint u = 0; u <= 0xFFFF; ++u) {
            const QChar ch{char16_t(u)};
            if (ch.isSurrogate())
                continue;
            const char16_t f = ch.toCaseFolded().unicode();
            if (f != u)
                h[f] += ch;
        }
        return h;
    }();
    const QChar f = c.toCaseFolded();
    QString out(f);
    for (QChar o : others.value(f.unicode()))
        out += o;
    return out;
}

// Key ranges [from, to) of a binary index that hold every text whose folded
// form starts as the typed pattern's literal head does; empty when the head
// is empty (a leading wildcard) and no range can help. At most maxRanges.
struct KeyRange {
    QString from, to;   // to empty: no upper end
};

inline QList<KeyRange> caseRanges(const QString& pattern, int maxRanges = 32)
{
    QStringList heads{QString()};
    for (QChar c : pattern) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c.isSurrogate())
            break;
        const QString v = caseVariants(c);
        if (heads.size() * v.size() > maxRanges)
            break;
        QStringList next;
        for (const QString& h : heads)
            for (QChar x : v)
                next << h + x;
        heads = next;
    }
    QList<KeyRange> out;
    if (heads.first().isEmpty())
        return out;
    for (const QString& h : heads) {
        // The smallest text above every one that starts with h.
        char16_t last = h.back().unicode();
        QString to;
        if (last != 0xFFFF) {
            ++last;
            if (QChar(last).isSurrogate())
                last = 0xE000;
            to = h.chopped(1) + QChar(last);
        }
        out.push_back({h, to});
    }
    return out;
}

// "(col >= :p1 AND col < :p2) OR ..." for the ranges, parameters named
// after prefix; empty when there are none.
inline QString rangeCondition(const QString& column, const QList<KeyRange>& ranges, const QString& prefix,
                              QVariantMap& params)
{
    QStringList terms;
    int n = 0;
    for (const KeyRange& r : ranges) {
        const QString from = QStringLiteral("%1%2").arg(prefix).arg(++n);
        params.insert(from, r.from);
        QString term = QStringLiteral("%1 >= :%2").arg(column, from);
        if (!r.to.isEmpty()) {
            const QString to = QStringLiteral("%1%2").arg(prefix).arg(++n);
            params.insert(to, r.to);
            term += QStringLiteral(" AND %1 < :%2").arg(column, to);
        }
        terms << QLatin1Char('(') + term + QLatin1Char(')');
    }
    return terms.join(QStringLiteral(" OR "));
}

} // namespace journal
