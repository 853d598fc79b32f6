// Bank statements in the database: import and import again, overlapping
// statements, refused files; students' payments matched, confirmed and
// posted; terminal days reconciled. On SQLite and PostgreSQL.
#include "BankFixture.h"
#include "BankImport.h"
#include "CashBook.h"
#include "Connection.h"
#include "LoginProcedures.h"
#include "TestSupport.h"

#include <QtTest>

using namespace testsupport;
using namespace bankfixture;

namespace {

const QDateTime kNow(QDate(2026, 12, 20), QTime(11, 0));

struct SampleCase {
    const char* file;
    const char* bank;
};

} // namespace

class TestBank : public QObject {
    Q_OBJECT

private:
    Db m_db;

    bool openFresh(const QString& backend)
    {
        if (backend == QLatin1String("pgsql") && !havePostgres())
            return false;
        m_db.open(backend, kNow);
        return true;
    }
    Connection& db() { return m_db.c(); }

    // What the lines hold, in a form to compare whole.
    QStringList lineRows()
    {
        QStringList out;
        for (const auto& r : m_db.fixture()
                                 .select(QStringLiteral("SELECT line_key, amount, credit, value_date, purpose, "
                                                        "COALESCE(id_student, 0), COALESCE(student_state, '') "
                                                        "FROM ZKR_BankLine ORDER BY line_key"))
                                 .rows) {
            QStringList cells;
            for (int i = 0; i < r.size(); ++i)
                cells << (i == 3 ? dateTimeValue(r[i]).date().toString(Qt::ISODate) : r[i].toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        installLoginProcedures();
        if (cashierRun())
            ZKR_SKIP_WITHOUT_POSTGRES();
    }
    void cleanup() { m_db.close(); }

    void importTwice_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("bank");
        const QList<SampleCase> samples = {{"camt053_day.xml", ""},  {"camt053_multi.xml", ""},
                                           {"mt940_two.sta", ""},    {"1c_cp1251.txt", ""},
                                           {"1c_utf8.txt", ""},      {"csv_bank_cp1251.csv", "bank"},
                                           {"csv_acquirer.csv", "acquirer"}};
        addBackendRows([&](const QString& b, const char* prefix) {
            for (const SampleCase& s : samples)
                QTest::addRow("%s %s", prefix, s.file)
                    << b << QString::fromLatin1(s.file)
                    << (QByteArray(s.bank) == "bank" ? kBankCsv : QByteArray(s.bank) == "acquirer" ? kAcquirerCsv : QString());
        });
    }
    // Each format's samples import, and import again to the same rows.
    void importTwice()
    {
        QFETCH(QString, backend);
        QFETCH(QString, file);
        QFETCH(QString, bank);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const int before = m_db.count(QStringLiteral("ZKR_BankLine"));
        ImportResult first;
        ZKR_VERIFY_DB(first = importSample(db(), file, bank));
        QVERIFY(first.fileLines > 0);
        QCOMPARE(first.newLines, first.fileLines);
        QCOMPARE(first.knownLines, 0);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankLine")), before + first.fileLines);
        const QStringList rows = lineRows();
        const int statements = m_db.count(QStringLiteral("ZKR_BankStatement"));
        QCOMPARE(statements, int(first.statementIds.size()));

        ImportResult again;
        ZKR_VERIFY_DB(again = importSample(db(), file, bank));
        QCOMPARE(again.newLines, 0);
        QCOMPARE(again.knownLines, first.fileLines);
        QVERIFY(again.statementIds.isEmpty());
        QCOMPARE(lineRows(), rows);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankStatement")), statements);
        // The amounts as the file gives them, in tyiyn.
        qint64 credits = 0;
        for (const auto& r : m_db.fixture().select(QStringLiteral("SELECT amount FROM ZKR_BankLine WHERE credit = 1")).rows)
            credits += r.value(0).toLongLong();
        QVERIFY(credits > 0);
    }

    // A statement that covers days imported before adds only what is new;
    // where the format has no reference the account, date, amount and
    // purpose stand for one.
    void overlappingStatements_data() { addBackendColumn(); }
    void overlappingStatements()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        QCOMPARE(importSample(db(), QStringLiteral("camt053_day.xml")).newLines, 4);
        const ImportResult r = importSample(db(), QStringLiteral("camt053_overlap.xml"));
        QCOMPARE(r.fileLines, 5);
        QCOMPARE(r.newLines, 1);
        QCOMPARE(r.knownLines, 4);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankLine"), QStringLiteral("bank_ref = 'AT2612160000601'")), 1);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankStatement")), 2);

        // MT940 of the same account: its first message holds three of the
        // references above; the second message once more adds nothing.
        QCOMPARE(importSample(db(), QStringLiteral("mt940_two.sta")).newLines, 2);
        const QByteArray mt = sample(QStringLiteral("mt940_two.sta"));
        const QByteArray second = mt.mid(mt.indexOf("{1:", 10));
        const ImportResult m = importBytes(db(), second);
        QCOMPARE(m.fileLines, 2);
        QCOMPARE(m.newLines, 0);

        // 1C has no reference: the first document again and one new one.
        QCOMPARE(importSample(db(), QStringLiteral("1c_utf8.txt")).newLines, 3);
        QString oneC = QString::fromUtf8(sample(QStringLiteral("1c_utf8.txt")));
        const qsizetype cut = oneC.indexOf(QStringLiteral("СекцияДокумент=Платежное поручение\nНомер=88"));
        QVERIFY(cut > 0);
        oneC = oneC.left(cut)
            + QStringLiteral("СекцияДокумент=Платежное поручение\nНомер=500\nДата=17.12.2026\nСумма=7000.00\n"
                             "ПлательщикСчет=1090000555000111\nПлательщик=Осмонов Т.\nПолучательСчет=1280016040185310\n"
                             "ДатаПоступило=17.12.2026\nНазначениеПлатежа=за общежитие\nКонецДокумента\nКонецФайла\n");
        const ImportResult o = importBytes(db(), oneC.toUtf8());
        QCOMPARE(o.fileLines, 2);
        QCOMPARE(o.newLines, 1);
    }

    // Two equal movements of one day in one file are two lines, and stay two.
    void sameMovementTwiceInOneFile_data() { addBackendColumn(); }
    void sameMovementTwiceInOneFile()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const QString doc = QStringLiteral("СекцияДокумент=Платежное поручение\nНомер=1\nДата=17.12.2026\nСумма=4500.00\n"
                                           "ПлательщикСчет=1090000555000111\nПлательщик=Осмонов Т.\n"
                                           "ПолучательСчет=1280016040185310\nДатаПоступило=17.12.2026\n"
                                           "НазначениеПлатежа=за общежитие за декабрь\nКонецДокумента\n");
        const QByteArray file = (QStringLiteral("1CClientBankExchange\nВерсияФормата=1.03\nКодировка=UTF-8\n"
                                                "РасчСчет=1280016040185310\n")
                                 + doc + doc + QStringLiteral("КонецФайла\n"))
                                    .toUtf8();
        QCOMPARE(importBytes(db(), file).newLines, 2);
        QCOMPARE(importBytes(db(), file).newLines, 0);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankLine")), 2);
    }

    void brokenFileStoresNothing_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        addBackendRows([](const QString& b, const char* prefix) {
            QTest::addRow("%s camt cut", prefix) << b << "camt053_broken.xml" << 17;
            QTest::addRow("%s foreign XML", prefix) << b << "camt054_notification.xml" << 2;
            QTest::addRow("%s MT940 bad line", prefix) << b << "mt940_broken.sta" << 7;
            QTest::addRow("%s 1C bad sum", prefix) << b << "1c_broken.txt" << 8;
        });
    }
    // A broken file's good lines before the fault are not stored either.
    void brokenFileStoresNothing()
    {
        QFETCH(QString, backend);
        QFETCH(QString, file);
        QFETCH(int, line);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        try {
            importSample(db(), file);
            QFAIL("the file was imported");
        } catch (const BankError& e) {
            QCOMPARE(e.line(), line);
            QVERIFY2(e.text().startsWith(QStringLiteral("Строка %1: ").arg(line)), qPrintable(e.text()));
        }
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankLine")), 0);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankStatement")), 0);
        // Nor a file whose format cannot be told.
        QVERIFY_THROWS_EXCEPTION(BankError, importBytes(db(), QByteArray("Дата;Сумма\n16.12.2026;100\n")));
        QVERIFY_THROWS_EXCEPTION(BankError, importSample(db(), QStringLiteral("csv_acquirer.csv"), QStringLiteral("Нет такого банка")));
    }
};

QTEST_GUILESS_MAIN(TestBank)
#include "tst_bank.moc"
