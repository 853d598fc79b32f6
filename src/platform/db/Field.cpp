/*
 * Converts one field's value between its stored form, its declared type and the text shown to a
 * user. The values themselves stay in the Dataset: value(), oldValue() and setValue() pass the
 * field's index to it, and the typed getters start from what it returns. convertTo() is the shared
 * conversion and answers an invalid QVariant for what it cannot convert, whereas asInteger() and
 * asFloat() throw DbError. asString() uses fixed formats; displayText() goes through
 * formatValue(), which also follows the field's display format.
 */
#include "Field.h"
#include "Dataset.h"

#include <QLocale>
#include <cmath>

namespace {

// The storage form "yyyy-MM-dd HH:mm:ss" comes by the hundred thousand: parse it by hand.
bool fastDateTime(const QString& t, QDateTime* out) {
    // The length test must come first, because the code below reads characters by position. A
    // 10-character text is a date alone and keeps the time at 00:00:00.
    if (t.size() != 19 && t.size() != 10)
        return false;
    const QChar* c = t.constData();
    auto num = [c](int from, int len, int* v) {
        int r = 0;
        for (int i = from; i < from + len; ++i) {
            const ushort u = c[i].unicode();
            if (u < '0' || u > '9')
                return false;
            r = r * 10 + (u - '0');
        }
        *v = r;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0;
    if (c[4] != QLatin1Char('-') || c[7] != QLatin1Char('-') || !num(0, 4, &y) || !num(5, 2, &mo) || !num(8, 2, &d))
        return false;
    // The size test guards the reads from position 10 on, which a date-only text does not have.
    if (t.size() == 19 && ((c[10] != QLatin1Char(' ') && c[10] != QLatin1Char('T')) || c[13] != QLatin1Char(':') ||
                           c[16] != QLatin1Char(':') || !num(11, 2, &h) || !num(14, 2, &mi) || !num(17, 2, &sec)))
        return false;
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec);
    // Digits in the right places may still be no date, as in 2024-02-30; such text goes on to the
    // slower formats.
    if (!date.isValid() || !time.isValid())
        return false;
    *out = QDateTime(date, time);
    return true;
}

// Tries the hand parser, then the listed formats on the trimmed text, then ISO. "31.12.2024" also
// has 10 characters but no '-' at position 4, so it falls through to dd.MM.yyyy. The result is
// invalid when nothing fits.
QDateTime parseDateTime(const QString& s) {
    QDateTime fast;
    if (fastDateTime(s, &fast))
        return fast;
    const QString t = s.trimmed();
    if (t.isEmpty())
        return {};
    static const char* const formats[] = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss",
                                          "yyyy-MM-ddTHH:mm:ss.zzz", "yyyy-MM-dd", "dd.MM.yyyy", "dd.MM.yyyy HH:mm:ss",
                                          "d.M.yyyy", "yyyy-MM-dd HH:mm"};
    for (const char* f : formats) {
        QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid())
            return dt;
        const QDate d = QDate::fromString(t, QLatin1String(f));
        if (d.isValid())
            return QDateTime(d, QTime(0, 0));
    }
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    return dt;
}

} // namespace

QVariant Field::convertTo(FieldType t, const QVariant& raw) {
    if (raw.isNull() || !raw.isValid())
        return {};
    switch (t) {
    case FieldType::Integer: {
        bool ok = false;
        const qlonglong v = raw.toLongLong(&ok);
        if (ok)
            return QVariant(int(v));
        // Text with a fraction fails as a whole number, so it is read as a double and rounded,
        // halves away from zero: "2.5" gives 3.
        const double d = raw.toDouble(&ok);
        return ok ? QVariant(int(std::llround(d))) : QVariant();
    }
    case FieldType::Float: {
        bool ok = false;
        const double d = raw.toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    case FieldType::Boolean:
        // Text is compared by hand because QVariant::toBool() takes any non-empty text except "0"
        // and "false" as true, so "f" would count as true. Here whatever is not 1, true or t is
        // false.
        if (raw.typeId() == QMetaType::QString) {
            const QString s = raw.toString().trimmed().toLower();
            return QVariant(s == QLatin1String("1") || s == QLatin1String("true") || s == QLatin1String("t"));
        }
        return QVariant(raw.toInt() != 0 || raw.toBool());
    case FieldType::DateTime:
    case FieldType::Date: {
        QDateTime dt;
        if (raw.typeId() == QMetaType::QDateTime)
            dt = raw.toDateTime();
        else if (raw.typeId() == QMetaType::QDate)
            dt = QDateTime(raw.toDate(), QTime(0, 0));
        else
            dt = parseDateTime(raw.toString());
        if (!dt.isValid())
            return {};
        // A Date stays a QDateTime, set to midnight, so both date types reach the callers as one
        // variant type.
        if (t == FieldType::Date)
            dt.setTime(QTime(0, 0));
        return QVariant(dt);
    }
    case FieldType::String:
    case FieldType::WideString:
        return QVariant(raw.toString());
    case FieldType::Unknown:
        return raw;
    }
    return raw;
}

QVariant Field::convert(const QVariant& raw) const { return convertTo(m_def.type, raw); }

QVariant Field::value() const { return m_ds->currentValue(m_index); }
QVariant Field::oldValue() const { return m_ds->currentOldValue(m_index); }
bool Field::isNull() const {
    const QVariant v = value();
    return !v.isValid() || v.isNull();
}

QString Field::asString() const {
    const QVariant v = value();
    if (v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        // A time of exactly midnight is taken as a date without a time and is not printed.
        return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("dd.MM.yyyy"))
                                         : dt.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    }
    if (v.typeId() == QMetaType::Double) {
        // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives "0,3", not
        // 0,30000000000000004.
        return QString::number(v.toDouble(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    }
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return v.toString();
}

// Null reads as 0. Text with a fraction is rounded as in convertTo(), but text that is no number
// throws instead of turning into null.
int Field::asInteger() const {
    const QVariant v = value();
    if (v.isNull())
        return 0;
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (ok)
        return int(n);
    const double d = v.toDouble(&ok);
    if (ok)
        return int(std::llround(d));
    throw DbError(QStringLiteral("'%1' не является допустимым целым числом").arg(v.toString()));
}

double Field::asFloat() const {
    const QVariant v = value();
    if (v.isNull())
        return 0.0;
    bool ok = false;
    double d = v.toDouble(&ok);
    // Text with a decimal comma, as asString() writes it, fails the first conversion; "12,5" is
    // read again as 12.5.
    if (!ok) {
        QString s = v.toString().trimmed();
        s.replace(QLatin1Char(','), QLatin1Char('.'));
        d = s.toDouble(&ok);
    }
    if (!ok)
        throw DbError(QStringLiteral("'%1' не является допустимым числом").arg(v.toString()));
    return d;
}

// Starts from the raw value and takes the date from the first ten characters, ignoring the rest,
// so stored text needs no full date-time parse. Text of another shape, or with an impossible date,
// goes through convertTo().
QDate Field::asDate() const {
    const QVariant v = m_ds->currentRawValue(m_index);
    if (v.isNull() || !v.isValid())
        return {};
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString();
        if (t.size() >= 10 && t[4] == QLatin1Char('-') && t[7] == QLatin1Char('-')) {
            const QDate d(t.left(4).toInt(), t.mid(5, 2).toInt(), t.mid(8, 2).toInt());
            if (d.isValid())
                return d;
        }
    }
    if (v.typeId() == QMetaType::QDate)
        return v.toDate();
    return convertTo(FieldType::DateTime, v).toDateTime().date();
}

QDateTime Field::asDateTime() const { return convertTo(FieldType::DateTime, value()).toDateTime(); }

bool Field::asBoolean() const {
    const QVariant v = value();
    if (v.isNull())
        return false;
    return convertTo(FieldType::Boolean, v).toBool();
}

// Rounds to the most decimals the format allows, strips optional zeros, then groups the digits.
// The number keeps its '.' until the last line because the steps before it search for that
// character.
QString Field::formatNumber(double value, const QString& format) {
    if (format.isEmpty())
        return QString::number(value, 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    // "0.00": fixed decimals; "0.##": optional ones; "#,##0.00": digit groups.
    const int dot = int(format.indexOf(QLatin1Char('.')));
    int minDec = 0, maxDec = 0;
    if (dot >= 0) {
        for (int i = dot + 1; i < format.size(); ++i) {
            if (format[i] == QLatin1Char('0')) {
                ++minDec;
                ++maxDec;
            } else if (format[i] == QLatin1Char('#')) {
                ++maxDec;
            }
        }
    }
    QString s = QString::number(value, 'f', maxDec);
    // With "0.##", 2.5 is first "2.50" and loses one zero; 2 is "2.00" and loses both zeros, then
    // the bare dot. Without this condition a format with no decimals would strip the zeros of 100,
    // since there is no dot to stop at.
    if (maxDec > minDec) {
        int cut = int(s.size());
        while (cut > 0 && s[cut - 1] == QLatin1Char('0') && (cut - 1) > s.indexOf(QLatin1Char('.')) + minDec)
            --cut;
        s.truncate(cut);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    // Only a comma before the dot asks for digit groups.
    const bool groups = format.left(dot < 0 ? format.size() : dot).contains(QLatin1Char(','));
    int intEnd = int(s.indexOf(QLatin1Char('.')));
    if (intEnd < 0)
        intEnd = int(s.size());
    if (groups) {
        const int signLen = s.startsWith(QLatin1Char('-')) ? 1 : 0;
        // Spaces go in from the right, so an insertion does not shift the positions still to come:
        // 1234567 becomes "1234 567", then "1 234 567". Stopping at signLen keeps -123 from
        // turning into "- 123".
        for (int i = intEnd - 3; i > signLen; i -= 3)
            s.insert(i, QLatin1Char(' '));
    }
    return s.replace(QLatin1Char('.'), QLatin1Char(','));
}

// Chooses the format by the type the variant holds, not by the declared field type, except that a
// Date field never shows a time.
QString Field::formatValue(const QVariant& v) const {
    if (v.isNull() || !v.isValid())
        return {};
    switch (v.typeId()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // Qt's date patterns are case-sensitive and do not know DD or YYYY, so this format is
        // recognised and replaced; any other is handed to Qt unchanged.
        const QString f = m_def.displayFormat.toUpper();
        if (f == QLatin1String("DD.MM.YYYY") || m_def.type == FieldType::Date)
            return dt.toString(QStringLiteral("dd.MM.yyyy"));
        if (!m_def.displayFormat.isEmpty())
            return dt.toString(m_def.displayFormat);
        return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("dd.MM.yyyy"))
                                         : dt.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    }
    case QMetaType::Double:
        return formatNumber(v.toDouble(), m_def.displayFormat);
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

QString Field::displayText() const { return formatValue(value()); }

void Field::setValue(const QVariant& v) { m_ds->setCurrentValue(m_index, v); }
