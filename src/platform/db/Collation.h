#pragma once
#include <QString>
#include <QVariant>
#include <string>

// Compares two names the way a Russian reader sorts them: case-insensitive,
// Ё beside Е. The SQLite collation "russian" and the datasets' sort both use it.
int russianCompare(const QString& a, const QString& b);
// The same order as a key for plain comparison (case-folded, Ё beside Е).
std::u32string russianSortKey(const QString& s);

// Order of two field values: null first, numbers and dates by value, the
// rest as text by russianCompare.
int compareValues(const QVariant& a, const QVariant& b);
// Whether a field value has changed: null equals only null; numbers and
// date-times by value, the rest as text.
bool sameValue(const QVariant& a, const QVariant& b);
