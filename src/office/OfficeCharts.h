#pragma once
#include <QDate>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSize>
#include <QString>

class Connection;
class QChart;
class Report;

// What the charts of "Сводка по кассам" show, read once from the desks'
// cash books; the charts themselves are built from it without the database.
struct OfficeChartData {
    QDate from, to;
    QMap<int, QString> desks;                       // id_kassa: name
    QMap<QDate, QMap<int, qint64>> receiptsByDay;   // day: desk: tyiyn
    QList<QPair<QString, qint64>> byTarget;         // receipts per target, largest first
    QList<QPair<QString, qint64>> byPayType;        // receipts per payment type
    QString yearName;                               // the academic year of the debtors
    QMap<QString, QMap<QString, qint64>> debtors;   // faculty: course: remaining tyiyn
    bool debtorsRead = false;
};

// Receipts per day, target and payment type of the desks over [from, to].
OfficeChartData officeChartData(Connection& c, const QList<int>& desks, const QDate& from, const QDate& to);
// What the user's students of the period's academic year still owe, by
// faculty and course (the debtors list summed).
void readDebtors(Connection& c, int userId, OfficeChartData& data);
// The academic year a day falls in ("2026-2027": from September).
QString academicYearOf(Connection& c, const QDate& day);

// The charts; the caller owns them.
enum class OfficeChart { ReceiptsByDay, ByTarget, ByPayType, Debtors };
QString chartTitle(OfficeChart which);
QChart* buildChart(OfficeChart which, const OfficeChartData& data);
// The chart laid out at `size` and drawn into an image `scale` times as large.
QImage renderChart(QChart* chart, const QSize& size, double scale = 1.0);
// One A4 landscape page per chart, for printing and PDF beside the table.
QList<Report> chartPages(const OfficeChartData& data, const QList<OfficeChart>& which);
