// Our Dataset against a bare QSqlQuery doing the same work on one result of
// 100,000 rows. Prints "<measure> ratio <ours/bare>" lines, each the best of
// several runs, with the absolute times beside them.
#include "Collation.h"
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

namespace {

const int kRows = 100000;
const char* const kSql = "SELECT id_student, s_fio, p102, p103, id_group, id_rate FROM bench ORDER BY id_student";

double best(int runs, const std::function<void()>& f) {
    double b = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        b = std::min(b, double(t.nsecsElapsed()) / 1e6);
    }
    return b;
}

void report(const char* measure, double ours, double bare) {
    std::printf("%s ratio %.2f   (ours %.1f ms, bare %.1f ms)\n", measure, ours / bare, ours, bare);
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
    const double openOurs = best(5, [&] { ds.close(); ds.open(); });
    const double openBare = best(5, bareOpen);
    report("open", openOurs, openBare);

    double sink = 0;
    const double walkOurs = best(5, [&] {
        Field& f = ds[QStringLiteral("p102")];
        for (ds.first(); !ds.eof(); ds.next())
            sink += f.asFloat();
    });
    const double walkBare = best(5, [&] {
        for (const QVariantList& r : std::as_const(held))
            sink += r[2].toDouble();
    });
    report("walk", walkOurs, walkBare);

    const QString wanted = held[kRows - 10][1].toString();
    const double locOurs = best(5, [&] { ds.locate(QStringLiteral("s_fio"), wanted); });
    const double locBare = best(5, [&] {
        for (int i = 0; i < held.size(); ++i)
            if (held[i][1].toString() == wanted) {
                sink += i;
                break;
            }
    });
    report("locate", locOurs, locBare);

    const double sortOurs = best(3, [&] { ds.setSort(QString()); ds.setSort(QStringLiteral("s_fio")); });
    const double sortBare = best(3, [&] {
        QVector<int> idx(held.size());
        std::iota(idx.begin(), idx.end(), 0);
        std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
            return russianCompare(held[a][1].toString(), held[b][1].toString()) < 0;
        });
        sink += idx[0];
    });
    report("sort", sortOurs, sortBare);
    ds.setSort(QString());

    const double filtOurs = best(5, [&] {
        ds.setFiltered(false);
        ds.setFilter(QStringLiteral("id_rate = 3 AND p102 > 1000"));
        ds.setFiltered(true);
    });
    const double filtBare = best(5, [&] {
        QVector<int> rows;
        for (int i = 0; i < held.size(); ++i)
            if (held[i][5].toInt() == 3 && held[i][2].toDouble() > 1000)
                rows << i;
        sink += rows.size();
    });
    report("filter", filtOurs, filtBare);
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
        const double ours = best(3, [&] { countWith(conn.database()); });
        const double bare = best(3, [&] { countWith(plain); });
        report(names[k], ours, bare);
    }
    const double flOurs = best(5, [&] {
        ds.setFiltered(false);
        ds.setFilter(QStringLiteral("s_fio LIKE '*ива*'"));
        ds.setFiltered(true);
    });
    const double flBare = best(5, [&] {
        QVector<int> rows;
        for (int i = 0; i < held.size(); ++i)
            if (held[i][1].toString().contains(QStringLiteral("ива"), Qt::CaseInsensitive))
                rows << i;
        sink += rows.size();
    });
    report("filter like", flOurs, flBare);

    std::printf("rows %d filtered %d (checksum %.0f)\n", kRows, ds.recordCount(), sink > 0 ? 1.0 : 0.0);
    return 0;
}
