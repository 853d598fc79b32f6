#include "TableFile.h"

#include "Admin.h"
#include "Cp1251.h"
#include "Xlsx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace admin {

namespace {

QString decode(const QByteArray& bytes, QString* encoding)
{
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        *encoding = QStringLiteral("UTF-8");
        return QString::fromUtf8(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        *encoding = QStringLiteral("UTF-16");
        QStringDecoder d(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return d(bytes.mid(2));
    }
    // Text that is valid UTF-8 is taken as such (Windows-1251 Cyrillic
    // practically never is); anything else is the Windows code page.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        *encoding = QStringLiteral("UTF-8");
        return text;
    }
    *encoding = QStringLiteral("Windows-1251");
    return fromCp1251(bytes);
}

// The separator the header line uses most, outside quotes.
QChar detectSeparator(const QString& text)
{
    int semicolons = 0, commas = 0, tabs = 0;
    bool quoted = false;
    bool seen = false;
    for (const QChar c : text) {
        if (c == u'"')
            quoted = !quoted;
        else if (quoted)
            continue;
        else if (c == u'\n') {
            if (seen)
                break;
        } else if (c == u';')
            ++semicolons;
        else if (c == u',')
            ++commas;
        else if (c == u'\t')
            ++tabs;
        else if (!c.isSpace())
            seen = true;
    }
    if (tabs > semicolons && tabs > commas)
        return u'\t';
    return commas > semicolons ? u',' : u';';
}

QString cleaned(const QString& cell)
{
    QString s = cell;
    s.replace(QChar(0x00A0), u' ');
    return s.trimmed();
}

bool allEmpty(const QStringList& cells)
{
    for (const QString& c : cells)
        if (!c.isEmpty())
            return false;
    return true;
}

} // namespace

TableFile parseCsv(const QByteArray& bytes)
{
    QString encoding;
    const QString text = decode(bytes, &encoding);
    const QChar sep = detectSeparator(text);
    TableFile t;
    t.description = QStringLiteral("CSV, кодировка %1, разделитель %2")
                        .arg(encoding, sep == u'\t' ? QStringLiteral("— табуляция") : QStringLiteral("«%1»").arg(sep));

    int line = 1;
    int recordLine = 1;
    QStringList cells;
    QString cell;
    bool quoted = false;
    auto endCell = [&] {
        cells << cleaned(cell);
        cell.clear();
    };
    auto endRecord = [&] {
        endCell();
        if (!allEmpty(cells)) {
            while (!cells.isEmpty() && cells.last().isEmpty())
                cells.removeLast();
            if (t.headerLine == 0) {
                t.headerLine = recordLine;
                t.header = cells;
            } else {
                t.rows << TableRow{recordLine, cells};
            }
        }
        cells.clear();
        recordLine = line;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < n && text[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == u'\n')
                    ++line;
                if (c != u'\r' || i + 1 >= n || text[i + 1] != u'\n')
                    cell += c;
            }
            continue;
        }
        if (c == u'"' && cell.trimmed().isEmpty()) {
            cell.clear();
            quoted = true;
        } else if (c == sep) {
            endCell();
        } else if (c == u'\n' || c == u'\r') {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            ++line;
            endRecord();
        } else {
            cell += c;
        }
    }
    if (!cell.isEmpty() || !cells.isEmpty())
        endRecord();
    return t;
}

TableFile readTableFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AdminError(AdminError::Failure,
                         QStringLiteral("Не удалось прочитать файл «%1»: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
    const QByteArray head = f.peek(8);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (head.startsWith("\xD0\xCF\x11\xE0") || suffix == QLatin1String("xls"))
        throw AdminError(AdminError::Input,
                         QStringLiteral("Файл «%1» — книга старого формата Excel (.xls): сохраните её как .xlsx или CSV")
                             .arg(QDir::toNativeSeparators(path)));
    if (head.startsWith("PK\x03\x04") || suffix == QLatin1String("xlsx")) {
        f.close();
        try {
            const xlsx::Sheet sheet = xlsx::readFirstSheet(path);
            TableFile t;
            t.description = QStringLiteral("книга Excel (.xlsx), лист «%1»").arg(sheet.name);
            for (const xlsx::Row& r : sheet.rows) {
                QStringList cells;
                for (const QString& c : r.cells)
                    cells << cleaned(c);
                if (allEmpty(cells))
                    continue;
                if (t.headerLine == 0) {
                    t.headerLine = r.number;
                    t.header = cells;
                } else {
                    t.rows << TableRow{r.number, cells};
                }
            }
            return t;
        } catch (const xlsx::Error& e) {
            throw AdminError(AdminError::Failure, e.text());
        }
    }
    return parseCsv(f.readAll());
}

QString csvLine(const QStringList& cells)
{
    QStringList out;
    for (const QString& c : cells) {
        if (c.contains(u';') || c.contains(u'"') || c.contains(u'\n') || c.contains(u',')) {
            QString q = c;
            q.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            out << QStringLiteral("\"%1\"").arg(q);
        } else {
            out << c;
        }
    }
    return out.join(u';');
}

} // namespace admin
