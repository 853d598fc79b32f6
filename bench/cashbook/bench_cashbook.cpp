// The cash book on the scale-1 demo: the sheet and the totals of one day
// of one desk with 2,000 orders, each against its bare query.
//
// "bare" is a forward-only QSqlQuery running the day's order statement
// (the same joins for payer, account, target and payment type) and holding
// every value; for the totals also the server's own GROUP BY for comparison.
// The previous day is closed first, as a cashier closes every day, so the
// sheet's number and opening balance come from its stored sheet. Every
// figure is the best of 15 runs taken in turns in this one process; ratio = ours / bare.
//
// usage: bench_cashbook [DIR]
//   DIR holding zkr.sqlite from `zkr-demo --scale 1 DIR` is reused (a copy
//   is worked on); any other DIR is made with it.
#include "CashBook.h"
#include "Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstdio>
#include <functional>

namespace {

double best(int runs, const std::function<void()>& f)
{
    double b = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        b = std::min(b, double(t.nsecsElapsed()) / 1e6);
    }
    return b;
}

void line(const char* measure, double ours, double bare, const char* bareWhat)
{
    std::printf("%-34s ours %8.1f ms   bare %8.1f ms   ratio %5.2f   (bare: %s)\n", measure, ours, bare,
                bare > 0 ? ours / bare : 0.0, bareWhat);
}

QString bareSql(const char* table, const char* key, int dir)
{
    return QStringLiteral(
               "SELECT o.%2, %3, o.p103, o.p104, o.p104_1, o.p102, o.id_v_opl, v.p105, "
               "COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol), sh.shet, o.id_uslug, u.uslugi, o.ZKR_USER "
               "FROM %1 o LEFT JOIN s_fio s ON s.id_student = o.id_student "
               "LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher "
               "LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug "
               "LEFT JOIN shet sh ON sh.id_shet = u.id_shet LEFT JOIN v_opl v ON v.id_v_opl = o.id_v_opl "
               "WHERE o.id_kassa = 1 AND o.p103 >= '%4' AND o.p103 < '%5'")
        .arg(QLatin1String(table), QLatin1String(key))
        .arg(dir);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString dir = argc > 1 ? QDir(QString::fromLocal8Bit(argv[1])).absolutePath() : QString();
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/bench_cashbook-XXXXXX"));
    if (dir.isEmpty())
        dir = temp.path() + QStringLiteral("/demo");
    if (!QFileInfo::exists(dir + QStringLiteral("/zkr.sqlite"))) {
        std::printf("making the demo (zkr-demo --scale 1 %s) ...\n", qPrintable(dir));
        std::fflush(stdout);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(ZKR_DEMO_EXE), {QStringLiteral("--scale"), QStringLiteral("1"), dir});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            qFatal("zkr-demo failed");
    }
    const QString file = temp.path() + QStringLiteral("/zkr.sqlite");
    if (!QFile::copy(dir + QStringLiteral("/zkr.sqlite"), file))
        qFatal("cannot copy the demo");

    Connection c;
    ConnectionInfo info;
    info.backend = Backend::SQLite;
    info.database = file;
    c.open(info);

    // A day the demo leaves empty, filled with 2,000 orders of desk 1 (one in
    // ten an expense, one in five non-cash) among the demo's two million.
    const QDate day(2027, 3, 10);
    const int have = c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE id_kassa = 1 AND p103 >= :a AND p103 < :b"),
                              {{QStringLiteral("a"), day.startOfDay()}, {QStringLiteral("b"), day.addDays(1).startOfDay()}})
                         .toInt();
    const QVariant student = c.scalar(QStringLiteral("SELECT MIN(id_student) FROM Student"));
    c.begin();
    for (int i = have; i < 2000; ++i) {
        const bool expense = i % 10 == 9;
        QVariantMap row{{QStringLiteral("id_kassa"), 1},
                        {QStringLiteral("id_faculty"), 1},
                        {QStringLiteral("id_v_opl"), i % 5 == 4 ? 2 : 1},
                        {QStringLiteral("p102"), 1000.0 + i * 0.37},
                        {QStringLiteral("p103"), QDateTime(day, QTime(8, 0).addSecs(i * 15))},
                        {QStringLiteral("p104"), i + 1},
                        {QStringLiteral("id_uslug"), expense ? 10 : 1 + i % 8},
                        {QStringLiteral("ZKR_USER"), i % 3 ? QStringLiteral("ivanova") : QStringLiteral("petrov")}};
        if (i % 4)
            row.insert(QStringLiteral("id_student"), student);
        else
            row.insert(QStringLiteral("dopol"), QStringLiteral("Плательщик %1").arg(i));
        c.insert(expense ? QStringLiteral("Expense") : QStringLiteral("payment"), row,
                 expense ? QStringLiteral("id_expense") : QStringLiteral("id_payment"));
    }
    c.commit();
    CashBook book(c);
    const QDate before = day.addDays(-1);
    if (!book.firstOpening(1))
        book.enterFirstOpening(1, before, 0, QStringLiteral("ivanova"));
    CashCount count;
    count.sum = book.sheet(1, before).closing();
    book.closeDay(1, before, count, QStringLiteral("bench"), QStringLiteral("ivanova"));

    const QString from = sqliteDateTimeText(day.startOfDay()), to = sqliteDateTimeText(day.addDays(1).startOfDay());
    auto bare = [&](qint64* sum) {
        qint64 total = 0;
        int rows = 0;
        for (const auto& [t, k, d] : {std::tuple{"payment", "id_payment", 1}, std::tuple{"Expense", "id_expense", 0}}) {
            QSqlQuery q(c.database());
            q.setForwardOnly(true);
            if (!q.exec(bareSql(t, k, d).arg(from, to)))
                qFatal("bare query failed");
            while (q.next()) {
                QVariantList values;
                for (int i = 0; i < 13; ++i)
                    values << q.value(i);
                total += std::llround(values[5].toDouble() * 100);
                ++rows;
            }
        }
        if (sum)
            *sum = total;
        return rows;
    };
    // Taken in turns, so a busy machine weighs on both sides alike.
    int rows = 0;
    Sheet sheet;
    QList<TotalLine> totals;
    double bareMs = 1e18, sheetMs = 1e18, totalsMs = 1e18, groupMs = 1e18;
    for (int round = 0; round < 15; ++round) {
        bareMs = std::min(bareMs, best(1, [&] { rows = bare(nullptr); }));
        sheetMs = std::min(sheetMs, best(1, [&] { sheet = CashBook(c).sheet(1, day); }));
        totalsMs = std::min(totalsMs, best(1, [&] { totals = CashBook(c).totals(1, day, day); }));
        groupMs = std::min(groupMs, best(1, [&] {
            QSqlQuery q(c.database());
            q.setForwardOnly(true);
            q.exec(QStringLiteral("SELECT id_uslug, id_v_opl, COUNT(*), SUM(p102) FROM payment WHERE id_kassa = 1 "
                                  "AND p103 >= '%1' AND p103 < '%2' GROUP BY id_uslug, id_v_opl")
                       .arg(from, to));
            while (q.next()) {
            }
        }));
    }
    std::printf("day %s, desk 1: %d orders (%lld sheet rows), sheet %d\n", qPrintable(day.toString(Qt::ISODate)), rows,
                static_cast<long long>(sheet.rows.size()), sheet.sheetNo);
    line("sheet of the day", sheetMs, bareMs, "the day's order query, all values held");
    line("totals of the day", totalsMs, bareMs, "the day's order query, all values held");
    std::printf("%-34s      %8.1f ms   (the server's GROUP BY of payments alone)\n", "", groupMs);
    c.close();
    return 0;
}
