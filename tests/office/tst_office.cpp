// The chief accountant's office: the summary of every desk against the
// desks' own rows, the ledger against the day's turnover, the export marks
// and who may write them, the .xlsx as a spreadsheet reads it, the charts'
// series, the window as the senior and as a cashier, and zkr-report's codes.
#include "CashBook.h"
#include "CashBookReports.h"
#include "Clock.h"
#include "Connection.h"
#include "Ledger.h"
#include "LoginProcedures.h"
#include "OfficeCharts.h"
#include "OfficeReport.h"
#include "OfficeWindow.h"
#include "ReportTool.h"
#include "TestSupport.h"
#include "XlsxTableWriter.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPieSeries>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace testsupport;

namespace {

const QDateTime kNow(QDate(2026, 12, 20), QTime(11, 0));
const QDate kFrom(2026, 12, 1), kTo(2026, 12, 20);

// The python with Debian's openpyxl (a user's own python may lack it).
QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

QJsonObject readXlsx(const QString& file)
{
    QProcess p;
    p.start(python(), {sourcePath(QStringLiteral("tests/office/read_xlsx.py")), file});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qWarning() << p.readAllStandardError();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace

class TestOffice : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Connection> m_program, m_admin;
    Connection& db() { return *m_program; }
    Connection& fixture() { return m_admin ? *m_admin : *m_program; }

    bool open(const QString& backend, const QString& login = QStringLiteral("glavbuh"))
    {
        if (backend == QLatin1String("pgsql") && (!havePostgres() || (cashierRun() && !hasCashierRole(login))))
            return false;
        m_program = std::make_unique<Connection>();
        m_program->open(backend == QLatin1String("pgsql") ? pgFreshDatabase(login) : sqliteInfo(freshDemoDir()));
        m_program->setClock([] { return kNow; });
        m_admin = fixtureConnection(*m_program);
        if (m_admin)
            m_admin->setClock([] { return kNow; });
        return true;
    }
    void setAccounts()
    {
        for (const auto& [kind, account] : {std::pair{"cash", "111010"}, std::pair{"terminal", "112020"}, std::pair{"bank", "113030"}})
            fixture().exec(QStringLiteral("INSERT INTO ZKR_LedgerAccount (kind, account) VALUES (:k, :a)"),
                           {{QStringLiteral("k"), QString::fromLatin1(kind)}, {QStringLiteral("a"), QString::fromLatin1(account)}});
    }
    // tyiyn of the desk's orders of [from, to]: receipts or expenses, of
    // the payment types given (none: every type); summed here, not by the book.
    qint64 sum(int kassa, bool receipt, const QList<int>& types, const QDate& from, const QDate& to)
    {
        QString where = QStringLiteral("id_kassa = :k AND p103 >= :a AND p103 < :b");
        if (!types.isEmpty()) {
            QStringList t;
            for (int v : types)
                t << QString::number(v);
            where += QStringLiteral(" AND id_v_opl IN (%1)").arg(t.join(u','));
        }
        if (!receipt)
            where += QStringLiteral(" AND COALESCE(Onul, 0) = 0");
        qint64 total = 0;
        for (const auto& r : fixture()
                                 .select(QStringLiteral("SELECT p102 FROM %1 WHERE %2").arg(receipt ? QStringLiteral("payment") : QStringLiteral("Expense"), where),
                                         {{QStringLiteral("k"), kassa}, {QStringLiteral("a"), from.startOfDay()},
                                          {QStringLiteral("b"), to.addDays(1).startOfDay()}})
                                 .rows)
            total += toTyiyn(r.value(0).toDouble());
        return total;
    }

private slots:
    void initTestCase()
    {
        installLoginProcedures();
        if (cashierRun())
            ZKR_SKIP_WITHOUT_POSTGRES();
    }
    void cleanup()
    {
        m_admin.reset();
        if (m_program)
            m_program->close();
        m_program.reset();
    }

    void summaryIsTheDesksBooks_data() { addBackendColumn(); }
    void summaryIsTheDesksBooks()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        if (!open(backend))
            QSKIP("this run has no role for the chief accountant");
        // Desk 1 starts the month with 1 000,00 in the box and closes its
        // first day 5,00 short; desk 2's first balance is entered later.
        fixture().exec(QStringLiteral("INSERT INTO ZKR_CashOpening (id_kassa, cash_date, balance, entered_by) "
                                      "VALUES (1, :d, 100000, 'ivanova')"),
                       {{QStringLiteral("d"), kFrom}});
        fixture().exec(QStringLiteral("INSERT INTO ZKR_CashOpening (id_kassa, cash_date, balance, entered_by) "
                                      "VALUES (2, :d, 50000, 'asanova')"),
                       {{QStringLiteral("d"), kTo}});
        CashBook fixtureBook(fixture());
        const Sheet first = fixtureBook.sheet(1, kFrom);
        CashCount count;
        count.sum = first.closing() - 500;
        ZKR_VERIFY_DB(fixtureBook.closeDay(1, kFrom, count, QStringLiteral("Недостача"), QStringLiteral("ivanova")));

        const OfficeSummary s = officeSummary(db(), {1, 2}, kFrom, kTo);
        QCOMPARE(s.desks.size(), 2);
        qint64 closings = 0;
        for (const DeskSummary& d : s.desks) {
            const qint64 cashIn = sum(d.kassa, true, {1}, kFrom, kTo), cashOut = sum(d.kassa, false, {1}, kFrom, kTo);
            QCOMPARE(d.cashIn, cashIn);
            QCOMPARE(d.cashOut, cashOut);
            QCOMPARE(d.terminal, sum(d.kassa, true, {5}, kFrom, kTo) - sum(d.kassa, false, {5}, kFrom, kTo));
            QCOMPARE(d.bank, sum(d.kassa, true, {2, 3, 4}, kFrom, kTo) - sum(d.kassa, false, {2, 3, 4}, kFrom, kTo));
            QVERIFY(!d.orderDays.isEmpty());
            QCOMPARE(d.hasOpening, d.kassa == 1);
            if (!d.hasOpening)
                QVERIFY(officeTable(s).rows[1].cells.value(5).isEmpty());
            if (d.kassa == 1) {
                QCOMPARE(d.opening, 100000);
                QCOMPARE(d.closing(), 100000 + cashIn - cashOut);
                QCOMPARE(d.variance, -500);
                QCOMPARE(d.openDays.size(), d.orderDays.size() - 1);
                QVERIFY(!d.openDays.contains(kFrom));
            } else {
                QCOMPARE(d.openDays, d.orderDays);
            }
            closings += d.closing();
        }
        const DeskSummary all = s.total();
        QCOMPARE(all.closing(), closings);
        QVERIFY(officeTable(s).rows.last().cells.value(5).isEmpty());   // no sum over a desk without a balance
        const OfficeSummary late = officeSummary(db(), {1, 2}, kTo, kTo);
        QCOMPARE(late.total().closing(), late.desks[0].closing() + late.desks[1].closing());
        QCOMPARE(late.desks[1].opening, 50000);
        QCOMPARE(all.cashIn, s.desks[0].cashIn + s.desks[1].cashIn);
        QVERIFY(!s.allClosed());
        // Days in a row are told as one span.
        QCOMPARE(s.openDesks().first(), QStringLiteral("Касса 1 «Главная касса»: не закрыты 02.12.2026–20.12.2026"));
        QVERIFY(s.openDesks().last().startsWith(QStringLiteral("Касса 2 «Касса медицинского факультета»: не закрыты ")));
        const TableDocument doc = officeTable(late);
        QCOMPARE(doc.rows.last().cells.first(), QStringLiteral("ВСЕГО"));
        QCOMPARE(doc.rows.last().cells.value(5), formatTyiyn(late.total().closing()));

        // One day, both desks closed: nothing open, and a cashier's view is her desk.
        const QDate day = kTo;
        for (int k : {1, 2}) {
            CashCount c;
            c.sum = fixtureBook.sheet(k, day).closing();
            ZKR_VERIFY_DB(fixtureBook.closeDay(k, day, c, QString(), k == 1 ? QStringLiteral("ivanova") : QStringLiteral("asanova")));
        }
        QVERIFY(officeSummary(db(), {1, 2}, day, day).allClosed());
        QCOMPARE(visibleDesks(db(), QStringLiteral("glavbuh")), (QList<int>{1, 2}));
        QCOMPARE(visibleDesks(db(), QStringLiteral("asanova")), QList<int>{2});
    }

    void ledgerIsTheTurnoverOfEachDay_data() { addBackendColumn(); }
    void ledgerIsTheTurnoverOfEachDay()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        if (!open(backend))
            QSKIP("this run has no role for the chief accountant");
        Ledger ledger(db());
        QVERIFY_THROWS_EXCEPTION(CashBookError, ledger.entries({1, 2}, kFrom, kTo));
        setAccounts();
        const QList<LedgerEntry> month = ledger.entries({1, 2}, QDate(2026, 12, 1), QDate(2026, 12, 31));
        int splits = 0;
        for (int day = 1; day <= 31; ++day) {
            const QDate d(2026, 12, day);
            const QList<LedgerEntry> entries = ledger.entries({1, 2}, d, d);
            qint64 turnover = 0;
            for (int k : {1, 2})
                turnover += sum(k, true, {}, d, d) + sum(k, false, {}, d, d);
            QCOMPARE(ledgerTurnover(entries), turnover);
            qint64 inMonth = 0;
            for (const LedgerEntry& e : month)
                if (e.day == d)
                    inMonth += e.amount;
            QCOMPARE(inMonth, turnover);
        }
        // Each order's lines: the money account on its side, the target's
        // account(s) on the other, a split's two lines giving the order.
        QHash<QPair<bool, int>, qint64> byOrder;
        for (const LedgerEntry& e : month) {
            const QString money = e.receipt ? e.debit : e.credit;
            QVERIFY2(QStringList({"111010", "112020", "113030"}).contains(money), qPrintable(money));
            if (e.secondAccount) {
                ++splits;
                QVERIFY(!(e.receipt ? e.credit : e.debit).isEmpty());
            }
            byOrder[{e.receipt, e.idOrder}] += e.amount;
        }
        QVERIFY(splits > 0);
        for (auto it = byOrder.begin(); it != byOrder.end(); ++it) {
            const QVariant p102 = fixture().scalar(it.key().first ? QStringLiteral("SELECT p102 FROM payment WHERE id_payment = :i")
                                                                  : QStringLiteral("SELECT p102 FROM Expense WHERE id_expense = :i"),
                                                   {{QStringLiteral("i"), it.key().second}});
            QCOMPARE(it.value(), toTyiyn(p102.toDouble()));
        }
        // The dormitory's 12 % goes to its second account as the order prints it.
        const QVariant dorm = fixture().scalar(fixture().dialect().selectTop(
            1, QStringLiteral("id_payment FROM payment WHERE id_uslug = 3 AND p103 >= :a AND p103 < :b ORDER BY id_payment")),
            {{QStringLiteral("a"), QDate(2026, 12, 1).startOfDay()}, {QStringLiteral("b"), QDate(2027, 1, 1).startOfDay()}});
        QVERIFY(!dorm.isNull());
        QList<LedgerEntry> lines;
        for (const LedgerEntry& e : month)
            if (e.receipt && e.idOrder == dorm.toInt())
                lines << e;
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1].credit, QStringLiteral("351200"));
        QCOMPARE(lines[1].amount, std::llround(double(lines[0].amount + lines[1].amount) * 12 / 112));
    }

    void exportIsMarkedAndToldWhatChanged_data() { addBackendColumn(); }
    void exportIsMarkedAndToldWhatChanged()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        if (!open(backend))
            QSKIP("this run has no role for the chief accountant");
        setAccounts();
        Ledger ledger(db());
        const QDate day(2026, 12, 15);
        const QList<LedgerEntry> before = ledger.entries({1, 2}, day, day);
        QVERIFY(!ledger.lastExport(day));
        ZKR_VERIFY_DB(ledger.markExported({day}, before, QStringLiteral("glavbuh")));
        const auto first = ledger.lastExport(day);
        QVERIFY(first);
        QCOMPARE(first->version, 1);
        QCOMPARE(first->turnover, ledgerTurnover(before));
        QCOMPARE(first->by, QStringLiteral("glavbuh"));
        QVERIFY(ledger.changesSince(day, before).isEmpty());
        // An amount changed past the book, a new order and one gone.
        const int changed = before.first().idOrder;
        fixture().exec(QStringLiteral("UPDATE payment SET p102 = p102 + 1 WHERE id_payment = :i"), {{QStringLiteral("i"), changed}});
        QList<LedgerEntry> after = ledger.entries({1, 2}, day, day);
        LedgerEntry added = after.first();
        added.idOrder = 99999999;
        added.number = QStringLiteral("777");
        after << added;
        after.erase(std::remove_if(after.begin(), after.end(), [&](const LedgerEntry& e) { return e.idOrder == before.last().idOrder && e.receipt == before.last().receipt; }),
                    after.end());
        const QString changes = ledger.changesSince(day, after).join(u'\n');
        QVERIFY2(changes.contains(QStringLiteral("изменена сумма: приходный ордер")), qPrintable(changes));
        QVERIFY2(changes.contains(QStringLiteral("добавлен приходный ордер № 777")), qPrintable(changes));
        QVERIFY2(changes.contains(QStringLiteral("удалён")), qPrintable(changes));
        ZKR_VERIFY_DB(ledger.markExported({day}, after, QStringLiteral("glavbuh")));
        QCOMPARE(ledger.lastExport(day)->version, 2);
        QVERIFY(ledger.changesSince(day, after).isEmpty());
    }

    // Plain SQL as the cashier's own role, as a curious cashier would.
    void cashierMayNotMarkOrSetAccounts_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("mark a day") << "INSERT INTO zkr_ledgerexport (ledger_day, version, entry_count, turnover) VALUES ('2026-12-15', 1, 0, 0)";
        QTest::newRow("mark an order") << "INSERT INTO zkr_ledgerexportline (id_ledger_export, receipt, id_order, amount) VALUES (1, 1, 1, 1)";
        QTest::newRow("unmark a day") << "DELETE FROM zkr_ledgerexport";
        QTest::newRow("set an account") << "INSERT INTO zkr_ledgeraccount (kind, account) VALUES ('cash', '999')";
        QTest::newRow("change an account") << "UPDATE zkr_ledgeraccount SET account = '999'";
        QTest::newRow("drop the accounts") << "DELETE FROM zkr_ledgeraccount";
    }
    void cashierMayNotMarkOrSetAccounts()
    {
        QFETCH(QString, sql);
        if (!cashierRun() || qgetenv("ZKR_PG_ROLE") != "zkr_ivanova")
            QSKIP("plain SQL as a cashier's role runs in the cashier's run");
        if (!open(QStringLiteral("pgsql"), QStringLiteral("ivanova")))
            QSKIP("no PostgreSQL cluster in this run");
        setAccounts();
        Ledger(fixture()).markExported({QDate(2026, 12, 15)}, {}, QStringLiteral("glavbuh"));
        const int marks = fixture().scalar(QStringLiteral("SELECT COUNT(*) FROM zkr_ledgerexport")).toInt();
        QVERIFY_THROWS_EXCEPTION(DbError, db().exec(sql));
        QCOMPARE(fixture().scalar(QStringLiteral("SELECT COUNT(*) FROM zkr_ledgerexport")).toInt(), marks);
        QCOMPARE(fixture().scalar(QStringLiteral("SELECT account FROM zkr_ledgeraccount WHERE kind = 'cash'")).toString(),
                 QStringLiteral("111010"));
        // What she may do: read the marks, the accounts and the audit's counts.
        ZKR_VERIFY_DB(db().select(QStringLiteral("SELECT * FROM zkr_ledgerexport")));
        ZKR_VERIFY_DB(db().select(QStringLiteral("SELECT * FROM zkr_auditday")));
        QVERIFY_THROWS_EXCEPTION(DbError, Ledger(db()).markExported({QDate(2026, 12, 16)}, {}, QStringLiteral("ivanova")));
    }

    // Every table as a spreadsheet reads it back: typed cells, frozen
    // header, a sum formula under each money column giving the rows' sum.
    void xlsxReadsBackTyped_data()
    {
        QTest::addColumn<QString>("table");
        for (const char* t : {"register", "totals", "gaps", "debtors", "office", "ledger"})
            QTest::newRow(t) << t;
    }
    void xlsxReadsBackTyped()
    {
        QFETCH(QString, table);
        if (cashierRun())
            QSKIP("the file's form does not depend on the backend");
        QVERIFY(open(QStringLiteral("sqlite")));
        setAccounts();
        CashBook book(db());
        const QDate from(2026, 12, 14), to(2026, 12, 15);
        TableDocument doc;
        if (table == QLatin1String("register"))
            doc = orderRegister(QStringLiteral("Главная касса"), from, to, book.orders(1, from, to));
        else if (table == QLatin1String("totals"))
            doc = dayTotals(QStringLiteral("Главная касса"), from, to, book.totals(1, from, to));
        else if (table == QLatin1String("gaps")) {
            // A hole in the numbers: the day's last order moved two on.
            db().exec(QStringLiteral("UPDATE payment SET p104 = p104 + 2 WHERE id_payment = (SELECT id_payment FROM payment "
                                     "WHERE id_kassa = 1 AND id_v_opl = 1 AND p103 >= '2026-12-14' AND p103 < '2026-12-15' "
                                     "AND p104 IS NOT NULL ORDER BY p104 DESC LIMIT 1)"));
            doc = numberGaps(QStringLiteral("Главная касса"), from, to, book.gaps(1, from, to));
        } else if (table == QLatin1String("debtors"))
            doc = debtorList(QStringLiteral("2026-2027"), book.debtors(1, QStringLiteral("2026-2027")));
        else if (table == QLatin1String("office"))
            doc = officeTable(officeSummary(db(), {1, 2}, from, to));
        else
            doc = ledgerTable(from, to, Ledger(db()).entries({1, 2}, from, to));
        QVERIFY(!doc.rows.isEmpty());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("t.xlsx"));
        QVERIFY(writeTableXlsx(doc, file));
        const QJsonObject x = readXlsx(file);
        QVERIFY(!x.isEmpty());
        QCOMPARE(x.value(QStringLiteral("sheets")).toArray().first().toString(), XlsxTableWriter::sheetName(doc.name));
        const QJsonArray rows = x.value(QStringLiteral("rows")).toArray();
        const int header = int(doc.heading.size()) + 1;   // the title lines, a blank row
        QVERIFY(rows.size() >= header + 1 + doc.rows.size());
        QCOMPARE(x.value(QStringLiteral("freeze")).toString(), QStringLiteral("A%1").arg(header + 2));
        QCOMPARE(rows[0].toArray()[0].toArray()[0].toString(), doc.heading.first());
        QCOMPARE(rows[header].toArray()[0].toArray()[0].toString(), doc.columns.first().title);
        QList<qint64> sums(doc.columns.size(), 0);
        for (int r = 0; r < doc.rows.size(); ++r) {
            const TableRow& row = doc.rows[r];
            const QJsonArray cells = rows[header + 1 + r].toArray();
            if (row.kind == TableRow::Kind::Section) {
                QCOMPARE(cells[0].toArray()[0].toString(), row.cells.first());
                continue;
            }
            for (int c = 0; c < doc.columns.size(); ++c) {
                const QString text = row.cells.value(c);
                const QJsonArray cell = cells[c].toArray();
                const QString kind = cell[1].toString();
                if (text.isEmpty()) {
                    QCOMPARE(kind, QStringLiteral("NoneType"));
                    continue;
                }
                switch (doc.columns[c].type) {
                case TableColumn::Type::Money:
                case TableColumn::Type::MoneyNoSum:
                    QVERIFY2(kind == QLatin1String("float") || kind == QLatin1String("int"), qPrintable(text + kind));
                    QCOMPARE(cell[2].toString(), QStringLiteral("#,##0.00"));
                    QCOMPARE(toTyiyn(cell[0].toDouble()), *parseTyiyn(text));
                    if (row.kind == TableRow::Kind::Normal)
                        sums[c] += *parseTyiyn(text);
                    break;
                case TableColumn::Type::Integer:
                    QCOMPARE(kind, QStringLiteral("int"));
                    QCOMPARE(qint64(cell[0].toDouble()), text.toLongLong());
                    break;
                case TableColumn::Type::Date:
                    QCOMPARE(kind, QStringLiteral("datetime"));
                    QCOMPARE(cell[0].toString(), text);
                    break;
                case TableColumn::Type::Text:
                    QCOMPARE(kind, QStringLiteral("str"));
                    QCOMPARE(cell[0].toString(), text);
                    break;
                }
            }
        }
        // Where the rows are cuts of the same orders (the totals), or there
        // is no money (the gaps), no sum goes under the columns.
        const bool summed = std::any_of(doc.columns.begin(), doc.columns.end(),
                                        [](const TableColumn& c) { return c.type == TableColumn::Type::Money; });
        QCOMPARE(summed, table != QLatin1String("totals") && table != QLatin1String("gaps"));
        if (!summed)
            return;
        const QJsonArray sumRow = rows[header + 1 + int(doc.rows.size())].toArray();
        QCOMPARE(sumRow.size(), doc.columns.size());
        for (int c = 0; c < doc.columns.size(); ++c) {
            if (doc.columns[c].type != TableColumn::Type::Money) {
                QVERIFY(sumRow[c].toArray()[3].toString().isEmpty());
                continue;
            }
            QVERIFY2(sumRow[c].toArray()[3].toString().startsWith(QStringLiteral("=SUBTOTAL(9,")), qPrintable(table));
            QCOMPARE(toTyiyn(sumRow[c].toArray()[0].toDouble()), sums[c]);
        }
    }

    void sheetNamesASpreadsheetTakes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sheet");
        QTest::newRow("Russian") << "Сводка по кассам" << "Сводка по кассам";
        QTest::newRow("forbidden characters") << "Итоги: 01/12 [касса 1]?" << "Итоги 01 12 касса 1";
        QTest::newRow("too long") << "Журнал регистрации приходных и расходных документов" << "Журнал регистрации приходных и";
        QTest::newRow("apostrophes at the ends") << "'Реестр'" << "Реестр";
        QTest::newRow("empty") << "" << "Лист";
    }
    void sheetNamesASpreadsheetTakes()
    {
        QFETCH(QString, name);
        QFETCH(QString, sheet);
        QCOMPARE(XlsxTableWriter::sheetName(name), sheet);
    }

    void chartsShowTheirSeries()
    {
        if (cashierRun())
            QSKIP("the charts do not depend on the backend");
        QVERIFY(open(QStringLiteral("sqlite")));
        OfficeChartData data = officeChartData(db(), {1, 2}, kFrom, kTo);
        readDebtors(db(), 1, data);
        QCOMPARE(data.yearName, QStringLiteral("2026-2027"));
        {
            std::unique_ptr<QChart> chart(buildChart(OfficeChart::ReceiptsByDay, data));
            QCOMPARE(chart->series().size(), 1);
            auto* bars = qobject_cast<QBarSeries*>(chart->series().first());
            QVERIFY(bars);
            QCOMPARE(bars->count(), 2);   // a set per desk
            for (QBarSet* set : bars->barSets()) {
                QCOMPARE(set->count(), kFrom.daysTo(kTo) + 1);   // a bar per day
                const int kassa = set->label() == data.desks.value(1) ? 1 : 2;
                qint64 total = 0;
                for (int i = 0; i < set->count(); ++i)
                    total += std::llround(set->at(i) * 100);
                QCOMPARE(total, sum(kassa, true, {}, kFrom, kTo));
            }
            const QImage png = renderChart(chart.get(), QSize(800, 500));
            QTemporaryDir dir;
            QVERIFY(png.save(dir.filePath(QStringLiteral("c.png"))));
            QCOMPARE(QImage(dir.filePath(QStringLiteral("c.png"))).size(), QSize(800, 500));
        }
        for (OfficeChart w : {OfficeChart::ByTarget, OfficeChart::ByPayType}) {
            std::unique_ptr<QChart> chart(buildChart(w, data));
            auto* pie = qobject_cast<QPieSeries*>(chart->series().first());
            QVERIFY(pie);
            const auto& parts = w == OfficeChart::ByTarget ? data.byTarget : data.byPayType;
            QCOMPARE(pie->count(), std::min<int>(int(parts.size()), 9));
            qint64 all = 0, shown = 0;
            for (const auto& p : parts)
                all += p.second;
            for (QPieSlice* s : pie->slices())
                shown += std::llround(s->value() * 100);
            QCOMPARE(shown, all);
        }
        {
            std::unique_ptr<QChart> chart(buildChart(OfficeChart::Debtors, data));
            auto* bars = qobject_cast<QBarSeries*>(chart->series().first());
            QVERIFY(bars);
            QVERIFY(bars->count() > 0);   // a set per course
            qint64 shown = 0, owed = 0;
            for (QBarSet* set : bars->barSets()) {
                QCOMPARE(set->count(), data.debtors.size());   // a bar per faculty
                for (int i = 0; i < set->count(); ++i)
                    shown += std::llround(set->at(i) * 100);
            }
            for (const DebtorLine& l : CashBook(db()).debtors(1, data.yearName))
                owed += l.remaining;
            QCOMPARE(shown, owed);
        }
    }

    void windowAsSeniorAndCashier_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("desks");
        addBackendRows([](const QString& backend, const char* prefix) {
            QTest::newRow(qPrintable(QStringLiteral("%1 senior").arg(prefix))) << backend << "glavbuh" << 2;
            QTest::newRow(qPrintable(QStringLiteral("%1 cashier").arg(prefix))) << backend << "ivanova" << 1;
        });
    }
    void windowAsSeniorAndCashier()
    {
        QFETCH(QString, backend);
        QFETCH(QString, login);
        QFETCH(int, desks);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        if (!open(backend, login))
            QSKIP("this run has no role for this login");
        const int userId = fixture().scalar(QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = :l"),
                                            {{QStringLiteral("l"), login}}).toInt();
        OfficeWindow w(db(), userId, login);
        QCOMPARE(w.From_Edit->date(), kNow.date());
        w.From_Edit->setDate(kFrom);
        w.To_Edit->setDate(kTo);
        w.ShowBtnClick();
        QCOMPARE(w.desks().size(), desks);
        QCOMPARE(w.Office_Grid->rowCount(), desks + 1);
        QCOMPARE(w.Office_Grid->item(desks, 0)->text(), QStringLiteral("ВСЕГО"));
        QCOMPARE(w.Office_Grid->item(0, 0)->text(), QStringLiteral("1. Главная касса"));
        QCOMPARE(w.Rights_Label->text().startsWith(QStringLiteral("Все кассы")), desks == 2);
        QVERIFY(w.Open_Label->text().contains(QStringLiteral("не закрыты")));
        // The debtors' chart waits for its page.
        QVERIFY(!w.chartData().debtorsRead);
        w.Pages->setCurrentIndex(w.Pages->count() - 1);
        QVERIFY(w.chartData().debtorsRead);
        QTemporaryDir dir;
        QVERIFY(w.savePdf(dir.filePath(QStringLiteral("o.pdf"))));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {dir.filePath(QStringLiteral("o.pdf")), QStringLiteral("-")});
        QVERIFY(text.waitForFinished(30000));
        const QString pdf = QString::fromUtf8(text.readAllStandardOutput()).simplified();
        QVERIFY(pdf.contains(QStringLiteral("Сводка по кассам")));
        QVERIFY(pdf.contains(QStringLiteral("ВСЕГО")));
        // A page per chart after the table's.
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {dir.filePath(QStringLiteral("o.pdf"))});
        QVERIFY(info.waitForFinished(30000));
        QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+5\\b"))));
        QVERIFY(w.savePng(dir.filePath(QStringLiteral("d.png"))));
        QVERIFY(!QImage(dir.filePath(QStringLiteral("d.png"))).isNull());
        w.Pages->setCurrentIndex(0);
        QVERIFY(w.savePng(dir.filePath(QStringLiteral("all.png"))));
        for (int i = 1; i <= 4; ++i)
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("all-%1.png").arg(i))));
        QVERIFY(w.saveXlsx(dir.filePath(QStringLiteral("o.xlsx"))));
    }

    // zkr-report's office and ledger: the exit codes and what they say.
    void reportToolCommands()
    {
        if (cashierRun())
            QSKIP("zkr-report is tried here on the embedded file");
        FakeClock clock(kNow);
        const QString dir = freshDemoDir();
        auto run = [&](const QString& login, const QStringList& args, QString* said = nullptr) {
            QString in = login + QStringLiteral("1\n"), out, err;
            QTextStream i(&in), o(&out), e(&err);
            const int code = reporttool::run(QStringList{QStringLiteral("zkr-report"), QStringLiteral("--settings"),
                                                         dir + QStringLiteral("/ZKR"), QStringLiteral("--login"), login}
                                                 + args,
                                             i, o, e);
            if (said)
                *said = out + err;
            return code;
        };
        const QString x = dir + QStringLiteral("/o.xlsx"), csv = dir + QStringLiteral("/l.csv");
        QString said;
        QCOMPARE(run(QStringLiteral("glavbuh"), {"office", "--date", "15.12.2026", "--xlsx", x}, &said), int(reporttool::Usage));
        QVERIFY2(said.contains(QStringLiteral("Касса 1 «Главная касса»: не закрыты 15.12.2026")), qPrintable(said));
        QVERIFY(QFile::exists(x));
        QCOMPARE(run(QStringLiteral("glavbuh"), {"office", "--date", "15.12.2026", "--from", "01.12.2026", "--xlsx", x}),
                 int(reporttool::Usage));
        QCOMPARE(run(QStringLiteral("glavbuh"), {"office", "--date", "15.12.2026"}), int(reporttool::Usage));
        QCOMPARE(run(QStringLiteral("ivanova"), {"ledger", "--date", "15.12.2026", "--csv", csv}, &said), int(reporttool::LedgerRefused));
        QVERIFY(said.contains(QStringLiteral("главный бухгалтер")));
        QCOMPARE(run(QStringLiteral("glavbuh"), {"ledger", "--date", "15.12.2026", "--csv", csv}, &said), int(reporttool::LedgerRefused));
        QVERIFY(said.contains(QStringLiteral("zkr-admin ledger-accounts")));
        {
            Connection c;
            c.open(sqliteInfo(dir));
            for (const auto& [kind, account] : {std::pair{"cash", "111010"}, std::pair{"terminal", "112020"}, std::pair{"bank", "113030"}})
                c.exec(QStringLiteral("INSERT INTO ZKR_LedgerAccount (kind, account) VALUES (:k, :a)"),
                       {{QStringLiteral("k"), QString::fromLatin1(kind)}, {QStringLiteral("a"), QString::fromLatin1(account)}});
        }
        QCOMPARE(run(QStringLiteral("glavbuh"), {"ledger", "--date", "15.12.2026", "--csv", csv}, &said), int(reporttool::Ok));
        const QList<QStringList> rows = readCsv(csv);
        QCOMPARE(rows.first().first(), QStringLiteral("Дата"));
        QVERIFY(said.contains(QStringLiteral("Проводок: %1;").arg(rows.size() - 2)));
        QFile::remove(csv);
        QCOMPARE(run(QStringLiteral("glavbuh"), {"ledger", "--from", "14.12.2026", "--to", "15.12.2026", "--csv", csv}, &said),
                 int(reporttool::LedgerRefused));
        QVERIFY(said.contains(QStringLiteral("День 15.12.2026 выгружен 20.12.2026 11:00, glavbuh (версия 1).")));
        QVERIFY(!QFile::exists(csv));
        QCOMPARE(run(QStringLiteral("glavbuh"), {"ledger", "--from", "14.12.2026", "--to", "15.12.2026", "--csv", csv, "--again"}, &said),
                 int(reporttool::Ok));
        QVERIFY2(said.contains(QStringLiteral("с тех пор ничего не изменилось.")), qPrintable(said));
    }
};

QTEST_MAIN(TestOffice)
#include "tst_office.moc"
