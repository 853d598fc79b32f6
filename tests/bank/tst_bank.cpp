// Bank statements in the database: import and import again, overlapping
// statements, refused files; students' payments matched, confirmed and
// posted; terminal days reconciled. On SQLite and PostgreSQL.
#include "BankFixture.h"
#include "BankFileWriter.h"
#include "BankImport.h"
#include "CashBook.h"
#include "CashBookReports.h"
#include "PurposeRules.h"
#include "StudentPayments.h"
#include "TerminalReconcile.h"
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

const QString kYear = QStringLiteral("2026-2027");

// A student of desk 1 (cashier ivanova, user 1) who owes for this year.
struct Debtor {
    int id = 0;
    QString idid;
    qint64 remaining = 0;
};

// A statement of one day as 1C writes it: incoming payments with these purposes.
QByteArray oneCFile(const QList<QPair<qint64, QString>>& payments, const QDate& day = QDate(2026, 12, 18),
                    bool credit = true)
{
    ParsedStatement s;
    s.account = kAccount;
    s.from = s.to = day;
    for (const auto& [amount, purpose] : payments) {
        StatementLine l;
        l.valueDate = day;
        l.amount = amount;
        l.credit = credit;
        l.account = kAccount;
        l.counterparty = QStringLiteral("Плательщик");
        l.counterAccount = QStringLiteral("1090000123456789");
        l.purpose = purpose;
        s.lines << l;
    }
    return writeOneC(s, false);
}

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

    Debtor debtor(int nth)
    {
        const ResultSet rs = db().select(
            QStringLiteral("SELECT p.id_student, st.idid, p.ost_sum FROM Payment1V p JOIN Student st ON st.id_student = p.id_student "
                           "WHERE p.id_ZKR_user = 1 AND p.p32 = :y AND p.ost_sum > 20000 ORDER BY p.id_student"),
            {{QStringLiteral("y"), kYear}});
        if (rs.rows.size() <= nth)
            qFatal("the demo has too few debtors");
        return Debtor{rs.value(nth, 0).toInt(), rs.value(nth, 1).toString().trimmed(), toTyiyn(rs.value(nth, 2).toDouble())};
    }
    qint64 remaining(Connection& c, int idStudent)
    {
        for (const DebtorLine& d : CashBook(c).debtors(1, kYear))
            if (d.idStudent == idStudent)
                return d.remaining;
        return 0;
    }
    int lineOf(const QString& purposeStart)
    {
        return m_db.fixture()
            .scalar(QStringLiteral("SELECT id_bank_line FROM ZKR_BankLine WHERE purpose LIKE :p"),
                    {{QStringLiteral("p"), purposeStart + QLatin1Char('%')}})
            .toInt();
    }

    // A terminal payment of a desk: cashier ivanova at desk 1, asanova at 2.
    void terminalOrder(int kassa, const QDate& day, double amount)
    {
        static int number = 0;
        ++number;
        m_db.fixture().insert(QStringLiteral("payment"),
                              {{QStringLiteral("id_kassa"), kassa}, {QStringLiteral("id_faculty"), kassa == 2 ? 6 : 1},
                               {QStringLiteral("id_v_opl"), 5}, {QStringLiteral("p102"), amount},
                               {QStringLiteral("p103"), QDateTime(day, QTime(10, 0).addSecs(number))},
                               {QStringLiteral("p104"), number}, {QStringLiteral("dopol"), QStringLiteral("Плательщик")},
                               {QStringLiteral("id_uslug"), kassa == 2 ? 14 : 4}, {QStringLiteral("id_oplata"), 2},
                               {QStringLiteral("ZKR_USER"), kassa == 2 ? QStringLiteral("asanova") : QStringLiteral("ivanova")}},
                              QStringLiteral("id_payment"));
    }
    // The acquirer's credits as a bank statement lists them.
    QByteArray acquirerStatement(const QList<QPair<QDate, qint64>>& credits)
    {
        ParsedStatement s;
        s.account = kAccount;
        s.ref = QStringLiteral("ACQ");
        s.from = credits.first().first;
        s.to = credits.last().first;
        int n = 0;
        for (const auto& [day, amount] : credits) {
            StatementLine l;
            l.valueDate = day;
            l.amount = amount;
            l.account = kAccount;
            l.counterparty = QStringLiteral("ЗАО «Карта Процессинг»");
            l.counterAccount = QStringLiteral("1290000000009001");
            l.purpose = QStringLiteral("Возмещение по операциям с платёжными картами, терминал 10023456, реестр %1").arg(++n);
            l.bankRef = QStringLiteral("KP%1-%2").arg(day.toString(QStringLiteral("yyMMdd"))).arg(n);
            s.lines << l;
        }
        return writeCamt053({s});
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

    // The purposes people type, matched by the one set of rules: only a
    // text naming exactly one student with a study period is matched.
    void purposesMatchStudents_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("purpose");
        QTest::addColumn<QString>("expect");    // A, none, several
        QTest::addColumn<QString>("rule");
        const QList<std::array<const char*, 4>> rows = {
            {"plain", "Оплата за обучение ПИН {A}", "A", "idid"},
            {"lower case and words glued", "оплата за обучение,пин{A},семестр 2", "A", "idid"},
            {"groups with blanks", "Оплата за обучение {A spaced}", "A", "idid"},
            {"Latin O for zeros", "Оплата {A with O}", "A", "idid"},
            {"contract in Latin letters, lower case", "oplata po dogovoru ek-{id}/26", "A", "contract"},
            {"number and its contract", "ПИН {A}, договор № ЕК-{id}/26", "A", "idid+contract"},
            {"the payer's own number too", "за студента {A}, плательщик ПИН 10101197500011", "A", "idid"},
            {"two students", "за {A} и {B}", "several", ""},
            {"number of one, contract of another", "ПИН {B} по договору ЕК-{id}/26", "several", ""},
            {"one digit wrong", "Оплата за обучение {A wrong}", "none", ""},
            {"no number", "Оплата за обучение за декабрь", "none", ""},
        };
        addBackendRows([&](const QString& b, const char* prefix) {
            for (const auto& r : rows)
                QTest::addRow("%s %s", prefix, r[0]) << b << QString::fromUtf8(r[1]) << QString::fromLatin1(r[2])
                                                     << QString::fromLatin1(r[3]);
        });
    }
    void purposesMatchStudents()
    {
        QFETCH(QString, backend);
        QFETCH(QString, purpose);
        QFETCH(QString, expect);
        QFETCH(QString, rule);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const Debtor a = debtor(0), b = debtor(1);
        QCOMPARE(a.idid.size(), 14);
        m_db.fixture().exec(QStringLiteral("INSERT INTO ZKR_BankContract (contract_no, id_student) VALUES (:c, :s)"),
                            {{QStringLiteral("c"), purpose::contractKey(QStringLiteral("ек-%1/26").arg(a.id))},
                             {QStringLiteral("s"), a.id}});
        QString wrong = a.idid;
        wrong[13] = QChar(u'0' + (wrong[13].digitValue() + 1) % 10);
        const QString text = QString(purpose)
                                 .replace(QStringLiteral("{A spaced}"), QStringLiteral("%1 %2 %3 %4").arg(a.idid.left(1), a.idid.mid(1, 4), a.idid.mid(5, 4), a.idid.mid(9)))
                                 .replace(QStringLiteral("{A with O}"), QString(a.idid).replace(QLatin1Char('0'), QLatin1Char('O')))
                                 .replace(QStringLiteral("{A wrong}"), wrong)
                                 .replace(QStringLiteral("{A}"), a.idid)
                                 .replace(QStringLiteral("{B}"), b.idid)
                                 .replace(QStringLiteral("{id}"), QString::number(a.id));
        // A debit never is a student's payment, whatever it says.
        importBytes(db(), oneCFile({{500000, text}}));
        importBytes(db(), oneCFile({{700000, text}}, QDate(2026, 12, 18), false));
        const ResultSet rs = m_db.fixture().select(
            QStringLiteral("SELECT credit, student_state, COALESCE(id_student, 0), match_rule, match_note FROM ZKR_BankLine ORDER BY credit DESC"));
        QCOMPARE(rs.rows.size(), 2);
        QCOMPARE(rs.value(1, 1).toString(), QString());
        QCOMPARE(rs.value(0, 1).toString(), expect == QLatin1String("A") ? QStringLiteral("matched") : QStringLiteral("unmatched"));
        QCOMPARE(rs.value(0, 2).toInt(), expect == QLatin1String("A") ? a.id : 0);
        QCOMPARE(rs.value(0, 3).toString(), rule);
        if (expect == QLatin1String("several"))
            QVERIFY2(rs.value(0, 4).toString().contains(QStringLiteral("несколько студентов")), qPrintable(rs.value(0, 4).toString()));
        if (expect == QLatin1String("none"))
            QVERIFY(!rs.value(0, 4).toString().isEmpty());
    }

    // A confirmed line is a payment of the bank kind with no cash order:
    // in the card and the debtors list, never on the cash sheet, and posted
    // once however often its statement comes again.
    void confirmedPaymentReachesCardAndDebtors_data() { addBackendColumn(); }
    void confirmedPaymentReachesCardAndDebtors()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const Debtor a = debtor(2);
        const qint64 before = remaining(db(), a.id);
        QCOMPARE(before, a.remaining);
        const QByteArray file = oneCFile({{500000, QStringLiteral("Оплата за обучение ПИН %1").arg(a.idid)},
                                          {120000, QStringLiteral("Оплата общежития")}});
        const ImportResult r = importBytes(db(), file);
        QCOMPARE(r.studentMatched, 1);
        QCOMPARE(r.studentUnmatched, 1);
        StudentPayments sp(db());
        const QList<BankPayment> pending = sp.pending();
        QCOMPARE(pending.size(), 2);
        const int line = lineOf(QStringLiteral("Оплата за обучение ПИН"));
        int id = 0;
        ZKR_VERIFY_DB(id = sp.confirm(line, QStringLiteral("glavbuh")));
        QVERIFY(id > 0);

        const ResultSet p = m_db.fixture().select(
            QStringLiteral("SELECT p.id_student, p.p102, p.p104, p.p104_1, v.p105, p.id_oplata, p.id_uslug, p.ZKR_USER, p.id_kassa, "
                           "p.id_a_year FROM payment p JOIN v_opl v ON v.id_v_opl = p.id_v_opl WHERE p.id_payment = :id"),
            {{QStringLiteral("id"), id}});
        QCOMPARE(p.value(0, 0).toInt(), a.id);
        QCOMPARE(p.value(0, 1).toDouble(), 5000.0);
        QVERIFY(p.value(0, 2).isNull());
        QVERIFY(p.value(0, 3).isNull());
        QCOMPARE(p.value(0, 4).toString().trimmed(), QStringLiteral("Банковский перевод"));
        QCOMPARE(p.value(0, 5).toInt(), 1);
        QCOMPARE(p.value(0, 7).toString(), QStringLiteral("glavbuh"));
        QCOMPARE(m_db.count(QStringLiteral("pay_educ"), QStringLiteral("id_uslug = %1").arg(p.value(0, 6).toInt())), 1);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankLine"),
                            QStringLiteral("id_bank_line = %1 AND student_state = 'posted' AND id_payment = %2").arg(line).arg(id)),
                 1);
        QCOMPARE(remaining(db(), a.id), before - 500000);
        QCOMPARE(db().scalar(QStringLiteral("SELECT p105 FROM Payment2V WHERE id_payment = :id AND id_ZKR_user = 1"),
                             {{QStringLiteral("id"), id}}).toString().trimmed(),
                 QStringLiteral("Банковский перевод"));
        const Sheet sheet = CashBook(db()).sheet(p.value(0, 8).toInt(), kNow.date());
        for (const CashOrder& o : sheet.rows)
            QVERIFY(!(o.receipt && o.id == id));
        bool inCard = false;
        for (const TableRow& row : studentRecordCard(db(), 1, a.id).rows)
            inCard = inCard || (row.cells.value(4) == QStringLiteral("Банковский перевод") && row.cells.value(5) == QStringLiteral("5000,00"));
        QVERIFY(inCard);
        bool inMovement = false;
        for (const TableRow& row : studentMovement(db(), a.id).rows)
            inMovement = inMovement || (row.cells.value(2) == QStringLiteral("18.12.2026") && row.cells.value(5) == QStringLiteral("5000,00"));
        QVERIFY(inMovement);
        QCOMPARE(sp.posted(a.id).size(), 1);
        QCOMPARE(sp.pending().size(), 1);

        // The statement again, and the same line confirmed twice: nothing more.
        QCOMPARE(importBytes(db(), file).newLines, 0);
        QVERIFY_THROWS_EXCEPTION(BankError, sp.confirm(line, QStringLiteral("glavbuh")));
        QCOMPARE(m_db.count(QStringLiteral("payment"), QStringLiteral("id_student = %1 AND p102 = 5000 AND id_v_opl = %2")
                                                            .arg(a.id).arg(sp.bankPayType())),
                 1);
    }

    // An unmatched line is given its student by hand, then confirmed; a line
    // that is no student's payment is put aside with a reason.
    void resolvedByHand_data() { addBackendColumn(); }
    void resolvedByHand()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const Debtor a = debtor(3);
        importBytes(db(), oneCFile({{300000, QStringLiteral("за учёбу сына")}, {250000, QStringLiteral("Аренда зала")}}));
        StudentPayments sp(db());
        const int son = lineOf(QStringLiteral("за учёбу"));
        const int rent = lineOf(QStringLiteral("Аренда"));
        QVERIFY_THROWS_EXCEPTION(BankError, sp.confirm(son, QStringLiteral("glavbuh")));
        QVERIFY_THROWS_EXCEPTION(BankError, sp.assign(son, 999999, QStringLiteral("glavbuh")));
        ZKR_VERIFY_DB(sp.assign(son, a.id, QStringLiteral("glavbuh")));
        QCOMPARE(sp.line(son).rule, QStringLiteral("manual"));
        QVERIFY_THROWS_EXCEPTION(BankError, sp.skip(rent, QStringLiteral("  "), QStringLiteral("glavbuh")));
        ZKR_VERIFY_DB(sp.skip(rent, QStringLiteral("Аренда, не оплата студента"), QStringLiteral("glavbuh")));
        ZKR_VERIFY_DB(sp.confirm(son, QStringLiteral("glavbuh")));
        QCOMPARE(remaining(db(), a.id), a.remaining - 300000);
        QVERIFY(sp.pending().isEmpty());
        QCOMPARE(sp.line(rent).state, QStringLiteral("skipped"));
        // A posted line stays as it was posted.
        QVERIFY_THROWS_EXCEPTION(BankError, sp.assign(son, debtor(4).id, QStringLiteral("glavbuh")));
        QVERIFY_THROWS_EXCEPTION(BankError, sp.skip(son, QStringLiteral("передумали"), QStringLiteral("glavbuh")));
    }

    // The embedded file has no roles: any cashier who logged in confirms.
    void anyCashierConfirmsOnTheEmbeddedFile()
    {
        if (cashierRun())
            QSKIP("the embedded file only");
        QVERIFY(openFresh(QStringLiteral("sqlite")));
        const Debtor a = debtor(0);
        importBytes(db(), oneCFile({{100000, QStringLiteral("ПИН %1").arg(a.idid)}}), QStringLiteral("ф"),
                    QStringLiteral("ivanova"));
        ZKR_VERIFY_DB(StudentPayments(db()).confirm(lineOf(QStringLiteral("ПИН")), QStringLiteral("ivanova")));
        QCOMPARE(remaining(db(), a.id), a.remaining - 100000);
    }

    // The server keeps the bank's rules, whatever a cashier sends with her
    // own role: cashiers read; the chief accountant imports and confirms,
    // and the payment goes to the desk of the student's faculty.
    void serverRules()
    {
        if (!havePostgres())
            QSKIP("no PostgreSQL cluster in this run");
        if (cashierRun())
            QSKIP("connects as each role itself");
        QVERIFY(openFresh(QStringLiteral("pgsql")));
        auto as = [&](const QString& role, const QString& password) {
            ConnectionInfo ci = db().info();
            ci.userName = role;
            ci.password = password;
            auto c = std::make_unique<Connection>();
            c->open(ci);
            c->setClock([] { return kNow; });
            return c;
        };
        auto senior = as(QStringLiteral("zkr_glavbuh"), QStringLiteral("Gb2026sql"));
        auto cashier = as(QStringLiteral("zkr_asanova"), QStringLiteral("As2026sql"));
        auto refused = [](Connection& c, const QString& sql) {
            try {
                c.exec(sql);
            } catch (const DbError& e) {
                return e.text() + QLatin1Char('\n') + e.detail();   // our words, then the server's
            }
            return QString();
        };
        // A student of the medical faculty's desk (asanova, user 3).
        const ResultSet d = db().select(QStringLiteral(
            "SELECT p.id_student, st.idid, p.ost_sum FROM Payment1V p JOIN Student st ON st.id_student = p.id_student "
            "WHERE p.id_ZKR_user = 3 AND p.p32 = '2026-2027' AND p.ost_sum > 20000 ORDER BY p.id_student"));
        QVERIFY(!d.isEmpty());
        const int student = d.value(0, 0).toInt();
        const QString idid = d.value(0, 1).toString().trimmed();
        auto owed = [&](Connection& c) {
            for (const DebtorLine& x : CashBook(c).debtors(3, kYear))
                if (x.idStudent == student)
                    return x.remaining;
            return qint64(0);
        };
        const qint64 before = owed(*cashier);

        const QByteArray file = oneCFile({{800000, QStringLiteral("Оплата за обучение ПИН %1").arg(idid)}});
        QVERIFY_THROWS_EXCEPTION(BankError, importBytes(*cashier, file, QStringLiteral("ф"), QStringLiteral("asanova")));
        QVERIFY(refused(*cashier, QStringLiteral("INSERT INTO zkr_bankstatement (file_format, line_count, new_lines) "
                                                 "VALUES ('1c', 0, 0)"))
                    .contains(QLatin1String("permission denied")));
        ZKR_VERIFY_DB(importBytes(*senior, file, QStringLiteral("ф"), QStringLiteral("glavbuh")));
        QCOMPARE(db().scalar(QStringLiteral("SELECT imported_by FROM zkr_bankstatement")).toString(), QStringLiteral("glavbuh"));
        const int line = lineOf(QStringLiteral("Оплата за обучение ПИН"));
        QCOMPARE(cashier->scalar(QStringLiteral("SELECT student_state FROM zkr_bankline WHERE id_bank_line = :l"),
                                 {{QStringLiteral("l"), line}}).toString(),
                 QStringLiteral("matched"));
        QVERIFY(refused(*cashier, QStringLiteral("UPDATE zkr_bankline SET id_student = NULL WHERE id_bank_line = %1").arg(line))
                    .contains(QLatin1String("permission denied")));
        QVERIFY_THROWS_EXCEPTION(BankError, StudentPayments(*cashier).confirm(line, QStringLiteral("asanova")));
        const BankPosting where = StudentPayments(db()).postingFor(student, QDate(2026, 12, 18));
        QCOMPARE(where.kassa, 2);
        const QString call = QStringLiteral("SELECT zkr_bank_confirm(%1, %2, %3, %4, %5, %6, %7, %8, %9, "
                                            "'2026-12-20 11:00', 'x', 'y', 'asanova')")
                                 .arg(line).arg(where.kassa).arg(where.faculty).arg(where.year).arg(where.speciality)
                                 .arg(where.rate).arg(where.group).arg(where.uslug).arg(where.vOpl);
        QVERIFY(refused(*cashier, call).contains(QStringLiteral("подтверждает главный бухгалтер")));
        // Not past the order guard by hand: the senior's desk is the first.
        QVERIFY(refused(*senior, QStringLiteral("INSERT INTO payment (id_student, p102, p103, id_v_opl, id_kassa, id_faculty, "
                                                "id_uslug, id_oplata) VALUES (%1, 8000, '2026-12-20 11:00', %2, 2, %3, %4, 1)")
                                     .arg(student).arg(where.vOpl).arg(where.faculty).arg(where.uslug))
                    .contains(QStringLiteral("Ордер другой кассы")));
        int id = 0;
        ZKR_VERIFY_DB(id = StudentPayments(*senior).confirm(line, QStringLiteral("glavbuh")));
        QCOMPARE(db().scalar(QStringLiteral("SELECT id_kassa FROM payment WHERE id_payment = :p"), {{QStringLiteral("p"), id}}).toInt(), 2);
        QCOMPARE(db().scalar(QStringLiteral("SELECT zkr_user FROM payment WHERE id_payment = :p"), {{QStringLiteral("p"), id}}).toString(),
                 QStringLiteral("glavbuh"));
        QCOMPARE(db().scalar(QStringLiteral("SELECT posted_by FROM zkr_bankline WHERE id_bank_line = :l"), {{QStringLiteral("l"), line}}).toString(),
                 QStringLiteral("glavbuh"));
        QCOMPARE(owed(*cashier), before - 800000);
        QVERIFY(refused(*senior, QStringLiteral("UPDATE zkr_bankline SET match_note = 'x' WHERE id_bank_line = %1").arg(line))
                    .contains(QStringLiteral("уже проведена")));
        QVERIFY(refused(*senior, call).contains(QStringLiteral("уже проведена")));
    }

    // A week of two desks: net credits for one day, two days and a weekend,
    // a settlement report of card payments, a day with no credit, a credit
    // that is short and one that came too late.
    void terminalDaysReconcile_data() { addBackendColumn(); }
    void terminalDaysReconcile()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const QDate mon(2027, 3, 8);
        auto day = [&](int d) { return mon.addDays(d); };
        terminalOrder(1, day(0), 10000);
        terminalOrder(1, day(0), 5000);
        terminalOrder(1, day(1), 8000);
        terminalOrder(1, day(2), 2000);
        terminalOrder(1, day(4), 3000);
        terminalOrder(1, day(5), 1000);
        terminalOrder(1, day(7), 6000);
        terminalOrder(1, day(8), 7000);
        terminalOrder(1, day(10), 2500);
        terminalOrder(2, day(0), 12000);
        terminalOrder(2, day(0), 8500);
        const ImportResult credits = importBytes(db(), acquirerStatement({{day(1), 1473000}, {day(3), 982000},
                                                                          {day(9), 392800}, {day(9), 680000},
                                                                          {day(16), 245500}}));
        QCOMPARE(credits.acquirerLines, 5);
        QCOMPARE(credits.studentUnmatched, 0);
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankLine"), QStringLiteral("id_kassa = 1")), 5);
        ParsedStatement report;
        report.account = kAccount;
        report.from = report.to = day(0);
        for (const auto& [amount, fee, rrn] : {std::tuple{1200000, 21600, "700100"}, std::tuple{850000, 15300, "700101"}}) {
            StatementLine l;
            l.valueDate = day(0);
            l.bookedAt = QDateTime(day(0), QTime(12, 0));
            l.amount = amount;
            l.fee = fee;
            l.cardTransaction = true;
            l.terminalId = QStringLiteral("10023457");
            l.bankRef = QString::fromLatin1(rrn);
            l.purpose = QStringLiteral("4169********1234");
            report.lines << l;
        }
        CsvLayout layout = csvLayout(db(), kAcquirerCsv);
        ImportRequest req;
        req.bytes = writeCsv(report, layout);
        req.bankName = kAcquirerCsv;
        req.login = QStringLiteral("glavbuh");
        QCOMPARE(BankImport(db()).run(req).acquirerLines, 2);

        // A cashier on the server sees what matches, and stores nothing.
        if (backend == QLatin1String("pgsql")) {
            const Reconciliation seen = TerminalReconcile(db()).reconcile(0, day(0), day(11), QStringLiteral("ivanova"));
            QCOMPARE(m_db.count(QStringLiteral("ZKR_BankReconcile")), 0);
            int found = 0;
            for (const TerminalDay& d : seen.days)
                found += d.reconciled && !d.stored ? 1 : 0;
            QCOMPARE(found, 6);
        }
        const Reconciliation r = TerminalReconcile(db()).reconcile(0, day(0), day(11), QStringLiteral("glavbuh"));
        QStringList states;
        for (const TerminalDay& d : r.days)
            states << QStringLiteral("%1 %2 %3 %4").arg(d.kassa).arg(d.day.toString(QStringLiteral("dd.MM"))).arg(d.reconciled ? "+" : "-").arg(d.fee);
        QCOMPARE(states, QStringList({"1 08.03 + 27000", "2 08.03 + 36900", "1 09.03 + 14400", "1 10.03 + 3600",
                                      "1 12.03 + 5400", "1 13.03 + 1800", "1 15.03 - 0", "1 16.03 - 0", "1 18.03 - 0"}));
        QCOMPARE(r.credits.size(), 1);            // the short one; the late one is past the range
        QCOMPARE(r.credits.first().amount, qint64(680000));
        QVERIFY(!r.complete());
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankReconcile")), 6);
        QCOMPARE(m_db.fixture().scalar(QStringLiteral("SELECT SUM(credit_sum) FROM ZKR_BankReconcile WHERE id_kassa = 1 AND "
                                                      "terminal_day >= :a AND terminal_day < :b"),
                                       {{QStringLiteral("a"), day(1)}, {QStringLiteral("b"), day(3)}}).toLongLong(),
                 qint64(982000));
        QCOMPARE(TerminalReconcile::dayState(db(), 1, day(0)), TerminalState::Reconciled);
        QCOMPARE(TerminalReconcile::dayState(db(), 1, day(7)), TerminalState::NotReconciled);
        QCOMPARE(TerminalReconcile::dayState(db(), 1, day(6)), TerminalState::None);

        // Once more: nothing new is stored.
        TerminalReconcile(db()).reconcile(0, day(0), day(11), QStringLiteral("glavbuh"));
        QCOMPARE(m_db.count(QStringLiteral("ZKR_BankReconcile")), 6);

        // The short credit matched by hand to its day, with the reason; the
        // day with no credit closed by hand without one.
        TerminalReconcile t(db());
        QVERIFY_THROWS_EXCEPTION(BankError, t.matchByHand(1, {day(8)}, r.credits.first().idLine, QStringLiteral(" "),
                                                          QStringLiteral("glavbuh")));
        QVERIFY_THROWS_EXCEPTION(BankError, t.matchByHand(1, {day(0)}, 0, QStringLiteral("повтор"), QStringLiteral("glavbuh")));
        ZKR_VERIFY_DB(t.matchByHand(1, {day(8)}, r.credits.first().idLine,
                                    QStringLiteral("Эквайер удержал 74 сом за возврат"), QStringLiteral("glavbuh")));
        ZKR_VERIFY_DB(t.matchByHand(1, {day(7)}, 0, QStringLiteral("Зачислено на другой счёт"), QStringLiteral("glavbuh")));
        const Reconciliation after = t.reconcile(1, day(7), day(9), QStringLiteral("glavbuh"));
        QVERIFY(after.complete());
        QCOMPARE(after.days.size(), 2);
        QVERIFY(after.days[1].manual);
        QCOMPARE(after.days[1].fee, qint64(700000 - 680000));
        QCOMPARE(after.days[1].doneBy, QStringLiteral("glavbuh"));
        QCOMPARE(after.days[1].reason, QStringLiteral("Эквайер удержал 74 сом за возврат"));

        // The day totals carry the fee of the days in them.
        qint64 fee = -1;
        for (const TotalLine& l : CashBook(db()).totals(1, day(0), day(0)))
            if (l.acquirerFee)
                fee = l.expenses;
        QCOMPARE(fee, qint64(27000));
    }
};

QTEST_GUILESS_MAIN(TestBank)
#include "tst_bank.moc"
