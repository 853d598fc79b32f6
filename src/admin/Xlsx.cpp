#include "Xlsx.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>
#include <cmath>
#include <memory>

namespace xlsx {

namespace {

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// The XML parts of the package, by name without a leading slash. Only xl/
// and the package's relationships matter; pictures and the like are skipped.
QHash<QString, QByteArray> unpack(const QString& path)
{
    std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
    archive_read_support_format_zip(a.get());
    const QByteArray name = QFile::encodeName(path);
    if (archive_read_open_filename(a.get(), name.constData(), 1 << 16) != ARCHIVE_OK)
        throw Error(QStringLiteral("Файл «%1» не похож на книгу Excel (.xlsx): %2")
                        .arg(shown(path), QString::fromLocal8Bit(archive_error_string(a.get()))));
    QHash<QString, QByteArray> parts;
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        QString part = QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                                             : archive_entry_pathname(entry));
        while (part.startsWith(u'/'))
            part.remove(0, 1);
        if (!part.endsWith(QLatin1String(".xml")) && !part.endsWith(QLatin1String(".rels"))) {
            archive_read_data_skip(a.get());
            continue;
        }
        QByteArray data;
        if (archive_entry_size_is_set(entry))
            data.reserve(qsizetype(archive_entry_size(entry)));
        char buf[1 << 16];
        la_ssize_t n;
        while ((n = archive_read_data(a.get(), buf, sizeof buf)) > 0)
            data.append(buf, qsizetype(n));
        if (n < 0)
            throw Error(QStringLiteral("Книга «%1» повреждена (%2): %3")
                            .arg(shown(path), part, QString::fromLocal8Bit(archive_error_string(a.get()))));
        parts.insert(part, data);
    }
    if (r != ARCHIVE_EOF)
        throw Error(QStringLiteral("Файл «%1» не похож на книгу Excel (.xlsx): %2")
                        .arg(shown(path), QString::fromLocal8Bit(archive_error_string(a.get()))));
    return parts;
}

void failIfBroken(const QXmlStreamReader& x, const QString& part)
{
    if (x.hasError())
        throw Error(QStringLiteral("Книга повреждена: %1, строка %2: %3").arg(part).arg(x.lineNumber()).arg(x.errorString()));
}

// All text of the <t> elements under the current element (a shared string or
// an inline one); phonetic runs (<rPh>) are not part of the value.
QString runsText(QXmlStreamReader& x)
{
    QString text;
    const QString end = x.name().toString();
    int phonetic = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t") && !phonetic)
                text += x.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("rPh"))
                --phonetic;
            else if (x.name() == end)
                break;
        }
    }
    return text;
}

QStringList sharedStrings(const QByteArray& xml)
{
    QStringList strings;
    if (xml.isEmpty()) // a workbook of inline strings has none
        return strings;
    QXmlStreamReader x(xml);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("si"))
            strings << runsText(x);
    }
    failIfBroken(x, QStringLiteral("xl/sharedStrings.xml"));
    return strings;
}

// Whether a number format shows a date: built-in ids, or a format code with
// day or year letters outside quoted text, brackets and escapes.
bool isDateFormatCode(const QString& code)
{
    bool quoted = false;
    int bracket = 0;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != u'"';
            continue;
        }
        if (c == u'"')
            quoted = true;
        else if (c == u'\\' || c == u'_' || c == u'*')
            ++i;
        else if (c == u'[')
            ++bracket;
        else if (c == u']')
            bracket = qMax(0, bracket - 1);
        else if (!bracket && (c == u'd' || c == u'D' || c == u'y' || c == u'Y'))
            return true;
    }
    return false;
}

bool isBuiltInDate(int id) { return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58); }

// For each cell style (the cells' s attribute), whether it shows a date.
QVector<bool> dateStyles(const QByteArray& xml)
{
    QHash<int, bool> custom;
    QVector<bool> styles;
    if (xml.isEmpty())
        return styles;
    QXmlStreamReader x(xml);
    bool inCellXfs = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("numFmt"))
                custom.insert(x.attributes().value(QLatin1String("numFmtId")).toInt(),
                              isDateFormatCode(x.attributes().value(QLatin1String("formatCode")).toString()));
            else if (x.name() == QLatin1String("cellXfs"))
                inCellXfs = true;
            else if (inCellXfs && x.name() == QLatin1String("xf")) {
                const int id = x.attributes().value(QLatin1String("numFmtId")).toInt();
                styles << (custom.contains(id) ? custom.value(id) : isBuiltInDate(id));
            }
        } else if (x.isEndElement() && x.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    failIfBroken(x, QStringLiteral("xl/styles.xml"));
    return styles;
}

// "xl/workbook.xml"'s first sheet: its name and its part.
QPair<QString, QString> firstSheet(const QHash<QString, QByteArray>& parts)
{
    QString name, rid;
    {
        QXmlStreamReader x(parts.value(QStringLiteral("xl/workbook.xml")));
        while (!x.atEnd() && rid.isEmpty()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("sheet")) {
                name = x.attributes().value(QLatin1String("name")).toString();
                // r:id, whatever prefix the namespace was given.
                for (const QXmlStreamAttribute& a : x.attributes())
                    if (a.name() == QLatin1String("id"))
                        rid = a.value().toString();
            }
        }
        failIfBroken(x, QStringLiteral("xl/workbook.xml"));
    }
    if (rid.isEmpty())
        throw Error(QStringLiteral("В книге нет ни одного листа"));
    QXmlStreamReader x(parts.value(QStringLiteral("xl/_rels/workbook.xml.rels")));
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("Relationship")
            && x.attributes().value(QLatin1String("Id")) == rid) {
            QString target = x.attributes().value(QLatin1String("Target")).toString();
            if (target.startsWith(u'/'))
                target.remove(0, 1);
            else
                target = QDir::cleanPath(QStringLiteral("xl/") + target);
            return {name, target};
        }
    }
    failIfBroken(x, QStringLiteral("xl/_rels/workbook.xml.rels"));
    throw Error(QStringLiteral("В книге не найден лист «%1»").arg(name));
}

// "BC12" -> 54 (from 0); -1 when the reference has no letters.
int columnOf(QStringView ref)
{
    int col = 0;
    qsizetype i = 0;
    for (; i < ref.size() && ref[i].isLetter(); ++i)
        col = col * 26 + (ref[i].toUpper().unicode() - u'A' + 1);
    return i ? col - 1 : -1;
}

QString numberText(double v)
{
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

} // namespace

QString serialDateText(double serial)
{
    const qint64 days = qint64(std::floor(serial));
    const QDate d = QDate(1899, 12, 30).addDays(days);
    const int seconds = int(std::lround((serial - double(days)) * 86400.0));
    if (seconds == 0 || seconds == 86400)
        return (seconds ? d.addDays(1) : d).toString(QStringLiteral("dd.MM.yyyy"));
    return QDateTime(d, QTime(0, 0).addSecs(seconds)).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

Sheet readFirstSheet(const QString& path)
{
    if (!QFile::exists(path))
        throw Error(QStringLiteral("Нет файла «%1»").arg(shown(path)));
    const QHash<QString, QByteArray> parts = unpack(path);
    if (!parts.contains(QStringLiteral("xl/workbook.xml")))
        throw Error(QStringLiteral("Файл «%1» не похож на книгу Excel (.xlsx): в нём нет xl/workbook.xml").arg(shown(path)));
    const auto [name, part] = firstSheet(parts);
    if (!parts.contains(part))
        throw Error(QStringLiteral("В книге нет листа «%1» (%2)").arg(name, part));
    const QStringList strings = sharedStrings(parts.value(QStringLiteral("xl/sharedStrings.xml")));
    const QVector<bool> dates = dateStyles(parts.value(QStringLiteral("xl/styles.xml")));

    Sheet sheet;
    sheet.name = name;
    QXmlStreamReader x(parts.value(part));
    Row row;
    int lastRow = 0;
    int nextCol = 0;
    bool any = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("row")) {
            const int r = x.attributes().value(QLatin1String("r")).toInt();
            row = Row{r > 0 ? r : lastRow + 1, {}};
            lastRow = row.number;
            nextCol = 0;
            any = false;
        } else if (x.isEndElement() && x.name() == QLatin1String("row")) {
            while (!row.cells.isEmpty() && row.cells.last().isEmpty())
                row.cells.removeLast();
            if (any && !row.cells.isEmpty())
                sheet.rows << row;
        } else if (x.isStartElement() && x.name() == QLatin1String("c")) {
            const QXmlStreamAttributes at = x.attributes();
            int col = columnOf(at.value(QLatin1String("r")));
            if (col < 0)
                col = nextCol;
            nextCol = col + 1;
            const QString type = at.value(QLatin1String("t")).toString();
            const int style = at.value(QLatin1String("s")).toInt();
            QString value;
            bool haveValue = false;
            while (!x.atEnd()) {
                x.readNext();
                if (x.isStartElement() && x.name() == QLatin1String("v")) {
                    value = x.readElementText();
                    haveValue = true;
                } else if (x.isStartElement() && x.name() == QLatin1String("is")) {
                    value = runsText(x);
                    haveValue = true;
                } else if (x.isStartElement()) {
                    x.skipCurrentElement(); // a formula: its cached value is what counts
                } else if (x.isEndElement() && x.name() == QLatin1String("c")) {
                    break;
                }
            }
            if (!haveValue)
                continue;
            QString text;
            if (type == QLatin1String("s")) {
                bool ok = false;
                const int i = value.toInt(&ok);
                if (!ok || i < 0 || i >= strings.size())
                    throw Error(QStringLiteral("Книга повреждена: строка %1 листа ссылается на несуществующий текст %2")
                                    .arg(row.number).arg(value));
                text = strings[i];
            } else if (type == QLatin1String("inlineStr") || type == QLatin1String("str") || type == QLatin1String("e")) {
                text = value;
            } else if (type == QLatin1String("b")) {
                text = value.trimmed() == QLatin1String("1") ? QStringLiteral("да") : QStringLiteral("нет");
            } else if (type == QLatin1String("d")) {
                const QDateTime dt = QDateTime::fromString(value, Qt::ISODate);
                text = !dt.isValid() ? value
                       : dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("dd.MM.yyyy"))
                                                  : dt.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
            } else {
                bool ok = false;
                const double v = value.toDouble(&ok);
                text = !ok ? value : (style >= 0 && style < dates.size() && dates[style]) ? serialDateText(v) : numberText(v);
            }
            while (row.cells.size() <= col)
                row.cells << QString();
            row.cells[col] = text;
            any = any || !text.isEmpty();
        }
    }
    failIfBroken(x, part);
    return sheet;
}

} // namespace xlsx
