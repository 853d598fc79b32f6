// The cash book on the scale-1 demo, each figure beside the same work done
// bare, medians of runs taken in turns (bench::interleaved).
//
// sheet of the day: CashBook::sheet of one desk's day with 2,000 orders (the
//   day before closed, as a cashier closes every day); bare: the same order
//   statement the book runs, read forward-only with every value held.
// totals of the day: CashBook::totals of that day; bare: the database's own
//   GROUP BY of the same cash and non-cash orders by target and payment type.
// close after a year: CashBook::closeDay of that day when the desk's first
//   balance is a year back and no day since was ever closed; bare: the same
//   statements the close needs, run bare: the last close, the first balance,
//   the year's cash sum and cash days by aggregates, the day's orders, and
//   the stored row (on a server: its close function, which does all of it).
//   Another desk closed the day before, so the history is sealed up to then;
//   the first seal of a database (its whole history) is printed apart.
//
// usage: bench_cashbook [DIR | pg:HOST:PORT/DB]
//   DIR holding zkr.sqlite from `zkr-demo --scale 1 DIR` is reused (a copy is
//   worked on); any other DIR is made with it. A PostgreSQL database holding
//   `zkr-demo --pg HOST:PORT/DB --scale 1` is worked on in place (the bench's
//   own rows are taken out again); the user is ZKR_PG_USER (postgres).
#include "BenchTargets.h"
#include "BenchTiming.h"
#include "CashBook.h"
#include "Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <cstdio>

namespace {

const QDate kDay(2027, 3, 10);   // a day the demo leaves empty

void line(const char* measure, const bench::Medians& m, const char* bareWhat)
{
    std::printf("%-22s ratio %5.2f (ours %8.1f ms, bare %8.1f ms; bare: %s)\n", measure,
                m.bare > 0 ? m.ours / m.bare : 0.0, m.ours, m.bare, bareWhat);
}

// Runs a statement forward-only and holds every value of every row.
int readAll(Connection& c, const QString& sql, const QVariantMap& params = {})
{
    QSqlQuery q(c.database());
    q.setForwardOnly(true);
    q.prepare(sql);
    for (auto it = params.begin(); it != params.end(); ++it)
        q.bindValue(QLatin1Char(':') + it.key(), c.dialect().bindValue(it.value()));
    if (!q.exec())
        qFatal("bare statement failed: %s", qPrintable(sql));
    int rows = 0;
    const int columns = q.record().count();
    QVariantList values;
    while (q.next()) {
        values.clear();
        for (int i = 0; i < columns; ++i)
            values << q.value(i);
        ++rows;
    }
    return rows;
}

QString orderSql(const char* table, const char* key, int dir, const QString& extra)
{
    return QStringLiteral(
               "SELECT o.%2 AS id, %3 AS dir, o.p103, o.p104, o.p104_1, o.p102, o.id_v_opl, v.p105, "
               "COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol) AS payer, sh.shet, o.id_uslug, u.uslugi, "
               "o.ZKR_USER FROM %1 o LEFT JOIN s_fio s ON s.id_student = o.id_student "
               "LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher "
               "LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug "
               "LEFT JOIN shet sh ON sh.id_shet = u.id_shet LEFT JOIN v_opl v ON v.id_v_opl = o.id_v_opl "
               "WHERE o.id_kassa = :kassa AND o.p103 >= :from AND o.p103 < :to%4")
        .arg(QLatin1String(table), QLatin1String(key))
        .arg(dir)
        .arg(extra);
}

ConnectionInfo targetInfo(const QString& target, QTemporaryDir& temp)
{
    if (const auto pg = bench::pgTarget(target))
        return *pg;
    const QString dir = bench::scaleOneDemo(target, temp, QStringLiteral(ZKR_DEMO_EXE));
    const QString file = temp.path() + QStringLiteral("/zkr.sqlite");
    if (!QFile::copy(dir + QStringLiteral("/zkr.sqlite"), file))
        qFatal("cannot copy the demo");
    ConnectionInfo info;
    info.backend = Backend::SQLite;
    info.database = file;
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/bench_cashbook-XXXXXX"));
    const ConnectionInfo info = targetInfo(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), temp);
    Connection c;
    c.open(info);
    const bool server = info.backend != Backend::SQLite;
    const QVariantMap dayRange{{QStringLiteral("kassa"), 1}, {QStringLiteral("from"), kDay.startOfDay()},
                               {QStringLiteral("to"), kDay.addDays(1).startOfDay()}};
    auto cleanUp = [&] {
        c.exec(QStringLiteral("DELETE FROM ZKR_CashDayReopen WHERE id_kassa = 1"));
        c.exec(QStringLiteral("DELETE FROM ZKR_CashDay WHERE id_kassa = 1"));
        c.exec(QStringLiteral("DELETE FROM ZKR_CashOpening WHERE id_kassa = 1"));
        c.exec(QStringLiteral("DELETE FROM ZKR_CashDay WHERE id_kassa = 2 AND closed_by = 'petrov' AND row_hash = 'x'"));
    };
    cleanUp();

    // The day filled with 2,000 orders of desk 1 (one in ten an expense, one
    // in five non-cash) among the demo's two million.
    const int have = c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE id_kassa = 1 AND p103 >= :from AND p103 < :to"),
                              dayRange).toInt();
    const QVariant student = c.scalar(QStringLiteral("SELECT MIN(id_student) FROM Student"));
    c.begin();
    for (int i = have; i < 2000; ++i) {
        const bool expense = i % 10 == 9;
        QVariantMap row{{QStringLiteral("id_kassa"), 1},
                        {QStringLiteral("id_faculty"), 1},
                        {QStringLiteral("id_v_opl"), i % 5 == 4 ? 2 : 1},
                        {QStringLiteral("p102"), 1000.0 + i * 0.37},
                        {QStringLiteral("p103"), QDateTime(kDay, QTime(8, 0).addSecs(i * 15))},
                        {QStringLiteral("p104"), 100000 + i},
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

    // A year of the desk's orders before the day, none closed.
    const QDate firstDay = kDay.addYears(-1);
    CashBook(c).enterFirstOpening(1, firstDay, 0, QStringLiteral("ivanova"));
    const int yearOrders = c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE id_kassa = 1 AND p103 >= :from AND p103 < :to"),
                                    {{QStringLiteral("from"), firstDay.startOfDay()}, {QStringLiteral("to"), kDay.startOfDay()}})
                               .toInt();
    CashCount count;
    count.sum = 0;
    auto dropClose = [&](bool) {
        c.exec(QStringLiteral("DELETE FROM ZKR_CashDay WHERE id_kassa = 1 AND cash_date = :d"), {{QStringLiteral("d"), kDay}});
    };
    const QSet<int> cash = CashBook(c).cashPayTypes();
    QStringList cashList;
    for (int t : cash)
        cashList << QString::number(t);
    const QString cashIn = QStringLiteral(" AND id_v_opl IN (%1)").arg(cashList.join(QLatin1Char(',')));
    const QString tyiyn = server ? QStringLiteral("CAST(FLOOR(p102 * 100 + 0.5) AS bigint)")
                                 : QStringLiteral("CAST(ROUND(p102 * 100) AS INTEGER)");
    const QString dayOf = server ? QStringLiteral("CAST(p103 AS date)") : QStringLiteral("substr(p103, 1, 10)");
    const QVariantMap yearRange{{QStringLiteral("kassa"), 1}, {QStringLiteral("from"), firstDay.startOfDay()},
                                {QStringLiteral("to"), kDay.startOfDay()}};
    auto bareClose = [&] {
        if (server) {
            readAll(c, QStringLiteral("SELECT * FROM zkr_close_day(1, CAST(:d AS date), 0, NULL, 'bench', 'ivanova')"),
                    {{QStringLiteral("d"), kDay}});
            return;
        }
        readAll(c, QStringLiteral("SELECT cash_date, closing FROM ZKR_CashDay WHERE id_kassa = 1 AND cash_date < :d "
                                  "ORDER BY cash_date DESC LIMIT 1"), {{QStringLiteral("d"), kDay}});
        readAll(c, QStringLiteral("SELECT cash_date, balance FROM ZKR_CashOpening WHERE id_kassa = 1"));
        readAll(c, QStringLiteral("SELECT cash_date, sheet_no FROM ZKR_CashDay WHERE id_kassa = 1 AND cash_date >= :y "
                                  "AND cash_date < :d ORDER BY cash_date DESC, version DESC LIMIT 1"),
                {{QStringLiteral("y"), QDate(kDay.year(), 1, 1)}, {QStringLiteral("d"), kDay}});
        readAll(c, QStringLiteral("SELECT d, SUM(t) FROM (SELECT %1 AS d, %2 AS t FROM payment WHERE id_kassa = :kassa "
                                  "AND p103 >= :from AND p103 < :to%3 UNION ALL SELECT %1, -%2 FROM Expense "
                                  "WHERE id_kassa = :kassa AND p103 >= :from AND p103 < :to%3 AND COALESCE(Onul, 0) = 0) x "
                                  "GROUP BY d").arg(dayOf, tyiyn, cashIn),
                yearRange);
        readAll(c, orderSql("payment", "id_payment", 1, {}) + QStringLiteral(" UNION ALL ")
                       + orderSql("Expense", "id_expense", 0, QStringLiteral(" AND COALESCE(o.Onul, 0) = 0")),
                dayRange);
        c.exec(QStringLiteral("INSERT INTO ZKR_CashDay (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, "
                              "closing, receipt_count, expense_count, counted, variance, row_hash, closed_by) "
                              "VALUES (1, :d, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'ivanova')"),
               {{QStringLiteral("d"), kDay}});
    };
    // The first seal of a database covers its whole history, once.
    QElapsedTimer firstSeal;
    firstSeal.start();
    c.exec(QStringLiteral("INSERT INTO ZKR_CashDay (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, "
                          "closing, receipt_count, expense_count, counted, variance, row_hash, closed_by) "
                          "VALUES (2, :d, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 'petrov')"),
           {{QStringLiteral("d"), kDay.addDays(-1)}});
    const double firstSealMs = firstSeal.nsecsElapsed() / 1e6;
    const qint64 historyRows = c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_RowHistory")).toLongLong();
    // From here on the other desks close every day, as they do: desk 1's
    // close seals only what came since.
    const bench::Medians close = bench::interleaved(
        5, [&] { CashBook(c).closeDay(1, kDay, count, QStringLiteral("bench"), QStringLiteral("ivanova")); }, bareClose,
        dropClose);
    dropClose(true);

    // The day before closed, as every day is: the sheet's number and opening
    // come from the stored close.
    const QDate before = kDay.addDays(-1);
    count.sum = CashBook(c).sheet(1, before).closing();
    CashBook(c).closeDay(1, before, count, {}, QStringLiteral("ivanova"));
    Sheet sheet;
    const bench::Medians sheetM = bench::interleaved(
        7, [&] { sheet = CashBook(c).sheet(1, kDay); },
        [&] {
            readAll(c, orderSql("payment", "id_payment", 1, {}) + QStringLiteral(" UNION ALL ")
                           + orderSql("Expense", "id_expense", 0, QStringLiteral(" AND COALESCE(o.Onul, 0) = 0")),
                    dayRange);
        });
    const bench::Medians totals = bench::interleaved(
        7, [&] { CashBook(c).totals(1, kDay, kDay); },
        [&] {
            for (const char* t : {"payment", "Expense"}) {
                for (const char* by : {"id_uslug", "id_v_opl"})
                    readAll(c, QStringLiteral("SELECT %2, COUNT(*), SUM(%3) FROM %1 WHERE id_kassa = :kassa AND p103 >= :from "
                                              "AND p103 < :to%4 GROUP BY %2")
                                   .arg(QLatin1String(t), QLatin1String(by), tyiyn,
                                        QLatin1String(t) == QLatin1String("Expense") ? QStringLiteral(" AND COALESCE(Onul, 0) = 0")
                                                                                    : QString()),
                            dayRange);
            }
        });

    std::printf("%s, desk 1, day %s: %lld sheet rows, sheet %d; %d payments in the year before, none closed\n",
                server ? "pgsql" : "sqlite", qPrintable(kDay.toString(Qt::ISODate)), static_cast<long long>(sheet.rows.size()),
                sheet.sheetNo, yearOrders);
    line("sheet of the day", sheetM, "the same order statement, every value held");
    line("totals of the day", totals, "GROUP BY target and by payment type of the same orders");
    line("close after a year", close,
         server ? "the server's close function called bare" : "the close's statements, aggregates for the year");
    std::printf("first seal of a database  %.1f ms over %lld history rows (once, at its first close)\n", firstSealMs,
                static_cast<long long>(historyRows));

    // The bench's own rows out again (a server database is worked on in place).
    c.begin();
    cleanUp();
    c.exec(QStringLiteral("DELETE FROM payment WHERE id_kassa = 1 AND p103 >= :from AND p103 < :to AND p104 >= 100000"), dayRange);
    c.exec(QStringLiteral("DELETE FROM Expense WHERE id_kassa = 1 AND p103 >= :from AND p103 < :to AND p104 >= 100000"), dayRange);
    c.commit();
    c.close();
    return 0;
}
