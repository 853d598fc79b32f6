// The demo's bank files: every one imports, the reconciliation leaves
// exactly the days and credits its README says are left unmatched on
// purpose, and the students' payments match as it says. On SQLite and on
// a clone of the test cluster's demo (made around the same day).
#include "BankFixture.h"
#include "BankImport.h"
#include "DemoData.h"
#include "CashBook.h"
#include "StudentPayments.h"
#include "TerminalReconcile.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace testsupport;

class TestBankDemo : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_demo;

    // "DD.MM.YYYY rest" lines of a part of README.txt.
    QStringList readmePart(const QString& heading)
    {
        QFile f(m_demo + QStringLiteral("/bank/README.txt"));
        if (!f.open(QIODevice::ReadOnly))
            qFatal("no README.txt");
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        QStringList out;
        bool in = false;
        for (const QString& l : lines) {
            if (l == heading) {
                in = true;
                continue;
            }
            if (in && l.trimmed().isEmpty())
                break;
            if (in)
                out << l.trimmed();
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        if (cashierRun())
            ZKR_SKIP_WITHOUT_POSTGRES();
        m_demo = m_tmp.filePath(QStringLiteral("demo"));
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(qEnvironmentVariable("ZKR_DEMO"), {QStringLiteral("--today"), kDemoDay.toString(QStringLiteral("dd.MM.yyyy")), m_demo});
        QVERIFY(p.waitForFinished(300000));
        QCOMPARE(p.exitCode(), 0);
    }

    void statementsReconcileAsTheReadmeSays_data() { addBackendColumn(); }
    void statementsReconcileAsTheReadmeSays()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        Connection c;
        c.open(backend == QLatin1String("pgsql") ? pgFreshDatabase(QStringLiteral("glavbuh")) : sqliteInfo(m_demo));
        c.setClock([] { return QDateTime(kDemoDay, QTime(12, 0)); });
        const QString bank = m_demo + QStringLiteral("/bank/");
        const QList<std::pair<QString, QString>> files = {{QStringLiteral("statement-camt053.xml"), QString()},
                                                          {QStringLiteral("statement-mt940.sta"), QString()},
                                                          {QStringLiteral("statement-1c.txt"), QString()},
                                                          {QStringLiteral("statement-alatoo.csv"), demoBankCsvName()},
                                                          {QStringLiteral("acquirer-report.csv"), demoAcquirerCsvName()}};
        int lines = 0;
        for (const auto& [file, csv] : files) {
            ImportResult r;
            ZKR_VERIFY_DB(r = BankImport(c).runFile(bank + file, StatementFormat::Unknown, csv, QStringLiteral("glavbuh")));
            QVERIFY2(r.newLines > 0 && r.newLines == r.fileLines, qPrintable(file));
            lines += r.newLines;
            // Each a second time: nothing more.
            QCOMPARE(BankImport(c).runFile(bank + file, StatementFormat::Unknown, csv, QStringLiteral("glavbuh")).newLines, 0);
        }
        QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_BankLine")).toInt(), lines);

        const Reconciliation r = TerminalReconcile(c).reconcile(0, QDate(2026, 9, 1), kDemoDay, QStringLiteral("glavbuh"));
        QStringList days, credits;
        for (const TerminalDay& d : r.days)
            if (!d.reconciled)
                days << QStringLiteral("%1 %2").arg(d.day.toString(QStringLiteral("dd.MM.yyyy")), d.kassaName);
        for (const AcquirerCredit& cr : r.credits)
            credits << QStringLiteral("%1 %2").arg(cr.valueDate.toString(QStringLiteral("dd.MM.yyyy")), formatTyiyn(cr.amount));
        QStringList wantDays, wantCredits;
        for (const QString& l : readmePart(QStringLiteral("Не сверено нарочно:")))
            wantDays << l.left(l.indexOf(QLatin1Char(':')));
        for (const QString& l : readmePart(QStringLiteral("Зачисления и операции без пары нарочно:")))
            wantCredits << l.section(QLatin1Char(' '), 0, 1);
        QCOMPARE(wantDays.size(), 4);
        QCOMPARE(days, wantDays);
        credits.sort();
        wantCredits.sort();
        QCOMPARE(credits, wantCredits);
        int reconciled = 0;
        for (const TerminalDay& d : r.days)
            reconciled += d.reconciled ? 1 : 0;
        QVERIFY(reconciled > 40);

        // 40 students' payments: 32 matched, 8 left to resolve.
        int matched = 0, open = 0;
        for (const BankPayment& p : StudentPayments(c).pending())
            ++(p.state == QLatin1String("matched") ? matched : open);
        QCOMPARE(matched, 32);
        QCOMPARE(open, 8);
        c.close();
    }
};

QTEST_GUILESS_MAIN(TestBankDemo)
#include "tst_bank_demo.moc"
