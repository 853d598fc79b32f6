#include "Clock.h"
#include "DM_Smeta.h"
#include "Host.h"
#include "JournalAudit.h"
#include "Prompter.h"
#include "TestSupport.h"
#include "UpdateHistory.h"

#include <QtTest>
#include <memory>

namespace {

const QString kTerminalText = QStringLiteral("Вы не можете менять вид оплаты по терминалу");
// Host name and address joined by a backslash, the form in which a log row's comp column is
// expected.
const QString kComp = QStringLiteral("KASSA-TEST\\192.168.10.21");

// The journal window as the data module sees it.
struct TestJournal : JournalHooks {
    // A real audit object, not a recorder. The module reaches its history through history(), so
    // corrections posted on a dataset and deletions made through audit share one history.
    JournalAudit audit;
    // Keeps each call in order, so a test can tell a repeated or missing switch from a correct
    // final state.
    QList<bool> saveStates;
    int readOnlyCalls = 0;
    void setSaveEnabled(bool enabled) override { saveStates << enabled; }
    void setIncomeGridReadOnly() override { ++readOnlyCalls; }
    TADOUpdateHistoryExec* history() override { return audit.history(); }
};

struct TestCard : StudentCardHooks {
    // The stars are a marker: if they are still there after a load, the module did not set the
    // label.
    QString funding = QStringLiteral("***");
    QString leftGroup;
    void setFundingText(const QString& t) override { funding = t; }
    void setLeftGroupText(const QString& t) override { leftGroup = t; }
};

// A data module on a fresh demo database, with the session of cashier
// `login` (user key from ZKR_User) at cash desk 1 loaded as the login would.
class Env {
public:
    Env(const QString& backend, const QString& login) {
        dm = std::make_unique<TDM_Smeta>();
        DM_Smeta = dm.get();
        dm->MainWindow = &session;
        // What a window would show the cashier; the module shows nothing.
        dm->Notice = [this](const QString& text) { told << text; };
        dm->ADOCon->setClock([this] { return clock.now(); });
        dm->ADOCon->open(backend == QLatin1String("pgsql") ? testsupport::pgFreshDatabase(login)
                                                          : testsupport::sqliteInfo(testsupport::freshDemoDir()));
        fixtureDb = testsupport::fixtureConnection(*dm->ADOCon);
        session.CurrentLogin = login;
        session.CurrentUserId = con().scalar(QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = :l"),
                                             {{QStringLiteral("l"), login}}).toInt();
        dm->CurrentKassaId = 1;
        dm->ADOT_Shet->setSql(QStringLiteral("SELECT * FROM shet where id_kassa = 1"));
        dm->ADOT_Uslugi_2->setSql(QStringLiteral("SELECT * FROM uslugi where id_kassa = 1"));
        dm->ADOQ_Update_Spec->setSql(QStringLiteral("SELECT id_speciality, p25_2 FROM specialityRR"));
    }
    ~Env() {
        dm.reset();
        DM_Smeta = nullptr;
    }
    Connection& con() { return fixtureDb ? *fixtureDb : *dm->ADOCon; }
    QStringList told;
    int logRows() { return con().scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LOG")).toInt(); }
    QStringList logTexts() {
        QStringList l;
        for (const auto& r : con().select(QStringLiteral("SELECT descr FROM ZKR_LOG ORDER BY id_zkr_log")).rows)
            l << r.value(0).toString();
        return l;
    }
    // The journal's income list on one payment.
    void openPayment(int id) {
        dm->ADOQ_Payment->setSql(QStringLiteral("SELECT payment.*, CONCAT('', dopol) AS FIO FROM payment WHERE id_payment = ") +
                                 QString::number(id));
        dm->ADOQ_Payment->open();
    }
    // A payment with known values, typed as a cashier would.
    int makePayment(int type, const QString& osnovanie = QStringLiteral("Оплата")) {
        const int student = con().scalar(QStringLiteral("SELECT MIN(id_student) FROM Student")).toInt();
        con().exec(QStringLiteral("INSERT INTO payment (id_payment, id_student, p102, p103, p104, id_v_opl, osnovanie, "
                                  "ZKR_USER, ZKR_Update, id_kassa) VALUES (900001, :s, 1500, :d, 77, :t, :o, 'petrov', :u, 1)"),
                   {{QStringLiteral("s"), student},
                    {QStringLiteral("d"), QDateTime(QDate(2024, 9, 2), QTime(10, 15))},
                    {QStringLiteral("t"), type},
                    {QStringLiteral("o"), osnovanie},
                    {QStringLiteral("u"), QDateTime(QDate(2024, 9, 2), QTime(0, 0))}});
        return 900001;
    }
    QVariant paymentValue(int id, const QString& column) {
        return con().scalar(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM payment WHERE id_payment = ") +
                            QString::number(id));
    }

    // The host, prompter, clock and session are declared before the module, so they exist before
    // it is created and are destroyed after it.
    FakeHost host;
    ScriptedPrompter prompter;
    // Fixed at 7 October 2024, the date expected in the stamps of rows that tests change.
    FakeClock clock{QDateTime(QDate(2024, 10, 7), QTime(11, 30))};
    SessionHolder session;
    std::unique_ptr<TDM_Smeta> dm;
    std::unique_ptr<Connection> fixtureDb; // see testsupport::fixtureConnection
};

using testsupport::addBackendRows;

} // namespace

// Qt fills each test from the slot of the same name ending in _data. The tests that need only a
// backend column borrow the table of namesWithBirthDates.
class TestData : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { if (testsupport::cashierRun()) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void helpers_data();
    void helpers();
    void designQueries_data();
    void designQueries();
    void namesWithBirthDates_data();
    void namesWithBirthDates();
    void allStudentsInNameOrder_data() { namesWithBirthDates_data(); }
    void allStudentsInNameOrder();
    void listReadInBackground_data() { namesWithBirthDates_data(); }
    void listReadInBackground();
    void terminalRule_data();
    void terminalRule();
    void changeAudit_data();
    void changeAudit();
    void insertLogsNothing_data();
    void insertLogsNothing();
    void deletionAudit_data();
    void deletionAudit();
    void failedFlushWritesNothing_data();
    void failedFlushWritesNothing();
    void journalButtons_data();
    void journalButtons();
    void accountsAndTargets_data();
    void accountsAndTargets();
    void insertRefusals_data();
    void insertRefusals();
    void fundingLabel_data();
    void fundingLabel();
    void leftGroupWarning_data();
    void leftGroupWarning();
    void virtualTransfers_data();
    void virtualTransfers();
    void noReloadOffTuitionPage_data();
    void noReloadOffTuitionPage();
    void cardStamps_data();
    void cardStamps();
    void historyOwnHandlers_data();
    void historyOwnHandlers();
    void historiesTakeAwayOnlyTheirOwn_data();
    void historiesTakeAwayOnlyTheirOwn();
};

void TestData::helpers_data() {
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");
    QTest::newRow("QuoteSql") << QuoteSql(QStringLiteral("12")) << QStringLiteral("'12'");
    // QuoteSql only wraps the text, so an inner quote stays single: a'b becomes 'a'b'. A caller
    // that builds SQL from it has to double quotes beforehand.
    QTest::newRow("QuoteSql doubles nothing") << QuoteSql(QStringLiteral("a'b")) << QStringLiteral("'a'b'");
    QTest::newRow("QuoteSqlNested") << QuoteSqlNested(QStringLiteral("1500")) << QStringLiteral("''1500''");
    // Turns the inside of an SQL literal into the text a database would store, halving each
    // doubled quote: ''1500'' becomes '1500', and O''''Brien becomes O''Brien.
    QTest::newRow("stored form") << SqlLiteralContent(QStringLiteral("p102[''1500''], x[''O''''Brien'']"))
                                 << QStringLiteral("p102['1500'], x['O''Brien']");
}

void TestData::helpers() {
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
}

// Every list that opens with its own text opens on each backend and delivers
// its declared fields.
void TestData::designQueries_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("dataset");
    QTest::addColumn<bool>("hasRows");
    // The flag is what the demo data must give with the parameters set in designQueries. False
    // means the list has to open and be empty, so a change to the demo data can call for a change
    // here.
    const QList<QPair<const char*, bool>> lists = {
        {"ADOT_a_year", true}, {"ADOT_Update_Year", true}, {"ADOT_a_year2", true}, {"ADOT_Rate", true},
        {"ADOT_V_Opl", true}, {"ADOT_Update_V_Opl", true}, {"ADOT_Teacher", true}, {"ADOQ_Group", true},
        {"ADOQ_Group_slushatel2", true}, {"ADOQ_Update_s_fio", true}, {"ADOQ_Update_Spec", true},
        {"ADOT_Shet", true}, {"ADOT_Uslugi_2", true}, {"ADOT_Pay_Educ", true}, {"ADOQ_Uslug", true},
        {"ADOQ_Faculty", false}, {"ADOQ_kassa", true}, {"ADOQ_Speciality", false}, {"ADOQ_Grid1", true},
        {"ADOQ_Grid2", true}, {"ADOQ_Abiturient", false}, {"ADOQ_Abiturient2", true},
        {"ADOQ_ExpensiveAbit", false}, {"ADOQ_group_slushatel", true}, {"ADOQ_slushatel2", true},
        {"ADOQ_SpecialVisible", true}, {"ADOQ_P102NewSpec", true}, {"ADOQ_Payment1V", true},
        {"ADOQ_Payment2V", true}, {"ADOQ_Payment3V", false}, {"ADOQ_v_opl_transf", true}, {"ADOQ_Group2", true},
        {"ADOQ_movement_t", true}, {"ADOQ_movemntGroup", true}, {"ADOQ_FacultyF24", true},
        {"ADOQ_RateF24", true}, {"ADOQ_YearF24", true}, {"ADOQ_T_ResidentSettlings", true}};
    // Crosses the lists with the backends, giving one row for each pair.
    addBackendRows([&](const QString& b, const char* p) {
        for (const auto& l : lists)
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(p), QLatin1String(l.first))))
                << b << QString::fromLatin1(l.first) << l.second;
    });
}

void TestData::designQueries() {
    QFETCH(QString, backend);
    QFETCH(QString, dataset);
    QFETCH(bool, hasRows);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    // The list is found by its object name, so renaming a dataset in the module means renaming it
    // in the table above.
    Dataset* ds = env.dm->findChild<Dataset*>(dataset);
    QVERIFY(ds);
    // Picks a student who has payments visible to user 1 and takes rate and group from that
    // student's movement, so that lists filtered by them find rows.
    const int student = env.con().scalar(QStringLiteral("SELECT MIN(id_student) FROM Payment2V WHERE id_ZKR_user = 1")).toInt();
    const ResultSet m = env.con().select(QStringLiteral("SELECT id_rate, id_group FROM movement_t WHERE id_student = :s"),
                                         {{QStringLiteral("s"), student}});
    // Every list is given the same set of parameters, with and without the @ prefix, and each
    // query takes from it what it uses.
    ds->setParam(QStringLiteral("id_ZKR_user"), 1);
    ds->setParam(QStringLiteral("@id_ZKR_user"), 1);
    ds->setParam(QStringLiteral("id_login"), 1);
    ds->setParam(QStringLiteral("id_faculty"), 1);
    ds->setParam(QStringLiteral("id_student"), student);
    ds->setParam(QStringLiteral("@id_student"), student);
    ds->setParam(QStringLiteral("id_rate"), m.value(0, 0));
    ds->setParam(QStringLiteral("id_group"), m.value(0, 1));
    ZKR_VERIFY_DB(ds->open());
    QCOMPARE(!ds->isEmpty(), hasRows);
    if (dataset == QLatin1String("ADOQ_YearF24")) {
        // Years around the server's year (on SQLite the workstation clock, 2024).
        for (ds->first(); !ds->eof(); ds->next()) {
            const int u = env.con().scalar(QStringLiteral("SELECT u_god FROM a_year WHERE id_a_year = :i"),
                                           {{QStringLiteral("i"), (*ds)[QStringLiteral("id_a_year")].value()}}).toInt();
            // The range admits 2019 to 2029 around the fixed 2024. A server's own year moves on,
            // so no range is checked there.
            if (backend == QLatin1String("sqlite"))
                QVERIFY2(u > 2018 && u < 2030, qPrintable(QString::number(u)));
        }
    }
}

void TestData::namesWithBirthDates_data() { testsupport::addBackendColumn(); }

void TestData::namesWithBirthDates() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    // A null third name must leave no trailing blank before the bracket, and 5 March 2005 must
    // read 5.3.2005 without leading zeros.
    env.con().exec(QStringLiteral("UPDATE Student SET p1 = 'Асанов', p2 = 'Бакыт', p3 = NULL, idid = 'A-7', BirthDate = :d "
                                  "WHERE id_student = 60"),
                   {{QStringLiteral("d"), QDateTime(QDate(2005, 3, 5), QTime(0, 0))}});
    const int other = env.con().scalar(QStringLiteral("SELECT MIN(id_student) FROM Student WHERE id_student > 60")).toInt();
    // The next student has no birth date, which must give empty brackets rather than turn the
    // whole name into null.
    env.con().exec(QStringLiteral("UPDATE Student SET BirthDate = NULL WHERE id_student = :s"), {{QStringLiteral("s"), other}});
    Dataset& all = *env.dm->ADOQ_Update_s_fio;
    ZKR_VERIFY_DB(all.open());
    QVERIFY(all.locate(QStringLiteral("id_student"), 60));
    QCOMPARE(all[QStringLiteral("s_fio")].asString(), QStringLiteral("Асанов Бакыт (5.3.2005)"));
    QCOMPARE(all[QStringLiteral("Normal_s_fio")].asString(), QStringLiteral("Асанов Бакыт"));
    QVERIFY(all.locate(QStringLiteral("id_student"), other));
    QVERIFY(all[QStringLiteral("s_fio")].asString().endsWith(QStringLiteral(" ()")));
    Dataset& grid2 = *env.dm->ADOQ_Grid2;
    ZKR_VERIFY_DB(grid2.open());
    QVERIFY(grid2.locate(QStringLiteral("id_student"), 60));
    QCOMPARE(grid2[QStringLiteral("s_fio")].asString(), QStringLiteral("Асанов Бакыт (5.3.2005)"));
    // The first grid lists one group, so it needs the rate and group of student 60 before it can
    // find that student.
    const ResultSet m = env.con().select(QStringLiteral("SELECT id_rate, id_group FROM movement_t WHERE id_student = 60"));
    Dataset& grid1 = *env.dm->ADOQ_Grid1;
    grid1.setParam(QStringLiteral("id_rate"), m.value(0, 0));
    grid1.setParam(QStringLiteral("id_group"), m.value(0, 1));
    ZKR_VERIFY_DB(grid1.open());
    QVERIFY(grid1.locate(QStringLiteral("id_student"), 60));
    // This grid also puts idid in square brackets between the name and the date.
    QCOMPARE(grid1[QStringLiteral("s_fio")].asString(), QStringLiteral("Асанов Бакыт - [ A-7 ] (5.3.2005)"));
    // The journal's lookups show the same text.
    env.openPayment(env.makePayment(1));
    env.con().exec(QStringLiteral("UPDATE payment SET id_student = 60 WHERE id_payment = 900001"));
    // The payment was moved to student 60 behind the dataset's back, so it is read again before
    // the lookup text is checked.
    env.dm->ADOQ_Payment->requery();
    QCOMPARE((*env.dm->ADOQ_Payment)[QStringLiteral("s_fio")].asString(), QStringLiteral("Асанов Бакыт (5.3.2005)"));
}

// The list of all students keeps the rows and order of the distinct join it
// was first written as, including namesakes, and is read off an index.
void TestData::allStudentsInNameOrder() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    // Namesakes born on different days, in key order against birth order, and one without a date.
    const ResultSet ids = env.con().select(QStringLiteral("SELECT id_student FROM Student ORDER BY id_student"));
    // The namesakes are taken from positions 3 to 5 of the list, so there must be enough students.
    QVERIFY(ids.rows.size() > 10);
    // By key the first namesake was born in 2004 and the second in 2003, so sorting by key alone
    // puts them the wrong way round. The empty third entry becomes a null date.
    const QDateTime born[] = {QDateTime(QDate(2004, 1, 2), QTime(0, 0)), QDateTime(QDate(2003, 5, 6), QTime(0, 0)), {}};
    for (int i = 0; i < 3; ++i)
        env.con().exec(QStringLiteral("UPDATE Student SET p1 = 'Омуров', p2 = 'Талант', p3 = NULL, BirthDate = :d "
                                      "WHERE id_student = :s"),
                       {{QStringLiteral("d"), born[i].isValid() ? QVariant(born[i]) : QVariant(QMetaType::fromType<QDateTime>())},
                        {QStringLiteral("s"), ids.rows[i + 3][0]}});
    // The reference query runs on the same backend after the update. This matters for the namesake
    // without a date, since SQLite puts nulls first by default and PostgreSQL puts them last.
    const ResultSet first = env.con().select(QStringLiteral(
        "SELECT DISTINCT s_fio.s_fio AS Normal_s_fio, Student.BirthDate, s_fio.id_student "
        "FROM s_fio JOIN Student ON Student.id_student = s_fio.id_student "
        "ORDER BY Normal_s_fio, Student.BirthDate, s_fio.id_student"));
    Dataset& grid2 = *env.dm->ADOQ_Grid2;
    ZKR_VERIFY_DB(grid2.open());
    // Equal counts come first, because the loop below uses the grid's row numbers to index the
    // reference rows.
    QCOMPARE(grid2.recordCount(), int(first.rows.size()));
    for (int r = 0; r < grid2.recordCount(); ++r)
        QCOMPARE(grid2.valueAt(r, QStringLiteral("id_student")).toLongLong(), first.rows[r][2].toLongLong());
    if (env.con().dialect().backend() == Backend::SQLite) {
        // The last column of SQLite's query plan holds the step as text. TEMP B-TREE there means
        // that rows are sorted or made distinct in a temporary structure instead of being read in
        // index order.
        QStringList plan;
        for (const auto& row : env.con().select(QStringLiteral("EXPLAIN QUERY PLAN ") + grid2.sql()).rows)
            plan << row.last().toString();
        QVERIFY2(!plan.join('\n').contains(QLatin1String("TEMP B-TREE")), qPrintable(plan.join('\n')));
    }
}

// A list read on a second connection opens by itself with the rows, names
// and order a plain open gives.
void TestData::listReadInBackground() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    Dataset& grid2 = *env.dm->ADOQ_Grid2;
    ZKR_VERIFY_DB(grid2.open());
    QStringList plain;
    // Key and name are compared together, so a wrong order and a mismatched column would both
    // show.
    for (int r = 0; r < grid2.recordCount(); ++r)
        plain << grid2.valueAt(r, QStringLiteral("id_student")).toString() + QLatin1Char(' ') +
                     grid2.valueAt(r, QStringLiteral("s_fio")).toString();
    env.dm->openInBackground(&grid2);
    // The list closes at once and stays closed until its rows arrive, so code that follows the
    // call must not read it yet. QTRY_VERIFY keeps the event loop running while it waits.
    QVERIFY(!grid2.isActive());
    QTRY_VERIFY(grid2.isActive());
    QStringList background;
    for (int r = 0; r < grid2.recordCount(); ++r)
        background << grid2.valueAt(r, QStringLiteral("id_student")).toString() + QLatin1Char(' ') +
                          grid2.valueAt(r, QStringLiteral("s_fio")).toString();
    QCOMPARE(background, plain);
    // Record numbers count from 0, so the list stands on its first row, as after a plain open.
    QCOMPARE(grid2.recNo(), 0);

    // Closed before it arrived: nothing opens later.
    env.dm->openInBackground(&grid2);
    grid2.close();
    // The wait lets events through, giving a late result the chance to open the list if the close
    // had not cancelled it.
    QTest::qWait(50);
    QVERIFY(!grid2.isActive());
}

// ------------------------------------------------------------ terminal rule

void TestData::terminalRule_data() {
    // storedType is what the database must hold after the post, and message tells whether the
    // notice must appear.
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("login");
    QTest::addColumn<int>("fromType");
    QTest::addColumn<int>("toType");
    QTest::addColumn<int>("storedType");
    QTest::addColumn<bool>("message");
    addBackendRows([](const QString& b, const char* p) {
        // Returns the address of Qt's row object so that each line below can stream its values
        // into it.
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(p), QLatin1String(name)))); };
        *row("right, 5 to 1") << b << QStringLiteral("ivanova") << 5 << 1 << 1 << false;
        *row("right, 1 to 5") << b << QStringLiteral("ivanova") << 1 << 5 << 5 << false;
        *row("no right, 5 to 1") << b << QStringLiteral("petrov") << 5 << 1 << 5 << true;
        *row("no right, 1 to 5") << b << QStringLiteral("petrov") << 1 << 5 << 1 << true;
        *row("no right, 5 kept, amount only") << b << QStringLiteral("petrov") << 5 << 5 << 5 << true;
        *row("no right, 1 to 2") << b << QStringLiteral("petrov") << 1 << 2 << 2 << false;
        *row("invisible login, 5 to 1") << b << QStringLiteral("sokolova") << 5 << 1 << 5 << true;
        *row("unknown login, 1 to 5") << b << QStringLiteral("nobody") << 1 << 5 << 1 << true;
    });
}

void TestData::terminalRule() {
    QFETCH(QString, backend);
    QFETCH(QString, login);
    QFETCH(int, fromType);
    QFETCH(int, toType);
    QFETCH(int, storedType);
    QFETCH(bool, message);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    if (testsupport::cashierRun() && !testsupport::hasCashierRole(login))
        QSKIP("no SQL role of its own: nobody works as this login");
    Env env(backend, login);
    const int id = env.makePayment(fromType);
    const int logBefore = env.logRows();
    env.openPayment(id);
    Dataset& p = *env.dm->ADOQ_Payment;
    ZKR_VERIFY_DB({
        p.edit();
        p[QStringLiteral("id_v_opl")] = toType;
        p[QStringLiteral("p102")] = 2000.0;
        p.post();
    });
    QCOMPARE(env.paymentValue(id, QStringLiteral("id_v_opl")).toInt(), storedType);
    QCOMPARE(env.paymentValue(id, QStringLiteral("p102")).toDouble(), 2000.0);
    QCOMPARE(p[QStringLiteral("id_v_opl")].asInteger(), storedType);
    // Told through the window's hook, never shown by the module itself.
    QCOMPARE(env.told.contains(kTerminalText), message);
    QCOMPARE(env.told.size(), message ? 1 : 0);
    QVERIFY2(env.prompter.messages().isEmpty(), qPrintable(env.prompter.texts().join('|')));
    // Stamped, and with no journal nothing is logged.
    QCOMPARE(env.paymentValue(id, QStringLiteral("ZKR_USER")).toString(), login);
    QCOMPARE(Field::convertTo(FieldType::DateTime, env.paymentValue(id, QStringLiteral("ZKR_Update"))).toDateTime().date(),
             QDate(2024, 10, 7));
    QCOMPARE(env.logRows(), logBefore);
}

// ------------------------------------------------------------- change audit

void TestData::changeAudit_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("expected");
    // One sentence is expected for a changed field. Amounts use a decimal comma, null is written
    // as NULL, and p103 appears without its time although 10:15 also becomes 14:00. Setting 1500
    // over 1500 counts as no change and gives an empty list.
    addBackendRows([](const QString& b, const char* p) {
        auto row = [&](const char* name) { return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(p), QLatin1String(name)))); };
        *row("amount") << b << QStringLiteral("p102") << QVariant(2000.0)
                       << QStringList{QStringLiteral("Поле \"p102\" изменило значение \"1500\" на \"2000\".")};
        *row("fractional amount") << b << QStringLiteral("p102") << QVariant(1500.5)
                                  << QStringList{QStringLiteral("Поле \"p102\" изменило значение \"1500\" на \"1500,5\".")};
        *row("empty text") << b << QStringLiteral("Primech") << QVariant(QStringLiteral("Доплата"))
                           << QStringList{QStringLiteral("Поле \"Primech\" изменило значение \"NULL\" на \"Доплата\".")};
        *row("text emptied") << b << QStringLiteral("osnovanie") << QVariant()
                             << QStringList{QStringLiteral("Поле \"osnovanie\" изменило значение \"Оплата\" на \"NULL\".")};
        *row("date without time") << b << QStringLiteral("p103") << QVariant(QDateTime(QDate(2024, 9, 5), QTime(14, 0)))
                                  << QStringList{QStringLiteral("Поле \"p103\" изменило значение \"02.09.2024\" на \"05.09.2024\".")};
        *row("single quote") << b << QStringLiteral("osnovanie") << QVariant(QStringLiteral("за 'обучение'"))
                             << QStringList{QStringLiteral("Поле \"osnovanie\" изменило значение \"Оплата\" на \"за 'обучение'\".")};
        *row("unchanged") << b << QStringLiteral("p102") << QVariant(1500.0) << QStringList{};
    });
}

void TestData::changeAudit() {
    QFETCH(QString, backend);
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QStringList, expected);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestJournal journal;
    env.dm->Journal = &journal;
    const int id = env.makePayment(1);
    // Clears the log so that the texts read later come from this test's posts alone.
    env.con().exec(QStringLiteral("DELETE FROM ZKR_LOG"));
    env.openPayment(id);
    Dataset& p = *env.dm->ADOQ_Payment;
    ZKR_VERIFY_DB({
        p.edit();
        p[field] = value;
        p.post();
    });
    QCOMPARE(env.logTexts(), expected);
    if (!expected.isEmpty()) {
        // The column name is quoted because table is an SQL keyword.
        const ResultSet r = env.con().select(QStringLiteral("SELECT \"table\", row_id, ZKR_User, comp FROM ZKR_LOG"));
        QCOMPARE(r.value(0, 0).toString(), QStringLiteral("Payment"));
        QCOMPARE(r.value(0, 1).toInt(), id);
        QCOMPARE(r.value(0, 2).toString(), QStringLiteral("ivanova"));
        QCOMPARE(r.value(0, 3).toString(), kComp);
    }
    // The stamps are set after the changes are described, so never logged;
    // the history lets go of the dataset once its rows are written.
    QCOMPARE(env.paymentValue(id, QStringLiteral("ZKR_USER")).toString(), QStringLiteral("ivanova"));
    // Checked only when something was logged, because the release is tied to writing the log rows.
    if (!expected.isEmpty())
        QVERIFY(!journal.audit.history()->DataSet);
    // A second edit shows that the history attaches itself again after letting go. Changing 77 to
    // 78 adds exactly one row, so the "unchanged" case ends with one row and the others with two.
    p.edit();
    p[QStringLiteral("p104")] = 78;
    ZKR_VERIFY_DB(p.post());
    QCOMPARE(env.logRows(), int(expected.size()) + 1);
}

void TestData::insertLogsNothing_data() { testsupport::addBackendColumn(); }

void TestData::insertLogsNothing() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("petrov"));
    TestJournal journal;
    env.dm->Journal = &journal;
    const int before = env.logRows();
    Dataset& e = *env.dm->ADOQ_Expense;
    e.setSql(QStringLiteral("SELECT Expense.*, CONCAT('', dopol) AS FIO FROM Expense WHERE id_expense = -1"));
    ZKR_VERIFY_DB({
        e.open();
        e.append();
        e[QStringLiteral("p102")] = 300.0;
        e[QStringLiteral("dopol")] = QStringLiteral("Касымов");
        e[QStringLiteral("Onul")] = false;
        e.post();
    });
    QCOMPARE(journal.saveStates, (QList<bool>{true, false}));
    QCOMPARE(env.logRows(), before);
    const QVariant id = e[QStringLiteral("id_expense")].value();
    QVERIFY(!id.isNull());
    const ResultSet r = env.con().select(QStringLiteral("SELECT ZKR_USER, p102, id_kassa FROM Expense WHERE id_expense = :id"),
                                         {{QStringLiteral("id"), id}});
    QCOMPARE(r.value(0, 0).toString(), QStringLiteral("petrov"));
    QCOMPARE(r.value(0, 1).toDouble(), 300.0);
    // An expense added this way is one of the cashier's own desk.
    QCOMPARE(r.value(0, 2).toInt(), env.dm->CurrentKassaId);
}

// ----------------------------------------------------------- deletion audit

void TestData::deletionAudit_data() { testsupport::addBackendColumn(); }

void TestData::deletionAudit() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestJournal journal;
    env.dm->Journal = &journal;
    // The quotes inside the text check that it passes through the log's SQL unchanged.
    const int id = env.makePayment(1, QStringLiteral("за 'обучение'"));
    const int student = env.paymentValue(id, QStringLiteral("id_student")).toInt();
    env.con().exec(QStringLiteral("DELETE FROM ZKR_LOG"));
    env.openPayment(id);
    bool deleted = false;
    ZKR_VERIFY_DB(deleted = journal.audit.deleteCurrentRow(env.dm->ADOQ_Payment, QStringLiteral("Payment"),
                                                            QStringLiteral("id_payment")));
    QVERIFY(deleted);
    // The row is gone, so the query returns nothing and the value is null.
    QVERIFY(env.paymentValue(id, QStringLiteral("id_payment")).isNull());
    // Lookup fields are left out; the last field is a lookup, so the text
    // ends in "])" with no comma.
    const QString expected =
        QStringLiteral("Запись с уникальным номером - '900001' была удалена - (id_payment[900001], id_abiturient[NULL], "
                       "id_teacher[NULL], id_student[%1], p102['1500'], p103['02.09.2024 10:15:00'], id_v_opl[1], "
                       "id_a_year[NULL], id_speciality[NULL], id_uslug[NULL], data_prikaz[NULL], dop_info[NULL], "
                       "num_prikaz[NULL], ZKR_USER['petrov'], ZKR_Update['02.09.2024'], id_rate[NULL], id_group[NULL], "
                       "id_faculty[NULL], osnovanie['за 'обучение''], dopol[NULL], FIO[NULL], Primech[NULL], "
                       "p104_1[NULL], p104[77], id_group_slushatel[NULL]).")
            .arg(student);
    // Keys and the number p104 stand bare in the brackets, while amounts, dates and texts are
    // quoted. A time is written only if there is one: p103 shows 10:15:00, and ZKR_Update, stored
    // at midnight, shows the date alone.
    QCOMPARE(env.logTexts(), QStringList{expected});
    const ResultSet r = env.con().select(QStringLiteral("SELECT \"table\", row_id, ZKR_User, comp FROM ZKR_LOG"));
    QCOMPARE(r.value(0, 0).toString(), QStringLiteral("Payment"));
    QCOMPARE(r.value(0, 1).toInt(), id);
    QCOMPARE(r.value(0, 3).toString(), kComp);
    QVERIFY(!journal.audit.history()->DataSet);

    // A row another desk deleted meanwhile is refused and logs nothing.
    const int other = env.makePayment(1);
    env.con().exec(QStringLiteral("DELETE FROM ZKR_LOG"));
    env.openPayment(other);
    // Deletes the row in the database while the dataset still shows it, as another desk would.
    env.con().exec(QStringLiteral("DELETE FROM payment WHERE id_payment = %1").arg(other));
    QVERIFY_THROWS_EXCEPTION(DbError, journal.audit.deleteCurrentRow(env.dm->ADOQ_Payment, QStringLiteral("Payment"),
                                                                      QStringLiteral("id_payment")));
    QCOMPARE(env.logRows(), 0);
    // The history must release the dataset after a refusal too, or the next attempt would start
    // with it still attached.
    QVERIFY(!journal.audit.history()->DataSet);
}

// A flush that fails takes the change (or the deletion) back with it.
void TestData::failedFlushWritesNothing_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("deletion");
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: correction").arg(QLatin1String(p)))) << b << false;
        QTest::newRow(qPrintable(QStringLiteral("%1: deletion").arg(QLatin1String(p)))) << b << true;
    });
}

void TestData::failedFlushWritesNothing() {
    QFETCH(QString, backend);
    QFETCH(bool, deletion);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestJournal journal;
    env.dm->Journal = &journal;
    const int id = env.makePayment(1);
    env.con().exec(QStringLiteral("DELETE FROM ZKR_LOG"));
    // With the log table renamed, the insert of the log row fails after the change itself has been
    // sent. That is the moment at which both have to be undone together.
    env.con().exec(QStringLiteral("ALTER TABLE ZKR_LOG RENAME TO zkr_log_away"));
    env.openPayment(id);
    Dataset& p = *env.dm->ADOQ_Payment;
    bool failed = false;
    // Both ways of failing must surface as a DbError. Without an exception the flag stays false
    // and the test fails.
    try {
        if (deletion) {
            journal.audit.deleteCurrentRow(&p, QStringLiteral("Payment"), QStringLiteral("id_payment"));
        } else {
            p.edit();
            p[QStringLiteral("p102")] = 2000.0;
            p.post();
        }
    } catch (const DbError&) {
        failed = true;
    }
    QVERIFY(failed);
    // The table gets its name back before the checks, because logRows reads it.
    env.con().exec(QStringLiteral("ALTER TABLE zkr_log_away RENAME TO ZKR_LOG"));
    // The amount and the user stamp are checked apart, since the stamp is written with the change
    // and must return to petrov with it.
    QCOMPARE(env.paymentValue(id, QStringLiteral("p102")).toDouble(), 1500.0);
    QCOMPARE(env.paymentValue(id, QStringLiteral("ZKR_USER")).toString(), QStringLiteral("petrov"));
    QCOMPARE(env.logRows(), 0);
    QVERIFY(!journal.audit.history()->DataSet);
    if (!deletion) {
        // The row stays in edit with the cashier's values; posting again, with
        // the log back, stores the change and its row.
        QCOMPARE(p.state(), DatasetState::Edit);
        ZKR_VERIFY_DB(p.post());
        QCOMPARE(env.paymentValue(id, QStringLiteral("p102")).toDouble(), 2000.0);
        // The retry describes the change from the stored 1500 again, and only one row remains from
        // the two attempts.
        QCOMPARE(env.logTexts(), QStringList{QStringLiteral("Поле \"p102\" изменило значение \"1500\" на \"2000\".")});
    }
}

// ---------------------------------------------- journal buttons

void TestData::journalButtons_data() { testsupport::addBackendColumn(); }

// Entering edit state changes nothing yet: no question is asked and the grid
// stays editable; "Применить" follows the list's state.
void TestData::journalButtons() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestJournal journal;
    env.dm->Journal = &journal;
    const int id = env.makePayment(1);
    env.openPayment(id);
    Dataset& p = *env.dm->ADOQ_Payment;
    p.edit();
    QCOMPARE(p.state(), DatasetState::Edit);
    QVERIFY2(env.prompter.messages().isEmpty(), qPrintable(env.prompter.texts().join('|')));
    QCOMPARE(journal.readOnlyCalls, 0);
    // A single call with true: entering edit enables the button, and nothing else has been
    // reported so far.
    QCOMPARE(journal.saveStates, QList<bool>{true});
    p.cancel();
    QCOMPARE(journal.saveStates, (QList<bool>{true, false}));
    p.edit();
    p[QStringLiteral("p102")] = 10.0;
    ZKR_VERIFY_DB(p.post());
    // Two rounds of edit are recorded, the first ended by cancel and the second by post. Each adds
    // true and then false, so either way of leaving the edit disables the button.
    QCOMPARE(journal.saveStates, (QList<bool>{true, false, true, false}));
}

// ------------------------------------------------------- accounts, targets

void TestData::accountsAndTargets_data() { testsupport::addBackendColumn(); }

void TestData::accountsAndTargets() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    env.dm->CurrentKassaId = 1;
    Dataset& shet = *env.dm->ADOT_Shet;
    ZKR_VERIFY_DB({
        shet.open();
        shet.append();
        shet[QStringLiteral("shet")] = QStringLiteral("4110");
        shet[QStringLiteral("n_shet")] = QStringLiteral("Tuition");
        shet[QStringLiteral("shet2")] = QStringLiteral("4120");
        shet.post();
    });
    const QVariant idShet = shet[QStringLiteral("id_shet")].value();
    // The display text is the account number followed by its name in brackets. The second account
    // has no name, so its brackets are empty: 4120().
    QCOMPARE(shet[QStringLiteral("Normal_Shet")].asString(), QStringLiteral("4110(Tuition)"));
    QCOMPARE(shet[QStringLiteral("Normal_Shet2")].asString(), QStringLiteral("4120()"));
    // The test does not type the cash desk. The stored 1 matches CurrentKassaId, so a new account
    // belongs to the desk that is signed in.
    QCOMPARE(env.con().scalar(QStringLiteral("SELECT id_kassa FROM shet WHERE id_shet = :i"), {{QStringLiteral("i"), idShet}}).toInt(), 1);

    Dataset& targets = *env.dm->ADOT_Uslugi_2;
    ZKR_VERIFY_DB({
        targets.open();
        targets.append();
        targets[QStringLiteral("uslugi")] = QStringLiteral("Новая цель");
        targets[QStringLiteral("is_visible")] = true;
        targets[QStringLiteral("id_shet")] = idShet;
        targets.post();
    });
    const ResultSet r = env.con().select(QStringLiteral("SELECT proc1, proc2, id_kassa FROM uslugi WHERE uslugi = :n"),
                                         {{QStringLiteral("n"), QStringLiteral("Новая цель")}});
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.value(0, 0).toDouble(), 0.0);
    // Null also converts to 0.0, so only this check tells a stored zero from a missing percentage.
    QVERIFY(!r.value(0, 0).isNull());
    QVERIFY(!r.value(0, 1).isNull());
    QCOMPARE(r.value(0, 2).toInt(), 1);
    QCOMPARE(targets[QStringLiteral("Shet")].asString(), QStringLiteral("4110(Tuition)"));
}

void TestData::insertRefusals_data() { testsupport::addBackendColumn(); }

void TestData::insertRefusals() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    env.openPayment(env.makePayment(1));
    Dataset& p = *env.dm->ADOQ_Payment;
    // The payment list ignores the append silently: no exception, still one row, still browsing.
    // The lists below raise AbortAction instead, so a caller has to expect either behaviour.
    p.append();
    QCOMPARE(p.recordCount(), 1);
    QCOMPARE(p.state(), DatasetState::Browse);
    env.dm->ADOQ_Lookup->setSql(QStringLiteral("SELECT * FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 AND id_student = 60"));
    env.dm->ADOQ_SpecialVisible->setParam(QStringLiteral("id_faculty"), 1);
    // Opening the student list loads the card's lists as well.
    for (Dataset* ds : {env.dm->ADOQ_Lookup, env.dm->ADOQ_SpecialVisible, env.dm->ADOQ_Payment1V,
                        env.dm->ADOQ_Payment2V, env.dm->ADOQ_Payment3V}) {
        // A list that the student list has already opened is left as it is, and the others are
        // opened here.
        if (!ds->isActive())
            ZKR_VERIFY_DB(ds->open());
        QVERIFY2(ds->isActive(), qPrintable(ds->name()));
        const int rows = ds->recordCount();
        QVERIFY_THROWS_EXCEPTION(AbortAction, ds->append());
        // A refused append must leave neither an extra row nor a dataset stuck in insert state.
        QCOMPARE(ds->recordCount(), rows);
        QCOMPARE(ds->state(), DatasetState::Browse);
    }
}

// ------------------------------------------------------------- student card

namespace {
void openLookup(Env& env, const QString& ids) {
    // The list is closed before its text is replaced, and opening it again moves the card to the
    // first student. The ids are placed in the SQL as given, so a caller may pass one or several
    // separated by commas; the smallest comes first.
    env.dm->ADOQ_Lookup->close();
    env.dm->ADOQ_Lookup->setSql(QStringLiteral("SELECT * FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 AND id_student IN (") +
                                ids + QStringLiteral(") ORDER BY id_student"));
    env.dm->ADOQ_Lookup->open();
}
} // namespace

void TestData::fundingLabel_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("bk");
    QTest::addColumn<QString>("label");
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: budget").arg(QLatin1String(p)))) << b << 1 << QStringLiteral("Бюджет");
        QTest::newRow(qPrintable(QStringLiteral("%1: contract").arg(QLatin1String(p)))) << b << 2 << QStringLiteral("Контракт");
        QTest::newRow(qPrintable(QStringLiteral("%1: other keeps").arg(QLatin1String(p)))) << b << 3 << QStringLiteral("***");
    });
}

void TestData::fundingLabel() {
    QFETCH(QString, backend);
    QFETCH(int, bk);
    QFETCH(QString, label);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestCard card;
    env.dm->Card = &card;
    // Only the latest movement row counts.
    env.con().exec(QStringLiteral("UPDATE movement_t SET id_bk = 2 WHERE id_student = 60"));
    // All movements were set to 2 just before, and only the latest now gets the value under test.
    // With bk 1 the label would read "Контракт" if an older row were used.
    env.con().exec(QStringLiteral("UPDATE movement_t SET id_bk = :bk WHERE id_student = 60 AND come_date = "
                                  "(SELECT MAX(come_date) FROM movement_t WHERE id_student = 60)"),
                   {{QStringLiteral("bk"), bk}});
    // Opening the student list is what loads the card, so the database has to be prepared before
    // this line.
    ZKR_VERIFY_DB(openLookup(env, QStringLiteral("60")));
    QCOMPARE(card.funding, label);
    // The card's lists stand on the latest entries.
    Dataset& periods = *env.dm->ADOQ_Payment1V;
    // With a single period the first and last rows would be the same and the position check would
    // prove nothing. Record numbers count from 0, so of three rows the last is number 2.
    QVERIFY(periods.recordCount() > 1);
    QCOMPARE(periods.recNo(), periods.recordCount() - 1);
    QCOMPARE(periods[QStringLiteral("come_date")].asDateTime(),
             Field::convertTo(FieldType::DateTime,
                              env.con().scalar(QStringLiteral("SELECT MAX(come_date) FROM Payment1V WHERE id_student = 60 AND id_ZKR_user = 1")))
                 .toDateTime());
    // The payment list is placed on its last row in the same way.
    QCOMPARE(env.dm->ADOQ_Payment2V->recNo(), env.dm->ADOQ_Payment2V->recordCount() - 1);
}

void TestData::leftGroupWarning_data() { testsupport::addBackendColumn(); }

void TestData::leftGroupWarning() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestCard card;
    env.dm->Card = &card;
    ZKR_VERIFY_DB(openLookup(env, QStringLiteral("60")));
    // Works out independently which group the student left, a movement with id_leave above 1
    // marking it. Exactly one such group is needed for the comparison with LeftGroupIds.
    const ResultSet left = env.con().select(QStringLiteral(
        "SELECT DISTINCT m.id_group, g.p20 FROM movement_t m JOIN \"group\" g ON g.id_group = m.id_group "
        "WHERE m.id_student = 60 AND m.id_leave > 1"));
    QCOMPARE(left.rows.size(), 1);
    const int leftGroup = left.value(0, 0).toInt();
    QCOMPARE(env.dm->LeftGroupIds, QStringList{QString::number(leftGroup)});
    const QString name = (*env.dm->ADOQ_Lookup)[QStringLiteral("SS_FIO")].asString();
    QVERIFY(!name.isEmpty());
    Dataset& periods = *env.dm->ADOQ_Payment1V;
    // The latest study year is in the new group: no warning.
    QVERIFY(periods[QStringLiteral("id_group")].asInteger() != leftGroup);
    QCOMPARE(card.leftGroup, QString());
    // Moving to a period in the old group has to raise the warning by itself, because the text
    // follows the current period row.
    QVERIFY(periods.locate(QStringLiteral("id_group"), leftGroup));
    QCOMPARE(card.leftGroup, QStringLiteral("Студент \"") + name + QStringLiteral("\" ушёл с группы \"") +
                                 left.value(0, 1).toString() + QStringLiteral("\"."));
    // Going back to the latest period must clear the text again, not leave the old warning
    // standing.
    periods.last();
    QCOMPARE(card.leftGroup, QString());
}

void TestData::virtualTransfers_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("switch54");
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: row 54 is 1").arg(QLatin1String(p)))) << b << 1;
        QTest::newRow(qPrintable(QStringLiteral("%1: row 54 is 0").arg(QLatin1String(p)))) << b << 0;
    });
}

void TestData::virtualTransfers() {
    QFETCH(QString, backend);
    QFETCH(int, switch54);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestCard card;
    env.dm->Card = &card;
    // Takes a student who certainly has a virtual transfer, so that the list has something to show
    // or to keep.
    const int first = env.con().scalar(QStringLiteral("SELECT MIN(p.id_student) FROM PaymentTransfer_Virtual t "
                                                      "JOIN payment p ON p.id_payment = t.id_payment")).toInt();
    // The second student's key is larger, so in key order the second student comes last and last()
    // below lands there.
    const int second = env.con().scalar(QStringLiteral("SELECT MIN(id_student) FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 "
                                                       "AND id_student > :s"), {{QStringLiteral("s"), first}}).toInt();
    QVERIFY(first > 0 && second > first);
    ZKR_VERIFY_DB(openLookup(env, QString::number(first)));   // shown with the switch on
    Dataset& transfers = *env.dm->ADOQ_V_PaymentTransferVirtual;
    QVERIFY(transfers.recordCount() > 0);
    QCOMPARE(transfers[QStringLiteral("id_student")].asInteger(), first);
    // The switch is changed after the first load, so the module must read it again at the next one
    // for the test to pass.
    env.con().exec(QStringLiteral("UPDATE VuzDefaults SET id_field = :v WHERE id_vuz_defaults = 54"),
                   {{QStringLiteral("v"), switch54}});
    ZKR_VERIFY_DB(openLookup(env, QStringLiteral("%1, %2").arg(first).arg(second)));
    ZKR_VERIFY_DB(env.dm->ADOQ_Lookup->last());
    // A student without periods gives a null key, which is taken as the second student's.
    // Otherwise the period list must already belong to that student.
    QCOMPARE((*env.dm->ADOQ_Payment1V)[QStringLiteral("id_student")].isNull() ? second
                                                                               : (*env.dm->ADOQ_Payment1V)[QStringLiteral("id_student")].asInteger(),
             second);
    // With the switch at 1 the transfers follow the second student and may be empty. At 0 they are
    // not loaded again, so the first student's rows remain.
    if (switch54 == 1)
        QVERIFY(transfers.isEmpty() || transfers[QStringLiteral("id_student")].asInteger() == second);
    else
        QCOMPARE(transfers[QStringLiteral("id_student")].asInteger(), first);
}

void TestData::noReloadOffTuitionPage_data() { testsupport::addBackendColumn(); }

void TestData::noReloadOffTuitionPage() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    TestCard card;
    env.dm->Card = &card;
    ZKR_VERIFY_DB(openLookup(env, QStringLiteral("60")));
    // Remembers the card as loaded for student 60, to be compared after another student is opened
    // away from the tuition page.
    const int periods = env.dm->ADOQ_Payment1V->recordCount();
    const int payments = env.dm->ADOQ_Payment2V->recordCount();
    const QStringList left = env.dm->LeftGroupIds;
    const QString funding = card.funding;
    // Opening the student list while this is false must leave the card's lists, left groups and
    // funding label untouched.
    env.session.tuitionPage = false;
    const int other = env.con().scalar(QStringLiteral("SELECT MIN(id_student) FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 "
                                                      "AND id_student > 60")).toInt();
    ZKR_VERIFY_DB(openLookup(env, QString::number(other)));
    QCOMPARE(env.dm->ADOQ_Payment1V->recordCount(), periods);
    QCOMPARE((*env.dm->ADOQ_Payment1V)[QStringLiteral("id_student")].asInteger(), 60);
    QCOMPARE(env.dm->ADOQ_Payment2V->recordCount(), payments);
    QCOMPARE(env.dm->LeftGroupIds, left);
    QCOMPARE(card.funding, funding);
}

void TestData::cardStamps_data() {
    // Both tables have the same columns. Each row writes to one and watches the other, which must
    // not change.
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("transferTable");
    QTest::addColumn<QString>("otherTable");
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: real transfer").arg(QLatin1String(p))))
            << b << QStringLiteral("PaymentTransfer") << QStringLiteral("PaymentTransfer_Virtual");
        QTest::newRow(qPrintable(QStringLiteral("%1: virtual transfer").arg(QLatin1String(p))))
            << b << QStringLiteral("PaymentTransfer_Virtual") << QStringLiteral("PaymentTransfer");
    });
}

void TestData::cardStamps() {
    QFETCH(QString, backend);
    QFETCH(QString, transferTable);
    QFETCH(QString, otherTable);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("petrov"));
    TestCard card;
    env.dm->Card = &card;
    // Asks for a student with payments visible to the signed-in user, since a transfer needs a
    // current payment to belong to.
    const int student = env.con().scalar(QStringLiteral("SELECT MIN(p.id_student) FROM Payment2V p WHERE id_ZKR_user = :u"),
                                         {{QStringLiteral("u"), env.session.CurrentUserId}}).toInt();
    ZKR_VERIFY_DB(openLookup(env, QString::number(student)));

    Dataset& stays = *env.dm->ADOQ_T_ResidentSettlings;
    ZKR_VERIFY_DB({
        stays.open();
        stays.append();
        stays[QStringLiteral("dateEntered")] = QDateTime(QDate(2024, 9, 1), QTime(0, 0));
        stays.post();
    });
    const ResultSet r = env.con().select(QStringLiteral("SELECT id_student, ZKR_user FROM T_ResidentSettlings WHERE id_ResidentSettling = :i"),
                                         {{QStringLiteral("i"), stays[QStringLiteral("id_ResidentSettling")].value()}});
    // Neither column was typed: the student comes from the card's current row and the user from
    // the login.
    QCOMPARE(r.value(0, 0).toInt(), student);
    QCOMPARE(r.value(0, 1).toString(), QStringLiteral("petrov"));

    Dataset& pays = *env.dm->ADOQ_Payment2V;
    QVERIFY(!pays.isEmpty());
    // The new transfer is expected to take this key from the payment list's current row, since the
    // test does not set id_payment itself.
    const int payment = pays[QStringLiteral("id_payment")].asInteger();
    // Rows go back to the table the window loaded them from, new and edited.
    auto other = [&] {
        return env.con().select(QStringLiteral("SELECT * FROM ") + otherTable + QStringLiteral(" ORDER BY id_PaymentTransfer")).rows;
    };
    const auto otherBefore = other();
    Dataset& transfer = *env.dm->ADOQ_PayTransfer;
    // The SELECT alone names the table. The module must take the target of its inserts and updates
    // from there.
    transfer.setSql(QStringLiteral("SELECT * FROM ") + transferTable + QStringLiteral(" WHERE id_payment = ") +
                    QString::number(payment));
    ZKR_VERIFY_DB({
        transfer.open();
        transfer.append();
        transfer[QStringLiteral("p102NewSpec")] = 100.0;
        transfer[QStringLiteral("ondate")] = QDateTime(QDate(2024, 10, 7), QTime(0, 0));
        transfer.post();
    });
    const QVariant newId = transfer[QStringLiteral("id_PaymentTransfer")].value();
    const QString stored = QStringLiteral("SELECT id_payment, p102NewSpec FROM ") + transferTable +
                           QStringLiteral(" WHERE id_PaymentTransfer = :i");
    QCOMPARE(env.con().select(stored, {{QStringLiteral("i"), newId}}).value(0, 0).toInt(), payment);
    // Closing and opening again makes the edit work on a row read from the database instead of the
    // one just appended.
    ZKR_VERIFY_DB({
        transfer.close();
        transfer.open();
        QVERIFY(transfer.locate(QStringLiteral("id_PaymentTransfer"), newId));
        transfer.edit();
        transfer[QStringLiteral("p102NewSpec")] = 250.0;
        transfer.post();
    });
    QCOMPARE(env.con().select(stored, {{QStringLiteral("i"), newId}}).value(0, 1).toDouble(), 250.0);
    // The rows are compared in full, so a stray insert and a stray update in the other table would
    // both show.
    QCOMPARE(other(), otherBefore);
}

// The history object on its own: the built-in description, and the
// dataset's own handlers chained and given back.
void TestData::historyOwnHandlers_data() { testsupport::addBackendColumn(); }

void TestData::historyOwnHandlers() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    const int id = env.makePayment(1);
    env.openPayment(id);
    Dataset& p = *env.dm->ADOQ_Payment;
    int ownDeletes = 0;
    p.beforeDelete = [&](Dataset&) { ++ownDeletes; };
    QStringList described;
    TADOUpdateHistoryExec history;
    QVERIFY(history.Template.isEmpty());
    QVERIFY(history.BeforePostHooked);
    history.OnFieldChanged = [&](const QString& d, Dataset*, SqlLines&, const QString&, const QString&) { described << d; };
    history.OnRowDeleted = history.OnFieldChanged;
    history.Attach(&p, QStringLiteral("Payment"), true, true, QStringLiteral("id_payment"));
    ZKR_VERIFY_DB({
        p.edit();
        p[QStringLiteral("p102")] = 2000.0;
        p.post();
    });
    QCOMPARE(described, QStringList{QStringLiteral("The field \"p102\" has been changed from \"1500\" on \"2000\".")});
    // The data module's own before-post ran after the hook.
    QCOMPARE(env.paymentValue(id, QStringLiteral("ZKR_USER")).toString(), QStringLiteral("ivanova"));

    history.LogDeletedRow();
    QCOMPARE(described.size(), 2);
    QVERIFY(described.last().startsWith(QStringLiteral("(id_payment[900001], id_abiturient[NULL], ")));
    QVERIFY(described.last().endsWith(QStringLiteral("p104[77], id_group_slushatel[NULL])")));
    QCOMPARE(ownDeletes, 1);

    history.Detach();
    QVERIFY(!history.DataSet);
    env.session.CurrentLogin = QStringLiteral("petrov");
    ZKR_VERIFY_DB({
        p.edit();
        p[QStringLiteral("p102")] = 2500.0;
        p.post();
    });
    QCOMPARE(described.size(), 2);
    // On the server, the session's own cashier, whatever the program sends.
    QCOMPARE(env.paymentValue(id, QStringLiteral("ZKR_USER")).toString(),
             testsupport::cashierRun() ? QStringLiteral("ivanova") : QStringLiteral("petrov"));
    p.deleteRow();
    QCOMPARE(ownDeletes, 2);
    QCOMPARE(described.size(), 2);
}

// Two histories on one dataset, the first letting go from inside its flush
// as the journal's does: the second still flushes, the dataset's own
// after-post (set while they were attached) runs after both and stays.
void TestData::historiesTakeAwayOnlyTheirOwn_data() { testsupport::addBackendColumn(); }

void TestData::historiesTakeAwayOnlyTheirOwn() {
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend, QStringLiteral("ivanova"));
    const int id = env.makePayment(1);
    env.openPayment(id);
    Dataset& p = *env.dm->ADOQ_Payment;
    QStringList log;
    TADOUpdateHistoryExec first, second;
    for (auto* h : {&first, &second}) {
        // The name is copied into the handlers below, because this variable ends with each pass of
        // the loop while the handlers live on.
        const QString name = h == &first ? QStringLiteral("first") : QStringLiteral("second");
        // This template reduces the description to the field name, so the log reads "first p102".
        h->Template = QStringLiteral("<?>");
        h->OnFieldChanged = [&log, name](const QString& d, Dataset*, SqlLines& lines, const QString&, const QString&) {
            log << name + QStringLiteral(" ") + d;
            // Gives each history a harmless statement to flush, so that both have lines waiting
            // when the post completes.
            lines.append({QStringLiteral("SELECT 1"), {}});
        };
        h->OnFlush = [&log, name, h](SqlLines&) {
            log << name + QStringLiteral(" flush");
            // Letting go inside the flush changes the chain of handlers while it is running. The
            // second history's link must survive that.
            h->Detach();
        };
        h->Attach(&p, QStringLiteral("Payment"), false, true, QStringLiteral("id_payment"));
    }
    // Assigned while both histories are attached. Detaching must therefore not bring back a
    // handler remembered from before Attach, which would lose this one.
    p.afterPost = [&log](Dataset&) { log << QStringLiteral("own afterPost"); };
    ZKR_VERIFY_DB({
        p.edit();
        p[QStringLiteral("p102")] = 2000.0;
        p.post();
    });
    // Both descriptions come before the first flush, because fields are compared ahead of the post
    // and the flushes follow it.
    QCOMPARE(log, QStringList({"first p102", "second p102", "first flush", "second flush", "own afterPost"}));
    QVERIFY(!first.DataSet);
    QVERIFY(!second.DataSet);

    log.clear();
    ZKR_VERIFY_DB({
        p.edit();
        p[QStringLiteral("p102")] = 2500.0;
        p.post();
    });
    // With both histories gone, a second post reaches the dataset's own handler alone, and exactly
    // once.
    QCOMPARE(log, QStringList{QStringLiteral("own afterPost")});
    QCOMPARE(env.paymentValue(id, QStringLiteral("p102")).toDouble(), 2500.0);
}

QTEST_MAIN(TestData)
#include "tst_data.moc"
