#include "OfficeWindow.h"

#include "CashBook.h"
#include "Connection.h"
#include "ErrorGuard.h"
#include "Prompter.h"
#include "ReportPreview.h"
#include "XlsxTableWriter.h"

#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

template <typename T> T* named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

QList<OfficeChart> OfficeWindow::charts()
{
    return {OfficeChart::ReceiptsByDay, OfficeChart::ByTarget, OfficeChart::ByPayType, OfficeChart::Debtors};
}

OfficeWindow::OfficeWindow(Connection& c, int userId, const QString& login, QWidget* parent)
    : QDialog(parent), m_c(c), m_userId(userId), m_login(login)
{
    setWindowTitle(QStringLiteral("Сводка по кассам"));
    resize(1280, 680);
    auto* root = new QVBoxLayout(this);
    Rights_Label = named(new QLabel(this), "Rights_Label");
    root->addWidget(Rights_Label);
    auto* top = new QHBoxLayout;
    const QDate today = m_c.clockNow().date();
    From_Edit = named(new QDateEdit(today, this), "From_Edit");
    To_Edit = named(new QDateEdit(today, this), "To_Edit");
    for (QDateEdit* e : {From_Edit, To_Edit}) {
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        e->setCalendarPopup(true);
    }
    ShowBtn = named(new QPushButton(QStringLiteral("Показать"), this), "ShowBtn");
    top->addWidget(new QLabel(QStringLiteral("С"), this));
    top->addWidget(From_Edit);
    top->addWidget(new QLabel(QStringLiteral("по"), this));
    top->addWidget(To_Edit);
    top->addWidget(ShowBtn);
    top->addStretch(1);
    root->addLayout(top);

    Pages = named(new QTabWidget(this), "Pages");
    auto* tablePage = new QWidget(Pages);
    auto* tl = new QVBoxLayout(tablePage);
    Office_Grid = named(new QTableWidget(tablePage), "Office_Grid");
    Office_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Office_Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Office_Grid->verticalHeader()->setVisible(false);
    Office_Grid->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    Office_Grid->horizontalHeader()->setMinimumHeight(46);
    tl->addWidget(Office_Grid, 1);
    Open_Label = named(new QLabel(tablePage), "Open_Label");
    Open_Label->setWordWrap(true);
    tl->addWidget(Open_Label);
    Pages->addTab(tablePage, QStringLiteral("Таблица"));
    const QStringList tabs{QStringLiteral("По дням"), QStringLiteral("По назначениям"), QStringLiteral("По видам оплаты"),
                           QStringLiteral("Должники")};
    for (int i = 0; i < charts().size(); ++i) {
        auto* view = new QChartView(Pages);
        view->setObjectName(QStringLiteral("Chart_View%1").arg(i + 1));
        view->setRenderHint(QPainter::Antialiasing);
        Chart_Views << view;
        Pages->addTab(view, tabs[i]);
    }
    root->addWidget(Pages, 1);

    auto* bottom = new QHBoxLayout;
    PrintBtn = named(new QPushButton(QStringLiteral("Печать"), this), "PrintBtn");
    PdfBtn = named(new QPushButton(QStringLiteral("Сохранить PDF"), this), "PdfBtn");
    PngBtn = named(new QPushButton(QStringLiteral("Сохранить PNG"), this), "PngBtn");
    XlsxBtn = named(new QPushButton(QStringLiteral("Сохранить .xlsx"), this), "XlsxBtn");
    CloseBtn = named(new QPushButton(QStringLiteral("Закрыть"), this), "CloseBtn");
    for (QPushButton* b : {PrintBtn, PdfBtn, PngBtn, XlsxBtn})
        bottom->addWidget(b);
    bottom->addStretch(1);
    bottom->addWidget(CloseBtn);
    root->addLayout(bottom);

    connect(ShowBtn, &QPushButton::clicked, this, &OfficeWindow::ShowBtnClick);
    connect(PrintBtn, &QPushButton::clicked, this, &OfficeWindow::PrintBtnClick);
    connect(PdfBtn, &QPushButton::clicked, this, &OfficeWindow::PdfBtnClick);
    connect(PngBtn, &QPushButton::clicked, this, &OfficeWindow::PngBtnClick);
    connect(XlsxBtn, &QPushButton::clicked, this, &OfficeWindow::XlsxBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(Pages, &QTabWidget::currentChanged, this, &OfficeWindow::pageChanged);

    guard([&] {
        m_desks = visibleDesks(m_c, m_login);
        const bool senior = CashBook(m_c).isSenior(m_login);
        Rights_Label->setText(senior ? QStringLiteral("Все кассы учреждения.")
                                     : QStringLiteral("Только ваша касса: сводку по всем кассам видит главный бухгалтер."));
        ShowBtnClick();
    });
}

OfficeWindow::~OfficeWindow() = default;

void OfficeWindow::ShowBtnClick()
{
    guard([&] {
        if (To_Edit->date() < From_Edit->date()) {
            Prompter::instance().notify(QStringLiteral("Дата \"по\" раньше даты \"с\"."));
            return;
        }
        m_summary = officeSummary(m_c, m_desks, From_Edit->date(), To_Edit->date());
        m_charts = officeChartData(m_c, m_desks, From_Edit->date(), To_Edit->date());
        fillGrid();
        fillCharts();
        if (Pages->currentIndex() == Pages->count() - 1)
            pageChanged(Pages->currentIndex());
    });
}

void OfficeWindow::fillGrid()
{
    const TableDocument doc = officeTable(m_summary);
    Office_Grid->clear();
    Office_Grid->setColumnCount(int(doc.columns.size()));
    Office_Grid->setRowCount(int(doc.rows.size()));
    QStringList titles;
    for (const TableColumn& col : doc.columns)
        titles << col.title;
    Office_Grid->setHorizontalHeaderLabels(titles);
    for (int r = 0; r < doc.rows.size(); ++r) {
        for (int c = 0; c < doc.columns.size(); ++c) {
            auto* item = new QTableWidgetItem(doc.rows[r].cells.value(c));
            item->setTextAlignment(doc.columns[c].align | Qt::AlignVCenter);
            if (doc.rows[r].kind == TableRow::Kind::Bold) {
                QFont f = item->font();
                f.setBold(true);
                item->setFont(f);
            }
            Office_Grid->setItem(r, c, item);
        }
    }
    // As wide as on paper, never narrower than the longest word of the
    // column's title (the header wraps at spaces only), and together as
    // wide as on paper: what the words need more is taken from the column
    // with the most to spare.
    const QFontMetrics header(Office_Grid->horizontalHeader()->font());
    QList<int> width, least;
    int paper = 0, total = 0;
    for (const TableColumn& col : doc.columns) {
        int word = 0;
        for (const QString& w : col.title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            word = std::max(word, header.horizontalAdvance(w));
        least << word + 14;
        width << std::max(int(col.widthMm * 4.5), least.last());
        paper += int(col.widthMm * 4.5);
        total += width.last();
    }
    int spare = 0;
    for (int c = 1; c < width.size(); ++c)
        if (width[c] - least[c] > width[spare] - least[spare])
            spare = c;
    if (!width.isEmpty() && total > paper)
        width[spare] = std::max(least[spare], width[spare] - (total - paper));
    for (int c = 0; c < width.size(); ++c)
        Office_Grid->setColumnWidth(c, width[c]);
    Office_Grid->resizeRowsToContents();
    const QStringList open = m_summary.openDesks();
    Open_Label->setStyleSheet(open.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
    Open_Label->setText(open.isEmpty() ? QStringLiteral("Все дни периода закрыты.") : open.join(QLatin1Char('\n')));
}

void OfficeWindow::fillCharts()
{
    for (int i = 0; i < charts().size(); ++i) {
        if (charts()[i] == OfficeChart::Debtors && !m_charts.debtorsRead)
            continue;
        QChart* old = Chart_Views[i]->chart();
        Chart_Views[i]->setChart(buildChart(charts()[i], m_charts));
        delete old;
    }
}

// The debtors list is the slow one: read when its page is first shown.
void OfficeWindow::pageChanged(int index)
{
    if (index != Pages->count() - 1 || m_charts.debtorsRead)
        return;
    guard([&] {
        readDebtors(m_c, m_userId, m_charts);
        fillCharts();
    });
}

QList<Report> OfficeWindow::pages()
{
    if (!m_charts.debtorsRead) {
        readDebtors(m_c, m_userId, m_charts);
        fillCharts();
    }
    QList<Report> out = officeTable(m_summary).pages();
    out << chartPages(m_charts, charts());
    return out;
}

bool OfficeWindow::savePdf(const QString& file)
{
    return writePagesToPdf(pages(), file);
}

bool OfficeWindow::savePng(const QString& file)
{
    if (!m_charts.debtorsRead) {
        readDebtors(m_c, m_userId, m_charts);
        fillCharts();
    }
    QList<int> which;
    const int page = Pages->currentIndex();
    if (page >= 1)
        which << page - 1;
    else
        for (int i = 0; i < charts().size(); ++i)
            which << i;
    const QFileInfo fi(file);
    for (int i : which) {
        std::unique_ptr<QChart> chart(buildChart(charts()[i], m_charts));
        const QString name = which.size() == 1 ? file
                                               : fi.dir().filePath(QStringLiteral("%1-%2.%3")
                                                                       .arg(fi.completeBaseName())
                                                                       .arg(i + 1)
                                                                       .arg(fi.suffix().isEmpty() ? QStringLiteral("png") : fi.suffix()));
        if (!renderChart(chart.get(), QSize(1100, 700), 1.5).save(name, "PNG"))
            return false;
    }
    return true;
}

bool OfficeWindow::saveXlsx(const QString& file)
{
    return writeTableXlsx(officeTable(m_summary), file);
}

void OfficeWindow::PrintBtnClick()
{
    guard([&] { previewPages(pages(), this); });
}

void OfficeWindow::PdfBtnClick()
{
    guard([&] {
        const QString file = askPdfFileName(this, QStringLiteral("Сводка по кассам.pdf"));
        if (!file.isEmpty() && !savePdf(file))
            Prompter::instance().notify(QStringLiteral("Не удалось записать файл ") + file);
    });
}

void OfficeWindow::PngBtnClick()
{
    guard([&] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить диаграмму"),
                                                          QStringLiteral("Сводка по кассам.png"),
                                                          QStringLiteral("Рисунок PNG (*.png)"));
        if (!file.isEmpty() && !savePng(file))
            Prompter::instance().notify(QStringLiteral("Не удалось записать файл ") + file);
    });
}

void OfficeWindow::XlsxBtnClick()
{
    guard([&] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить таблицу"),
                                                          QStringLiteral("Сводка по кассам.xlsx"),
                                                          QStringLiteral("Книга Excel (*.xlsx)"));
        if (!file.isEmpty() && !saveXlsx(file))
            Prompter::instance().notify(QStringLiteral("Не удалось записать файл ") + file);
    });
}
