#include "OfficeCharts.h"

#include "CashBook.h"
#include "Connection.h"
#include "Report.h"
#include "ReportPainter.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QValueAxis>
#include <algorithm>

namespace {

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

double som(qint64 tyiyn)
{
    return double(tyiyn) / 100.0;
}

QList<QPair<QString, qint64>> sorted(const QHash<QString, qint64>& sums)
{
    QList<QPair<QString, qint64>> out;
    for (auto it = sums.begin(); it != sums.end(); ++it)
        if (it.value() != 0)
            out << qMakePair(it.key(), it.value());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    return out;
}

// A pie keeps its eight largest slices and one "Прочие" for the rest.
QPieSeries* pie(const QList<QPair<QString, qint64>>& parts)
{
    auto* s = new QPieSeries;
    qint64 rest = 0, all = 0;
    for (const auto& p : parts)
        all += p.second;
    for (int i = 0; i < parts.size(); ++i) {
        if (i >= 8) {
            rest += parts[i].second;
            continue;
        }
        QPieSlice* slice = s->append(QStringLiteral("%1 — %2 %").arg(parts[i].first).arg(
                                         QString::number(all ? 100.0 * double(parts[i].second) / double(all) : 0, 'f', 1)
                                             .replace(u'.', u',')),
                                     som(parts[i].second));
        slice->setLabelVisible(false);
    }
    if (rest > 0)
        s->append(QStringLiteral("Прочие"), som(rest));
    return s;
}

} // namespace

QString academicYearOf(Connection& c, const QDate& day)
{
    const int start = day.month() >= 9 ? day.year() : day.year() - 1;
    return c.scalar(QStringLiteral("SELECT p32 FROM a_year WHERE u_god = :y"), {{QStringLiteral("y"), start}}).toString().trimmed();
}

OfficeChartData officeChartData(Connection& c, const QList<int>& desks, const QDate& from, const QDate& to)
{
    OfficeChartData d;
    d.from = from;
    d.to = to;
    if (desks.isEmpty())
        return d;
    QStringList keys;
    for (int k : desks)
        keys << QString::number(k);
    for (const auto& r : c.select(QStringLiteral("SELECT id_kassa, name FROM Kassa WHERE id_kassa IN (%1)").arg(keys.join(u','))).rows)
        d.desks.insert(r.value(0).toInt(), r.value(1).toString().trimmed());
    const QString day = c.dialect().dayOf(QStringLiteral("p103"));
    const QString tyiyn = c.dialect().tyiyn(QStringLiteral("p102"));
    for (const auto& r : c.select(QStringLiteral("SELECT id_kassa, %1, SUM(%2) FROM payment WHERE id_kassa IN (%3) "
                                                 "AND p103 >= :a AND p103 < :b GROUP BY id_kassa, %1")
                                      .arg(day, tyiyn, keys.join(u',')),
                                  {{QStringLiteral("a"), from.startOfDay()}, {QStringLiteral("b"), to.addDays(1).startOfDay()}})
                           .rows)
        d.receiptsByDay[dateTimeValue(r.value(1)).date()][r.value(0).toInt()] += r.value(2).toLongLong();
    // The splits are the desks' day totals summed.
    CashBook book(c);
    QHash<QString, qint64> targets, types;
    for (int k : desks)
        for (const TotalLine& t : book.totals(k, from, to)) {
            if (t.acquirerFee)
                continue;
            (t.byTarget ? targets : types)[t.name.isEmpty() ? QStringLiteral("без назначения") : t.name] += t.receipts;
        }
    d.byTarget = sorted(targets);
    d.byPayType = sorted(types);
    return d;
}

void readDebtors(Connection& c, int userId, OfficeChartData& data)
{
    data.yearName = academicYearOf(c, data.to);
    data.debtors.clear();
    if (!data.yearName.isEmpty())
        for (const DebtorLine& l : CashBook(c).debtors(userId, data.yearName))
            data.debtors[l.faculty][l.course] += l.remaining;
    data.debtorsRead = true;
}

QString chartTitle(OfficeChart which)
{
    switch (which) {
    case OfficeChart::ReceiptsByDay:
        return QStringLiteral("Поступления по дням и кассам");
    case OfficeChart::ByTarget:
        return QStringLiteral("Поступления по целевым назначениям");
    case OfficeChart::ByPayType:
        return QStringLiteral("Поступления по видам оплаты");
    case OfficeChart::Debtors:
        return QStringLiteral("Задолженность по факультетам и курсам");
    }
    return {};
}

QChart* buildChart(OfficeChart which, const OfficeChartData& data)
{
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    QString title = chartTitle(which);
    title += data.from == data.to ? QStringLiteral(" за %1").arg(ru(data.from))
                                  : QStringLiteral(" с %1 по %2").arg(ru(data.from), ru(data.to));
    if (which == OfficeChart::Debtors)
        title = chartTitle(which) + QStringLiteral(", %1 уч. год").arg(data.yearName);
    chart->setTitle(title);
    chart->legend()->setAlignment(which == OfficeChart::ReceiptsByDay || which == OfficeChart::Debtors ? Qt::AlignBottom
                                                                                                       : Qt::AlignRight);
    if (which == OfficeChart::ByTarget || which == OfficeChart::ByPayType) {
        chart->addSeries(pie(which == OfficeChart::ByTarget ? data.byTarget : data.byPayType));
        return chart;
    }
    auto* bars = new QBarSeries;
    QStringList categories;
    double top = 0;
    if (which == OfficeChart::ReceiptsByDay) {
        // Every day of the period has its place, so a desk's quiet day shows.
        QList<QDate> days;
        for (QDate d = data.from; d <= data.to && days.size() < 400; d = d.addDays(1))
            days << d;
        for (const QDate& d : days)
            categories << (days.size() > 1 ? d.toString(QStringLiteral("dd.MM")) : ru(d));
        for (auto desk = data.desks.begin(); desk != data.desks.end(); ++desk) {
            auto* set = new QBarSet(desk.value());
            for (const QDate& d : days) {
                const double v = som(data.receiptsByDay.value(d).value(desk.key()));
                *set << v;
                top = std::max(top, v);
            }
            bars->append(set);
        }
    } else {
        QSet<QString> courses;
        for (const auto& f : data.debtors)
            for (auto it = f.begin(); it != f.end(); ++it)
                courses.insert(it.key());
        QStringList courseList = courses.values();
        std::sort(courseList.begin(), courseList.end());
        categories = data.debtors.keys();
        for (const QString& course : courseList) {
            auto* set = new QBarSet(course);
            for (const QString& faculty : categories) {
                const double v = som(data.debtors.value(faculty).value(course));
                *set << v;
                top = std::max(top, v);
            }
            bars->append(set);
        }
    }
    chart->addSeries(bars);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    if (categories.size() > 16)
        x->setLabelsAngle(-90);
    chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(x);
    auto* y = new QValueAxis;
    y->setRange(0, top > 0 ? top * 1.08 : 1);
    y->applyNiceNumbers();
    y->setLabelFormat(QStringLiteral("%.0f"));
    y->setTitleText(QStringLiteral("сом"));
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(y);
    return chart;
}

QImage renderChart(QChart* chart, const QSize& size, double scale)
{
    QGraphicsScene scene;
    scene.addItem(chart);
    chart->resize(size);
    QImage image(QSize(int(size.width() * scale), int(size.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        scene.render(&p, QRectF(QPointF(0, 0), QSizeF(image.size())), QRectF(QPointF(0, 0), QSizeF(size)));
    }
    scene.removeItem(chart);
    return image;
}

QList<Report> chartPages(const OfficeChartData& data, const QList<OfficeChart>& which)
{
    QList<Report> pages;
    for (OfficeChart w : which) {
        Report r(QStringLiteral("Сводка по кассам"));
        r.page().paper = QPageSize::A4;
        r.page().orientation = QPageLayout::Landscape;
        r.page().marginsMm = QMarginsF(12, 10, 10, 10);
        // Laid out as on a screen, drawn at about 150 dots per inch: sharp
        // on paper, small in a PDF.
        std::unique_ptr<QChart> chart(buildChart(w, data));
        ReportElement* e = r.addImage(QStringLiteral("Chart"), QRectF(0, 0, 275, 188));
        e->setImage(renderChart(chart.get(), QSize(1100, 752), 1.5));
        pages << r;
    }
    return pages;
}
