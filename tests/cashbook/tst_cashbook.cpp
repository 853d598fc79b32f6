// The cash book on the demo database: sheet sums, closing and reopening,
// the server's refusal, numbering, carried balances, number gaps, debtors.
#include "CashBook.h"
#include "CashBookReports.h"
#include "Clock.h"
#include "ReportPainter.h"
#include "Connection.h"
#include "DemoData.h"
#include "LoginProcedures.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <tuple>
#include <cmath>
#include <memory>

using namespace testsupport;

namespace {

// 2027 has no demo orders, so these days start empty.
const QDate kDay(2027, 3, 10);
// Looked for inside the database's error text with contains(), so the wording around it may differ
// between backends.
const QString kClosedText = QStringLiteral("День закрыт в кассовой книге");

} // namespace

class TestCashBook : public QObject {
    Q_OBJECT

private:
    // Null until openFresh() and again after cleanup(); db() dereferences it without a check.
    std::unique_ptr<Connection> m_c;
    // Kept after opening so that the PostgreSQL build can connect to the same database a second
    // time under another login.
    ConnectionInfo m_info;

    Connection& db() { return *m_c; }

    void openFresh()
    {
        m_c = std::make_unique<Connection>();
#ifdef ZKR_CASHBOOK_PG
        m_info = pgFreshDatabase();
#else
        m_info = sqliteInfo(freshDemoDir());
#endif
        m_c->open(m_info);
        // The connection's clock stands at 18:00 on the day after kDay, so code that asks it for
        // the time gets the same answer on every run.
        m_c->setClock([] { return QDateTime(QDate(2027, 3, 11), QTime(18, 0)); });
    }

    qint64 pay(Connection& c, const QDate& day, double amount, qint64 number, int vOpl = 1, int kassa = 1,
               const QString& user = QStringLiteral("ivanova"), const QString& payer = QStringLiteral("Плательщик"))
    {
        return payAt(c, QDateTime(day, QTime(10, 0).addSecs(int(number))), amount, number, vOpl, kassa, user, payer);
    }
    qint64 payAt(Connection& c, const QDateTime& at, double amount, qint64 number, int vOpl = 1, int kassa = 1,
                 const QString& user = QStringLiteral("ivanova"), const QString& payer = QStringLiteral("Плательщик"))
    {
        return c.insert(QStringLiteral("payment"),
                        {{QStringLiteral("id_kassa"), kassa}, {QStringLiteral("id_faculty"), 1},
                         {QStringLiteral("id_v_opl"), vOpl}, {QStringLiteral("p102"), amount},
                         {QStringLiteral("p103"), at},
                         {QStringLiteral("p104"), number}, {QStringLiteral("dopol"), payer},
                         {QStringLiteral("id_uslug"), 4}, {QStringLiteral("id_oplata"), 2},
                         {QStringLiteral("ZKR_USER"), user}},
                        QStringLiteral("id_payment"));
    }
    qint64 spend(Connection& c, const QDate& day, double amount, qint64 number, int vOpl = 1, int onul = 0,
                 int kassa = 1)
    {
        return c.insert(QStringLiteral("Expense"),
                        {{QStringLiteral("id_kassa"), kassa}, {QStringLiteral("id_faculty"), 1},
                         {QStringLiteral("id_v_opl"), vOpl}, {QStringLiteral("p102"), amount},
                         {QStringLiteral("p103"), QDateTime(day, QTime(12, 0))}, {QStringLiteral("p104"), number},
                         {QStringLiteral("dopol"), QStringLiteral("Получатель")}, {QStringLiteral("id_uslug"), 10},
                         {QStringLiteral("Onul"), onul}, {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                        QStringLiteral("id_expense"));
    }

    // The day's cash sums straight from the rows, rounding each as text.
    qint64 independentSum(const QString& table, const QDate& day)
    {
        // The range runs from midnight up to but not including the next midnight, so an order at
        // any time of the day is taken and the next day's first moment is not. Annulled rows are
        // filtered for Expense alone.
        const ResultSet rs = db().select(
            QStringLiteral("SELECT p102 FROM %1 WHERE id_kassa = 1 AND id_v_opl = 1 AND p103 >= :a AND p103 < :b%2")
                .arg(table, table == QLatin1String("Expense") ? QStringLiteral(" AND Onul = 0") : QString()),
            {{QStringLiteral("a"), day.startOfDay()}, {QStringLiteral("b"), day.addDays(1).startOfDay()}});
        qint64 sum = 0;
        // Goes through text instead of toTyiyn(), so a rounding error there cannot hide in both
        // sums: 100.1 becomes "100.10", then 10010. Rounding comes before adding, as the book must
        // do it.
        for (const auto& r : rs.rows)
            sum += QString::number(r.value(0).toDouble(), 'f', 2).remove(QLatin1Char('.')).toLongLong();
        return sum;
    }

    // Runs a plain statement and returns the server's refusal text, or empty.
    static QString refusal(Connection& c, const QString& sql, const QVariantMap& p = {})
    {
        try {
            c.exec(sql, p);
        } catch (const DbError& e) {
            return e.detail().isEmpty() ? e.text() : e.detail();
        }
        return {};
    }

    // A PDF's text as pdftotext reads it.
    static QString pdfText(const QString& pdf)
    {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QStringLiteral("pdftotext failed on ") + pdf;
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    static QByteArray bytes(const QString& file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The label texts of a page whose names start with prefix (their boxes left out).
    static QStringList texts(const Report& page, const QString& prefix)
    {
        QStringList out;
        for (const ReportElement* e : page.elements())
            if (e->isText() && e->name().startsWith(prefix))
                out << e->text();
        return out;
    }

private slots:
    void initTestCase()
    {
        // A senior's password is checked by the login's GET_USER on SQLite.
        installLoginProcedures();
#ifdef ZKR_CASHBOOK_PG
        ZKR_SKIP_WITHOUT_POSTGRES();
#endif
    }
    void cleanup()
    {
        if (m_c)
            m_c->close();
        m_c.reset();
    }

    // Comma and point are both decimal signs, blanks around the number are ignored, and a single
    // decimal means tens of tyiyn, so 7.5 gives 750. A third decimal is refused instead of
    // rounded. The tyiyn column is not looked at in the invalid rows.
    void amounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("tyiyn");
        QTest::addColumn<bool>("valid");
        QTest::newRow("comma") << QStringLiteral("1234,56") << qint64(123456) << true;
        QTest::newRow("point, one decimal") << QStringLiteral(" 7.5 ") << qint64(750) << true;
        QTest::newRow("whole") << QStringLiteral("30") << qint64(3000) << true;
        QTest::newRow("negative") << QStringLiteral("-0,05") << qint64(-5) << true;
        QTest::newRow("three decimals") << QStringLiteral("1,005") << qint64(0) << false;
        QTest::newRow("word") << QStringLiteral("сто") << qint64(0) << false;
    }
    // Parsing and formatting must undo each other: a valid amount is parsed, formatted and parsed
    // again, and has to come back as the same number of tyiyn.
    void amounts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, tyiyn);
        QFETCH(bool, valid);
        const auto v = parseTyiyn(text);
        // A mismatch returns from the test here, so the optional is dereferenced below only when
        // it holds a value.
        QCOMPARE(v.has_value(), valid);
        if (valid) {
            QCOMPARE(*v, tyiyn);
            QCOMPARE(parseTyiyn(formatTyiyn(*v)), v);
        }
        // Float columns: each amount rounds to the tyiyn before summing.
        QCOMPARE(toTyiyn(0.1) + toTyiyn(0.2), qint64(30));
        // The half tyiyn goes up, to 3334 and not 3333; the same amount is among the receipts of
        // the sheet test.
        QCOMPARE(toTyiyn(33.335), qint64(3334));
    }

    // Mixes orders that belong on the sheet with ones that differ in a single respect: type, day,
    // desk or annulment. The receipts are checked twice, against independentSum() and against
    // constants, 2013373 tyiyn in all. With the opening of 100000 and the expense of 5005 the day
    // closes at 2108368.
    void sheetSumsTheDaysCashRows()
    {
        openFresh();
        CashBook book(db());
        const QList<double> receipts{100.10, 0.1, 0.2, 33.335, 19999.99};
        qint64 n = 1;
        for (double a : receipts)
            pay(db(), kDay, a, n++);
        pay(db(), kDay, 500, n++, 2);                 // non-cash: not in the book
        pay(db(), kDay.addDays(1), 70, 1);            // next day
        pay(db(), kDay, 80, 1, 1, 2, QStringLiteral("petrov"));   // other desk
        spend(db(), kDay, 50.05, 1);
        spend(db(), kDay, 10, 2, 1, 1);               // annulled
        book.enterFirstOpening(1, kDay, 100000, QStringLiteral("ivanova"));

        const Sheet s = book.sheet(1, kDay);
        QCOMPARE(s.receipts, independentSum(QStringLiteral("payment"), kDay));
        QCOMPARE(s.expenses, independentSum(QStringLiteral("Expense"), kDay));
        QCOMPARE(s.receipts, qint64(10010 + 10 + 20 + 3334 + 1999999));
        QCOMPARE(s.opening, std::optional<qint64>(100000));
        QCOMPARE(s.closing(), 100000 + s.receipts - 5005);
        // Five cash receipts and one live expense; the four other rows must not show up even as
        // lines without a sum.
        QCOMPARE(s.rows.size(), 6);
        QVERIFY(s.rows.first().receipt);
        QVERIFY(!s.rows.last().receipt);
        QCOMPARE(s.rows.first().payer, QStringLiteral("Плательщик"));
        // A row's account is found from its id_uslug, which pay() sets to 4, through uslugi to
        // shet. The expected text is trimmed, so the sheet must deliver it without padding.
        QCOMPARE(s.rows.first().account, db().scalar(QStringLiteral(
            "SELECT sh.shet FROM uslugi u JOIN shet sh ON sh.id_shet = u.id_shet WHERE u.id_uslug = 4")).toString().trimmed());
        QCOMPARE(s.cashier, QStringLiteral("Иванова Е.В."));
        QCOMPARE(s.chiefAccountant, QStringLiteral("Абдыкадырова Н.Т."));
        // The demo data has no orders in 2027, so kDay is the first day of that year with any and
        // gets number 1.
        QCOMPARE(s.sheetNo, 1);
        QVERIFY(!s.closed);

        // The cash types are a setting: with type 2 as cash the non-cash row joins.
        db().exec(QStringLiteral("INSERT INTO ZKR_CashPayType (id_v_opl) VALUES (1)"));
        db().exec(QStringLiteral("INSERT INTO ZKR_CashPayType (id_v_opl) VALUES (2)"));
        // The sheet is read through a new CashBook after the setting has changed. The added 50000
        // is the 500 som row of type 2; type 1 is listed as well, so its receipts stay in.
        QCOMPARE(CashBook(db()).sheet(1, kDay).receipts, s.receipts + 50000);
    }

    void closeCountReopenClose()
    {
        openFresh();
        CashBook book(db());
        pay(db(), kDay, 1500.50, 1);
        spend(db(), kDay, 200, 1);
        ZKR_VERIFY_DB(book.enterFirstOpening(1, kDay, 1000, QStringLiteral("ivanova")));
        QVERIFY_THROWS_EXCEPTION(CashBookError, book.enterFirstOpening(1, kDay, 5, QStringLiteral("ivanova")));
        const qint64 expected = 1000 + 150050 - 20000;

        // Counted by notes and coins, 10 som short: a comment is required.
        CashCount count;
        count.pieces = {{100000, 1}, {20000, 1}, {10000, 1}, {50, 1}};
        QCOMPARE(count.total(), expected - 1000);
        QVERIFY_THROWS_EXCEPTION(CashBookError, book.closeDay(1, kDay, count, {}, QStringLiteral("ivanova")));
        QVERIFY(!book.isClosed(1, kDay));
        StoredSheet first;
        ZKR_VERIFY_DB(first = book.closeDay(1, kDay, count, QStringLiteral("Недостача"), QStringLiteral("ivanova")));
        QCOMPARE(first.variance, qint64(-1000));
        QVERIFY(book.isClosed(1, kDay));
        QVERIFY(!closedDayRefusal(db(), 1, kDay).isEmpty());
        QVERIFY(closedDayRefusal(db(), 2, kDay).isEmpty());
        QVERIFY(closedDayRefusal(db(), 1, kDay.addDays(1)).isEmpty());
        QVERIFY_THROWS_EXCEPTION(CashBookError, book.closeDay(1, kDay, count, QStringLiteral("x"), QStringLiteral("ivanova")));

        QVERIFY_THROWS_EXCEPTION(CashBookError, book.reopenDay(1, kDay, QStringLiteral("  "), QStringLiteral("ivanova")));
        ZKR_VERIFY_DB(book.reopenDay(1, kDay, QStringLiteral("Найден ордер"), QStringLiteral("petrov"),
                                     QStringLiteral("glavbuh"), QStringLiteral("glavbuh1")));
        QVERIFY(!book.isClosed(1, kDay));
        pay(db(), kDay, 10, 2);
        CashCount sum;
        sum.sum = expected + 1000;
        StoredSheet second;
        ZKR_VERIFY_DB(second = book.closeDay(1, kDay, sum, {}, QStringLiteral("ivanova")));
        QCOMPARE(second.variance, qint64(0));

        const QList<StoredSheet> v = book.versions(1, kDay);
        QCOMPARE(v.size(), 2);
        QCOMPARE(v[0].version, 1);
        QCOMPARE(v[0].counted, expected - 1000);
        QCOMPARE(v[0].countDetail, QStringLiteral("100000x1;20000x1;10000x1;50x1"));
        QCOMPARE(v[0].comment, QStringLiteral("Недостача"));
        QVERIFY(v[0].reopened);
        QCOMPARE(v[0].reopenReason, QStringLiteral("Найден ордер"));
        QCOMPARE(v[0].reopenedBy, QStringLiteral("glavbuh"));
        QCOMPARE(v[0].requestedBy, QStringLiteral("petrov"));
        QCOMPARE(v[1].version, 2);
        QCOMPARE(v[1].receipts, qint64(150050 + 1000));
        QCOMPARE(v[1].receiptCount, 2);
        QCOMPARE(v[1].counted, expected + 1000);
        QVERIFY(!v[1].reopened);
        QCOMPARE(v[1].sheetNo, v[0].sheetNo);
        QVERIFY(v[0].hash != v[1].hash);
        QCOMPARE(v[1].hash, book.sheet(1, kDay).rowHash());
        QCOMPARE(v[1].hash.size(), 64);

        // Each close stores its seal of the history, the later one no shorter.
        QCOMPARE(v[0].historyHead, first.historyHead);
        QCOMPARE(v[1].historyHead, second.historyHead);
        QCOMPARE(second.historyHead.size(), 64);
        QVERIFY(second.historyLastId >= first.historyLastId);
#ifndef ZKR_CASHBOOK_PG
        // One writer here, so a seal covers every row so far; the server
        // leaves out transactions still open anywhere in the cluster (other
        // tests' too), which a later close takes in.
        const qint64 lastPay = db().scalar(QStringLiteral("SELECT MAX(id_row_history) FROM ZKR_RowHistory "
                                                          "WHERE table_name = 'payment'")).toLongLong();
        QVERIFY(first.historyLastId < lastPay);
        QCOMPARE(second.historyLastId, lastPay);
        QVERIFY(first.historyHead != second.historyHead);
#else
        QVERIFY(db().scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());
#endif
    }

    void serverRefusesClosedDay()
    {
        openFresh();
        CashBook book(db());
        const qint64 p = pay(db(), kDay, 100, 1);
        const qint64 e = spend(db(), kDay, 20, 1);
        const qint64 other = pay(db(), kDay.addDays(1), 5, 1);
        book.enterFirstOpening(1, kDay, 0, QStringLiteral("ivanova"));
        CashCount c;
        c.sum = 8000;
        ZKR_VERIFY_DB(book.closeDay(1, kDay, c, {}, QStringLiteral("ivanova")));

        const QVariantMap day{{QStringLiteral("d"), QDateTime(kDay, QTime(15, 0))},
                              {QStringLiteral("n"), QDateTime(kDay.addDays(1), QTime(15, 0))}};
        const QStringList refused{
            QStringLiteral("UPDATE payment SET p102 = 1 WHERE id_payment = %1").arg(p),
            QStringLiteral("UPDATE payment SET p103 = :n WHERE id_payment = %1").arg(p),
            QStringLiteral("UPDATE payment SET p103 = :d WHERE id_payment = %1").arg(other),
            QStringLiteral("UPDATE Expense SET p102 = 1 WHERE id_expense = %1").arg(e),
            QStringLiteral("INSERT INTO payment (id_kassa, p102, p103, id_v_opl) VALUES (1, 5, :d, 2)"),
            QStringLiteral("INSERT INTO Expense (id_kassa, p102, p103, id_v_opl) VALUES (1, 5, :d, 1)"),
        };
        auto check = [&](Connection& c) {
            for (const QString& sql : refused)
                QVERIFY2(refusal(c, sql, day).contains(kClosedText), qPrintable(sql));
            // Deleted as the program deletes (a cashier's role through the server).
            for (const auto& [table, key, id] : {std::tuple{QStringLiteral("payment"), QStringLiteral("id_payment"), p},
                                                 std::tuple{QStringLiteral("Expense"), QStringLiteral("id_expense"), e}}) {
                QString text;
                try {
                    c.deleteRow(table, key, id);
                } catch (const DbError& err) {
                    text = err.text();
                }
                QVERIFY2(text.contains(kClosedText), qPrintable(table + QLatin1Char(' ') + text));
            }
        };
        check(db());
        // Another desk and another day stay writable.
        QCOMPARE(refusal(db(), QStringLiteral("INSERT INTO payment (id_kassa, p102, p103, id_v_opl) VALUES (2, 5, :d, 1)"), day), QString());
        QCOMPARE(refusal(db(), QStringLiteral("UPDATE payment SET p102 = 6 WHERE id_payment = %1").arg(other)), QString());
#ifdef ZKR_CASHBOOK_PG
        // The same statements as a cashier's own login; nor may it rewrite a sheet.
        ConnectionInfo ci = m_info;
        ci.userName = QStringLiteral("zkr_ivanova");
        ci.password = QStringLiteral("Iv2026sql");
        Connection cashier;
        // The test's day, where the chief accountant's password is valid.
        cashier.setClock([] { return QDateTime(QDate(2027, 3, 11), QTime(18, 0)); });
        ZKR_VERIFY_DB(cashier.open(ci));
        check(cashier);
        QVERIFY(refusal(cashier, QStringLiteral("UPDATE ZKR_CashDay SET closing = 0")).contains(QStringLiteral("permission denied")));
        QVERIFY(refusal(cashier, QStringLiteral("DELETE FROM ZKR_CashDayReopen")).contains(QStringLiteral("permission denied")));
        QVERIFY(refusal(cashier, QStringLiteral("DELETE FROM ZKR_CashDay")).contains(QStringLiteral("permission denied")));
        CashBook own(cashier);
        ZKR_VERIFY_DB(own.reopenDay(1, kDay, QStringLiteral("Исправление"), QStringLiteral("ivanova"),
                                    QStringLiteral("glavbuh"), QStringLiteral("glavbuh1")));
        QCOMPARE(refusal(cashier, QStringLiteral("UPDATE payment SET p102 = 2 WHERE id_payment = %1").arg(p)), QString());
        ZKR_VERIFY_DB(own.closeDay(1, kDay, c, QStringLiteral("после исправления"), QStringLiteral("ivanova")));
        cashier.close();
#else
        ZKR_VERIFY_DB(book.reopenDay(1, kDay, QStringLiteral("Исправление"), QStringLiteral("glavbuh")));
        QCOMPARE(refusal(db(), QStringLiteral("UPDATE payment SET p102 = 2 WHERE id_payment = %1").arg(p)), QString());
#endif
    }

    void numberingAndCarriedBalance()
    {
        openFresh();
        CashBook book(db());
        const QDate d1(2027, 12, 29), d2(2027, 12, 30), d3(2027, 12, 31), d4(2028, 1, 3);
        pay(db(), QDate(2027, 2, 1), 1, 1);   // an earlier day of the year, never closed
        pay(db(), d1, 100, 1);
        pay(db(), d2, 50, 1);
        spend(db(), d2, 30, 1);
        pay(db(), d3, 7, 1);
        pay(db(), d4, 3, 1);
        book.enterFirstOpening(1, d1, 1000, QStringLiteral("ivanova"));
        QCOMPARE(book.sheet(1, d1).sheetNo, 2);
        QCOMPARE(book.sheet(1, QDate(2027, 2, 1)).opening, std::optional<qint64>());
        CashCount c;
        c.sum = 11000;
        book.closeDay(1, d1, c, {}, QStringLiteral("ivanova"));
        // d2 opens with d1's close; d3 with d2's movement although d2 stays open.
        QCOMPARE(book.sheet(1, d2).opening, std::optional<qint64>(11000));
        QCOMPARE(book.sheet(1, d2).sheetNo, 3);
        QCOMPARE(book.sheet(1, d3).opening, std::optional<qint64>(11000 + 5000 - 3000));
        QCOMPARE(book.sheet(1, d3).sheetNo, 4);
        c.sum = 13000;
        book.closeDay(1, d2, c, {}, QStringLiteral("ivanova"));
        c.sum = 13700;
        book.closeDay(1, d3, c, {}, QStringLiteral("ivanova"));
        // The new year starts again at sheet 1 and carries the balance.
        const Sheet s4 = book.sheet(1, d4);
        QCOMPARE(s4.sheetNo, 1);
        QCOMPARE(s4.opening, std::optional<qint64>(13700));
        // A stored sheet keeps its number and its opening.
        book.reopenDay(1, d2, QStringLiteral("проверка"), QStringLiteral("glavbuh"));
        QCOMPARE(book.sheet(1, d2).sheetNo, 3);
        QCOMPARE(book.sheet(1, d3).opening, std::optional<qint64>(13700 - 700));
    }

    // Each desk's book across the night of 31 December, the clock faked
    // through it: the new year's first sheet is number 1 again and opens with
    // the balance 31 December closed with; the closed day stays closed.
    void newYearOfEachDesk_data()
    {
        QTest::addColumn<int>("kassa");
        QTest::addColumn<QString>("cashier");
        QTest::newRow("desk 1") << 1 << QStringLiteral("ivanova");
        QTest::newRow("desk 2") << 2 << QStringLiteral("asanova");
    }
    void newYearOfEachDesk()
    {
        QFETCH(int, kassa);
        QFETCH(QString, cashier);
        const int otherDesk = kassa == 1 ? 2 : 1;
        const QDate dec30(2026, 12, 30), dec31(2026, 12, 31), jan1(2027, 1, 1), jan2(2027, 1, 2);
        const QDateTime lastSecond(dec31, QTime(23, 59, 59)), firstSecond(jan1, QTime(0, 0));
        FakeClock clock(QDateTime(dec30, QTime(9, 0)));
        openFresh();
        db().setClock({});   // the test's clock
        CashBook book(db());

        // The demo's orders of the year came before: the last sheets of the
        // year carry numbers well past 1.
        book.enterFirstOpening(kassa, dec30, 100000, cashier);
        payAt(db(), QDateTime(dec30, QTime(10, 0)), 200, 1, 1, kassa, cashier);
        CashCount count;
        count.sum = 120000;
        clock.set(QDateTime(dec30, QTime(18, 0)));
        ZKR_VERIFY_DB(book.closeDay(kassa, dec30, count, {}, cashier));
        const int dec30Sheet = book.sheet(kassa, dec30).sheetNo;
        QVERIFY(dec30Sheet > 1);

        clock.set(QDateTime(dec31, QTime(9, 0)));
        payAt(db(), QDateTime(dec31, QTime(9, 0)), 50, 1, 1, kassa, cashier);
        spend(db(), dec31, 30, 1, 1, 0, kassa);
        const qint64 last = payAt(db(), lastSecond, 7, 2, 1, kassa, cashier);
        clock.set(lastSecond);
        count.sum = 120000 + 5000 - 3000 + 700;
        ZKR_VERIFY_DB(book.closeDay(kassa, dec31, count, {}, cashier));

        clock.set(firstSecond);
        const qint64 first = payAt(db(), firstSecond, 3, 1, 1, kassa, cashier);
        clock.set(QDateTime(jan2, QTime(9, 30)));

        const Sheet closed = book.sheet(kassa, dec31);
        QVERIFY(closed.closed);
        QCOMPARE(closed.sheetNo, dec30Sheet + 1);
        QCOMPARE(closed.closing(), qint64(122700));
        QCOMPARE(closed.rows.size(), 3);
        QCOMPARE(closed.rows[1].id, int(last));   // receipts first, by number
        const Sheet newYear = book.sheet(kassa, jan1);
        QVERIFY(!newYear.closed);
        QCOMPARE(newYear.sheetNo, 1);
        QCOMPARE(newYear.opening, std::optional<qint64>(closed.versions.last().closing));
        QCOMPARE(newYear.rows.size(), 1);
        QCOMPARE(newYear.rows.first().id, int(first));
        // 1 January is still open: its orders move the box all the same.
        const Sheet second = book.sheet(kassa, jan2);
        QCOMPARE(second.sheetNo, 2);
        QCOMPARE(second.opening, std::optional<qint64>(122700 + 300));
        // The other desk's book is its own: its new year starts at sheet 1 too.
        QCOMPARE(book.sheet(otherDesk, jan1).sheetNo, 1);
        QVERIFY(!book.isClosed(otherDesk, dec31));

        // After the new year has begun, 31 December stays closed: the printed
        // sheet says so, and its orders are refused, the new day's are not.
        const QList<Report> pages = cashBookSheetPages(closed);
        QVERIFY(!pages.isEmpty());
        const ReportElement* stamp = nullptr;
        for (const Report& page : pages)
            if (!stamp)
                stamp = page.element(QStringLiteral("Closed"));
        QVERIFY(stamp);
        QVERIFY2(stamp->text().startsWith(QStringLiteral("День закрыт 31.12.2026 23:59")), qPrintable(stamp->text()));
        QVERIFY(closedDayRefusal(db(), kassa, dec31).startsWith(QStringLiteral("День 31.12.2026 закрыт")));
        QVERIFY(closedDayRefusal(db(), kassa, jan1).isEmpty());
        const QVariantMap at{{QStringLiteral("late"), lastSecond}, {QStringLiteral("k"), kassa}};
        for (const QString& sql : {QStringLiteral("UPDATE payment SET p102 = 1 WHERE id_payment = %1").arg(last),
                                   QStringLiteral("UPDATE payment SET p103 = :late WHERE id_payment = %1").arg(first),
                                   QStringLiteral("INSERT INTO payment (id_kassa, p102, p103, id_v_opl) VALUES (:k, 5, :late, 1)")})
            QVERIFY2(refusal(db(), sql, at).contains(kClosedText), qPrintable(sql));
        QCOMPARE(refusal(db(), QStringLiteral("UPDATE payment SET p102 = 4 WHERE id_payment = %1").arg(first)), QString());

        // A range over both days lists the year's last order and the next one's first.
        QList<qint64> both;
        for (const CashOrder& o : book.orders(kassa, dec31, jan1))
            if (o.receipt && (o.id == last || o.id == first))
                both << o.id;
        QCOMPARE(both, (QList<qint64>{last, first}));
    }

    void gapsAndRepeats()
    {
        openFresh();
        CashBook book(db());
        // Repeats survive only in orders written before numbers were unique.
        db().exec(QStringLiteral("DROP INDEX ux_payment_order"));
        db().exec(QStringLiteral("DROP INDEX ux_expense_order"));
        for (qint64 n : {1, 2, 4, 4, 7})
            pay(db(), kDay, 1, n);
        for (qint64 n : {1, 2, 3})
            pay(db(), kDay, 1, n, 2);                                   // another payment type: clean
        for (qint64 n : {1, 3})
            pay(db(), kDay, 1, n, 1, 1, QStringLiteral("petrov"));      // another cashier
        pay(db(), kDay.addDays(1), 1, 9);                               // another day: one number
        spend(db(), kDay, 1, 2);
        spend(db(), kDay, 1, 2);
        const QList<NumberGap> g = book.gaps(1, kDay, kDay.addDays(1));
        QCOMPARE(g.size(), 3);
        QMap<QString, NumberGap> by;
        for (const NumberGap& x : g)
            by[QStringLiteral("%1 %2").arg(x.cashier).arg(x.receipt)] = x;
        QCOMPARE(by[QStringLiteral("ivanova 1")].missing, (QList<qint64>{3, 5, 6}));
        QCOMPARE(by[QStringLiteral("ivanova 1")].repeated, QList<qint64>{4});
        QCOMPARE(by[QStringLiteral("ivanova 1")].payType, QStringLiteral("Наличными"));
        QCOMPARE(by[QStringLiteral("petrov 1")].missing, QList<qint64>{2});
        QCOMPARE(by[QStringLiteral("ivanova 0")].repeated, QList<qint64>{2});
        QVERIFY(by[QStringLiteral("ivanova 0")].missing.isEmpty());

        // Two "1" of one day tell their cashiers on the sheet, beside the
        // number, and in the register; the gaps report says what it checks.
        const Sheet sheet = book.sheet(1, kDay);
        QStringList numbers;
        for (const Report& page : cashBookSheetPages(sheet))
            for (const ReportElement* e : page.elements())
                if (e->name().startsWith(QLatin1String("Row_")) && e->name().endsWith(QLatin1String("_0")))
                    numbers << e->text();
        QVERIFY2(numbers.contains(QStringLiteral("1 (ivanova)")) && numbers.contains(QStringLiteral("1 (petrov)")),
                 qPrintable(numbers.join(QLatin1Char('|'))));
        QVERIFY(sheet.printedLines().first().startsWith(QStringLiteral("1\t")));   // the stored hash is over the numbers alone
        const TableDocument reg = orderRegister(QStringLiteral("Касса"), kDay, kDay, book.orders(1, kDay, kDay));
        QCOMPARE(reg.columns.at(1).title, QStringLiteral("Номер"));
        QCOMPARE(reg.columns.at(2).title, QStringLiteral("Кассир"));
        for (const TableRow& r : reg.rows)
            QVERIFY(r.cells.at(2) == QLatin1String("ivanova") || r.cells.at(2) == QLatin1String("petrov"));
        QVERIFY(numberGaps(QStringLiteral("Касса"), kDay, kDay, g).heading.join(QLatin1Char(' ')).contains(
            QStringLiteral("по каждому кассиру")));
        for (const TableDocument& d : {reg, numberGaps(QStringLiteral("Касса"), kDay, kDay, g)})
            for (const Report& page : d.pages())
                QCOMPARE(overflowingElements(page), QStringList());
    }

    // A group's heading never stands alone at a page's foot, whatever the
    // group sizes put there.
    void groupHeadingsKeepWithTheirRows_data()
    {
        QTest::addColumn<int>("shift");
        for (int shift = 0; shift < 6; ++shift)
            QTest::newRow(qPrintable(QStringLiteral("shift %1").arg(shift))) << shift;
    }

    void groupHeadingsKeepWithTheirRows()
    {
        QFETCH(int, shift);
        QList<DebtorLine> lines;
        for (int group = 0; group < 40; ++group)
            for (int n = 0; n < 1 + (group + shift) % 4; ++n) {
                DebtorLine l;
                l.idStudent = group * 10 + n;
                l.student = QStringLiteral("Студент %1-%2").arg(group).arg(n);
                l.faculty = QStringLiteral("Факультет");
                l.speciality = QStringLiteral("Специальность %1").arg(group);
                l.course = QStringLiteral("1");
                l.group = QStringLiteral("Г-%1").arg(group);
                l.contract = 100000;
                l.paid = 40000;
                l.remaining = 60000;
                lines << l;
            }
        const QList<Report> pages = debtorList(QStringLiteral("2026-2027"), lines).pages();
        QVERIFY(pages.size() > 2);
        for (int i = 0; i + 1 < pages.size(); ++i) {
            double lastSection = -1, lastRow = -1;
            for (const ReportElement* e : pages[i].elements()) {
                const QString n = e->name();
                if (n.startsWith(QLatin1String("Section_")) && !n.endsWith(QLatin1String("_box")))
                    lastSection = qMax(lastSection, e->rectMm().top());
                else if (n.startsWith(QLatin1String("Row_")) && !n.endsWith(QLatin1String("_box")))
                    lastRow = qMax(lastRow, e->rectMm().top());
            }
            QVERIFY2(lastSection < lastRow, qPrintable(QStringLiteral("page %1 ends with a heading").arg(i + 1)));
        }
    }

    void totalsByTargetAndType()
    {
        openFresh();
        CashBook book(db());
        pay(db(), kDay, 10.10, 1);
        pay(db(), kDay, 0.2, 2);
        pay(db(), kDay, 5, 3, 2);
        spend(db(), kDay, 1, 1);
        qint64 cashIn = 0, cashOut = 0, nonCashIn = 0, targets = 0;
        for (const TotalLine& t : book.totals(1, kDay, kDay)) {
            if (!t.byTarget) {
                (t.cash ? cashIn : nonCashIn) += t.receipts;
                if (t.cash)
                    cashOut += t.expenses;
            } else {
                targets += t.receipts;
                QVERIFY(!t.account.isEmpty());
            }
        }
        QCOMPARE(cashIn, qint64(1030));
        QCOMPARE(cashOut, qint64(100));
        QCOMPARE(nonCashIn, qint64(500));
        QCOMPARE(targets, qint64(1530));

        // Summed by the database, they agree with the orders the book lists,
        // line by line, over a busy stretch of the demo.
        const QDate from = kDemoDay.addDays(-40), to = kDemoDay;
        QMap<QString, QPair<qint64, int>> fromOrders, fromTotals;
        const QSet<int> cash = book.cashPayTypes();
        for (const CashOrder& o : book.orders(1, from, to))
            for (const QString& key : {QStringLiteral("T|%1|%2|%3").arg(cash.contains(o.idVOpl)).arg(o.target, o.account),
                                       QStringLiteral("V|%1|%2").arg(cash.contains(o.idVOpl)).arg(o.payType)}) {
                fromOrders[key + (o.receipt ? QStringLiteral("|in") : QStringLiteral("|out"))].first += o.amount;
                ++fromOrders[key + (o.receipt ? QStringLiteral("|in") : QStringLiteral("|out"))].second;
            }
        for (const TotalLine& t : book.totals(1, from, to)) {
            const QString key = t.byTarget ? QStringLiteral("T|%1|%2|%3").arg(t.cash).arg(t.name, t.account)
                                           : QStringLiteral("V|%1|%2").arg(t.cash).arg(t.name);
            if (t.receipts)
                fromTotals[key + QStringLiteral("|in")].first += t.receipts;
            if (t.expenses)
                fromTotals[key + QStringLiteral("|out")].first += t.expenses;
        }
        QVERIFY(fromOrders.size() > 4);
        for (auto it = fromOrders.begin(); it != fromOrders.end(); ++it)
            QCOMPARE(fromTotals.value(it.key()).first, it.value().first);
    }

    // The close's figures are the server's own count of the rows, and they
    // agree with the program's to the tyiyn and the hash: kopecks, a number
    // typed by hand, a payer with spaces around, no number, a non-cash
    // payment, an annulled expense, and a day before that was never closed.
    void closeIsCountedFromTheRows()
    {
        openFresh();
        CashBook book(db());
        const QDate before = kDay.addDays(-2);
        pay(db(), before, 99.99, 1);
        book.enterFirstOpening(1, before, 12345, QStringLiteral("ivanova"));
        pay(db(), kDay, 1500.50, 3);
        pay(db(), kDay, 0.07, 1, 1, 1, QStringLiteral("ivanova"), QStringLiteral("  Пробелов Вокруг  "));
        const qint64 typed = pay(db(), kDay, 20, 2);
        db().exec(QStringLiteral("UPDATE payment SET p104_1 = ' 7-А ' WHERE id_payment = %1").arg(typed));
        const qint64 bare = pay(db(), kDay, 3.3, 9);
        db().exec(QStringLiteral("UPDATE payment SET p104 = NULL WHERE id_payment = %1").arg(bare));
        pay(db(), kDay, 777, 4, 2);     // not cash
        spend(db(), kDay, 55.55, 1);
        spend(db(), kDay, 1000, 2, 1, 1); // annulled
        const Sheet mine = book.sheet(1, kDay);
        QCOMPARE(mine.rows.size(), 5);
        CashCount c;
        c.sum = mine.closing();
        StoredSheet stored;
        ZKR_VERIFY_DB(stored = book.closeDay(1, kDay, c, {}, QStringLiteral("ivanova")));
        QCOMPARE(stored.opening, *mine.opening);
        QCOMPARE(stored.opening, qint64(12345 + 9999));
        QCOMPARE(stored.receipts, mine.receipts);
        QCOMPARE(stored.expenses, mine.expenses);
        QCOMPARE(stored.closing, mine.closing());
        QCOMPARE(stored.receiptCount, 4);
        QCOMPARE(stored.expenseCount, 1);
        QCOMPARE(stored.sheetNo, mine.sheetNo);
        QCOMPARE(stored.variance, qint64(0));
        QCOMPARE(stored.hash, mine.rowHash());
        QCOMPARE(stored.closedBy, QStringLiteral("ivanova"));
        const Sheet closed = book.sheet(1, kDay);
        QVERIFY(closed.closed);
        QVERIFY(!closed.changedSinceClose());
        QVERIFY(!cashBookSheetPages(closed).last().element(QStringLiteral("ChangedSinceClose")));

        // A row changed past every guard of the book (the owner, triggers
        // off) shows on screen and on paper, in red.
#ifdef ZKR_CASHBOOK_PG
        db().exec(QStringLiteral("SET session_replication_role = replica"));
        db().exec(QStringLiteral("UPDATE payment SET p102 = 1 WHERE id_payment = %1").arg(typed));
        db().exec(QStringLiteral("SET session_replication_role = DEFAULT"));
#else
        db().exec(QStringLiteral("DROP TRIGGER zkr_cashday_payment_upd"));
        db().exec(QStringLiteral("UPDATE payment SET p102 = 1 WHERE id_payment = %1").arg(typed));
#endif
        const Sheet changed = book.sheet(1, kDay);
        QVERIFY(changed.changedSinceClose());
        const QList<Report> pages = cashBookSheetPages(changed);
        const ReportElement* warn = pages.last().element(QStringLiteral("ChangedSinceClose"));
        QVERIFY(warn);
        QCOMPARE(warn->textColor(), QColor(0xc0, 0, 0));
        QCOMPARE(warn->text(), changedSinceCloseText(changed));
        QVERIFY(warn->text().startsWith(QStringLiteral("ВНИМАНИЕ: записи дня не совпадают")));
        for (const Report& page : pages)
            QCOMPARE(overflowingElements(page), QStringList());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("changed.pdf"));
        QVERIFY(writePagesToPdf(pages, pdf));
        QProcess toText;
        toText.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        if (toText.waitForFinished(30000) && toText.exitCode() == 0)
            QVERIFY(QString::fromUtf8(toText.readAllStandardOutput()).simplified().contains(
                QStringLiteral("записи дня не совпадают с листом")));
    }

    // Who may reopen: the chief accountant by herself; a cashier with the
    // chief accountant's login and password; nobody else.
    void reopenNeedsTheChiefAccountant_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("senior");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal");     // empty: reopened
        QTest::addColumn<QString>("reopenedBy");
        QTest::newRow("cashier alone") << "ivanova" << "" << "" << "главный бухгалтер" << "";
        QTest::newRow("a colleague's password") << "ivanova" << "petrov" << "petrov12" << "не может открывать" << "";
        QTest::newRow("wrong password") << "ivanova" << "glavbuh" << "wrong1" << "Неверный логин или пароль" << "";
        QTest::newRow("chief accountant's password") << "ivanova" << "glavbuh" << "glavbuh1" << "" << "glavbuh";
#ifndef ZKR_CASHBOOK_PG
        // On a server this is the chief accountant's own session (below).
        QTest::newRow("chief accountant herself") << "glavbuh" << "" << "" << "" << "glavbuh";
#endif
    }

    void reopenNeedsTheChiefAccountant()
    {
        QFETCH(QString, login);
        QFETCH(QString, senior);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        QFETCH(QString, reopenedBy);
        // Near the demo's day, while the demo's passwords are still valid.
        const QDate day = kDemoDay.addDays(3);
        const auto at = [day] { return QDateTime(day, QTime(18, 0)); };
        openFresh();
        db().setClock(at);
        pay(db(), day, 100, 1);
        CashBook(db()).enterFirstOpening(1, day, 0, QStringLiteral("ivanova"));
        CashCount c;
        c.sum = CashBook(db()).sheet(1, day).closing();
        ZKR_VERIFY_DB(CashBook(db()).closeDay(1, day, c, {}, QStringLiteral("ivanova")));
#ifdef ZKR_CASHBOOK_PG
        // As the cashier's own role: the server decides.
        ConnectionInfo ci = m_info;
        for (const DemoCashier& k : demoCashiers())
            if (k.login == login) {
                ci.userName = k.sqlLogin;
                ci.password = k.sqlPassword;
            }
        Connection session;
        session.setClock(at);
        ZKR_VERIFY_DB(session.open(ci));
#else
        Connection& session = db();
#endif
        CashBook book(session);
        QCOMPARE(book.isSenior(login), login == QLatin1String("glavbuh"));
        QString text;
        try {
            book.reopenDay(1, day, QStringLiteral("проверка"), login, senior, password);
        } catch (const CashBookError& e) {
            text = e.text();
        }
        if (refusal.isEmpty()) {
            QCOMPARE(text, QString());
            const StoredSheet v = CashBook(db()).versions(1, day).last();
            QVERIFY(v.reopened);
            QCOMPARE(v.reopenedBy, reopenedBy);
            QCOMPARE(v.requestedBy, login);
        } else {
            QVERIFY2(text.contains(refusal), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1String("ERROR")) && !text.contains(QLatin1String("CONTEXT")), qPrintable(text));
            QVERIFY(CashBook(db()).isClosed(1, day));
        }
        // The senior's password went through the login's checks and its log.
        if (!senior.isEmpty() && !cashierRun()) {
            Connection& log = db();
            QVERIFY(log.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LoginLog WHERE login = :l AND app = :a"),
                               {{QStringLiteral("l"), senior}, {QStringLiteral("a"), QStringLiteral("ZKR 10 открытие дня")}})
                        .toInt()
                    > 0);
        }
    }

#ifdef ZKR_CASHBOOK_PG
    // The chief accountant's own role reopens any desk's day without more.
    void chiefAccountantsSessionReopens()
    {
        openFresh();
        pay(db(), kDay, 100, 1, 1, 2, QStringLiteral("asanova"));
        CashBook(db()).enterFirstOpening(2, kDay, 0, QStringLiteral("asanova"));
        CashCount c;
        c.sum = 10000;
        CashBook(db()).closeDay(2, kDay, c, {}, QStringLiteral("asanova"));
        ConnectionInfo ci = m_info;
        ci.userName = QStringLiteral("zkr_glavbuh");
        ci.password = QStringLiteral("Gb2026sql");
        Connection chief;
        chief.setClock([] { return QDateTime(QDate(2027, 3, 11), QTime(18, 0)); });
        ZKR_VERIFY_DB(chief.open(ci));
        ZKR_VERIFY_DB(CashBook(chief).reopenDay(2, kDay, QStringLiteral("проверка"), QStringLiteral("glavbuh")));
        const StoredSheet v = CashBook(db()).versions(2, kDay).last();
        QCOMPARE(v.reopenedBy, QStringLiteral("glavbuh"));
        // Closing stays her own desk's alone.
        QVERIFY_THROWS_EXCEPTION(CashBookError, CashBook(chief).closeDay(2, kDay, c, {}, QStringLiteral("glavbuh")));
    }
#endif

    // A sheet that runs over a page carries its sums; both copies print.
    void sheetPagesCarryOver()
    {
        openFresh();
        CashBook book(db());
        qint64 expected = 0;
        for (int n = 1; n <= 45; ++n) {
            pay(db(), kDay, n + 0.01, n);
            expected += n * 100 + 1;
        }
        spend(db(), kDay, 3, 1);
        book.enterFirstOpening(1, kDay, 0, QStringLiteral("ivanova"));
        CashCount c;
        c.sum = expected - 300 - 100;
        book.closeDay(1, kDay, c, QStringLiteral("недостача 1 сом"), QStringLiteral("ivanova"));
        const Sheet s = book.sheet(1, kDay);
        const QList<Report> pages = cashBookSheetPages(s);
        QCOMPARE(pages.size(), 4);
        for (const Report& page : pages)
            QCOMPARE(overflowingElements(page), QStringList());
        auto text = [](const Report& r, const QString& name) {
            const ReportElement* e = r.element(name);
            return e ? e->text() : QStringLiteral("<none %1>").arg(name);
        };
        QCOMPARE(text(pages[0], QStringLiteral("Copy")), QStringLiteral("Вкладной лист кассовой книги"));
        QCOMPARE(text(pages[2], QStringLiteral("Copy")), QStringLiteral("Отчет кассира"));
        QCOMPARE(text(pages[0], QStringLiteral("Title")), QStringLiteral("Касса за 10.03.2027 г."));
        QCOMPARE(text(pages[0], QStringLiteral("SheetNo")), QStringLiteral("Лист 1"));
        // The carry line of page 1 is the sum of its rows and opens page 2.
        qint64 onFirst = 0;
        for (const ReportElement* e : pages[0].elements())
            if (e->name().startsWith(QLatin1String("Row_")) && e->name().endsWith(QLatin1String("_3")))
                onFirst += parseTyiyn(e->text()).value_or(0);
        QVERIFY(onFirst > 0 && onFirst < expected);
        QString carry;
        for (const ReportElement* e : pages[0].elements())
            if (e->name().startsWith(QLatin1String("CarryOut_")) && e->name().endsWith(QLatin1String("_3")))
                carry = e->text();
        QCOMPARE(carry, formatTyiyn(onFirst));
        bool carriedIn = false;
        for (const ReportElement* e : pages[1].elements())
            carriedIn |= e->name().startsWith(QLatin1String("CarryIn_")) && e->text() == carry;
        QVERIFY(carriedIn);
        bool total = false;
        for (const ReportElement* e : pages[1].elements())
            total |= e->name().startsWith(QLatin1String("Total_")) && e->text() == formatTyiyn(expected);
        QVERIFY(total);
        QVERIFY(text(pages[1], QStringLiteral("Counted")).contains(QStringLiteral("расхождение: -1,00")));
        QCOMPARE(text(pages[1], QStringLiteral("CountComment")), QStringLiteral("Причина расхождения: недостача 1 сом"));
        QVERIFY(text(pages[1], QStringLiteral("Hash")).endsWith(s.versions.last().hash));
        const QString seal = QStringLiteral("Печать журнала изменений: ") + s.versions.last().historyHead.left(16);
        QCOMPARE(text(pages[1], QStringLiteral("HistorySeal")), seal);
        QVERIFY(text(pages[3], QStringLiteral("ChiefSign")).endsWith(QStringLiteral("Абдыкадырова Н.Т.")));

        // Written as one PDF with four pages.
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
        QVERIFY(writePagesToPdf(pages, pdf));
        QCOMPARE(testsupport::pdfStructureFaults(pdf), QString());
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        if (info.waitForFinished(30000) && info.exitCode() == 0)
            QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+4"))));
        QProcess toText;
        toText.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        if (toText.waitForFinished(30000) && toText.exitCode() == 0)
            QVERIFY(QString::fromUtf8(toText.readAllStandardOutput()).contains(seal));
    }

    // The register read and written row by row gives the very PDF text and
    // CSV the whole document gives; each page the rows run past ends with
    // the sums so far and the next begins with them; the footer has the
    // period's totals.
    void registerStreamsAsTheWholeDocument_data()
    {
        QTest::addColumn<int>("receipts");
        QTest::addColumn<int>("expenses");
        QTest::addColumn<int>("pageCount");
        QTest::newRow("one page") << 4 << 1 << 1;
        // The last row takes the room a carry line would need.
        QTest::newRow("first page full") << 23 << 1 << 1;
        QTest::newRow("one past a full first page") << 24 << 1 << 2;
        QTest::newRow("four pages") << 80 << 15 << 4;
    }

    void registerStreamsAsTheWholeDocument()
    {
        QFETCH(int, receipts);
        QFETCH(int, expenses);
        QFETCH(int, pageCount);
        openFresh();
        for (int i = 0; i < receipts; ++i)
            pay(db(), i % 2 ? kDay : kDay.addDays(1), 10 + i * 0.37, i + 1, 1 + i % 2);
        for (int i = 0; i < expenses; ++i)
            spend(db(), kDay, 3.5 + i, i + 1);
        CashBook book(db());
        const QDate from = kDay, to = kDay.addDays(1);
        QTemporaryDir dir;
        auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

        const QList<CashOrder> orders = book.orders(1, from, to);
        QCOMPARE(orders.size(), receipts + expenses);
        const TableDocument whole = orderRegister(QStringLiteral("Главная касса"), from, to, orders);
        const QList<Report> pages = whole.pages();
        QCOMPARE(pages.size(), pageCount);
        QVERIFY(writePagesToPdf(pages, file("whole.pdf")));
        QVERIFY(writeCsv(whole.csvRows(), file("whole.csv")));

        PdfTableSink pdf(file("streamed.pdf"));
        CsvTableSink csv(file("streamed.csv"));
        TableSinks both;
        both.add(&pdf);
        both.add(&csv);
        QList<qint64> told;
        const StreamEnd end = streamOrderRegister(book, 1, QStringLiteral("Главная касса"), from, to, both,
                                                  [&](qint64 rows, qint64 total) {
                                                      told << rows << total;
                                                      return true;
                                                  });
        QCOMPARE(int(end), int(StreamEnd::Done));
        QCOMPARE(told.mid(told.size() - 2), (QList<qint64>{receipts + expenses, receipts + expenses}));
        QCOMPARE(bytes(file("streamed.csv")), bytes(file("whole.csv")));
        const QString text = pdfText(file("streamed.pdf"));
        QCOMPARE(text, pdfText(file("whole.pdf")));
        QCOMPARE(text.count(QStringLiteral("Страница ")), pages.size() > 1 ? pages.size() : 0);
        if (pages.size() > 1)
            QVERIFY(text.contains(QStringLiteral("Страница %1 из %1").arg(pages.size())));

        // The carried sums, counted from the rows printed so far.
        qint64 in = 0, out = 0, nIn = 0, nOut = 0;
        auto carried = [&] {
            return QStringLiteral("Перенос: приходных ордеров %1 на сумму %2 сом, расходных ордеров %3 на сумму %4 сом")
                .arg(nIn)
                .arg(formatTyiyn(in))
                .arg(nOut)
                .arg(formatTyiyn(out));
        };
        for (int i = 0; i < pages.size(); ++i) {
            const bool last = i + 1 == pages.size();
            QCOMPARE(texts(pages[i], QStringLiteral("CarryIn_")), i == 0 ? QStringList() : QStringList{carried()});
            for (const ReportElement* e : pages[i].elements()) {
                if (!e->name().startsWith(QLatin1String("Row_")) || !e->name().endsWith(QLatin1String("_4")))
                    continue;
                const QString kind = pages[i].element(e->name().chopped(1) + QLatin1Char('3'))->text();
                (kind == QStringLiteral("приходный") ? in : out) += parseTyiyn(e->text()).value_or(0);
                ++(kind == QStringLiteral("приходный") ? nIn : nOut);
            }
            QCOMPARE(texts(pages[i], QStringLiteral("CarryOut_")), last ? QStringList() : QStringList{carried()});
            QCOMPARE(texts(pages[i], QStringLiteral("Footer")).isEmpty(), !last);
            QCOMPARE(overflowingElements(pages[i]), QStringList());
        }
        QCOMPARE(nIn + nOut, qint64(orders.size()));
        qint64 bookIn = 0, bookOut = 0;
        for (const CashOrder& o : orders)
            (o.receipt ? bookIn : bookOut) += o.amount;
        QCOMPARE(texts(pages.last(), QStringLiteral("Footer")),
                 (QStringList{QStringLiteral("Итого приходных ордеров: %1 на сумму %2 сом").arg(receipts).arg(formatTyiyn(bookIn)),
                              QStringLiteral("Итого расходных ордеров: %1 на сумму %2 сом").arg(expenses).arg(formatTyiyn(bookOut))}));
        QCOMPARE(in, bookIn);
        QCOMPARE(out, bookOut);
    }

    // The debtors list streamed in the server's order is the list the book
    // sorts, page for page.
    void debtorsStreamAsTheWholeDocument()
    {
        openFresh();
        CashBook book(db());
        const QString year = QStringLiteral("2026-2027");
        QTemporaryDir dir;
        const TableDocument whole = debtorList(year, book.debtors(1, year));
        QVERIFY(whole.rows.size() > 60);
        QVERIFY(writePagesToPdf(whole.pages(), dir.filePath(QStringLiteral("whole.pdf"))));
        QVERIFY(writeCsv(whole.csvRows(), dir.filePath(QStringLiteral("whole.csv"))));
        PdfTableSink pdf(dir.filePath(QStringLiteral("streamed.pdf")));
        CsvTableSink csv(dir.filePath(QStringLiteral("streamed.csv")));
        TableSinks both;
        both.add(&csv);
        both.add(&pdf);
        QCOMPARE(int(streamDebtorList(book, 1, year, 0, both)), int(StreamEnd::Done));
        QCOMPARE(bytes(dir.filePath(QStringLiteral("streamed.csv"))), bytes(dir.filePath(QStringLiteral("whole.csv"))));
        QCOMPARE(pdfText(dir.filePath(QStringLiteral("streamed.pdf"))), pdfText(dir.filePath(QStringLiteral("whole.pdf"))));
    }

    // A report stopped midway or failing leaves the files as they were.
    void stoppedReportLeavesNoFile_data()
    {
        QTest::addColumn<bool>("oldFiles");
        QTest::newRow("no files before") << false;
        QTest::newRow("old files stay") << true;
    }

    void stoppedReportLeavesNoFile()
    {
        QFETCH(bool, oldFiles);
        openFresh();
        for (int i = 0; i < 1200; ++i)
            pay(db(), kDay, 1, i + 1);
        CashBook book(db());
        QTemporaryDir dir;
        const QString pdfName = dir.filePath(QStringLiteral("r.pdf")), csvName = dir.filePath(QStringLiteral("r.csv"));
        if (oldFiles) {
            QVERIFY(writeCsv({{QStringLiteral("old")}}, pdfName));
            QVERIFY(writeCsv({{QStringLiteral("old")}}, csvName));
        }
        const QByteArray oldPdf = bytes(pdfName), oldCsv = bytes(csvName);
        {
            PdfTableSink pdf(pdfName);
            CsvTableSink csv(csvName);
            TableSinks both;
            both.add(&pdf);
            both.add(&csv);
            qint64 seen = 0;
            const StreamEnd end = streamOrderRegister(book, 1, QStringLiteral("Касса"), kDay, kDay, both,
                                                      [&](qint64 rows, qint64) {
                                                          seen = rows;
                                                          return rows < 1000;
                                                      });
            QCOMPARE(int(end), int(StreamEnd::Stopped));
            QCOMPARE(seen, qint64(1000));
        }
        QCOMPARE(QFileInfo::exists(pdfName), oldFiles);
        QCOMPARE(bytes(pdfName), oldPdf);
        QCOMPARE(bytes(csvName), oldCsv);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), oldFiles ? 2 : 0);

        // A PDF that cannot be written: the CSV beside it is not left either.
        PdfTableSink pdf(dir.filePath(QStringLiteral("no/such/dir.pdf")));
        CsvTableSink csv(dir.filePath(QStringLiteral("fresh.csv")));
        TableSinks both;
        both.add(&csv);
        both.add(&pdf);
        QCOMPARE(int(streamOrderRegister(book, 1, QStringLiteral("Касса"), kDay, kDay, both)), int(StreamEnd::Failed));
        QCOMPARE(both.failedTarget(), dir.filePath(QStringLiteral("no/such/dir.pdf")));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("fresh.csv"))));
    }

    // The cells hold what could break a row apart: the separator, quotes, a decimal comma and a
    // line break. They must come back unchanged.
    void csvQuotesAndReadsBack()
    {
        QTemporaryDir dir;
        const QString f = dir.filePath(QStringLiteral("a.csv"));
        const QList<QStringList> rows{{QStringLiteral("Сумма"), QStringLiteral("Кто")},
                                      {QStringLiteral("1,50"), QStringLiteral("ОсОО \"Ромашка\"; филиал")},
                                      {QStringLiteral("-0,01"), QStringLiteral("две\nстроки")}};
        QVERIFY(writeCsv(rows, f));
        QCOMPARE(readCsv(f), rows);
        // A missing directory is not created; the failure is reported through the return value.
        QVERIFY(!writeCsv(rows, dir.filePath(QStringLiteral("no/such/dir.csv"))));
    }

    // The list and the card read the same figures for every student shown.
    void debtorsAgreeWithTheCard()
    {
        openFresh();
        CashBook book(db());
        // The text of the year is what both debtors() and Payment1V are filtered by, so it is read
        // from the table and not spelled out here.
        const QString year = db().scalar(QStringLiteral("SELECT p32 FROM a_year WHERE u_god = 2026")).toString();
        const QList<DebtorLine> list = book.debtors(1, year);
        // Keeps the loop from passing on an empty or very short list.
        QVERIFY(list.size() > 10);
        qint64 total = 0;
        for (int i = 0; i < list.size(); ++i) {
            const DebtorLine& d = list[i];
            total += d.remaining;
            QVERIFY(d.remaining > 0);
            QCOMPARE(d.remaining, d.contract - d.paid);
            if (i % 7)
                continue;
            // The card's dataset: Payment1V of the student for this user.
            const ResultSet card = db().select(
                QStringLiteral("SELECT p106, sum_opl, ost_sum, p20 FROM Payment1V WHERE id_student = :s AND id_ZKR_user = 1 "
                               "AND p32 = :y AND p20 = :g"),
                {{QStringLiteral("s"), d.idStudent}, {QStringLiteral("y"), year}, {QStringLiteral("g"), d.group}});
            // Student, year and group must single out one row, or the figures compared could
            // belong to another contract.
            QCOMPARE(card.rows.size(), 1);
            // The view gives floats, so both sides are compared as text with two decimals and a
            // comma, the form formatTyiyn() produces.
            QCOMPARE(formatTyiyn(d.contract), QString::number(card.value(0, 0).toDouble(), 'f', 2).replace('.', ','));
            QCOMPARE(formatTyiyn(d.paid), QString::number(card.value(0, 1).toDouble(), 'f', 2).replace('.', ','));
            QCOMPARE(formatTyiyn(d.remaining), QString::number(card.value(0, 2).toDouble(), 'f', 2).replace('.', ','));
        }
        QVERIFY(total > 0);
        const int faculty = db().scalar(QStringLiteral("SELECT MIN(id_faculty) FROM Payment1V WHERE id_ZKR_user = 1")).toInt();
        const QList<DebtorLine> one = book.debtors(1, year, faculty);
        // The emptiness check must come first, because first() on an empty list is invalid in the
        // loop below.
        QVERIFY(!one.isEmpty() && one.size() <= list.size());
        for (const DebtorLine& d : one)
            QCOMPARE(d.faculty, one.first().faculty);
    }
};

// Supplies main(). The moc output is included after it because the Q_OBJECT class is declared in a
// source file and not in a header.
QTEST_MAIN(TestCashBook)
#include "tst_cashbook.moc"
