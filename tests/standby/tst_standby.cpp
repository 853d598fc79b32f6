// A PostgreSQL primary with one synchronous standby (scripts/run-tests.sh
// starts the pair, ZKR_PG_PAIR names its folder): what the primary confirms
// is on the standby before the post returns, reports read from the standby,
// and when the primary dies and the standby is promoted the desk follows it
// with nothing confirmed lost. The failover runs last: it ends the pair.
#include "CashdeskFixture.h"
#include "DemoData.h"
#include "OrderNumbers.h"
#include "OrderProof.h"
#include "SettingsFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace cashdesk_test;

namespace {

const QDateTime kAutumn(QDate(2026, 10, 15), QTime(10, 20, 30));

struct Pair {
    QString dir, host;
    int primary = 0, standby = 0;
};

Pair pair()
{
    Pair p;
    p.dir = qEnvironmentVariable("ZKR_PG_PAIR");
    QFile env(p.dir + QStringLiteral("/env"));
    if (p.dir.isEmpty() || !env.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : env.readAll().split('\n')) {
        const QString l = QString::fromUtf8(line);
        const QString value = l.section(u'=', 1);
        if (l.startsWith(QLatin1String("ZKR_PG_HOST=")))
            p.host = value;
        else if (l.startsWith(QLatin1String("ZKR_PG_PORT=")))
            p.primary = value.toInt();
        else if (l.startsWith(QLatin1String("ZKR_PG_STANDBY_PORT=")))
            p.standby = value.toInt();
    }
    return p;
}

ConnectionInfo superuserAt(const Pair& p, int port)
{
    ConnectionInfo ci;
    ci.backend = Backend::PostgreSQL;
    ci.host = p.host;
    ci.port = port;
    ci.userName = QStringLiteral("postgres");
    ci.database = QStringLiteral("zkr_demo");
    ci.loginTimeoutSeconds = 5;
    return ci;
}

// The desk's connection as the settings give it: cashier ivanova's own role,
// every server listed, whichever of them is the primary.
ConnectionInfo desk(const Pair& p, const QList<int>& ports)
{
    ConnectionInfo ci = superuserAt(p, ports.first());
    for (const DemoCashier& k : demoCashiers())
        if (k.login == QLatin1String("ivanova")) {
            ci.userName = k.sqlLogin;
            ci.password = k.sqlPassword;
        }
    for (int port : ports)
        ci.servers << ServerAddress{p.host, port};
    ci.targetSession = QStringLiteral("read-write");
    return ci;
}

QString at(const Pair& p, int port) { return QStringLiteral("%1:%2").arg(p.host).arg(port); }

QVariantMap orderRow(const QString& grounds)
{
    return {{QStringLiteral("id_kassa"), 1},      {QStringLiteral("id_faculty"), 1},
            {QStringLiteral("id_v_opl"), 1},      {QStringLiteral("id_oplata"), 1},
            {QStringLiteral("P102"), 100.0},      {QStringLiteral("P104"), 1},
            {QStringLiteral("P103"), Clock::instance().now()},
            {QStringLiteral("osnovanie"), grounds}, {QStringLiteral("ZKR_User"), QStringLiteral("ivanova")},
            {QStringLiteral("ZKR_Update"), Clock::instance().today()}};
}

// A payment of cashier ivanova through the posting's own order numbering.
qint64 post(Connection& c, const QString& grounds)
{
    QVariantMap row = orderRow(grounds);
    Transaction tx(c);
    const PostedOrder posted = insertOrder(c, 1, QStringLiteral("payment"), row, QStringLiteral("id_payment"));
    tx.commit();
    return posted.key;
}

int script(const Pair& p, const QString& command)
{
    QProcess s;
    s.setProcessChannelMode(QProcess::ForwardedChannels);
    s.start(testsupport::sourcePath(QStringLiteral("scripts/pg-test-cluster.sh")), {command, p.dir});
    return s.waitForFinished(120000) ? s.exitCode() : -1;
}

struct Run {
    int code = -1;
    QString out;
};

Run admin(const QStringList& args)
{
    QProcess a;
    a.setProcessChannelMode(QProcess::MergedChannels);
    a.start(QStringLiteral(ZKR_ADMIN_TOOL), args);
    a.waitForFinished(60000);
    return {a.exitCode(), QString::fromUtf8(a.readAll())};
}

QString pgList(const Pair& p, const QList<int>& ports)
{
    QStringList l;
    for (int port : ports)
        l << at(p, port);
    return l.join(u',') + QStringLiteral("/zkr_demo");
}

} // namespace

class TestStandby : public QObject {
    Q_OBJECT

private:
    Pair m_pair;
    Session s;
    TForm1& f() { return *s.form; }

    // An income from a payer, up to the posting button (leaving the date
    // asks the server for the order's number).
    void fillIncome(const QString& grounds)
    {
        f().PageControl1->setCurrentIndex(1);
        PICK(f().Faculty_2_Lookup, 1);
        QTest::mouseClick(f().Dopol_RBtn, Qt::LeftButton);
        f().Dopol_edit->setFocus();
        f().Dopol_edit->setText(QStringLiteral("ОсОО Ромашка"));
        pressEnter(f().Dopol_edit);
        f().Oplata_Edit->setFocus();
        typeText(f().Oplata_Edit, QStringLiteral("150"));
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        QVERIFY2(!f().Order_Edit->text().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        f().Osnovanie_RichEdit->setPlainText(grounds);
        QVERIFY(f().AddBtn->isEnabled());
    }

private slots:
    void initTestCase()
    {
        m_pair = pair();
        if (m_pair.primary == 0 || m_pair.standby == 0)
            QSKIP("no PostgreSQL cluster in this run");
    }
    void cleanup()
    {
        s.stop();
    }

    void confirmedIsOnTheStandbyBeforeThePostReturns_data()
    {
        QTest::addColumn<bool>("standbyFirst");
        QTest::newRow("primary listed first") << false;
        QTest::newRow("standby listed first") << true;
    }
    void confirmedIsOnTheStandbyBeforeThePostReturns()
    {
        QFETCH(bool, standbyFirst);
        FakeClock clock(kAutumn);
        Connection c, standby;
        ZKR_VERIFY_DB(c.open(desk(m_pair, standbyFirst ? QList<int>{m_pair.standby, m_pair.primary}
                                                       : QList<int>{m_pair.primary, m_pair.standby})));
        QCOMPARE(c.serverInUse(), at(m_pair, m_pair.primary));
        ZKR_VERIFY_DB(standby.open(superuserAt(m_pair, m_pair.standby)));
        QVERIFY(standby.scalar(QStringLiteral("SELECT pg_is_in_recovery()")).toBool());
        // Applied there, not only received: the next read on the standby has it.
        for (int i = 0; i < 20; ++i) {
            qint64 key = 0;
            ZKR_VERIFY_DB(key = post(c, QStringLiteral("синхронно")));
            QCOMPARE(standby.scalar(QStringLiteral("SELECT count(*) FROM payment WHERE id_payment = :k"),
                                    {{QStringLiteral("k"), key}}).toInt(), 1);
        }
    }

    void standbyCheck_data()
    {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        const Pair& p = m_pair;
        QTest::newRow("the pair") << pgList(p, {p.primary, p.standby}) << 0
                                  << QStringLiteral("Итог: в порядке");
        QTest::newRow("the standby first") << pgList(p, {p.standby, p.primary}) << 0
                                           << QStringLiteral("синхронный (sync)");
        QTest::newRow("the primary alone") << pgList(p, {p.primary}) << 1
                                           << QStringLiteral("нет резервного сервера");
        QTest::newRow("the standby alone") << pgList(p, {p.standby}) << 1 << QStringLiteral("нет основного сервера");
    }
    void standbyCheck()
    {
        QFETCH(QString, servers);
        QFETCH(int, code);
        QFETCH(QString, says);
        const Run r = admin({QStringLiteral("--pg"), servers, QStringLiteral("standby"), QStringLiteral("check")});
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        QCOMPARE(r.code, code);
        QVERIFY2(r.out.contains(QStringLiteral("основной")) || code != 0, qPrintable(r.out));
    }

    // zkr-report --standby, as an administrator sets it up: the settings
    // file names the primary, the INI beside it both servers.
    void reportReadsFromTheStandbyWhileThePrimaryWrites()
    {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("ZKR"));
        SettingsFile::write(settings, {QStringLiteral("zkr_tech"), QStringLiteral("Tech2026gate"), QStringLiteral("zkr_demo"),
                                       QStringLiteral("pg:127.0.0.1:%1").arg(m_pair.primary)});
        QFile ini(WorkstationSettings::iniPathFor(settings));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Database]\nServers=127.0.0.1:%1,127.0.0.1:%2\n").arg(m_pair.primary).arg(m_pair.standby).toUtf8());
        ini.close();
        // The program runs on the real clock: the password is young by it.
        {
            Connection admin;
            ZKR_VERIFY_DB(admin.open(superuserAt(m_pair, m_pair.primary)));
            ZKR_VERIFY_DB(admin.exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = :t WHERE id_ZKR_user = 1"),
                                     {{QStringLiteral("t"), SystemClock().now()}}));
        }

        auto report = [&](const QStringList& command) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(qEnvironmentVariable("ZKR_REPORT"),
                     QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--standby"), QStringLiteral("--login"),
                                 QStringLiteral("ivanova")} + command);
            p->write("ivanova1\n");
            p->closeWriteChannel();
            return p;
        };
        const QString pdf = dir.filePath(QStringLiteral("register.pdf"));
        auto reading = report({QStringLiteral("register"), QStringLiteral("--from"), QStringLiteral("01.09.2026"),
                               QStringLiteral("--to"), QStringLiteral("20.12.2026"), QStringLiteral("--pdf"), pdf});
        FakeClock clock(kAutumn);
        Connection c;
        ZKR_VERIFY_DB(c.open(desk(m_pair, {m_pair.primary, m_pair.standby})));
        int posted = 0;
        while (!reading->waitForFinished(0) || posted == 0) {
            ZKR_VERIFY_DB(post(c, QStringLiteral("во время отчёта")));
            ++posted;
        }
        const QString said = QString::fromUtf8(reading->readAll());
        QVERIFY2(reading->exitCode() == 0, qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("резервного сервера 127.0.0.1:%1").arg(m_pair.standby)), qPrintable(said));
        QVERIFY(QFileInfo(pdf).size() > 0);

        // What writes is not read from a standby.
        auto printing = report({QStringLiteral("order"), QStringLiteral("--payment"), QStringLiteral("1"), QStringLiteral("--pdf"),
                                dir.filePath(QStringLiteral("order.pdf"))});
        QVERIFY(printing->waitForFinished(60000));
        QCOMPARE(printing->exitCode(), 1);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("order.pdf"))));
    }

    // Last: the primary is killed as by a crash and the standby promoted.
    void desksFollowThePromotedServerWithNothingConfirmedLost()
    {
        s.database = desk(m_pair, {m_pair.primary, m_pair.standby});
        s.start(kAutumn);
        Connection before;
        ZKR_VERIFY_DB(before.open(superuserAt(m_pair, m_pair.primary)));
        QList<qint64> confirmed;
        for (int i = 0; i < 3; ++i) {
            fillIncome(QStringLiteral("до сбоя"));
            QTest::mouseClick(f().AddBtn, Qt::LeftButton);
            QCOMPARE(s.preview->reports.size(), i + 1);
            confirmed << before.scalar(QStringLiteral("SELECT max(id_payment) FROM payment WHERE osnovanie = 'до сбоя'")).toLongLong();
        }
        const int lastNumber =
            before.scalar(QStringLiteral("SELECT p104 FROM payment WHERE id_payment = :k"), {{QStringLiteral("k"), confirmed.last()}}).toInt();
        const qint64 highest = before.scalar(QStringLiteral("SELECT max(id_payment) FROM payment")).toLongLong();
        before.close();

        // A transaction open when the primary dies: its commit may never be
        // confirmed, and is never sent again.
        Connection open;
        ZKR_VERIFY_DB(open.open(desk(m_pair, {m_pair.primary, m_pair.standby})));
        auto tx = std::make_unique<Transaction>(open);
        QVariantMap row = orderRow(QStringLiteral("в сбое"));
        ZKR_VERIFY_DB(insertOrder(open, 1, QStringLiteral("payment"), row, QStringLiteral("id_payment")));
        fillIncome(QStringLiteral("после сбоя"));
        s.prompter->clear();

        QCOMPARE(script(m_pair, QStringLiteral("kill-primary")), 0);
        // Until the standby is promoted no server takes writes, and a desk
        // starting now is told so.
        try {
            Connection late;
            late.open(desk(m_pair, {m_pair.primary, m_pair.standby}));
            QFAIL("a connection for writing to a standby");
        } catch (const DbError& e) {
            QVERIFY2(e.text().contains(QStringLiteral("резервный ещё не стал основным")), qPrintable(e.text()));
        }
        QCOMPARE(script(m_pair, QStringLiteral("promote")), 0);

        try {
            tx->commit();
            QFAIL("a commit confirmed by a server that was killed");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::ConnectionLost);
        }
        tx.reset();
        // The cashier presses the button she had filled in before the crash:
        // the post lands on the promoted server after one message at most.
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        if (s.preview->reports.size() == 3) {
            QCOMPARE(s.prompter->messages().size(), 1);
            QVERIFY2(s.prompter->last().text.contains(QStringLiteral("Связь с сервером")), qPrintable(s.prompter->last().text));
            QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        } else {
            QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        }
        QCOMPARE(s.preview->reports.size(), 4);
        QCOMPARE(s.dm->ADOCon->serverInUse(), at(m_pair, m_pair.standby));

        Connection promoted;
        ZKR_VERIFY_DB(promoted.open(superuserAt(m_pair, m_pair.standby)));
        QVERIFY(!promoted.scalar(QStringLiteral("SELECT pg_is_in_recovery()")).toBool());
        for (qint64 key : confirmed)
            QCOMPARE(promoted.scalar(QStringLiteral("SELECT count(*) FROM payment WHERE id_payment = :k"), {{QStringLiteral("k"), key}}).toInt(), 1);
        QCOMPARE(promoted.scalar(QStringLiteral("SELECT count(*) FROM payment WHERE osnovanie = 'в сбое'")).toInt(), 0);
        const ResultSet after = promoted.select(QStringLiteral("SELECT id_payment, p104 FROM payment WHERE osnovanie = 'после сбоя'"));
        QCOMPARE(after.rows.size(), 1);
        // The sequence and the numbering go on where the old primary left them.
        QVERIFY(after.value(0, 0).toLongLong() > highest);
        QCOMPARE(after.value(0, 1).toInt(), lastNumber + 1);
        QCOMPARE(promoted.scalar(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM payment WHERE p104 IS NOT NULL "
                                                "GROUP BY lower(ZKR_USER), id_v_opl, p104, CAST(p103 AS date) "
                                                "HAVING count(*) > 1) x")).toInt(), 0);
        QVERIFY(promoted.scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());

        // The print log is the new primary's.
        const qint64 key = after.value(0, 0).toLongLong();
        const int copies = printedCopies(*s.dm->ADOCon, OrderKind::Receipt, key);
        OrderPrint print;
        ZKR_VERIFY_DB(print = recordOrderPrint(*s.dm->ADOCon, OrderKind::Receipt, key, PrintSource::Window,
                                               QStringLiteral("ivanova"), kAutumn));
        QCOMPARE(print.copy, copies);
        QCOMPARE(promoted.scalar(QStringLiteral("SELECT count(*) FROM ZKR_OrderPrint WHERE kind = 'P' AND id_order = :k"),
                                 {{QStringLiteral("k"), key}}).toInt(), copies + 1);
        QCOMPARE(verifyOrderText(*s.dm->ADOCon, print.text).verdict, Verdict::Genuine);

        const Run check = admin({QStringLiteral("--pg"), pgList(m_pair, {m_pair.primary, m_pair.standby}),
                                 QStringLiteral("standby"), QStringLiteral("check")});
        QCOMPARE(check.code, 1);
        QVERIFY2(check.out.contains(QStringLiteral("нет резервного сервера")), qPrintable(check.out));
    }
};

QTEST_MAIN(TestStandby)
#include "tst_standby.moc"
