// The statement formats on sample files shaped as banks write them, and the
// purpose-text rules that find a student's numbers. No database.
#include "BankFileWriter.h"
#include "BankStatement.h"
#include "Cp1251.h"
#include "PurposeRules.h"
#include "TestSupport.h"

#include <QFile>
#include <QtTest>

using namespace testsupport;

namespace {

QByteArray sample(const QString& name)
{
    QFile f(sourcePath(QStringLiteral("tests/bank/samples/") + name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", qPrintable(name));
    return f.readAll();
}

CsvLayout bankCsv()
{
    CsvLayout l;
    l.bankName = QStringLiteral("Ала-Тоо Банк (CSV)");
    l.separator = QLatin1Char(';');
    l.encoding = QStringLiteral("Windows-1251");
    l.skipLines = 2;
    l.account = QStringLiteral("1280016040185310");
    l.colDate = 1;
    l.colDebit = 3;
    l.colAmount = 4;
    l.colCounterparty = 5;
    l.colCounterAccount = 6;
    l.colPurpose = 7;
    l.colReference = 8;
    return l;
}

CsvLayout acquirerCsv()
{
    CsvLayout l;
    l.bankName = QStringLiteral("Карта Процессинг");
    l.separator = QLatin1Char(',');
    l.skipLines = 1;
    l.account = QStringLiteral("1280016040185310");
    l.colDate = 1;
    l.colTime = 2;
    l.colTerminal = 3;
    l.colAmount = 4;
    l.colFee = 5;
    l.colReference = 6;
    l.colPurpose = 7;
    l.cardTransactions = true;
    return l;
}

ParsedFile parse(const QString& format, const QByteArray& bytes)
{
    if (format == QLatin1String("camt"))
        return parseCamt053(bytes);
    if (format == QLatin1String("mt940"))
        return parseMt940(bytes);
    if (format == QLatin1String("1c"))
        return parseOneC(bytes);
    return parseCsv(bytes, format == QLatin1String("csv-bank") ? bankCsv() : acquirerCsv());
}

QList<StatementLine> allLines(const ParsedFile& f)
{
    QList<StatementLine> out;
    for (const ParsedStatement& s : f.statements)
        out << s.lines;
    return out;
}

} // namespace

class TestBankFormats : public QObject {
    Q_OBJECT

private slots:
    void samples_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("statements");
        QTest::addColumn<int>("lines");
        QTest::addColumn<qint64>("credits");
        QTest::addColumn<qint64>("debits");
        QTest::addColumn<QString>("firstRef");
        QTest::addColumn<QString>("firstCounterparty");
        QTest::addColumn<QString>("firstPurpose");
        const QString asanova = QStringLiteral("Асанова Гульнара Маратовна");
        const QString studentPurpose =
            QStringLiteral("Оплата за обучение студента Асанов Б. ПИН 21506200600123 за 2026-2027 уч. год");
        // A pending entry is no money yet; a batch entry is one line per payment.
        QTest::newRow("camt.053, one day, batch and pending") << "camt053_day.xml" << "camt" << 1 << 4
            << qint64(7100000) << qint64(35000) << "AT2612160000417" << asanova << studentPurpose;
        QTest::newRow("camt.053, two statements in one file") << "camt053_multi.xml" << "camt" << 2 << 3
            << qint64(1550050) << qint64(120000) << "AT2612170000011" << "Иванов Иван"
            << "за обучение договор 77/2003";
        // Continuation lines, ?-subfields, /NAME/ words, NONREF and a reversal.
        QTest::newRow("MT940, two messages, continuation lines") << "mt940_two.sta" << "mt940" << 2 << 5
            << qint64(5850050) << qint64(85000) << "AT2612160000417" << "Асанова Гульнара Маратовна" << studentPurpose;
        QTest::newRow("1C, Windows-1251") << "1c_cp1251.txt" << "1c" << 1 << 3 << qint64(4600000) << qint64(35000)
            << "" << asanova
            << "Оплата за обучение студента Асанов Б. ПИН 21506200600123 за 2026-2027 уч. год";
        QTest::newRow("1C, UTF-8") << "1c_utf8.txt" << "1c" << 1 << 3 << qint64(4600000) << qint64(35000) << ""
            << asanova << "Оплата за обучение студента Асанов Б. ПИН 21506200600123 за 2026-2027 уч. год";
        QTest::newRow("CSV of a bank, Windows-1251, debit and credit columns") << "csv_bank_cp1251.csv" << "csv-bank"
            << 1 << 3 << qint64(4600000) << qint64(35000) << "AT2612160000417" << asanova
            << "Оплата за обучение студента Асанов Б. ПИН 21506200600123";
        QTest::newRow("CSV settlement report of an acquirer") << "csv_acquirer.csv" << "csv-acquirer" << 1 << 4
            << qint64(5650000) << qint64(0) << "634912000101" << "" << "4169********1234";
    }
    void samples()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(int, statements);
        QFETCH(int, lines);
        QFETCH(qint64, credits);
        QFETCH(qint64, debits);
        QFETCH(QString, firstRef);
        QFETCH(QString, firstCounterparty);
        QFETCH(QString, firstPurpose);
        const QByteArray bytes = sample(file);
        if (format != QLatin1String("csv-bank") && format != QLatin1String("csv-acquirer"))
            QCOMPARE(formatName(detectFormat(bytes)), format);
        const ParsedFile f = parse(format, bytes);
        QCOMPARE(f.statements.size(), statements);
        const QList<StatementLine> all = allLines(f);
        QCOMPARE(all.size(), lines);
        qint64 in = 0, out = 0;
        for (const StatementLine& l : all) {
            QVERIFY(l.amount > 0);
            QVERIFY(l.valueDate.isValid());
            QVERIFY(l.lineNo > 0);
            QVERIFY(!l.account.isEmpty());
            (l.credit ? in : out) += l.amount;
        }
        QCOMPARE(in, credits);
        QCOMPARE(out, debits);
        const StatementLine& first = all.first();
        QCOMPARE(first.bankRef, firstRef);
        QCOMPARE(first.counterparty, firstCounterparty);
        QCOMPARE(first.purpose, firstPurpose);
        QVERIFY(first.credit);
    }

    // The details each format is known to get wrong.
    void formatDetails()
    {
        const auto camt = allLines(parseCamt053(sample(QStringLiteral("camt053_day.xml"))));
        QCOMPARE(camt[0].counterAccount, QStringLiteral("1090000123456789"));
        QCOMPARE(camt[0].valueDate, QDate(2026, 12, 16));
        QCOMPARE(camt[1].purpose, QStringLiteral("Комиссия банка за ведение счёта за декабрь 2026"));
        QVERIFY(!camt[1].credit);
        QCOMPARE(camt[2].amount, qint64(2000000));
        QCOMPARE(camt[2].bankRef, QStringLiteral("QR2612161030001"));
        QCOMPARE(camt[2].counterparty, QStringLiteral("ТОКТОГУЛОВ НУРЛАН"));
        QCOMPARE(camt[3].amount, qint64(2500000));
        QCOMPARE(camt[3].bankRef, QStringLiteral("QR2612161030002"));
        const ParsedFile day = parseCamt053(sample(QStringLiteral("camt053_day.xml")));
        QCOMPARE(day.statements[0].opening, std::optional<qint64>(152040000));
        QCOMPARE(day.statements[0].closing, std::optional<qint64>(159105000));
        QCOMPARE(day.statements[0].bankName, QStringLiteral("ОАО «Ала-Тоо Банк»"));
        const auto multi = allLines(parseCamt053(sample(QStringLiteral("camt053_multi.xml"))));
        QCOMPARE(multi[0].bookedAt, QDateTime(QDate(2026, 12, 17), QTime(11, 42, 5)));
        QCOMPARE(multi[1].account, QStringLiteral("KG12ALAT1280016040185310"));
        QCOMPARE(multi[2].counterparty, QStringLiteral("ОсОО «Бишкек Принт»"));

        const ParsedFile mt = parseMt940(sample(QStringLiteral("mt940_two.sta")));
        const auto mtl = allLines(mt);
        QCOMPARE(mt.statements[0].ref, QStringLiteral("STMT261216 350/1"));
        QCOMPARE(mt.statements[0].opening, std::optional<qint64>(152040000));
        QCOMPARE(mtl[0].counterAccount, QStringLiteral("1090000123456789"));
        QCOMPARE(mtl[1].purpose, QStringLiteral("Комиссия банка за ведение счёта за декабрь 2026"));
        QCOMPARE(mtl[2].bankRef, QStringLiteral("QR2612161030001"));
        QCOMPARE(mtl[2].counterparty, QStringLiteral("ТОКТОГУЛОВ НУРЛАН"));
        QCOMPARE(mtl[2].purpose, QStringLiteral("QR оплата. Контракт N 5817/2001"));
        QCOMPARE(mtl[3].purpose, QStringLiteral("за обучение договор 77/2003, плательщик Иванов Иван Петрович, ИНН 20101198500011"));
        QVERIFY(!mtl[4].credit);   // reversal of a credit

        // The same 1C file in both encodings reads the same.
        const auto a = allLines(parseOneC(sample(QStringLiteral("1c_cp1251.txt"))));
        const auto b = allLines(parseOneC(sample(QStringLiteral("1c_utf8.txt"))));
        QCOMPARE(a.size(), b.size());
        for (int i = 0; i < a.size(); ++i) {
            QCOMPARE(a[i].purpose, b[i].purpose);
            QCOMPARE(a[i].counterparty, b[i].counterparty);
            QCOMPARE(a[i].amount, b[i].amount);
            QCOMPARE(a[i].valueDate, b[i].valueDate);
            QCOMPARE(a[i].credit, b[i].credit);
        }
        QCOMPARE(b[2].purpose, QStringLiteral("QR оплата. Контракт № 5817/2001"));

        // A camt file declared in Windows-1251 reads as the same file in UTF-8.
        bool ok = false;
        const QByteArray cp1251 = toCp1251(QString::fromUtf8(sample(QStringLiteral("camt053_day.xml")))
                                               .replace(QStringLiteral("encoding=\"UTF-8\""),
                                                        QStringLiteral("encoding=\"windows-1251\"")),
                                           &ok);
        QVERIFY(ok);
        const auto w = allLines(parseCamt053(cp1251));
        QCOMPARE(w.size(), camt.size());
        for (int i = 0; i < w.size(); ++i) {
            QCOMPARE(w[i].purpose, camt[i].purpose);
            QCOMPARE(w[i].counterparty, camt[i].counterparty);
            QCOMPARE(w[i].lineNo, camt[i].lineNo);
        }
        QCOMPARE(b[2].counterparty, QStringLiteral("ТОКТОГУЛОВ НУРЛАН"));
        QCOMPARE(b[1].counterparty, QStringLiteral("ОАО «Ала-Тоо Банк»"));

        const auto csv = allLines(parseCsv(sample(QStringLiteral("csv_bank_cp1251.csv")), bankCsv()));
        QCOMPARE(csv[2].purpose, QStringLiteral("QR оплата; Контракт № 5817/2001"));
        const auto acq = allLines(parseCsv(sample(QStringLiteral("csv_acquirer.csv")), acquirerCsv()));
        QCOMPARE(acq[0].bookedAt, QDateTime(QDate(2026, 12, 15), QTime(10, 14, 22)));
        QCOMPARE(acq[0].terminalId, QStringLiteral("10023456"));
        QCOMPARE(acq[0].fee, std::optional<qint64>(21600));
        QVERIFY(acq[0].cardTransaction);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("words");
        QTest::newRow("XML cut short by a wrong tag") << "camt053_broken.xml" << "camt" << 17 << "файл XML повреждён";
        QTest::newRow("amount with a comma in XML") << "camt053_badamount.xml" << "camt" << 8 << "неверная сумма \"1 500,00\"";
        QTest::newRow("camt.054 is no statement") << "camt054_notification.xml" << "camt" << 2 << "это не выписка camt.053";
        QTest::newRow("MT940 line that does not parse") << "mt940_broken.sta" << "mt940" << 7 << "строка выписки :61: не разобрана";
        QTest::newRow("1C sum in words") << "1c_broken.txt" << "1c" << 8 << "неверная сумма \"26 000 сом\"";
        QTest::newRow("1C cut off in a document") << "1c_cut.txt" << "1c" << 15 << "документ со строки 13 не закрыт";
        QTest::newRow("CSV amount in words") << "csv_acquirer_badrow.csv" << "csv-acquirer" << 3 << "неверная сумма \"восемь тысяч\"";
        QTest::newRow("a 1C file read as MT940") << "1c_utf8.txt" << "mt940" << 1 << "это не выписка MT940";
        QTest::newRow("an MT940 read as 1C") << "mt940_two.sta" << "1c" << 1 << "это не файл обмена 1CClientBankExchange";
        QTest::newRow("an MT940 read as camt") << "mt940_two.sta" << "camt" << 1 << "файл XML повреждён";
        QTest::newRow("a camt file read as CSV") << "camt053_day.xml" << "csv-bank" << 1 << "это не файл CSV";
    }
    void refused()
    {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(int, line);
        QFETCH(QString, words);
        try {
            parse(format, sample(file));
            QFAIL("the file was read");
        } catch (const BankError& e) {
            QCOMPARE(e.line(), line);
            QVERIFY2(e.text().startsWith(QStringLiteral("Строка %1: ").arg(line)), qPrintable(e.text()));
            QVERIFY2(e.text().contains(words), qPrintable(e.text()));
        }
    }

    void amounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("tyiyn");
        QTest::addColumn<bool>("valid");
        QTest::newRow("point") << "26000.00" << qint64(2600000) << true;
        QTest::newRow("comma, thousands blank") << "26 000,50" << qint64(2600050) << true;
        QTest::newRow("no-break blank") << QStringLiteral("1\u00a0500,5") << qint64(150050) << true;
        QTest::newRow("negative") << "-350,00" << qint64(-35000) << true;
        QTest::newRow("whole") << "20000" << qint64(2000000) << true;
        QTest::newRow("three decimals") << "1,005" << qint64(0) << false;
        QTest::newRow("two separators") << "1.500,00" << qint64(0) << false;
    }
    void amounts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, tyiyn);
        QFETCH(bool, valid);
        const auto v = parseBankAmount(text);
        QCOMPARE(v.has_value(), valid);
        if (valid)
            QCOMPARE(*v, tyiyn);
    }

    // Purposes as people type them in their bank's app.
    void purposeNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("personal");
        QTest::addColumn<QStringList>("contracts");
        const QString pin = QStringLiteral("21506200600123");
        QTest::newRow("plain") << "Оплата за обучение ПИН 21506200600123" << QStringList{pin} << QStringList{};
        QTest::newRow("lower case, no label") << "оплата за обучение 21506200600123 асанов" << QStringList{pin}
                                              << QStringList{};
        QTest::newRow("groups with blanks") << "ПИН 2 1506 2006 00123 за 2 семестр" << QStringList{pin} << QStringList{};
        QTest::newRow("groups with hyphens") << "инн:2-150620-0600123" << QStringList{pin} << QStringList{};
        QTest::newRow("glued to the label") << "ПИН21506200600123,оплата" << QStringList{pin} << QStringList{};
        QTest::newRow("Latin O for zeros") << "Оплата 215O62OO6OO123" << QStringList{pin} << QStringList{};
        QTest::newRow("Cyrillic О for zeros") << QStringLiteral("Оплата 215\u041e62\u041e\u041e6\u041e\u041e123")
                                              << QStringList{pin} << QStringList{};
        QTest::newRow("small L for one") << "оплата 2l506200600l23" << QStringList{pin} << QStringList{};
        QTest::newRow("the payer's number too") << "за студента 21506200600123, плательщик ПИН 10101197500011 (отец)"
                                                << QStringList{pin, QStringLiteral("10101197500011")} << QStringList{};
        QTest::newRow("date and phone are no numbers") << "Оплата 01.09.2026 тел. +996 555 123 456" << QStringList{}
                                                       << QStringList{};
        QTest::newRow("a date before the number") << "за 16.12.2026 21506200600123" << QStringList{pin} << QStringList{};
        QTest::newRow("thirteen digits") << "ПИН 2150620060012" << QStringList{} << QStringList{};
        QTest::newRow("account number of 16 digits") << "счёт 1280016040185310" << QStringList{} << QStringList{};
        QTest::newRow("contract with slash") << "Контракт № 1234/2024" << QStringList{} << QStringList{"1234/2024"};
        QTest::newRow("contract, blanks round the slash") << "по договору 1234 / 2024" << QStringList{}
                                                          << QStringList{"1234/2024"};
        QTest::newRow("contract abbreviated") << "дог.77/2023 за обучение" << QStringList{} << QStringList{"77/2023"};
        QTest::newRow("contract in Latin look-alikes") << "Dogovor N EK-15/24" << QStringList{}
                                                       << QStringList{QStringLiteral("ЕК-15/24")};
        QTest::newRow("contract letters in Cyrillic") << "договор № ЭК-15/24" << QStringList{}
                                                      << QStringList{QStringLiteral("ЭК-15/24")};
        QTest::newRow("number and contract") << "QR: ПИН 21506200600123; договор 1234/2024" << QStringList{pin}
                                             << QStringList{"1234/2024"};
        QTest::newRow("nothing") << "Общежитие за декабрь" << QStringList{} << QStringList{};
    }
    void purposeNumbers()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, personal);
        QFETCH(QStringList, contracts);
        QCOMPARE(purpose::personalNumbers(text), personal);
        QCOMPARE(purpose::contractNumbers(text), contracts);
    }

    // What the writers write (the demo's files), the readers read back.
    void writtenFilesReadBack_data()
    {
        QTest::addColumn<QString>("format");
        for (const char* f : {"camt", "mt940", "1c-1251", "1c-utf8", "csv-bank", "csv-acquirer"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void writtenFilesReadBack()
    {
        QFETCH(QString, format);
        ParsedStatement s;
        s.ref = QStringLiteral("ST-20261216");
        s.account = QStringLiteral("1280016040185310");
        s.bankName = QStringLiteral("ОАО «Ала-Тоо Банк»");
        s.from = s.to = QDate(2026, 12, 16);
        s.opening = 152040000;
        s.closing = 152540000;
        const bool card = format == QLatin1String("csv-acquirer");
        auto line = [&](qint64 amount, bool credit, const QString& who, const QString& purpose, const QString& ref) {
            StatementLine l;
            l.valueDate = s.from;
            l.amount = amount;
            l.credit = credit;
            l.account = s.account;
            l.counterparty = card ? QString() : who;
            l.counterAccount = card ? QString() : QStringLiteral("1090000123456789");
            l.purpose = purpose;
            l.bankRef = ref;
            if (card) {
                l.cardTransaction = true;
                l.terminalId = QStringLiteral("10023456");
                l.bookedAt = QDateTime(s.from, QTime(10, 15, 30));
                l.fee = amount / 50;
            }
            return l;
        };
        // Long enough to run on over MT940's continuation lines and camt's
        // 140-character remittance lines; quotes and separators for CSV.
        const QString longPurpose = QStringLiteral(
            "Оплата за обучение студента Асанова Бакыта Маратовича, ПИН 21506200600123, за первый семестр "
            "2026-2027 учебного года по договору № 1234/2024; плательщик мать, \"Асанова Г.М.\", тел. 0555 123456");
        s.lines << line(2600000, true, QStringLiteral("Асанова Гульнара Маратовна"), longPurpose, QStringLiteral("AT2612160000417"))
                << line(35000, false, QStringLiteral("ОАО «Ала-Тоо Банк»"), QStringLiteral("Комиссия банка; за декабрь"),
                        QStringLiteral("AT2612160000501"))
                << line(2000050, true, QStringLiteral("ТОКТОГУЛОВ НУРЛАН"), QStringLiteral("QR оплата"), QString());
        if (card)
            s.lines.removeAt(1);   // a settlement report lists payments only
        ParsedFile back;
        const bool oneC = format.startsWith(QLatin1String("1c"));
        if (format == QLatin1String("camt"))
            back = parseCamt053(writeCamt053({s}));
        else if (format == QLatin1String("mt940"))
            back = parseMt940(writeMt940({s}));
        else if (oneC)
            back = parseOneC(writeOneC(s, format == QLatin1String("1c-1251")));
        else
            back = parseCsv(writeCsv(s, card ? acquirerCsv() : bankCsv()), card ? acquirerCsv() : bankCsv());
        const QList<StatementLine> lines = allLines(back);
        QCOMPARE(lines.size(), s.lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const StatementLine& a = s.lines[i];
            const StatementLine& b = lines[i];
            QCOMPARE(b.amount, a.amount);
            QCOMPARE(b.credit, a.credit);
            QCOMPARE(b.valueDate, a.valueDate);
            QCOMPARE(b.purpose, a.purpose);
            QCOMPARE(b.counterparty, a.counterparty);
            QCOMPARE(b.counterAccount, a.counterAccount);
            // 1C carries no reference of the bank's own.
            QCOMPARE(b.bankRef, oneC ? QString() : a.bankRef);
            if (card) {
                QCOMPARE(b.bookedAt, a.bookedAt);
                QCOMPARE(b.fee, a.fee);
                QCOMPARE(b.terminalId, a.terminalId);
            }
        }
        if (format == QLatin1String("mt940"))
            QVERIFY(QString::fromUtf8(writeMt940({s})).split(QStringLiteral("\r\n")).size() > 12);
    }

    void contractKeys()
    {
        // The table's key and the text's token fold alike.
        QCOMPARE(purpose::contractKey(QStringLiteral("ек-15/24")), purpose::contractNumbers(QStringLiteral("Dogovor EK-15/24")).value(0));
        QCOMPARE(purpose::contractKey(QStringLiteral(" 1234 / 2024 ")), QStringLiteral("1234/2024"));
    }
};

QTEST_GUILESS_MAIN(TestBankFormats)
#include "tst_bank_formats.moc"
