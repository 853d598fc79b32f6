// zkr-report's bank commands: bank-import, reconcile and bank-pending, as
// the chief accountant and as a cashier, on SQLite and PostgreSQL.
#include "BankFileWriter.h"
#include "BankFixture.h"
#include "CashBookReports.h"
#include "Clock.h"
#include "Connection.h"
#include "ReportTool.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

class TestBankReport : public QObject {
    Q_OBJECT

private:
    FakeClock m_demoDay{QDateTime(kDemoDay, QTime(10, 0))};
    QTemporaryDir m_tmp;
    QString m_dir;
    ConnectionInfo m_db;
    std::unique_ptr<Connection> m_fixture;

    bool setUp(const QString& backend)
    {
        if (backend == QLatin1String("pgsql")) {
            if (!havePostgres())
                return false;
            m_db = pgFreshDatabase();
            m_dir = m_tmp.path();
            TFirstConnectInfo info;
            info.UserName = QStringLiteral("zkr_tech");
            info.Password = QStringLiteral("Tech2026gate");
            info.Server = QStringLiteral("pg:127.0.0.1:%1").arg(m_db.port);
            info.Catalog = m_db.database;
            SettingsFile::write(m_dir + QStringLiteral("/ZKR"), info);
        } else {
            m_dir = freshDemoDir();
            m_db = sqliteInfo(m_dir);
        }
        m_fixture = std::make_unique<Connection>();
        m_fixture->open(m_db);
        return true;
    }

    int run(const QString& login, const QStringList& args, QString* out = nullptr, QString* err = nullptr)
    {
        QString in = (login == QLatin1String("glavbuh") ? QStringLiteral("glavbuh1") : QStringLiteral("ivanova1")) + QLatin1Char('\n');
        QString o, e;
        QTextStream inStream(&in), outStream(&o), errStream(&e);
        const int code = reporttool::run(QStringList{QStringLiteral("zkr-report"), QStringLiteral("--settings"),
                                                     m_dir + QStringLiteral("/ZKR"), QStringLiteral("--login"), login}
                                             + args,
                                         inStream, outStream, errStream);
        outStream.flush();
        errStream.flush();
        if (out)
            *out = o;
        if (err)
            *err = e;
        return code;
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_tmp.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        if (cashierRun())
            QSKIP("logs in as each cashier itself");
    }
    void cleanup()
    {
        if (m_fixture)
            m_fixture->close();
        m_fixture.reset();
    }

    void importAndPending_data() { addBackendColumn(); }
    void importAndPending()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(setUp(backend));
        const QString day = testsupport::sourcePath(QStringLiteral("tests/bank/samples/camt053_day.xml"));
        QString out, err;
        QCOMPARE(run(QStringLiteral("glavbuh"), {"bank-import", day}, &out, &err), 0);
        QVERIFY2(out.contains(QStringLiteral("Загружено новых строк: 4 из 4")), qPrintable(out + err));
        QCOMPARE(run(QStringLiteral("glavbuh"), {"bank-import", day, "--format", "camt"}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("Загружено новых строк: 0 из 4 (4 уже были загружены раньше)")), qPrintable(out));

        // A cashier reads the list; on the server she cannot import.
        const QString csv = m_tmp.filePath(QStringLiteral("pending.csv"));
        QCOMPARE(run(QStringLiteral("ivanova"), {"bank-pending", "--csv", csv}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("Ждут подтверждения или разбора: 3.")), qPrintable(out));
        const QList<QStringList> rows = readCsv(csv);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.first().value(7), QStringLiteral("Назначение"));
        const QString multi = testsupport::sourcePath(QStringLiteral("tests/bank/samples/camt053_multi.xml"));
        const int cashierImport = run(QStringLiteral("ivanova"), {"bank-import", multi}, &out, &err);
        if (backend == QLatin1String("pgsql")) {
            QCOMPARE(cashierImport, int(reporttool::BankRefused));
            QVERIFY2(err.contains(QStringLiteral("главный бухгалтер")), qPrintable(err));
        } else {
            QCOMPARE(cashierImport, 0);   // the embedded file has no roles
        }
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        const QString broken = testsupport::sourcePath(QStringLiteral("tests/bank/samples/camt053_broken.xml"));
        const QString acq = testsupport::sourcePath(QStringLiteral("tests/bank/samples/csv_acquirer.csv"));
        addBackendRows([&](const QString& b, const char* p) {
            QTest::addRow("%s broken file", p) << b << QStringList{"bank-import", broken} << int(reporttool::BankRefused)
                                               << "Строка 17: файл XML повреждён";
            QTest::addRow("%s no file", p) << b << QStringList{"bank-import", "/nonexistent.xml"} << int(reporttool::Usage)
                                           << "не найден";
            QTest::addRow("%s CSV with no bank", p) << b << QStringList{"bank-import", acq, "--format", "csv"}
                                                    << int(reporttool::Usage) << "--bank";
            QTest::addRow("%s unknown bank", p) << b << QStringList{"bank-import", acq, "--bank", "Нет такого"}
                                                << int(reporttool::BankRefused) << "Нет такого";
            QTest::addRow("%s unknown format", p) << b << QStringList{"bank-import", acq, "--format", "xls"}
                                                  << int(reporttool::Usage) << "xls";
            QTest::addRow("%s reversed period", p) << b << QStringList{"reconcile", "--from", "02.03.2027", "--to", "01.03.2027"}
                                                   << int(reporttool::Usage) << "раньше";
            QTest::addRow("%s bad desk", p) << b << QStringList{"reconcile", "--from", "01.03.2027", "--to", "02.03.2027",
                                                                "--desk", "x"}
                                            << int(reporttool::Usage) << "кассы";
            QTest::addRow("%s unknown desk", p) << b << QStringList{"reconcile", "--from", "01.03.2027", "--to", "02.03.2027",
                                                                    "--desk", "77"}
                                                << int(reporttool::NotFound) << "77";
        });
    }
    void refusals()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, words);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(setUp(backend));
        QString out, err;
        QCOMPARE(run(QStringLiteral("glavbuh"), args, &out, &err), code);
        QVERIFY2(err.contains(words), qPrintable(err));
        QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_BankLine")).toInt(), 0);
    }

    // One line per desk and day; exit 0 only when all of it is reconciled.
    void reconcileExitsZeroOnlyWhenAllMatch_data() { addBackendColumn(); }
    void reconcileExitsZeroOnlyWhenAllMatch()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(setUp(backend));
        const QDate mon(2027, 3, 1);
        int n = 0;
        for (const auto& [day, amount] : {std::pair{mon, 10000.0}, std::pair{mon.addDays(1), 5000.0}})
            m_fixture->insert(QStringLiteral("payment"),
                              {{QStringLiteral("id_kassa"), 1}, {QStringLiteral("id_faculty"), 1}, {QStringLiteral("id_v_opl"), 5},
                               {QStringLiteral("p102"), amount}, {QStringLiteral("p103"), QDateTime(day, QTime(11, 0))},
                               {QStringLiteral("p104"), ++n}, {QStringLiteral("dopol"), QStringLiteral("Плательщик")},
                               {QStringLiteral("id_uslug"), 4}, {QStringLiteral("id_oplata"), 2},
                               {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                              QStringLiteral("id_payment"));
        ParsedStatement s;
        s.account = bankfixture::kAccount;
        s.from = s.to = mon.addDays(2);
        StatementLine l;
        l.valueDate = mon.addDays(2);
        l.amount = 982000;   // 10 000 less the demo acquirer's 1,8 %
        l.account = s.account;
        l.counterparty = QStringLiteral("ЗАО «Карта Процессинг»");
        l.counterAccount = QStringLiteral("1290000000009001");
        l.purpose = QStringLiteral("Возмещение по операциям, терминал 10023456");
        l.bankRef = QStringLiteral("KP-1");
        s.lines << l;
        QString out, err;
        QCOMPARE(run(QStringLiteral("glavbuh"), {"bank-import", file(QStringLiteral("acq.mt940"), writeMt940({s}))}, &out, &err), 0);

        // A cashier sees what matches but stores nothing; the second day has no credit.
        const QString csv = m_tmp.filePath(QStringLiteral("rec.csv"));
        const QStringList period{"reconcile", "--from", "01.03.2027", "--to", "05.03.2027", "--csv", csv};
        const int asCashier = run(QStringLiteral("ivanova"), period, &out, &err);
        QCOMPARE(asCashier, int(reporttool::NotReconciled));
        QCOMPARE(m_fixture->scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_BankReconcile")).toInt(),
                 backend == QLatin1String("pgsql") ? 0 : 1);
        QCOMPARE(run(QStringLiteral("glavbuh"), period, &out, &err), int(reporttool::NotReconciled));
        const QStringList lines = out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("01.03.2027 Главная касса: сверено")), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(QStringLiteral("комиссия 180,00")), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("02.03.2027 Главная касса: не сверено")), qPrintable(lines[1]));
        QVERIFY2(err.contains(QStringLiteral("Не сверено: дней 1")), qPrintable(err));
        const QList<QStringList> rows = readCsv(csv);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1].value(2), QStringLiteral("сверено"));
        // Stored by the first who may: on the embedded file the cashier already.
        QCOMPARE(rows[1].value(10), backend == QLatin1String("pgsql") ? QStringLiteral("glavbuh") : QStringLiteral("ivanova"));
        QCOMPARE(rows[2].value(2), QStringLiteral("не сверено"));
        // The first day alone is all reconciled.
        QCOMPARE(run(QStringLiteral("glavbuh"), {"reconcile", "--from", "01.03.2027", "--to", "01.03.2027", "--desk", "1"}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("Всё сверено.")), qPrintable(out));
    }
};

QTEST_MAIN(TestBankReport)
#include "tst_bank_report.moc"
