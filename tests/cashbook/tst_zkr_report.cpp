// zkr-report on the demo database: login, exit codes, PDF and CSV output.
#include "Clock.h"
#include "CashBook.h"
#include "CashBookReports.h"
#include "Connection.h"
#include "ReportTool.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

class TestZkrReport : public QObject {
    Q_OBJECT

private:
    // The demo's day: its cashiers' passwords are young then, whatever
    // today is. Tests that need another moment set their own clock.
    FakeClock m_demoDay{QDateTime(testsupport::kDemoDay, QTime(10, 0))};
    QString m_dir;        // settings file ZKR and outputs
    ConnectionInfo m_db;  // the database the settings point at

    void setUp()
    {
#ifdef ZKR_CASHBOOK_PG
        m_db = pgFreshDatabase();
        // Static, so the directory outlives this call and m_dir stays valid. On PostgreSQL the
        // tests therefore share it, and files from an earlier test are still there.
        static QTemporaryDir dir;
        m_dir = dir.path();
        TFirstConnectInfo info;
        info.UserName = QStringLiteral("zkr_tech");
        info.Password = QStringLiteral("Tech2026gate");
        info.Server = QStringLiteral("pg:127.0.0.1:%1").arg(m_db.port);
        info.Catalog = m_db.database;
        SettingsFile::write(m_dir + QStringLiteral("/ZKR"), info);
#else
        m_dir = freshDemoDir();
        m_db = sqliteInfo(m_dir);
#endif
    }

    // Supplies the password as the first input line, the way the program receives it, and puts the
    // settings and login options ahead of the caller's arguments. The error text is copied out
    // only when the caller asks for it.
    int run(const QStringList& args, const QString& password = QStringLiteral("ivanova1"), QString* message = nullptr)
    {
        QString in = password + QLatin1Char('\n');
        QString err;
        QTextStream inStream(&in);
        QTextStream errStream(&err);
        const int code = reporttool::run(QStringList{QStringLiteral("zkr-report"), QStringLiteral("--settings"),
                                                     m_dir + QStringLiteral("/ZKR"), QStringLiteral("--login"),
                                                     QStringLiteral("ivanova")}
                                             + args,
                                         inStream, errStream);
        if (message)
            *message = err;
        return code;
    }

    QString out(const QString& name) const { return m_dir + QLatin1Char('/') + name; }

private slots:
#ifdef ZKR_CASHBOOK_PG
    void initTestCase() { ZKR_SKIP_WITHOUT_POSTGRES(); }
#endif
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString pdf = QStringLiteral("x.pdf");
        QTest::newRow("sheet") << QStringList{"cashbook", "--date", "15.10.2026", "--pdf", pdf} << "ivanova1" << 0 << "";
        QTest::newRow("wrong password") << QStringList{"cashbook", "--date", "15.10.2026", "--pdf", pdf} << "nope"
                                        << int(reporttool::LoginRefused) << "логин или пароль";
        QTest::newRow("bad date") << QStringList{"cashbook", "--date", "31.02.2026", "--pdf", pdf} << "ivanova1"
                                  << int(reporttool::Usage) << "Неверная дата \"31.02.2026\"";
        QTest::newRow("reversed period") << QStringList{"gaps", "--from", "02.10.2026", "--to", "01.10.2026", "--pdf", pdf}
                                         << "ivanova1" << int(reporttool::Usage) << "раньше";
        QTest::newRow("unknown command") << QStringList{"balance", "--pdf", pdf} << "ivanova1" << int(reporttool::Usage)
                                         << "Неизвестная команда balance";
        QTest::newRow("no pdf") << QStringList{"totals", "--from", "01.10.2026", "--to", "01.10.2026"} << "ivanova1"
                                << int(reporttool::Usage) << "--pdf";
        QTest::newRow("unknown year") << QStringList{"debtors", "--year", "1999-2000", "--pdf", pdf} << "ivanova1"
                                      << int(reporttool::NotFound) << "1999-2000";
        QTest::newRow("unknown faculty") << QStringList{"debtors", "--year", "2026-2027", "--faculty", "9999", "--pdf", pdf}
                                         << "ivanova1" << int(reporttool::NotFound) << "9999";
        QTest::newRow("record card") << QStringList{"card", "--student", "1", "--pdf", pdf} << "ivanova1" << 0 << "";
        QTest::newRow("movement") << QStringList{"card", "--student", "1", "--movement", "--pdf", pdf} << "ivanova1" << 0 << "";
        QTest::newRow("unknown student") << QStringList{"card", "--student", "99999999", "--pdf", pdf} << "ivanova1"
                                         << int(reporttool::NotFound) << "99999999";
        QTest::newRow("unwritable") << QStringList{"totals", "--from", "01.10.2026", "--to", "01.10.2026", "--pdf",
                                                   "/nonexistent/x.pdf"}
                                    << "ivanova1" << int(reporttool::WriteFailed) << "/nonexistent/x.pdf";
    }
    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(int, code);
        QFETCH(QString, message);
        setUp();
        QFile::remove(out(QStringLiteral("x.pdf")));
        if (args.contains(QStringLiteral("x.pdf")))
            args[args.indexOf(QStringLiteral("x.pdf"))] = out(QStringLiteral("x.pdf"));
        QString err;
        QCOMPARE(run(args, password, &err), code);
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(QFileInfo(out(QStringLiteral("x.pdf"))).size() > 1000, code == 0);
    }

    // The register and totals written as CSV read back as the book has them.
    void csvReadsBack()
    {
        setUp();
        const QDate from(2026, 10, 1), to(2026, 10, 15);
        QCOMPARE(run({"register", "--from", "01.10.2026", "--to", "15.10.2026", "--pdf", out("r.pdf"), "--csv", out("r.csv")}), 0);
        QCOMPARE(run({"totals", "--from", "15.10.2026", "--to", "15.10.2026", "--pdf", out("t.pdf"), "--csv", out("t.csv")}), 0);
        QFile raw(out(QStringLiteral("r.csv")));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.read(3) == QByteArray("\xEF\xBB\xBF"));

        Connection c;
        c.open(m_db);
        CashBook book(c);
        const QList<CashOrder> orders = book.orders(1, from, to);
        const QList<QStringList> reg = readCsv(out(QStringLiteral("r.csv")));
        QCOMPARE(reg.size(), orders.size() + 1);
        QCOMPARE(reg.first().value(2), QStringLiteral("Кассир"));
        QCOMPARE(reg.first().value(4), QStringLiteral("Сумма, сом"));
        for (int i = 0; i < orders.size(); ++i) {
            QCOMPARE(reg[i + 1].size(), 8);
            QCOMPARE(reg[i + 1][0], orders[i].date.toString(QStringLiteral("dd.MM.yyyy")));
            QCOMPARE(reg[i + 1][1], orders[i].number);
            QCOMPARE(reg[i + 1][2], orders[i].postedBy);
            QCOMPARE(parseTyiyn(reg[i + 1][4]), std::optional<qint64>(orders[i].amount));
            QVERIFY(reg[i + 1][4].contains(QLatin1Char(',')));
            QCOMPARE(reg[i + 1][5], orders[i].payer);
        }
        // Totals: the cash by-type lines add up to the day's sheet.
        const Sheet sheet = book.sheet(1, to);
        qint64 cashIn = 0;
        for (const QStringList& row : readCsv(out(QStringLiteral("t.csv"))))
            if (row.value(0) == QStringLiteral("наличные") && row.value(1) == QStringLiteral("по видам оплаты")
                && row.value(2) != QStringLiteral("Итого"))
                cashIn += parseTyiyn(row.value(5)).value_or(0);
        QCOMPARE(cashIn, sheet.receipts);
        c.close();
    }

    // The journal's reprint into a file: receipt and expense, by key.
    void orderReprint()
    {
        setUp();
        Connection c;
        c.open(m_db);
        // The printed number is p104_1 when it is filled in and p104 otherwise. The dialect
        // supplies the cast to text, so one query serves both databases. Descending order puts the
        // newest order in row 0.
        const ResultSet p = c.select(QStringLiteral(
            "SELECT id_payment, COALESCE(NULLIF(p104_1, ''), %1) FROM payment WHERE id_kassa = 1 AND id_faculty = 1 "
            "AND id_student IS NOT NULL ORDER BY id_payment DESC").arg(c.dialect().castText(QStringLiteral("p104"))));
        const ResultSet e = c.select(QStringLiteral(
            "SELECT id_expense, COALESCE(NULLIF(p104_1, ''), %1) FROM Expense WHERE id_kassa = 1 ORDER BY id_expense DESC")
                                         .arg(c.dialect().castText(QStringLiteral("p104"))));
        c.close();
        // Both results are read at row 0 below, so an empty one has to stop the test here.
        QVERIFY(!p.isEmpty() && !e.isEmpty());
        struct Case {
            const char* option;
            QString id, title;
        };
        for (const Case& k : {Case{"--payment", p.value(0, 0).toString(),
                                   QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № ") + p.value(0, 1).toString().trimmed()},
                              Case{"--expense", e.value(0, 0).toString(),
                                   QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № ") + e.value(0, 1).toString().trimmed()}}) {
            const QString file = out(QStringLiteral("order.pdf"));
            // Receipt and expense share one file name. Removing it keeps the expense check from
            // reading the receipt's PDF.
            QFile::remove(file);
            QString err;
            QCOMPARE(run({"order", k.option, k.id, "--pdf", file}, QStringLiteral("ivanova1"), &err), 0);
            QProcess text;
            // The dash sends the extracted text to standard output. If pdftotext is not installed,
            // the wait returns false and the test fails.
            text.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
            QVERIFY(text.waitForFinished(30000));
            // Runs of spaces and line breaks become single spaces, so a title broken across lines
            // in the PDF still matches.
            const QString printed = QString::fromUtf8(text.readAllStandardOutput()).simplified();
            QVERIFY2(printed.contains(k.title), qPrintable(printed.left(300)));
        }
        QCOMPARE(run({"order", "--expense", "99999999", "--pdf", out("order.pdf")}), int(reporttool::NotFound));
        // The two options each name a different order, so giving both is a usage error even if the
        // keys exist.
        QCOMPARE(run({"order", "--expense", "1", "--payment", "1", "--pdf", out("order.pdf")}), int(reporttool::Usage));
    }

    // Every file written is a print: the first is the original, the next a
    // marked copy; each carries the code its print was recorded with. That
    // code checks out as genuine, a changed amount as altered, another
    // number as unknown; once the stored amount changes, the original and a
    // copy printed since both verify as changed after printing.
    void orderCopiesAndVerify()
    {
        setUp();
        if (QStandardPaths::findExecutable("zbarimg").isEmpty())
            QFAIL("zbarimg is missing: install zbar-tools");
        Connection c;
        c.open(m_db);
        const QString id = c.scalar(QStringLiteral("SELECT MAX(id_payment) FROM payment WHERE id_kassa = 1")).toString();
        QVERIFY(!id.isEmpty());
        c.exec(QStringLiteral("UPDATE payment SET p102 = 21000 WHERE id_payment = ") + id);
        const QString logged = QStringLiteral("SELECT copy_no, source, printed_by, order_text FROM ZKR_OrderPrint "
                                              "WHERE kind = 'P' AND id_order = %1 ORDER BY copy_no").arg(id);
        QVERIFY(c.select(logged).isEmpty());
        QStringList printed, scanned;
        const auto print = [&](int copy) {
            const QString file = out(QStringLiteral("copy%1.pdf").arg(copy));
            QString err;
            if (run({"order", "--payment", id, "--pdf", file}, QStringLiteral("ivanova1"), &err) != 0)
                return err;
            QProcess text;
            text.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
            text.waitForFinished(30000);
            printed << QString::fromUtf8(text.readAllStandardOutput());
            const QString png = out(QStringLiteral("copy%1").arg(copy));
            QProcess ppm;
            ppm.start(QStringLiteral("pdftoppm"), {"-r", "300", "-png", "-singlefile", file, png});
            ppm.waitForFinished(60000);
            QProcess zbar;
            zbar.start(QStringLiteral("zbarimg"), {"--raw", "-q", png + QStringLiteral(".png")});
            zbar.waitForFinished(60000);
            const QStringList codes = QString::fromUtf8(zbar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            if (codes.size() != 2 || codes[0] != codes[1])
                return QStringLiteral("codes: ") + codes.join(" / ");
            scanned << codes.first();
            return QString();
        };
        for (int i = 0; i < 2; ++i) {
            const QString why = print(i);
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        QCOMPARE(printed[0].count(QStringLiteral("КОПИЯ")), 0);
        QCOMPARE(printed[1].count(QStringLiteral("КОПИЯ 1")), 2);
        // The text each print was recorded with is the one on its paper; a
        // copy of the unchanged order carries the original's.
        const ResultSet log = c.select(logged);
        QCOMPARE(log.rows.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(log.rows[i], (QVariantList{i, QStringLiteral("zkr-report"), QStringLiteral("ivanova"), scanned[i]}));
        QCOMPARE(scanned[1], scanned[0]);
        const QString code = scanned[0];
        const QString amount = code.section('|', 6, 6);
        QCOMPARE(amount, QStringLiteral("21000.00"));

        QString answer;
        QVERIFY2(run({"verify", code}, QStringLiteral("ivanova1"), &answer) == reporttool::Ok, qPrintable(answer));
        QVERIFY2(answer.contains(QStringLiteral("на сумму 21 000,00 подлинный")), qPrintable(answer));
        QString changed = code;
        changed.replace('|' + amount + '|', QStringLiteral("|21100.00|"));
        QCOMPARE(run({"verify", changed}, QStringLiteral("ivanova1"), &answer), int(reporttool::Altered));
        QVERIFY2(answer.contains(QStringLiteral("не совпадают")), qPrintable(answer));
        QString other = code;
        other.replace(QRegularExpression(QStringLiteral("\\|P\\|[^|]+\\|")), QStringLiteral("|P|99999999|"));
        QCOMPARE(run({"verify", other}, QStringLiteral("ivanova1"), &answer), int(reporttool::Unknown));
        QVERIFY2(answer.contains(QStringLiteral("не найден")), qPrintable(answer));
        QCOMPARE(run({"verify"}), int(reporttool::Usage));

        // 100,00 stored after the print, and a copy printed with a fresh code for it.
        c.exec(QStringLiteral("UPDATE payment SET p102 = 100 WHERE id_payment = ") + id);
        const QString why = print(2);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY2(scanned[2].contains(QStringLiteral("|100.00|")), qPrintable(scanned[2]));
        c.close();
        for (const QString& paper : {code, scanned[2]}) {
            QCOMPARE(run({"verify", paper}, QStringLiteral("ivanova1"), &answer), int(reporttool::Altered));
            QVERIFY2(answer.contains(QStringLiteral("изменён после печати: напечатан на сумму 21 000,00, в базе сумма 100,00")),
                     qPrintable(answer));
        }
    }

    // The program itself: the password on standard input, the exit code out.
    void binaryReadsPasswordFromStdin()
    {
        const QString tool = qEnvironmentVariable("ZKR_REPORT");
        if (tool.isEmpty())
            QSKIP("ZKR_REPORT not set");
        setUp();
        // The program runs on the real clock: the password is young by it.
        {
            Connection c;
            c.open(m_db);
            c.exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = :t"), {{QStringLiteral("t"), SystemClock().now()}});
        }
        for (const auto& [password, code] : {std::pair{QStringLiteral("ivanova1"), 0}, std::pair{QStringLiteral("x"), 2}}) {
            QProcess p;
            p.start(tool, {QStringLiteral("--settings"), out(QStringLiteral("ZKR")), QStringLiteral("--login"),
                           QStringLiteral("ivanova"), QStringLiteral("cashbook"), QStringLiteral("--date"),
                           QStringLiteral("15.10.2026"), QStringLiteral("--pdf"), out(QStringLiteral("b.pdf"))});
            QVERIFY(p.waitForStarted());
            p.write((password + QLatin1Char('\n')).toUtf8());
            p.closeWriteChannel();
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitCode(), code);
        }
        QVERIFY(QFileInfo(out(QStringLiteral("b.pdf"))).size() > 1000);
    }
};

QTEST_MAIN(TestZkrReport)
#include "tst_zkr_report.moc"
