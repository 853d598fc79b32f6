#include "Connection.h"
#include "DataSource.h"
#include "Dataset.h"
#include "DatasetReader.h"
#include "LikePattern.h"
#include "LoginProcedures.h"
#include "ServerProcedures.h"
#include "TestSupport.h"
#include "Clock.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <thread>

namespace {

// A small table of people on a given backend, made fresh for each test.
struct Fixture {
    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its SQLite file. Declaring conn above dir would delete the directory while the
    // connection still exists.
    QTemporaryDir dir;
    Connection conn;
    ConnectionInfo info;

    // Builds the tables with the types of the chosen backend, then fills them with the same
    // statements on both. Any name other than "sqlite" takes the PostgreSQL branch, so check that
    // a server is there before constructing it.
    explicit Fixture(const QString& backend) {
        if (backend == QLatin1String("sqlite")) {
            info.backend = Backend::SQLite;
            info.database = dir.filePath(QStringLiteral("t.sqlite"));
            // Connection::open refuses a file that does not exist, as badConnectionsFailClearly
            // checks. An empty file counts as an empty SQLite database, so creating one first is
            // enough.
            QFile f(info.database);
            f.open(QIODevice::WriteOnly);
            f.close();
            conn.open(info);
            // The key is generated by the database and the five people take ids 1 to 5, so tests
            // can tell a new row by id > 5. The hyphen in "p23-1" makes quoting necessary wherever
            // that column is named.
            conn.exec(QStringLiteral("CREATE TABLE person (id INTEGER PRIMARY KEY AUTOINCREMENT, name VARCHAR(50), "
                                     "amount DOUBLE PRECISION, born DATETIME, flag INTEGER, id_city INTEGER, \"p23-1\" VARCHAR(20))"));
            conn.exec(QStringLiteral("CREATE TABLE city (id_city INTEGER PRIMARY KEY, city VARCHAR(30))"));
        } else {
            info = testsupport::pgFreshDatabase();
            conn.open(info);
            conn.exec(QStringLiteral("CREATE TABLE person (id SERIAL PRIMARY KEY, name VARCHAR(50), "
                                     "amount DOUBLE PRECISION, born TIMESTAMP, flag INTEGER, id_city INTEGER, \"p23-1\" VARCHAR(20))"));
            conn.exec(QStringLiteral("CREATE TABLE city (id_city INTEGER PRIMARY KEY, city VARCHAR(30))"));
        }
        conn.exec(QStringLiteral("INSERT INTO city (id_city, city) VALUES (1, 'Бишкек'), (2, 'Ош')"));
        // Mixed case and the letter Ё are there for the sorting and LIKE tests. A plain comparison
        // of character codes would put егоров after the capitalised names and Ёлкин before all of
        // them.
        const QStringList names = {QStringLiteral("Иванов"), QStringLiteral("егоров"), QStringLiteral("Ёлкин"),
                                   QStringLiteral("Жуков"), QStringLiteral("Абдыкадыров")};
        // Gives values that can be worked out from the position. For i = 1 the row is егоров with
        // amount 200, born 2 January 2000, flag 1 and id_city 2; for i = 4 it is Абдыкадыров with
        // 500, 5 January, flag 0 and id_city 1.
        for (int i = 0; i < names.size(); ++i)
            conn.exec(QStringLiteral("INSERT INTO person (name, amount, born, flag, id_city) VALUES (:n, :a, :b, :f, :c)"),
                      {{QStringLiteral("n"), names[i]},
                       {QStringLiteral("a"), 100.0 * (i + 1)},
                       {QStringLiteral("b"), QDateTime(QDate(2000, 1, i + 1), QTime(0, 0))},
                       {QStringLiteral("f"), i % 2},
                       {QStringLiteral("c"), i % 2 + 1}});
    }
};

// Sets up a closed dataset over person, ordered by id, so that row r holds id r + 1 on fresh data.
// The City lookup is added only when a cities dataset is passed; it is used through the pointer
// long after this returns, so it must live as long as ds is in use.
void declarePerson(Dataset& ds, Dataset* cities = nullptr) {
    ds.setSql(QStringLiteral("SELECT * FROM person ORDER BY id"));
    // Names the table and key column that posts and deletes work on. The SELECT text alone does
    // not settle where a changed row is written.
    ds.setUpdateTable(QStringLiteral("person"), QStringLiteral("id"));
    ds.addDataField(QStringLiteral("id"), FieldType::Integer, 0, true);
    ds.addDataField(QStringLiteral("name"), FieldType::String, 50);
    ds.addDataField(QStringLiteral("amount"), FieldType::Float);
    ds.addDataField(QStringLiteral("born"), FieldType::DateTime, 0, false, QStringLiteral("DD.MM.YYYY"));
    ds.addDataField(QStringLiteral("flag"), FieldType::Boolean);
    ds.addDataField(QStringLiteral("id_city"), FieldType::Integer);
    if (cities)
        ds.addLookupField(QStringLiteral("City"), QStringLiteral("id_city"), cities, QStringLiteral("id_city"),
                          QStringLiteral("city"), 30);
    ds.addCalculatedField(QStringLiteral("Label"), FieldType::String, 80);
    // Computes Label from two other fields: Иванов with amount 100 gives "Иванов(100)". Tests that
    // need another label assign onCalcFields again after calling this.
    ds.onCalcFields = [](Dataset& d) {
        d[QStringLiteral("Label")] = d[QStringLiteral("name")].asString() + QStringLiteral("(") +
                                     d[QStringLiteral("amount")].asString() + QStringLiteral(")");
    };
}

} // namespace

class TestDb : public QObject {
    Q_OBJECT
private slots:
    // GET_USER on SQLite is the login's own; the rollback test calls it.
    void initTestCase() { installLoginProcedures(); }
    void backends_data();
    void editPostsOnlyChangedColumns_data() { backends_data(); }
    void editPostsOnlyChangedColumns();
    void insertReadsBackIdentity_data() { backends_data(); }
    void insertReadsBackIdentity();
    void cancelRestores_data() { backends_data(); }
    void cancelRestores();
    void beforeInsertRefusalLeavesNoRow_data() { backends_data(); }
    void beforeInsertRefusalLeavesNoRow();
    void lookupAndCalculatedFields_data() { backends_data(); }
    void lookupAndCalculatedFields();
    void sortFilterLocate_data() { backends_data(); }
    void sortFilterLocate();
    void firstRowsThenTheWhole_data() { backends_data(); }
    void firstRowsThenTheWhole();
    void sharedTextReadsAsHeld_data() { backends_data(); }
    void sharedTextReadsAsHeld();
    void integerFieldsKeepTheirRows_data() { backends_data(); }
    void integerFieldsKeepTheirRows();
    void declaredIntegerColumnOfMixedValues_data();
    void declaredIntegerColumnOfMixedValues();
    void readerServesReadsInTurn_data() { backends_data(); }
    void readerServesReadsInTurn();
    void eventOrder_data() { backends_data(); }
    void eventOrder();
    void eventRunsEveryHandlerInOrder();
    void handlersChangedWhileTheEventRuns_data();
    void handlersChangedWhileTheEventRuns();
    void abortFromAnAddedHandlerStopsTheAction_data();
    void abortFromAnAddedHandlerStopsTheAction();
    void failedAfterPostRollsBackTheRow_data() { backends_data(); }
    void failedAfterPostRollsBackTheRow();
    void deleteByKeyAndRestoreOnFailure_data() { backends_data(); }
    void deleteByKeyAndRestoreOnFailure();
    void dbErrorCarriesServerText_data() { backends_data(); }
    void dbErrorCarriesServerText();
    void statementsRunAgainWithNewValues_data() { backends_data(); }
    void statementsRunAgainWithNewValues();
    void cyrillicLikeAndRussianOrder_data() { backends_data(); }
    void cyrillicLikeAndRussianOrder();
    void undeclaredFieldsAndDates_data() { backends_data(); }
    void undeclaredFieldsAndDates();
    void textDateTimesReadAsStored_data();
    void textDateTimesReadAsStored();
    void oddColumnNamesAreQuoted_data() { backends_data(); }
    void oddColumnNamesAreQuoted();
    void reservedColumnNamesOnEveryWritePath_data();
    void reservedColumnNamesOnEveryWritePath();
    void disableControlsHoldsViews();
    void dataSourceUnderModelTester();
    void positionalParameters_data();
    void positionalParameters();
    void dialectTexts_data();
    void dialectTexts();
    void dialectTablesFilled_data();
    void dialectTablesFilled();
    void sqliteGetDateFollowsClock();
    void serverClockFollowsThePinnedClock_data() { backends_data(); }
    void serverClockFollowsThePinnedClock();
    void unpinnedClockIsTheServers();
    void odbcConnectionStringQuotesValues();
    void numberDisplayFormats_data();
    void numberDisplayFormats();
    void badConnectionsFailClearly();
    void transactionsNestAndDoom_data() { backends_data(); }
    void transactionsNestAndDoom();
    void everyStatementInsideTheTransaction_data();
    void everyStatementInsideTheTransaction();
    void procedureWritesRollBackWithTheTransaction_data() { backends_data(); }
    void procedureWritesRollBackWithTheTransaction();
    void clientProceduresRunOnTheirConnection();
    void likePatterns_data();
    void likePatterns();
    void filterLikeIsLinear();
    void busyDatabaseWaitsThenAsksAgain();
    void serverTimeoutsAreToldPlainly();
};

// The test tag is what a run reports, while the column holds the short name that Fixture and
// FIXTURE compare with. Tests using these rows must fetch "backend" before anything that depends
// on it.
void TestDb::backends_data() {
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgres") << QStringLiteral("pg");
}

// Has to stand first in a test that has a "backend" column, because it declares both backend and
// fx for the code after it. QSKIP returns from the test function, so without a server the
// PostgreSQL row ends before Fixture tries to create a database.
#define FIXTURE                                                        \
    QFETCH(QString, backend);                                          \
    if (backend == QLatin1String("pg") && !testsupport::havePostgres()) \
        QSKIP("no PostgreSQL in this run");                            \
    Fixture fx(backend)

// Proves that the UPDATE made by post names changed columns only. Another write changes name
// behind the dataset's back; if post wrote the whole row, the stale Иванов would overwrite Другой.
void TestDb::editPostsOnlyChangedColumns() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ZKR_VERIFY_DB(ds.open());
    QCOMPARE(ds.recordCount(), 5);
    // Someone else renames the first person after we read the row.
    fx.conn.exec(QStringLiteral("UPDATE person SET name = 'Другой' WHERE id = :id"), {{QStringLiteral("id"), ds[QStringLiteral("id")].value()}});
    ds.edit();
    ds[QStringLiteral("amount")] = 1500.5;
    // During the edit the field has two values: oldValue stays at 100 as read, while asFloat gives
    // the 1500.5 just assigned.
    QCOMPARE(ds[QStringLiteral("amount")].oldValue().toDouble(), 100.0);
    QCOMPARE(ds[QStringLiteral("amount")].asFloat(), 1500.5);
    QVERIFY(ds.isModified());
    ZKR_VERIFY_DB(ds.post());
    QCOMPARE(ds.state(), DatasetState::Browse);
    const ResultSet rs = fx.conn.select(QStringLiteral("SELECT name, amount FROM person WHERE id = :id"),
                                        {{QStringLiteral("id"), ds[QStringLiteral("id")].value()}});
    QCOMPARE(rs.value(0, 0).toString(), QStringLiteral("Другой"));   // untouched column not written
    QCOMPARE(rs.value(0, 1).toDouble(), 1500.5);
    // After the post the old value is the new one.
    QCOMPARE(ds[QStringLiteral("amount")].oldValue().toDouble(), 1500.5);
}

// The statements a desk runs again and again stay prepared: each run takes
// its own values, a refused run leaves the next one working, and on the
// server one prepared statement serves all runs of one text.
void TestDb::statementsRunAgainWithNewValues() {
    // The same text runs with several values and with a failure in between. A statement that kept
    // an earlier value, or was left unusable by an error, would show up as a wrong count or a
    // second exception.
    FIXTURE;
    const QString count = QStringLiteral("SELECT count(*) FROM person WHERE amount > :m");
    QList<int> counts;
    // The amounts are 100 to 500, so 0 finds five rows, 250 finds 300, 400 and 500, and 100000
    // finds none. Ending on 0 again shows that the empty result left nothing behind.
    for (double m : {0.0, 250.0, 100000.0, 0.0})
        counts << fx.conn.scalar(count, {{QStringLiteral("m"), m}}).toInt();
    QCOMPARE(counts, (QList<int>{5, 3, 0, 5}));

    const QVariantMap first{{QStringLiteral("name"), QStringLiteral("Первый")}};
    // insert returns the generated id when the key column is named. The table starts with ids 1 to
    // 5, so a must be above 5, and the next insert on the same connection must give a + 1.
    const qint64 a = fx.conn.insert(QStringLiteral("person"), first, QStringLiteral("id"));
    const qint64 b = fx.conn.insert(QStringLiteral("person"), {{QStringLiteral("name"), QStringLiteral("Второй")}},
                                    QStringLiteral("id"));
    QVERIFY(a > 5 && b == a + 1);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT name FROM person WHERE id = :id"), {{QStringLiteral("id"), b}}).toString(),
             QStringLiteral("Второй"));

    const QString put = QStringLiteral("INSERT INTO person (id, name) VALUES (:id, :name)");
    // The id a is already taken, so the primary key refuses this run. The next line runs the same
    // text with a free id and must insert one row.
    QVERIFY_THROWS_EXCEPTION(DbError, fx.conn.exec(put, {{QStringLiteral("id"), a}, {QStringLiteral("name"), QStringLiteral("x")}}));
    QCOMPARE(fx.conn.exec(put, {{QStringLiteral("id"), 900}, {QStringLiteral("name"), QStringLiteral("y")}}), 1);
    // The ids from a upwards are a, a + 1 and 900, which is where the 3 comes from. The x row was
    // refused and adds nothing.
    QCOMPARE(fx.conn.exec(QStringLiteral("UPDATE person SET flag = :f WHERE id >= :id"),
                          {{QStringLiteral("f"), 7}, {QStringLiteral("id"), a}}),
             3);

    if (backend == QLatin1String("pg")) {
        const QString prepared = QStringLiteral("SELECT count(*) FROM pg_prepared_statements");
        // pg_prepared_statements lists the statements of the current session only, so this counts
        // what this connection holds and is not disturbed by others.
        const int before = fx.conn.scalar(prepared).toInt();
        QVERIFY(before >= 1);   // kept from the runs above
        // These runs bind an int where the earlier ones bound a double. The count must still not
        // grow, so a change in the value's type may not lead to another prepared statement.
        for (int i = 0; i < 3; ++i)
            fx.conn.scalar(count, {{QStringLiteral("m"), i}});
        QCOMPARE(fx.conn.scalar(prepared).toInt(), before);   // the first runs' statement serves these
    }
}

// Posts a new row without an id and expects the dataset to take the generated one back. A second
// dataset then reads the table afresh, which shows that the values reached the database and not
// just the first dataset's memory.
void TestDb::insertReadsBackIdentity() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    ds.append();
    QCOMPARE(ds.state(), DatasetState::Insert);
    // A row being inserted has no stored values, so its old values are null from the start.
    QVERIFY(ds[QStringLiteral("amount")].oldValue().isNull());
    ds[QStringLiteral("name")] = QStringLiteral("Новиков");
    ds[QStringLiteral("born")] = QDateTime(QDate(2001, 3, 5), QTime(0, 0));
    ZKR_VERIFY_DB(ds.post());
    const int id = ds[QStringLiteral("id")].asInteger();
    // The fixture used ids 1 to 5. The next line compares with max(id), so a value that is merely
    // large does not pass.
    QVERIFY(id > 5);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT max(id) FROM person")).toInt(), id);
    QCOMPARE(ds.recordCount(), 6);
    Dataset check(&fx.conn, QStringLiteral("check"));
    declarePerson(check);
    check.open();
    QVERIFY(check.locate(QStringLiteral("id"), id));
    QCOMPARE(check[QStringLiteral("born")].asDateTime().date(), QDate(2001, 3, 5));
    // amount was never assigned during the insert, and it must come back as null, not as zero.
    QVERIFY(check[QStringLiteral("amount")].isNull());
}

// Cancel has two meanings: for an edit it puts the old values back, for an insert it takes the new
// row out again. Both must leave the table untouched, which the two direct queries check.
void TestDb::cancelRestores() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    // Row numbers count from 0, so this is the second person, егоров.
    ds.moveTo(1);
    ds.edit();
    ds[QStringLiteral("name")] = QStringLiteral("X");
    ds.cancel();
    QCOMPARE(ds[QStringLiteral("name")].asString(), QStringLiteral("егоров"));
    ds.append();
    // The appended row counts as soon as the insert starts, before anything is posted, so the
    // count is 6 here and 5 after the cancel.
    QCOMPARE(ds.recordCount(), 6);
    ds.cancel();
    QCOMPARE(ds.recordCount(), 5);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT count(*) FROM person")).toInt(), 5);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT name FROM person WHERE name = 'X'")).isNull(), true);
}

void TestDb::beforeInsertRefusalLeavesNoRow() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    // The exception passes out through append to the caller, and the dataset must be back in
    // Browse with its five rows as if nothing had been asked.
    ds.beforeInsert = [](Dataset&) { throw AbortAction(); };
    ds.open();
    QVERIFY_THROWS_EXCEPTION(AbortAction, ds.append());
    QCOMPARE(ds.state(), DatasetState::Browse);
    QCOMPARE(ds.recordCount(), 5);
    // An after-insert cancel (the journal's rule) leaves no row either.
    Dataset ds2(&fx.conn, QStringLiteral("people2"));
    declarePerson(ds2);
    // Here the refusal comes after the row was added, from inside the append call itself. append
    // then returns normally, with the state already Browse.
    ds2.afterInsert = [](Dataset& d) { d.cancel(); };
    ds2.open();
    ds2.append();
    QCOMPARE(ds2.state(), DatasetState::Browse);
    QCOMPARE(ds2.recordCount(), 5);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT count(*) FROM person")).toInt(), 5);
}

// Follows a lookup and a calculated field through reading, editing and posting. The lookup finds
// the row of cities whose id_city equals the current one and shows its city; the calculated field
// comes from the handler set in declarePerson.
void TestDb::lookupAndCalculatedFields() {
    FIXTURE;
    Dataset cities(&fx.conn, QStringLiteral("cities"));
    cities.setSql(QStringLiteral("SELECT * FROM city"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds, &cities);
    ds.open();
    QVERIFY(cities.isActive());   // lookup datasets open with their owner
    QCOMPARE(ds[QStringLiteral("City")].asString(), QStringLiteral("Бишкек"));
    QCOMPARE(ds[QStringLiteral("Label")].asString(), QStringLiteral("Иванов(100)"));
    ds.next();
    QCOMPARE(ds[QStringLiteral("City")].asString(), QStringLiteral("Ош"));
    // Changing the key changes the lookup; posting recalculates.
    ds.edit();
    // егоров had id_city 2, which is Ош. Setting 1 must give Бишкек at once, before the post,
    // because the lookup follows the value being edited.
    ds[QStringLiteral("id_city")] = 1;
    QCOMPARE(ds[QStringLiteral("City")].asString(), QStringLiteral("Бишкек"));
    ds[QStringLiteral("amount")] = 250.5;
    ds.post();
    // asString writes the number with a decimal comma, so 250.5 becomes "250,5" inside the label.
    QCOMPARE(ds[QStringLiteral("Label")].asString(), QStringLiteral("егоров(250,5)"));
    // Lookup and calculated fields are never written.
    QVERIFY_THROWS_EXCEPTION(DbError, ds[QStringLiteral("City")].setValue(QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(DbError, ds[QStringLiteral("Label")].setValue(QStringLiteral("x")));
    // A missing key gives a null lookup.
    ds.edit();
    // The cities table has keys 1 and 2 only. The edit is cancelled afterwards, so 99 never
    // reaches the table.
    ds[QStringLiteral("id_city")] = 99;
    QVERIFY(ds[QStringLiteral("City")].isNull());
    ds.cancel();
}

// A long list opens with its first rows; the whole result, read on another
// connection, adds the rows they lacked after them without reopening (the
// rows shown, the current row and views on them stay), or at once when
// something needs every row.
void TestDb::firstRowsThenTheWhole() {
    FIXTURE;
    for (int i = 0; i < 25; ++i)
        fx.conn.exec(QStringLiteral("INSERT INTO person (name, amount) VALUES (:n, :a)"),
                     {{QStringLiteral("n"), QStringLiteral("Сидоров %1").arg(i)}, {QStringLiteral("a"), 10.0 * i}});
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    const QString first = fx.conn.dialect().selectTop(10, QStringLiteral("* FROM person ORDER BY id"));
    DataSource src(&ds);
    QAbstractItemModelTester tester(&src, QAbstractItemModelTester::FailureReportingMode::QtTest);

    ds.openFirstRows(first, 10);
    QCOMPARE(ds.recordCount(), 10);
    QVERIFY(ds.isReadingRest());
    ds.moveTo(3);
    const int key = ds[QStringLiteral("id")].asInteger();
    // Changed elsewhere meanwhile: a shown row is neither doubled nor moved.
    fx.conn.exec(QStringLiteral("UPDATE person SET name = 'Петров' WHERE id = :id"), {{QStringLiteral("id"), key}});
    QStringList events;
    for (auto [event, name] : {std::pair{&ds.beforeClose, "beforeClose"}, {&ds.afterOpen, "afterOpen"},
                               {&ds.beforeScroll, "beforeScroll"}, {&ds.afterScroll, "afterScroll"}})
        event->add([&events, name = QLatin1String(name)](Dataset&) { events << name; });
    QSignalSpy opened(&ds, &Dataset::opened);
    QSignalSpy closed(&ds, &Dataset::closed);
    QSignalSpy resets(&src, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&src, &QAbstractItemModel::rowsInserted);
    QTRY_VERIFY_WITH_TIMEOUT(!ds.isReadingRest(), 20000);
    QCOMPARE(ds.recordCount(), 30);
    QCOMPARE(src.rowCount(), 30);
    QCOMPARE(ds.recNo(), 3);
    QCOMPARE(ds[QStringLiteral("id")].asInteger(), key);
    QSet<int> keys;
    for (int r = 0; r < ds.recordCount(); ++r)
        keys.insert(ds.valueAt(r, QStringLiteral("id")).toInt());
    QCOMPARE(keys.size(), 30);
    QCOMPARE(ds[QStringLiteral("name")].asString(), QStringLiteral("Петров"));
    QCOMPARE(ds.valueAt(10, QStringLiteral("name")).toString(), QStringLiteral("Сидоров 5"));
    QCOMPARE(ds.valueAt(29, QStringLiteral("Label")).toString(), QStringLiteral("Сидоров 24(240)"));
    QCOMPARE(events, QStringList());
    QCOMPARE(opened.count() + closed.count() + resets.count(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 10);
    QCOMPARE(inserted.first().at(2).toInt(), 29);

    // The whole no longer starts with the rows shown (a row added among them
    // and one deleted elsewhere meanwhile): the rows shown keep their places,
    // the others follow in the result's order.
    ds.openFirstRows(first, 10);
    fx.conn.exec(QStringLiteral("INSERT INTO person (id, name) VALUES (0, 'Новиков')"));
    fx.conn.exec(QStringLiteral("DELETE FROM person WHERE id = 2"));
    fx.conn.exec(QStringLiteral("UPDATE person SET name = 'Сидоров' WHERE id = 3"));
    ds.moveTo(3);
    events.clear();
    inserted.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!ds.isReadingRest(), 20000);
    QCOMPARE(ds.recordCount(), 31);
    QCOMPARE(ds.recNo(), 3);
    QStringList names;
    for (int r = 0; r < 12; ++r)
        names << ds.valueAt(r, QStringLiteral("name")).toString();
    QCOMPARE(names.mid(0, 3), (QStringList{QStringLiteral("Иванов"), QStringLiteral("егоров"), QStringLiteral("Сидоров")}));
    QCOMPARE(names.mid(10, 2), (QStringList{QStringLiteral("Новиков"), QStringLiteral("Сидоров 5")}));
    QCOMPARE(ds.valueAt(2, QStringLiteral("Label")).toString(), QStringLiteral("Сидоров(300)"));
    QCOMPARE(events, QStringList());
    QCOMPARE(inserted.count(), 1);

    // Without a key the first rows of the whole are the ones shown.
    Dataset plain(&fx.conn, QStringLiteral("plain"));
    plain.setSql(QStringLiteral("SELECT name, amount FROM person ORDER BY id"));
    plain.openFirstRows(fx.conn.dialect().selectTop(10, QStringLiteral("name, amount FROM person ORDER BY id")), 10);
    QVERIFY(plain.isReadingRest());
    QTRY_VERIFY_WITH_TIMEOUT(!plain.isReadingRest(), 20000);
    QCOMPARE(plain.recordCount(), 30);
    QCOMPARE(plain.valueAt(29, QStringLiteral("name")).toString(), QStringLiteral("Сидоров 24"));

    // Editing, walking from the first row: every row first.
    ds.openFirstRows(first, 10);
    QVERIFY(ds.isReadingRest());
    ds.edit();
    QVERIFY(!ds.isReadingRest());
    QCOMPARE(ds.recordCount(), 30);
    ds.cancel();
    ds.openFirstRows(first, 10);
    int walked = 0;
    for (ds.first(); !ds.eof(); ds.next())
        ++walked;
    QCOMPARE(walked, 30);

    // Fewer rows than asked for: that was the whole list.
    ds.openFirstRows(fx.conn.dialect().selectTop(50, QStringLiteral("* FROM person ORDER BY id")), 50);
    QVERIFY(!ds.isReadingRest());
    QCOMPARE(ds.recordCount(), 30);

    // Inside a transaction another connection would not see its rows.
    {
        Transaction tx(fx.conn);
        fx.conn.exec(QStringLiteral("INSERT INTO person (name) VALUES ('Новиков')"));
        ds.openFirstRows(first, 10);
        QVERIFY(!ds.isReadingRest());
        QCOMPARE(ds.recordCount(), 31);
    }

    // Closed before the rest is in: it is dropped.
    ds.openFirstRows(first, 10);
    ds.close();
    QVERIFY(!ds.isReadingRest());
    QTest::qWait(300);
    QVERIFY(!ds.isActive());

    // Rows let go of once idle: closed at once, the next open is whole.
    ds.open();
    ds.close(true);
    QVERIFY(!ds.isActive());
    ds.open();
    QCOMPARE(ds.recordCount(), 30);
    QTest::qWait(50);
    ds.last();
    QVERIFY(ds[QStringLiteral("name")].asString().startsWith(QStringLiteral("Сидоров")));
}

void TestDb::sortFilterLocate() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    // Sorting works on the rows in memory and must follow Russian order without regard to case:
    // егоров stands between Абдыкадыров and Ёлкин, and Ё comes before Ж.
    ds.setSort(QStringLiteral("name"));
    QStringList order;
    for (ds.first(); !ds.eof(); ds.next())
        order << ds[QStringLiteral("name")].asString();
    QCOMPARE(order, (QStringList{QStringLiteral("Абдыкадыров"), QStringLiteral("егоров"), QStringLiteral("Ёлкин"),
                                 QStringLiteral("Жуков"), QStringLiteral("Иванов")}));
    // flag DESC brings егоров and Жуков to the front, and amount ascending then puts 200 before
    // 400, so егоров is first.
    ds.setSort(QStringLiteral("flag DESC, amount"));
    ds.first();
    QCOMPARE(ds[QStringLiteral("name")].asString(), QStringLiteral("егоров"));
    // Of the three rows with flag 0, Иванов has exactly 100 and fails the strict comparison, which
    // leaves Ёлкин and Абдыкадыров.
    ds.setFilter(QStringLiteral("flag = 0 AND amount > 100"));
    ds.setFiltered(true);
    QCOMPARE(ds.recordCount(), 2);
    // Replacing the text while filtering is on takes effect at once. The lower-case ж matches
    // Жуков and the amount lets in Абдыкадыров, so the count is 2 again but for other rows.
    ds.setFilter(QStringLiteral("name LIKE 'ж%' OR (amount >= 500)"));
    QCOMPARE(ds.recordCount(), 2);
    ds.setFiltered(false);
    QCOMPARE(ds.recordCount(), 5);
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("ЖУКОВ"), LocateCaseInsensitive));
    QCOMPARE(ds[QStringLiteral("amount")].asFloat(), 400.0);
    // Several fields are separated by semicolons and take a list of values in the same order. true
    // must match the integer 1 stored in flag; егоров and Жуков both qualify.
    QVERIFY(ds.locate(QStringLiteral("flag;id_city"), QVariantList{true, 2}));
    QVERIFY(!ds.locate(QStringLiteral("name"), QStringLiteral("Нет такого")));
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("Аб"), LocatePartialKey));
    // The text is parsed when it is set, so a broken filter is reported here even though filtering
    // is switched off.
    QVERIFY_THROWS_EXCEPTION(DbError, ds.setFilter(QStringLiteral("amount >")));
}

// A name held only inside the calculated label made from it reads, sorts,
// filters, edits and posts as the same dataset holding it whole does.
void TestDb::sharedTextReadsAsHeld() {
    FIXTURE;
    // Adds the awkward cases: a null name, an empty one, and one short enough to be put in
    // brackets by the label rule below. The null and the empty name must stay different although
    // both make a label that starts with nothing.
    fx.conn.exec(QStringLiteral("INSERT INTO person (name, amount, flag) VALUES (NULL, 1, 0), ('', 2, 0), ('Ли', 3, 1)"));
    // Declares both datasets in the same way, so that the only difference between them is the
    // shareText call made on one.
    auto declare = [&](Dataset& ds) {
        declarePerson(ds);
        // Some labels do not start with the name.
        ds.onCalcFields = [](Dataset& d) {
            const QString n = d[QStringLiteral("name")].asString();
            // True for a short name with flag set, as in "(Ли)", or for an amount above 1000. In
            // those labels the name is not at the front, so it cannot be read as the beginning of
            // the label.
            const bool apart = (d[QStringLiteral("flag")].asBoolean() && n.size() < 3) ||
                               d[QStringLiteral("amount")].asFloat() > 1000;
            d[QStringLiteral("Label")] = apart
                                             ? QStringLiteral("(") + n + QStringLiteral(")")
                                             : n + QStringLiteral(" (") + d[QStringLiteral("amount")].asString() +
                                                   QStringLiteral(")");
        };
    };
    Dataset held(&fx.conn, QStringLiteral("held")), shared(&fx.conn, QStringLiteral("shared"));
    declare(held);
    declare(shared);
    shared.shareText(QStringLiteral("name"), QStringLiteral("Label"));
    // The first value that differs, empty when none.
    auto differs = [&] {
        if (shared.recordCount() != held.recordCount())
            return QStringLiteral("row count");
        for (int r = 0; r < held.recordCount(); ++r)
            for (int f = 0; f < held.fieldCount(); ++f) {
                const QVariant a = shared.valueAt(r, f), b = held.valueAt(r, f);
                // A null string and an empty one compare as equal, so equality alone would miss a
                // lost null. Nullness and type are therefore compared as well.
                if (a != b || a.isNull() != b.isNull() || a.typeId() != b.typeId())
                    return QStringLiteral("row %1 %2: %3 / %4").arg(r).arg(held.fieldAt(f).name(), a.toString(),
                                                                          b.toString());
            }
        return QString();
    };
    held.open();
    shared.open();
    QVERIFY2(differs().isEmpty(), qPrintable(differs()));
    // The second order reverses the names and uses id to settle ties, so that both datasets must
    // agree on the position of every row.
    for (const QString& sort : {QStringLiteral("name"), QStringLiteral("name DESC, id")}) {
        held.setSort(sort);
        shared.setSort(sort);
        QVERIFY2(differs().isEmpty(), qPrintable(sort + QStringLiteral(": ") + differs()));
    }
    for (Dataset* ds : {&held, &shared}) {
        ds->setFilter(QStringLiteral("name LIKE 'Ж%' OR name = 'Ли'"));
        ds->setFiltered(true);
    }
    QVERIFY2(differs().isEmpty(), qPrintable(differs()));
    QVERIFY(shared.locate(QStringLiteral("name"), QStringLiteral("ЖУКОВ"), LocateCaseInsensitive));
    for (Dataset* ds : {&held, &shared})
        ds->setFiltered(false);
    // A change of another column posts that column alone and recalculates the label.
    QVERIFY(shared.locate(QStringLiteral("name"), QStringLiteral("Иванов")));
    const QVariant id = shared[QStringLiteral("id")].value();
    shared.edit();
    // Starting an edit must not count as a change, even though the name has to be taken from the
    // label.
    QVERIFY(!shared.isModified());
    shared[QStringLiteral("amount")] = 1500.5;   // the label no longer starts with the name
    // The label now has another form, since 1500.5 is above 1000. The old name must still be
    // found, or post could not tell that it is unchanged.
    QCOMPARE(shared[QStringLiteral("name")].oldValue().toString(), QStringLiteral("Иванов"));
    fx.conn.exec(QStringLiteral("UPDATE person SET name = 'Другой' WHERE id = :id"), {{QStringLiteral("id"), id}});
    ZKR_VERIFY_DB(shared.post());
    // Другой was written between the edit and the post. It survives only if name was left out of
    // the UPDATE.
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT name FROM person WHERE id = :id"), {{QStringLiteral("id"), id}})
                 .toString(),
             QStringLiteral("Другой"));
    // The dataset still shows the name it read, since posting does not read the row again. The
    // label is made from that name and, because of the amount, has brackets around it.
    QCOMPARE(shared[QStringLiteral("name")].asString(), QStringLiteral("Иванов"));
    QCOMPARE(shared[QStringLiteral("Label")].asString(), QStringLiteral("(Иванов)"));
    // The name itself: edited, cancelled, then posted.
    shared.edit();
    shared[QStringLiteral("name")] = QStringLiteral("Петров");
    shared.cancel();
    QCOMPARE(shared[QStringLiteral("name")].asString(), QStringLiteral("Иванов"));
    shared.edit();
    shared[QStringLiteral("name")] = QStringLiteral("Петров");
    shared[QStringLiteral("amount")] = 7.5;
    ZKR_VERIFY_DB(shared.post());
    QCOMPARE(shared[QStringLiteral("name")].asString(), QStringLiteral("Петров"));
    // With 7.5 the amount is below the limit again, so the label returns to the form that starts
    // with the name.
    QCOMPARE(shared[QStringLiteral("Label")].asString(), QStringLiteral("Петров (7,5)"));
    // Read again, both hold what was written.
    held.close();
    held.open();
    shared.close();
    shared.open();
    QVERIFY2(differs().isEmpty(), qPrintable(differs()));
    QVERIFY(shared.locate(QStringLiteral("name"), QStringLiteral("Петров")));
}

// Integer fields are held apart from the other values: every row keeps its
// own through a refused delete, an insert cancelled or posted, a reopen.
void TestDb::integerFieldsKeepTheirRows() {
    FIXTURE;
    // A row with a null integer is included because a null must stay different from 0 when the
    // values are moved around.
    fx.conn.exec(QStringLiteral("INSERT INTO person (name, amount, id_city) VALUES ('Без города', 1, NULL)"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.addCalculatedField(QStringLiteral("Twice"), FieldType::Integer);
    ds.onCalcFields = [](Dataset& d) {
        d[QStringLiteral("Label")] = d[QStringLiteral("name")].asString();
        // Twice is left unset when id_city is null, so it reads as null too. For егоров it is 2 *
        // 2 = 4.
        if (!d[QStringLiteral("id_city")].isNull())
            d[QStringLiteral("Twice")] = d[QStringLiteral("id_city")].asInteger() * 2;
    };
    // Every row as read, type and null included.
    auto rows = [&] {
        QStringList all;
        for (int r = 0; r < ds.recordCount(); ++r) {
            QStringList row;
            for (int f = 0; f < ds.fieldCount(); ++f) {
                const QVariant v = ds.valueAt(r, f);
                row << QStringLiteral("%1:%2%3").arg(QString::fromLatin1(v.metaType().name()), v.toString(),
                                                      v.isNull() ? QStringLiteral("(null)") : QString());
            }
            all << row.join(QLatin1Char('|'));
        }
        return all;
    };
    ZKR_VERIFY_DB(ds.open());
    const QStringList read = rows();
    QVERIFY(read.last().contains(QStringLiteral("Без города")));
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("Без города")));
    QVERIFY(ds[QStringLiteral("id_city")].isNull());
    QVERIFY(ds[QStringLiteral("Twice")].isNull());
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("егоров")));
    QCOMPARE(ds[QStringLiteral("Twice")].value(), QVariant(4));
    // Deletes from the middle, at Ёлкин. If the integers and the other values were put back in
    // different places, the rows after it would be mismatched.
    ds.moveTo(2);
    // The handler fails after the row has been removed, so deleteRow has to undo its work before
    // the exception reaches the caller.
    ds.afterDelete = [](Dataset&) { throw DbError(QStringLiteral("audit failed")); };
    QVERIFY_THROWS_EXCEPTION(DbError, ds.deleteRow());
    ds.afterDelete = nullptr;
    QCOMPARE(rows(), read);
    // A number is assigned before the cancel, so that something must be taken out again, not just
    // an empty row.
    ds.append();
    ds[QStringLiteral("id_city")] = 2;
    ds.cancel();
    QCOMPARE(rows(), read);
    ds.append();
    ds[QStringLiteral("name")] = QStringLiteral("Новый");
    ZKR_VERIFY_DB(ds.post());
    // The generated key must be held as an int, like the keys that were read. Otherwise this row
    // would change its type on reopening and the last comparison would fail.
    QVERIFY(ds[QStringLiteral("id")].value().typeId() == QMetaType::Int);
    QVERIFY(ds[QStringLiteral("id_city")].isNull());
    const QStringList posted = rows();
    // The post may add a row but not disturb the earlier ones, so the first six lines must equal
    // those read at the start.
    QCOMPARE(posted.mid(0, read.size()), read);
    ds.close();
    ZKR_VERIFY_DB(ds.open());
    QCOMPARE(rows(), posted);
}

void TestDb::declaredIntegerColumnOfMixedValues_data() {
    QTest::addColumn<QString>("how");
    for (const char* h : {"opened", "read elsewhere", "first rows, then the rest"})
        QTest::newRow(h) << QString::fromLatin1(h);
}

// SQLite keeps whatever a row was given in an INTEGER column: the declared
// field decides what it reads as, however the rows came, whatever the first
// rows hold.
void TestDb::declaredIntegerColumnOfMixedValues() {
    QFETCH(QString, how);
    Fixture fx(QStringLiteral("sqlite"));
    fx.conn.exec(QStringLiteral("DELETE FROM person"));
    const QList<std::pair<QVariant, QVariant>> cases = {
        {QVariant(), QVariant()},
        {QStringLiteral("abc"), QVariant()},
        {QStringLiteral("12"), QVariant(12)},
        {7, QVariant(7)},
        {2.6, QVariant(3)},
        {QString(), QVariant()},
        {QStringLiteral(" 40"), QVariant(40)},
    };
    for (int i = 0; i < cases.size(); ++i)
        fx.conn.exec(QStringLiteral("INSERT INTO person (id, name, id_city) VALUES (:id, 'x', :c)"),
                     {{QStringLiteral("id"), i + 1}, {QStringLiteral("c"), cases[i].first}});
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT typeof(id_city) FROM person WHERE id = 2")).toString(), QStringLiteral("text"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    if (how == QLatin1String("opened")) {
        ZKR_VERIFY_DB(ds.open());
    } else if (how == QLatin1String("read elsewhere")) {
        std::future<FetchedResult> rows = ds.readElsewhere(ds.sql(), {}, [] {});
        ZKR_VERIFY_DB(ds.open(rows.get()));
    } else {
        ds.openFirstRows(fx.conn.dialect().selectTop(2, QStringLiteral("* FROM person ORDER BY id")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!ds.isReadingRest(), 20000);
    }
    QCOMPARE(ds.recordCount(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QVariant v = ds.valueAt(i, QStringLiteral("id_city"));
        QCOMPARE(v.isNull(), cases[i].second.isNull());
        if (!v.isNull()) {
            QCOMPARE(v.typeId(), QMetaType::Int);
            QCOMPARE(v, cases[i].second);
        }
    }
    ds.setSort(QStringLiteral("id_city DESC"));
    QCOMPARE(ds.valueAt(0, QStringLiteral("id_city")), QVariant(40));
    QVERIFY(ds.locate(QStringLiteral("id_city"), 12));
    QCOMPARE(ds[QStringLiteral("id")].asInteger(), 3);
}

// One reader a connection: reads asked one after another run on the same
// thread and the same second connection, each sees what was committed
// before it was asked, and the reader follows its connection to another
// database.
void TestDb::readerServesReadsInTurn() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    struct Seen {
        std::thread::id thread;
        const Connection* conn = nullptr;
        QString session;
    };
    const QString sessionSql = backend == QLatin1String("pg") ? QStringLiteral("SELECT pg_backend_pid()")
                                                              : QStringLiteral("SELECT count(*) FROM person");
    auto post = [&] {
        auto p = std::make_shared<std::promise<Seen>>();
        DatasetReader::of(fx.conn).post([p, sessionSql](const std::function<Connection&()>& connection) {
            try {
                Connection& c = connection();
                p->set_value({std::this_thread::get_id(), &c, c.scalar(sessionSql).toString()});
            } catch (...) {
                p->set_exception(std::current_exception());
            }
        });
        return p->get_future();
    };
    auto seen = [&] { return post().get(); };
    // Asked together, the second waiting behind a read.
    std::future<Seen> first = post();
    std::future<FetchedResult> between = ds.readElsewhere(ds.sql(), {}, [] {});
    std::future<Seen> second = post();
    const Seen a = first.get();
    const Seen b = second.get();
    QCOMPARE(between.get().rowCount(), 5);
    // The rows read, once done has been told on this thread (-1 until then).
    auto count = [&]() -> qsizetype {
        int done = 0;
        std::future<FetchedResult> rows = ds.readElsewhere(ds.sql(), {}, [&done] { ++done; });
        const qsizetype n = rows.get().rowCount();
        return QTest::qWaitFor([&] { return done == 1; }, 20000) ? n : -1;
    };
    QCOMPARE(count(), 5);
    fx.conn.exec(QStringLiteral("INSERT INTO person (name) VALUES ('Новиков')"));
    QCOMPARE(count(), 6);
    QVERIFY(a.thread != std::this_thread::get_id());
    QCOMPARE(b.thread, a.thread);
    QCOMPARE(b.conn, a.conn);
    if (backend == QLatin1String("pg"))
        QCOMPARE(b.session, a.session);
    QCOMPARE(&DatasetReader::of(fx.conn), &DatasetReader::of(fx.conn));

    // Closed and opened on another database: the reader reads that one.
    if (backend == QLatin1String("pg"))
        return;
    ConnectionInfo other = fx.info;
    other.database = fx.dir.filePath(QStringLiteral("other.sqlite"));
    QFile(other.database).open(QIODevice::WriteOnly);
    fx.conn.close();
    fx.conn.open(other);
    fx.conn.exec(QStringLiteral("CREATE TABLE person (id INTEGER PRIMARY KEY, name VARCHAR(50), amount DOUBLE PRECISION, "
                                "born DATETIME, flag INTEGER, id_city INTEGER)"));
    fx.conn.exec(QStringLiteral("INSERT INTO person (name) VALUES ('Один')"));
    QCOMPARE(count(), 1);
    QCOMPARE(seen().session, QStringLiteral("1"));
}

// Pins down the full sequence of events for a short session of moves, edits, an insert and a
// delete. Handlers elsewhere may rely on it, so a change in this list is a change in behaviour.
void TestDb::eventOrder() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    QStringList log;
    // Makes a handler that writes its own name into the log. The log is captured by reference and
    // must outlive the calls; the name is a pointer to a string literal, which lasts for the whole
    // program.
    auto rec = [&log](const char* n) { return [&log, n](Dataset&) { log << QLatin1String(n); }; };
    ds.afterOpen = rec("afterOpen");
    ds.afterScroll = rec("afterScroll");
    ds.beforeInsert = rec("beforeInsert");
    ds.afterInsert = rec("afterInsert");
    ds.beforeEdit = rec("beforeEdit");
    ds.afterEdit = rec("afterEdit");
    ds.beforePost = rec("beforePost");
    ds.afterPost = rec("afterPost");
    ds.afterCancel = rec("afterCancel");
    ds.beforeDelete = rec("beforeDelete");
    ds.afterDelete = rec("afterDelete");
    ds.open();
    ds.next();
    ds[QStringLiteral("name")] = QStringLiteral("Егоров");   // editing a browsing row starts the edit
    ds.post();
    ds.append();
    ds[QStringLiteral("name")] = QStringLiteral("Н");
    ds.post();
    ds.edit();
    ds.cancel();
    ds.deleteRow();
    // Opening gives afterOpen and then afterScroll, since a first row becomes current. append adds
    // no afterScroll of its own, while the delete ends with one because another row takes the
    // place of the deleted one.
    QCOMPARE(log, (QStringList{QStringLiteral("afterOpen"), QStringLiteral("afterScroll"), QStringLiteral("afterScroll"),
                               QStringLiteral("beforeEdit"), QStringLiteral("afterEdit"), QStringLiteral("beforePost"),
                               QStringLiteral("afterPost"), QStringLiteral("beforeInsert"), QStringLiteral("afterInsert"),
                               QStringLiteral("beforePost"), QStringLiteral("afterPost"), QStringLiteral("beforeEdit"),
                               QStringLiteral("afterEdit"), QStringLiteral("afterCancel"), QStringLiteral("beforeDelete"),
                               QStringLiteral("afterDelete"), QStringLiteral("afterScroll")}));
}

// Handlers added with addFirst run before the owner's, those added with
// add after it, each in the order added; assigning replaces only the owner's.
void TestDb::eventRunsEveryHandlerInOrder() {
    // Needs no server, because the order of handlers is settled in memory before any SQL is sent.
    Fixture fx(QStringLiteral("sqlite"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    QStringList log;
    auto rec = [&log](const char* n) { return [&log, n](Dataset&) { log << QLatin1String(n); }; };
    // An event with no handlers tests as false, which lets a caller ask whether there is anything
    // to run.
    QVERIFY(!ds.afterScroll);
    // Added before the owner's handler exists, yet it must run after it. The place depends on how
    // a handler was added and not on when the owner's was assigned.
    const auto add1 = ds.afterScroll.add(rec("add1"));
    ds.afterScroll = rec("owner");
    const auto first1 = ds.afterScroll.addFirst(rec("first1"));
    ds.afterScroll.add(rec("add2"));
    // The second addFirst goes behind the first one and not in front of it, hence first1, first2
    // in the expected list.
    const auto first2 = ds.afterScroll.addFirst(rec("first2"));
    ds.next();
    QCOMPARE(log, QStringList({"first1", "first2", "owner", "add1", "add2"}));

    log.clear();
    // Assigning replaces owner by owner2 and leaves the added handlers in place. add1 and first2
    // go only through their tokens.
    ds.afterScroll = rec("owner2");
    ds.afterScroll.remove(add1);
    ds.afterScroll.remove(first2);
    ds.afterScroll.remove(first2);   // a second time, or a token never given: nothing
    ds.afterScroll.remove(0);
    ds.next();
    QCOMPARE(log, QStringList({"first1", "owner2", "add2"}));

    log.clear();
    ds.afterScroll = nullptr;
    // Clearing the owner's handler does not empty the event, so it still tests as true while added
    // ones remain.
    QVERIFY(ds.afterScroll);
    ds.next();
    QCOMPARE(log, QStringList({"first1", "add2"}));
    ds.afterScroll.remove(first1);
    QVERIFY(ds.afterScroll);
}

// afterScroll holds A (addFirst), the owner's O, then B and C (add); B, or
// the owner, changes the handlers while the event runs. Two moves show what
// ran then and what is left.
void TestDb::handlersChangedWhileTheEventRuns_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("firstRun");
    QTest::addColumn<QStringList>("secondRun");
    QTest::newRow("B removes itself") << "self" << QStringList({"A", "O", "B", "C"}) << QStringList({"A", "O", "C"});
    // C stands after B, so removing it in mid-run keeps it out of the first run already. When B
    // removes A, which has run by then, only the second run shows it.
    QTest::newRow("B removes the later C") << "later" << QStringList({"A", "O", "B"}) << QStringList({"A", "O", "B"});
    QTest::newRow("B removes the earlier A") << "earlier" << QStringList({"A", "O", "B", "C"})
                                             << QStringList({"O", "B", "C"});
    QTest::newRow("B clears the owner's") << "owner" << QStringList({"A", "O", "B", "C"}) << QStringList({"A", "B", "C"});
    // D must not run in the move that adds it. Otherwise a handler that adds another on each call
    // could keep the event from ending.
    QTest::newRow("B adds D") << "add" << QStringList({"A", "O", "B", "C"}) << QStringList({"A", "O", "B", "C", "D"});
    QTest::newRow("the owner's replaces itself") << "replace" << QStringList({"A", "O", "B", "C"})
                                                 << QStringList({"A", "O2", "B", "C"});
}

void TestDb::handlersChangedWhileTheEventRuns() {
    QFETCH(QString, change);
    QFETCH(QStringList, firstRun);
    QFETCH(QStringList, secondRun);
    Fixture fx(QStringLiteral("sqlite"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    QStringList log;
    Dataset::Event& ev = ds.afterScroll;
    auto rec = [&log](const QString& n) { return [&log, n](Dataset&) { log << n; }; };
    const auto a = ev.addFirst(rec(QStringLiteral("A")));
    // The tokens are declared before the handlers because B refers to them by reference. They are
    // filled in before the first move, so B finds the real values when it runs.
    Dataset::Event::Token b = 0, c = 0;
    // Limits the change to the first run. Without it the "add" row would add a second D during the
    // second move.
    bool changed = false;
    // The name is read after the change: a handler that removed itself is
    // still whole until it returns.
    const QString bName = QStringLiteral("B");
    b = ev.add([&, bName](Dataset&) {
        if (!changed) {
            changed = true;
            if (change == QLatin1String("self"))
                ev.remove(b);
            else if (change == QLatin1String("later"))
                ev.remove(c);
            else if (change == QLatin1String("earlier"))
                ev.remove(a);
            else if (change == QLatin1String("owner"))
                ev = nullptr;
            else if (change == QLatin1String("add"))
                ev.add(rec(QStringLiteral("D")));
        }
        log << bName;
    });
    c = ev.add(rec(QStringLiteral("C")));
    const QString oName = QStringLiteral("O");
    // The log entry is written after the replacement on purpose: oName is stored in the handler
    // being replaced, so reading it shows that the running handler has not been destroyed.
    ev = [&, oName](Dataset&) {
        if (change == QLatin1String("replace"))
            ev = rec(QStringLiteral("O2"));
        log << oName;
    };
    ds.next();
    QCOMPARE(log, firstRun);
    log.clear();
    ds.next();
    QCOMPARE(log, secondRun);
}

// A before-handler added beside the owner's that throws AbortAction stops
// the handlers after it and the action itself; removed, it lets both run.
void TestDb::abortFromAnAddedHandlerStopsTheAction_data() {
    QTest::addColumn<QString>("event");
    for (const char* e : {"beforeInsert", "beforeEdit", "beforePost", "beforeDelete", "beforeScroll"})
        QTest::newRow(e) << QString::fromLatin1(e);
}

// Runs the same steps for five events by describing each as the event, the action that raises it
// and a test for whether the action took place. The action is tried twice, first with the refusing
// handler and then without it.
void TestDb::abortFromAnAddedHandlerStopsTheAction() {
    QFETCH(QString, event);
    Fixture fx(QStringLiteral("sqlite"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    struct Case {
        Dataset::Event* event;
        std::function<void()> act;
        std::function<bool()> happened;
    };
    auto nameOf1 = [&] { return fx.conn.scalar(QStringLiteral("SELECT name FROM person WHERE id = 1")).toString(); };
    // The handlers are not set yet, so building the table changes nothing. happened looks at the
    // state, the stored name, the row count or the row number, whichever the action would change.
    const QMap<QString, Case> cases{
        {"beforeInsert", {&ds.beforeInsert, [&] { ds.append(); }, [&] { return ds.state() == DatasetState::Insert; }}},
        {"beforeEdit", {&ds.beforeEdit, [&] { ds.edit(); }, [&] { return ds.state() == DatasetState::Edit; }}},
        {"beforePost", {&ds.beforePost, [&] { ds.post(); }, [&] { return nameOf1() == QStringLiteral("Новиков"); }}},
        {"beforeDelete", {&ds.beforeDelete, [&] { ds.deleteRow(); }, [&] { return ds.recordCount() == 4; }}},
        {"beforeScroll", {&ds.beforeScroll, [&] { ds.next(); }, [&] { return ds.recNo() == 1; }}},
    };
    // Indexing a const QMap returns a copy, and binding it to a const reference keeps that copy
    // alive to the end of the function. The event pointer in it still leads to the dataset's own
    // event.
    const Case& k = cases[event];
    // Only a post needs preparation, since there must be an open edit with a change in it. It is
    // done before the handlers are set, and the refused post leaves the edit open for the second
    // try.
    if (event == QLatin1String("beforePost")) {
        ds.edit();
        ds[QStringLiteral("name")] = QStringLiteral("Новиков");
    }
    QStringList log;
    *k.event = [&log](Dataset&) { log << QStringLiteral("owner"); };
    const auto refuse = k.event->add([](Dataset&) { throw AbortAction(); });
    k.event->add([&log](Dataset&) { log << QStringLiteral("after"); });

    QVERIFY_THROWS_EXCEPTION(AbortAction, k.act());
    // The owner's handler ran, the refusing one threw, and the one added last was not reached.
    QCOMPARE(log, QStringList{QStringLiteral("owner")});
    QVERIFY(!k.happened());
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT COUNT(*) FROM person")).toInt(), 5);
    QCOMPARE(nameOf1(), QStringLiteral("Иванов"));

    log.clear();
    k.event->remove(refuse);
    // The same action runs again on the same dataset, which shows that a refusal leaves nothing
    // behind that would block it.
    ZKR_VERIFY_DB(k.act());
    QCOMPARE(log, QStringList({"owner", "after"}));
    QVERIFY(k.happened());
}

// post runs beforePost, the UPDATE and afterPost inside one transaction. A failure in the last
// step must therefore undo the handler's own insert into city as well as the changed amount.
void TestDb::failedAfterPostRollsBackTheRow() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    // A handler's own write and the row commit together or not at all.
    ds.beforePost = [&fx](Dataset&) { fx.conn.exec(QStringLiteral("INSERT INTO city (id_city, city) VALUES (3, 'Нарын')")); };
    ds.afterPost = [](Dataset&) { throw DbError(QStringLiteral("audit failed")); };
    QString seen;
    // The error handler gets the exception before it reaches the caller. It does not swallow it:
    // post still throws.
    ds.onPostError = [&seen](Dataset&, const DbError& e) { seen = e.text(); };
    ds.open();
    ds.edit();
    ds[QStringLiteral("amount")] = 999.0;
    QVERIFY_THROWS_EXCEPTION(DbError, ds.post());
    QCOMPARE(seen, QStringLiteral("audit failed"));
    QCOMPARE(ds.state(), DatasetState::Edit);   // still editable; nothing written
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT amount FROM person WHERE id = :id"), {{QStringLiteral("id"), ds[QStringLiteral("id")].value()}}).toDouble(), 100.0);
    // City 3 was inserted by beforePost on the same connection, and the rollback brings the count
    // back to the two of the fixture.
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT count(*) FROM city")).toInt(), 2);
    QVERIFY(!fx.conn.inTransaction());
    ds.cancel();
}

void TestDb::deleteByKeyAndRestoreOnFailure() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    // Row 2, counted from 0, is Ёлкин with id 3. A row in the middle shows that a restored row
    // returns to its own place and is current again.
    ds.moveTo(2);
    const int id = ds[QStringLiteral("id")].asInteger();
    ds.afterDelete = [](Dataset&) { throw DbError(QStringLiteral("audit failed")); };
    QVERIFY_THROWS_EXCEPTION(DbError, ds.deleteRow());
    QCOMPARE(ds.recordCount(), 5);
    QCOMPARE(ds[QStringLiteral("id")].asInteger(), id);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT count(*) FROM person")).toInt(), 5);
    // Without the failing handler the same delete goes through. Checking by id shows that the row
    // meant was deleted and not a neighbour.
    ds.afterDelete = nullptr;
    ds.deleteRow();
    QCOMPARE(ds.recordCount(), 4);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT count(*) FROM person WHERE id = :id"), {{QStringLiteral("id"), id}}).toInt(), 0);
}

void TestDb::dbErrorCarriesServerText() {
    FIXTURE;
    try {
        fx.conn.exec(QStringLiteral("SELECT * FROM no_such_table"));
        QFAIL("no error");
    } catch (const DbError& e) {
        // The cashier reads Russian; the server's own words come along.
        QVERIFY2(e.detail().contains(QLatin1String("no_such_table")), qPrintable(e.detail()));
        QVERIFY2(!e.text().contains(QLatin1String("no_such_table")), qPrintable(e.text()));
        QCOMPARE(e.sql(), QStringLiteral("SELECT * FROM no_such_table"));
    }
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.addDataField(QStringLiteral("missing"), FieldType::Integer);
    try {
        ds.open();
        QFAIL("no error");
    } catch (const DbError& e) {
        QCOMPARE(e.text(), QStringLiteral("people: Field 'missing' not found"));
    }
    QVERIFY_THROWS_EXCEPTION(DbError, fx.conn.exec(QStringLiteral("SELECT :x"), {}));
}

// Checks in SQL what sortFilterLocate checks in memory, and expects the same order of names.
// SQLite's built-in LIKE and upper ignore case for ASCII letters only, so Cyrillic support has to
// be added by the connection.
void TestDb::cyrillicLikeAndRussianOrder() {
    FIXTURE;
    const SqlDialect& d = fx.conn.dialect();
    const ResultSet rs = fx.conn.select(
        QStringLiteral("SELECT name FROM person WHERE ") + d.likeCI(QStringLiteral("name"), QStringLiteral(":p")) +
            QStringLiteral(" ORDER BY name") + d.nameCollation(),
        {{QStringLiteral("p"), QStringLiteral("%ива%")}});
    QCOMPARE(rs.rows.size(), 1);
    QCOMPARE(rs.value(0, 0).toString(), QStringLiteral("Иванов"));
    const ResultSet all = fx.conn.select(QStringLiteral("SELECT name FROM person ORDER BY name") + d.nameCollation());
    QStringList order;
    for (const auto& r : all.rows)
        order << r.value(0).toString();
    QCOMPARE(order, (QStringList{QStringLiteral("Абдыкадыров"), QStringLiteral("егоров"), QStringLiteral("Ёлкин"),
                                 QStringLiteral("Жуков"), QStringLiteral("Иванов")}));
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT upper(name) FROM person WHERE id = 2")).toString(), QStringLiteral("ЕГОРОВ"));
    // A null argument is skipped instead of making the whole result null, and the number is turned
    // into text.
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT concat('a', NULL, 'б', 1)")).toString(), QStringLiteral("aб1"));
}

void TestDb::undeclaredFieldsAndDates() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("free"));
    // The lower bound is included and the upper one is not, so of the five birth dates only 2
    // January fits. That is the row of егоров with amount 200.
    ds.setSql(QStringLiteral("SELECT id, name, born, amount FROM person WHERE born >= ") +
              fx.conn.dialect().dateLiteral(QDate(2000, 1, 2)) + QStringLiteral(" AND born < ") +
              fx.conn.dialect().dateLiteral(QDate(2000, 1, 3)));
    ds.open();
    // No fields were declared, so they are made from the result, in the order of the SELECT list.
    // Closing takes them away again, as the count of 0 below shows.
    QCOMPARE(ds.fieldNames(), (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("born"), QStringLiteral("amount")}));
    QCOMPARE(ds.recordCount(), 1);
    QCOMPARE(ds[QStringLiteral("born")].type(), FieldType::DateTime);
    QCOMPARE(ds[QStringLiteral("born")].asDateTime().date(), QDate(2000, 1, 2));
    QCOMPARE(ds[QStringLiteral("born")].displayText(), QStringLiteral("02.01.2000"));
    QCOMPARE(ds[QStringLiteral("amount")].asFloat(), 200.0);
    ds.close();
    QCOMPARE(ds.fieldCount(), 0);
    // Parameters bind dates and texts on every backend.
    ds.setSql(QStringLiteral("SELECT id FROM person WHERE born < :d AND name <> :n"));
    ds.setParam(QStringLiteral("d"), QDateTime(QDate(2000, 1, 3), QTime(0, 0)));
    // The apostrophe would end a text literal if the value were pasted into the SQL. Two people
    // were born before 3 January and neither has this name, so both are found.
    ds.setParam(QStringLiteral("n"), QStringLiteral("O'Brien"));
    ds.open();
    QCOMPARE(ds.recordCount(), 2);
}

// The stored column is the exact text put in the table. An invalid QDateTime as the expected value
// marks texts that must read as null: 30 February does not exist, and "1x" is no month.
void TestDb::textDateTimesReadAsStored_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QDateTime>("read");   // invalid: reads as null
    const QDate d(2004, 11, 25);
    QTest::newRow("midnight") << "2004-11-25 00:00:00" << QDateTime(d, QTime(0, 0));
    QTest::newRow("date only") << "2004-11-25" << QDateTime(d, QTime(0, 0));
    QTest::newRow("with a time") << "2004-11-25 10:30:05" << QDateTime(d, QTime(10, 30, 5));
    QTest::newRow("no such day") << "2004-02-30 00:00:00" << QDateTime();
    QTest::newRow("not a date") << "2004-1x-25 00:00:00" << QDateTime();
}

// SQLite keeps date-times as text; a declared date-time field reads them as
// date-times whichever way the dataset was opened, and editing keeps them.
void TestDb::textDateTimesReadAsStored() {
    // Goes through the same checks twice, once opening directly and once from a result read
    // beforehand with fetchAhead. Both ways must convert the text alike.
    QFETCH(QString, stored);
    QFETCH(QDateTime, read);
    Fixture fx(QStringLiteral("sqlite"));
    fx.conn.exec(QStringLiteral("UPDATE person SET born = :t WHERE id = 2"), {{QStringLiteral("t"), stored}});
    for (const bool fetched : {false, true}) {
        Dataset ds(&fx.conn, QStringLiteral("people"));
        declarePerson(ds);
        if (fetched)
            ds.open(ds.fetchAhead(fx.conn, ds.sql(), {}));
        else
            ds.open();
        QVERIFY(ds.locate(QStringLiteral("id"), 2));
        const Field& born = ds[QStringLiteral("born")];
        QCOMPARE(born.isNull(), !read.isValid());
        if (read.isValid()) {
            QCOMPARE(born.asDateTime(), read);
            QCOMPARE(born.asDate(), read.date());
        }
        ds.setSort(QStringLiteral("born"));
        // The other four dates are in January 2000, so a date in 2004 sorts last, while a text
        // that reads as null sorts first.
        QCOMPARE(ds.valueAt(read.isValid() ? ds.recordCount() - 1 : 0, QStringLiteral("id")).toInt(), 2);
        // Editing another column neither changes nor writes the date.
        QVERIFY(ds.locate(QStringLiteral("id"), 2));
        ds.edit();
        ds[QStringLiteral("name")] = QStringLiteral("Петров");
        ds.post();
        // Compares the raw text. This matters most for the unreadable values, which would be lost
        // if post wrote the null that the field shows.
        QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT born FROM person WHERE id = 2")).toString(), stored);
        QCOMPARE(born.isNull(), !read.isValid());
    }
}

void TestDb::oddColumnNamesAreQuoted() {
    FIXTURE;
    Dataset ds(&fx.conn, QStringLiteral("odd"));
    // Without the quotes, p23-1 would be read as p23 minus 1. The dataset has to quote the name in
    // the UPDATE it builds itself; ds takes the plain name.
    ds.setSql(QStringLiteral("SELECT id, \"p23-1\" FROM person ORDER BY id"));
    ds.setUpdateTable(QStringLiteral("person"), QStringLiteral("id"));
    ds.open();
    ds.edit();
    ds[QStringLiteral("p23-1")] = QStringLiteral("Факультет");
    ZKR_VERIFY_DB(ds.post());
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT \"p23-1\" FROM person WHERE id = 1")).toString(), QStringLiteral("Факультет"));
}

// Connection::insert and a dataset's INSERT, UPDATE and DELETE name the
// column the same way, so a reserved or odd name works on every path.
void TestDb::reservedColumnNamesOnEveryWritePath_data() {
    // Combines both backends with four column names into eight rows. The tag joins the two parts,
    // as in "pg/group".
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("column");
    for (const char* b : {"sqlite", "pg"})
        for (const char* c : {"user", "p23-1", "group", "year"})
            QTest::newRow(QByteArray(b).append('/').append(c).constData()) << QString::fromLatin1(b) << QString::fromLatin1(c);
}

void TestDb::reservedColumnNamesOnEveryWritePath() {
    FIXTURE;
    QFETCH(QString, column);
    const SqlDialect& d = fx.conn.dialect();
    const QString col = d.quoteIdentifier(column);
    // The tested name and a second reserved one, table, stand side by side, so that statements
    // with more than one such column are covered as well.
    fx.conn.exec(QStringLiteral("CREATE TABLE odd (id %1 PRIMARY KEY%2, %3 VARCHAR(20), %4 INTEGER)")
                     .arg(backend == QLatin1String("pg") ? QStringLiteral("SERIAL") : QStringLiteral("INTEGER"),
                          backend == QLatin1String("pg") ? QString() : QStringLiteral(" AUTOINCREMENT"), col,
                          d.quoteIdentifier(QStringLiteral("table"))));
    auto stored = [&](qint64 id) {
        return fx.conn.scalar(QStringLiteral("SELECT %1 FROM odd WHERE id = :id").arg(col), {{QStringLiteral("id"), id}});
    };
    qint64 first = 0;
    // insert takes the plain column names and quotes them itself. Names already quoted by the
    // caller would be quoted twice.
    ZKR_VERIFY_DB(first = fx.conn.insert(QStringLiteral("odd"),
                                         {{column, QStringLiteral("один")}, {QStringLiteral("table"), 7}},
                                         QStringLiteral("id")));
    QCOMPARE(stored(first).toString(), QStringLiteral("один"));

    Dataset ds(&fx.conn, QStringLiteral("odd"));
    ds.setTable(QStringLiteral("odd"), QStringLiteral("id"), QStringLiteral("id"));
    ZKR_VERIFY_DB(ds.open());
    ds.edit();
    ds[column] = QStringLiteral("два");
    ds[QStringLiteral("table")] = 8;
    ZKR_VERIFY_DB(ds.post());
    QCOMPARE(stored(first).toString(), QStringLiteral("два"));
    // The table has a single row at this point, so no condition is needed to read its number.
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT %1 FROM odd").arg(d.quoteIdentifier(QStringLiteral("table")))).toInt(), 8);

    ds.append();
    ds[column] = QStringLiteral("три");
    ZKR_VERIFY_DB(ds.post());
    // The new id is read from the dataset, which shows that the generated key comes back for such
    // a table too.
    const qint64 second = ds[QStringLiteral("id")].value().toLongLong();
    QVERIFY(second > first);
    QCOMPARE(stored(second).toString(), QStringLiteral("три"));

    // The appended row is still the current one, so it is deleted and the first row remains.
    ZKR_VERIFY_DB(ds.deleteRow());
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT COUNT(*) FROM odd")).toInt(), 1);
}

// While controls are disabled, a loop over the rows must not disturb the views. enableControls
// then makes up for it with one reset and one row change, however many moves there were.
void TestDb::disableControlsHoldsViews() {
    Fixture fx(QStringLiteral("sqlite"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    DataSource src(&ds);
    QSignalSpy moved(&src, &DataSource::currentRowChanged);
    QSignalSpy resets(&src, &QAbstractItemModel::modelReset);
    ds.disableControls();
    double total = 0;
    for (ds.first(); !ds.eof(); ds.next())
        total += ds[QStringLiteral("amount")].asFloat();
    // 100 + 200 + 300 + 400 + 500 gives 1500, so the loop did visit all five rows while the views
    // were held.
    QCOMPARE(total, 1500.0);
    QCOMPARE(moved.count(), 0);
    ds.enableControls();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(moved.count(), 1);
    // Moving through the model moves the dataset as well, and the two agree on the row number,
    // counted from 0.
    src.setCurrentRow(2);
    QCOMPARE(ds.recNo(), 2);
    QCOMPARE(src.currentRow(), 2);
}

// The model tester checks the model's signals and answers as things change, so several steps below
// need no check of their own: a wrong signal fails the test by itself.
void TestDb::dataSourceUnderModelTester() {
    Fixture fx(QStringLiteral("sqlite"));
    Dataset cities(&fx.conn, QStringLiteral("cities"));
    cities.setSql(QStringLiteral("SELECT * FROM city"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds, &cities);
    ds.fieldByName(QStringLiteral("id_city")).setVisible(false);
    DataSource src(&ds);
    // Attached before the open, so that the change from an empty model to a filled one is watched
    // too.
    QAbstractItemModelTester tester(&src, QAbstractItemModelTester::FailureReportingMode::QtTest);
    ds.open();
    // declarePerson makes six data fields, the lookup and the label, eight in total. id_city is
    // hidden and gets no column, which leaves 7.
    QCOMPARE(src.columnCount(), 7);
    QCOMPARE(src.rowCount(), 5);
    QCOMPARE(src.data(src.index(0, src.columnOfField(QStringLiteral("born")))).toString(), QStringLiteral("01.01.2000"));
    QCOMPARE(src.data(src.index(1, src.columnOfField(QStringLiteral("City")))).toString(), QStringLiteral("Ош"));
    QVERIFY(!(src.flags(src.index(0, src.columnOfField(QStringLiteral("id")))) & Qt::ItemIsEditable));
    QVERIFY(src.flags(src.index(0, src.columnOfField(QStringLiteral("name")))) & Qt::ItemIsEditable);
    // Writing to a cell of another row first makes that row current and then starts the edit, so
    // the post below stores the new name.
    QVERIFY(src.setData(src.index(3, src.columnOfField(QStringLiteral("name"))), QStringLiteral("Жуковский")));
    QCOMPARE(ds.recNo(), 3);
    ds.post();
    ds.setSort(QStringLiteral("name DESC"));
    ds.setFilter(QStringLiteral("flag = 1"));
    ds.setFiltered(true);
    // The rows with flag 1 are егоров and Жуковский. The insert, cancel and delete that follow run
    // with sort and filter on, where the positions shown differ from those read.
    QCOMPARE(src.rowCount(), 2);
    ds.append();
    ds.cancel();
    ds.deleteRow();
    ds.close();
    QCOMPARE(src.rowCount(), 0);
}

// The columns are the text with named parameters, the same text with question marks, and the names
// in the order they appear. That order decides which value goes to which mark.
void TestDb::positionalParameters_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("plain") << "SELECT * FROM t WHERE a = :a AND b = :b_2" << "SELECT * FROM t WHERE a = ? AND b = ?"
                           << QStringList{"a", "b_2"};
    QTest::newRow("at sign") << "EXEC GetNum :@d, :@u" << "EXEC GetNum ?, ?" << QStringList{"d", "u"};
    // A colon inside single quotes, double quotes or square brackets belongs to the text or name
    // there and must stay as it is.
    QTest::newRow("colon in text") << "SELECT ':x', \"a:b\", [c:d] FROM t WHERE x = :x"
                                   << "SELECT ':x', \"a:b\", [c:d] FROM t WHERE x = ?" << QStringList{"x"};
    // The double colon is PostgreSQL's cast, so :v is a parameter and ::text is not.
    QTest::newRow("pg cast") << "SELECT :v::text" << "SELECT ?::text" << QStringList{"v"};
    // Two single quotes in a row stay inside the literal. Reading them as its end would turn :no
    // into a parameter.
    QTest::newRow("quote doubled") << "SELECT 'it''s :no' , :yes" << "SELECT 'it''s :no' , ?" << QStringList{"yes"};
    QTest::newRow("time text") << "SELECT '10:30', :t" << "SELECT '10:30', ?" << QStringList{"t"};
    QTest::newRow("comment") << "SELECT 1 -- :no\n, :yes" << "SELECT 1 -- :no\n, ?" << QStringList{"yes"};
}

void TestDb::positionalParameters() {
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    QFETCH(QStringList, names);
    QStringList got;
    QCOMPARE(Connection::toPositional(sql, &got), expected);
    QCOMPARE(got, names);
}

void TestDb::dialectTexts_data() {
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("top");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("like");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QStringList>("setup");
    QTest::newRow("sqlite") << int(Backend::SQLite) << "SELECT Payment.* FROM Payment LIMIT 0" << "GETDATE()"
                            << "s_fio LIKE :p" << "INSERT INTO payment (p102, p103) VALUES (:a, :b)"
                            << "'2013-03-05 00:00:00'" << QStringList{};
    QTest::newRow("postgres") << int(Backend::PostgreSQL) << "SELECT Payment.* FROM Payment LIMIT 0" << "zkr_now()"
                              << "s_fio ILIKE :p" << "INSERT INTO payment (p102, p103) VALUES (:a, :b) RETURNING id_payment"
                              << "DATE '2013-03-05'" << QStringList{"SET DateStyle = 'ISO, DMY'"};
    QTest::newRow("sql server") << int(Backend::SqlServer) << "SELECT TOP(0) Payment.* FROM Payment" << "dbo.zkr_now()"
                                << "s_fio LIKE :p"
                                << "INSERT INTO payment (p102, p103) OUTPUT INSERTED.id_payment VALUES (:a, :b)"
                                << "'20130305'" << QStringList{"SET DATEFORMAT dmy", "SET LOCK_TIMEOUT 5000"};
}

void TestDb::dialectTexts() {
    QFETCH(int, backend);
    auto d = SqlDialect::create(Backend(backend));
    // A limit of 0 gives a query that returns columns but no rows, and it must not be mistaken for
    // "no limit".
    QTEST(d->selectTop(0, QStringLiteral("Payment.* FROM Payment")), "top");
    QTEST(d->now(), "now");
    QTEST(d->likeCI(QStringLiteral("s_fio"), QStringLiteral(":p")), "like");
    QTEST(d->insertReturning(QStringLiteral("payment"), {QStringLiteral("p102"), QStringLiteral("p103")},
                             {QStringLiteral(":a"), QStringLiteral(":b")}, QStringLiteral("id_payment")),
          "insert");
    QTEST(d->dateLiteral(QDate(2013, 3, 5)), "date");
    QTEST(d->sessionSetup(), "setup");
    QCOMPARE(d->quoteIdentifier(QStringLiteral("p23-1")),
             Backend(backend) == Backend::SqlServer ? QStringLiteral("[p23-1]") : QStringLiteral("\"p23-1\""));
}

// A text left out of a backend's table is null and would go into the SQL
// as nothing; "none here" is written as an empty text.
void TestDb::dialectTablesFilled_data() {
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<bool>("procedures");
    QTest::newRow("sqlite") << int(Backend::SQLite) << "\"a\"\"]b\"" << false;
    QTest::newRow("postgres") << int(Backend::PostgreSQL) << "\"a\"\"]b\"" << true;
    QTest::newRow("sql server") << int(Backend::SqlServer) << "[a\"]]b]" << true;
}

void TestDb::dialectTablesFilled() {
    QFETCH(int, backend);
    const DialectBehaviour& b = SqlDialect::behaviourOf(Backend(backend));
    QCOMPARE(int(b.backend), backend);
    using D = DialectBehaviour;
    const QList<QPair<const char*, const char* D::*>> texts = {
        {"name", &D::name}, {"quoteOpen", &D::quoteOpen}, {"quoteClose", &D::quoteClose},
        {"trueLiteral", &D::trueLiteral}, {"falseLiteral", &D::falseLiteral}, {"selectTop", &D::selectTop},
        {"now", &D::now}, {"pinNow", &D::pinNow}, {"likeOperator", &D::likeOperator},
        {"nameCollation", &D::nameCollation}, {"codeCollation", &D::codeCollation}, {"dateLiteral", &D::dateLiteral},
        {"dateFormat", &D::dateFormat}, {"dateTimeLiteral", &D::dateTimeLiteral},
        {"dateTimeFormat", &D::dateTimeFormat}, {"castText", &D::castText}, {"trim", &D::trim}, {"dayOf", &D::dayOf},
        {"tyiyn", &D::tyiyn}, {"unindexed", &D::unindexed}, {"lastIdentity", &D::lastIdentity},
        {"sessionSetup", &D::sessionSetup}, {"beginWrite", &D::beginWrite}, {"orderNumberLock", &D::orderNumberLock},
        {"orderSlotCondition", &D::orderSlotCondition}, {"identityResync", &D::identityResync}};
    for (const auto& [name, text] : texts)
        QVERIFY2(b.*text, name);
    // Texts that are never "none": the SQL would be broken without them.
    for (const char* D::*text : {&D::name, &D::quoteOpen, &D::quoteClose, &D::trueLiteral, &D::falseLiteral,
                                 &D::selectTop, &D::now, &D::likeOperator, &D::dateLiteral, &D::dateFormat,
                                 &D::dateTimeLiteral, &D::dateTimeFormat, &D::castText, &D::trim, &D::dayOf,
                                 &D::tyiyn, &D::unindexed, &D::beginWrite, &D::orderSlotCondition})
        QVERIFY(*(b.*text));
    QVERIFY(b.rowsPerInsert >= 1);
    QTEST(SqlDialect::create(Backend(backend))->quoteIdentifier(QStringLiteral("a\"]b")), "quoted");

    QFETCH(bool, procedures);
    QCOMPARE(b.procedures != nullptr, procedures);
    if (!b.procedures)
        return;
    using P = ProcedureTexts;
    for (const char* P::*text : {&P::getUser, &P::facultiesForUser, &P::getNum, &P::getThreeNums, &P::doAutoRecepted,
                                 &P::orderPrint, &P::closeDay, &P::reopenDay, &P::bankConfirm})
        QVERIFY(b.procedures->*text && *(b.procedures->*text));
}

// GETDATE must ask the clock set on the connection, so a test can fix the time. The last two
// checks cover the journal settings made when a SQLite file is opened.
void TestDb::sqliteGetDateFollowsClock() {
    Fixture fx(QStringLiteral("sqlite"));
    fx.conn.setClock([] { return QDateTime(QDate(2013, 8, 31), QTime(23, 59, 58)); });
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT GETDATE()")).toString(), QStringLiteral("2013-08-31 23:59:58"));
    QCOMPARE(fx.conn.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(fx.conn.scalar(QStringLiteral("PRAGMA synchronous")).toInt(), 2);   // FULL
}

// One clock: what the program's own clock says is what the server says,
// in every statement, through moves, transactions and their rollbacks.
void TestDb::serverClockFollowsThePinnedClock() {
    FIXTURE;
    FakeClock clock(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 50)));
    auto serverNow = [&] { return fx.conn.procedures().serverNow(); };
    auto dialectNow = [&] { return fx.conn.scalar(QStringLiteral("SELECT ") + fx.conn.dialect().now()).toDateTime(); };
    QCOMPARE(serverNow(), clock.now());
    QCOMPARE(dialectNow(), clock.now());
    // Column defaults take it too (the audit's date).
    fx.conn.exec(QStringLiteral("CREATE TABLE stamped (id INTEGER PRIMARY KEY, at TIMESTAMP DEFAULT (%1))")
                     .arg(backend == QLatin1String("pg") ? QStringLiteral("date_trunc('second', zkr_now())") : QStringLiteral("GETDATE()")));
    fx.conn.exec(QStringLiteral("INSERT INTO stamped (id) VALUES (1)"));
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT at FROM stamped WHERE id = 1")).toDateTime(), clock.now());

    clock.advance(15);   // past midnight into the new year
    QCOMPARE(dialectNow(), QDateTime(QDate(2027, 1, 1), QTime(0, 0, 5)));
    {
        Transaction tx(fx.conn);
        clock.advance(60);
        QCOMPARE(serverNow(), QDateTime(QDate(2027, 1, 1), QTime(0, 1, 5)));
    }   // rolled back: a setting made inside goes with it
    QCOMPARE(serverNow(), QDateTime(QDate(2027, 1, 1), QTime(0, 1, 5)));
    {
        Transaction tx(fx.conn);
        clock.advance(60);
        fx.conn.exec(QStringLiteral("INSERT INTO stamped (id) VALUES (2)"));
        tx.commit();
    }
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT at FROM stamped WHERE id = 2")).toDateTime(),
             QDateTime(QDate(2027, 1, 1), QTime(0, 2, 5)));
    QCOMPARE(serverNow(), QDateTime(QDate(2027, 1, 1), QTime(0, 2, 5)));

    // A connection's own clock pins it as well.
    fx.conn.setClock([] { return QDateTime(QDate(2028, 2, 29), QTime(12, 0)); });
    QCOMPARE(serverNow(), QDateTime(QDate(2028, 2, 29), QTime(12, 0)));
}

// Without a test's clock the server's own time holds, also when a session
// names another one (only a test database listens to zkr.now).
void TestDb::unpinnedClockIsTheServers() {
    if (!testsupport::havePostgres())
        QSKIP("no PostgreSQL in this run");
    Fixture fx(QStringLiteral("pg"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-120);
    const QDateTime server = fx.conn.procedures().serverNow();
    QVERIFY2(server >= before && server <= before.addSecs(240), qPrintable(server.toString(Qt::ISODate)));
    {
        FakeClock clock(QDateTime(QDate(2013, 8, 31), QTime(23, 0)));
        QCOMPARE(fx.conn.procedures().serverNow(), clock.now());
    }
    // The test's clock is gone: the next statement tells the session so.
    QVERIFY(fx.conn.procedures().serverNow() >= before);
    fx.conn.exec(QStringLiteral("SELECT set_config('zkr.now', '2013-08-31T23:00:00.000', false)"));
    QCOMPARE(fx.conn.procedures().serverNow().date().year(), 2013);
    fx.conn.exec(QStringLiteral("UPDATE zkr_testclock SET from_session = 0"));
    QVERIFY(fx.conn.procedures().serverNow() >= before);
}

// In an ODBC string a semicolon ends a value, so values stand in braces. A closing brace within
// the value is doubled: p}w{d;x=1 becomes {p}}w{d;x=1}, with the opening brace left single.
void TestDb::odbcConnectionStringQuotesValues() {
    ConnectionInfo ci;
    ci.backend = Backend::SqlServer;
    ci.host = QStringLiteral("srv\\kassa");
    ci.database = QStringLiteral("ZKR");
    ci.userName = QStringLiteral("zkr;tech");
    ci.password = QStringLiteral("p}w{d;x=1");
    QCOMPARE(Connection::odbcConnectionString(ci),
             QStringLiteral("DRIVER={FreeTDS};SERVER={srv\\kassa};DATABASE={ZKR};UID={zkr;tech};PWD={p}}w{d;x=1};"));
}

// In a format, 0 is a digit that is always shown and # one that is dropped when it is a trailing
// zero. The decimal sign is a comma, and "#,##0" asks for groups of three.
void TestDb::numberDisplayFormats_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    QTest::newRow("fixed") << 1500.0 << "0.00" << "1500,00";
    QTest::newRow("optional whole") << 1500.0 << "0.##" << "1500";
    QTest::newRow("optional one") << 1500.5 << "0.##" << "1500,5";
    // To two places this value gives 2.00, since the double nearest to 2.005 lies slightly below
    // it. Both zeros are optional, so the comma goes with them.
    QTest::newRow("optional rounds") << 2.005 << "0.##" << "2";
    QTest::newRow("mixed") << 7.1 << "0.0#" << "7,1";
    QTest::newRow("groups") << 1234567.5 << "#,##0.00" << "1 234 567,50";
    QTest::newRow("negative groups") << -1234.0 << "#,##0" << "-1 234";
    QTest::newRow("no format") << 0.1 << "" << "0,1";
}

void TestDb::numberDisplayFormats() {
    QFETCH(double, value);
    QFETCH(QString, format);
    QTEST(Field::formatNumber(value, format), "text");
}

void TestDb::badConnectionsFailClearly() {
    // One connection object is used for each failing target in turn. A failed open must leave it
    // closed and fit for the next try.
    Connection c;
    ConnectionInfo missing;
    missing.database = QStringLiteral("/nonexistent/zkr.sqlite");
    {
        // Never created where the folder exists either.
        QTemporaryDir empty;
        ConnectionInfo absent;
        absent.database = empty.filePath(QStringLiteral("zkr.sqlite"));
        QVERIFY_THROWS_EXCEPTION(DbError, c.open(absent));
        QVERIFY(!QFile::exists(absent.database));
    }
    try {
        c.open(missing);
        QFAIL("opened a missing file");
    } catch (const DbError& e) {
        QVERIFY(e.text().contains(QLatin1String("/nonexistent/zkr.sqlite")));
    }
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("junk.sqlite")));
    junk.open(QIODevice::WriteOnly);
    // SQLite looks at a file's contents only when it first reads from it, so opening junk would
    // seem to work. open has to read something to notice, and then report itself as not open.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    ConnectionInfo bad;
    bad.database = junk.fileName();
    QVERIFY_THROWS_EXCEPTION(DbError, c.open(bad));
    QVERIFY(!c.isOpen());
    ConnectionInfo pg;
    pg.backend = Backend::PostgreSQL;
    pg.host = QStringLiteral("127.0.0.1");
    pg.port = 1;   // nothing listens there
    pg.database = QStringLiteral("x");
    // Keeps the test short should the address not answer with a refusal.
    pg.loginTimeoutSeconds = 2;
    QVERIFY_THROWS_EXCEPTION(DbError, c.open(pg));
    QVERIFY(!c.isOpen());
    // SQL Server through FreeTDS: a refused address fails fast with the driver's text.
    ConnectionInfo ms;
    ms.backend = Backend::SqlServer;
    // For SQL Server the port is written after a comma as part of the host.
    ms.host = QStringLiteral("127.0.0.1,1");
    ms.database = QStringLiteral("ZKR");
    ms.userName = QStringLiteral("u");
    ms.password = QStringLiteral("p");
    ms.loginTimeoutSeconds = 2;
    try {
        c.open(ms);
        QFAIL("opened a refused SQL Server address");
    } catch (const DbError& e) {
        QVERIFY(!e.text().isEmpty());
    }
    QVERIFY(!c.isOpen());
    // Using a connection that was never opened successfully must give the same kind of error as a
    // failed statement.
    QVERIFY_THROWS_EXCEPTION(DbError, c.exec(QStringLiteral("SELECT 1")));
}

namespace {
// Counts through whichever connection is passed, so a test can compare what two connections see.
// Names used in the tests below are not among those of the fixture.
int personCount(Connection& c, const QString& name) {
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM person WHERE name = :n"), {{QStringLiteral("n"), name}}).toInt();
}
} // namespace

// A nested Transaction does not commit on its own: the outermost one decides. One that is
// destroyed without commit marks the whole as failed, and the outer commit then throws instead of
// storing a part.
void TestDb::transactionsNestAndDoom() {
    FIXTURE;
    const QString insert = QStringLiteral("INSERT INTO person (name) VALUES (:n)");
    {
        Transaction outer(fx.conn);
        fx.conn.exec(insert, {{QStringLiteral("n"), QStringLiteral("внешний")}});
        {
            Transaction inner(fx.conn);
            fx.conn.exec(insert, {{QStringLiteral("n"), QStringLiteral("внутренний")}});
            inner.commit();
        }
        outer.commit();
    }
    QCOMPARE(personCount(fx.conn, QStringLiteral("внешний")), 1);
    QCOMPARE(personCount(fx.conn, QStringLiteral("внутренний")), 1);
    QVERIFY(!fx.conn.inTransaction());

    // An inner part that gave up takes the whole transaction with it.
    {
        Transaction outer(fx.conn);
        fx.conn.exec(insert, {{QStringLiteral("n"), QStringLiteral("обречённый")}});
        {
            Transaction inner(fx.conn);
            // The block ends with no commit, so the destructor of inner gives up the work. The row
            // written earlier by outer must go with it.
            fx.conn.exec(insert, {{QStringLiteral("n"), QStringLiteral("сбойный")}});
        }
        QVERIFY_THROWS_EXCEPTION(DbError, outer.commit());
    }
    QCOMPARE(personCount(fx.conn, QStringLiteral("обречённый")), 0);
    QCOMPARE(personCount(fx.conn, QStringLiteral("сбойный")), 0);

    // A failed statement caught inside does not let the rest commit half-done
    // where the server dropped the transaction.
    if (backend == QLatin1String("pg")) {
        Transaction tx(fx.conn);
        fx.conn.exec(insert, {{QStringLiteral("n"), QStringLiteral("до ошибки")}});
        // After an error PostgreSQL refuses further work in the transaction and answers COMMIT
        // with a rollback. commit has to report that as an error, or the caller would believe the
        // first row was stored.
        QVERIFY_THROWS_EXCEPTION(DbError, fx.conn.exec(QStringLiteral("SELECT * FROM no_such_table")));
        QVERIFY_THROWS_EXCEPTION(DbError, tx.commit());
    }
    QCOMPARE(personCount(fx.conn, QStringLiteral("до ошибки")), 0);
    // The connection must be usable again after the failed transactions, with this insert standing
    // by itself.
    ZKR_VERIFY_DB(fx.conn.exec(insert, {{QStringLiteral("n"), QStringLiteral("после")}}));
    QCOMPARE(personCount(fx.conn, QStringLiteral("после")), 1);
}

void TestDb::everyStatementInsideTheTransaction_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("sql");
    // This statement starts with WITH and still writes a row, so its first word says nothing about
    // whether it changes data.
    const QString cte = QStringLiteral("WITH v(n) AS (SELECT 'из cte') INSERT INTO person (name) SELECT n FROM v");
    QTest::newRow("sqlite, WITH ... INSERT") << "sqlite" << "" << cte;
    QTest::newRow("sqlite, INSERT ... RETURNING") << "sqlite" << ""
                                                  << "INSERT INTO person (name) VALUES ('из cte') RETURNING id";
    QTest::newRow("postgres, WITH ... INSERT") << "pg" << "" << cte;
    QTest::newRow("postgres, procedure call")
        << "pg"
        << "CREATE FUNCTION add_person(t text) RETURNS int LANGUAGE sql AS "
           "'INSERT INTO person (name) VALUES (t) RETURNING id'"
        << "SELECT add_person('из cte')";
}

// Whatever a statement looks like, inside a transaction it is undone with it.
void TestDb::everyStatementInsideTheTransaction() {
    // The statements go through select, the path meant for reading, although they insert. They
    // must still be covered by the open transaction and vanish when it ends without a commit.
    FIXTURE;
    QFETCH(QString, setup);
    QFETCH(QString, sql);
    if (!setup.isEmpty())
        ZKR_VERIFY_DB(fx.conn.exec(setup));
    {
        Transaction tx(fx.conn);
        ZKR_VERIFY_DB(fx.conn.select(sql));
        QCOMPARE(personCount(fx.conn, QStringLiteral("из cte")), 1);
        // Another connection does not see it yet: it has not committed.
        Connection other;
        // Opened with the same connection data but with a session of its own, so on PostgreSQL it
        // sees committed rows only and must count 0.
        other.open(fx.info);
        if (backend == QLatin1String("pg"))
            QCOMPARE(personCount(other, QStringLiteral("из cte")), 0);
    }
    QCOMPARE(personCount(fx.conn, QStringLiteral("из cte")), 0);
}

// GET_USER writes its login-log row: a procedure call on the servers, client
// statements on SQLite; either way it belongs to the surrounding transaction.
void TestDb::procedureWritesRollBackWithTheTransaction() {
    // Does without FIXTURE because it needs the program's own tables, which the small person
    // database lacks.
    QFETCH(QString, backend);
    if (backend == QLatin1String("pg") && !testsupport::havePostgres())
        QSKIP("no PostgreSQL in this run");
    const ConnectionInfo info = backend == QLatin1String("pg") ? testsupport::pgFreshDatabase()
                                                               : testsupport::sqliteInfo(testsupport::freshDemoDir());
    Connection c;
    ZKR_VERIFY_DB(c.open(info));
    const QString logRows = QStringLiteral("SELECT COUNT(*) FROM ZKR_LoginLog");
    const int before = c.scalar(logRows).toInt();
    // The values are passed by position. The third is a null that still has the type of a string.
    const QVariantList args{QStringLiteral("ivanova"), QStringLiteral("00"), QVariant(QMetaType(QMetaType::QString)),
                            QStringLiteral("ZKR 10"), QStringLiteral("127.0.0.1"), QStringLiteral("desk"),
                            QStringLiteral("ivanova"), QStringLiteral("0"), QStringLiteral("4")};
    {
        Transaction tx(c);
        ZKR_VERIFY_DB(c.procedures().getUser(args));
        // On its own connection the new log row is visible at once, which proves that the call
        // wrote it. The last check then shows that it went away with the transaction.
        QCOMPARE(c.scalar(logRows).toInt(), before + 1);
    }
    QCOMPARE(c.scalar(logRows).toInt(), before);
}

// What the layers above define for SQLite runs on the connection it is called
// on; a name nobody defined is a database error, never an empty answer.
void TestDb::clientProceduresRunOnTheirConnection() {
    Connection c;
    ZKR_VERIFY_DB(c.open(testsupport::sqliteInfo(testsupport::freshDemoDir())));
    const QString users = QStringLiteral("SELECT COUNT(*) FROM ZKR_User");
    // Returns whether it was given the very connection of the caller, a count read through it, and
    // its first argument. The lambda refers to local variables, so it has to be taken out again
    // before the test ends.
    clientprocs::define(QStringLiteral("COUNT_USERS"), [&](Connection& on, const QVariantList& args) {
        return QVariantList{&on == &c, on.scalar(users), args.value(0)};
    });
    const QVariantList r = clientprocs::call(QStringLiteral("COUNT_USERS"), c, {QStringLiteral("x")});
    QCOMPARE(r, (QVariantList{true, c.scalar(users), QStringLiteral("x")}));

    // Defining a name with an empty function removes it. Calling it afterwards is an error and not
    // an empty list, which could pass for a valid answer.
    clientprocs::define(QStringLiteral("COUNT_USERS"), {});
    QVERIFY_THROWS_EXCEPTION(DbError, clientprocs::call(QStringLiteral("COUNT_USERS"), c, {}));
    // The program's own GET_USER is defined the same way; without it SQLite refuses.
    clientprocs::define(QStringLiteral("GET_USER"), {});
    QVERIFY_THROWS_EXCEPTION(DbError, c.procedures().getUser({QStringLiteral("ivanova")}));
    // define takes no connection, so the removal would also reach the tests that run later.
    // Installing the procedures again restores what initTestCase set up.
    installLoginProcedures();
}

// An empty escape column means that the LIKE is run without an ESCAPE clause. The rows cover
// letter case, the two wildcards, the order of segments, empty texts and escapes.
void TestDb::likePatterns_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escape");
    QTest::addColumn<bool>("match");
    QTest::newRow("part of a name, any case") << "%ива%" << "Иванов" << "" << true;
    QTest::newRow("upper pattern, lower text") << "ИВА%" << "иванов" << "" << true;
    QTest::newRow("ё and Ё") << "%ёлк%" << "Ёлкин" << "" << true;
    QTest::newRow("one character") << "_ванов" << "Иванов" << "" << true;
    QTest::newRow("one character is one") << "_ванов" << "ванов" << "" << false;
    QTest::newRow("whole text only") << "Иван" << "Иванов" << "" << false;
    QTest::newRow("ending") << "%ов" << "Иванов" << "" << true;
    QTest::newRow("wrong ending") << "%ова" << "Иванов" << "" << false;
    // The pattern needs two separate letters, one at each end. The single letter may not serve as
    // both.
    QTest::newRow("start and end overlap") << "а%а" << "а" << "" << false;
    QTest::newRow("start and end") << "а%а" << "аа" << "" << true;
    QTest::newRow("segments in order") << "%а%б%в%" << "xаyбzв" << "" << true;
    QTest::newRow("segments out of order") << "%в%б%а%" << "абв" << "" << false;
    QTest::newRow("segment with _") << "%и_н%" << "Милана" << "" << false;
    // The segment а_а fails at the first letter, where б is followed by в, and fits from the
    // fourth with а, г, а. The search must go on after a failed start.
    QTest::newRow("segment with _, later fit") << "%а_а%" << "абвага" << "" << true;
    QTest::newRow("empty pattern, empty text") << "" << "" << "" << true;
    QTest::newRow("empty pattern") << "" << "а" << "" << false;
    QTest::newRow("ten percent signs") << "%%%%%%%%%%" << "Иванов" << "" << true;
    QTest::newRow("ten percent signs, empty text") << "%%%%%%%%%%" << "" << "" << true;
    QTest::newRow("escaped percent") << "100\\%" << "100%" << "\\" << true;
    QTest::newRow("escaped percent is literal") << "100\\%" << "1000" << "\\" << false;
    QTest::newRow("escaped underscore") << "a\\_b" << "a_b" << "\\" << true;
    QTest::newRow("escaped underscore is literal") << "a\\_b" << "axb" << "\\" << false;
    // With nothing after it to escape, the last character stands for itself.
    QTest::newRow("escape as last character") << "ab\\" << "ab\\" << "\\" << true;
    // Exponential for a backtracking matcher; this one answers at once.
    QTest::newRow("many wildcards, no match")
        << "%а%а%а%а%а%а%а%а%а%а%б" << QString(300, QChar(0x0430)) << "" << false;
    QTest::newRow("many wildcards, match")
        << "%а%а%а%а%а%а%а%а%а%а%б" << QString(300, QChar(0x0430)) + QChar(0x0431) << "" << true;
}

void TestDb::likePatterns() {
    QFETCH(QString, pattern);
    QFETCH(QString, text);
    QFETCH(QString, escape);
    QFETCH(bool, match);
    Fixture fx(QStringLiteral("sqlite"));
    const QString sql = escape.isEmpty() ? QStringLiteral("SELECT :t LIKE :p") : QStringLiteral("SELECT :t LIKE :p ESCAPE :e");
    QVariant v;
    // The value for :e is passed even when the text has no such placeholder, so extra values must
    // do no harm.
    ZKR_VERIFY_DB(v = fx.conn.scalar(sql, {{QStringLiteral("t"), text}, {QStringLiteral("p"), pattern}, {QStringLiteral("e"), escape}}));
    QCOMPARE(v.toInt() == 1, match);
    // The same rows through a table scan: one compiled pattern for all rows.
    ZKR_VERIFY_DB(fx.conn.exec(QStringLiteral("INSERT INTO person (name) VALUES (:t), (:t), (:t)"), {{QStringLiteral("t"), text}}));
    const QString count = escape.isEmpty()
        ? QStringLiteral("SELECT COUNT(*) FROM person WHERE name LIKE :p AND id > 5")
        : QStringLiteral("SELECT COUNT(*) FROM person WHERE name LIKE :p ESCAPE :e AND id > 5");
    QCOMPARE(fx.conn.scalar(count, {{QStringLiteral("p"), pattern}, {QStringLiteral("e"), escape}}).toInt(), match ? 3 : 0);
    // LikePattern is given the pattern alone here, so the rows with an escape are checked through
    // SQL only.
    if (escape.isEmpty())
        QCOMPARE(LikePattern(pattern).matches(text), match);
}

// Checks that a dataset filter gives the same kind of answers in memory as LIKE does in SQL,
// including patterns with many wildcards.
void TestDb::filterLikeIsLinear() {
    Fixture fx(QStringLiteral("sqlite"));
    Dataset ds(&fx.conn, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    auto names = [&] {
        QStringList out;
        for (ds.first(); !ds.eof(); ds.next())
            out << ds[QStringLiteral("name")].asString();
        return out;
    };
    ds.setFilter(QStringLiteral("name LIKE '%%%%%%%%%%ов'"));
    ds.setFiltered(true);
    QCOMPARE(names(), (QStringList{QStringLiteral("Иванов"), QStringLiteral("егоров"), QStringLiteral("Жуков"),
                                   QStringLiteral("Абдыкадыров")}));
    // In a filter the asterisk works as a wildcard just like the percent sign, and case is
    // ignored.
    ds.setFilter(QStringLiteral("name LIKE '*ИВА*'"));
    QCOMPARE(names(), QStringList{QStringLiteral("Иванов")});
    ds.setFilter(QStringLiteral("name LIKE '_горов'"));
    QCOMPARE(names(), QStringList{QStringLiteral("егоров")});
    ds.setFilter(QStringLiteral("name LIKE '%а%а%а%а%а%а%а%а%а%а%а%а%б'"));
    QCOMPARE(names(), QStringList{});
}

void TestDb::busyDatabaseWaitsThenAsksAgain() {
    Fixture fx(QStringLiteral("sqlite"));
    QList<bool> indicator;
    // The indicator is set on the class and not on one connection. It receives true when a wait
    // begins and false when it ends, and the list keeps the order.
    Connection::setBusyIndicator([&](bool waiting) { indicator << waiting; });
    ConnectionInfo quick = fx.info;
    // A short wait lets the refused statements below fail quickly. Only desk uses it; other
    // connects with the fixture's own settings.
    quick.busyTimeoutMs = 200;
    Connection desk;
    desk.open(quick);
    Dataset ds(&desk, QStringLiteral("people"));
    declarePerson(ds);
    ds.open();
    {
        // Another desk is writing.
        Connection other;
        other.open(fx.info);
        // This transaction writes nothing, and still desk is refused. The write lock must
        // therefore be taken when a transaction begins and not at its first change.
        Transaction holding(other);
        try {
            desk.exec(QStringLiteral("UPDATE person SET amount = 1 WHERE id = 1"));
            QFAIL("wrote past another desk's lock");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::Busy);
            QVERIFY2(e.text().contains(QStringLiteral("Другая касса")), qPrintable(e.text()));
        }
        QCOMPARE(indicator, (QList<bool>{true, false}));
        // Beginning a transaction fails for the same reason. desk must not count as being inside
        // one afterwards, or later statements would wait for a commit that never comes.
        QVERIFY_THROWS_EXCEPTION(DbError, Transaction{desk});
        QVERIFY(!desk.inTransaction());
        // A grid edit keeps what the cashier typed.
        ds.edit();
        ds[QStringLiteral("amount")] = 777.0;
        QVERIFY_THROWS_EXCEPTION(DbError, ds.post());
        QCOMPARE(ds.state(), DatasetState::Edit);
        QCOMPARE(ds[QStringLiteral("amount")].asFloat(), 777.0);
    }
    indicator.clear();
    // The other transaction ended with its block, so the same post now succeeds without waiting
    // and the indicator stays silent.
    ZKR_VERIFY_DB(ds.post());
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT amount FROM person WHERE id = 1")).toDouble(), 777.0);
    QVERIFY(indicator.isEmpty());
    // The function set above refers to a local list. It must be removed before the list is gone,
    // as connections in later tests would still call it.
    Connection::setBusyIndicator({});
}

// The server's session limits end a wait for a held lock and a statement
// that runs too long; the desk reads why in Russian, the lock as SQLite's
// busy file. (The limits are the session's own here, short.)
void TestDb::serverTimeoutsAreToldPlainly() {
    if (!testsupport::havePostgres())
        QSKIP("no PostgreSQL cluster in this run");
    ZKR_SKIP_WITH_FAKED_SERVER_TIMERS();
    Fixture fx(QStringLiteral("pgsql"));
    Connection desk;
    desk.open(fx.info);
    desk.exec(QStringLiteral("SET lock_timeout = '200ms'"));
    {
        Transaction holding(fx.conn);
        fx.conn.exec(QStringLiteral("LOCK TABLE person IN ACCESS EXCLUSIVE MODE"));
        try {
            desk.exec(QStringLiteral("UPDATE person SET amount = 1 WHERE id = 1"));
            QFAIL("wrote past another session's lock");
        } catch (const DbError& e) {
            QCOMPARE(e.kind(), DbErrorKind::Busy);
            QVERIFY2(e.text().contains(QStringLiteral("Другая касса")), qPrintable(e.text()));
        }
    }
    desk.exec(QStringLiteral("SET statement_timeout = '200ms'"));
    try {
        desk.select(QStringLiteral("SELECT pg_sleep(30)"));
        QFAIL("the statement outlived its time");
    } catch (const DbError& e) {
        QCOMPARE(e.kind(), DbErrorKind::Statement);
        QVERIFY2(e.text().startsWith(QStringLiteral("Сервер прервал запрос")), qPrintable(e.text()));
    }
    // The session goes on.
    QCOMPARE(desk.scalar(QStringLiteral("SELECT amount FROM person WHERE id = 1")).toDouble(), 100.0);
}

QTEST_MAIN(TestDb)
#include "tst_db.moc"
