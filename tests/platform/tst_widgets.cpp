#include "CheckListBox.h"
#include "Connection.h"
#include "DataGrid.h"
#include "DataSource.h"
#include "Dataset.h"
#include "DbControls.h"
#include "LookupBox.h"
#include "Navigator.h"
#include "SearchLookupBox.h"
#include "TestSupport.h"
#include "WidgetGuard.h"

#include <QAbstractItemModelTester>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// The position in this list is the row number in the tests, and the names are not in alphabetical
// order, so sorting by name moves rows. Entries 0 and 2 both contain "ива", one at the start and
// one inside a word, which the completion tests count on.
const QStringList kNames = {QStringLiteral("Иванов Иван"),   QStringLiteral("Петров Пётр"),
                            QStringLiteral("Сиваков Олег"),  QStringLiteral("Смирнова Анна"),
                            QStringLiteral("Ёлкин Фёдор"),   QStringLiteral("Кузнецов Илья")};

// The connection opens existing files only.
void touch(const QString& path) {
    QFile f(path);
    // WriteOnly creates a missing file and empties an existing one. SQLite takes a file of zero
    // bytes as an empty database, and the QFile destructor closes it before the connection opens
    // it.
    f.open(QIODevice::WriteOnly);
}

// Ids are 10, 20, ... so that a row number is never mistaken for a key.
int idOf(int row) { return 10 * (row + 1); }

// A fresh SQLite file per test with a small table of people.
struct Fixture {
    // The order of these members matters: they are destroyed in reverse, so the source goes before
    // the dataset it points to, the dataset before its connection, and the directory with the
    // database file is removed last.
    QTemporaryDir dir;
    Connection conn;
    Dataset people{&conn, QStringLiteral("ADOQ_People")};
    DataSource src{&people};

    // Leaves the dataset open on row 0 with six rows in id order. Tests that need other fields or
    // another query close it or give it new text afterwards.
    Fixture() {
        ConnectionInfo info;
        info.backend = Backend::SQLite;
        info.database = dir.filePath(QStringLiteral("w.sqlite"));
        touch(info.database);
        conn.open(info);
        conn.exec(QStringLiteral("CREATE TABLE person (id INTEGER PRIMARY KEY, name VARCHAR(50), "
                                 "note VARCHAR(50), num_prikaz VARCHAR(10), data_prikaz VARCHAR(20))"));
        // Row i gets key idOf(i), so row 2 is id 30 with the note "заметка 2". The two prikaz
        // columns are left NULL; they serve the grid title test, which needs the fields and not
        // their values.
        for (int i = 0; i < kNames.size(); ++i)
            conn.exec(QStringLiteral("INSERT INTO person (id, name, note) VALUES (:id, :n, :t)"),
                      {{QStringLiteral("id"), idOf(i)},
                       {QStringLiteral("n"), kNames[i]},
                       {QStringLiteral("t"), QStringLiteral("заметка %1").arg(i)}});
        people.setTable(QStringLiteral("person"), QStringLiteral("id"), QStringLiteral("id"));
        people.open();
    }
};

using testsupport::typeText;

// Activating the window comes before setting the focus because a widget gets keyboard focus only
// in the active window. If the window is not exposed in time, QVERIFY records the failure and
// returns from this helper alone, so the calling test goes on.
void showAndFocus(QWidget* top, QWidget* focus) {
    top->show();
    QApplication::setActiveWindow(top);
    QVERIFY(QTest::qWaitForWindowExposed(top));
    focus->setFocus();
}

// Reads the completer's filtered model and not its popup, so the offers can be compared even when
// there are none and the popup stays hidden. The order is the one in which the popup would list
// them.
QStringList offered(const LookupBox& box) {
    QStringList out;
    QAbstractItemModel* cm = box.searchCompleter()->completionModel();
    for (int i = 0; i < cm->rowCount(); ++i)
        out << cm->index(i, 0).data().toString();
    return out;
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void lookupSetKey_data();
    void lookupSetKey();
    void lookupFindsKeysInAnyOrder_data();
    void lookupFindsKeysInAnyOrder();
    void lookupChosenOnlyOnUserChoice();
    void lookupCompletion_data();
    void lookupCompletion();
    void lookupEnterTakesFirstOffered();
    void lookupFollowsReset_data();
    void lookupFollowsReset();
    void lookupBoxesSharingAListKeepOwnKeys();
    void lookupBoxesSharingAListShareItsTexts();
    void lookupWaitsForAListStillArriving_data();
    void lookupWaitsForAListStillArriving();
    void gridEditorStaysWhileTheRestArrives();
    void lookupFollowsDatasetWhenAsked();
    void lookupModelIsSound();
    void searchBoxReportsEveryChange();
    void lookupLargeList();

    void gridTwoLevelTitles();
    void gridReadOnly_data();
    void gridReadOnly();
    void gridSortMarkerCycle();
    void gridFollowsDatasetBothWays();
    void gridKeepsColumnSettingsAcrossReopen();
    void gridLookupColumnWritesKey();

    void navigatorStates();
    void navigatorDelete();
    void navigatorFailedPostKeepsEdit();

    void checkListBox();
    void dbEditAndLabel();

private:
    // A member and not a local, so that the directory and the large file in it outlive
    // initTestCase and are still there when lookupLargeList opens them over its own connection.
    QTemporaryDir m_bigDir;
    ConnectionInfo m_bigInfo;
};

// If this fails, Qt Test runs none of the other tests. The connection is local: just the file and
// m_bigInfo are carried over.
void TestWidgets::initTestCase() {
    // The large list is made once and only read.
    m_bigInfo.backend = Backend::SQLite;
    m_bigInfo.database = m_bigDir.filePath(QStringLiteral("big.sqlite"));
    touch(m_bigInfo.database);
    Connection c;
    ZKR_VERIFY_DB(c.open(m_bigInfo));
    ZKR_VERIFY_DB(c.exec(QStringLiteral("CREATE TABLE student (id_student INTEGER PRIMARY KEY, s_fio VARCHAR(60))")));
    // The recursive part adds a row while x is below 200000, so 199999 yields 200000 and the
    // recursion ends there. Keys have no gaps, which puts key k in row k - 1 once the list is
    // ordered by key.
    ZKR_VERIFY_DB(c.exec(QStringLiteral(
        "INSERT INTO student (id_student, s_fio) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
        "WHERE x < 200000) SELECT x, 'Студентов Студент ' || x FROM n")));
    // lookupLargeList takes this exact size for granted: it asks for the key one past the end and
    // counts the matches near the top of the range.
    QCOMPARE(c.scalar(QStringLiteral("SELECT COUNT(*) FROM student")).toInt(), 200000);
}

// ---------------------------------------------------------------- LookupBox

void TestWidgets::lookupSetKey_data() {
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<bool>("inList");
    QTest::addColumn<QString>("text");
    // The known keys arrive in four variant types and must all find their row: keys are matched by
    // value and not by the type the caller happens to hold.
    QTest::newRow("known int key") << QVariant(30) << true << kNames[2];
    QTest::newRow("known key as text") << QVariant(QStringLiteral("50")) << true << kNames[4];
    QTest::newRow("known key as double") << QVariant(20.0) << true << kNames[1];
    QTest::newRow("known key as long long") << QVariant(qint64(40)) << true << kNames[3];
    // Equal to 30 as a number but not as the key's text, so it must not be found.
    QTest::newRow("key text with a leading zero") << QVariant(QStringLiteral("030")) << false << QString();
    // Must not be cut down to 30, which would quietly pick row 2.
    QTest::newRow("fractional key") << QVariant(30.5) << false << QString();
    QTest::newRow("unknown key") << QVariant(999) << false << QString();
    // Differs from the unknown key 999 in one respect: after 999 the box has a value that is not
    // in the list, after null it has no value.
    QTest::newRow("null key") << QVariant() << false << QString();
}

void TestWidgets::lookupSetKey() {
    QFETCH(QVariant, key);
    QFETCH(bool, inList);
    QFETCH(QString, text);
    Fixture fx;
    LookupBox box;
    box.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    // Row 5 is the row of key 60, which no data row asks for. A key that is found therefore has to
    // move the dataset, and a miss can be told by the dataset still standing on 5.
    fx.people.moveTo(5);

    box.setKeyValue(key);
    QCOMPARE(box.isKeyInList(), inList);
    QCOMPARE(box.displayText(), text);
    QCOMPARE(box.currentText(), text);
    QCOMPARE(box.lineEdit()->text(), text);
    // A key that matches no row still counts as the box's value; the list stays where it was.
    QCOMPARE(box.hasValue(), !key.isNull());
    if (inList) {
        QCOMPARE(fx.people[QStringLiteral("name")].asString(), text);
        // Compared as numbers because the key may have been passed in as text or as a double.
        QCOMPARE(box.keyValue().toInt(), key.toInt());
        QCOMPARE(box.itemData(box.currentIndex(), DataRole::Key).toInt(), key.toInt());
    } else {
        QCOMPARE(fx.people.recNo(), 5);
        QCOMPARE(box.currentIndex(), -1);
    }

    box.clear();
    QVERIFY(!box.hasValue());
    QCOMPARE(box.lineEdit()->text(), QString());
    QCOMPARE(box.count(), kNames.size());   // clearing the value never empties the list
}

// Keys are found whatever order the list holds them in; the first row with a key wins.
void TestWidgets::lookupFindsKeysInAnyOrder_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("row");
    const QString byId = QStringLiteral("SELECT id, name FROM person ORDER BY id");
    const QString byIdDesc = QStringLiteral("SELECT id, name FROM person ORDER BY id DESC");
    const QString capped = QStringLiteral("SELECT MIN(id, 30) AS id, name FROM person ORDER BY id %1, name");
    const QString holes = QStringLiteral("SELECT NULLIF(id, 30) AS id, name FROM person ORDER BY id");
    const QString none = QStringLiteral("SELECT NULL AS id, name FROM person");
    QTest::newRow("in key order") << byId << 30 << 2;
    QTest::newRow("in key order, last") << byId << 60 << 5;
    QTest::newRow("in key order, missing") << byId << 35 << -1;
    QTest::newRow("descending") << byIdDesc << 30 << 3;
    QTest::newRow("descending, first") << byIdDesc << 60 << 0;
    QTest::newRow("descending, missing") << byIdDesc << 5 << -1;
    QTest::newRow("repeated keys ascending") << capped.arg(QString()) << 30 << 2;
    QTest::newRow("repeated keys descending") << capped.arg(QStringLiteral("DESC")) << 30 << 0;
    QTest::newRow("null keys among them") << holes << 20 << 2;
    QTest::newRow("null keys, the nulled one") << holes << 30 << -1;
    QTest::newRow("every key null") << none << 0 << -1;
    // Keys close together are found by their distance from the smallest, others by search.
    const QString negated = QStringLiteral("SELECT -id AS id, name FROM person ORDER BY person.id");
    const QString farApart = QStringLiteral("SELECT id * 1000 AS id, name FROM person ORDER BY person.id DESC");
    QTest::newRow("below zero") << negated << -30 << 2;
    QTest::newRow("below zero, the smallest") << negated << -60 << 5;
    QTest::newRow("below zero, under the smallest") << negated << -61 << -1;
    QTest::newRow("below zero, over the largest") << negated << -9 << -1;
    QTest::newRow("far apart") << farApart << 30000 << 3;
    QTest::newRow("far apart, the largest") << farApart << 60000 << 0;
    QTest::newRow("far apart, missing") << farApart << 30 << -1;
}

void TestWidgets::lookupFindsKeysInAnyOrder() {
    QFETCH(QString, sql);
    QFETCH(int, key);
    QFETCH(int, row);
    Fixture fx;
    // The new query is in place before the box is bound, so the box reads the list in this order
    // from the start.
    fx.people.setSql(sql);
    fx.people.open();
    LookupBox box;
    box.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    LookupListModel* m = box.listModel();
    QCOMPARE(m->rowOfKey(key), row);
    if (row >= 0) {
        QCOMPARE(m->keyAt(row).toInt(), key);
        // Compares with the dataset's own row and not with a fixed name, since with repeated keys
        // the name that comes first depends on how the database sorts them.
        QCOMPARE(m->textAt(row), fx.people.valueAt(row, QStringLiteral("name")).toString());
    }
}

// Separates two signals: keyChanged tells of any new key, while chosen is kept for what the user
// does. The first part sets keys by code, the rest goes through the keyboard, the mouse and typed
// text.
void TestWidgets::lookupChosenOnlyOnUserChoice() {
    Fixture fx;
    QWidget top;
    auto* box = new LookupBox(&top);
    box->setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    QSignalSpy chosen(box, &LookupBox::chosen);
    QSignalSpy changed(box, &LookupBox::keyChanged);
    int rowSeenByHandler = -1;
    // Reads the row inside the handler, which shows that the dataset has been moved before the
    // signal goes out. A check made after the click could not tell the two orders apart. The
    // starting value of -1 would mean that the handler never ran.
    connect(box, &LookupBox::chosen, box, [&] { rowSeenByHandler = fx.people.recNo(); });
    showAndFocus(&top, box);

    box->setKeyValue(20);
    box->setKeyValue(QVariant());
    fx.people.requery();
    QCOMPARE(chosen.count(), 0);
    // One change from no key to 20 and one back to none. The requery adds nothing, as the key is
    // the same afterwards.
    QCOMPARE(changed.count(), 2);

    // Arrow down in the closed box takes the next item: a choice.
    box->setKeyValue(20);
    // Key 20 is in row 1, so the next item is row 2 with key 30.
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(box->keyValue().toInt(), 30);
    QCOMPARE(rowSeenByHandler, 2);   // the list already stood on the item

    // A click in the drop-down list.
    box->showPopup();
    QListView* view = qobject_cast<QListView*>(box->view());
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    const QRect r = view->visualRect(box->model()->index(4, 0));
    // Item views handle mouse input in their viewport, and visualRect gives viewport coordinates,
    // so the click goes there and not to the view itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // Waits because the choice may arrive only when the event loop has run; the checks after it
    // depend on the choice having been made.
    QTRY_COMPARE(chosen.count(), 2);
    QCOMPARE(box->keyValue().toInt(), idOf(4));
    QCOMPARE(fx.people[QStringLiteral("id")].asInteger(), idOf(4));

    // Typed text that matches nothing chooses nothing and gives way to the chosen name.
    box->lineEdit()->selectAll();
    // The text was selected first, so typing replaces the old name and is not added to it.
    typeText(box, QStringLiteral("нет такого"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(box->keyValue().toInt(), idOf(4));
    QCOMPARE(box->lineEdit()->text(), kNames[4]);
}

void TestWidgets::lookupCompletion_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    // Matches in the middle of a word and without regard to case: "Иванов" starts with it and
    // "Сиваков" holds it from the second letter. "Иванов Иван" contains it twice and is still
    // offered once.
    QTest::newRow("inside a word") << QStringLiteral("ива") << QStringList{kNames[0], kNames[2]};
    QTest::newRow("upper case") << QStringLiteral("ИВА") << QStringList{kNames[0], kNames[2]};
    // The letter ё lies outside the а to я range in Unicode, so its upper and lower case are
    // checked on their own.
    QTest::newRow("yo in lower case") << QStringLiteral("ёлк") << QStringList{kNames[4]};
    QTest::newRow("second word") << QStringLiteral("анна") << QStringList{kNames[3]};
    QTest::newRow("nothing") << QStringLiteral("xyz") << QStringList{};
}

void TestWidgets::lookupCompletion() {
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    Fixture fx;
    QWidget top;
    auto* box = new LookupBox(&top);
    box->setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    showAndFocus(&top, box);
    typeText(box, typed);
    // The line must hold exactly what was typed: offers appear in the popup and are not filled
    // into the text.
    QCOMPARE(box->lineEdit()->text(), typed);
    QCOMPARE(offered(*box), expected);
    // With no match the popup must stay closed, not open empty.
    QCOMPARE(box->searchCompleter()->popup()->isVisible(), !expected.isEmpty());
    QVERIFY(!box->hasValue());   // typing alone chooses nothing
}

void TestWidgets::lookupEnterTakesFirstOffered() {
    Fixture fx;
    QWidget top;
    auto* box = new LookupBox(&top);
    box->setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    QSignalSpy chosen(box, &LookupBox::chosen);
    showAndFocus(&top, box);

    typeText(box, QStringLiteral("ива"));
    QTRY_VERIFY(box->searchCompleter()->popup()->isVisible());
    // The key goes to the popup, which takes the keyboard while it is open. No offer has been
    // highlighted yet, so Enter has to fall back on the first one, row 0 with key 10.
    QTest::keyClick(box->searchCompleter()->popup(), Qt::Key_Return);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(box->keyValue().toInt(), idOf(0));
    QCOMPARE(box->lineEdit()->text(), kNames[0]);
    QCOMPARE(fx.people.recNo(), 0);

    // Arrowing to the second offer and Enter takes that one.
    box->lineEdit()->selectAll();
    typeText(box, QStringLiteral("ива"));
    QTRY_VERIFY(box->searchCompleter()->popup()->isVisible());
    // The first press highlights offer 0 and the second one offer 1, which is kNames[2] in row 2
    // of the dataset, key 30.
    QTest::keyClick(box->searchCompleter()->popup(), Qt::Key_Down);
    QTest::keyClick(box->searchCompleter()->popup(), Qt::Key_Down);
    QTest::keyClick(box->searchCompleter()->popup(), Qt::Key_Return);
    QTRY_COMPARE(chosen.count(), 2);
    QCOMPARE(box->keyValue().toInt(), idOf(2));
    QCOMPARE(fx.people[QStringLiteral("name")].asString(), kNames[2]);
    QTest::keyClick(box, Qt::Key_Tab);   // leaving the box adds no second choice
    // Gives the event loop time to deliver a late signal, so that a second choice made on leaving
    // the box would be counted below.
    QTest::qWait(20);
    QCOMPARE(chosen.count(), 2);
}

// Every case rebuilds the list under a box that holds key 30. What decides the outcome is whether
// a row with that key is still there afterwards, not how the list was changed.
void TestWidgets::lookupFollowsReset_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("keeps");
    QTest::newRow("requery") << QStringLiteral("requery") << true;
    QTest::newRow("close and open") << QStringLiteral("reopen") << true;
    QTest::newRow("sort") << QStringLiteral("sort") << true;
    QTest::newRow("filter keeping the row") << QStringLiteral("filter-keep") << true;
    QTest::newRow("filter dropping the row") << QStringLiteral("filter-drop") << false;
    QTest::newRow("new text without the row") << QStringLiteral("sql-drop") << false;
}

void TestWidgets::lookupFollowsReset() {
    QFETCH(QString, change);
    QFETCH(bool, keeps);
    Fixture fx;
    LookupBox box;
    box.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    box.setKeyValue(30);
    // Created after the key is set, so it records just what the change of the list causes.
    QSignalSpy chosen(&box, &LookupBox::chosen);

    if (change == QLatin1String("requery")) {
        fx.people.requery();
    } else if (change == QLatin1String("reopen")) {
        fx.people.close();
        QVERIFY(box.hasValue());   // a closed list keeps the key for its reopening
        QCOMPARE(box.lineEdit()->text(), QString());
        fx.people.open();
    } else if (change == QLatin1String("sort")) {
        // Puts the row of key 30 at another position, so a box that remembered its row number
        // would now show someone else's name.
        fx.people.setSort(QStringLiteral("name DESC"));
    } else if (change.startsWith(QLatin1String("filter"))) {
        // "id <= 30" leaves 10, 20 and 30, while "id > 30" leaves 40, 50 and 60. Both lists have
        // three rows, so the difference is in the keys and not in the size.
        fx.people.setFilter(change.endsWith(QLatin1String("keep")) ? QStringLiteral("id <= 30")
                                                                   : QStringLiteral("id > 30"));
        fx.people.setFiltered(true);
    } else {
        fx.people.setSql(QStringLiteral("SELECT * FROM person WHERE id <> 30 ORDER BY id"));
        fx.people.open();
    }

    // A key whose row disappears in an open list is given up. That is stricter than setting an
    // unknown key by code, which lookupSetKey expects the box to hold on to.
    QCOMPARE(box.hasValue(), keeps);
    QCOMPARE(box.lineEdit()->text(), keeps ? kNames[2] : QString());
    if (keeps) {
        QCOMPARE(box.keyValue().toInt(), 30);
        QCOMPARE(box.itemData(box.currentIndex(), DataRole::Key).toInt(), 30);
    }
    QCOMPARE(chosen.count(), 0);
}

void TestWidgets::lookupBoxesSharingAListKeepOwnKeys() {
    Fixture fx;
    LookupBox a, b;
    a.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    b.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    a.setKeyValue(20);
    b.setKeyValue(40);
    // Both boxes move the same dataset, so it stands where the last one put it.
    QCOMPARE(fx.people[QStringLiteral("id")].asInteger(), 40);
    // Moves the dataset from b's row to row 0. Box b must go on showing key 40, since its key is
    // its own and not the dataset's position.
    a.choose(0);
    QCOMPARE(fx.people.recNo(), 0);
    QCOMPARE(a.keyValue().toInt(), idOf(0));
    QCOMPARE(b.keyValue().toInt(), 40);
    QCOMPARE(b.lineEdit()->text(), kNames[3]);
    // Neither box was told to follow the dataset, so moving it directly changes no key.
    fx.people.last();
    QCOMPARE(a.keyValue().toInt(), idOf(0));
}

// Boxes bound to one list read it once, into one cache, and both see an edited row.
void TestWidgets::lookupBoxesSharingAListShareItsTexts() {
    Fixture fx;
    LookupBox a, b, byNote;
    a.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    b.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    byNote.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("note"));
    a.setKeyValue(idOf(2));
    b.setKeyValue(idOf(2));
    byNote.setKeyValue(idOf(2));
    // Two caches for three boxes: a and b ask for the same pair of fields, id and name, and share
    // one, while byNote needs id and note. They are children of the data source, which is how they
    // can be counted here.
    QCOMPARE(fx.src.findChildren<LookupListCache*>().size(), 2);
    // The box hands out the key in the field's own type, even though it was set from a plain int.
    QCOMPARE(a.keyValue().typeId(), fx.people[QStringLiteral("id")].value().typeId());

    // The dataset stands on row 2 because byNote was the last to set its key, so this edits the
    // very row the boxes show.
    fx.people.edit();
    fx.people[QStringLiteral("name")] = QStringLiteral("Осмонов Нурлан");
    fx.people.post();
    QCOMPARE(a.lineEdit()->text(), QStringLiteral("Осмонов Нурлан"));
    QCOMPARE(b.displayText(), QStringLiteral("Осмонов Нурлан"));
    QCOMPARE(byNote.displayText(), QStringLiteral("заметка 2"));

    // Deletes past the dataset, which learns of it only from the requery that follows.
    fx.conn.exec(QStringLiteral("DELETE FROM person WHERE id = :id"), {{QStringLiteral("id"), idOf(0)}});
    fx.people.requery();
    // The row of key 30 moved up from 2 to 1 when the first row went, so the shared index from
    // keys to rows has to be built anew for both boxes.
    QCOMPARE(a.keyRow(), 1);
    QCOMPARE(b.keyRow(), 1);
    QCOMPARE(b.listModel()->rowOfKey(idOf(0)), -1);
}

// A list read elsewhere and not yet opened: whatever needs its rows waits for
// them (opens the dataset with them); closing drops them.
void TestWidgets::lookupWaitsForAListStillArriving_data() {
    QTest::addColumn<QString>("use");
    for (const char* u : {"key set by code", "item chosen", "list opened", "box entered", "close"})
        QTest::newRow(u) << QString::fromLatin1(u);
}

void TestWidgets::lookupWaitsForAListStillArriving() {
    QFETCH(QString, use);
    Fixture fx;
    QWidget top;
    auto* box = new LookupBox(&top);
    // Takes the focus at the start, so that the box is not entered until the case about entering
    // it does so.
    auto* other = new QLineEdit(&top);
    box->setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    showAndFocus(&top, other);
    fx.people.close();
    int installed = 0, dropped = 0;
    const QString sql = fx.people.sql();
    // The callback stands in for a read that finished elsewhere. It is called with true when
    // someone needs the rows and with false when the dataset is closed before that. It fetches
    // either way and opens the dataset only in the first case, while the counters tell which one
    // happened.
    fx.people.setPendingOpen([&](bool install) {
        FetchedResult r = FetchedResult::fetch(fx.conn, sql, {});
        if (!install) {
            ++dropped;
            return;
        }
        ++installed;
        fx.people.open(std::move(r));
    });
    // Asking for the count must not fetch the rows, or a window could not be laid out without
    // waiting for them. Had it done so, the answer would be 6.
    QCOMPARE(box->count(), 0);   // the window is usable meanwhile

    if (use == QLatin1String("key set by code")) {
        box->setKeyValue(idOf(3));
        QCOMPARE(box->lineEdit()->text(), kNames[3]);
        QCOMPARE(fx.people.recNo(), 3);
    } else if (use == QLatin1String("item chosen")) {
        box->choose(2);
        QCOMPARE(box->keyValue().toInt(), idOf(2));
    } else if (use == QLatin1String("list opened")) {
        box->showPopup();
        QCOMPARE(box->view()->model()->rowCount(), kNames.size());
        box->hidePopup();
    } else if (use == QLatin1String("box entered")) {
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QCOMPARE(box->count(), kNames.size());
    } else {
        // Closing has to run the callback once with false and leave nothing pending. The checks at
        // the end are about rows that were put in place, so this case returns before them.
        fx.people.close();
        QCOMPARE(dropped, 1);
        QVERIFY(!fx.people.isActive());
        QVERIFY(!fx.people.isOpenPending());
        return;
    }
    // Exactly once: a second request for the same rows must find the dataset already open.
    QCOMPARE(installed, 1);
    QVERIFY(!fx.people.isOpenPending());
    QCOMPARE(fx.people.recordCount(), kNames.size());
    // Opening the list or entering the box chooses nothing, so the text is empty and the dataset
    // stands on its first row. In the two other cases it stands on the row the box shows.
    QCOMPARE(fx.people[QStringLiteral("name")].asString(), box->displayText().isEmpty() ? kNames[0] : box->displayText());
}

// The rest of a long list arrives while a cell of a shown row is being
// edited: the editor stays open on its row, with what was typed.
void TestWidgets::gridEditorStaysWhileTheRestArrives() {
    Fixture fx;
    DataGrid grid;
    grid.setDataSource(&fx.src);
    grid.setColumns({{QStringLiteral("name"), QStringLiteral("ФИО")}, {QStringLiteral("note"), QStringLiteral("Примечание")}});
    grid.resize(600, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    fx.people.openFirstRows(fx.conn.dialect().selectTop(3, QStringLiteral("* FROM person ORDER BY id")), 3);
    QCOMPARE(fx.people.recordCount(), 3);
    const QModelIndex cell = grid.model()->index(1, grid.columnOfField(QStringLiteral("note")));
    grid.setCurrentIndex(cell);
    static_cast<QAbstractItemView&>(grid).edit(cell);
    QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QCOMPARE(editor->parentWidget(), grid.viewport());
    editor->selectAll();
    typeText(editor, QStringLiteral("новая"));
    QTRY_VERIFY_WITH_TIMEOUT(!fx.people.isReadingRest(), 20000);
    QCOMPARE(fx.people.recordCount(), kNames.size());
    QCOMPARE(fx.src.rowCount(), kNames.size());
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(QApplication::focusWidget(), editor.data());
    QCOMPARE(editor->text(), QStringLiteral("новая"));
    QCOMPARE(grid.currentIndex(), cell);
    QCOMPARE(fx.people.recNo(), 1);
    QCOMPARE(fx.people.valueAt(kNames.size() - 1, QStringLiteral("name")).toString(), kNames.last());
}

void TestWidgets::lookupFollowsDatasetWhenAsked() {
    Fixture fx;
    LookupBox box;
    box.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    // Reverses the default seen in lookupBoxesSharingAListKeepOwnKeys: from here on, moving the
    // dataset changes the key of the box.
    box.setFollowsDataset(true);
    QSignalSpy chosen(&box, &LookupBox::chosen);

    fx.people.moveTo(3);
    QCOMPARE(box.keyValue().toInt(), idOf(3));
    QCOMPARE(box.lineEdit()->text(), kNames[3]);
    fx.people.locate(QStringLiteral("name"), kNames[1]);
    QCOMPARE(box.keyValue().toInt(), idOf(1));

    box.choose(5);
    QCOMPARE(fx.people.recNo(), 5);
    box.setKeyValue(idOf(2));
    QCOMPARE(fx.people.recNo(), 2);
    // Of all the moves above, just choose() counts as a choice. Following the dataset and setting
    // a key by code are silent in this respect.
    QCOMPARE(chosen.count(), 1);

    fx.people.close();
    QVERIFY(!box.isKeyInList());
}

void TestWidgets::lookupModelIsSound() {
    Fixture fx;
    LookupBox box;
    // Attached before the source is set, so the first filling of the model is watched as well as
    // the later resets. In this mode a broken row count, index or signal order fails the test at
    // the moment it happens.
    QAbstractItemModelTester tester(box.listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    box.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    fx.people.requery();
    fx.people.setSort(QStringLiteral("name"));
    box.setKeyValue(30);
    // The row is changed but not posted when the text is first compared, so the box has to take
    // the value from the edit in progress.
    fx.people.edit();
    fx.people[QStringLiteral("name")] = QStringLiteral("Абаев Нурлан");
    // The shown name follows an edit of its row; keys are still found.
    QCOMPARE(box.lineEdit()->text(), QStringLiteral("Абаев Нурлан"));
    fx.people.post();
    // Goes to another key and back, which shows that the new name is kept with its row and is not
    // just left over in the line.
    box.setKeyValue(20);
    QCOMPARE(box.lineEdit()->text(), kNames[1]);
    box.setKeyValue(30);
    QCOMPARE(box.lineEdit()->text(), QStringLiteral("Абаев Нурлан"));
    fx.people.close();
    fx.people.open();
    QCOMPARE(box.listModel()->rowCount(), kNames.size());
}

void TestWidgets::searchBoxReportsEveryChange() {
    Fixture fx;
    QWidget top;
    auto* box = new SearchLookupBox(&top);
    box->setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    QSignalSpy changed(box, &SearchLookupBox::changed);
    QSignalSpy chosen(box, &LookupBox::chosen);
    showAndFocus(&top, box);

    box->setKeyValue(idOf(1));   // code setting the key is a change, not a choice
    QCOMPARE(changed.count(), 1);
    QCOMPARE(chosen.count(), 0);
    // Setting the same key again is not a change, so the count stays at 1.
    box->setKeyValue(idOf(1));
    QCOMPARE(changed.count(), 1);

    box->lineEdit()->selectAll();
    typeText(box, QStringLiteral("кузн"));
    QTRY_VERIFY(box->searchCompleter()->popup()->isVisible());
    QCOMPARE(offered(*box), QStringList{kNames[5]});
    // Key_Enter is the key on the numeric pad; the other tests press Key_Return. Both have to take
    // the offer.
    QTest::keyClick(box->searchCompleter()->popup(), Qt::Key_Enter);
    QCOMPARE(chosen.count(), 1);
    // A choice by the user sends both signals, and changed goes out once for it: one from the code
    // above and one from here.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(fx.people[QStringLiteral("name")].asString(), kNames[5]);
}

void TestWidgets::lookupLargeList() {
    Connection c;
    ZKR_VERIFY_DB(c.open(m_bigInfo));
    // The connection, dataset, source and window are destroyed in reverse order, so the box goes
    // first, while the source it is bound to still exists.
    Dataset ds(&c, QStringLiteral("ADOQ_Grid2"));
    ds.setSql(QStringLiteral("SELECT id_student, s_fio FROM student ORDER BY id_student"));
    ZKR_VERIFY_DB(ds.open());
    DataSource src(&ds);
    QWidget top;
    auto* box = new LookupBox(&top);
    auto* other = new QLineEdit(&top);
    other->move(0, 40);
    box->setSource(&src, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    box->setDropDownRows(16);
    box->setDropDownWidth(650);
    showAndFocus(&top, box);
    QCOMPARE(box->count(), 200000);

    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    // The list may be wider than the box it belongs to, so the width is checked on the popup's own
    // window.
    QVERIFY(box->view()->window()->width() >= 650);
    box->hidePopup();

    box->setKeyValue(150000);
    QCOMPARE(box->lineEdit()->text(), QStringLiteral("Студентов Студент 150000"));
    QCOMPARE(ds[QStringLiteral("id_student")].asInteger(), 150000);
    // One past the largest key. The text must become empty and not stay on the name of key 150000.
    box->setKeyValue(200001);
    QCOMPARE(box->lineEdit()->text(), QString());

    box->lineEdit()->clear();
    // The leading "т " is the end of "Студент" and ties the digits to the start of the number.
    // Without it 119999 would match too, since it also contains 19999.
    typeText(box, QStringLiteral("т 19999"));
    QCOMPARE(offered(*box).size(), 11);   // 19999 and 199990..199999
    // Takes the first offer, and as the list is ordered by key that is 19999, not one of the
    // six-digit numbers.
    QTest::keyClick(box->searchCompleter()->popup(), Qt::Key_Return);
    QCOMPARE(box->keyValue().toInt(), 19999);

    // Left and come back to, the box lays its lists out again: the chosen
    // item is shown in the open list, and typing offers as before.
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    // Key 19999 is in row 19998, because keys start at 1 and rows at 0.
    QCOMPARE(box->view()->currentIndex().row(), 19998);
    QAbstractItemView* v = box->view();
    // Being the current item is not enough: the view must also have scrolled to it, so its
    // rectangle has to overlap the visible area.
    QTRY_VERIFY(v->viewport()->rect().intersects(v->visualRect(v->currentIndex())));
    const QRect chosen = v->visualRect(v->currentIndex()), next = v->visualRect(v->model()->index(19999, 0));
    QCOMPARE(next.left(), chosen.left());   // one under another, as first laid out
    // QRect::bottom() is the last line inside the rectangle, so an item directly below starts one
    // further down.
    QCOMPARE(next.top(), chosen.bottom() + 1);
    box->hidePopup();
    box->lineEdit()->clear();
    typeText(box, QStringLiteral("т 19999"));
    QCOMPARE(offered(*box).size(), 11);
    QTRY_VERIFY(box->searchCompleter()->popup()->isVisible());
    auto* cv = box->searchCompleter()->popup();
    // The popup must show its first offer and not stay scrolled to wherever the earlier search
    // left it.
    QVERIFY(cv->viewport()->rect().intersects(cv->visualRect(cv->model()->index(0, 0))));
}

// ---------------------------------------------------------------- DataGrid

void TestWidgets::gridTwoLevelTitles() {
    Fixture fx;
    DataGrid grid;
    grid.setDataSource(&fx.src);
    // A "|" in a title splits it into a caption shared by neighbouring columns and a caption of
    // the column's own. The field id is not listed, so the grid is expected to hide it and to
    // leave it out of columnFields().
    grid.setColumns({{QStringLiteral("name"), QStringLiteral("ФИО")},
                     {QStringLiteral("num_prikaz"), QStringLiteral("Корректировка|№ приказа")},
                     {QStringLiteral("data_prikaz"), QStringLiteral("Корректировка|дата")},
                     {QStringLiteral("note"), QStringLiteral("Примечание")}});
    QCOMPARE(grid.columnFields(),
             (QStringList{QStringLiteral("name"), QStringLiteral("num_prikaz"), QStringLiteral("data_prikaz"),
                          QStringLiteral("note")}));
    QVERIFY(grid.isColumnHidden(grid.columnOfField(QStringLiteral("id"))));

    GroupHeaderView* h = grid.groupHeader();
    const int num = grid.columnOfField(QStringLiteral("num_prikaz"));
    const int dat = grid.columnOfField(QStringLiteral("data_prikaz"));
    const int name = grid.columnOfField(QStringLiteral("name"));
    QVERIFY(h->isTwoLevel());
    QCOMPARE(h->groupCaption(num), QStringLiteral("Корректировка"));
    QCOMPARE(h->subCaption(dat), QStringLiteral("дата"));
    // A title without "|" belongs to no group: the group caption is empty and the whole title
    // counts as the lower caption.
    QCOMPARE(h->groupCaption(name), QString());
    QCOMPARE(h->subCaption(name), QStringLiteral("ФИО"));
    // The span is a pair of visual positions, first and last, and is the same from whichever
    // column of the group it is asked.
    const auto span = h->groupSpan(num);
    QCOMPARE(span.first, h->visualIndex(num));
    QCOMPARE(span.second, h->visualIndex(dat));
    QCOMPARE(h->groupSpan(dat), span);

    grid.resize(700, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    const int twoLevel = h->height();
    // A hidden column between two of a group does not split the group.
    grid.setColumnVisible(QStringLiteral("id"), true);
    // Lists id between the two columns of the group and gives it a plain title. The span from
    // num_prikaz must still reach data_prikaz.
    grid.setColumns({{QStringLiteral("num_prikaz"), QStringLiteral("Корректировка|№ приказа")},
                     {QStringLiteral("id"), QStringLiteral("Код"), 0, false, false, {}, false},
                     {QStringLiteral("data_prikaz"), QStringLiteral("Корректировка|дата")}});
    QCOMPARE(h->groupSpan(num).second, h->visualIndex(dat));
    // Grabbing the widget paints it, which runs the header's drawing code over the group with the
    // column inside.
    QVERIFY(!grid.grab().isNull());

    // Without any "|" the header is one line high.
    grid.setColumnTitle(QStringLiteral("num_prikaz"), QStringLiteral("№ приказа"));
    grid.setColumnTitle(QStringLiteral("data_prikaz"), QStringLiteral("дата"));
    QVERIFY(!h->isTwoLevel());
    // The height is waited for because the header is laid out again only after the titles have
    // changed.
    QTRY_VERIFY(h->height() < twoLevel);
}

void TestWidgets::gridReadOnly_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("editable");
    // The first three cases forbid editing at three levels, and each has to be enough by itself.
    // In all of them isColumnReadOnly() must say so for the column asked about.
    QTest::newRow("column read-only") << QStringLiteral("column") << false;
    QTest::newRow("grid read-only") << QStringLiteral("grid") << false;
    QTest::newRow("field read-only") << QStringLiteral("field") << false;
    QTest::newRow("editable") << QStringLiteral("none") << true;
}

void TestWidgets::gridReadOnly() {
    QFETCH(QString, how);
    QFETCH(bool, editable);
    Fixture fx;
    if (how == QLatin1String("field")) {
        // The fields are declared while the dataset is closed and come into force when it opens.
        // The last argument makes id and name read-only, while note stays open to editing.
        fx.people.close();
        fx.people.addDataField(QStringLiteral("id"), FieldType::Integer, 0, true);
        fx.people.addDataField(QStringLiteral("name"), FieldType::String, 50, true);
        fx.people.addDataField(QStringLiteral("note"), FieldType::String, 50);
        fx.people.open();
    }
    DataGrid grid;
    grid.setDataSource(&fx.src);
    // Lets a typed letter start the editor. Without it the read-only cases would pass even if
    // nothing were protected.
    grid.setEditTriggers(QAbstractItemView::AllEditTriggers);
    if (how == QLatin1String("column"))
        grid.setColumnReadOnly(QStringLiteral("name"), true);
    if (how == QLatin1String("grid"))
        grid.setReadOnly(true);
    grid.show();
    QApplication::setActiveWindow(&grid);
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();

    const QModelIndex cell = fx.src.index(1, grid.columnOfField(QStringLiteral("name")));
    grid.setCurrentIndex(cell);
    QCOMPARE(fx.people.recNo(), 1);
    // The letter goes to whatever holds the focus inside the grid, or to the grid itself if
    // nothing does.
    typeText(grid.focusWidget() ? grid.focusWidget() : &grid, QStringLiteral("Я"));
    QCOMPARE(grid.isEditing(), editable);
    QCOMPARE(grid.isColumnReadOnly(QStringLiteral("name")), !editable);
    if (editable) {
        QWidget* editor = QApplication::focusWidget();
        QVERIFY(qobject_cast<QLineEdit*>(editor));
        // The first letter both opened the editor and was put into it, so three more letters make
        // "Яков".
        typeText(editor, QStringLiteral("ков"));
        QTest::keyClick(editor, Qt::Key_Return);   // the delegate commits on the next turn
        QTRY_COMPARE(fx.people[QStringLiteral("name")].asString(), QStringLiteral("Яков"));
        // The editor hands its text to the dataset but does not store it: the row is still being
        // edited.
        QCOMPARE(fx.people.state(), DatasetState::Edit);
        // Leaving the row posts it.
        grid.setCurrentIndex(fx.src.index(2, cell.column()));
        QCOMPARE(fx.people.state(), DatasetState::Browse);
        // Read from the table over the connection, since the dataset would show the new name even
        // if it had not been stored.
        QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT name FROM person WHERE id = 20")).toString(),
                 QStringLiteral("Яков"));
    } else {
        QCOMPARE(fx.people.state(), DatasetState::Browse);
        QCOMPARE(fx.people[QStringLiteral("name")].asString(), kNames[1]);
    }
}

void TestWidgets::gridSortMarkerCycle() {
    Fixture fx;
    DataGrid grid;
    grid.setDataSource(&fx.src);
    // Selecting single cells in extended mode is the setting in which a click on a header would
    // normally select a whole column, so the check at the end means something.
    grid.setSelectionBehavior(QAbstractItemView::SelectItems);
    grid.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The fifth value gives a title its button: name and note have one and id has none.
    grid.setColumns({{QStringLiteral("name"), QStringLiteral("ФИО"), 0, true, true},
                     {QStringLiteral("note"), QStringLiteral("Примечание"), 0, false, true},
                     {QStringLiteral("id"), QStringLiteral("Код")}});
    grid.resize(600, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    fx.people.moveTo(3);

    QStringList clicked;
    QList<SortMarker> seen;
    connect(&grid, &DataGrid::titleClicked, &grid, [&](const QString& f) {
        clicked << f;
        // Asked during the signal, so the list records which marker a handler finds when it
        // decides how to sort.
        seen << grid.sortMarker(f);
    });
    auto clickTitle = [&](const QString& f) {
        GroupHeaderView* h = grid.groupHeader();
        const int c = grid.columnOfField(f);
        // Aims at the middle of the section, away from the edges where a drag would resize it. The
        // position is worked out anew for each click.
        const QPoint p(h->sectionViewportPosition(c) + h->sectionSize(c) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, p);
    };

    const QString name = QStringLiteral("name"), note = QStringLiteral("note");
    clickTitle(name);
    QCOMPARE(grid.sortMarker(name), SortMarker::First);
    // After the first click the marker switches between First and Second and does not return to
    // None by itself; it is cleared when another title takes it over, as the click on note shows.
    clickTitle(name);
    QCOMPARE(grid.sortMarker(name), SortMarker::Second);
    clickTitle(name);
    QCOMPARE(grid.sortMarker(name), SortMarker::First);
    clickTitle(note);
    QCOMPARE(grid.sortMarker(note), SortMarker::First);
    QCOMPARE(grid.sortMarker(name), SortMarker::None);
    clickTitle(QStringLiteral("id"));   // no title button: no signal, markers stay
    QCOMPARE(grid.sortMarker(note), SortMarker::First);

    QCOMPARE(clicked, (QStringList{name, name, name, note}));
    // The handler sees the marker as it was before the click.
    QCOMPARE(seen, (QList<SortMarker>{SortMarker::None, SortMarker::First, SortMarker::Second, SortMarker::None}));
    // Title clicks neither move the row nor select a column.
    QCOMPARE(fx.people.recNo(), 3);
    QCOMPARE(grid.currentIndex().row(), 3);
}

// Grid, box and dataset each move once, and the other two have to follow. The position must go
// round all three without being sent back and undone.
void TestWidgets::gridFollowsDatasetBothWays() {
    Fixture fx;
    DataGrid grid;
    grid.setDataSource(&fx.src);
    LookupBox box;
    box.setSource(&fx.src, QStringLiteral("id"), QStringLiteral("name"));
    box.setFollowsDataset(true);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QCOMPARE(grid.currentIndex().row(), 0);
    fx.people.moveTo(4);
    QCOMPARE(grid.currentIndex().row(), 4);
    QCOMPARE(box.keyValue().toInt(), idOf(4));

    grid.setCurrentIndex(fx.src.index(2, 1));
    QCOMPARE(fx.people.recNo(), 2);
    QCOMPARE(box.keyValue().toInt(), idOf(2));

    box.choose(5);
    QCOMPARE(fx.people.recNo(), 5);
    QCOMPARE(grid.currentIndex().row(), 5);

    fx.people.requery();   // stays on the key it stood on
    QCOMPARE(grid.currentIndex().row(), fx.people.recNo());
}

void TestWidgets::gridKeepsColumnSettingsAcrossReopen() {
    Fixture fx;
    DataGrid grid;
    grid.setDataSource(&fx.src);
    grid.setColumns({{QStringLiteral("note"), QStringLiteral("Примечание"), 140},
                     {QStringLiteral("name"), QStringLiteral("ФИО"), 220, true}});
    // Changes the width after setColumns() has set 140, so the later check for 150 shows that the
    // current setting survives and not the initial one.
    grid.setColumnWidth(QStringLiteral("note"), 150);
    fx.people.close();
    // The new query returns the fields in another order, so settings kept by column number would
    // end up on the wrong field. They have to be tied to the field name.
    fx.people.setSql(QStringLiteral("SELECT name, id, note FROM person ORDER BY name"));
    fx.people.open();
    QCOMPARE(grid.columnFields(), (QStringList{QStringLiteral("note"), QStringLiteral("name")}));
    QCOMPARE(grid.columnWidth(QStringLiteral("note")), 150);
    QCOMPARE(grid.columnWidth(QStringLiteral("name")), 220);
    QCOMPARE(grid.columnTitle(QStringLiteral("name")), QStringLiteral("ФИО"));
    QVERIFY(grid.isColumnReadOnly(QStringLiteral("name")));
}

// ---------------------------------------------------------------- Navigator

void TestWidgets::gridLookupColumnWritesKey() {
    Fixture fx;
    fx.conn.exec(QStringLiteral("CREATE TABLE grade (gid INTEGER PRIMARY KEY, title VARCHAR(20))"));
    fx.conn.exec(QStringLiteral("INSERT INTO grade VALUES (1, 'первый'), (2, 'второй')"));
    // The column is added after the fixture has opened the table, so the dataset does not have it
    // until it is closed, given its fields and opened again.
    fx.conn.exec(QStringLiteral("ALTER TABLE person ADD COLUMN gid INTEGER"));
    fx.conn.exec(QStringLiteral("UPDATE person SET gid = 1"));
    Dataset grades(&fx.conn, QStringLiteral("grades"));
    grades.setTable(QStringLiteral("grade"), QStringLiteral("gid"), QStringLiteral("gid"));
    fx.people.close();
    fx.people.addDataField(QStringLiteral("id"), FieldType::Integer, 0, true);
    fx.people.addDataField(QStringLiteral("name"), FieldType::String, 50);
    fx.people.addDataField(QStringLiteral("gid"), FieldType::Integer);
    // The field grade stores nothing of its own: it takes the person's gid, finds that gid in
    // grades and shows the title found there.
    fx.people.addLookupField(QStringLiteral("grade"), QStringLiteral("gid"), &grades, QStringLiteral("gid"),
                             QStringLiteral("title"), 20);
    // Keyed on a read-only field: stays read-only.
    fx.people.addLookupField(QStringLiteral("by_id"), QStringLiteral("id"), &grades, QStringLiteral("gid"),
                             QStringLiteral("title"), 20);
    fx.people.open();
    QAbstractItemModelTester tester(&fx.src, QAbstractItemModelTester::FailureReportingMode::QtTest);

    DataGrid grid;
    grid.setDataSource(&fx.src);
    grid.show();
    QApplication::setActiveWindow(&grid);
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QVERIFY(grid.isColumnReadOnly(QStringLiteral("by_id")));
    QVERIFY(!grid.isColumnReadOnly(QStringLiteral("grade")));
    QVERIFY(!(fx.src.flags(fx.src.index(0, grid.columnOfField(QStringLiteral("by_id")))) & Qt::ItemIsEditable));

    const QModelIndex cell = fx.src.index(2, grid.columnOfField(QStringLiteral("grade")));
    // The cell shows the title, and under the Key role it gives the gid behind it.
    QCOMPARE(cell.data(DataRole::Key).toInt(), 1);
    grid.setCurrentIndex(cell);
    // Calls the one-argument edit() through the base class, which opens the editor without a key
    // press or a click.
    static_cast<QAbstractItemView&>(grid).edit(cell);
    auto* box = qobject_cast<QComboBox*>(QApplication::focusWidget());
    QVERIFY(box);
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->currentText(), QStringLiteral("первый"));
    box->setCurrentIndex(1);
    // Setting the index by code does not make a combo box send activated, so it is sent by hand to
    // act as the user's choice.
    emit box->activated(1);
    // Choosing a title writes the key into gid, and the shown title then follows from it. Both
    // have changed before anything is posted.
    QCOMPARE(fx.people[QStringLiteral("gid")].asInteger(), 2);
    QCOMPARE(fx.people[QStringLiteral("grade")].asString(), QStringLiteral("второй"));
    QCOMPARE(cell.data().toString(), QStringLiteral("второй"));
    QCOMPARE(fx.people.state(), DatasetState::Edit);
    fx.people.post();
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT gid FROM person WHERE id = 30")).toInt(), 2);
    // All six rows started with gid 1, so exactly one row with 2 means that the update reached
    // just the row being edited.
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT COUNT(*) FROM person WHERE gid = 2")).toInt(), 1);
}

void TestWidgets::navigatorStates() {
    Fixture fx;
    Navigator nav;
    nav.setButtons({NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last, NavButton::Insert,
                    NavButton::Delete, NavButton::Edit, NavButton::Post, NavButton::Cancel, NavButton::Refresh});
    nav.setDataSource(&fx.src);
    auto on = [&](NavButton b) { return nav.button(b)->isEnabled(); };

    // The dataset has just opened on its first row, so there is nowhere to go back to.
    QVERIFY(!on(NavButton::First) && !on(NavButton::Prior));
    QVERIFY(on(NavButton::Next) && on(NavButton::Last));
    QVERIFY(on(NavButton::Insert) && on(NavButton::Delete) && on(NavButton::Edit) && on(NavButton::Refresh));
    QVERIFY(!on(NavButton::Post) && !on(NavButton::Cancel));

    nav.click(NavButton::Last);
    QCOMPARE(fx.people.recNo(), kNames.size() - 1);
    QVERIFY(on(NavButton::First) && !on(NavButton::Next) && !on(NavButton::Last));
    nav.click(NavButton::Prior);
    // Row 4 has id 50, which is the row the edit below changes and the query then reads.
    QCOMPARE(fx.people.recNo(), kNames.size() - 2);

    nav.click(NavButton::Edit);
    QCOMPARE(fx.people.state(), DatasetState::Edit);
    // While a row is being edited, Post and Cancel trade places with Edit and Refresh.
    QVERIFY(on(NavButton::Post) && on(NavButton::Cancel) && !on(NavButton::Edit) && !on(NavButton::Refresh));
    fx.people[QStringLiteral("note")] = QStringLiteral("изменено");
    nav.click(NavButton::Post);
    QCOMPARE(fx.people.state(), DatasetState::Browse);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT note FROM person WHERE id = 50")).toString(),
             QStringLiteral("изменено"));

    nav.click(NavButton::Insert);
    QCOMPARE(fx.people.state(), DatasetState::Insert);
    QVERIFY(on(NavButton::Post) && on(NavButton::Cancel));
    nav.click(NavButton::Cancel);
    // Cancelling an insert must take the new row away again.
    QCOMPARE(fx.people.recordCount(), kNames.size());

    fx.people.setReadOnly(true);
    fx.people.requery();
    QVERIFY(!on(NavButton::Insert) && !on(NavButton::Delete) && !on(NavButton::Edit));
    fx.people.close();
    // With the dataset closed no button may stay enabled, Insert and Refresh included.
    for (NavButton b : nav.buttons())
        QVERIFY(!on(b));

    // A button the window did not list does nothing.
    fx.people.setReadOnly(false);
    fx.people.open();
    nav.setButtons({NavButton::Post, NavButton::Cancel});
    // The dataset stands on row 0 after opening. If this click worked it would go to the last row,
    // so a row number of 0 shows that it was ignored.
    nav.click(NavButton::Last);
    QCOMPARE(fx.people.recNo(), 0);
    // A button that was not listed still exists and can be asked for; it is hidden, not deleted.
    QVERIFY(nav.button(NavButton::Last)->isHidden());
}

void TestWidgets::navigatorDelete() {
    Fixture fx;
    Navigator nav;
    nav.setDataSource(&fx.src);
    bool answer = false;
    int asked = 0;
    // Captures answer by reference, so the same callback refuses the first time and agrees the
    // second.
    nav.setConfirmDelete([&] {
        ++asked;
        return answer;
    });
    fx.people.moveTo(1);
    nav.click(NavButton::Delete);
    QCOMPARE(asked, 1);
    // The question was asked and answered with no, so the row has to stay.
    QCOMPARE(fx.people.recordCount(), kNames.size());
    answer = true;
    nav.click(NavButton::Delete);
    QCOMPARE(fx.people.recordCount(), kNames.size() - 1);
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT COUNT(*) FROM person WHERE id = 20")).toInt(), 0);
}

void TestWidgets::navigatorFailedPostKeepsEdit() {
    Fixture fx;
    QStringList errors;
    // The guard wraps what a button does: it returns true if the body ran through and false if it
    // threw, keeping the error's text. Nothing is thrown further, so the click returns normally.
    widgetguard::setGuard([&](const std::function<void()>& body) {
        try {
            body();
            return true;
        } catch (const DbError& e) {
            errors << e.text();
        }
        return false;
    });
    // Throws before the row is written, so the edit is still open and its values are not lost.
    fx.people.beforePost = [](Dataset&) { throw DbError(QStringLiteral("нельзя")); };
    Navigator nav;
    nav.setDataSource(&fx.src);
    nav.click(NavButton::Edit);
    fx.people[QStringLiteral("note")] = QStringLiteral("x");
    nav.click(NavButton::Post);
    // The guard is set for the whole program and holds a reference to the local list of errors, so
    // it has to be removed before this function ends. It is done ahead of the checks because a
    // failed QCOMPARE returns at once.
    widgetguard::setGuard({});
    QCOMPARE(errors, QStringList{QStringLiteral("нельзя")});
    QCOMPARE(fx.people.state(), DatasetState::Edit);
    // Post stays enabled so that the user can correct the row and try again.
    QVERIFY(nav.button(NavButton::Post)->isEnabled());
}

// ---------------------------------------------------------------- small ones

void TestWidgets::checkListBox() {
    CheckListBox list;
    list.addEntry(kNames[0], 10);
    list.addEntry(kNames[1], 20);
    list.addEntry(kNames[2], 30);
    // Created after the entries are added, so adding them is not counted.
    QSignalSpy spy(&list, &CheckListBox::checkedChanged);
    QCOMPARE(list.checkedCount(), 0);
    list.setChecked(1, true);
    QCOMPARE(list.checkedKeys(), QVariantList{20});
    list.setAllChecked(true);
    QCOMPARE(list.checkedPositions(), (QList<int>{0, 1, 2}));
    list.setAllChecked(false);
    QCOMPARE(list.checkedCount(), 0);
    // One signal for each entry that really changes: 1 for the single check, 2 for checking all,
    // as entry 1 was already checked, and 3 for unchecking all.
    QCOMPARE(spy.count(), 1 + 2 + 3);
    QCOMPARE(list.texts(), kNames.mid(0, 3));
    QCOMPARE(list.key(2).toInt(), 30);
}

void TestWidgets::dbEditAndLabel() {
    Fixture fx;
    QWidget top;
    auto* label = new DbLabel(&top);
    auto* edit = new DbEdit(&top);
    label->setDataSource(&fx.src, QStringLiteral("name"));
    edit->setDataSource(&fx.src, QStringLiteral("note"));
    showAndFocus(&top, edit);
    QCOMPARE(label->text(), kNames[0]);
    QCOMPARE(edit->text(), QStringLiteral("заметка 0"));
    fx.people.moveTo(2);
    QCOMPARE(label->text(), kNames[2]);
    QCOMPARE(edit->text(), QStringLiteral("заметка 2"));

    edit->selectAll();
    typeText(edit, QStringLiteral("новая"));
    // Typing by itself puts the dataset into Edit, and the text reaches the field as it is typed,
    // before the focus leaves and before anything is posted.
    QCOMPARE(fx.people.state(), DatasetState::Edit);
    QCOMPARE(fx.people[QStringLiteral("note")].asString(), QStringLiteral("новая"));
    fx.people.post();
    QCOMPARE(fx.conn.scalar(QStringLiteral("SELECT note FROM person WHERE id = 30")).toString(),
             QStringLiteral("новая"));

    // Without automatic editing the control may not start an edit, so the typed sign must change
    // neither the state nor the text.
    edit->setAutoEdit(false);
    typeText(edit, QStringLiteral("!"));
    QCOMPARE(fx.people.state(), DatasetState::Browse);
    QCOMPARE(edit->text(), QStringLiteral("новая"));

    fx.people.close();
    QCOMPARE(label->text(), QString());
    // With no row to write to, the edit refuses input and the label falls back to an empty text.
    QVERIFY(edit->isReadOnly());
}

// Supplies main() with a QApplication. The moc output is included after it because a class with
// Q_OBJECT is declared here in a source file and not in a header.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
