/*
 * Orders text by case-folded UTF-16 units and builds field comparison on top of that. The
 * comparator and the key builder repeat the same folding, so a change to one must be made in the
 * other or their orders drift apart.
 */
#include "Collation.h"

#include <QDateTime>

std::u32string russianSortKey(const QString& s) {
    std::u32string k;
    k.reserve(size_t(s.size()));
    for (QChar c : s) {
        c = c.toCaseFolded();
        // Doubling leaves an odd slot after every letter: е is 0x086A, ё 0x086B, ж 0x086C. Names
        // differing only in case get equal keys, though russianCompare still separates them.
        k.push_back(c == QChar(0x0451) ? char32_t(0x0435 * 2 + 1) : char32_t(c.unicode()) * 2);
    }
    return k;
}

int russianCompare(const QString& a, const QString& b) {
    // Ё sorts with Е; the rest of the Cyrillic block is already in alphabet order.
    auto fold = [](QChar c) -> uint {
        c = c.toCaseFolded();
        if (c == QChar(0x0451))
            return 0x0435 * 2 + 1;
        return uint(c.unicode()) * 2;
    };
    const int n = int(qMin(a.size(), b.size()));
    for (int i = 0; i < n; ++i) {
        const uint x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // A prefix sorts first: "Иван" before "Иванов".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Equal but for case: fix an order so sorting is stable.
    const int c = a.compare(b);
    // Zero is left only for identical strings.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool sameValue(const QVariant& a, const QVariant& b) {
    const bool an = a.isNull() || !a.isValid(), bn = b.isNull() || !b.isValid();
    if (an || bn)
        return an == bn;
    if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double)
        return a.toDouble() == b.toDouble();
    if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    // The text fallback lets an integer 5 match the string "5".
    return a == b || a.toString() == b.toString();
}

int compareValues(const QVariant& a, const QVariant& b) {
    const bool an = a.isNull() || !a.isValid(), bn = b.isNull() || !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    // Only a's type picks the rule and b is converted to it, so a consistent sort needs values of
    // one type.
    switch (a.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool: {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
        return russianCompare(a.toString(), b.toString());
    }
}
