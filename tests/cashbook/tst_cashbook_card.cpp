// The cash book against the student card: the debtors list shows what the
// card's dataset shows, and the card's own printouts match it too.
#include "CashBook.h"
#include "CashBookReports.h"
#include "DM_Smeta.h"
#include "DataHooks.h"
#include "TestSupport.h"

#include <QtTest>
#include <memory>

// Opens a fresh demo database for a test, then asks the cash book and the student card the same
// question and compares the answers. Both sides read through one connection: CashBook and the
// report functions use it directly, while card() reopens the data module's payment dataset with a
// student's key. DM_Smeta and the session holder are set up in open(), so a test calls it before
// anything else, and cleanup() takes the module down after each test. Money is compared in whole
// tyiyn.
class TestCashBookCard : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TDM_Smeta> dm;
    SessionHolder session;

    void open()
    {
        dm = std::make_unique<TDM_Smeta>();
        DM_Smeta = dm.get();
        session.CurrentUserId = 1;
        session.CurrentLogin = QStringLiteral("ivanova");
        dm->MainWindow = &session;
#ifdef ZKR_CASHBOOK_PG
        dm->ADOCon->open(testsupport::pgFreshDatabase());
#else
        dm->ADOCon->open(testsupport::sqliteInfo(testsupport::freshDemoDir()));
#endif
    }

    // The card's dataset for one student, as the card opens it.
    Dataset& card(int idStudent)
    {
        // One dataset serves every call, so opening a second student's card replaces the rows
        // behind a reference returned earlier. It is closed first so that the new parameters take
        // effect on the next open.
        Dataset& ds = *dm->ADOQ_Payment1V;
        ds.close();
        ds.setParam(QStringLiteral("@id_student"), idStudent);
        ds.setParam(QStringLiteral("@id_ZKR_user"), 1);
        ds.open();
        return ds;
    }

private slots:
#ifdef ZKR_CASHBOOK_PG
    void initTestCase() { ZKR_SKIP_WITHOUT_POSTGRES(); }
#endif
    // Runs after a failed test too, so the global pointer does not outlive the module it points
    // to.
    void cleanup()
    {
        dm.reset();
        DM_Smeta = nullptr;
    }

    void debtorsAgreeWithTheCard()
    {
        open();
        Connection& c = *dm->ADOCon;
        const QString year = c.scalar(QStringLiteral("SELECT p32 FROM a_year WHERE u_god = 2026")).toString().trimmed();
        const QList<DebtorLine> list = CashBook(c).debtors(1, year);
        QVERIFY(list.size() > 10);
        // Every fifth debtor is enough of a sample, since each one reopens the card. The size
        // check above ensures at least three are compared: indexes 0, 5 and 10.
        for (int i = 0; i < list.size(); i += 5) {
            const DebtorLine& d = list[i];
            Dataset& ds = card(d.idStudent);
            bool found = false;
            // The card lists a student's other years and groups as well, so rows are matched on
            // both. Without the found flag, a debtor with no matching row would pass unnoticed.
            for (ds.first(); !ds.eof(); ds.next()) {
                if (ds.fieldByName(QStringLiteral("p32")).asString().trimmed() != year
                    || ds.fieldByName(QStringLiteral("p20")).asString().trimmed() != d.group)
                    continue;
                found = true;
                QCOMPARE(toTyiyn(ds.fieldByName(QStringLiteral("p106")).asFloat()), d.contract);
                QCOMPARE(toTyiyn(ds.fieldByName(QStringLiteral("sum_opl")).asFloat()), d.paid);
                QCOMPARE(toTyiyn(ds.fieldByName(QStringLiteral("ost_sum")).asFloat()), d.remaining);
            }
            QVERIFY2(found, qPrintable(d.student));
        }
        // And every student whose card shows a remainder that year is listed.
        const int student = list.first().idStudent;
        int owing = 0;
        // Each condition adds 0 or 1, so owing counts periods, not money. A student owing in two
        // groups that year must therefore have two debtor lines.
        for (Dataset& ds = card(student); !ds.eof(); ds.next())
            owing += ds.fieldByName(QStringLiteral("p32")).asString().trimmed() == year
                     && toTyiyn(ds.fieldByName(QStringLiteral("ost_sum")).asFloat()) > 0;
        QCOMPARE(int(std::count_if(list.begin(), list.end(), [&](const DebtorLine& d) { return d.idStudent == student; })), owing);
    }

    void recordCardShowsTheCardsPeriods()
    {
        open();
        Connection& c = *dm->ADOCon;
        const int student = c.scalar(QStringLiteral("SELECT MIN(id_student) FROM Payment2V WHERE id_ZKR_user = 1")).toInt();
        const TableDocument doc = studentRecordCard(c, 1, student);
        Dataset& ds = card(student);
        qint64 remaining = 0;
        for (ds.first(); !ds.eof(); ds.next())
            remaining += toTyiyn(ds.fieldByName(QStringLiteral("ost_sum")).asFloat());
        // The first "Итого" line closes the periods.
        QStringList total;
        int periods = 0;
        for (const TableRow& r : doc.rows) {
            if (r.kind == TableRow::Kind::Normal)
                ++periods;
            if (r.kind == TableRow::Kind::Bold && r.cells.value(0) == QStringLiteral("Итого")) {
                total = r.cells;
                break;
            }
        }
        // Only rows above the first total were counted, so ordinary rows of later sections cannot
        // hide a missing period.
        QCOMPARE(periods, ds.recordCount());
        QCOMPARE(total.value(5), formatTyiyn(remaining));
        QVERIFY(!doc.heading.value(1).isEmpty());

        const TableDocument move = studentMovement(c, student);
        QCOMPARE(move.rows.size(), c.scalar(QStringLiteral("SELECT COUNT(*) FROM movement_t WHERE id_student = %1").arg(student)).toInt());
        // An unknown student must raise an error instead of giving an empty printout.
        QVERIFY_THROWS_EXCEPTION(CashBookError, studentMovement(c, 99999999));
    }
};

QTEST_MAIN(TestCashBookCard)
#include "tst_cashbook_card.moc"
