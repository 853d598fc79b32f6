// Several desks of one cashier post at once, each on its own connection,
// through the posting's own order step.
#include "Connection.h"
#include "OrderNumbers.h"
#include "TestSupport.h"

#include <QMutex>
#include <QThread>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

// All four desks post under this one login, so they compete for a single series of numbers. The
// closing query filters on it too.
const QString kLogin = QStringLiteral("racer");
// Each post adds its loop index in seconds, so times run from 9:30:00 to 9:30:59 and stay on one
// day. A post falling on another day would belong to a different order slot.
const QDateTime kMoment(QDate(2026, 11, 3), QTime(9, 30));

} // namespace

class TestOrderNumbers : public QObject {
    Q_OBJECT
private slots:
    void racingDesks_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("table");
        QTest::newRow("sqlite receipts") << "sqlite" << "payment";
        QTest::newRow("sqlite expenses") << "sqlite" << "Expense";
        QTest::newRow("pgsql receipts") << "pgsql" << "payment";
        QTest::newRow("pgsql expenses") << "pgsql" << "Expense";
    }

    // Every desk proposes the number after the last one it posted itself, so
    // proposals collide all the time. Every post must land, each under its
    // own number, and the numbers run 1, 2, 3... without a gap.
    void racingDesks()
    {
        QFETCH(QString, backend);
        QFETCH(QString, table);
        if (backend == QLatin1String("pgsql") && !testsupport::havePostgres())
            QSKIP("no PostgreSQL cluster in this run");
        const ConnectionInfo info = backend == QLatin1String("pgsql")
                                        ? testsupport::pgFreshDatabase()
                                        : testsupport::sqliteInfo(testsupport::freshDemoDir());
        const QString key = table == QLatin1String("payment") ? QStringLiteral("id_payment") : QStringLiteral("id_expense");
        constexpr int desks = 4;
        constexpr int postsPerDesk = 60;

        // Guards errors and moved, which the desk threads write. The test thread reads them
        // without the lock, but not before every thread has been joined.
        QMutex mutex;
        QStringList errors;
        int moved = 0;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int d = 0; d < desks; ++d) {
            // d is captured by value because the loop changes it while the lambdas live on.
            // Everything else is captured by reference and stays valid because the function waits
            // for all threads before it returns.
            threads.emplace_back(QThread::create([&, d] {
                try {
                    Connection c;
                    c.open(info);
                    // Each desk starts by proposing 1. One desk can hold that number, so the other
                    // three first posts have to be moved, and moved ends above zero.
                    int next = 1;
                    for (int i = 0; i < postsPerDesk; ++i) {
                        QVariantMap row{{QStringLiteral("ZKR_USER"), kLogin},
                                        {QStringLiteral("p103"), kMoment.addSecs(i)},
                                        {QStringLiteral("id_v_opl"), 1},
                                        {QStringLiteral("id_kassa"), 1},
                                        {QStringLiteral("p102"), 100.0 + d},
                                        {QStringLiteral("P104"), next}};
                        // Each order gets its own transaction, so the desks interleave order by
                        // order instead of one desk holding the table for all its 60 posts.
                        Transaction tx(c);
                        const PostedOrder posted = insertOrder(c, 99, table, row, key);
                        tx.commit();
                        // The next proposal follows the number really stored, not the one asked
                        // for: a desk that proposes 5 and is posted as 8 proposes 9 next.
                        next = posted.used.toInt() + 1;
                        if (posted.moved()) {
                            QMutexLocker lock(&mutex);
                            ++moved;
                        }
                    }
                } catch (const DbError& e) {
                    // An error ends this desk's loop and is just recorded here. The verdict is
                    // left to the test's own thread, because QVERIFY inside the lambda would
                    // return from the lambda alone.
                    QMutexLocker lock(&mutex);
                    errors << QStringLiteral("desk %1: %2").arg(d).arg(e.text());
                }
            }));
        }
        // Threads are started in a second pass, after all have been created, so that the desks
        // begin close together.
        for (auto& t : threads)
            t->start();
        for (auto& t : threads)
            t->wait();
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QVERIFY(moved > 0);   // the desks really did collide

        Connection c;
        c.open(info);
        const QVariantMap who{{QStringLiteral("login"), kLogin}};
        const ResultSet r = c.select(
            QStringLiteral("SELECT count(*), count(DISTINCT p104), min(p104), max(p104) FROM %1 WHERE ZKR_USER = :login").arg(table),
            who);
        // With 4 desks and 60 posts each, 240 rows, 240 distinct numbers, minimum 1 and maximum
        // 240 together leave no room for a gap or a duplicate.
        QCOMPARE(r.value(0, 0).toInt(), desks * postsPerDesk);
        QCOMPARE(r.value(0, 1).toInt(), desks * postsPerDesk);
        QCOMPARE(r.value(0, 2).toInt(), 1);
        QCOMPARE(r.value(0, 3).toInt(), desks * postsPerDesk);
    }

    // The check runs before every post: on a year's orders it must be a seek
    // in the unique index, not a walk over all orders with the same number.
    void checkUsesTheOrderIndex_data() { racingDesks_data(); }
    void checkUsesTheOrderIndex()
    {
        QFETCH(QString, backend);
        QFETCH(QString, table);
        const bool pg = backend == QLatin1String("pgsql");
        if (pg && !testsupport::havePostgres())
            QSKIP("no PostgreSQL cluster in this run");
        Connection c;
        c.open(pg ? testsupport::pgFreshDatabase() : testsupport::sqliteInfo(testsupport::freshDemoDir()));
        const OrderSlot slot{table, kLogin, kMoment.date(), 1};
        QVariantMap params = orderSlotParams(c, slot);
        params.insert(QStringLiteral("num"), 7);
        const QString index = table == QLatin1String("payment") ? QStringLiteral("ux_payment_order")
                                                                : QStringLiteral("ux_expense_order");
        ResultSet plan;
        if (pg) {
            // EXPLAIN cannot be prepared there: the values go in as literals.
            QString sql = orderNumberCheckSql(c, slot);
            // The login is wrapped in plain quotes without escaping, which works because kLogin
            // contains no quote character.
            sql.replace(QStringLiteral(":login"), QLatin1Char('\'') + kLogin + QLatin1Char('\''))
                .replace(QStringLiteral(":day"), c.dialect().dateLiteral(slot.day))
                .replace(QStringLiteral(":v_opl"), QStringLiteral("1"))
                .replace(QStringLiteral(":num"), QStringLiteral("7"));
            c.exec(QStringLiteral("SET enable_seqscan = off"));   // a small table would be read whole anyway
            plan = c.select(QStringLiteral("EXPLAIN ") + sql);
        } else {
            plan = c.select(QStringLiteral("EXPLAIN QUERY PLAN ") + orderNumberCheckSql(c, slot), params);
        }
        QStringList lines;
        // The readable step is the last column on both backends: EXPLAIN returns a single column,
        // EXPLAIN QUERY PLAN puts its detail text last.
        for (const QVariantList& row : plan.rows)
            lines << row.constLast().toString();
        QVERIFY2(lines.join('\n').contains(index, Qt::CaseInsensitive), qPrintable(lines.join('\n')));
    }
};

// Runs without a GUI application object, since nothing here opens a window.
QTEST_GUILESS_MAIN(TestOrderNumbers)
#include "tst_ordernumbers.moc"
