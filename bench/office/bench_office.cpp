// The office summary and the ledger of a month of the scale-1 demo (about
// 2,000,000 orders), against their bare queries, and the charts' first
// paint once their data are read.
//
// "ours" is officeSummary (both desks) and Ledger::entries over the month;
// "bare" runs the statements they send, with every value of every row read
// and nothing made of them: for the summary the cash book's day totals per
// desk, the desk's orders (the gaps are found in them), its days with
// orders, its closes and the audit's counts; for the ledger the one select
// of the month's orders with their targets and accounts. Medians of
// interleaved runs; ratio = ours / bare. A chart's first paint: building it
// from the data read and drawing it into a window-sized image.
//
// usage: bench_office DIR   (DIR holds zkr.sqlite of `zkr-demo --scale 1 DIR`;
//   it is read only, so work on a copy if others use it)
#include "BenchTiming.h"
#include "CashBook.h"
#include "Connection.h"
#include "Ledger.h"
#include "OfficeCharts.h"
#include "OfficeReport.h"

#include <QApplication>
#include <QChart>
#include <QDir>
#include <cstdio>
#include <memory>

namespace {

const QDate kFrom(2026, 11, 1), kTo(2026, 11, 30);

void readAll(Connection& c, const QString& sql, const QVariantMap& p)
{
    const ResultSet rs = c.select(sql, p);
    qint64 n = 0;
    for (const auto& r : rs.rows)
        for (const QVariant& v : r)
            n += v.isNull() ? 0 : 1;
    if (n < 0)
        std::printf("?");
}

QString orderSelect(bool receipt)
{
    const QString t = receipt ? QStringLiteral("payment") : QStringLiteral("Expense");
    const QString key = receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense");
    return QStringLiteral(
               "SELECT o.%2, %3, o.p103, o.p104, o.p104_1, o.p102, o.id_v_opl, o.id_kassa, "
               "COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol), o.osnovanie, u.uslugi, sh.shet, sh.shet2, u.proc2 "
               "FROM %1 o LEFT JOIN s_fio s ON s.id_student = o.id_student "
               "LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher "
               "LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug "
               "LEFT JOIN shet sh ON sh.id_shet = u.id_shet WHERE o.id_kassa IN (%4) AND o.p103 >= :from AND o.p103 < :to%5")
        .arg(t, key, receipt ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("1,2"),
             receipt ? QString() : QStringLiteral(" AND COALESCE(o.Onul, 0) = 0"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::printf("usage: bench_office DIR\n");
        return 2;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    Connection c;
    ConnectionInfo info;
    info.backend = Backend::SQLite;
    info.database = dir + QStringLiteral("/zkr.sqlite");
    c.open(info);
    c.setClock([] { return QDateTime(QDate(2026, 12, 20), QTime(11, 0)); });
    c.exec(QStringLiteral("INSERT OR REPLACE INTO ZKR_LedgerAccount (kind, account) VALUES ('cash', '111010'), "
                          "('terminal', '112020'), ('bank', '113030')"));
    const QVariantMap range{{QStringLiteral("from"), kFrom.startOfDay()}, {QStringLiteral("to"), kTo.addDays(1).startOfDay()}};
    const QVariantMap deskRange{{QStringLiteral("a"), kFrom.startOfDay()}, {QStringLiteral("b"), kTo.addDays(1).startOfDay()}};
    const int runs = 5;

    int orders = 0;
    const bench::Medians office = bench::interleaved(
        runs, [&] { orders = int(officeSummary(c, {1, 2}, kFrom, kTo).desks.size()); },
        [&] {
            for (int k : {1, 2}) {
                QVariantMap p = deskRange;
                p.insert(QStringLiteral("k"), k);
                readAll(c, QStringLiteral("SELECT x.dir, x.id_uslug, x.id_v_opl, COUNT(*), SUM(x.t) FROM (SELECT 1 AS dir, id_uslug, "
                                          "id_v_opl, CAST(ROUND(p102 * 100) AS INTEGER) AS t FROM payment WHERE id_kassa = :k AND "
                                          "p103 >= :a AND p103 < :b UNION ALL SELECT 0, id_uslug, id_v_opl, CAST(ROUND(p102 * 100) "
                                          "AS INTEGER) FROM Expense WHERE id_kassa = :k AND p103 >= :a AND p103 < :b AND "
                                          "COALESCE(Onul, 0) = 0) x GROUP BY x.dir, x.id_uslug, x.id_v_opl"),
                        p);
                QVariantMap q = range;
                q.insert(QStringLiteral("kassa"), k);
                readAll(c, QStringLiteral("SELECT o.id_payment, 1, o.p103, o.p104, o.p104_1, o.p102, o.id_v_opl, v.p105, "
                                          "COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol), sh.shet, o.id_uslug, u.uslugi, "
                                          "o.ZKR_USER FROM payment o LEFT JOIN s_fio s ON s.id_student = o.id_student "
                                          "LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient LEFT JOIN t_fio t ON t.id_teacher = "
                                          "o.id_teacher LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel LEFT JOIN uslugi u ON "
                                          "u.id_uslug = o.id_uslug LEFT JOIN shet sh ON sh.id_shet = u.id_shet LEFT JOIN v_opl v ON "
                                          "v.id_v_opl = o.id_v_opl WHERE o.id_kassa = :kassa AND o.p103 >= :from AND o.p103 < :to"),
                        q);
                readAll(c, QStringLiteral("SELECT DISTINCT substr(p103, 1, 10) FROM payment WHERE id_kassa = :k AND p103 >= :a "
                                          "AND p103 < :b UNION SELECT DISTINCT substr(p103, 1, 10) FROM Expense WHERE id_kassa = :k "
                                          "AND p103 >= :a AND p103 < :b AND COALESCE(Onul, 0) = 0"),
                        p);
                readAll(c, QStringLiteral("SELECT cash_date, variance FROM ZKR_CashDay WHERE id_kassa = :k AND cash_date >= :a "
                                          "AND cash_date < :b"),
                        p);
            }
            readAll(c, QStringLiteral("SELECT id_kassa, SUM(corrections), SUM(deletions) FROM ZKR_AuditDay "
                                      "WHERE log_day >= :a AND log_day <= :b GROUP BY id_kassa"),
                    {{QStringLiteral("a"), kFrom}, {QStringLiteral("b"), kTo}});
        });
    std::printf("office summary, 2 desks, %s..%s: ours %.1f ms, bare %.1f ms, ratio %.2f\n",
                qPrintable(kFrom.toString(Qt::ISODate)), qPrintable(kTo.toString(Qt::ISODate)), office.ours, office.bare,
                office.ours / office.bare);

    int entries = 0;
    Ledger ledger(c);
    const bench::Medians led = bench::interleaved(
        runs, [&] { entries = int(ledger.entries({1, 2}, kFrom, kTo).size()); },
        [&] { readAll(c, orderSelect(true) + QStringLiteral(" UNION ALL ") + orderSelect(false), range); });
    std::printf("ledger, %d entries: ours %.1f ms, bare %.1f ms, ratio %.2f\n", entries, led.ours, led.bare, led.ours / led.bare);

    const OfficeChartData data = officeChartData(c, {1, 2}, kFrom, kTo);
    for (OfficeChart w : {OfficeChart::ReceiptsByDay, OfficeChart::ByTarget, OfficeChart::ByPayType}) {
        const double ms = bench::medianOf(runs, [&] {
            std::unique_ptr<QChart> chart(buildChart(w, data));
            renderChart(chart.get(), QSize(1240, 560));
        });
        std::printf("chart \"%s\": first paint %.1f ms\n", qPrintable(chartTitle(w)), ms);
    }
    (void)orders;
    return 0;
}
