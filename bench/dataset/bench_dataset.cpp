// Our Dataset against a bare QSqlQuery doing the same work on one result of
// 100,000 rows. Prints "<measure> ratio <ours/bare>" lines with the absolute
// times beside them; every figure is the median of 7 runs taken in turns
// (ours, bare, bare, ours, ...).
#include "BenchTiming.h"
#include "Connection.h"
#include "Dataset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

const int kRows = 100000;
const char* const kSql = "SELECT id_student, s_fio, p102, p103, id_group, id_rate FROM bench ORDER BY id_student";

const int kRuns = 7;

using bench::elapsedMs;
using bench::median;

// Medians of runs taken in turns, so drift of the machine falls on both sides.
void compare(const char* measure, const std::function<void()>& ours, const std::function<void()>& bare,
             const char* bareIs = nullptr) {
    const bench::Medians m = bench::interleaved(kRuns, ours, bare);
    const double mo = m.ours, mb = m.bare;
    std::printf("%s ratio %.2f   (ours %.1f ms, bare %.1f ms%s%s)\n", measure, mo / mb, mo, mb, bareIs ? "; bare: " : "",
                bareIs ? bareIs : "");
    std::fflush(stdout);
}

void declare(Dataset& ds) {
    ds.setSql(QString::fromLatin1(kSql));
    ds.addDataField(QStringLiteral("id_student"), FieldType::Integer);
    ds.addDataField(QStringLiteral("s_fio"), FieldType::String, 100);
    ds.addDataField(QStringLiteral("p102"), FieldType::Float);
    ds.addDataField(QStringLiteral("p103"), FieldType::DateTime);
    ds.addDataField(QStringLiteral("id_group"), FieldType::Integer);
    ds.addDataField(QStringLiteral("id_rate"), FieldType::Integer);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Connection conn;
    ConnectionInfo ci;
    ci.database = dir.filePath(QStringLiteral("bench.sqlite"));
    QFile(ci.database).open(QIODevice::WriteOnly);
    conn.open(ci);
    conn.exec(QStringLiteral("CREATE TABLE bench (id_student INTEGER PRIMARY KEY, s_fio TEXT, p102 DOUBLE PRECISION, "
                             "p103 DATETIME, id_group INTEGER, id_rate INTEGER)"));
    static const char* const sur[] = {"Иванов", "Петров", "Сидоров", "Асанов", "Токтогулов", "Ёлкин", "Жумабеков", "Омуралиев"};
    static const char* const nam[] = {"Азамат", "Айгерим", "Бакыт", "Нурлан", "Жылдыз", "Мария", "Эрмек", "Чолпон"};
    {
        Transaction tx(conn);
        QSqlQuery q(conn.database());
        q.prepare(QStringLiteral("INSERT INTO bench VALUES (?, ?, ?, ?, ?, ?)"));
        quint32 seed = 12345;
        auto rnd = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 8) & 0xFFFF; };
        conn.exec(QStringLiteral("DELETE FROM bench"));
        for (int i = 1; i <= kRows; ++i) {
            q.bindValue(0, i);
            q.bindValue(1, QString::fromUtf8(sur[rnd() % 8]) + QLatin1Char(' ') + QString::fromUtf8(nam[rnd() % 8]) +
                               QStringLiteral(" %1").arg(i));
            q.bindValue(2, double(rnd() % 50000) + 0.5);
            q.bindValue(3, QStringLiteral("2026-%1-%2 00:00:00").arg(1 + rnd() % 12, 2, 10, QLatin1Char('0')).arg(1 + rnd() % 28, 2, 10, QLatin1Char('0')));
            q.bindValue(4, int(rnd() % 2000));
            q.bindValue(5, int(1 + rnd() % 5));
            q.exec();
        }
        tx.commit();
    }

    // The bare work: run the query and hold every value, as our open does.
    QVector<QVariantList> held;
    auto bareOpen = [&] {
        held.clear();
        QSqlQuery q(conn.database());
        q.setForwardOnly(true);
        q.exec(QString::fromLatin1(kSql));
        const int n = q.record().count();
        while (q.next()) {
            QVariantList r;
            r.reserve(n);
            for (int i = 0; i < n; ++i)
                r << q.value(i);
            held << r;
        }
    };
    Dataset ds(&conn, QStringLiteral("bench"));
    declare(ds);
    compare("open", [&] { ds.close(); ds.open(); }, bareOpen);

    double sink = 0;
    compare(
        "walk",
        [&] {
            Field& f = ds[QStringLiteral("p102")];
            for (ds.first(); !ds.eof(); ds.next())
                sink += f.asFloat();
        },
        [&] {
            for (const QVariantList& r : std::as_const(held))
                sink += r[2].toDouble();
        });

    const QString wanted = held[kRows - 10][1].toString();
    compare(
        "locate", [&] { ds.locate(QStringLiteral("s_fio"), wanted); },
        [&] {
            for (int i = 0; i < held.size(); ++i)
                if (held[i][1].toString() == wanted) {
                    sink += i;
                    break;
                }
        });

    // Both fold every name once into a key (case-folded, Ё beside Е) and
    // sort row numbers by the keys; ours also drops its old order first.
    compare(
        "sort",
        [&] {
            ds.setSort(QString());
            ds.setSort(QStringLiteral("s_fio"));
        },
        [&] {
            std::vector<std::u32string> folded(size_t(held.size()));
            for (int i = 0; i < held.size(); ++i)
                folded[size_t(i)] = russianSortKey(held[i][1].toString());
            std::vector<int> idx(size_t(held.size()));
            std::iota(idx.begin(), idx.end(), 0);
            std::stable_sort(idx.begin(), idx.end(),
                             [&](int a, int b) { return folded[size_t(a)] < folded[size_t(b)]; });
            sink += idx[0];
        },
        "names folded once, then sorted");
    ds.setSort(QString());

    // Ours reads the filter's text and evaluates it per row; the bare side
    // is the same condition written in C++ and compiled.
    compare(
        "filter",
        [&] {
            ds.setFiltered(false);
            ds.setFilter(QStringLiteral("id_rate = 3 AND p102 > 1000"));
            ds.setFiltered(true);
        },
        [&] {
            QVector<int> rows;
            for (int i = 0; i < held.size(); ++i)
                if (held[i][5].toInt() == 3 && held[i][2].toDouble() > 1000)
                    rows << i;
            sink += rows.size();
        },
        "compiled C++ predicate");
    // LIKE: our Unicode like() against SQLite's own (ASCII case folding) on a
    // plain connection, and the dataset filter against a bare contains().
    QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("plain"));
    plain.setDatabaseName(ci.database);
    plain.open();
    const QString pats[] = {QStringLiteral("%ива%"), QStringLiteral("%%%%%%%%%%"),
                            QStringLiteral("%а%а%а%а%а%а%а%а%а%а%б")};
    const char* const names[] = {"like '%ива%'", "like '%%%%%%%%%%'", "like 10 x '%а' then '%б'"};
    for (int k = 0; k < 3; ++k) {
        auto countWith = [&](QSqlDatabase db) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT COUNT(*) FROM bench WHERE s_fio LIKE ?"));
            q.addBindValue(pats[k]);
            q.exec();
            q.next();
            sink += q.value(0).toInt();
        };
        compare(names[k], [&] { countWith(conn.database()); }, [&] { countWith(plain); },
                "SQLite's built-in like()");
    }
    compare(
        "filter like",
        [&] {
            ds.setFiltered(false);
            ds.setFilter(QStringLiteral("s_fio LIKE '*ива*'"));
            ds.setFiltered(true);
        },
        [&] {
            QVector<int> rows;
            for (int i = 0; i < held.size(); ++i)
                if (held[i][1].toString().contains(QStringLiteral("ива"), Qt::CaseInsensitive))
                    rows << i;
            sink += rows.size();
        },
        "compiled C++ contains()");

    std::printf("rows %d filtered %d (checksum %.0f)\n", kRows, ds.recordCount(), sink > 0 ? 1.0 : 0.0);
    return 0;
}
