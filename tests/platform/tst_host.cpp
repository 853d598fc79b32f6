/*
 * Compares the real SystemHost with what Qt itself reports about the machine, then checks
 * FakeHost, which takes over Host::instance() while it is in scope and hands it back afterwards.
 * The remaining tests convert text to code page 1251 and back, row by row from a table and once
 * over the whole byte range. The tests share no members, so each one builds the host or text it
 * needs.
 */
#include "Cp1251.h"
#include "Host.h"

#include <QApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QWidget>
#include <QtTest>

class TestHost : public QObject {
    Q_OBJECT
private slots:
    void systemHostFacts();
    void systemMoveNeedsAWindow();
    void fakeHostRecords();

    void cp1251_data();
    void cp1251();
    void cp1251AllBytesRoundTrip();
    void cp1251Unmappable();
};

void TestHost::systemHostFacts()
{
    SystemHost host;
    const QString name = host.computerName();
    QVERIFY(!name.isEmpty());
    QVERIFY(name.size() <= 255);
    QCOMPARE(name, QSysInfo::machineHostName().left(255));

    // A string that is not an address would parse to a null QHostAddress, whose protocol is not
    // IPv4, so this also rejects empty or malformed text.
    const QHostAddress ip(host.localIpAddress());
    QCOMPARE(ip.protocol(), QAbstractSocket::IPv4Protocol);
    bool haveOther = false;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        haveOther |= a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback();
    if (!haveOther)
        QCOMPARE(ip.toString(), QStringLiteral("127.0.0.1"));

    // The build stamp is when this program file was written.
    const QDateTime built = host.buildDateTime();
    QVERIFY(built.isValid());
    QVERIFY(built <= QDateTime::currentDateTime());
    // secsTo() drops fractions of a second, so a stamp without milliseconds still matches the file
    // time.
    QCOMPARE(built.secsTo(QFileInfo(QCoreApplication::applicationFilePath()).lastModified()), 0);
}

void TestHost::systemMoveNeedsAWindow()
{
    SystemHost host;
    QVERIFY(!host.startSystemMove(nullptr));
    QWidget never;  // not shown: no window to move
    QVERIFY(!host.startSystemMove(&never));
}

void TestHost::fakeHostRecords()
{
    Host* real = &Host::instance();
    QVERIFY(dynamic_cast<SystemHost*>(real));
    {
        // The block ends the fake's life before the last check, which expects the earlier instance
        // back.
        FakeHost fake;
        fake.setComputerName(QStringLiteral("KASSA-2"));
        fake.setLocalIpAddress(QStringLiteral("10.0.0.5"));
        fake.setBuildDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
        Host& h = Host::instance();
        QCOMPARE(&h, static_cast<Host*>(&fake));
        QCOMPARE(h.computerName(), QStringLiteral("KASSA-2"));
        QCOMPARE(h.localIpAddress(), QStringLiteral("10.0.0.5"));
        QCOMPARE(h.buildDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));

        const QUrl url(QStringLiteral("http://reports/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fuch_kart_o&rs:Command=Render&st=17"));
        QVERIFY(h.openUrl(url));
        fake.setOpenUrlResult(false);
        QVERIFY(!h.openUrl(url));
        // The refused call is recorded too, hence the same URL twice.
        QCOMPARE(fake.openedUrls(), (QList<QUrl>{url, url}));

        QWidget window;
        window.setObjectName(QStringLiteral("Form8"));
        // The child is passed but "Form8" is recorded, so the fake has to go up to the top-level
        // window. Unlike SystemHost, it accepts one that was never shown.
        QWidget child(&window);
        QVERIFY(h.startSystemMove(&child));  // the move is the window's
        QCOMPARE(fake.movesStarted(), QStringList{QStringLiteral("Form8")});
    }
    QCOMPARE(&Host::instance(), real);
}

void TestHost::cp1251_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QStringLiteral("sa_2024") << QByteArray("sa_2024");
    // printf '%s' 'пароль' | iconv -t cp1251 | xxd -p
    QTest::newRow("Cyrillic") << QStringLiteral("пароль") << QByteArray::fromHex("efe0f0eeebfc");
    QTest::newRow("capitals, Ё and ё") << QStringLiteral("АЯЁё") << QByteArray::fromHex("c0dfa8b8");
    QTest::newRow("number sign, euro, dash") << QStringLiteral("№€—") << QByteArray::fromHex("b98897");
    QTest::newRow("Kyrgyz letters") << QStringLiteral("ҢӨҮ") << QByteArray("???");
}

void TestHost::cp1251()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    bool ok = false;
    QCOMPARE(toCp1251(text, &ok), bytes);
    // Success is derived from the expected bytes, so a row must not contain a genuine question
    // mark.
    QCOMPARE(ok, !bytes.contains('?'));
    if (ok)
        QCOMPARE(fromCp1251(bytes), text);
}

void TestHost::cp1251AllBytesRoundTrip()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = fromCp1251(all);
    QCOMPARE(text.size(), 256);
    bool ok = false;
    QCOMPARE(toCp1251(text, &ok), all);
    QVERIFY(ok);
}

void TestHost::cp1251Unmappable()
{
    // Starts as true to prove that the call clears it. The input is five UTF-16 units, as the
    // emoji is a surrogate pair, but gives four bytes.
    bool ok = true;
    // One '?' per character, also for a character outside the BMP.
    QCOMPARE(toCp1251(QStringLiteral("a😀b中"), &ok), QByteArray("a?b?"));
    QVERIFY(!ok);
}

QTEST_MAIN(TestHost)
#include "tst_host.moc"
