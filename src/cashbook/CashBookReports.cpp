#include "CashBookReports.h"

#include "ReportPainter.h"
#include "ReportPreview.h"
#include "WholeFile.h"

#include <algorithm>

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QMessageBox>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>

namespace {

// Heights in millimetres. The page-break tests below use the same constants as the drawing, so a
// row drawn at another height would no longer match the room set aside for it.
constexpr double kRowMm = 6.0;
constexpr double kHeaderMm = 14.0;

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

// The left margin is 15 mm, the other three 10. Portrait A4 then has 210 - 25 = 185 mm of width
// and landscape 297 - 25 = 272, and the column widths of each table below add up to one of these
// two sums. Widening one column means narrowing another.
Report newPage(const QString& name, bool landscape)
{
    Report r(name);
    r.page().paper = QPageSize::A4;
    r.page().orientation = landscape ? QPageLayout::Landscape : QPageLayout::Portrait;
    r.page().marginsMm = QMarginsF(15, 10, 10, 10);
    return r;
}

double contentWidth(const Report& r)
{
    const QSizeF paper = r.page().paperSizeMm();
    return paper.width() - r.page().marginsMm.left() - r.page().marginsMm.right();
}

// Elements are placed from the top margin down, so this is also the lowest usable y: 297 - 20 =
// 277 mm in portrait and 210 - 20 = 190 in landscape.
double contentHeight(const Report& r)
{
    const QSizeF paper = r.page().paperSizeMm();
    return paper.height() - r.page().marginsMm.top() - r.page().marginsMm.bottom();
}

// One table row of cells at y; returns the row's height.
void addCells(Report& r, const QString& prefix, const QList<TableColumn>& cols, const QStringList& cells, double y,
              double h, bool bold, int& serial)
{
    double x = 0;
    const QFont font = reportFont(8.5, bold);
    const QString row = prefix + QLatin1Char('_') + QString::number(serial) + QLatin1Char('_');
    for (int i = 0; i < cols.size(); ++i) {
        const QString name = row + QString::number(i);
        r.addRectangle(name + QStringLiteral("_box"), QRectF(x, y, cols[i].widthMm, h), 0.2);
        // Text keeps clear of the rules.
        ReportElement* e = r.addLabel(name, QRectF(x + 1.2, y + 0.3, cols[i].widthMm - 2.4, h - 0.6), font,
                                      cols[i].align | Qt::AlignVCenter, true);
        // A long title or payer steps the type down rather than lose words.
        e->setMinimumPointSize(6);
        e->setText(cells.value(i));
        x += cols[i].widthMm;
    }
    ++serial;
}

void addHeader(Report& r, const QList<TableColumn>& cols, double y, int& serial)
{
    QStringList titles;
    for (const TableColumn& c : cols)
        titles << c.title;
    // Works on a copy, so that centring the titles leaves the data rows with their own alignment.
    QList<TableColumn> centred = cols;
    for (TableColumn& c : centred)
        c.align = Qt::AlignHCenter;
    addCells(r, QStringLiteral("Head"), centred, titles, y, kHeaderMm, true, serial);
}

void addPageNumber(Report& r, int page, int pages)
{
    // A printout of one page carries no number.
    if (pages <= 1)
        return;
    // Takes the last 5 mm of the page. Both layouts stop their rows 8 mm above the bottom, which
    // leaves 3 mm free between the table and this line.
    ReportElement* e = r.addLabel(QStringLiteral("PageNo"), QRectF(0, contentHeight(r) - 5, contentWidth(r), 5),
                                  reportFont(8), Qt::AlignRight);
    e->setText(QStringLiteral("Страница %1 из %2").arg(page).arg(pages));
}

} // namespace

// "12 (ivanova)": numbers run per cashier, so two "№ 1" of one day are told apart.
QString numberWithCashier(const CashOrder& o)
{
    if (o.postedBy.isEmpty())
        return o.number;
    return o.number.isEmpty() ? QStringLiteral("(%1)").arg(o.postedBy) : QStringLiteral("%1 (%2)").arg(o.number, o.postedBy);
}

TablePager::TablePager(const TableDocument& head, std::function<bool(Report&&)> pageDone)
    : m_pageDone(std::move(pageDone))
{
    m_head.name = head.name;
    m_head.heading = head.heading;
    m_head.columns = head.columns;
    m_head.landscape = head.landscape;
    m_head.carryAmounts = head.carryAmounts;
    m_head.carryText = head.carryText;
}

TablePager::~TablePager() = default;

void TablePager::startPage()
{
    Report r = newPage(m_head.name, m_head.landscape);
    m_serial = 0;
    m_placed = 0;
    m_y = 0;
    if (m_pages == 0) {
        for (int i = 0; i < m_head.heading.size(); ++i) {
            const double h = i == 0 ? 8 : 5.5;
            ReportElement* e = r.addLabel(QStringLiteral("Heading%1").arg(i), QRectF(0, m_y, contentWidth(r), h),
                                          reportFont(i == 0 ? 13 : 10, i == 0), Qt::AlignHCenter | Qt::AlignVCenter);
            e->setText(m_head.heading[i]);
            m_y += h;
        }
        m_y += 3;
    }
    const auto& cols = m_head.columns;
    const bool titled = std::any_of(cols.begin(), cols.end(), [](const TableColumn& c) { return !c.title.isEmpty(); });
    if (titled) {
        addHeader(r, cols, m_y, m_serial);
        m_y += kHeaderMm;
    }
    m_page = std::move(r);
    if (m_pages > 0 && m_head.carryText)
        addCarry(QStringLiteral("CarryIn"));
}

// "Перенос" and the sums so far, across the table.
void TablePager::addCarry(const QString& prefix)
{
    double w = 0;
    for (const TableColumn& c : m_head.columns)
        w += c.widthMm;
    Report& r = *m_page;
    r.addRectangle(QStringLiteral("%1_%2_box").arg(prefix).arg(m_serial), QRectF(0, m_y, w, kRowMm), 0.2);
    ReportElement* e = r.addLabel(QStringLiteral("%1_%2").arg(prefix).arg(m_serial++), QRectF(1.2, m_y, w - 2.4, kRowMm),
                                  reportFont(8.5, true), Qt::AlignLeft | Qt::AlignVCenter);
    e->setText(m_head.carryText(m_carried));
    m_y += kRowMm;
}

bool TablePager::endPage()
{
    ++m_pages;
    Report page = std::move(*m_page);
    m_page.reset();
    if (!m_pageDone(std::move(page)))
        m_stopped = true;
    return !m_stopped;
}

bool TablePager::place(const TableRow& t, bool more)
{
    if (!m_page)
        startPage();
    const double bottom = contentHeight(*m_page) - 8;
    // A page the rows run past keeps room for its carry line.
    const double carryRoom = m_head.carryText && more ? kRowMm : 0;
    // A group's heading keeps with its first row.
    const bool keepWithNext = t.kind == TableRow::Kind::Section && m_placed > 0 && more && m_y + 2 * kRowMm > bottom;
    if (m_placed > 0 && (m_y + kRowMm + carryRoom > bottom || keepWithNext)) {
        if (m_head.carryText)
            addCarry(QStringLiteral("CarryOut"));
        if (!endPage())
            return false;
        startPage();
    }
    ++m_placed;
    Report& r = *m_page;
    if (t.kind == TableRow::Kind::Section) {
        double w = 0;
        for (const TableColumn& c : m_head.columns)
            w += c.widthMm;
        r.addRectangle(QStringLiteral("Section_%1_box").arg(m_serial), QRectF(0, m_y, w, kRowMm), 0.2);
        ReportElement* e = r.addLabel(QStringLiteral("Section_%1").arg(m_serial++), QRectF(1.2, m_y, w - 2.4, kRowMm),
                                      reportFont(9, true), Qt::AlignLeft | Qt::AlignVCenter);
        e->setText(t.cells.value(0));
    } else {
        addCells(r, QStringLiteral("Row"), m_head.columns, t.cells, m_y, kRowMm, t.kind == TableRow::Kind::Bold, m_serial);
    }
    m_y += kRowMm;
    if (m_head.carryAmounts) {
        const QList<qint64> add = m_head.carryAmounts(t);
        if (m_carried.size() < add.size())
            m_carried.resize(add.size());
        for (qsizetype i = 0; i < add.size(); ++i)
            m_carried[i] += add[i];
    }
    return true;
}

bool TablePager::add(const TableRow& row)
{
    if (m_stopped)
        return false;
    // One row is held back: whether another follows decides its page.
    if (m_pending && !place(*m_pending, true))
        return false;
    m_pending = row;
    return true;
}

bool TablePager::finish(const QStringList& footer)
{
    if (m_stopped)
        return false;
    if (m_pending && !place(*m_pending, false))
        return false;
    m_pending.reset();
    if (!m_page)
        startPage();
    Report& r = *m_page;
    double y = m_y + 3;
    for (int i = 0; i < footer.size(); ++i) {
        ReportElement* e = r.addLabel(QStringLiteral("Footer%1").arg(i), QRectF(0, y, contentWidth(r), 6), reportFont(10),
                                      Qt::AlignLeft | Qt::AlignVCenter);
        e->setText(footer[i]);
        y += 7;
    }
    return endPage();
}

void TablePager::addPageNumber(Report& r, int page, int pages)
{
    ::addPageNumber(r, page, pages);
}

Report TablePager::pageNumber(int page, int pages) const
{
    Report r = newPage(m_head.name, m_head.landscape);
    addPageNumber(r, page, pages);
    return r;
}

QList<Report> TableDocument::pages() const
{
    QList<Report> out;
    TablePager pager(*this, [&](Report&& page) {
        out << std::move(page);
        return true;
    });
    for (const TableRow& r : rows)
        pager.add(r);
    pager.finish(footer);
    for (int i = 0; i < out.size(); ++i)
        TablePager::addPageNumber(out[i], i + 1, int(out.size()));
    return out;
}

QList<QStringList> TableDocument::csvRows() const
{
    QList<QStringList> out;
    QStringList titles;
    for (const TableColumn& c : columns)
        titles << c.title;
    // Joining tests all titles at once: the joined text is empty only if each title is.
    if (!titles.join(QString()).isEmpty())
        out << titles;
    // Section rows are left out, being one text across the table that fits no column. Bold total
    // rows stay in, so adding up a column of the file counts the totals along with the lines.
    for (const TableRow& r : rows)
        if (r.kind != TableRow::Kind::Section)
            out << r.cells;
    return out;
}

// ---------------------------------------------------------------- sheet

QString changedSinceCloseText(const Sheet& s)
{
    const int version = s.versions.isEmpty() ? 0 : s.versions.last().version;
    return QStringLiteral("ВНИМАНИЕ: записи дня не совпадают с листом, сохранённым при закрытии (версия %1): "
                          "после закрытия их изменили в обход кассовой книги.")
        .arg(version);
}

QList<Report> cashBookSheetPages(const Sheet& s)
{
    const QList<TableColumn> cols{
        {QStringLiteral("Номер документа (кассир)"), 34, Qt::AlignHCenter},
        {QStringLiteral("От кого получено или кому выдано"), 61, Qt::AlignLeft},
        {QStringLiteral("Номер корреспонди-рующего счета, субсчета"), 30, Qt::AlignHCenter},
        {QStringLiteral("Приход, сом"), 30, Qt::AlignRight},
        {QStringLiteral("Расход, сом"), 30, Qt::AlignRight},
    };
    const QString opening = s.opening ? formatTyiyn(*s.opening) : QStringLiteral("не введён");
    const QStringList copies{QStringLiteral("Вкладной лист кассовой книги"), QStringLiteral("Отчет кассира")};
    QList<Report> out;
    for (const QString& copy : copies) {
        int row = 0;
        qint64 carriedIn = 0, carriedOut = 0;
        QList<Report> pages;
        do {
            Report r = newPage(QStringLiteral("Кассовая книга %1").arg(ru(s.day)), false);
            const double w = contentWidth(r);
            int serial = 0;
            ReportElement* e = r.addLabel(QStringLiteral("Copy"), QRectF(0, 0, w / 2, 5), reportFont(9, false, true));
            e->setText(copy);
            e = r.addLabel(QStringLiteral("SheetNo"), QRectF(w / 2, 0, w / 2, 5), reportFont(11, true), Qt::AlignRight);
            e->setText(QStringLiteral("Лист %1").arg(s.sheetNo));
            e = r.addLabel(QStringLiteral("Kassa"), QRectF(0, 6, w, 5), reportFont(10), Qt::AlignHCenter);
            e->setText(s.kassaName);
            e = r.addLabel(QStringLiteral("Title"), QRectF(0, 12, w, 8), reportFont(13, true), Qt::AlignHCenter);
            e->setText(QStringLiteral("Касса за %1 г.").arg(ru(s.day)));
            double y = 23;
            addHeader(r, cols, y, serial);
            y += kHeaderMm;
            if (pages.isEmpty()) {
                addCells(r, QStringLiteral("Opening"), cols,
                         {QString(), QStringLiteral("Остаток на начало дня"), QString(), opening, QStringLiteral("х")}, y,
                         kRowMm, true, serial);
            } else {
                addCells(r, QStringLiteral("CarryIn"), cols,
                         {QString(), QStringLiteral("Перенос"), QString(), formatTyiyn(carriedIn), formatTyiyn(carriedOut)},
                         y, kRowMm, true, serial);
            }
            y += kRowMm;
            // Room for the carry line, or for the totals and signatures.
            const double bottom = contentHeight(r) - 8;
            const double closingBlock = 3 * kRowMm + 60 + (s.changedSinceClose() ? 12 : 0);
            while (row < s.rows.size()) {
                const bool last = row == s.rows.size() - 1;
                if (y + kRowMm + (last ? closingBlock : kRowMm) > bottom)
                    break;
                const CashOrder& o = s.rows[row];
                addCells(r, QStringLiteral("Row"), cols,
                         {numberWithCashier(o), o.payer, o.account, o.receipt ? formatTyiyn(o.amount) : QString(),
                          o.receipt ? QString() : formatTyiyn(o.amount)},
                         y, kRowMm, false, serial);
                (o.receipt ? carriedIn : carriedOut) += o.amount;
                y += kRowMm;
                ++row;
            }
            if (row < s.rows.size() || y + closingBlock > bottom) {
                addCells(r, QStringLiteral("CarryOut"), cols,
                         {QString(), QStringLiteral("Перенос"), QString(), formatTyiyn(carriedIn), formatTyiyn(carriedOut)},
                         y, kRowMm, true, serial);
                pages << r;
                continue;
            }
            addCells(r, QStringLiteral("Total"), cols,
                     {QString(), QStringLiteral("Итого за день"), QString(), formatTyiyn(s.receipts), formatTyiyn(s.expenses)},
                     y, kRowMm, true, serial);
            y += kRowMm;
            addCells(r, QStringLiteral("Closing"), cols,
                     {QString(), QStringLiteral("Остаток на конец дня"), QString(),
                      s.opening ? formatTyiyn(s.closing()) : QString(), QStringLiteral("х")},
                     y, kRowMm, true, serial);
            y += kRowMm + 4;
            auto line = [&](const QString& name, const QString& text, bool bold = false) {
                ReportElement* l = r.addLabel(name, QRectF(0, y, w, 5.5), reportFont(9.5, bold), Qt::AlignLeft | Qt::AlignVCenter, true);
                l->setText(text);
                y += 6;
            };
            if (s.closed && !s.versions.isEmpty()) {
                const StoredSheet& v = s.versions.last();
                line(QStringLiteral("Counted"),
                     QStringLiteral("Пересчитано в кассе: %1 сом; по книге: %2 сом; расхождение: %3 сом")
                         .arg(formatTyiyn(v.counted), formatTyiyn(v.closing), formatTyiyn(v.variance)));
                if (!v.comment.isEmpty())
                    line(QStringLiteral("CountComment"), QStringLiteral("Причина расхождения: ") + v.comment);
                line(QStringLiteral("Closed"),
                     QStringLiteral("День закрыт %1, %2 (версия %3)")
                         .arg(v.closedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm")), v.closedBy)
                         .arg(v.version));
                if (s.changedSinceClose()) {
                    ReportElement* warn = r.addLabel(QStringLiteral("ChangedSinceClose"), QRectF(0, y, w, 11),
                                                     reportFont(9.5, true), Qt::AlignLeft | Qt::AlignTop, true);
                    warn->setTextColor(QColor(0xc0, 0, 0));
                    warn->setText(changedSinceCloseText(s));
                    y += 12;
                }
            }
            int receipts = 0, expenses = 0;
            for (const CashOrder& o : s.rows)
                ++(o.receipt ? receipts : expenses);
            y += 3;
            line(QStringLiteral("CashierSign"),
                 QStringLiteral("Кассир  ____________________  %1").arg(s.cashier));
            line(QStringLiteral("Documents"),
                 QStringLiteral("Записи в кассовой книге проверил и документы в количестве %1 приходных и %2 расходных "
                                "получил.")
                     .arg(receipts)
                     .arg(expenses));
            line(QStringLiteral("ChiefSign"),
                 QStringLiteral("Главный бухгалтер  ____________________  %1").arg(s.chiefAccountant));
            y += 2;
            ReportElement* h = r.addLabel(QStringLiteral("Hash"), QRectF(0, y, w, 4), reportFont(6.5), Qt::AlignLeft);
            h->setText(QStringLiteral("SHA-256 строк листа: ") + s.rowHash());
            // The history's seal of the close shown, so the paper can prove a
            // later change of the database.
            if (s.closed && !s.versions.last().historyHead.isEmpty()) {
                ReportElement* seal = r.addLabel(QStringLiteral("HistorySeal"), QRectF(0, y + 4, w, 4), reportFont(6.5),
                                                 Qt::AlignLeft);
                seal->setText(QStringLiteral("Печать журнала изменений: ") + s.versions.last().historyHead.left(16));
            }
            pages << r;
            break;
        } while (true);
        for (int i = 0; i < pages.size(); ++i)
            addPageNumber(pages[i], i + 1, int(pages.size()));
        out << pages;
    }
    return out;
}

// ---------------------------------------------------------------- tables

namespace {

TableDocument registerHead(const QString& kassaName, const QDate& from, const QDate& to)
{
    TableDocument d;
    d.name = QStringLiteral("Реестр ордеров");
    d.landscape = true;
    d.heading = {QStringLiteral("Журнал регистрации приходных и расходных кассовых документов"), kassaName,
                 QStringLiteral("за период с %1 по %2").arg(ru(from), ru(to))};
    // Numbers run per cashier: the cashier stands beside the number.
    d.columns = {{QStringLiteral("Дата"), 22, Qt::AlignHCenter, TableColumn::Type::Date},
                 {QStringLiteral("Номер"), 18, Qt::AlignHCenter},
                 {QStringLiteral("Кассир"), 29, Qt::AlignLeft},
                 {QStringLiteral("Ордер"), 20, Qt::AlignHCenter},
                 {QStringLiteral("Сумма, сом"), 25, Qt::AlignRight, TableColumn::Type::Money},
                 {QStringLiteral("От кого получено или кому выдано"), 66, Qt::AlignLeft},
                 {QStringLiteral("Целевое назначение"), 58, Qt::AlignLeft},
                 {QStringLiteral("Вид оплаты"), 34, Qt::AlignLeft}};
    // Receipts and expenses so far, each by count and sum.
    d.carryAmounts = [](const TableRow& r) -> QList<qint64> {
        const qint64 amount = parseTyiyn(r.cells.value(4)).value_or(0);
        if (r.cells.value(3) == QStringLiteral("приходный"))
            return {1, amount, 0, 0};
        return {0, 0, 1, amount};
    };
    d.carryText = [](const QList<qint64>& c) {
        return QStringLiteral("Перенос: приходных ордеров %1 на сумму %2 сом, расходных ордеров %3 на сумму %4 сом")
            .arg(c.value(0))
            .arg(formatTyiyn(c.value(1)))
            .arg(c.value(2))
            .arg(formatTyiyn(c.value(3)));
    };
    return d;
}

TableRow registerRow(const CashOrder& o)
{
    return TableRow{{ru(o.date.date()), o.number, o.postedBy,
                     o.receipt ? QStringLiteral("приходный") : QStringLiteral("расходный"), formatTyiyn(o.amount), o.payer,
                     o.target, o.payType}};
}

QStringList registerFooter(qint64 receipts, qint64 in, qint64 expenses, qint64 out)
{
    return {QStringLiteral("Итого приходных ордеров: %1 на сумму %2 сом").arg(receipts).arg(formatTyiyn(in)),
            QStringLiteral("Итого расходных ордеров: %1 на сумму %2 сом").arg(expenses).arg(formatTyiyn(out))};
}

// Every so many rows the producer tells how far it is (and may be stopped).
constexpr int kProgressStep = 500;

} // namespace

TableDocument orderRegister(const QString& kassaName, const QDate& from, const QDate& to, const QList<CashOrder>& orders)
{
    TableDocument d = registerHead(kassaName, from, to);
    qint64 in = 0, out = 0, receipts = 0;
    for (const CashOrder& o : orders) {
        d.rows << registerRow(o);
        (o.receipt ? in : out) += o.amount;
        receipts += o.receipt ? 1 : 0;
    }
    d.footer = registerFooter(receipts, in, orders.size() - receipts, out);
    return d;
}

StreamEnd streamOrderRegister(CashBook& book, int kassa, const QString& kassaName, const QDate& from, const QDate& to,
                              TableSink& sink, const ReportProgress& progress)
{
    const qint64 total = progress ? book.orderCount(kassa, from, to) : -1;
    if (progress && !progress(0, total))
        return StreamEnd::Stopped;
    if (!sink.begin(registerHead(kassaName, from, to))) {
        sink.cancel();
        return StreamEnd::Failed;
    }
    qint64 in = 0, out = 0, receipts = 0, rows = 0;
    bool failed = false, stopped = false;
    try {
        book.eachOrder(kassa, from, to, [&](const CashOrder& o) {
            if (!sink.row(registerRow(o))) {
                failed = true;
                return false;
            }
            (o.receipt ? in : out) += o.amount;
            receipts += o.receipt ? 1 : 0;
            if (++rows % kProgressStep == 0 && progress && !progress(rows, total)) {
                stopped = true;
                return false;
            }
            return true;
        });
    } catch (...) {
        sink.cancel();
        throw;
    }
    if (failed || stopped || !sink.finish(registerFooter(receipts, in, rows - receipts, out))) {
        sink.cancel();
        return stopped ? StreamEnd::Stopped : StreamEnd::Failed;
    }
    if (progress)
        progress(rows, total);
    return StreamEnd::Done;
}

TableDocument dayTotals(const QString& kassaName, const QDate& from, const QDate& to, const QList<TotalLine>& lines)
{
    TableDocument d;
    d.name = QStringLiteral("Итоги");
    d.heading = {QStringLiteral("Итоги по кассе"), kassaName,
                 from == to ? QStringLiteral("за %1").arg(ru(from))
                            : QStringLiteral("за период с %1 по %2").arg(ru(from), ru(to))};
    d.columns = {{QStringLiteral("Наличные / безналичные"), 24, Qt::AlignLeft},
                 {QStringLiteral("Разрез"), 24, Qt::AlignLeft},
                 {QStringLiteral("Целевое назначение или вид оплаты"), 44, Qt::AlignLeft},
                 {QStringLiteral("Счет"), 20, Qt::AlignHCenter},
                 {QStringLiteral("Ордеров"), 15, Qt::AlignRight, TableColumn::Type::Integer},
                 {QStringLiteral("Приход, сом"), 29, Qt::AlignRight, TableColumn::Type::MoneyNoSum},
                 {QStringLiteral("Расход, сом"), 29, Qt::AlignRight, TableColumn::Type::MoneyNoSum}};
    for (int cash = 1; cash >= 0; --cash) {
        for (int byTarget = 1; byTarget >= 0; --byTarget) {
            qint64 in = 0, out = 0;
            int n = 0;
            QList<TableRow> part;
            const QString cut = byTarget ? QStringLiteral("по назначениям") : QStringLiteral("по видам оплаты");
            for (const TotalLine& t : lines) {
                if (t.acquirerFee || t.cash != bool(cash) || t.byTarget != bool(byTarget))
                    continue;
                part << TableRow{{cash ? QStringLiteral("наличные") : QStringLiteral("безналичные"), cut, t.name, t.account,
                                  QString::number(t.count), formatTyiyn(t.receipts), formatTyiyn(t.expenses)}};
                in += t.receipts;
                out += t.expenses;
                n += t.count;
            }
            if (part.isEmpty())
                continue;
            d.rows << TableRow{{QStringLiteral("%1, %2").arg(cash ? QStringLiteral("Наличные") : QStringLiteral("Безналичные"),
                                                              byTarget ? QStringLiteral("по целевым назначениям")
                                                                       : QStringLiteral("по видам оплаты"))},
                               TableRow::Kind::Section};
            d.rows << part;
            d.rows << TableRow{{cash ? QStringLiteral("наличные") : QStringLiteral("безналичные"), cut, QStringLiteral("Итого"),
                                QString(), QString::number(n), formatTyiyn(in), formatTyiyn(out)},
                               TableRow::Kind::Bold};
        }
    }
    for (const TotalLine& t : lines)
        if (t.acquirerFee)
            d.rows << TableRow{{QStringLiteral("Комиссия эквайера")}, TableRow::Kind::Section}
                   << TableRow{{QStringLiteral("безналичные"), QStringLiteral("сверенных дней: %1").arg(t.count), t.name,
                                QString(), QString(), QString(), formatTyiyn(t.expenses)},
                               TableRow::Kind::Bold};
    return d;
}

TableDocument numberGaps(const QString& kassaName, const QDate& from, const QDate& to, const QList<NumberGap>& gaps)
{
    TableDocument d;
    d.name = QStringLiteral("Пропуски и повторы номеров ордеров");
    d.heading = {QStringLiteral("Пропуски и повторы номеров ордеров"), kassaName,
                 QStringLiteral("за период с %1 по %2").arg(ru(from), ru(to)),
                 QStringLiteral("Номера проверяются по каждому кассиру, дню, виду ордера и виду оплаты")};
    d.columns = {{QStringLiteral("Кассир"), 25, Qt::AlignLeft},
                 {QStringLiteral("Дата"), 21, Qt::AlignHCenter, TableColumn::Type::Date},
                 {QStringLiteral("Ордер"), 21, Qt::AlignHCenter},
                 {QStringLiteral("Вид оплаты"), 32, Qt::AlignLeft},
                 {QStringLiteral("Пропущены"), 43, Qt::AlignLeft},
                 {QStringLiteral("Повторяются"), 43, Qt::AlignLeft}};
    auto join = [](const QList<qint64>& n) {
        QStringList t;
        for (qint64 v : n)
            t << QString::number(v);
        return t.join(QStringLiteral(", "));
    };
    for (const NumberGap& g : gaps)
        d.rows << TableRow{{g.cashier, ru(g.day), g.receipt ? QStringLiteral("приходный") : QStringLiteral("расходный"),
                            g.payType, join(g.missing), join(g.repeated)}};
    if (gaps.isEmpty())
        d.footer = {QStringLiteral("Пропусков и повторов нет.")};
    return d;
}

namespace {

TableDocument debtorHead(const QString& yearName)
{
    TableDocument d;
    d.name = QStringLiteral("Задолженность по оплате");
    d.heading = {QStringLiteral("Задолженность по оплате"), QStringLiteral("%1 учебный год").arg(yearName)};
    d.columns = {{QStringLiteral("Студент"), 60, Qt::AlignLeft},
                 {QStringLiteral("Группа"), 22, Qt::AlignHCenter},
                 {QStringLiteral("Курс"), 18, Qt::AlignHCenter},
                 {QStringLiteral("Контракт, сом"), 28, Qt::AlignRight, TableColumn::Type::Money},
                 {QStringLiteral("Оплачено, сом"), 28, Qt::AlignRight, TableColumn::Type::Money},
                 {QStringLiteral("Остаток, сом"), 29, Qt::AlignRight, TableColumn::Type::Money}};
    return d;
}

// The list's rows as debtors come in order: a heading before each group,
// its total after it, the grand total at the end.
class DebtorRows {
public:
    explicit DebtorRows(std::function<bool(const TableRow&)> out) : m_out(std::move(out)) {}

    bool add(const DebtorLine& l)
    {
        const QString k = QStringList{l.faculty, l.speciality, l.course, l.group}.join(QLatin1Char('|'));
        if (k != m_key) {
            if (!m_key.isEmpty() && !groupTotal())
                return false;
            m_key = k;
            if (!m_out(TableRow{{QStringLiteral("%1; %2").arg(l.faculty, l.speciality)}, TableRow::Kind::Section}))
                return false;
        }
        m_group = l.group;
        m_course = l.course;
        gc += l.contract;
        gp += l.paid;
        gr += l.remaining;
        c += l.contract;
        p += l.paid;
        r += l.remaining;
        ++m_count;
        return m_out(TableRow{{l.student, l.group, l.course, formatTyiyn(l.contract), formatTyiyn(l.paid),
                               formatTyiyn(l.remaining)}});
    }

    bool finish()
    {
        if (!m_key.isEmpty() && !groupTotal())
            return false;
        return m_out(TableRow{{QStringLiteral("Всего"), QString(), QString(), formatTyiyn(c), formatTyiyn(p), formatTyiyn(r)},
                              TableRow::Kind::Bold});
    }

    QStringList footer() const { return {QStringLiteral("Студентов с задолженностью: %1").arg(m_count)}; }
    qint64 count() const { return m_count; }

private:
    bool groupTotal()
    {
        const TableRow t{{QStringLiteral("Итого по группе"), m_group, m_course, formatTyiyn(gc), formatTyiyn(gp),
                          formatTyiyn(gr)},
                         TableRow::Kind::Bold};
        gc = gp = gr = 0;
        return m_out(t);
    }

    std::function<bool(const TableRow&)> m_out;
    QString m_key, m_group, m_course;
    qint64 c = 0, p = 0, r = 0, gc = 0, gp = 0, gr = 0;
    qint64 m_count = 0;
};

} // namespace

TableDocument debtorList(const QString& yearName, const QList<DebtorLine>& lines)
{
    TableDocument d = debtorHead(yearName);
    DebtorRows rows([&](const TableRow& row) {
        d.rows << row;
        return true;
    });
    for (const DebtorLine& l : lines)
        rows.add(l);
    rows.finish();
    d.footer = rows.footer();
    return d;
}

StreamEnd streamDebtorList(CashBook& book, int userId, const QString& yearName, int facultyId, TableSink& sink,
                           const ReportProgress& progress)
{
    if (progress && !progress(0, -1))
        return StreamEnd::Stopped;
    if (!sink.begin(debtorHead(yearName))) {
        sink.cancel();
        return StreamEnd::Failed;
    }
    bool failed = false, stopped = false;
    DebtorRows rows([&](const TableRow& row) {
        failed = !sink.row(row);
        return !failed;
    });
    try {
        book.eachDebtor(userId, yearName, facultyId, [&](const DebtorLine& l) {
            if (!rows.add(l))
                return false;
            if (rows.count() % kProgressStep == 0 && progress && !progress(rows.count(), -1)) {
                stopped = true;
                return false;
            }
            return true;
        });
    } catch (...) {
        sink.cancel();
        throw;
    }
    if (failed || stopped || !rows.finish() || !sink.finish(rows.footer())) {
        sink.cancel();
        return stopped ? StreamEnd::Stopped : StreamEnd::Failed;
    }
    if (progress)
        progress(rows.count(), rows.count());
    return StreamEnd::Done;
}

// ---------------------------------------------------------------- sinks

bool TableSinks::each(const std::function<bool(TableSink&)>& step)
{
    for (TableSink* s : m_sinks)
        if (!step(*s)) {
            m_failed = s->failedTarget();
            return false;
        }
    return true;
}

bool TableSinks::begin(const TableDocument& head)
{
    return each([&](TableSink& s) { return s.begin(head); });
}

bool TableSinks::row(const TableRow& row)
{
    return each([&](TableSink& s) { return s.row(row); });
}

bool TableSinks::finish(const QStringList& footer)
{
    return each([&](TableSink& s) { return s.finish(footer); });
}

void TableSinks::cancel()
{
    for (TableSink* s : m_sinks)
        s->cancel();
}

bool TableDocumentSink::begin(const TableDocument& head)
{
    m_doc = head;
    m_doc.rows.clear();
    m_doc.footer.clear();
    return true;
}

bool TableDocumentSink::row(const TableRow& row)
{
    m_doc.rows << row;
    return true;
}

bool TableDocumentSink::finish(const QStringList& footer)
{
    m_doc.footer = footer;
    return true;
}

PdfTableSink::PdfTableSink(const QString& fileName) : m_fileName(fileName) {}

PdfTableSink::~PdfTableSink()
{
    cancel();
}

bool PdfTableSink::begin(const TableDocument& head)
{
    m_pdf = std::make_unique<ReportPdfStream>(m_fileName);
    m_pager = std::make_unique<TablePager>(head, [this](Report&& page) { return m_pdf->addPage(page); });
    return true;
}

bool PdfTableSink::row(const TableRow& row)
{
    return m_pager && m_pager->add(row);
}

bool PdfTableSink::finish(const QStringList& footer)
{
    if (!m_pager || !m_pager->finish(footer))
        return false;
    const TablePager& pager = *m_pager;
    const bool ok = m_pdf->commit([&pager](int page, int pages) { return pager.pageNumber(page, pages); });
    m_pager.reset();
    m_pdf.reset();
    return ok;
}

void PdfTableSink::cancel()
{
    m_pager.reset();
    if (m_pdf)
        m_pdf->cancel();
    m_pdf.reset();
}

int PdfTableSink::pages() const
{
    return m_pager ? m_pager->pages() : 0;
}

// ---------------------------------------------------------------- output

bool writePagesToPdf(const QList<Report>& pages, const QString& fileName)
{
    // The renderer takes pointers, and these point into the caller's list. The loop has to take
    // each page by reference, as the address of a copy would be dead after one turn.
    QList<const Report*> each;
    for (const Report& page : pages)
        each << &page;
    return renderReportsToPdf(each, fileName);
}

namespace {

// A spreadsheet runs a cell that begins with =, +, - or @ as a formula (a
// payer's name typed as "=HYPERLINK(...)" would); a leading apostrophe keeps
// it text. Amounts stay numbers: "-5,00" is no formula.
QString spreadsheetSafe(const QString& cell)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?\\d+(?:[.,]\\d+)?$"));
    if (cell.isEmpty() || !QStringView(u"=+-@").contains(cell.front()) || number.match(cell).hasMatch())
        return cell;
    return QLatin1Char('\'') + cell;
}

} // namespace

namespace {

void appendCsvLine(QByteArray& out, const QStringList& row)
{
    QStringList cells;
    for (QString c : row) {
        c = spreadsheetSafe(c);
        if (c.contains(QLatin1Char(';')) || c.contains(QLatin1Char('"')) || c.contains(QLatin1Char('\n'))
            || c.contains(QLatin1Char('\r')))
            c = QLatin1Char('"') + c.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        cells << c;
    }
    out += cells.join(QLatin1Char(';')).toUtf8() + "\r\n";
}

constexpr qsizetype kCsvChunk = 1 << 16;

} // namespace

bool writeCsv(const QList<QStringList>& rows, const QString& fileName)
{
    QByteArray out("\xEF\xBB\xBF");
    for (const QStringList& row : rows)
        appendCsvLine(out, row);
    // Whole or not at all: the old file stays until the new one is written.
    WholeFile f(fileName);
    if (!f.open())
        return false;
    if (f.device()->write(out) != out.size()) {
        f.cancel();
        return false;
    }
    return f.commit();
}

CsvTableSink::CsvTableSink(const QString& fileName) : m_fileName(fileName) {}

CsvTableSink::~CsvTableSink()
{
    cancel();
}

bool CsvTableSink::begin(const TableDocument& head)
{
    m_file = std::make_unique<WholeFile>(m_fileName);
    m_failed = !m_file->open();
    if (m_failed)
        return false;
    m_buffer = QByteArray("\xEF\xBB\xBF");
    QStringList titles;
    for (const TableColumn& c : head.columns)
        titles << c.title;
    if (!titles.join(QString()).isEmpty())
        appendCsvLine(m_buffer, titles);
    return true;
}

bool CsvTableSink::flush()
{
    if (m_failed || !m_file)
        return false;
    if (m_file->device()->write(m_buffer) != m_buffer.size())
        m_failed = true;
    m_buffer.clear();
    return !m_failed;
}

bool CsvTableSink::row(const TableRow& row)
{
    if (m_failed || !m_file)
        return false;
    if (row.kind != TableRow::Kind::Section)
        appendCsvLine(m_buffer, row.cells);
    return m_buffer.size() < kCsvChunk || flush();
}

bool CsvTableSink::finish(const QStringList&)
{
    if (!flush()) {
        cancel();
        return false;
    }
    const bool ok = m_file->commit();
    m_file.reset();
    return ok;
}

void CsvTableSink::cancel()
{
    if (m_file)
        m_file->cancel();
    m_file.reset();
}

bool writeTable(const TableDocument& doc, TableSink& sink)
{
    if (!sink.begin(doc)) {
        sink.cancel();
        return false;
    }
    for (const TableRow& r : doc.rows)
        if (!sink.row(r)) {
            sink.cancel();
            return false;
        }
    if (!sink.finish(doc.footer)) {
        sink.cancel();
        return false;
    }
    return true;
}

// Walks through the text one character at a time, with quoted telling whether separators and line
// breaks are plain text. A file that cannot be opened gives an empty list, just as an empty file
// does.
QList<QStringList> readCsv(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = f.readAll();
    // Left in place, the mark would become part of the first cell.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (quoted) {
            if (ch == QLatin1Char('"')) {
                // Two quotes in a row stand for one, and ++i steps over the second. A single quote
                // ends the quoted part. So "a""b;c" comes back as a"b;c.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    cell += ch;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                cell += ch;
            }
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
        } else if (ch == QLatin1Char(';')) {
            row << cell;
            cell.clear();
        } else if (ch == QLatin1Char('\n')) {
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
        } else if (ch != QLatin1Char('\r')) {
            // Carriage returns outside quotes are dropped, so lines may end in CR LF or in LF
            // alone. Inside quotes they are kept as part of the cell.
            cell += ch;
        }
    }
    // Picks up a last line that has no line break. After a file that ends in one, cell and row are
    // both empty and no extra row appears.
    if (!cell.isEmpty() || !row.isEmpty())
        rows << (row << cell);
    return rows;
}

void previewPages(const QList<Report>& pages, QWidget* parent)
{
    if (pages.isEmpty())
        return;
    // A test's preview takes each page; on screen one dialog shows them all.
    if (!dynamic_cast<DialogReportPreview*>(&ReportPreview::instance()) || pages.size() == 1) {
        for (const Report& p : pages)
            ReportPreview::instance().preview(p, parent);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, pages.first());
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Предварительный просмотр"));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&pages](QPrinter* p) {
        QPainter painter(p);
        for (int i = 0; i < pages.size(); ++i) {
            if (i > 0)
                p->newPage();
            paintReport(painter, pages[i]);
        }
    });
    if (QToolBar* bar = dialog.findChild<QToolBar*>()) {
        bar->addSeparator();
        QAction* savePdf = bar->addAction(QStringLiteral("Сохранить в PDF"));
        savePdf->setObjectName(QStringLiteral("SavePdfAction"));
        QObject::connect(savePdf, &QAction::triggered, &dialog, [&pages, &dialog] {
            const QString file = askPdfFileName(&dialog, pages.first().name() + QStringLiteral(".pdf"));
            if (!file.isEmpty() && !writePagesToPdf(pages, file))
                QMessageBox::critical(&dialog, QStringLiteral("Ошибка"), QStringLiteral("Не удалось записать файл ") + file);
        });
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}
