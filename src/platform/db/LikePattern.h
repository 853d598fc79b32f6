#pragma once
#include <QString>
#include <QVector>

// A LIKE pattern compiled once and matched without backtracking: '%' is any
// run of characters, '_' one character, both compared case-folded. The
// pattern splits at its '%' into segments; each segment is placed at its
// leftmost fit and never revisited, so "%%%%%%%%%%" or "%а%б%в%г%" costs at
// most text length × pattern length, never exponential time.
class LikePattern {
public:
    LikePattern() = default;
    // escape: a character that makes the next one literal (none when null);
    // starIsAny: '*' counts as '%' too (the dataset filter's syntax).
    explicit LikePattern(const QString& pattern, QChar escape = {}, bool starIsAny = false);

    bool matches(const QString& text) const;
    QChar escape() const { return m_escape; }

private:
    struct Segment {
        QString chars;            // case-folded; a '_' position holds any char
        QVector<bool> any;        // true where the pattern had '_'
        bool hasAny = false;
        bool fitsAt(const QString& text, qsizetype at) const;
        qsizetype findFrom(const QString& text, qsizetype from, qsizetype last) const;
    };
    QVector<Segment> m_segments;  // between the '%' runs, in order
    bool m_leadingAny = false;    // pattern starts with '%'
    bool m_trailingAny = false;   // pattern ends with '%'
    QChar m_escape;
};
