#include "XlsxTableWriter.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <xlsxwriter.h>

namespace {

bool isMoney(TableColumn::Type t)
{
    return t == TableColumn::Type::Money || t == TableColumn::Type::MoneyNoSum;
}

// "E" for column 4.
QString columnLetters(int col)
{
    QString s;
    for (int c = col + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + (c - 1) % 26));
    return s;
}

QString range(int col, int firstRow, int lastRow)
{
    return QStringLiteral("%1%2:%1%3").arg(columnLetters(col)).arg(firstRow + 1).arg(lastRow + 1);
}

} // namespace

XlsxTableWriter::XlsxTableWriter(const QString& fileName)
    : m_fileName(fileName), m_partName(fileName + QStringLiteral(".part"))
{
}

XlsxTableWriter::~XlsxTableWriter()
{
    if (m_book) {
        workbook_close(m_book);
        QFile::remove(m_partName);
    }
}

QString XlsxTableWriter::sheetName(const QString& name)
{
    static const QRegularExpression bad(QStringLiteral("[\\[\\]:*?/\\\\]"));
    QString s = QString(name).replace(bad, QStringLiteral(" ")).simplified();
    // An apostrophe may not open or close a sheet's name.
    while (s.startsWith(QLatin1Char('\'')))
        s.remove(0, 1);
    s = s.left(31).trimmed();
    while (s.endsWith(QLatin1Char('\'')))
        s.chop(1);
    return s.isEmpty() ? QStringLiteral("Лист") : s;
}

bool XlsxTableWriter::beginSheet(const QString& name, const QStringList& heading, const QList<TableColumn>& columns)
{
    if (!m_book) {
        QFile::remove(m_partName);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        const QByteArray tmp = QDir::tempPath().toUtf8();
        options.tmpdir = const_cast<char*>(tmp.constData());
        m_book = workbook_new_opt(m_partName.toUtf8().constData(), &options);
        if (!m_book) {
            m_error = QStringLiteral("Не удалось создать файл %1").arg(m_fileName);
            return false;
        }
        auto fmt = [this](bool bold, double size = 0) {
            lxw_format* f = workbook_add_format(m_book);
            format_set_font_name(f, "Liberation Sans");
            if (bold)
                format_set_bold(f);
            if (size > 0)
                format_set_font_size(f, size);
            return f;
        };
        m_title = fmt(true, 14);
        m_subtitle = fmt(false, 11);
        m_head = fmt(true);
        format_set_text_wrap(m_head);
        format_set_align(m_head, LXW_ALIGN_CENTER);
        format_set_align(m_head, LXW_ALIGN_VERTICAL_CENTER);
        format_set_border(m_head, LXW_BORDER_THIN);
        format_set_bg_color(m_head, 0xE8E8E8);
        m_text = fmt(false);
        m_bold = fmt(true);
        m_section = fmt(true);
        format_set_bg_color(m_section, 0xF2F2F2);
        m_money = fmt(false);
        m_moneyBold = fmt(true);
        for (lxw_format* f : {m_money, m_moneyBold})
            format_set_num_format(f, "#,##0.00");
        m_int = fmt(false);
        m_intBold = fmt(true);
        for (lxw_format* f : {m_int, m_intBold})
            format_set_num_format(f, "0");
        m_date = fmt(false);
        m_dateBold = fmt(true);
        for (lxw_format* f : {m_date, m_dateBold}) {
            format_set_num_format(f, "dd.mm.yyyy");
            format_set_align(f, LXW_ALIGN_CENTER);
        }
    } else {
        endSheet();
    }
    // Two sheets of one name are refused by the spreadsheet: number them.
    QString sheet = sheetName(name);
    for (int n = 2; m_sheetNames.contains(sheet, Qt::CaseInsensitive); ++n)
        sheet = sheetName(name).left(26) + QStringLiteral(" (%1)").arg(n);
    m_sheetNames << sheet;
    m_sheet = workbook_add_worksheet(m_book, sheet.toUtf8().constData());
    if (!m_sheet) {
        m_error = QStringLiteral("Не удалось создать лист «%1»").arg(sheet);
        return false;
    }
    m_columns = columns;
    m_sums = QList<qint64>(columns.size(), 0);
    const int last = std::max(0, int(columns.size()) - 1);
    for (int c = 0; c < columns.size(); ++c)
        // A millimetre of the printed table is about half a character.
        worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), std::max(6.0, columns[c].widthMm / 2.0), nullptr);
    m_row = 0;
    for (int i = 0; i < heading.size(); ++i, ++m_row) {
        lxw_format* f = i == 0 ? m_title : m_subtitle;
        if (last > 0)
            worksheet_merge_range(m_sheet, lxw_row_t(m_row), 0, lxw_row_t(m_row), lxw_col_t(last),
                                  heading[i].toUtf8().constData(), f);
        else
            worksheet_write_string(m_sheet, lxw_row_t(m_row), 0, heading[i].toUtf8().constData(), f);
    }
    if (!heading.isEmpty())
        ++m_row;
    worksheet_set_row(m_sheet, lxw_row_t(m_row), 30, nullptr);
    for (int c = 0; c < columns.size(); ++c)
        worksheet_write_string(m_sheet, lxw_row_t(m_row), lxw_col_t(c), columns[c].title.toUtf8().constData(), m_head);
    ++m_row;
    worksheet_freeze_panes(m_sheet, lxw_row_t(m_row), 0);
    m_firstData = m_partStart = m_row;
    m_afterTotal = false;
    return true;
}

void XlsxTableWriter::writeCell(int col, const QString& text, bool bold)
{
    const lxw_row_t r = lxw_row_t(m_row);
    const lxw_col_t c = lxw_col_t(col);
    if (text.isEmpty())
        return;
    switch (m_columns[col].type) {
    case TableColumn::Type::Money:
    case TableColumn::Type::MoneyNoSum:
        if (const auto t = parseTyiyn(text)) {
            worksheet_write_number(m_sheet, r, c, double(*t) / 100.0, bold ? m_moneyBold : m_money);
            return;
        }
        break;
    case TableColumn::Type::Integer: {
        bool ok = false;
        const qint64 n = text.trimmed().toLongLong(&ok);
        if (ok) {
            worksheet_write_number(m_sheet, r, c, double(n), bold ? m_intBold : m_int);
            return;
        }
        break;
    }
    case TableColumn::Type::Date: {
        const QDate d = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
        if (d.isValid()) {
            lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
            worksheet_write_datetime(m_sheet, r, c, &dt, bold ? m_dateBold : m_date);
            return;
        }
        break;
    }
    case TableColumn::Type::Text:
        break;
    }
    worksheet_write_string(m_sheet, r, c, text.toUtf8().constData(), bold ? m_bold : m_text);
}

void XlsxTableWriter::addRow(const TableRow& row)
{
    if (!m_sheet)
        return;
    if (row.kind == TableRow::Kind::Section) {
        const QString text = row.cells.value(0);
        if (m_columns.size() > 1)
            worksheet_merge_range(m_sheet, lxw_row_t(m_row), 0, lxw_row_t(m_row), lxw_col_t(m_columns.size() - 1),
                                  text.toUtf8().constData(), m_section);
        else
            worksheet_write_string(m_sheet, lxw_row_t(m_row), 0, text.toUtf8().constData(), m_section);
        ++m_row;
        m_partStart = m_row;
        m_afterTotal = false;
        return;
    }
    const bool total = row.kind == TableRow::Kind::Bold;
    for (int c = 0; c < m_columns.size(); ++c) {
        const QString text = row.cells.value(c);
        const auto t = parseTyiyn(text);
        if (total && m_columns[c].type == TableColumn::Type::Money && t) {
            // A total row sums its part live; SUBTOTAL leaves other
            // SUBTOTALs out, so a grand total after group totals (and the
            // sum under the column) counts each order once.
            const int from = m_afterTotal ? m_firstData : m_partStart;
            const QString f = QStringLiteral("SUBTOTAL(9,%1)").arg(range(c, from, std::max(from, m_row - 1)));
            worksheet_write_formula_num(m_sheet, lxw_row_t(m_row), lxw_col_t(c), f.toUtf8().constData(), m_moneyBold,
                                        double(*t) / 100.0);
            continue;
        }
        if (!total && m_columns[c].type == TableColumn::Type::Money && t)
            m_sums[c] += *t;
        writeCell(c, text, total);
    }
    ++m_row;
    if (total) {
        m_partStart = m_row;
        m_afterTotal = true;
    } else {
        m_afterTotal = false;
    }
}

void XlsxTableWriter::endSheet()
{
    if (!m_sheet)
        return;
    bool any = false;
    for (const TableColumn& c : m_columns)
        any = any || c.type == TableColumn::Type::Money;
    if (any) {
        const int lastData = m_row - 1;
        bool labelled = false;
        for (int c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c].type == TableColumn::Type::Money) {
                const QString f = lastData >= m_firstData
                                      ? QStringLiteral("SUBTOTAL(9,%1)").arg(range(c, m_firstData, lastData))
                                      : QStringLiteral("0");
                worksheet_write_formula_num(m_sheet, lxw_row_t(m_row), lxw_col_t(c), f.toUtf8().constData(),
                                            m_moneyBold, double(m_sums[c]) / 100.0);
            } else if (!labelled && !isMoney(m_columns[c].type)) {
                worksheet_write_string(m_sheet, lxw_row_t(m_row), lxw_col_t(c), "Итого по столбцам", m_bold);
                labelled = true;
            }
        }
        ++m_row;
    }
    m_sheet = nullptr;
}

void XlsxTableWriter::addFooter(const QStringList& lines)
{
    if (!m_sheet)
        return;
    endSheet();
    // endSheet() took the sheet: the footer goes under the sums of the last one.
    lxw_worksheet* ws = workbook_get_worksheet_by_name(m_book, m_sheetNames.last().toUtf8().constData());
    ++m_row;
    for (const QString& l : lines)
        worksheet_write_string(ws, lxw_row_t(m_row++), 0, l.toUtf8().constData(), m_text);
}

bool XlsxTableWriter::finish()
{
    if (!m_book) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("Нет листа для файла %1").arg(m_fileName);
        return false;
    }
    endSheet();
    const lxw_error e = workbook_close(m_book);
    m_book = nullptr;
    if (e != LXW_NO_ERROR) {
        m_error = QStringLiteral("Не удалось записать файл %1: %2").arg(m_fileName, QString::fromUtf8(lxw_strerror(e)));
        QFile::remove(m_partName);
        return false;
    }
    QFile::remove(m_fileName);
    if (!QFile::rename(m_partName, m_fileName)) {
        m_error = QStringLiteral("Не удалось записать файл %1").arg(m_fileName);
        QFile::remove(m_partName);
        return false;
    }
    return true;
}

bool writeTableXlsx(const TableDocument& doc, const QString& fileName)
{
    XlsxTableSink sink(fileName);
    return writeTable(doc, sink);
}

bool XlsxTableSink::begin(const TableDocument& head)
{
    m_writer = std::make_unique<XlsxTableWriter>(m_fileName);
    return m_writer->beginSheet(head.name, head.heading, head.columns);
}

bool XlsxTableSink::row(const TableRow& row)
{
    if (!m_writer)
        return false;
    m_writer->addRow(row);
    return true;
}

bool XlsxTableSink::finish(const QStringList& footer)
{
    if (!m_writer)
        return false;
    if (!footer.isEmpty())
        m_writer->addFooter(footer);
    const bool ok = m_writer->finish();
    m_writer.reset();
    return ok;
}
