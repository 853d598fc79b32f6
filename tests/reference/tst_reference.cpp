// The reference windows opened from the main window's toolbar on the demo
// database: accounts, targets of payment and the visibility of specialities.
#include "CashdeskFixture.h"
#include "DataGrid.h"
#include "FieldCap.h"
#include "Navigator.h"
#include "ReferenceWindows.h"
#include "SpecialityVisibility.h"
#include "Accounts.h"
#include "Targets.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QHeaderView>

using namespace cashdesk_test;

namespace {

// One fixed moment that start() hands to the session, so no test depends on the day it is run.
const QDateTime kAutumn(QDate(2026, 10, 15), QTime(10, 20, 30));

// Demo rows of cash desk 1.
constexpr int kTuitionAccount = 1;   // 413110 Доходы от обучения, no second account
// Has a second account, unlike account 1, so moving a target from 1 to 2 must change both account
// columns.
constexpr int kHostelAccount = 2;    // 413120 Доходы общежития / 351200 НДС к уплате
constexpr int kTuitionTarget = 1;    // account 1
// Absent from the main window's selector at the start, which makes it the row for testing that a
// target can join it.
constexpr int kHiddenTarget = 11;    // "Прочие поступления (архив)", is_visible 0
// Several checks below repeat this id as a literal 2 in their SQL; the two must stay in step.
constexpr int kLawFaculty = 2;       // four specialities, one hidden

// Titles come in the order of columnFields(), so comparing the list checks the column order as
// well as the wording.
QStringList gridTitles(DataGrid* grid)
{
    QStringList out;
    for (const QString& f : grid->columnFields())
        out << grid->columnTitle(f);
    return out;
}

// Writes a cell as the grid's editor would.
void setCell(DataGrid* grid, const QString& field, const QVariant& value)
{
    // The cell is taken at the current row, so the caller has to insert or locate the row first.
    // The write puts a browsed dataset into Edit and stays pending until a post.
    DataSource* src = grid->dataSource();
    const QModelIndex cell = src->index(src->currentRow(), src->columnOfField(field));
    // On failure this returns from setCell only: the test is marked failed, but the caller goes on
    // with its next statement.
    QVERIFY2(src->setData(cell, value, Qt::EditRole), qPrintable(field));
}

// Reads the model's display text, before the grid applies its own number format; shownCell gives
// the formatted text.
QString cellText(DataGrid* grid, const QString& field)
{
    DataSource* src = grid->dataSource();
    return src->index(src->currentRow(), src->columnOfField(field)).data().toString();
}

// As painted, at the current row.
QString shownCell(DataGrid* grid, const QString& field)
{
    DataSource* src = grid->dataSource();
    return grid->shownText(src->index(src->currentRow(), src->columnOfField(field)));
}

// Writes the opposite of the current check state, so it works whichever way the row is set. Like
// setCell, it changes the current row and leaves the change unposted.
void toggleCheck(DataGrid* grid, const QString& field)
{
    DataSource* src = grid->dataSource();
    const QModelIndex cell = src->index(src->currentRow(), src->columnOfField(field));
    const bool on = cell.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    QVERIFY(src->setData(cell, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole));
}

} // namespace

// A test starts a session, registers with the runner what to do in the expected window, then calls
// the main window's button handler. The window opens inside that call, the registered function
// works in it, and the handler returns once it has closed; what was saved is then checked in the
// database. The checks in the window sit in an inner lambda without a result, because a failing
// QCOMPARE or QVERIFY does a plain return, which a function returning int could not compile. The
// outer lambda then still returns 0.
class TestReference : public QObject {
    Q_OBJECT

    Session s;
    // Valid between start() and cleanup(), as the form belongs to the session.
    TForm1& f() { return *s.form; }

    void start(const QStringList& setupSql = {})
    {
        // setupSql goes in with the start, so a test can alter demo rows before a window reads
        // them. Statements run after start() meet datasets that are already there.
        s.start(kAutumn, setupSql);
        TForm1::ToolWindows w;
        w.targets = showTargetsWindow;
        w.accounts = showAccountsWindow;
        w.specialities = showSpecialitiesWindow;
        // The hooks are static in TForm1 and outlive the session, which is why cleanup() sets them
        // back to empty ones.
        TForm1::setToolWindows(w);
    }

    // From now on the server refuses this kind of write to the table.
    void refuse(const QString& table, const QString& op)
    {
        // PostgreSQL triggers can only call a function, so one is created first, with the quotes
        // doubled inside its quoted body; SQLite takes the body inline. For shet and UPDATE both
        // report "shet refused", and the tests look for the word "refused". The names are fixed,
        // so a second call in the same database would fail on the CREATE.
        if (s.postgres()) {
            s.db().exec(QStringLiteral("CREATE FUNCTION refuse_write() RETURNS trigger LANGUAGE plpgsql AS "
                                       "'BEGIN RAISE EXCEPTION ''%1 refused''; END'").arg(table));
            s.db().exec(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2 FOR EACH ROW "
                                       "EXECUTE FUNCTION refuse_write()").arg(op, table));
        } else {
            // ABORT undoes the statement that fired the trigger, so the row keeps its old values.
            // arg() fills both places of %2 with the table name.
            s.db().exec(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2 "
                                       "BEGIN SELECT RAISE(ABORT, '%2 refused'); END").arg(op, table));
        }
    }

    // rowOfKey() is negative for a key that is not listed. This looks at the main window's own
    // list, not at the dataset behind the targets window.
    bool inTargetSelector(int id) { return f().Uslug_DBLookupComboBox->listModel()->rowOfKey(id) >= 0; }

private slots:
    // A skip raised in initTestCase passes over the whole class, so the single tests need no check
    // of their own.
    void initTestCase() { if (kOnPostgres) ZKR_SKIP_WITHOUT_POSTGRES(); }
    // Qt Test runs this after each test function and each data row, failed ones included, so the
    // next one starts with a new session and no hooks.
    void cleanup()
    {
        TForm1::setToolWindows({});
        s.stop();
    }

    // ------------------------------------------------------------ accounts

    void accountAddAndEdit()
    {
        start();
        Dataset* shet = DM_Smeta->ADOT_Shet;
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        // Counted before the window opens; the demo data can grow without breaking the "one more"
        // check below.
        const int before = s.count(QStringLiteral("shet"));
        // Filled inside the window and used after it has closed, to find the new row in the
        // database.
        int newId = 0;
        // Has to be registered before SpeedButton2Click(), since that call does not return until
        // the window is closed.
        s.runner->expect<TForm7>([&](TForm7& w) {
            [&] {
                QCOMPARE(w.windowTitle(), QStringLiteral("Счёт"));
                QCOMPARE(w.size(), QSize(900, 385));
                QCOMPARE(gridTitles(w.DBGridEh1),
                         QStringList({"Счёт 1", "Наименование счёта 1", "Счёт 2", "Наименование счёта 2"}));
                QVERIFY(w.DBGridEh1->horizontalHeader()->font().bold());
                QCOMPARE(w.DBNavigator->buttons().size(), 9);
                // The targets follow the accounts while the window is open.
                QCOMPARE(usl->sort(), QStringLiteral("Shet"));

                // A new account through the navigator.
                w.DBNavigator->click(NavButton::Insert);
                QCOMPARE(shet->state(), DatasetState::Insert);
                setCell(w.DBGridEh1, QStringLiteral("shet"), QStringLiteral("413999"));
                setCell(w.DBGridEh1, QStringLiteral("n_shet"), QStringLiteral("Пожертвования"));
                setCell(w.DBGridEh1, QStringLiteral("shet2"), QStringLiteral("351999"));
                // The apostrophes would end a text literal if the value were pasted into an SQL
                // statement, so this name shows that it reaches the table unchanged.
                setCell(w.DBGridEh1, QStringLiteral("n_shet2"), QStringLiteral("Фонд 'развития'"));
                w.DBNavigator->click(NavButton::Post);
                QCOMPARE(shet->state(), DatasetState::Browse);
                // Read after the post, when the new row has its key.
                newId = shet->fieldByName(QStringLiteral("id_shet")).asInteger();
                // The text is put together from two fields as number(name): 413999 and
                // Пожертвования give 413999(Пожертвования).
                QCOMPARE(shet->fieldByName(QStringLiteral("Normal_Shet")).asString(),
                         QStringLiteral("413999(Пожертвования)"));
                QCOMPARE(shet->fieldByName(QStringLiteral("Normal_Shet2")).asString(),
                         QStringLiteral("351999(Фонд 'развития')"));

                // An edit of the hostel account's name.
                QVERIFY(shet->locate(QStringLiteral("id_shet"), kHostelAccount));
                // Writing to a row in Browse starts the edit by itself; no Edit button is pressed.
                setCell(w.DBGridEh1, QStringLiteral("n_shet"), QStringLiteral("Доходы общежитий"));
                QCOMPARE(shet->state(), DatasetState::Edit);
                w.DBNavigator->click(NavButton::Post);
                QCOMPARE(shet->state(), DatasetState::Browse);
            }();
            return 0;
        });
        f().SpeedButton2Click();
        // The checks above run only if the window opens, so this makes sure that it did, exactly
        // once.
        QCOMPARE(s.runner->windows().size(), 1);
        QVERIFY(s.prompter->messages().isEmpty());
        // Sorting by account lasts as long as the window; after closing, the targets are back in
        // order of their names.
        QCOMPARE(usl->sort(), QStringLiteral("Uslugi"));

        QCOMPARE(s.count(QStringLiteral("shet")), before + 1);
        const QVariantMap id{{QStringLiteral("id"), newId}};
        // The cash desk was not typed in the window: a new account gets the current one when it is
        // saved.
        QCOMPARE(s.scalar(QStringLiteral("SELECT id_kassa FROM shet WHERE id_shet = :id"), id).toInt(),
                 DM_Smeta->CurrentKassaId);
        QCOMPARE(s.scalar(QStringLiteral("SELECT n_shet2 FROM shet WHERE id_shet = :id"), id).toString(),
                 QStringLiteral("Фонд 'развития'"));
        QCOMPARE(s.scalar(QStringLiteral("SELECT n_shet FROM shet WHERE id_shet = 2")).toString(),
                 QStringLiteral("Доходы общежитий"));
        // Editing the name must not move the account to another cash desk.
        QCOMPARE(s.scalar(QStringLiteral("SELECT id_kassa FROM shet WHERE id_shet = 2")).toInt(), 1);
        // The hostel target shows the new name at once.
        QVERIFY(usl->locate(QStringLiteral("id_uslug"), 3));
        // Target 3 belongs to account 2. The target row itself was not written, so its account
        // text has to come from the changed account.
        QCOMPARE(usl->fieldByName(QStringLiteral("Shet")).asString(), QStringLiteral("413120(Доходы общежитий)"));
    }

    // A failing delete or post is reported and the row stays; the window does
    // not close on a change it could not save.
    void accountErrorsKeepTheRow()
    {
        start();
        // Only updates are refused, so the deletion below fails for its own reason, the foreign
        // key.
        refuse(QStringLiteral("shet"), QStringLiteral("UPDATE"));
        Dataset* shet = DM_Smeta->ADOT_Shet;
        const int before = s.count(QStringLiteral("shet"));
        s.runner->expect<TForm7>([&](TForm7& w) {
            [&] {
                // Account 1 is used by targets: the foreign key refuses its deletion.
                QVERIFY(shet->locate(QStringLiteral("id_shet"), kTuitionAccount));
                w.DBNavigator->click(NavButton::Delete);
                QCOMPARE(s.prompter->messages().size(), 1);
                QCOMPARE(s.prompter->last().icon, PromptIcon::Error);
                // The failed deletion leaves the cursor on the same account, which the edit below
                // relies on.
                QCOMPARE(shet->fieldByName(QStringLiteral("id_shet")).asInteger(), kTuitionAccount);

                setCell(w.DBGridEh1, QStringLiteral("n_shet"), QStringLiteral("Новое имя"));
                w.DBNavigator->click(NavButton::Post);
                QCOMPARE(s.prompter->messages().size(), 2);
                QVERIFY(s.prompter->last().text.contains(QStringLiteral("refused")));
                // A failed post does not drop the edit: the typed name is kept and can be
                // corrected or cancelled.
                QCOMPARE(shet->state(), DatasetState::Edit);
                // Closing tries the post again and stays open.
                w.reject();
                // The third message comes from the post that closing tries: one for the deletion,
                // one for Post, one for this.
                QCOMPARE(s.prompter->messages().size(), 3);
                QVERIFY(w.isVisible());
                // Without Cancel the row would still be in Edit when the function returns, and
                // closing would run into the refused post again.
                w.DBNavigator->click(NavButton::Cancel);
                QCOMPARE(shet->state(), DatasetState::Browse);
            }();
            return 0;
        });
        f().SpeedButton2Click();
        // Still three, so the final close had nothing left to save.
        QCOMPARE(s.prompter->messages().size(), 3);
        QCOMPARE(s.count(QStringLiteral("shet")), before);
        QCOMPARE(s.scalar(QStringLiteral("SELECT n_shet FROM shet WHERE id_shet = 1")).toString(),
                 QStringLiteral("Доходы от обучения"));
        // The dataset has to agree with the table: Cancel brought back the old name in memory too.
        QCOMPARE(shet->fieldByName(QStringLiteral("n_shet")).asString(), QStringLiteral("Доходы от обучения"));
    }

    // ------------------------------------------------------------ targets

    void newTargetPercentages_data()
    {
        // A null QVariant stands for a percentage the user leaves untouched, which is not the same
        // as typing 0.
        QTest::addColumn<QVariant>("proc1");
        QTest::addColumn<QVariant>("proc2");
        QTest::newRow("both empty") << QVariant() << QVariant();
        QTest::newRow("first given") << QVariant(12.5) << QVariant();
        QTest::newRow("both given") << QVariant(7.25) << QVariant(3.0);
    }
    void newTargetPercentages()
    {
        QFETCH(QVariant, proc1);
        QFETCH(QVariant, proc2);
        start();
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        int newId = 0;
        s.runner->expect<TUslugi_Form>([&](TUslugi_Form& w) {
            [&] {
                w.DBNavigator->click(NavButton::Insert);
                setCell(w.DBGridEh1, QStringLiteral("uslugi"), QStringLiteral("Новая услуга"));
                // Nothing is written for a null, so the field reaches the post empty and the saved
                // 0 has to come from the program.
                if (!proc1.isNull())
                    setCell(w.DBGridEh1, QStringLiteral("proc1"), proc1);
                if (!proc2.isNull())
                    setCell(w.DBGridEh1, QStringLiteral("proc2"), proc2);
                // A target with is_visible 0 is left out of the selectors, and the last check of
                // this test would fail.
                setCell(w.DBGridEh1, QStringLiteral("is_visible"), true);
                w.DBNavigator->click(NavButton::Post);
                QCOMPARE(usl->state(), DatasetState::Browse);
                newId = usl->fieldByName(QStringLiteral("id_uslug")).asInteger();
                // Shown with at most two decimals.
                QCOMPARE(shownCell(w.DBGridEh1, QStringLiteral("proc1")),
                         proc1.isNull() ? QStringLiteral("0") : Field::formatNumber(proc1.toDouble(), "0.##"));
            }();
            return 0;
        });
        f().Celi__BtnClick();
        QVERIFY(s.prompter->messages().isEmpty());
        QVERIFY(newId > 0);
        const QVariantMap id{{QStringLiteral("id"), newId}};
        QSqlQuery q = s.db().run(QStringLiteral("SELECT proc1, proc2, id_kassa, is_visible FROM uslugi "
                                                  "WHERE id_uslug = :id"), id);
        QVERIFY(q.next());
        QVERIFY(!q.value(0).isNull());
        QVERIFY(!q.value(1).isNull());
        // The two columns are filled independently: for "first given" the row must hold 12.5 and
        // 0.0.
        QCOMPARE(q.value(0).toDouble(), proc1.isNull() ? 0.0 : proc1.toDouble());
        QCOMPARE(q.value(1).toDouble(), proc2.isNull() ? 0.0 : proc2.toDouble());
        QCOMPARE(q.value(2).toInt(), DM_Smeta->CurrentKassaId);
        // Offered in the selectors from now on.
        QVERIFY(inTargetSelector(newId));
    }

    void percentagesShowTwoDecimals()
    {
        // The values show both sides of the format: 33.3333 is cut to 33,33, while 66.5 stays 66,5
        // with no zero added. The decimal sign on screen is a comma.
        start({QStringLiteral("UPDATE uslugi SET proc1 = 33.3333, proc2 = 66.5 WHERE id_uslug = 8")});
        s.runner->expect<TUslugi_Form>([&](TUslugi_Form& w) {
            [&] {
                QCOMPARE(w.windowTitle(), QStringLiteral("Целевые назначения"));
                QCOMPARE(w.size(), QSize(952, 403));
                QCOMPARE(gridTitles(w.DBGridEh1), QStringList({"Целевое назначение", "Процент 1", "Счёт 1",
                                                               "Процент 2", "Счёт 2", "Показывать"}));
                // The second account follows from the one chosen in Shet, so it is shown but
                // cannot be edited on its own.
                QVERIFY(w.DBGridEh1->isColumnReadOnly(QStringLiteral("Shet2__")));
                QVERIFY(!w.DBGridEh1->isColumnReadOnly(QStringLiteral("Shet")));
                QVERIFY(DM_Smeta->ADOT_Uslugi_2->locate(QStringLiteral("id_uslug"), 8));
                // The record number serves directly as the model's row, as in the editor tests
                // below.
                const int row = DM_Smeta->ADOT_Uslugi_2->recNo();
                DataSource* src = w.DBGridEh1->dataSource();
                auto shown = [&](const QString& field) {
                    return w.DBGridEh1->shownText(src->index(row, src->columnOfField(field)));
                };
                QCOMPARE(shown(QStringLiteral("proc1")), QStringLiteral("33,33"));
                QCOMPARE(shown(QStringLiteral("proc2")), QStringLiteral("66,5"));
                QCOMPARE(shown(QStringLiteral("Shet")), QStringLiteral("413130(Доходы от аренды)"));
                QCOMPARE(shown(QStringLiteral("Shet2__")), QStringLiteral("351300(Налог с продаж)"));
            }();
            return 0;
        });
        f().Celi__BtnClick();
        QCOMPARE(s.runner->windows().size(), 1);
    }

    // The grid's editor of a target's name holds what uslugi.uslugi holds.
    void pastedTargetNameIsCutToItsField()
    {
        start();
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        // Far longer than the 80 characters the field takes, so the cut is certain to happen.
        const QString pasted = QString(2000, QLatin1Char('n'));
        s.runner->expect<TUslugi_Form>([&](TUslugi_Form& w) {
            [&] {
                w.activateWindow();
                QVERIFY(usl->locate(QStringLiteral("id_uslug"), kTuitionTarget));
                DataSource* src = w.DBGridEh1->dataSource();
                const QModelIndex cell = src->index(usl->recNo(), src->columnOfField(QStringLiteral("uslugi")));
                w.DBGridEh1->setCurrentIndex(cell);
                // The cast picks the public edit(index) of the base view, which opens the cell's
                // editor.
                static_cast<QAbstractItemView*>(w.DBGridEh1)->edit(cell);
                // The editor is a child widget made by the edit() call above, so it cannot be
                // looked up any earlier.
                auto* line = w.DBGridEh1->findChild<QLineEdit*>();
                QVERIFY(line);
                QCOMPARE(line->maxLength(), 80);
                QGuiApplication::clipboard()->setText(pasted);
                line->selectAll();
                // Goes through the key press because setText() on the line would bypass the paste
                // that is being tested.
                QTest::keyClick(line, Qt::Key_V, Qt::ControlModifier);
                QCOMPARE(line->text(), pasted.left(80));
                QCoreApplication::processEvents();
                // Exactly one notice for one paste, looked for after the pending events have run.
                // The text has already been cut by then.
                QCOMPARE(s.prompter->texts(), QStringList{fieldcap::tooLongText(80)});
                QTest::keyClick(line, Qt::Key_Return);
                QCoreApplication::processEvents();   // the grid commits its editor queued
                QCOMPARE(usl->state(), DatasetState::Edit);
                w.DBNavigator->click(NavButton::Post);
                QCOMPARE(usl->state(), DatasetState::Browse);
            }();
            return 0;
        });
        f().Celi__BtnClick();
        // The cut text itself is saved: the first 80 of the 2000 letters.
        QCOMPARE(s.scalar(QStringLiteral("SELECT uslugi FROM uslugi WHERE id_uslug = %1").arg(kTuitionTarget)).toString(),
                 pasted.left(80));
    }

    // Choosing another account in the grid's list changes both account columns.
    void changingTheAccount()
    {
        start();
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        s.runner->expect<TUslugi_Form>([&](TUslugi_Form& w) {
            [&] {
                w.activateWindow();
                QVERIFY(usl->locate(QStringLiteral("id_uslug"), kTuitionTarget));
                DataSource* src = w.DBGridEh1->dataSource();
                const QModelIndex cell = src->index(usl->recNo(), src->columnOfField(QStringLiteral("Shet")));
                QCOMPARE(cell.data().toString(), QStringLiteral("413110(Доходы от обучения)"));
                // Account 1 has no second account, so number(name) has nothing on either side and
                // only the brackets remain.
                QCOMPARE(cellText(w.DBGridEh1, QStringLiteral("Shet2__")), QStringLiteral("()"));
                w.DBGridEh1->setCurrentIndex(cell);
                static_cast<QAbstractItemView*>(w.DBGridEh1)->edit(cell);
                auto* box = w.DBGridEh1->findChild<QComboBox*>();
                QVERIFY(box);
                // The list offers one entry for each account in the dataset.
                QCOMPARE(box->count(), DM_Smeta->ADOT_Shet->recordCount());
                QCOMPARE(box->currentText(), QStringLiteral("413110(Доходы от обучения)"));
                const int hostel = box->findText(QStringLiteral("413120(Доходы общежития)"));
                QVERIFY(hostel >= 0);
                box->setCurrentIndex(hostel);
                // setCurrentIndex() does not emit activated(), which Qt sends when the user picks
                // an entry, so the test emits it. The choice reaches the dataset at once, without
                // the editor being closed.
                emit box->activated(hostel);
                QCOMPARE(usl->state(), DatasetState::Edit);
                // The choice changes the stored key; both account texts below are derived from it
                // and move together before any post.
                QCOMPARE(usl->fieldByName(QStringLiteral("id_shet")).asInteger(), kHostelAccount);
                QCOMPARE(cellText(w.DBGridEh1, QStringLiteral("Shet")), QStringLiteral("413120(Доходы общежития)"));
                QCOMPARE(cellText(w.DBGridEh1, QStringLiteral("Shet2__")), QStringLiteral("351200(НДС к уплате)"));
                w.DBNavigator->click(NavButton::Post);
                QCOMPARE(usl->state(), DatasetState::Browse);
            }();
            return 0;
        });
        f().Celi__BtnClick();
        QVERIFY(s.prompter->messages().isEmpty());
        QCOMPARE(s.scalar(QStringLiteral("SELECT id_shet FROM uslugi WHERE id_uslug = 1")).toInt(), kHostelAccount);
        // The target stays in its cash desk; only its account has changed.
        QCOMPARE(s.scalar(QStringLiteral("SELECT id_kassa FROM uslugi WHERE id_uslug = 1")).toInt(), 1);
    }

    // Hidden targets are edited in the window and leave or join the selectors
    // when it closes.
    void targetVisibility_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("visibleAfter");
        // In both rows the starting state is the opposite of visibleAfter, so a toggle that did
        // nothing would fail.
        QTest::newRow("shown target hidden") << kTuitionTarget << false;
        QTest::newRow("hidden target shown") << kHiddenTarget << true;
    }
    void targetVisibility()
    {
        QFETCH(int, target);
        QFETCH(bool, visibleAfter);
        start();
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        QCOMPARE(inTargetSelector(target), !visibleAfter);
        // Taken while the filter is on, so hidden targets are not in it; inside the window the
        // same call counts them too.
        const int shownBefore = usl->recordCount();
        s.runner->expect<TUslugi_Form>([&](TUslugi_Form& w) {
            [&] {
                // The SQL count has no condition on is_visible, so equality proves that the filter
                // is off while the window is open.
                const int all = usl->recordCount();
                QCOMPARE(all, s.scalar(QStringLiteral("SELECT COUNT(*) FROM uslugi WHERE id_kassa = 1")).toInt());
                QVERIFY(usl->locate(QStringLiteral("id_uslug"), target));
                toggleCheck(w.DBGridEh1, QStringLiteral("is_visible"));
                // Post with the filter off keeps a newly hidden row in the list, so the user can
                // still change it back.
                w.DBNavigator->click(NavButton::Post);
                // Still listed while the window is open.
                QCOMPARE(usl->recordCount(), all);
                QVERIFY(usl->locate(QStringLiteral("id_uslug"), target));
            }();
            return 0;
        });
        f().Celi__BtnClick();
        QVERIFY(s.prompter->messages().isEmpty());
        QCOMPARE(s.scalar(QStringLiteral("SELECT is_visible FROM uslugi WHERE id_uslug = :id"),
                          {{QStringLiteral("id"), target}}).toInt(), visibleAfter ? 1 : 0);
        // The filter is on again after closing. Hiding target 1 gives one row fewer than before,
        // showing target 11 one more.
        QVERIFY(usl->isFiltered());
        QCOMPARE(usl->recordCount(), shownBefore + (visibleAfter ? 1 : -1));
        QCOMPARE(inTargetSelector(target), visibleAfter);
    }

    // A change left pending is saved when the window closes.
    void pendingTargetSavedOnClose()
    {
        start();
        s.runner->expect<TUslugi_Form>([&](TUslugi_Form& w) {
            [&] {
                QVERIFY(DM_Smeta->ADOT_Uslugi_2->locate(QStringLiteral("id_uslug"), 4));
                // The function ends with the row still in Edit and no Post pressed, so the save
                // can only come from closing.
                setCell(w.DBGridEh1, QStringLiteral("uslugi"), QStringLiteral("Выдача справки об обучении"));
            }();
            return 0;
        });
        f().Celi__BtnClick();
        QVERIFY(s.prompter->messages().isEmpty());
        QCOMPARE(DM_Smeta->ADOT_Uslugi_2->state(), DatasetState::Browse);
        QCOMPARE(s.scalar(QStringLiteral("SELECT uslugi FROM uslugi WHERE id_uslug = 4")).toString(),
                 QStringLiteral("Выдача справки об обучении"));
    }

    // ------------------------------------------------------------ specialities

    void specialityVisibility_data()
    {
        // The text selects the branch in the test below; each way of leaving the row must save the
        // same change.
        QTest::addColumn<QString>("how");
        QTest::newRow("Post pressed") << QStringLiteral("post");
        QTest::newRow("moved to another row") << QStringLiteral("move");
        QTest::newRow("closed without Post") << QStringLiteral("close");
        QTest::newRow("another faculty chosen") << QStringLiteral("faculty");
    }
    void specialityVisibility()
    {
        QFETCH(QString, how);
        start();
        Dataset* sv = DM_Smeta->ADOQ_SpecialVisible;
        int id = 0;
        bool wasVisible = false;
        s.runner->expect<TForm11>([&](TForm11& w) {
            [&] {
                QCOMPARE(w.windowTitle(), QStringLiteral("Видимость специальностей"));
                QCOMPARE(w.size(), QSize(670, 445));
                QCOMPARE(gridTitles(w.DBGridEh1), QStringList({"Специальность", "Видим"}));
                QCOMPARE(w.DBGridEh1->columnWidth(QStringLiteral("visible")), 83);
                QCOMPARE(w.DBNavigator->buttons(), QList<NavButton>({NavButton::Post, NavButton::Cancel}));
                QCOMPARE(w.Label1->text(), QStringLiteral("Факультет или структурное подразделение:"));
                // No faculty: no rows.
                QVERIFY(!sv->isActive());
                // The dataset is closed here, and the grid has to cope with that by showing
                // nothing.
                QCOMPARE(w.DBGridEh1->model()->rowCount(), 0);

                PICK(w.Faculty_Lookup, kLawFaculty);
                QVERIFY(sv->isActive());
                // Counted without regard to visible, since hidden specialities must be listed here
                // to be switched on again.
                QCOMPARE(sv->recordCount(), s.scalar(QStringLiteral("SELECT COUNT(*) FROM com_sfe WHERE id_faculty = 2")).toInt());
                QVERIFY(sv->fieldByName(QStringLiteral("p25_2")).asString().endsWith(QStringLiteral("(Юридический факультет)")));
                // New rows cannot be added.
                guard([&] { sv->append(); });
                // The refused append must not leave a half-made row, or the edit below would start
                // from Insert.
                QCOMPARE(sv->state(), DatasetState::Browse);

                // Starting from the first row makes the "move" case a real change of row, as it
                // goes to model row 1, the second one.
                sv->first();
                id = sv->fieldByName(QStringLiteral("id_speciality")).asInteger();
                // Both values are read before the toggle; afterwards the field would give the new
                // state.
                wasVisible = sv->fieldByName(QStringLiteral("visible")).asBoolean();
                toggleCheck(w.DBGridEh1, QStringLiteral("visible"));
                QCOMPARE(sv->state(), DatasetState::Edit);
                // "close" matches no branch on purpose: its edit stays pending and is left to the
                // closing window.
                if (how == QLatin1String("post"))
                    w.DBNavigator->click(NavButton::Post);
                else if (how == QLatin1String("move"))
                    w.DBGridEh1->setCurrentIndex(w.DBGridEh1->model()->index(1, 1));
                else if (how == QLatin1String("faculty"))
                    PICK(w.Faculty_Lookup, 3);
                // For "close" the dataset is rightly still in Edit at this point. The other three
                // must have posted already.
                if (how != QLatin1String("close"))
                    QCOMPARE(sv->state(), DatasetState::Browse);
            }();
            return 0;
        });
        f().SpeedButton3Click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->last().text));
        QVERIFY(!sv->isActive());
        const QVariantMap key{{QStringLiteral("id"), id}};
        QCOMPARE(s.scalar(QStringLiteral("SELECT visible FROM com_sfe WHERE id_speciality = :id"), key).toInt(),
                 wasVisible ? 0 : 1);
        // The flag is stored in two tables, and one edit has to change both: a visible speciality
        // becomes 0 in each, a hidden one 1.
        QCOMPARE(s.scalar(QStringLiteral("SELECT visible FROM specialityRR WHERE id_speciality = :id"), key).toInt(),
                 wasVisible ? 0 : 1);
        // The main window's speciality list follows.
        PICK(f().Faculty_Lookup, kLawFaculty);
        // The toggle turned the state round, so the speciality is listed exactly when it was
        // hidden before.
        QCOMPARE(f().Speciality_Lookup->listModel()->rowOfKey(id) >= 0, !wasVisible);
    }

    void specialityFacultyCleared()
    {
        start();
        Dataset* sv = DM_Smeta->ADOQ_SpecialVisible;
        s.runner->expect<TForm11>([&](TForm11& w) {
            [&] {
                w.activateWindow();
                PICK(w.Faculty_Lookup, kLawFaculty);
                QVERIFY(sv->recordCount() > 0);
                // Ctrl+N clears the lookup, and the key press is sent to it with the focus already
                // there.
                w.Faculty_Lookup->setFocus();
                QTest::keyClick(w.Faculty_Lookup, Qt::Key_N, Qt::ControlModifier);
                QVERIFY(!w.Faculty_Lookup->hasValue());
                // Clearing the faculty closes the dataset instead of leaving the rows of the
                // previous faculty on show.
                QVERIFY(!sv->isActive());
                QCOMPARE(w.DBGridEh1->model()->rowCount(), 0);
                // Closing with nothing open is quiet.
            }();
            return 0;
        });
        f().SpeedButton3Click();
        QVERIFY(s.prompter->messages().isEmpty());
    }

    // A post that fails while the window closes is not shown; nothing is written.
    void specialityCloseErrorSwallowed()
    {
        start();
        refuse(QStringLiteral("com_sfe"), QStringLiteral("UPDATE"));
        s.runner->expect<TForm11>([&](TForm11& w) {
            [&] {
                PICK(w.Faculty_Lookup, kLawFaculty);
                // No Post follows, so the refused write happens during the close. The accounts
                // window stays open in that case; this one closes and drops the change.
                toggleCheck(w.DBGridEh1, QStringLiteral("visible"));
            }();
            return 0;
        });
        // Still the state before the edit: the function above is only registered and runs inside
        // SpeedButton3Click().
        const int hidden = s.scalar(QStringLiteral("SELECT COUNT(*) FROM com_sfe WHERE visible = 0")).toInt();
        f().SpeedButton3Click();
        QVERIFY(s.prompter->messages().isEmpty());
        QVERIFY(!DM_Smeta->ADOQ_SpecialVisible->isActive());
        // A saved toggle would move this count by one, up or down, whichever way the first row was
        // set.
        QCOMPARE(s.scalar(QStringLiteral("SELECT COUNT(*) FROM com_sfe WHERE visible = 0")).toInt(), hidden);
    }
};

// Makes a QApplication, which the widgets need. The moc include follows because the Q_OBJECT class
// is declared in this source and not in a header.
QTEST_MAIN(TestReference)
#include "tst_reference.moc"
