// The journal's search and reprint services with no window at all: the data
// module, the session as the login loads it, the real database.
#include "DataHooks.h"
#include "DM_Smeta.h"
#include "Clock.h"
#include "Host.h"
#include "JournalSearchService.h"
#include "LoadSession.h"
#include "LoginTarget.h"
#include "OplataRec.h"
#include "OrderReprintService.h"
#include "Report.h"
#include "Prompter.h"
#include "TestSupport.h"

#include <QtTest>
#include <memory>

namespace {

struct Session : LoginTarget, SessionHolder {
    void setCaption(const QString&) override {}
    void setCurrentUserId(int id) override { CurrentUserId = id; }
    void setCurrentLogin(const QString& l) override { CurrentLogin = l; }
    int currentUserId() const override { return CurrentUserId; }
    void setOrderNumberReadOnly(bool) override {}
    void setExpenseFacultyVisible(bool) override {}
};

class Env {
public:
    explicit Env(const QString& backend, const QString& login = QStringLiteral("ivanova"))
    {
        dm = std::make_unique<TDM_Smeta>();
        DM_Smeta = dm.get();
        dm->MainWindow = &session;
        dm->ADOCon->setClock([this] { return clock.now(); });
        dm->ADOCon->open(backend == QLatin1String("pgsql") ? testsupport::pgFreshDatabase(login)
                                                          : testsupport::sqliteInfo(testsupport::freshDemoDir()));
        session.CurrentLogin = login;
        session.CurrentUserId = dm->ADOCon->scalar(QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = :l"),
                                                   {{QStringLiteral("l"), login}}).toInt();
        loadSession(*dm, session);
    }
    ~Env()
    {
        dm.reset();
        DM_Smeta = nullptr;
    }
    Connection& con() { return *dm->ADOCon; }
    QList<qint64> keys(Dataset& ds, const QString& key)
    {
        QList<qint64> out;
        for (int r = 0; r < ds.recordCount(); ++r)
            out << ds.valueAt(r, key).toLongLong();
        std::sort(out.begin(), out.end());
        return out;
    }
    QList<qint64> column(const QString& sql, const QVariantMap& params)
    {
        QList<qint64> out;
        for (const auto& r : con().select(sql, params).rows)
            out << r.value(0).toLongLong();
        std::sort(out.begin(), out.end());
        return out;
    }

    FakeHost host;
    ScriptedPrompter prompter;
    FakeClock clock{QDateTime(testsupport::kDemoDay, QTime(11, 30))};
    Session session;
    std::unique_ptr<TDM_Smeta> dm;
};

using testsupport::addBackendRows;

} // namespace

class TestJournalServices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { if (testsupport::cashierRun()) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void searchByName_data();
    void searchByName();
    void refusals_data();
    void refusals();
    void reprint_data();
    void reprint();
};

void TestJournalServices::searchByName_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("spelling");   // 0 as stored, 1 lower case, 2 upper case, 3 the first letters only
    addBackendRows([](const QString& b, const char* p) {
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(p), QLatin1String(name)))); };
        *row("as stored") << b << 0;
        *row("lower case") << b << 1;
        *row("upper case") << b << 2;
        *row("first letters") << b << 3;
    });
}

// Every income and expense row of the cashier's own whose student's or
// employee's surname starts with the text, in any letter case, once.
void TestJournalServices::searchByName()
{
    QFETCH(QString, backend);
    QFETCH(int, spelling);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const QString uid = QString::number(env.session.CurrentUserId);
    // A surname with income at this cashier's faculties.
    const QString stored = env.con().scalar(env.con().dialect().selectTop(1,
        QStringLiteral("Student.p1 FROM Student INNER JOIN payment ON payment.id_student = Student.id_student "
                       "INNER JOIN user_faculty ON user_faculty.faculty = payment.id_faculty "
                       "WHERE user_faculty.id_login = %1 AND payment.id_abiturient IS NULL ORDER BY Student.p1").arg(uid))).toString();
    QVERIFY(!stored.isEmpty());
    const QString typed = spelling == 1 ? stored.toLower() : spelling == 2 ? stored.toUpper() : spelling == 3 ? stored.left(2) : stored;

    journal::SearchInput in;
    in.mode = journal::Mode::Name;
    in.surname = typed;
    QCOMPARE(journal::SearchService(*env.dm).run(in), journal::Refusal::None);
    Dataset& income = *env.dm->ADOQ_Payment;
    Dataset& expense = *env.dm->ADOQ_Expense;
    QTRY_VERIFY_WITH_TIMEOUT(!income.isReadingRest() && !expense.isReadingRest(), 30000);

    const SqlDialect& d = env.con().dialect();
    const QVariantMap p{{QStringLiteral("n"), typed + QLatin1Char('%')}, {QStringLiteral("uid"), env.session.CurrentUserId}};
    auto payer = [&](const char* t) {
        return QStringLiteral("(%1.id_student IN (SELECT id_student FROM Student WHERE %2) OR "
                              "%1.id_teacher IN (SELECT id_teacher FROM teacher WHERE %3)) AND %1.id_abiturient IS NULL")
            .arg(QLatin1String(t), d.likeCI(QStringLiteral("p1"), QStringLiteral(":n")), d.likeCI(QStringLiteral("p26"), QStringLiteral(":n")));
    };
    const QList<qint64> incomeRef = env.column(
        QStringLiteral("SELECT id_payment FROM payment WHERE ") + payer("payment") +
            QStringLiteral(" AND id_faculty IN (SELECT KasFak.id_faculty FROM KasFak INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                           "INNER JOIN user_faculty ON KasFak.id_faculty = user_faculty.faculty "
                           "WHERE ZKR_User.id_ZKR_user = :uid AND user_faculty.id_login = :uid)"), p);
    const QList<qint64> expenseRef = env.column(
        QStringLiteral("SELECT id_Expense FROM Expense WHERE ") + payer("Expense") +
            QStringLiteral(" AND id_kassa IN (SELECT KasFak.id_kassa FROM KasFak INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                           "WHERE ZKR_User.id_ZKR_user = :uid)"), p);
    QVERIFY(!incomeRef.isEmpty());
    QCOMPARE(env.keys(income, QStringLiteral("id_payment")), incomeRef);
    QCOMPARE(env.keys(expense, QStringLiteral("id_Expense")), expenseRef);
    QVERIFY(env.prompter.texts().isEmpty());
}

void TestJournalServices::refusals_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("surname");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<int>("refusal");
    const int none = int(journal::Refusal::None), nothing = int(journal::Refusal::NothingToSearchBy),
              noSurname = int(journal::Refusal::NoSurname);
    QTest::newRow("name, nothing ticked") << int(journal::Mode::Name) << false << QString() << QVariant() << nothing;
    QTest::newRow("name, surname blank") << int(journal::Mode::Name) << true << QStringLiteral("  ") << QVariant() << noSurname;
    QTest::newRow("name, surname") << int(journal::Mode::Name) << true << QStringLiteral("Ив") << QVariant() << none;
    QTest::newRow("speciality, none chosen") << int(journal::Mode::Speciality) << false << QString() << QVariant() << nothing;
    QTest::newRow("target, chosen") << int(journal::Mode::Target) << false << QString() << QVariant(3) << none;
    QTest::newRow("order, empty number") << int(journal::Mode::Order) << false << QString() << QVariant() << none;
}

// A refused search leaves the lists as they are.
void TestJournalServices::refusals()
{
    QFETCH(int, mode);
    QFETCH(bool, surname);
    QFETCH(QString, text);
    QFETCH(QVariant, key);
    QFETCH(int, refusal);
    journal::SearchInput in;
    in.mode = journal::Mode(mode);
    if (surname)
        in.surname = text;
    in.key = key;
    QCOMPARE(int(journal::SearchService::refusal(in)), refusal);
    if (refusal == int(journal::Refusal::None))
        return;
    Env env(QStringLiteral("sqlite"));
    QVERIFY(!env.dm->ADOQ_Payment->isActive());
    QCOMPARE(int(journal::SearchService(*env.dm).run(in)), refusal);
    QVERIFY(!env.dm->ADOQ_Payment->isActive());
    QVERIFY(!env.dm->ADOQ_Expense->isActive());
}

void TestJournalServices::reprint_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("receipt");
    QTest::addColumn<QString>("which");   // "unknown", "other desk", "own"
    QTest::addColumn<int>("found");
    addBackendRows([](const QString& b, const char* p) {
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(p), QLatin1String(name)))); };
        using F = journal::ReprintService::Found;
        *row("unknown receipt") << b << true << QStringLiteral("unknown") << int(F::UnknownOrder);
        *row("unknown expense") << b << false << QStringLiteral("unknown") << int(F::UnknownOrder);
        *row("receipt of another desk") << b << true << QStringLiteral("other desk") << int(F::NotInJournal);
        *row("own receipt") << b << true << QStringLiteral("own") << int(F::Printed);
        *row("own expense") << b << false << QStringLiteral("own") << int(F::Printed);
    });
}

// An order is found by its key as the journal finds it by its number, and
// handed to the output once, with the row's number; an order the cashier's
// journal does not list is never printed.
void TestJournalServices::reprint()
{
    QFETCH(QString, backend);
    QFETCH(bool, receipt);
    QFETCH(QString, which);
    QFETCH(int, found);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const QString uid = QString::number(env.session.CurrentUserId);
    const SqlDialect& d = env.con().dialect();
    qint64 id = 999999999;
    if (which == QLatin1String("other desk"))
        id = env.con().scalar(d.selectTop(1, QStringLiteral(
            "id_payment FROM payment WHERE id_abiturient IS NULL AND id_faculty NOT IN (SELECT faculty FROM user_faculty "
            "WHERE id_login = %1) ORDER BY id_payment").arg(uid))).toLongLong();
    else if (which == QLatin1String("own"))
        id = env.con().scalar(d.selectTop(1, receipt
            ? QStringLiteral("id_payment FROM payment WHERE id_abiturient IS NULL AND id_student IS NOT NULL AND id_faculty IN "
                             "(SELECT KasFak.id_faculty FROM KasFak INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                             "INNER JOIN user_faculty ON KasFak.id_faculty = user_faculty.faculty "
                             "WHERE ZKR_User.id_ZKR_user = %1 AND user_faculty.id_login = %1) ORDER BY id_payment DESC").arg(uid)
            : QStringLiteral("id_Expense FROM Expense WHERE id_abiturient IS NULL AND id_student IS NOT NULL AND id_kassa IN (SELECT id_kassa FROM ZKR_User "
                             "WHERE id_ZKR_user = %1) ORDER BY id_Expense DESC").arg(uid))).toLongLong();
    QVERIFY(id > 0);
    QStringList printed;
    QString number;
    const auto result = journal::ReprintService(*env.dm).reprint(
        receipt, id, [&](const Report& r) { printed << r.documentName(); }, &number);
    QCOMPARE(int(result), found);
    QCOMPARE(printed.size(), found == int(journal::ReprintService::Found::Printed) ? 1 : 0);
    if (printed.isEmpty())
        return;
    const QString table = receipt ? QStringLiteral("payment") : QStringLiteral("Expense");
    const ResultSet row = env.con().select(QStringLiteral("SELECT p104, p104_1, p102 FROM %1 WHERE id_%1 = :id").arg(table),
                                           {{QStringLiteral("id"), id}});
    const QString extra = row.value(0, 1).toString().trimmed();
    QCOMPARE(number, extra.isEmpty() ? row.value(0, 0).toString() : extra);
    QCOMPARE(OplataRec.OrderNo, number);
    QCOMPARE(OplataRec.OrderId, id);
    QVERIFY(!OplataRec.Payer.isEmpty());
    QVERIFY(env.prompter.texts().isEmpty());
}

QTEST_MAIN(TestJournalServices)
#include "tst_journal_services.moc"
