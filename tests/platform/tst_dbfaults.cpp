// Faults under a working desk, as a failing machine or a hurried
// administrator makes them: the embedded file deleted, moved or replaced
// while a session writes; the driver's English failures; control
// characters in typed texts; the error box's details.
#include "Connection.h"
#include "ErrorGuard.h"
#include "Prompter.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>
#include <cstdio>

namespace {

const QString kFileLost = QStringLiteral("удалён, перемещён или заменён другим");

bool hasLatinWord(const QString& s)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
    return word.match(s).hasMatch();
}

ConnectionInfo infoFor(const QString& backend)
{
    return backend == QLatin1String("pgsql") ? testsupport::pgFreshDatabase()
                                             : testsupport::sqliteInfo(testsupport::freshDemoDir());
}

// A payment as a desk posts it, with the row that belongs to it.
qint64 post(Connection& c, double amount)
{
    return c.insert(QStringLiteral("payment"),
                    {{QStringLiteral("p102"), amount}, {QStringLiteral("id_kassa"), 1},
                     {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                    QStringLiteral("id_payment"));
}

int countOf(const QString& file, double amount)
{
    ConnectionInfo info;
    info.database = file;
    Connection c;
    c.open(info);
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE p102 = :a"), {{QStringLiteral("a"), amount}}).toInt();
}

} // namespace

class TestDbFaults : public QObject {
    Q_OBJECT

private slots:
    void fileLostStopsEveryWrite_data();
    void fileLostStopsEveryWrite();
    void driverFailuresInRussian_data();
    void driverFailuresInRussian();
    void serverUnreachableInRussian();
    void controlCharactersRefused_data();
    void controlCharactersRefused();
    void errorBoxKeepsDetails();
};

void TestDbFaults::fileLostStopsEveryWrite_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("inside");   // between BEGIN and COMMIT, or before the transaction
    for (const char* fault : {"removed", "moved", "replaced"}) {
        QTest::addRow("%s before a transaction", fault) << QString::fromLatin1(fault) << false;
        QTest::addRow("%s inside a transaction", fault) << QString::fromLatin1(fault) << true;
    }
}

void TestDbFaults::fileLostStopsEveryWrite()
{
    QFETCH(QString, fault);
    QFETCH(bool, inside);
    const QString dir = testsupport::freshDemoDir();
    const QString file = dir + QStringLiteral("/zkr.sqlite");
    const QString elsewhere = dir + QStringLiteral("/moved.sqlite");
    Connection desk;
    desk.open(testsupport::sqliteInfo(dir));
    {
        Transaction tx(desk);
        post(desk, 101.0);
        tx.commit();
    }
    desk.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    QVERIFY(QFile::copy(file, elsewhere + QStringLiteral(".copy")));

    auto strike = [&] {
        if (fault == QLatin1String("removed")) {
            QVERIFY(QFile::remove(file));
        } else if (fault == QLatin1String("moved")) {
            QVERIFY(QFile::rename(file, elsewhere));
        } else {
            // Another file put in its place, as mv puts a copy back by hand.
            QCOMPARE(std::rename(QFile::encodeName(elsewhere + QStringLiteral(".copy")).constData(),
                                 QFile::encodeName(file).constData()), 0);
        }
    };
    auto refused = [&](const std::function<void()>& write) {
        try {
            write();
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::FileLost);
            QVERIFY2(e.text().contains(kFileLost), qPrintable(e.text()));
            return;
        }
        QFAIL("written into a file that is gone");
    };

    if (inside) {
        Transaction tx(desk);
        post(desk, 202.0);
        strike();
        refused([&] { tx.commit(); });
    } else {
        strike();
        refused([&] {
            Transaction tx(desk);
            post(desk, 202.0);
            tx.commit();
        });
    }
    // Nothing further is confirmed, a statement on its own neither.
    refused([&] { post(desk, 303.0); });
    refused([&] {
        Transaction tx(desk);
        post(desk, 303.0);
        tx.commit();
    });
    desk.close();

    // Neither the file now at the place nor the moved one got those posts.
    if (fault != QLatin1String("removed"))
        for (const QString& f : {file, elsewhere})
            if (QFile::exists(f)) {
                QCOMPARE(countOf(f, 202.0), 0);
                QCOMPARE(countOf(f, 303.0), 0);
            }
    // A session opened afresh on the file at the place works again.
    if (fault == QLatin1String("replaced")) {
        desk.open(testsupport::sqliteInfo(dir));
        ZKR_VERIFY_DB(post(desk, 404.0));
    }
}

void TestDbFaults::driverFailuresInRussian_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("driverSays");   // the driver's own words, kept as the detail
    testsupport::addBackendRows([](const QString& backend, const char* p) {
        QTest::addRow("%s: a missing parent", p) << backend << "foreign key" << "ссылается на запись, которой нет"
                                                 << (backend == QLatin1String("sqlite") ? "FOREIGN KEY" : "23503");
        QTest::addRow("%s: the same key twice", p) << backend << "unique" << "такая запись уже есть"
                                                   << (backend == QLatin1String("sqlite") ? "UNIQUE" : "23505");
        QTest::addRow("%s: a read-only database", p) << backend << "read only" << "только"
                                                     << (backend == QLatin1String("sqlite") ? "readonly" : "25006");
    });
    // The file's own limit makes SQLite's disk-full class in the process.
    QTest::addRow("sqlite: the disk full") << "sqlite" << "full" << "нет места" << "full";
}

void TestDbFaults::driverFailuresInRussian()
{
    QFETCH(QString, backend);
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QFETCH(QString, driverSays);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Connection c;
    c.open(infoFor(backend));
    c.exec(QStringLiteral("CREATE TABLE zz_parent (id INTEGER PRIMARY KEY)"));
    c.exec(QStringLiteral("CREATE TABLE zz_child (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES zz_parent (id), "
                          "note VARCHAR(2000))"));
    c.exec(QStringLiteral("INSERT INTO zz_parent (id) VALUES (1)"));
    QString sql = QStringLiteral("INSERT INTO zz_child (id, parent) VALUES (1, 1)");
    if (fault == QLatin1String("foreign key")) {
        sql = QStringLiteral("INSERT INTO zz_child (id, parent) VALUES (2, 99)");
    } else if (fault == QLatin1String("unique")) {
        c.exec(sql);
    } else if (fault == QLatin1String("read only")) {
        c.exec(backend == QLatin1String("sqlite") ? QStringLiteral("PRAGMA query_only = 1")
                                                  : QStringLiteral("SET default_transaction_read_only = on"));
    } else {
        const int pages = c.scalar(QStringLiteral("PRAGMA page_count")).toInt();
        c.scalar(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        sql = QStringLiteral("INSERT INTO zz_child (id, parent, note) VALUES (3, 1, '%1')").arg(QString(1500, u'x'));
        for (int i = 0; i < 20; ++i)
            sql += QStringLiteral(", (%1, 1, '%2')").arg(10 + i).arg(QString(1500, u'x'));
    }
    try {
        c.exec(sql);
        QFAIL("the statement ran");
    } catch (const DbError& e) {
        QVERIFY2(e.text().contains(says), qPrintable(e.text()));
        QVERIFY2(!hasLatinWord(e.text()), qPrintable(e.text()));
        QVERIFY2(e.detail().contains(driverSays, Qt::CaseInsensitive), qPrintable(e.detail()));
    }
}

void TestDbFaults::serverUnreachableInRussian()
{
    ZKR_SKIP_WITHOUT_POSTGRES();
    // A port nobody listens on: the server is not there.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 closed = probe.serverPort();
    probe.close();
    ConnectionInfo info = testsupport::pgDemoInfo();
    info.host = QStringLiteral("127.0.0.1");
    info.port = closed;
    info.loginTimeoutSeconds = 3;
    Connection c;
    try {
        c.open(info);
        QFAIL("connected to nobody");
    } catch (const DbError& e) {
        QVERIFY2(e.text().startsWith(QStringLiteral("Нет связи с сервером базы данных 127.0.0.1:%1").arg(closed)),
                 qPrintable(e.text()));
        QVERIFY2(!hasLatinWord(e.text()), qPrintable(e.text()));
        QVERIFY2(e.detail().contains(QStringLiteral("onnection refused")), qPrintable(e.detail()));
    }
    // The server is there and refuses the login.
    info = testsupport::pgDemoInfo();
    info.userName = QStringLiteral("zkr_nobody_here");
    try {
        c.open(info);
        QFAIL("logged in as nobody");
    } catch (const DbError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("не принял подключение")), qPrintable(e.text()));
        QVERIFY2(e.detail().contains(QStringLiteral("zkr_nobody_here")), qPrintable(e.detail()));
    }
}

void TestDbFaults::controlCharactersRefused_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("refused");
    testsupport::addBackendRows([](const QString& backend, const char* p) {
        QTest::addRow("%s: a NUL pasted into a name", p) << backend << QStringLiteral("Ива") + QChar(0) + QStringLiteral("нов") << true;
        QTest::addRow("%s: an escape", p) << backend << QStringLiteral("ОсОО \x1b[1mРомашка") << true;
        QTest::addRow("%s: a C1 control", p) << backend << QStringLiteral("Ром") + QChar(0x85) + QStringLiteral("ашка") << true;
        QTest::addRow("%s: tab and line breaks stay", p) << backend << QStringLiteral("за\tсправку\r\nи копию") << false;
    });
}

void TestDbFaults::controlCharactersRefused()
{
    QFETCH(QString, backend);
    QFETCH(QString, text);
    QFETCH(bool, refused);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Connection c;
    c.open(infoFor(backend));
    const int before = c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt();
    // A payer typed in, and a search for one.
    for (const bool search : {false, true}) {
        try {
            if (search)
                c.select(QStringLiteral("SELECT COUNT(*) FROM payment WHERE dopol LIKE :p"),
                         {{QStringLiteral("p"), QStringLiteral("%") + text + QStringLiteral("%")}});
            else
                c.insert(QStringLiteral("payment"),
                         {{QStringLiteral("p102"), 5.0}, {QStringLiteral("id_kassa"), 1}, {QStringLiteral("dopol"), text},
                          {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                         QStringLiteral("id_payment"));
            QVERIFY2(!refused, "the control character reached the database");
        } catch (const DbError& e) {
            QVERIFY2(refused, qPrintable(e.text() + QLatin1Char('\n') + e.detail()));
            QVERIFY2(e.text().startsWith(QStringLiteral("В тексте есть управляющий символ")), qPrintable(e.text()));
            QVERIFY2(!hasLatinWord(e.text()), qPrintable(e.text()));
        }
    }
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toInt(), before + (refused ? 0 : 1));
    if (!refused)
        QCOMPARE(c.scalar(QStringLiteral("SELECT dopol FROM payment ORDER BY id_payment DESC LIMIT 1")).toString(), text);
}

void TestDbFaults::errorBoxKeepsDetails()
{
    QApplication::setApplicationDisplayName(QStringLiteral("ZKR 10 Касса"));
    const QString english = QStringLiteral("database or disk is full");
    const auto failing = [&] {
        throw DbError(QStringLiteral("Запись не сохранена: на диске с базой данных нет места."), QStringLiteral("INSERT"),
                      DbErrorKind::Statement, english);
    };
    {
        ScriptedPrompter prompter;
        QVERIFY(!guard(failing));
        QCOMPARE(prompter.messages().size(), 1);
        QCOMPARE(prompter.last().caption, QStringLiteral("ZKR 10 Касса"));
        QCOMPARE(prompter.last().icon, PromptIcon::Error);
        QVERIFY(!prompter.last().text.contains(english));
        QCOMPARE(prompter.last().details, english);
        // The program's own refusals have nothing behind the button.
        QVERIFY(!guard([] { throw DbError(QStringLiteral("Нет соединения с базой данных.")); }));
        QCOMPARE(prompter.last().details, QString());
    }
    // On screen: one button "Подробнее" opens the driver's text.
    QStringList buttons;
    QString shownDetails, afterClick;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        for (QAbstractButton* b : box->buttons())
            if (b->isVisible())
                buttons << b->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == detailsButtonText()) {
                b->click();
                QCoreApplication::processEvents();
                afterClick = b->text();
            }
        shownDetails = box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start();
    QVERIFY(!guard(failing));
    QVERIFY2(buttons.contains(detailsButtonText()), qPrintable(buttons.join(u'|')));
    QCOMPARE(shownDetails, english);
    QCOMPARE(afterClick, detailsButtonText());   // one name, open or closed
}

QTEST_MAIN(TestDbFaults)
#include "tst_dbfaults.moc"
