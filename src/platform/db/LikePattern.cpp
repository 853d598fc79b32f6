/*
 * Compiles a LIKE pattern into literal segments and tests texts against them. The constructor
 * folds the pattern's case, resolves escapes and notes whether a '%' stands at either end.
 * matches() first pins the segments that must touch the start or end of the text, then places the
 * remaining ones from left to right in the space between.
 */
#include "LikePattern.h"

LikePattern::LikePattern(const QString& pattern, QChar escape, bool starIsAny) : m_escape(escape) {
    const QString pat = pattern.toCaseFolded();
    const QChar esc = escape.isNull() ? QChar() : escape.toCaseFolded();
    Segment cur;
    bool afterAny = false;
    auto closeSegment = [&] {
        m_segments.append(cur);
        cur = Segment();
    };
    for (qsizetype i = 0; i < pat.size(); ++i) {
        const QChar c = pat[i];
        // An escape as the last character stands for itself.
        if (!esc.isNull() && c == esc && i + 1 < pat.size()) {
            // An escaped character is stored with any = false, so an escaped '_' or '%' matches
            // only itself.
            cur.chars += pat[++i];
            cur.any.append(false);
            afterAny = false;
            continue;
        }
        if (c == QLatin1Char('%') || (starIsAny && c == QLatin1Char('*'))) {
            // A leading '%' has no segment before it to close, and a run of '%' closes just one:
            // "a%%b" gives the segments a and b.
            if (i == 0)
                m_leadingAny = true;
            else if (!afterAny)
                closeSegment();
            afterAny = true;
            continue;
        }
        afterAny = false;
        const bool any = c == QLatin1Char('_');
        cur.chars += c;
        cur.any.append(any);
        cur.hasAny = cur.hasAny || any;
    }
    // A final '%' has already closed its segment. An empty pattern gets one empty segment here, so
    // it matches only empty text.
    if (afterAny && !pat.isEmpty())
        m_trailingAny = true;
    else
        closeSegment();
}

bool LikePattern::Segment::fitsAt(const QString& text, qsizetype at) const {
    if (at < 0 || at + chars.size() > text.size())
        return false;
    for (qsizetype k = 0; k < chars.size(); ++k)
        if (!any[k] && chars[k] != text[at + k])
            return false;
    return true;
}

// Leftmost start in [from, last] where the segment fits, or -1.
qsizetype LikePattern::Segment::findFrom(const QString& text, qsizetype from, qsizetype last) const {
    if (chars.isEmpty())
        return from <= last ? from : -1;
    if (!hasAny) {
        const qsizetype at = text.indexOf(chars, from);
        // If the leftmost hit lies beyond last, no later one can fit either.
        return at >= 0 && at <= last ? at : -1;
    }
    for (qsizetype at = from; at <= last; ++at)
        if (fitsAt(text, at))
            return at;
    return -1;
}

bool LikePattern::matches(const QString& input) const {
    const QString text = input.toCaseFolded();
    qsizetype first = 0, end = m_segments.size();
    qsizetype pos = 0, limit = text.size();
    if (!m_leadingAny) {
        // Only when there is no '%' at all: the one segment is the whole text.
        if (!m_trailingAny && m_segments.size() == 1)
            return m_segments[0].chars.size() == text.size() && m_segments[0].fitsAt(text, 0);
        // Only a default-constructed pattern gets here without segments; it matches any text.
        if (m_segments.isEmpty())
            return true;
        if (!m_segments[0].fitsAt(text, 0))
            return false;
        pos = m_segments[0].chars.size();
        first = 1;
    }
    if (!m_trailingAny && end > first) {
        const Segment& tail = m_segments[end - 1];
        const qsizetype at = text.size() - tail.chars.size();
        // The tail may not overlap the head: "ab%bc" does not match "abc", where the tail would
        // start at 1 but pos is 2.
        if (at < pos || !tail.fitsAt(text, at))
            return false;
        limit = at;
        --end;
    }
    for (qsizetype s = first; s < end; ++s) {
        const Segment& seg = m_segments[s];
        const qsizetype at = seg.findFrom(text, pos, limit - seg.chars.size());
        if (at < 0)
            return false;
        pos = at + seg.chars.size();
    }
    return true;
}
