#include "CashdeskFixture.h"

#include "Amount.h"
#include "DataGrid.h"
#include "GroupHeaderView.h"
#include "ExpenseOrder.h"
#include "PassportPrompt.h"
#include "ReceiptOrder.h"
#include "FieldCap.h"
#include "GridFindDialog.h"
#include "TForm3.h"

#include <QClipboard>

#include <QGroupBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QToolButton>

using namespace cashdesk_test;

namespace {

// The session's clock, one day after kDay. A test can therefore tell a date taken from the stored
// order from one taken from the current time, as the refund test does.
const QDateTime kNow(QDate(2026, 10, 15), QTime(10, 20, 30));
// The day most dated test rows carry. Expenses from addExpense are stored at 11:00 on it unless
// the caller overrides p103.
const QDate kDay(2026, 10, 14);

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

private:
    // Declared before the window on purpose of lifetime: members are destroyed in reverse order,
    // so the window goes before the session whose main form it was built on.
    Session s;
    std::unique_ptr<TForm3> j;

    // The income and expense lists belong to the session, so these two accessors may be used only
    // after open() has started one.
    Dataset& income() { return *s.dm->ADOQ_Payment; }
    Dataset& expense() { return *s.dm->ADOQ_Expense; }

    void open(const QStringList& setup = {}, int user = 1, const QString& login = QStringLiteral("ivanova"))
    {
        // The setup statements are handed to the session before the journal is built, so the
        // window is created over the changed data. The default user is 1, "ivanova";
        // terminalRule() passes another one.
        s.start(kNow, setup, user, login);
        j = std::make_unique<TForm3>(s.form.get());
        j->show();
        // Drops whatever was reported during start-up, so that a later check for "no messages"
        // speaks about the test's own steps.
        s.prompter->clear();
    }

    // row with values put over it; column names match in any letter case.
    static QVariantMap merged(QVariantMap row, const QVariantMap& values)
    {
        // QVariantMap keys are case-sensitive, so "ZKR_user" from the table and "ZKR_USER" from a
        // test would both remain and the insert would name one column twice. The older spelling is
        // removed first. row.keys() returns a separate list, which makes removing from row inside
        // the loop valid.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            for (const QString& k : row.keys())
                if (k.compare(it.key(), Qt::CaseInsensitive) == 0)
                    row.remove(k);
            row.insert(it.key(), it.value());
        }
        return row;
    }

    // A student's payment of faculty 1 (cash desk 1), copied from the demo
    // and changed by `values`.
    qint64 addPayment(const QVariantMap& values)
    {
        // The model row must have student, group, rate, speciality and year filled, so that a copy
        // can be joined to each of them. The ORDER BY makes the choice repeatable: the matching
        // row with the lowest key is used.
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT * FROM payment WHERE id_faculty = 1 AND id_student IS NOT NULL AND id_group IS NOT NULL "
            "AND id_rate IS NOT NULL AND id_speciality IS NOT NULL AND id_a_year IS NOT NULL ORDER BY id_payment"));
        QVariantMap row;
        // The key column is left out so that the copy receives a new id_payment, which insert()
        // returns to the caller.
        for (int c = 0; c < r.columns.size(); ++c)
            if (r.columns[c].compare(QLatin1String("id_payment"), Qt::CaseInsensitive) != 0)
                row.insert(r.columns[c], r.value(0, c));
        // An extra number inherited from the model row would replace p104 as the order's identity,
        // and a search for the planted p104 would miss the copy.
        row.insert(QStringLiteral("p104_1"), QVariant());
        row.insert(QStringLiteral("id_v_opl"), 1);
        // Each copy is another cashier's order unless the test names one, so
        // copies may share a number (a cashier's numbers are unique).
        static int copies = 0;
        // The generated login goes in first and the caller's values are merged afterwards, so a
        // test that names ZKR_USER overrides it. The counter is static and keeps rising over the
        // whole run.
        row = merged(row, {{QStringLiteral("ZKR_USER"), QStringLiteral("copy-%1").arg(++copies)}});
        return s.db().insert(QStringLiteral("payment"), merged(row, values), QStringLiteral("id_payment"));
    }

    qint64 addExpense(const QVariantMap& values)
    {
        // Defaults for an expense of desk 1: 300.0, free-text payee, grounds "Возврат". Several
        // tests rely on these values, for example unsavedExpenseDiscarded() expects 300.0 to
        // survive, so changing one here changes what they must check.
        QVariantMap row{{QStringLiteral("id_kassa"), 1}, {QStringLiteral("id_faculty"), 1},
                        {QStringLiteral("id_v_opl"), 1}, {QStringLiteral("p102"), 300.0},
                        {QStringLiteral("p103"), QDateTime(kDay, QTime(11, 0))}, {QStringLiteral("p104"), 880001},
                        {QStringLiteral("dopol"), QStringLiteral("Получатель")}, {QStringLiteral("id_uslug"), 9},
                        {QStringLiteral("osnovanie"), QStringLiteral("Возврат")}};
        return s.db().insert(QStringLiteral("Expense"), merged(row, values), QStringLiteral("id_expense"));
    }

    // n copies of payment id in one statement, numbered on from its number.
    void copyPayment(qint64 id, int n)
    {
        const ResultSet r = s.db().select(QStringLiteral("SELECT * FROM payment WHERE id_payment = %1").arg(id));
        QStringList columns, values;
        for (const QString& c : r.columns) {
            if (c.compare(QLatin1String("id_payment"), Qt::CaseInsensitive) == 0)
                continue;
            columns << c;
            values << (c.compare(QLatin1String("p104"), Qt::CaseInsensitive) == 0 ? QStringLiteral("payment.p104 + n.i")
                                                                                  : QStringLiteral("payment.") + c);
        }
        s.db().exec(QStringLiteral("INSERT INTO payment (%1) SELECT %2 FROM payment, (WITH RECURSIVE c(i) AS "
                                   "(SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %3) SELECT i FROM c) n "
                                   "WHERE payment.id_payment = %4")
                        .arg(columns.join(QLatin1Char(',')), values.join(QLatin1Char(','))).arg(n).arg(id));
    }

    void searchOrder(const QString& number)
    {
        // The mode is switched first, because LabeledEdit1 accepts input only in order mode. The
        // single Enter refreshes both the income and the expense list.
        j->RadioButton1Click();
        j->LabeledEdit1->setText(number);
        pressEnter(j->LabeledEdit1);
    }

    static bool listed(Dataset& ds, const QString& key, qint64 id)
    {
        // locate() also moves the list's cursor onto the row it finds, and many callers depend on
        // that: a following edit(), key press or print acts on this row. An inactive list counts
        // as not listing the row.
        return ds.isActive() && ds.locate(key, id);
    }

    int logRows(const QString& table, qint64 id)
    {
        // The column name is quoted because TABLE is an SQL keyword.
        return s.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LOG WHERE \"table\" = :t AND row_id = :id"),
                        {{QStringLiteral("t"), table}, {QStringLiteral("id"), id}}).toInt();
    }


    // The journal's list queries as first written (DISTINCT over every
    // joined row, the order identity as a CASE, the name match as an OR
    // across the payer joins): the reference for what the searches list.
    QString referenceSql(bool income, const QString& cond, bool nameJoins) const
    {
        const char* t = income ? "payment" : "Expense";
        const QString payer = QStringLiteral(
            "CASE WHEN %1.id_student IS NOT NULL THEN CONCAT(s_fio.s_fio, '- [студент]') "
            "WHEN %1.id_teacher IS NOT NULL THEN CONCAT(t_fio.t_fio, '- [сотрудник]') "
            "WHEN %1.dopol IS NOT NULL THEN CONCAT(%1.dopol, '- [дополнительно]') ELSE '' END").arg(QLatin1String(t));
        const QString cols = income
            ? QStringLiteral("payment.id_payment, payment.id_student, payment.id_abiturient, payment.id_teacher, payment.id_faculty, "
                             "payment.id_oplata, payment.osnovanie, payment.id_speciality, payment.id_rate, payment.id_group, "
                             "payment.id_a_year, payment.id_uslug, payment.p102, payment.p103, payment.p104, payment.id_v_opl, "
                             "payment.dopol, payment.data_prikaz, payment.dop_info, payment.num_prikaz, payment.oper, "
                             "payment.u_date, payment.primech, payment.ZKR_user, payment.ZKR_update, payment.id_group_slushatel")
            : QStringLiteral("Expense.id_Expense, Expense.id_student, Expense.id_payment, Expense.primech, Expense.id_teacher, "
                             "Expense.id_faculty, Expense.osnovanie, Expense.id_speciality, Expense.id_rate, Expense.id_group, "
                             "Expense.id_a_year, Expense.id_uslug, Expense.p102, Expense.p103, Expense.p104, Expense.id_v_opl, "
                             "Expense.dopol, Expense.data_prikaz, Expense.dop_info, Expense.num_prikaz, Expense.oper, "
                             "Expense.u_date, Expense.Onul, Expense.ZKR_user, Expense.ZKR_update, Expense.id_kassa");
        const QString head = income
            ? QStringLiteral("SELECT DISTINCT payment.p104_1, CONCAT(CASE WHEN s_fio.idid IS NOT NULL THEN "
                             "CONCAT('[ ', s_fio.idid, ' ] - ') ELSE '' END, ") + payer + QStringLiteral(") AS FIO, ")
            : QStringLiteral("SELECT DISTINCT Expense.p104_1, Expense.id_abiturient, ") + payer + QStringLiteral(" AS FIO, ");
        return head + QStringLiteral("specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") + cols +
               QStringLiteral(", s_fio.s_fio AS s_fio FROM %1 ").arg(QLatin1String(t)) +
               (nameJoins ? QStringLiteral("LEFT") : QStringLiteral("INNER")) +
               QStringLiteral(" JOIN v_opl ON %1.id_v_opl = v_opl.id_v_opl ").arg(QLatin1String(t)) +
               (income ? QStringLiteral("INNER JOIN KasFak ON payment.id_faculty = KasFak.id_faculty ")
                       : QStringLiteral("INNER JOIN KasFak ON Expense.id_kassa = KasFak.id_kassa ")) +
               QStringLiteral("INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa ") +
               (income ? QStringLiteral("LEFT JOIN user_faculty ON payment.id_faculty = user_faculty.faculty ") : QString()) +
               QStringLiteral("LEFT JOIN t_fio ON %1.id_teacher = t_fio.id_teacher "
                              "LEFT JOIN s_fio ON %1.id_student = s_fio.id_student "
                              "LEFT JOIN a_year ON %1.id_a_year = a_year.id_a_year "
                              "LEFT JOIN specialityRR ON %1.id_speciality = specialityRR.id_speciality ").arg(QLatin1String(t)) +
               (nameJoins ? QStringLiteral("LEFT JOIN Student ON %1.id_student = Student.id_student "
                                           "LEFT JOIN teacher ON %1.id_teacher = teacher.id_teacher ").arg(QLatin1String(t))
                          : QString()) +
               QStringLiteral("WHERE %1.id_abiturient IS NULL AND ZKR_User.id_ZKR_user = :uid ").arg(QLatin1String(t)) +
               (income ? QStringLiteral("AND user_faculty.id_login = :uid ") : QString()) + QStringLiteral("AND ") +
               QString(cond).replace(QLatin1String("%1"), QLatin1String(t)) + QStringLiteral(" ORDER BY s_fio.s_fio, P103");
    }

    // The parameters a search left on its list, for its whole and its first rows.
    static QVariantMap paramsOf(const Dataset& ds)
    {
        QVariantMap p;
        static const QRegularExpression name(QStringLiteral(":(\\w+)"));
        for (const QString& sql : {ds.sql(), ds.firstRowsSql()})
            for (auto it = name.globalMatch(sql); it.hasNext();) {
                const QString n = it.next().captured(1);
                p.insert(n, ds.param(n));
            }
        return p;
    }

    static QStringList rowTexts(const ResultSet& r, int from, int to)
    {
        // NULL is written as a marker of its own, so a NULL on one side and an empty string on the
        // other do not compare as equal. to is exclusive and is also limited by the row's length.
        QStringList out;
        for (const QVariantList& row : r.rows) {
            QStringList cells;
            for (int c = from; c < to && c < row.size(); ++c)
                cells << (row[c].isNull() ? QStringLiteral("<null>") : row[c].toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }

private slots:
    // QtTest calls this before the first test, and a skip at this point skips the whole class
    // instead of failing each test separately.
    void initTestCase() { if (kOnPostgres) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void cleanup()
    {
        // Runs after each test and each data row, also after a failed one. The window has to go
        // first because it uses the session's form and lists. Resetting it a second time, as after
        // creation(), does nothing.
        j.reset();
        s.stop();
    }

    // ------------------------------------------------------------ window

    void creation()
    {
        open();
        // The window registers itself in the session when built, and the end of this test checks
        // that it takes the pointer back when destroyed. Otherwise a later user of Journal would
        // hold a dangling pointer.
        QVERIFY(s.dm->Journal == j.get());
        QCOMPARE(j->windowTitle(), QStringLiteral("Поиск по ордеру..."));
        QVERIFY(!j->SavBtn->isEnabled());
        // No list is open before the first search. Other tests use isActive() to tell "nothing was
        // searched" from "searched and found nothing".
        QVERIFY(!income().isActive());
        QVERIFY(j->LabeledEdit1->isEnabled());
        QVERIFY(s.dm->ADOT_Update_Year->isActive());
        QVERIFY(!j->DateTimePicker1->isEnabled());
        QCOMPARE(j->DBGridEh1->columnTitle(QStringLiteral("num_prikaz")), QStringLiteral("Корректировка|№ приказа"));
        QVERIFY(!j->DBGridEh3->isColumnVisible(QStringLiteral("num_prikaz")));
        j->close();
        j.reset();
        QVERIFY(s.dm->Journal == nullptr);
        // The year table is opened with the window and must be closed with it, not left open in
        // the session.
        QVERIFY(!s.dm->ADOT_Update_Year->isActive());
    }

    void modes_data()
    {
        // The number selects the widget named RadioButtonN, and the last column names the one
        // input that may be enabled in that mode.
        QTest::addColumn<int>("radio");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("enabled");
        QTest::newRow("order") << 1 << "Поиск по ордеру..." << "LabeledEdit1";
        QTest::newRow("name") << 2 << "Поиск по ФИО..." << "LabeledEdit2";
        QTest::newRow("speciality") << 3 << "Поиск по специальности..." << "DBLookupComboboxEh1";
        QTest::newRow("target") << 4 << "Поиск по целевому назначению..." << "DBLookupComboboxEh2";
        QTest::newRow("date") << 5 << "Поиск по дате..." << "DateTimePicker1";
    }
    void modes()
    {
        QFETCH(int, radio);
        QFETCH(QString, caption);
        QFETCH(QString, enabled);
        open();
        // The button is looked up by object name, so renaming it in the form breaks this test.
        // findChild() returns null then, which the next check turns into a clear failure.
        auto* button = j->findChild<QRadioButton*>(QStringLiteral("RadioButton%1").arg(radio));
        QVERIFY(button);
        button->click();
        QCOMPARE(j->windowTitle(), caption);
        // All seven inputs are checked, not just the expected one, so an input left enabled from
        // the previous mode is caught. In name mode LabeledEdit3 and LabeledEdit4 stay disabled at
        // first.
        for (const char* name : {"LabeledEdit1", "LabeledEdit2", "LabeledEdit3", "LabeledEdit4",
                                 "DBLookupComboboxEh1", "DBLookupComboboxEh2", "DateTimePicker1"}) {
            auto* w = j->findChild<QWidget*>(QLatin1String(name));
            QCOMPARE(w->isEnabled(), enabled == QLatin1String(name));
        }
        QCOMPARE(j->CheckBox1->isEnabled(), radio == 2);
    }

    // Ctrl+F opens the grid's own find dialog, in Russian, over the grid of
    // the active result tab: the text in one column or in any, the next and
    // the previous row holding it. The main window's Ctrl+F does nothing.
    void findDialog()
    {
        open();
        int minute = 0;   // one after the other in the list's order
        for (double sum : {1100.0, 2200.0, 3300.0, 2250.0})
            addPayment({{QStringLiteral("p104"), 440010}, {QStringLiteral("p102"), sum},
                        {QStringLiteral("p103"), QDateTime(kDay, QTime(10, minute++))}});
        addExpense({{QStringLiteral("p104"), 440010}});
        searchOrder(QStringLiteral("440010"));
        QCOMPARE(income().recordCount(), 4);
        income().moveTo(0);
        DataGrid* grid = j->DBGridEh1;
        const int sumColumn = grid->columnOfField(QStringLiteral("p102"));
        QList<int> rows;   // the rows whose amount shows "22", in the grid's order
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (grid->shownText(grid->model()->index(r, sumColumn)).contains(QStringLiteral("22")))
                rows << r;
        QCOMPARE(rows, (QList<int>{1, 3}));
        QApplication::setActiveWindow(j.get());
        QVERIFY(QTest::qWaitForWindowActive(j.get()));
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F, Qt::ControlModifier);
        auto* find = grid->findChild<GridFindDialog*>();
        QVERIFY(find && find->isVisible());
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(find->windowTitle(), QStringLiteral("Поиск в таблице"));
        QCOMPARE(find->Column->itemText(0), QStringLiteral("Все столбцы"));
        QVERIFY(find->Column->findText(QStringLiteral("Корректировка: примечание")) > 0);
        QStringList buttons;
        for (QPushButton* b : {find->NextBtn, find->PreviousBtn, find->CloseBtn})
            buttons << b->text().remove(QLatin1Char('&'));
        QCOMPARE(buttons, QStringList({QStringLiteral("Найти далее"), QStringLiteral("Найти ранее"), QStringLiteral("Закрыть")}));
        find->Column->setCurrentIndex(find->Column->findText(QStringLiteral("Сумма")));
        find->Text->setText(QStringLiteral("22"));
        QTest::keyClick(find->Text, Qt::Key_Return);   // the next one
        QCOMPARE(income().recNo(), rows[0]);
        find->NextBtn->click();
        QCOMPARE(income().recNo(), rows[1]);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QVERIFY(find->Status->text().isEmpty());
        find->NextBtn->click();
        QCOMPARE(income().recNo(), rows[1]);
        QCOMPARE(find->Status->text(), QStringLiteral("Не найдено: «22»"));
        find->PreviousBtn->click();
        QCOMPARE(income().recNo(), rows[0]);
        // In any column: the order number is in every row.
        find->Column->setCurrentIndex(0);
        find->Text->setText(QStringLiteral("440010"));
        find->NextBtn->click();
        QCOMPARE(income().recNo(), rows[0] + 1);
        find->CloseBtn->click();
        QVERIFY(!find->isVisible());

        j->PageControl1->setCurrentIndex(1);
        QApplication::setActiveWindow(j.get());
        QVERIFY(QTest::qWaitForWindowActive(j.get()));
        j->DBGridEh3->setFocus();
        QTest::keyClick(j->DBGridEh3, Qt::Key_F, Qt::ControlModifier);
        auto* expenseFind = j->DBGridEh3->findChild<GridFindDialog*>();
        QVERIFY(expenseFind && expenseFind->isVisible());
        QVERIFY(!find->isVisible());
        QVERIFY(expenseFind->Column->findText(QStringLiteral("При меч ание")) > 0);

        j->close();
        j.reset();
        QApplication::setActiveWindow(s.form.get());
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        const QWidgetList before = QApplication::topLevelWidgets();
        QTest::keyClick(s.form.get(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::topLevelWidgets(), before);
        QCOMPARE(QApplication::activeWindow(), static_cast<QWidget*>(s.form.get()));
        QVERIFY(s.prompter->messages().isEmpty());
    }

    // ------------------------------------------------------------ searches

    void orderIdentity_data()
    {
        // An order answers to its extra number when that is filled, and to the main number when
        // the extra one is NULL or empty. An order 987007 with the extra number 987013 is
        // therefore not found under 987007.
        QTest::addColumn<int>("number");
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("found");
        QTest::newRow("extra number typed") << 7 << QVariant(QStringLiteral("987012")) << "987012" << true;
        QTest::newRow("main number hidden by extra") << 987007 << QVariant(QStringLiteral("987013")) << "987007" << false;
        QTest::newRow("no extra") << 987014 << QVariant() << "987014" << true;
        QTest::newRow("empty extra") << 987015 << QVariant(QString()) << "987015" << true;
        // The comparison takes the whole number: typing 987016 does not find an order whose extra
        // number has a letter after those digits.
        QTest::newRow("extra with letter") << 987016 << QVariant(QStringLiteral("987016а")) << "987016" << false;
        // The typed text contains a quote and a condition that is true for each row. Bound as a
        // parameter it is just an odd number that no order has, so the list stays empty.
        QTest::newRow("cashier text is a parameter") << 987017 << QVariant() << "1' OR '1'='1" << false;
    }
    void orderIdentity()
    {
        QFETCH(int, number);
        QFETCH(QVariant, extra);
        QFETCH(QString, typed);
        QFETCH(bool, found);
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), number}, {QStringLiteral("p104_1"), extra}});
        searchOrder(typed);
        // Looks at messages before results, so that a search that reported a problem is not
        // mistaken for one that found nothing.
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(listed(income(), QStringLiteral("id_payment"), id), found);
        // For the negative rows it is not enough that the planted order is absent: no other order
        // may be listed in its place.
        if (!found)
            QCOMPARE(income().recordCount(), 0);
    }

    // Who is listed on which page: the cashier's faculties and desk.
    void visibility()
    {
        // Faculty 9 belongs to cash desk 1 but is no longer assigned to the cashier.
        open({QStringLiteral("DELETE FROM user_faculty WHERE id_login = 1 AND faculty = 9")});
        // In a payment, id_abiturient holds the applicant's id_student from the table Abiturient.
        const int abit = s.scalar(QStringLiteral("SELECT MIN(id_student) FROM Abiturient")).toInt();
        // The first three payments share one number and differ in a single respect each: assigned
        // faculty, unassigned faculty, applicant as payer. One search then shows which of these
        // conditions hides a row.
        const qint64 student = addPayment({{QStringLiteral("p104"), 770001}});
        const qint64 notAssigned = addPayment({{QStringLiteral("p104"), 770001}, {QStringLiteral("id_faculty"), 9}});
        const qint64 applicant = addPayment({{QStringLiteral("p104"), 770001}, {QStringLiteral("id_student"), QVariant()},
                                             {QStringLiteral("id_abiturient"), abit}, {QStringLiteral("id_kassa"), 1}});
        // The same applicant pays here at desk 2. The date search further down must tell this
        // payment from the one at desk 1 by the desk alone.
        const qint64 otherDesk = addPayment({{QStringLiteral("p104"), 770002}, {QStringLiteral("id_student"), QVariant()},
                                             {QStringLiteral("id_abiturient"), abit}, {QStringLiteral("id_kassa"), 2}});
        const qint64 expenseOtherFaculty = addExpense({{QStringLiteral("p104"), 770001}, {QStringLiteral("id_faculty"), 6}});
        searchOrder(QStringLiteral("770001"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), student));
        QVERIFY(!listed(income(), QStringLiteral("id_payment"), notAssigned));
        QVERIFY(!listed(income(), QStringLiteral("id_payment"), applicant));
        // Faculty 6 does not matter for an expense: it is listed because its desk is the
        // cashier's, while income goes by the faculty.
        QVERIFY(listed(expense(), QStringLiteral("id_expense"), expenseOtherFaculty));
        QCOMPARE(income().recordCount(), 1);   // listed once despite the joins

        // Applicant page, by date: the desk's own payment only.
        s.db().exec(QStringLiteral("UPDATE payment SET p103 = :d WHERE id_payment IN (%1, %2)").arg(applicant).arg(otherDesk),
                    {{QStringLiteral("d"), QDateTime(kDay, QTime(9, 0))}});
        // Changing the payer page closes both lists, so rows of one kind of payer do not remain on
        // screen under another page.
        j->PageControl2->setCurrentIndex(1);
        QVERIFY(!income().isActive());
        QVERIFY(!expense().isActive());
        j->DateTimePicker2->setDate(kDay);
        j->RadioButton7->setChecked(true);
        j->SpeedButton1Click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), applicant));
        QVERIFY(!listed(income(), QStringLiteral("id_payment"), otherDesk));
        // The code in brackets can be required only if the applicant has one. When idid is NULL in
        // the demo data, the second half lets the check pass.
        QVERIFY(income().fieldByName(QStringLiteral("FIO")).asString().contains(QStringLiteral(" ] - ")) ||
                s.scalar(QStringLiteral("SELECT idid FROM Abiturient WHERE id_student = %1").arg(abit)).isNull());
    }

    void nameSearch()
    {
        // One employee is renamed so that "ива" matches an employee whatever names the demo data
        // holds.
        open({QStringLiteral("UPDATE teacher SET p26 = 'Иваненко' WHERE id_teacher = (SELECT MIN(id_teacher) FROM teacher)")});
        const int teacher = s.scalar(QStringLiteral("SELECT MIN(id_teacher) FROM teacher")).toInt();
        const qint64 byTeacher = addPayment({{QStringLiteral("id_student"), QVariant()}, {QStringLiteral("id_teacher"), teacher}});
        // The free-text payer fits the typed letters too, but the name search compares student and
        // employee surnames only, so this payment must stay out of the list.
        const qint64 byText = addPayment({{QStringLiteral("id_student"), QVariant()}, {QStringLiteral("dopol"), QStringLiteral("Иванов И.")}});
        j->RadioButton2->click();
        QVERIFY(j->LabeledEdit2->isEnabled());
        QVERIFY(!j->LabeledEdit3->isEnabled());
        j->LabeledEdit2->setFocus();
        // Typed in lower case, while the stored surnames begin with a capital: a case-sensitive
        // comparison would miss the renamed employee.
        typeText(j->LabeledEdit2, QStringLiteral("ива"));
        pressEnter(j->LabeledEdit2);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QVERIFY(income().recordCount() > 1);
        QVERIFY(listed(income(), QStringLiteral("id_payment"), byTeacher));
        QVERIFY(!listed(income(), QStringLiteral("id_payment"), byText));
        // Goes through the demo rows as well as the planted ones: each must be tagged as student
        // or employee and must contain the searched letters.
        for (income().first(); !income().eof(); income().next()) {
            const QString fio = income().fieldByName(QStringLiteral("FIO")).asString();
            QVERIFY2(fio.contains(QStringLiteral("- [студент]")) || fio.contains(QStringLiteral("- [сотрудник]")), qPrintable(fio));
            QVERIFY2(fio.contains(QStringLiteral("Ива"), Qt::CaseInsensitive), qPrintable(fio));
        }
        // With every part cleared there is nothing to search by.
        j->CheckBox1->click();
        // The surname box was ticked on entering name mode, so one click cleared it and the input
        // is disabled with it.
        QVERIFY(!j->LabeledEdit2->isEnabled());
        // The list from the first search is closed by hand. If it is still closed after
        // NameSearch(), the call really opened nothing.
        income().close();
        j->NameSearch();
        QVERIFY(!income().isActive());
    }


    // Every search lists exactly the rows of the reference queries, in their
    // order (rows of equal sort keys may come in either order).
    void searchesMatchReference_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("value");   // typed text, or SQL giving it
        QTest::addColumn<QStringList>("setup");
        QTest::newRow("order number") << "order" << "SELECT CAST(MIN(p104) AS TEXT) FROM payment WHERE id_faculty = 1" << QStringList();
        QTest::newRow("extra order number") << "order" << "SELECT MIN(p104_1) FROM payment WHERE p104_1 <> ''" << QStringList();
        QTest::newRow("expense number") << "order" << "SELECT CAST(MIN(p104) AS TEXT) FROM Expense" << QStringList();
        QTest::newRow("free-text payer's number") << "order"
            << "SELECT CAST(MIN(p104) AS TEXT) FROM payment WHERE dopol IS NOT NULL AND id_student IS NULL AND id_teacher IS NULL" << QStringList();
        QTest::newRow("date of a payment") << "date" << "SELECT MAX(p103) FROM payment WHERE id_faculty = 1" << QStringList();
        QTest::newRow("date of an expense") << "date" << "SELECT MAX(p103) FROM Expense" << QStringList();
        QTest::newRow("student surname") << "name" << "ива" << QStringList();
        QTest::newRow("upper case") << "name" << "ИВА" << QStringList();
        QTest::newRow("employee") << "name" << "SELECT MIN(p26) FROM teacher WHERE id_teacher IN (SELECT id_teacher FROM payment)" << QStringList();
        QTest::newRow("listener") << "name" << "SELECT MIN(p1) FROM Student WHERE id_student IN (SELECT id_slushatel FROM payment)" << QStringList();
        QTest::newRow("applicant") << "name" << "SELECT MIN(p1) FROM Abiturient" << QStringList();
        QTest::newRow("wildcard inside") << "name" << "С%в" << QStringList();
        QTest::newRow("whole long surname, lower case") << "name"
            << "SELECT lower(MIN(p1)) FROM Student WHERE length(p1) > 7 AND id_student IN (SELECT id_student FROM payment)" << QStringList();
        // One surname for two students and an employee, typed in mixed
        // case: an employee's payment for a student of another name, and
        // one whose student and employee both match.
        const QString teacher = QStringLiteral("(SELECT MIN(id_teacher) FROM teacher)");
        const QString first = QStringLiteral("(SELECT MIN(id_student) FROM payment WHERE id_faculty = 1 AND id_student IS NOT NULL)");
        const QString second = QStringLiteral("(SELECT MAX(id_student) FROM payment WHERE id_faculty = 1 AND id_student IS NOT NULL)");
        QTest::newRow("namesakes, employee and students") << "name" << "зАйЦ"
            << QStringList{QStringLiteral("UPDATE teacher SET p26 = 'Зайцева' WHERE id_teacher = ") + teacher,
                           QStringLiteral("UPDATE Student SET p1 = 'ЗАЙЦЕВ' WHERE id_student = ") + first,
                           QStringLiteral("UPDATE Student SET p1 = 'Зайцев', p2 = 'Борис' WHERE id_student = ") + second,
                           QStringLiteral("UPDATE payment SET id_teacher = %1 WHERE id_payment = "
                                          "(SELECT MIN(id_payment) FROM payment WHERE id_student = %2)").arg(teacher, first),
                           QStringLiteral("UPDATE payment SET id_teacher = %1 WHERE id_payment = (SELECT MIN(id_payment) "
                                          "FROM payment WHERE id_faculty = 1 AND id_student IS NOT NULL AND id_student <> %2 "
                                          "AND id_student <> %3)").arg(teacher, first, second)};
        // More rows than the first screen, its last ones among namesakes
        // whose dates interleave, spelt in each case (an older letter that
        // folds like с among them: SQLite's LIKE folds it, ILIKE does not);
        // the other spellings of the surname, namesakes of another faculty,
        // a name that starts with the surname only after an empty one, an
        // employee's rows without a student, and one with a student of
        // another name.
        auto students = [](const QString& set, int faculty, int count, int offset = 0) {
            return QStringLiteral("UPDATE Student SET %1 WHERE id_student IN (SELECT id_student FROM (SELECT DISTINCT "
                                  "id_student FROM payment WHERE id_faculty = %2 AND id_student IS NOT NULL "
                                  "ORDER BY id_student LIMIT %3 OFFSET %4) x)")
                .arg(set).arg(faculty).arg(count).arg(offset);
        };
        auto namesakes = [&](const QString& surname) {
            const QString them = QStringLiteral("p1 = '%1', p2 = 'Иван', p3 = 'Петрович'").arg(surname);
            return QStringList{
                students(QStringLiteral("p1 = 'СЁМКИН', p2 = 'Анна', p3 = NULL"), 1, 8),
                students(QStringLiteral("p1 = 'Сёмкина', p2 = 'Анна', p3 = NULL"), 1, 4, 8),
                students(QStringLiteral("p1 = 'сёмкина', p2 = NULL, p3 = NULL"), 5, 3),
                students(QStringLiteral("p1 = 'ᲃёмкина', p2 = 'Ольга'"), 3, 4),
                students(QStringLiteral("p1 = 'ᲃЁМКИНА', p2 = 'Ольга'"), 3, 2, 4),
                students(QStringLiteral("p1 = 'сЁмкина', p2 = 'Ольга'"), 5, 2, 3),
                students(them, 2, 40),
                students(them, 1, 10, 12),
                students(them, 6, 5),
                students(QStringLiteral("p1 = NULL, p2 = 'Сёмкин', p3 = 'Олег'"), 4, 3),
                QStringLiteral("UPDATE teacher SET p26 = 'Сёмкина' WHERE id_teacher = ") + teacher,
                QStringLiteral("UPDATE payment SET id_student = NULL, id_teacher = %1 WHERE id_payment IN (SELECT id_payment "
                               "FROM (SELECT id_payment FROM payment WHERE id_faculty = 1 AND id_student IS NOT NULL "
                               "ORDER BY id_payment DESC LIMIT 3) x)").arg(teacher),
                QStringLiteral("UPDATE payment SET id_teacher = %1 WHERE id_payment = (SELECT MAX(id_payment) FROM payment "
                               "WHERE id_faculty = 1 AND id_student IS NOT NULL AND id_teacher IS NULL)").arg(teacher)};
        };
        QTest::newRow("first rows among capitalised namesakes") << "name" << "сЁм" << namesakes(QStringLiteral("Сёмкин"));
        QTest::newRow("first rows among namesakes in lower case") << "name" << "СЁМ" << namesakes(QStringLiteral("сёмкин"));
        QTest::newRow("first rows among namesakes in an older letter") << "name" << "сём" << namesakes(QStringLiteral("ᲃёмкин"));
        QTest::newRow("first rows among namesakes, dates descending") << "name desc" << "Сём" << namesakes(QStringLiteral("Сёмкин"));
    }

    void searchesMatchReference()
    {
        QFETCH(QString, mode);
        QFETCH(QString, value);
        QFETCH(QStringList, setup);
        open(setup);
        if (value.startsWith(QLatin1String("SELECT ")))
            value = s.scalar(value).toString();
        QVERIFY(!value.isEmpty());
        QString cond;
        bool nameJoins = false;
        if (mode == QLatin1String("order")) {
            searchOrder(value);
            cond = QStringLiteral("(CASE WHEN %1.p104_1 IS NOT NULL AND %1.p104_1 <> '' THEN %1.p104_1 ELSE ") +
                   s.db().dialect().castText(QStringLiteral("%1.p104")) + QStringLiteral(" END) = :order_no");
        } else if (mode == QLatin1String("date")) {
            j->RadioButton5->click();
            j->DateTimePicker1->setDate(QDateTime::fromString(value, Qt::ISODate).date().isValid()
                                            ? QDateTime::fromString(value, Qt::ISODate).date()
                                            : s.scalar(QStringLiteral("SELECT MAX(p103) FROM payment")).toDateTime().date());
            j->DateSearch();
            cond = QStringLiteral("%1.p103 >= :day_from AND %1.p103 < :day_to");
        } else {
            j->RadioButton2->click();
            j->LabeledEdit2->setText(value);
            j->IncomeDesc = mode.endsWith(QLatin1String("desc"));
            j->NameSearch();
            nameJoins = true;
            cond = QStringLiteral("((") + s.db().dialect().likeCI(QStringLiteral("Student.p1"), QStringLiteral(":name1")) +
                   QStringLiteral(") OR (") + s.db().dialect().likeCI(QStringLiteral("teacher.p26"), QStringLiteral(":name1")) +
                   QStringLiteral("))");
        }
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        int listedRows = 0;
        for (bool isIncome : {true, false}) {
            Dataset& ds = isIncome ? income() : expense();
            QVERIFY(ds.isActive());
            const QVariantMap p = paramsOf(ds);
            const ResultSet ours = s.db().select(ds.sql(), p);
            QString refSql = referenceSql(isIncome, cond, nameJoins);
            if (isIncome && j->IncomeDesc)
                refSql += QStringLiteral(" DESC");
            const ResultSet ref = s.db().select(refSql, p);
            // Column names as the reference gives them, in any letter case.
            QCOMPARE(ours.columns.join(QLatin1Char(',')).toLower(), ref.columns.join(QLatin1Char(',')).toLower());
            QStringList a = rowTexts(ours, 0, int(ours.columns.size()));
            QStringList b = rowTexts(ref, 0, int(ref.columns.size()));
            const int sortKey = int(ours.columns.indexOf(QStringLiteral("s_fio")));
            const int date = int(ours.columns.indexOf(QStringLiteral("p103")));
            QVERIFY(sortKey >= 0 && date >= 0);
            QStringList keysA, keysB;
            for (const auto& r : ours.rows) keysA << r[sortKey].toString() + QLatin1Char('|') + r[date].toString();
            for (const auto& r : ref.rows) keysB << r[sortKey].toString() + QLatin1Char('|') + r[date].toString();
            QCOMPARE(keysA, keysB);
            a.sort();
            b.sort();
            QCOMPARE(a, b);
            // A long list shows its first rows at once, the rest once read:
            // the sort keys of the listed rows, looked up by their keys.
            const QString keyField = isIncome ? QStringLiteral("id_payment") : QStringLiteral("id_Expense");
            int keyColumn = -1;
            for (int c = 0; c < ours.columns.size(); ++c)
                if (ours.columns[c].compare(keyField, Qt::CaseInsensitive) == 0)
                    keyColumn = c;
            QVERIFY(keyColumn >= 0);
            QHash<qint64, QString> keyOf;
            QStringList refKeys;
            for (const auto& r : ref.rows) {
                refKeys << r[sortKey].toString() + QLatin1Char('|') + r[date].toString();
                keyOf.insert(r[keyColumn].toLongLong(), refKeys.last());
            }
            auto shownKeys = [&] {
                QStringList k;
                for (int r = 0; r < ds.recordCount(); ++r)
                    k << keyOf.value(ds.valueAt(r, keyField).toLongLong(), QStringLiteral("?"));
                return k;
            };
            QCOMPARE(ds.isReadingRest(), ref.rows.size() >= TForm3::kFirstRows);
            QCOMPARE(shownKeys(), refKeys.mid(0, TForm3::kFirstRows));
            QTRY_VERIFY_WITH_TIMEOUT(!ds.isReadingRest(), 30000);
            QCOMPARE(shownKeys(), refKeys);
            QCOMPARE(int(ds.recordCount()), int(ref.rows.size()));
            listedRows += int(ref.rows.size());
        }
        QVERIFY(listedRows > 0);
    }

    // A long list shows its first rows, then the rest joins them while the
    // cashier works: a cell being typed in keeps its editor and text, the
    // rows selected stay selected, and the list neither closes nor opens.
    void restOfLongListKeepsEditorAndSelection()
    {
        open();
        const qint64 model = addPayment({{QStringLiteral("p104"), 610001}, {QStringLiteral("dop_info"), QVariant()},
                                         {QStringLiteral("p103"), QDateTime(kDay, QTime(12, 0))}});
        copyPayment(model, 2 * TForm3::kFirstRows);
        QStringList events;
        QList<std::pair<Dataset::Event*, Dataset::Event::Token>> listening;
        for (auto [event, name] : {std::pair{&income().beforeClose, "beforeClose"}, {&income().afterOpen, "afterOpen"},
                                   {&income().afterScroll, "afterScroll"}})
            listening << std::pair{event, event->add([&events, name = QLatin1String(name)](Dataset&) { events << name; })};
        const auto leave = qScopeGuard([&] {
            for (auto [event, token] : listening)
                event->remove(token);
        });
        j->RadioButton5Click();
        j->DateTimePicker1->setDate(kDay);
        j->DateSearch();
        QVERIFY(income().isReadingRest());
        QCOMPARE(income().recordCount(), TForm3::kFirstRows);

        DataGrid* grid = j->DBGridEh1;
        const int column = grid->columnOfField(QStringLiteral("dop_info"));
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, column));
        QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
        const qint64 second = income().fieldByName(QStringLiteral("id_payment")).value().toLongLong();
        QTest::keyClick(grid, Qt::Key_F2);
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("xyz"));
        events.clear();

        QTRY_VERIFY_WITH_TIMEOUT(!income().isReadingRest(), 30000);
        QCoreApplication::processEvents();
        QVERIFY(income().recordCount() > 2 * TForm3::kFirstRows);
        QCOMPARE(grid->model()->rowCount(), income().recordCount());
        QVERIFY(grid->isEditing());
        QCOMPARE(grid->viewport()->findChild<QLineEdit*>(), editor);
        QCOMPARE(editor->text(), QStringLiteral("xyz"));
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 2);
        QCOMPARE(income().recNo(), 1);
        QCOMPARE(events, QStringList());

        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();   // the delegate commits on a queued call
        QVERIFY(j->SavBtn->isEnabled());
        j->SavBtn->click();
        QCOMPARE(s.scalar(QStringLiteral("SELECT dop_info FROM payment WHERE id_payment = %1").arg(second)).toString(),
                 QStringLiteral("xyz"));
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 2);
    }

    // A title click re-runs the name search ordered by the title's column:
    // the same order as the reference query ordered by that column.
    void nameSearchSortedByTitle_data()
    {
        QTest::addColumn<bool>("isIncome");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("orderBy");   // the reference's sort expression
        QTest::addColumn<QString>("key");       // the result column it orders
        QTest::addColumn<QString>("surname");
        // The FIO title sorts by the plain s_fio and not by the shown text, which may begin with a
        // code in brackets. That is why the clicked column and the compared column differ in this
        // row.
        QTest::newRow("name") << true << "FIO" << "s_fio" << "s_fio" << "ива";
        QTest::newRow("speciality") << true << "Speciality" << "Speciality" << "Speciality" << "ива";
        QTest::newRow("order number") << true << "p104" << "p104" << "p104" << "ива";
        QTest::newRow("amount") << true << "p102" << "p102" << "p102" << "ива";
        QTest::newRow("date") << true << "p103" << "p103" << "p103" << "ива";
        QTest::newRow("year") << true << "Year" << "Year" << "Year" << "ива";
        // The expense list is sorted through its own grid, so it needs a case of its own. The
        // single letter is there to match several expenses.
        QTest::newRow("expense name") << false << "FIO" << "s_fio.s_fio" << "s_fio" << "с";
    }
    void nameSearchSortedByTitle()
    {
        QFETCH(bool, isIncome);
        QFETCH(QString, field);
        QFETCH(QString, orderBy);
        QFETCH(QString, key);
        QFETCH(QString, surname);
        open();
        j->RadioButton2->click();
        j->LabeledEdit2->setText(surname);
        j->NameSearch();
        if (isIncome) {
            j->DBGridEh1->clickTitle(field);
        } else {
            // The expense grid sits on the second result tab, which is brought to the front before
            // its title is clicked.
            j->PageControl1->setCurrentIndex(1);
            j->DBGridEh3->clickTitle(field);
        }
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        Dataset& ds = isIncome ? income() : expense();
        QVERIFY(ds.isActive());
        const QString cond = QStringLiteral("((") +
                             s.db().dialect().likeCI(QStringLiteral("Student.p1"), QStringLiteral(":name1")) +
                             QStringLiteral(") OR (") +
                             s.db().dialect().likeCI(QStringLiteral("teacher.p26"), QStringLiteral(":name1")) +
                             QStringLiteral("))");
        const QVariantMap p = paramsOf(ds);
        const ResultSet ours = s.db().select(ds.sql(), p);
        // Only the ORDER BY of the reference is exchanged. If its text in referenceSql() changed,
        // replace() would find nothing and the reference would silently keep the default order.
        const ResultSet ref = s.db().select(
            referenceSql(isIncome, cond, true).replace(QStringLiteral(" ORDER BY s_fio.s_fio, P103"),
                                                       QStringLiteral(" ORDER BY ") + orderBy),
            p);
        // A list of one row is in order whatever it is sorted by, so the case needs at least two.
        QVERIFY(ref.rows.size() > 1);
        // Column names are matched in any letter case, and -1 reports a missing one. The check
        // below must therefore precede keys(), which uses the result as an index.
        auto column = [&](const ResultSet& r) {
            for (int c = 0; c < r.columns.size(); ++c)
                if (r.columns[c].compare(key, Qt::CaseInsensitive) == 0)
                    return c;
            return -1;
        };
        QVERIFY(column(ours) >= 0 && column(ref) >= 0);
        auto keys = [&](const ResultSet& r) {
            QStringList out;
            const int c = column(r);
            for (const auto& row : r.rows)
                out << (row[c].isNull() ? QStringLiteral("<null>") : row[c].toString());
            return out;
        };
        // Compares the sort column alone, since rows with equal values may come in either order.
        // NULLs are marked, so their place at the beginning or end is compared as well.
        QCOMPARE(keys(ours), keys(ref));
        QCOMPARE(int(ds.recordCount()), int(ref.rows.size()));
    }

#ifndef ZKR_JOURNAL_PG
    // Every search reaches the journal's tables through an index, on both
    // lists; the name searches find their people through one as well. A
    // contains-search may read the applicants or listeners themselves.
    void searchPlansUseIndexes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("unscanned");
        // The tables that must not be read whole. Name searches on the main page add the two
        // tables of people; applicant and listener searches are held to the journal's tables only.
        const QStringList journal{QStringLiteral("payment"), QStringLiteral("Expense")};
        const QStringList people = journal + QStringList{QStringLiteral("Student"), QStringLiteral("teacher")};
        QTest::newRow("order") << "order" << "123" << journal;
        QTest::newRow("date") << "date" << "" << journal;
        QTest::newRow("name") << "name" << "Ива" << people;
        QTest::newRow("name, lower case") << "name" << "ива" << people;
        QTest::newRow("name and first name") << "name+first" << "Ива" << people;
        QTest::newRow("applicant name") << "applicant" << "Ива" << journal;
        QTest::newRow("applicant date") << "applicant date" << "" << journal;
        QTest::newRow("listener name") << "listener" << "Ива" << journal;
        QTest::newRow("listener date") << "listener date" << "" << journal;
    }
    void searchPlansUseIndexes()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(QStringList, unscanned);
        open();
        if (mode == QLatin1String("order")) {
            searchOrder(text);
        } else if (mode == QLatin1String("date")) {
            j->RadioButton5->click();
            j->DateSearch();
        } else if (mode.startsWith(QLatin1String("name"))) {
            j->RadioButton2->click();
            j->LabeledEdit2->setText(text);
            if (mode.endsWith(QLatin1String("first"))) {
                // The first name counts only when its box is ticked, which also enables the input,
                // so the click comes before the text.
                j->CheckBox2->click();
                j->LabeledEdit3->setText(QStringLiteral("А"));
            }
            j->NameSearch();
        } else if (mode.startsWith(QLatin1String("applicant"))) {
            j->PageControl2->setCurrentIndex(1);
            j->Ab_Student_FIO_Edt->setText(text);
            if (mode.endsWith(QLatin1String("date")))
                j->AbiturientDateSearch();
            else
                j->AbiturientNameSearch();
        } else {
            j->PageControl2->setCurrentIndex(2);
            j->Edit1->setText(text);
            (mode.endsWith(QLatin1String("date")) ? j->RadioButton10 : j->RadioButton9)->setChecked(true);
            j->SpeedButton4Click();
        }
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QStringList partial;
        // sqlite_master keeps the text of each CREATE INDEX statement, and a WHERE in it marks a
        // partial index. Their names are needed below, where a scan of such an index is accepted.
        for (const auto& r : s.db().select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE '% WHERE %'")).rows)
            partial << r[0].toString();
        // A list may be opened in two steps, first rows and then the whole, each with its own SQL.
        // Both statements have to reach the tables through an index.
        for (Dataset* ds : {&income(), &expense()})
            for (const QString& sql : {ds->sql(), ds->firstRowsSql()}) {
                QVERIFY(ds->isActive());
                if (sql.isEmpty())
                    continue;   // not opened by its first rows
                // SQLite returns id, parent, an unused number and the step's text. The code below
                // uses the first two to follow the nesting and the last as the description.
                const ResultSet plan = s.db().select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, paramsOf(*ds));
                QStringList steps;
                for (const auto& r : plan.rows)
                    steps << r.last().toString();
                const QString all = steps.join(QLatin1Char('\n'));
                // A scan of a partial index reads only the rows it holds; a scan of
                // a subquery named as the table, outside it, reads what it found.
                for (const QString& table : unscanned) {
                    // Matches "SCAN payment" as well as "SCAN payment USING INDEX x", because
                    // walking an entire ordinary index also touches each row. The index name is
                    // captured so that partial indexes can be let through. The anchors keep longer
                    // table names out.
                    const QRegularExpression fullScan(QStringLiteral("^SCAN %1(?: USING (?:COVERING )?INDEX (\\w+))?$").arg(table),
                                                      QRegularExpression::CaseInsensitiveOption);
                    // A step is inside if its parent is. Parents come before their children in the
                    // plan, so one pass is enough: if "CO-ROUTINE payment" has id 3, a step 7 with
                    // parent 3 is inside, and so is a step 9 with parent 7.
                    QSet<int> inside;   // the steps of subqueries named as the table
                    bool named = false;
                    for (const auto& r : plan.rows) {
                        const QString step = r.last().toString();
                        if (step.compare(QStringLiteral("CO-ROUTINE ") + table, Qt::CaseInsensitive) == 0 ||
                            step.compare(QStringLiteral("MATERIALIZE ") + table, Qt::CaseInsensitive) == 0) {
                            named = true;
                            inside.insert(r[0].toInt());
                        } else if (inside.contains(r[1].toInt())) {
                            inside.insert(r[0].toInt());
                        }
                    }
                    for (const auto& r : plan.rows) {
                        const auto m = fullScan.match(r.last().toString());
                        // Covers "SCAN payment" where payment is the subquery's name: such a
                        // subquery exists, no index is involved and the step lies outside it. The
                        // same text inside the subquery means the real table and still fails.
                        const bool ofSubquery = named && !m.hasCaptured(1) && !inside.contains(r[0].toInt());
                        // A step passes if it is no scan of this table, a scan of a partial index,
                        // or the reading of a subquery's result. On failure the whole plan is
                        // printed.
                        QVERIFY2(!m.hasMatch() || (m.hasCaptured(1) && partial.contains(m.captured(1))) || ofSubquery,
                                 qPrintable(all));
                    }
                }
                const QString table = ds == &income() ? QStringLiteral("payment") : QStringLiteral("Expense");
                bool reached = false;
                // The empty string added to the partial indexes stands for an ordinary index
                // search, so the loop below can test both forms in one expression.
                const QStringList ways = QStringList(partial) << QString();   // a partial index, or a search
                // The absence of full scans alone would also hold for a plan that never touches
                // the table. At least one step must therefore reach it, by a search or through a
                // partial index. The trailing space keeps a longer table name from matching.
                for (const QString& step : steps)
                    for (const QString& ix : ways)
                        reached = reached || step.startsWith(ix.isEmpty() ? QStringLiteral("SEARCH ") + table + QLatin1Char(' ')
                                                                          : QStringLiteral("SCAN %1 USING INDEX %2").arg(table, ix),
                                                             Qt::CaseInsensitive);
                QVERIFY2(reached, qPrintable(all));
            }
    }
#endif

    // Without a surname the name search would read the whole journal.
    void nameSearchNeedsSurname_data()
    {
        // Blanks count as no surname, and a surname whose box is not ticked does not count either,
        // even though its text is still in the input.
        QTest::addColumn<QString>("surname");
        QTest::addColumn<bool>("ticked");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("surname not ticked") << "Иванов" << false;
    }
    void nameSearchNeedsSurname()
    {
        QFETCH(QString, surname);
        QFETCH(bool, ticked);
        open();
        j->RadioButton2->click();
        j->LabeledEdit2->setText(surname);
        // Swaps the ticks: the surname is switched off and a first name given instead. A first
        // name alone must not start the search.
        if (!ticked) {
            j->CheckBox1->click();
            j->CheckBox2->click();
            j->LabeledEdit3->setText(QStringLiteral("И"));
        }
        j->NameSearch();
        // Exactly one message and a closed list show that the search stopped at the question and
        // did not go on to run a query.
        QCOMPARE(s.prompter->messages().size(), 1);
        QCOMPARE(s.prompter->messages().first().text,
                 QStringLiteral("Введите фамилию или её начало: без неё поиск по ФИО не выполняется."));
        QVERIFY(!income().isActive());
    }

    void dateSearch()
    {
        open();
        // The three payments stand on the borders of the day: its first second, its last, and the
        // first of the next day. A range that drops either end or includes the following midnight
        // fails on one of them.
        const qint64 early = addPayment({{QStringLiteral("p103"), QDateTime(kDay, QTime(0, 0))}});
        const qint64 late = addPayment({{QStringLiteral("p103"), QDateTime(kDay, QTime(23, 59, 59))}});
        const qint64 next = addPayment({{QStringLiteral("p103"), QDateTime(kDay.addDays(1), QTime(0, 0))}});
        j->RadioButton5->click();
        j->DateTimePicker1->setDate(kDay);
        pressEnter(j->DateTimePicker1);
        QVERIFY(listed(income(), QStringLiteral("id_payment"), early));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), late));
        QVERIFY(!listed(income(), QStringLiteral("id_payment"), next));
        // Checks the demo rows in the list too, not just the planted ones.
        for (income().first(); !income().eof(); income().next())
            QCOMPARE(income().fieldByName(QStringLiteral("p103")).asDateTime().date(), kDay);
    }

    // Opened on 1 January (the clock faked): the day's search shows the
    // year's last second on 31 December and the new year's first second
    // each on its own day, receipts and expenses alike.
    void dateSearchAcrossTheNewYear_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<bool>("lastYear");   // the day holds the 23:59:59 orders, else the 00:00:00 ones
        QTest::newRow("31 December") << QDate(2026, 12, 31) << true;
        QTest::newRow("1 January") << QDate(2027, 1, 1) << false;
    }
    void dateSearchAcrossTheNewYear()
    {
        QFETCH(QDate, day);
        QFETCH(bool, lastYear);
        const QDateTime lastSecond(QDate(2026, 12, 31), QTime(23, 59, 59)), firstSecond(QDate(2027, 1, 1), QTime(0, 0));
        s.start(QDateTime(QDate(2027, 1, 1), QTime(9, 0)));
        j = std::make_unique<TForm3>(s.form.get());
        j->show();
        QCOMPARE(j->DateTimePicker1->date(), QDate(2027, 1, 1));
        const qint64 lastPay = addPayment({{QStringLiteral("p103"), lastSecond}});
        const qint64 firstPay = addPayment({{QStringLiteral("p103"), firstSecond}});
        const qint64 lastOut = addExpense({{QStringLiteral("p103"), lastSecond}});
        const qint64 firstOut = addExpense({{QStringLiteral("p103"), firstSecond}});
        j->RadioButton5->click();
        j->DateTimePicker1->setDate(day);
        pressEnter(j->DateTimePicker1);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(listed(income(), QStringLiteral("id_payment"), lastPay), lastYear);
        QCOMPARE(listed(income(), QStringLiteral("id_payment"), firstPay), !lastYear);
        QCOMPARE(listed(expense(), QStringLiteral("id_Expense"), lastOut), lastYear);
        QCOMPARE(listed(expense(), QStringLiteral("id_Expense"), firstOut), !lastYear);
        for (Dataset* ds : {&income(), &expense()})
            for (ds->first(); !ds->eof(); ds->next())
                QCOMPARE(ds->fieldByName(QStringLiteral("p103")).asDateTime().date(), day);
    }

    void listenerSearch()
    {
        open();
        j->PageControl2->setCurrentIndex(2);
        j->RadioButton10->setChecked(true);
        // The day is taken from an existing listener's payment, so the search is sure to have
        // something to find.
        const QVariant day = s.scalar(QStringLiteral("SELECT MIN(p103) FROM payment WHERE id_slushatel IS NOT NULL"));
        QVERIFY(!day.isNull());
        // SQLite has no declared type for an aggregate, so MIN(p103) may come as text instead of a
        // date. Its first ten characters are then the date in the form yyyy-MM-dd.
        const QDate d = day.typeId() == QMetaType::QDateTime ? day.toDateTime().date()
                                                             : QDate::fromString(day.toString().left(10), Qt::ISODate);
        j->DateTimePicker3->setDate(d);
        j->SpeedButton4Click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QVERIFY(income().recordCount() > 0);
        QVERIFY(!j->Panel2->isVisibleTo(j.get()));
        // "Группа" shows the listener's short-course group.
        QVERIFY(j->DBGridEh1->isColumnVisible(QStringLiteral("Group_slushatel")));
        QCOMPARE(j->DBGridEh1->columnTitle(QStringLiteral("Group_slushatel")), QStringLiteral("Группа"));
        // The student's group, speciality and rate are hidden on the listener page, and the last
        // checks of this test make sure that group and speciality come back.
        QVERIFY(!j->DBGridEh1->isColumnVisible(QStringLiteral("Group")));
        QVERIFY(!j->DBGridEh1->isColumnVisible(QStringLiteral("Speciality")));
        QVERIFY(!j->DBGridEh1->isColumnVisible(QStringLiteral("Rate")));
        // A listener's payment prints with the listener's name.
        income().first();
        // Printing fills the global OplataRec, which can then be compared with the list's current
        // row.
        j->PrintBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(OplataRec.Payer, income().fieldByName(QStringLiteral("FIO")).asString());
        // Back on "Остальные" the column is the student's group again.
        j->PageControl2->setCurrentIndex(0);
        // A new search is needed because the change of page closed the lists. The columns are
        // checked once it has run.
        searchOrder(s.scalar(QStringLiteral("SELECT MIN(p104) FROM payment WHERE id_student IS NOT NULL AND id_faculty = 1")).toString());
        QVERIFY(j->DBGridEh1->isColumnVisible(QStringLiteral("Group")));
        QVERIFY(!j->DBGridEh1->isColumnVisible(QStringLiteral("Group_slushatel")));
        QVERIFY(j->DBGridEh1->isColumnVisible(QStringLiteral("Speciality")));
    }

    // ------------------------------------------------------------ sorting

    void sortByAmount()
    {
        open();
        // Three orders may share a number here because addPayment() gives each copy a different
        // cashier.
        for (double sum : {300.0, 100.0, 200.0})
            addPayment({{QStringLiteral("p104"), 660001}, {QStringLiteral("p102"), sum}});
        searchOrder(QStringLiteral("660001"));
        // Reads the amounts in listed order. It walks the cursor to the end of the list, so
        // nothing after it may rely on the current row.
        auto amounts = [&] {
            QList<double> out;
            for (income().first(); !income().eof(); income().next())
                out << income().fieldByName(QStringLiteral("p102")).asFloat();
            return out;
        };
        QCOMPARE(income().recordCount(), 3);
        // The first click sorts ascending, and each further click on the same title reverses the
        // direction: ascending, descending, ascending.
        j->DBGridEh1->clickTitle(QStringLiteral("p102"));
        QCOMPARE(amounts(), (QList<double>{100, 200, 300}));
        j->DBGridEh1->clickTitle(QStringLiteral("p102"));
        QCOMPARE(amounts(), (QList<double>{300, 200, 100}));
        j->DBGridEh1->clickTitle(QStringLiteral("p102"));
        QCOMPARE(amounts(), (QList<double>{100, 200, 300}));
        const QString sql = income().sql();
        // The group title has no sort behind it. A click on it must leave the SQL as it was,
        // including the order chosen before.
        j->DBGridEh1->clickTitle(QStringLiteral("Group"));
        QCOMPARE(income().sql(), sql);

        // The expense grid's name title re-sorts the expense list only.
        addExpense({{QStringLiteral("p104"), 660001}, {QStringLiteral("dopol"), QStringLiteral("Б")}});
        addExpense({{QStringLiteral("p104"), 660001}, {QStringLiteral("dopol"), QStringLiteral("А")}});
        // The two expenses were added after the last search, so the lists have to be read again.
        // This also brings back the default order that the income check below expects.
        searchOrder(QStringLiteral("660001"));
        j->PageControl1->setCurrentIndex(1);
        j->DBGridEh3->clickTitle(QStringLiteral("FIO"));
        QVERIFY(expense().sql().contains(QStringLiteral("ORDER BY s_fio.s_fio")));
        // Income must still have its default order with the date as second key, which shows that
        // the click on the expense grid did not reach the other list.
        QVERIFY(income().sql().contains(QStringLiteral("ORDER BY s_fio.s_fio, P103")));
        QCOMPARE(expense().recordCount(), 2);
    }

    // ------------------------------------------------------------ editing

    void editWritesAudit()
    {
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 550001}, {QStringLiteral("p102"), 1500.0}});
        searchOrder(QStringLiteral("550001"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        // Any question on the way is answered with No, so the new amount can get into the table
        // only through the save button itself.
        s.prompter->setDefaultAnswer(Prompter::No);
        income().edit();
        // Entering edit state is enough to enable the button; no field has been changed yet.
        QVERIFY(j->SavBtn->isEnabled());
        income().fieldByName(QStringLiteral("p102")) = 1750.0;
        j->SavBtn->click();
        QVERIFY2(!s.prompter->texts().join('|').contains(QStringLiteral("Error")), qPrintable(s.prompter->texts().join('|')));
        QVERIFY(!j->SavBtn->isEnabled());
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(id)).toDouble(), 1750.0);
        // One save writes one audit row, and its description must name the column together with
        // the old and the new value.
        QCOMPARE(logRows(QStringLiteral("Payment"), id), 1);
        const QString descr = s.scalar(QStringLiteral("SELECT descr FROM ZKR_LOG WHERE row_id = %1").arg(id)).toString();
        QVERIFY2(descr.contains(QStringLiteral("p102")) && descr.contains(QStringLiteral("1500")) &&
                     descr.contains(QStringLiteral("1750")), qPrintable(descr));
        // The copied payment carried a generated login. The save replaces it with the cashier who
        // made the correction.
        QCOMPARE(s.scalar(QStringLiteral("SELECT ZKR_USER FROM payment WHERE id_payment = %1").arg(id)).toString(),
                 QStringLiteral("ivanova"));

        // Nothing changed: no audit row.
        income().edit();
        // Saving an edit without changes must add nothing to the log, so the count stays at the
        // one row written above.
        j->SavBtn->click();
        QCOMPARE(logRows(QStringLiteral("Payment"), id), 1);
    }

    // The payer editor holds what payment.dopol holds; a longer pasted
    // name is cut to it, the cashier is told, and the cut name is saved.
    void pastedPayerIsCutToItsField()
    {
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 550009}});
        searchOrder(QStringLiteral("550009"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.prompter->setDefaultAnswer(Prompter::Yes);
        j->CheckBox8->click();
        // The limit is the editor's own and must match the length of the column. The expected cut
        // texts below use the same 100.
        QCOMPARE(j->Dopol_Edit->maxLength(), 100);
        // 272 Cyrillic letters, well over the limit. Each takes two bytes in UTF-8, so a cut
        // counted in bytes would keep only half of the expected 100 characters.
        const QString pasted = QString(272, QChar(0x0416));
        QGuiApplication::clipboard()->setText(pasted);
        income().edit();
        j->Dopol_Edit->selectAll();
        // Pastes with the real key shortcut, because setText() would not go the way a cashier's
        // paste goes.
        QTest::keyClick(j->Dopol_Edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(j->Dopol_Edit->text(), pasted.left(100));
        // Pending events are run before the messages are counted, so a notice posted to the event
        // queue is seen as well.
        QCoreApplication::processEvents();
        QCOMPARE(s.prompter->texts().count(fieldcap::tooLongText(100)), 1);
        // A key typed at the end is not taken, and not reported again.
        QTest::keyClick(j->Dopol_Edit, Qt::Key_A);
        QCoreApplication::processEvents();
        QCOMPARE(s.prompter->texts().count(fieldcap::tooLongText(100)), 1);
        j->SavBtn->click();
        QCOMPARE(s.scalar(QStringLiteral("SELECT dopol FROM payment WHERE id_payment = %1").arg(id)).toString(), pasted.left(100));
    }

    // A correction may not give an order a number its cashier already used
    // that day for that payment type; the row stays as it was, unaudited.
    void correctionOntoTakenNumber_data()
    {
        QTest::addColumn<bool>("expenseList");
        QTest::addColumn<int>("dayShift");
        // Tells whether the save must be turned down. The third row moves the order that holds the
        // number to the next day, where it no longer stands in the way.
        QTest::addColumn<bool>("refused");
        QTest::newRow("income, same day") << false << 0 << true;
        QTest::newRow("expense, same day") << true << 0 << true;
        QTest::newRow("income, number used another day") << false << 1 << false;
    }
    void correctionOntoTakenNumber()
    {
        QFETCH(bool, expenseList);
        QFETCH(int, dayShift);
        QFETCH(bool, refused);
        open();
        const QString table = expenseList ? QStringLiteral("Expense") : QStringLiteral("Payment");
        const QString key = expenseList ? QStringLiteral("id_expense") : QStringLiteral("id_payment");
        // Both orders are given to "ivanova". Without that, addPayment() would assign each to
        // another cashier and the numbers could not collide.
        auto add = [&](int number, const QDate& day) {
            const QVariantMap v{{QStringLiteral("p104"), number}, {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")},
                                {QStringLiteral("p103"), QDateTime(day, QTime(10, 0))}};
            return expenseList ? addExpense(v) : addPayment(v);
        };
        // The first order holds the number 560001 on kDay plus the shift. The second one,
        // corrected below, is on kDay itself.
        add(560001, kDay.addDays(dayShift));
        const qint64 id = add(560002, kDay);
        searchOrder(QStringLiteral("560002"));
        if (expenseList)
            j->PageControl1->setCurrentIndex(1);
        Dataset& list = expenseList ? expense() : income();
        QVERIFY(listed(list, key, id));
        s.prompter->setDefaultAnswer(Prompter::No);
        list.edit();
        list.fieldByName(QStringLiteral("p104")) = 560001;
        // Clears older messages, so that the text checked at the end comes from this save.
        s.prompter->clear();
        j->SavBtn->click();
        const int stored = s.scalar(QStringLiteral("SELECT p104 FROM %1 WHERE %2 = %3").arg(table, key).arg(id)).toInt();
        // After a refusal the table still has 560002 and the log has no row; an accepted
        // correction stores 560001 and logs it once.
        QCOMPARE(stored, refused ? 560002 : 560001);
        QCOMPARE(logRows(table, id), refused ? 0 : 1);
        // The comparison works in both directions: the notice must appear when the save is refused
        // and must be missing when it goes through.
        QCOMPARE(s.prompter->texts().join('|').contains(
                     QStringLiteral("Номер 560001 за %1 уже занят другим ордером этого кассира. Исправление не записано.")
                         .arg(kDay.toString(QStringLiteral("dd.MM.yyyy")))),
                 refused);
    }

    void payerChange()
    {
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 550002}});
        const QVariant teacher = s.scalar(QStringLiteral("SELECT MIN(id_teacher) FROM teacher"));
        searchOrder(QStringLiteral("550002"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.prompter->setDefaultAnswer(Prompter::No);
        // Ticking the box enables the employee lookup. Picking an employee there then puts the row
        // into edit state, as the enabled save button shows.
        j->CheckBox7->click();
        QVERIFY(j->Teacher_Lookup->isEnabled());
        PICK(j->Teacher_Lookup, teacher);
        QVERIFY(j->SavBtn->isEnabled());
        j->SavBtn->click();
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT id_teacher, id_student, id_abiturient, dopol FROM payment WHERE id_payment = %1").arg(id));
        // The new payer replaces the old one: the employee is stored and student, applicant and
        // free text become NULL, so the order does not end up with two payers.
        QCOMPARE(r.value(0, 0).toInt(), teacher.toInt());
        QVERIFY(r.value(0, 1).isNull());
        QVERIFY(r.value(0, 2).isNull());
        QVERIFY(r.value(0, 3).isNull());
        // After the save the payer choice returns to its resting state, with the box cleared and
        // the lookup disabled.
        QVERIFY(!j->CheckBox7->isChecked());
        QVERIFY(!j->Teacher_Lookup->isEnabled());
    }

    // The row editor follows the result tab; from the first change on the
    // note shows below the grounds.
    void rowEditorFollowsTab()
    {
        open();
        const qint64 id = addExpense({{QStringLiteral("p104"), 550004}, {QStringLiteral("primech"), QStringLiteral("к приказу 5")}});
        searchOrder(QStringLiteral("550004"));
        QVERIFY(income().isActive());
        // Opens the row editor, whose group box is 219 high when expanded. The same value is
        // expected in collapsedRowEditorOpens(), so a change of layout has to be followed in both.
        j->CheckBox4->click();
        QCOMPARE(j->GroupBox6->height(), 219);
        // isVisibleTo() asks whether the widget would show inside the journal, so the answer does
        // not depend on the window itself being on screen.
        QVERIFY(!j->Memo1->isVisibleTo(j.get()));
        j->PageControl1->setCurrentIndex(1);
        QVERIFY(listed(expense(), QStringLiteral("id_expense"), id));
        QVERIFY(j->Memo1->isVisibleTo(j.get()));
        // On the expense tab the grounds field is 76 high, with the note below it, and both show
        // the planted expense.
        QCOMPARE(j->Osnovanie->height(), 76);
        QCOMPARE(j->Osnovanie->toPlainText(), QStringLiteral("Возврат"));
        QCOMPARE(j->Memo1->toPlainText(), QStringLiteral("к приказу 5"));
        j->CheckBox4->click();
        QVERIFY(j->GroupBox6->height() < 219);
        QVERIFY(!j->Memo1->isVisibleTo(j.get()));
    }

    // Collapsed, the row editor shows its whole check box, and a click on it
    // opens the editor.
    void collapsedRowEditorOpens()
    {
        open();
        addPayment({{QStringLiteral("p104"), 550005}});
        searchOrder(QStringLiteral("550005"));
        QVERIFY(income().isActive());
        // The check box's rectangle is translated into the group box's coordinates, because it
        // need not be a direct child of it.
        const QRect box(j->CheckBox4->mapTo(j->GroupBox6, QPoint(0, 0)), j->CheckBox4->size());
        QVERIFY2(j->GroupBox6->contentsRect().contains(box),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 in %5 high").arg(box.x()).arg(box.y()).arg(box.width())
                                .arg(box.height()).arg(j->GroupBox6->height())));
        QVERIFY(j->CheckBox4->height() >= j->CheckBox4->sizeHint().height());
        QStyleOptionButton option;
        // initFrom() copies the widget's rectangle and state into the option; the style computes
        // the indicator's place from them.
        option.initFrom(j->CheckBox4);
        const QRect indicator = j->CheckBox4->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, j->CheckBox4);
        QVERIFY(j->CheckBox4->rect().contains(indicator));
        const QPoint centre = j->CheckBox4->mapTo(j.get(), indicator.center());
        // The topmost widget at the indicator's centre must be the check box. A widget lying over
        // it would take the cashier's click, although the box looks reachable.
        QCOMPARE(j->childAt(centre), static_cast<QWidget*>(j->CheckBox4));
        // The click goes to the indicator itself, not to the middle of the widget, so it tests the
        // spot a cashier aims at.
        QTest::mouseClick(j->CheckBox4, Qt::LeftButton, {}, indicator.center());
        QVERIFY(j->CheckBox4->isChecked());
        QCOMPARE(j->GroupBox6->height(), 219);
        QVERIFY(j->Oplata_Edit->isVisibleTo(j.get()));
    }

    // Every column is as wide as its title, names show whole with their code,
    // and the double-click fit still sets a width that the next search keeps.
    void columnWidths()
    {
        open();
        addPayment({{QStringLiteral("p104"), 550008}});
        searchOrder(QStringLiteral("550008"));
        QCOMPARE(income().recordCount(), 1);
        DataGrid* grid = j->DBGridEh1;
        GroupHeaderView* header = grid->groupHeader();
        // Widths are measured with the header's own font. The column must be strictly wider than
        // its title, since the cell's margins take space too.
        for (const QString& field : grid->columnFields()) {
            const int c = grid->columnOfField(field);
            const int title = header->fontMetrics().horizontalAdvance(header->subCaption(c));
            QVERIFY2(grid->columnWidth(c) > title, qPrintable(field));
        }
        const int fio = grid->columnOfField(QStringLiteral("FIO"));
        const QString name = grid->shownText(grid->model()->index(0, fio));
        // Makes sure the name really comes with its code, otherwise the width check below would be
        // made on a shorter text.
        QVERIFY2(name.startsWith(QStringLiteral("[ ")), qPrintable(name));
        QVERIFY(grid->columnWidth(fio) > grid->fontMetrics().horizontalAdvance(name));

        const int group = grid->columnOfField(QStringLiteral("Group"));
        // 20 pixels is too narrow for a group name, so a fitted width can come only from the
        // double click that follows.
        grid->setColumnWidth(group, 20);
        // Raises the header's double-click signal by name, which saves finding the pixel position
        // of the section's handle.
        QMetaObject::invokeMethod(header, "sectionHandleDoubleClicked", Q_ARG(int, group));
        const int fitted = grid->columnWidth(group);
        const QString groupName = grid->shownText(grid->model()->index(0, group));
        QVERIFY(!groupName.isEmpty());
        QVERIFY(fitted > grid->fontMetrics().horizontalAdvance(groupName));
        searchOrder(QStringLiteral("550008"));
        // A search fills the grid anew, and the width set by the fit must survive that.
        QCOMPARE(grid->columnWidth(group), fitted);
    }

    // Amounts are edited with a decimal comma, in the grid and in the row editor.
    void amountEditorsUseComma()
    {
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 550007}, {QStringLiteral("p102"), 9999.5}});
        searchOrder(QStringLiteral("550007"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.prompter->setDefaultAnswer(Prompter::No);
        DataGrid* grid = j->DBGridEh1;
        const QModelIndex cell = grid->model()->index(income().recNo(), grid->columnOfField(QStringLiteral("p102")));
        grid->setFocus();
        grid->setCurrentIndex(cell);
        // Called through QAbstractItemView, where the one-argument edit() is public.
        static_cast<QAbstractItemView*>(grid)->edit(cell);
        // An open cell editor is a child of the grid's viewport, so that is where it is looked
        // for.
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // 9999.5 appears as "9999,5", with no thousands separator and no padding zero.
        QCOMPARE(editor->text(), QStringLiteral("9999,5"));
        editor->selectAll();
        typeText(editor, QStringLiteral("1234,25"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();   // the delegate commits on a queued call
        QCOMPARE(income().fieldByName(QStringLiteral("p102")).asFloat(), 1234.25);

        j->CheckBox4->click();
        // The row editor shows the pending value from the dataset; nothing has been saved at this
        // point.
        QCOMPARE(j->Oplata_Edit->text(), QStringLiteral("1234,25"));
        j->Oplata_Edit->setFocus();
        j->Oplata_Edit->selectAll();
        typeText(j->Oplata_Edit, QStringLiteral("12,5"));
        // The dataset takes the typed amount at once, while the focus is still in the field.
        // Saving straight from the keyboard therefore does not lose it.
        QCOMPARE(income().fieldByName(QStringLiteral("p102")).asFloat(), 12.5);
        j->SavBtn->click();
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(id)).toDouble(), 12.5);
    }

    // A corrected amount the desk cannot hold is refused with the one amount
    // message, from the grid's cell and from the row editor; the row stays
    // in edit for the cashier to put right.
    void correctedAmountRefused_data()
    {
        QTest::addColumn<bool>("expenseList");
        QTest::addColumn<bool>("inGrid");
        QTest::addColumn<QString>("typed");
        QTest::newRow("income, grid, zero") << false << true << QStringLiteral("0");
        QTest::newRow("income, grid, negative") << false << true << QStringLiteral("-100");
        QTest::newRow("income, row editor, third decimal") << false << false << QStringLiteral("12,001");
        QTest::newRow("expense, grid, third decimal") << true << true << QStringLiteral("0,001");
        QTest::newRow("expense, row editor, zero") << true << false << QStringLiteral("0");
    }
    void correctedAmountRefused()
    {
        QFETCH(bool, expenseList);
        QFETCH(bool, inGrid);
        QFETCH(QString, typed);
        open();
        const qint64 id = expenseList ? addExpense({{QStringLiteral("p104"), 550012}})
                                      : addPayment({{QStringLiteral("p104"), 550012}, {QStringLiteral("p102"), 1500.0}});
        searchOrder(QStringLiteral("550012"));
        if (expenseList)
            j->PageControl1->setCurrentIndex(1);
        Dataset& list = expenseList ? expense() : income();
        QVERIFY(listed(list, expenseList ? QStringLiteral("id_expense") : QStringLiteral("id_payment"), id));
        const double stored = list.fieldByName(QStringLiteral("p102")).asFloat();
        s.prompter->setDefaultAnswer(Prompter::No);
        if (inGrid) {
            DataGrid* grid = expenseList ? j->DBGridEh3 : j->DBGridEh1;
            const QModelIndex cell = grid->model()->index(list.recNo(), grid->columnOfField(QStringLiteral("p102")));
            grid->setFocus();
            grid->setCurrentIndex(cell);
            static_cast<QAbstractItemView*>(grid)->edit(cell);
            auto* editor = grid->viewport()->findChild<QLineEdit*>();
            QVERIFY(editor);
            editor->setText(typed);   // pasted: the sign is no typed key
            QTest::keyClick(editor, Qt::Key_Return);
            QCoreApplication::processEvents();
        } else {
            j->CheckBox4->click();
            j->Oplata_Edit->setFocus();
            j->Oplata_Edit->selectAll();
            typeText(j->Oplata_Edit, typed);
        }
        QCOMPARE(list.state(), DatasetState::Edit);
        s.prompter->clear();
        j->SavBtn->click();
        QCOMPARE(s.prompter->texts(), QStringList{amountRefusalText()});
        QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление"));
        QCOMPARE(list.state(), DatasetState::Edit);
        QVERIFY(j->SavBtn->isEnabled());
        const QString table = expenseList ? QStringLiteral("Expense") : QStringLiteral("payment");
        const QString key = expenseList ? QStringLiteral("id_expense") : QStringLiteral("id_payment");
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM %1 WHERE %2 = %3").arg(table, key).arg(id)).toDouble(), stored);
        QCOMPARE(logRows(expenseList ? QStringLiteral("Expense") : QStringLiteral("Payment"), id), 0);
    }

    // Below the last expense the grid takes a new row (Down), posted with
    // "Применить" as an order of the cashier's desk and without an audit
    // row; a new row nothing was typed into goes again (Up, Escape). The
    // income grid takes none.
    void expenseGridAppendsRow()
    {
        open();
        addExpense({{QStringLiteral("p104"), 550013}});
        addPayment({{QStringLiteral("p104"), 550013}});
        searchOrder(QStringLiteral("550013"));
        QCOMPARE(income().recordCount(), 1);
        DataGrid* incomeGrid = j->DBGridEh1;
        incomeGrid->setFocus();
        incomeGrid->setCurrentIndex(incomeGrid->model()->index(0, incomeGrid->columnOfField(QStringLiteral("p102"))));
        QTest::keyClick(incomeGrid, Qt::Key_Down);
        QCOMPARE(income().recordCount(), 1);
        QCOMPARE(income().state(), DatasetState::Browse);

        j->PageControl1->setCurrentIndex(1);
        QCOMPARE(expense().recordCount(), 1);
        DataGrid* grid = j->DBGridEh3;
        const int amount = grid->columnOfField(QStringLiteral("p102"));
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(0, amount));
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(expense().recordCount(), 2);
        QCOMPARE(expense().state(), DatasetState::Insert);
        QVERIFY(j->SavBtn->isEnabled());
        QTest::keyClick(grid, Qt::Key_Down);   // no second one below an empty new row
        QCOMPARE(expense().recordCount(), 2);
        QTest::keyClick(grid, Qt::Key_Up);
        QCOMPARE(expense().recordCount(), 1);
        QCOMPARE(expense().state(), DatasetState::Browse);
        QVERIFY(!j->SavBtn->isEnabled());
        QCOMPARE(grid->currentIndex().row(), 0);
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Escape);
        QCOMPARE(expense().recordCount(), 1);

        // Without an amount it cannot be posted.
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(grid->currentIndex(), grid->model()->index(1, amount));
        s.prompter->clear();
        j->SavBtn->click();
        QCOMPARE(s.prompter->texts(), QStringList{amountRefusalText()});
        QCOMPARE(expense().state(), DatasetState::Insert);

        static_cast<QAbstractItemView*>(grid)->edit(grid->currentIndex());
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        typeText(editor, QStringLiteral("450,5"));
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        const int before = s.count(QStringLiteral("Expense"));
        const int logged = s.count(QStringLiteral("ZKR_LOG"));
        s.prompter->clear();
        j->SavBtn->click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(expense().state(), DatasetState::Browse);
        QCOMPARE(s.count(QStringLiteral("Expense")), before + 1);
        const ResultSet row = s.db().select(QStringLiteral("SELECT p102, id_kassa, ZKR_USER FROM Expense "
                                                           "WHERE id_expense = (SELECT MAX(id_expense) FROM Expense)"));
        QCOMPARE(row.value(0, 0).toDouble(), 450.5);
        QCOMPARE(row.value(0, 1).toInt(), 1);
        QCOMPARE(row.value(0, 2).toString(), QStringLiteral("ivanova"));
        QCOMPARE(s.count(QStringLiteral("ZKR_LOG")), logged);
    }

    // Whether to save is asked only once a column changed, and "Сохранено!"
    // follows only a post that went through.
    void saveQuestionOnlyAfterChange_data()
    {
        QTest::addColumn<bool>("change");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed") << true;
    }
    void saveQuestionOnlyAfterChange()
    {
        QFETCH(bool, change);
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 550006}, {QStringLiteral("p102"), 1500.0}});
        searchOrder(QStringLiteral("550006"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.prompter->clear();
        s.prompter->setDefaultAnswer(Prompter::Yes);
        // Going into edit state enables the save button but asks nothing. The question belongs to
        // CheckUnsaved() and depends on a real change.
        income().edit();
        QVERIFY(s.prompter->messages().isEmpty());
        QVERIFY(j->SavBtn->isEnabled());
        if (change)
            income().fieldByName(QStringLiteral("p102")) = 1750.0;
        j->CheckUnsaved();
        // In both cases the list leaves edit state and the button is disabled again; the cases
        // differ in whether anything is asked.
        QCOMPARE(income().state(), DatasetState::Browse);
        QVERIFY(!j->SavBtn->isEnabled());
        if (!change) {
            QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
            return;
        }
        // The exact list fixes the order as well: first the question, then the confirmation, and
        // no further message.
        QCOMPARE(s.prompter->texts(), QStringList({QStringLiteral("Были сделаны изменения...\rВы хотите сохранить их?"),
                                                   QStringLiteral("Сохранено!")}));
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(id)).toDouble(), 1750.0);
    }

    // Typed into the row editor's grounds or note, the text goes where the
    // caret is and is posted as typed.
    void rowEditorTyping_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<QString>("column");
        QTest::newRow("grounds") << "Osnovanie" << "osnovanie";
        QTest::newRow("note") << "Memo1" << "primech";
    }
    void rowEditorTyping()
    {
        QFETCH(QString, editor);
        QFETCH(QString, column);
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 550010}, {QStringLiteral("osnovanie"), QStringLiteral("Оплата")},
                                      {QStringLiteral("primech"), QStringLiteral("1 курс")}});
        searchOrder(QStringLiteral("550010"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        j->CheckBox4->click();
        j->PageControl1->setCurrentIndex(1);   // the note shows from the first change of the tab on
        j->PageControl1->setCurrentIndex(0);
        auto* edit = j->findChild<QTextEdit*>(editor);
        QVERIFY(edit && edit->isVisibleTo(j.get()));
        const QString before = edit->toPlainText();
        QVERIFY(!before.isEmpty());
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(edit, QStringLiteral("xyz"));
        QCOMPARE(edit->toPlainText(), before + QStringLiteral("xyz"));
        QCOMPARE(edit->textCursor().position(), int(before.size()) + 3);
        edit->moveCursor(QTextCursor::Start);
        QTest::keyClicks(edit, QStringLiteral("ab"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("ab") + before + QStringLiteral("xyz"));
        j->SavBtn->click();
        QCOMPARE(s.scalar(QStringLiteral("SELECT %1 FROM payment WHERE id_payment = %2").arg(column).arg(id)).toString(),
                 QStringLiteral("ab") + before + QStringLiteral("xyz"));
    }

    // A pending correction is asked about before a title click or a change
    // of the payer page reads the lists again: Yes posts it, No drops it;
    // "Сохранено!" follows only a post that went through, and a post that
    // failed keeps the change and the list as they are.
    void pendingCorrectionBeforeRerun_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("refused");   // the post fails: the number is taken
        QTest::newRow("title, yes") << "title" << int(Prompter::Yes) << false;
        QTest::newRow("title, no") << "title" << int(Prompter::No) << false;
        QTest::newRow("title, yes, post refused") << "title" << int(Prompter::Yes) << true;
        QTest::newRow("payer page, yes") << "page" << int(Prompter::Yes) << false;
        QTest::newRow("payer page, no") << "page" << int(Prompter::No) << false;
        QTest::newRow("payer page, yes, post refused") << "page" << int(Prompter::Yes) << true;
    }
    void pendingCorrectionBeforeRerun()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        QFETCH(bool, refused);
        open();
        const QVariantMap mine{{QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")},
                               {QStringLiteral("p103"), QDateTime(kDay, QTime(10, 0))}};
        addPayment(merged(mine, {{QStringLiteral("p104"), 550021}}));
        const qint64 id = addPayment(merged(mine, {{QStringLiteral("p104"), 550020}, {QStringLiteral("p102"), 1500.0}}));
        searchOrder(QStringLiteral("550020"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        income().fieldByName(QStringLiteral("p102")) = 1750.0;
        if (refused)
            income().fieldByName(QStringLiteral("p104")) = 550021;
        QVERIFY(j->SavBtn->isEnabled());
        s.prompter->clear();
        s.prompter->enqueue(Prompter::Button(answer));
        const QString sql = income().sql();
        if (action == QLatin1String("title"))
            j->DBGridEh1->clickTitle(QStringLiteral("p102"));
        else
            j->PageControl2->setCurrentIndex(1);
        const QString question = QStringLiteral("Были сделаны изменения...\rВы хотите сохранить их?");
        QVERIFY2(!s.prompter->messages().isEmpty(), "not asked");
        QCOMPARE(s.prompter->messages().first().text, question);
        const bool posted = answer == Prompter::Yes && !refused;
        QCOMPARE(s.prompter->texts().contains(QStringLiteral("Сохранено!")), posted);
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(id)).toDouble(),
                 posted ? 1750.0 : 1500.0);
        if (refused) {
            // Still there to be corrected: nothing was read again.
            QCOMPARE(income().state(), DatasetState::Edit);
            QCOMPARE(income().sql(), sql);
            QCOMPARE(j->PageControl2->currentIndex(), 0);
            QVERIFY2(s.prompter->texts().join('|').contains(QStringLiteral("уже занят")),
                     qPrintable(s.prompter->texts().join('|')));
            return;
        }
        QVERIFY(!j->SavBtn->isEnabled());
        QCOMPARE(j->PageControl2->currentIndex(), action == QLatin1String("title") ? 0 : 1);
        s.prompter->clear();
        j->CheckUnsaved();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
    }

    void unsavedExpenseDiscarded()
    {
        open();
        const qint64 id = addExpense({{QStringLiteral("p104"), 550003}});
        searchOrder(QStringLiteral("550003"));
        j->PageControl1->setCurrentIndex(1);
        QVERIFY(listed(expense(), QStringLiteral("id_expense"), id));
        expense().edit();
        expense().fieldByName(QStringLiteral("p102")) = 999.0;
        QVERIFY(j->SavBtn->isEnabled());
        // One No is queued for the single question that CheckUnsaved() is expected to ask.
        s.prompter->enqueue(Prompter::No);
        j->CheckUnsaved();
        QCOMPARE(s.prompter->last().text, QStringLiteral("Были сделаны изменения...\rВы хотите сохранить их?"));
        QVERIFY(!j->SavBtn->isEnabled());
        // 300.0 is the default amount of addExpense(), so the table was not touched by the
        // discarded 999.0.
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM Expense WHERE id_expense = %1").arg(id)).toDouble(), 300.0);
    }

    // A cashier without the terminal right changes the kind to the terminal
    // kind, or the amount of a terminal payment.
    void terminalRule_data()
    {
        QTest::addColumn<int>("kindBefore");
        QTest::addColumn<int>("kindChosen");
        QTest::newRow("to terminal") << 1 << 5;
        QTest::newRow("amount of a terminal payment") << 5 << 5;
    }
    void terminalRule()
    {
        QFETCH(int, kindBefore);
        QFETCH(int, kindChosen);
        open({}, 2, QStringLiteral("petrov"));
        const qint64 id = addPayment({{QStringLiteral("p104"), 550004}, {QStringLiteral("p102"), 1000.0},
                                      {QStringLiteral("id_v_opl"), kindBefore}});
        searchOrder(QStringLiteral("550004"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.prompter->setDefaultAnswer(Prompter::No);
        j->CheckBox4->click();
        if (kindChosen != kindBefore)
            PICK(j->Vid_Oplaty_ComboBox, kindChosen);
        j->Oplata_Edit->setFocus();
        j->Oplata_Edit->selectAll();
        typeText(j->Oplata_Edit, QStringLiteral("1200"));
        QCOMPARE(income().state(), DatasetState::Edit);
        s.prompter->clear();
        j->SavBtn->click();
        const auto boxes = s.prompter->messages();
        const auto told = std::find_if(boxes.begin(), boxes.end(), [](const PromptRecord& m) {
            return m.text == QStringLiteral("Вы не можете менять вид оплаты по терминалу");
        });
        QVERIFY(told != boxes.end());
        QCOMPARE(told->caption, QStringLiteral("Уведомление"));
        const ResultSet r = s.db().select(QStringLiteral("SELECT id_v_opl, p102 FROM payment WHERE id_payment = %1").arg(id));
        QCOMPARE(r.value(0, 0).toInt(), kindBefore);
        QCOMPARE(r.value(0, 1).toDouble(), 1200.0);
    }

    // ------------------------------------------------------------ keys, delete

    void gridKeys_data()
    {
        // Only Ctrl+Delete with no other modifier may delete, and only after a Yes. The last two
        // rows queue a Yes as well, to show that it is not even asked for.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("Ctrl+Delete, yes") << int(Qt::ControlModifier) << int(Prompter::Yes) << true;
        QTest::newRow("Ctrl+Delete, no") << int(Qt::ControlModifier) << int(Prompter::No) << false;
        QTest::newRow("Delete alone") << int(Qt::NoModifier) << int(Prompter::Yes) << false;
        QTest::newRow("Ctrl+Shift+Delete") << int(Qt::ControlModifier | Qt::ShiftModifier) << int(Prompter::Yes) << false;
    }
    void gridKeys()
    {
        QFETCH(int, modifiers);
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        open();
        QList<qint64> ids;
        for (double sum : {100.0, 200.0, 300.0})
            ids << addPayment({{QStringLiteral("p104"), 440001}, {QStringLiteral("p102"), sum}});
        searchOrder(QStringLiteral("440001"));
        QCOMPARE(income().recordCount(), 3);
        // Starts from the middle of three rows, so that after a deletion a cursor that stays at
        // index 1 can be told from one that jumped back to the top.
        income().moveTo(1);
        const qint64 id = income().fieldByName(QStringLiteral("id_payment")).value().toLongLong();
        s.prompter->clear();
        // The answer is queued before the key press because the question is answered while the key
        // is being handled.
        s.prompter->enqueue(Prompter::Button(answer));
        j->DBGridEh1->setFocus();
        QTest::keyClick(j->DBGridEh1, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        const bool gone = s.scalar(QStringLiteral("SELECT COUNT(*) FROM payment WHERE id_payment = %1").arg(id)).toInt() == 0;
        QCOMPARE(gone, deleted);
        // A deletion leaves exactly one audit row; a declined or ignored key leaves none.
        QCOMPARE(logRows(QStringLiteral("Payment"), id), deleted ? 1 : 0);
        if (deleted) {
            const QString descr = s.scalar(QStringLiteral("SELECT descr FROM ZKR_LOG WHERE row_id = %1").arg(id)).toString();
            QVERIFY2(descr.startsWith(QStringLiteral("Запись с уникальным номером - '%1'").arg(id)), qPrintable(descr));
            QCOMPARE(income().recordCount(), 2);
            // The row that followed the deleted one moves up to index 1 and becomes the current
            // one.
            QCOMPARE(income().recNo(), 1);
        }
        // The other key combinations must not raise any question, not merely leave the row alone.
        if (modifiers != int(Qt::ControlModifier))
            QVERIFY(s.prompter->messages().isEmpty());
    }

    void deleteLastRow()
    {
        open();
        addPayment({{QStringLiteral("p104"), 440002}});
        const qint64 last = addPayment({{QStringLiteral("p104"), 440002}});
        searchOrder(QStringLiteral("440002"));
        QVERIFY(income().locate(QStringLiteral("id_payment"), last));
        // Both copies have equal sort keys, so the located one may stand at 0 or 1. With one row
        // left the cursor has to be at 0 in either case, which is what qMin(lastRow, 0) gives.
        const int lastRow = income().recNo();
        s.prompter->enqueue(Prompter::Yes);
        j->DBGridKeyDown(j->DBGridEh1, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(income().recordCount(), 1);
        QCOMPARE(income().recNo(), qMin(lastRow, 0));
    }

    void terminalPaymentKey()
    {
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 440003}, {QStringLiteral("id_v_opl"), 5}});
        searchOrder(QStringLiteral("440003"));
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.prompter->clear();
        j->DBGridEh1->setFocus();
        QTest::keyClick(j->DBGridEh1, Qt::Key_Delete, Qt::ControlModifier);
        // A plain letter would start editing the cell. On a terminal payment it is stopped with a
        // notice too, which makes the second of the two messages.
        QTest::keyClick(j->DBGridEh1, Qt::Key_A);
        QCOMPARE(s.prompter->messages().size(), 2);
        QCOMPARE(s.prompter->last().text, QStringLiteral("Нельзя удалить оплату по терминалу."));
        QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление!!!"));
        QCOMPARE(s.count(QStringLiteral("payment WHERE id_payment = %1").arg(id)), 1);
        // Browse state shows that the letter did not open the row for editing either.
        QCOMPARE(income().state(), DatasetState::Browse);
    }

    // Moving over a terminal payment or copying it is no change of the row.
    void terminalPaymentMoves_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // The row on which the cursor must stand afterwards, counted from 0. With two rows both
        // Down and PageDown end on 1, while Tab and Ctrl+C stay on 0.
        QTest::addColumn<int>("row");
        QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << 1;
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << int(Qt::NoModifier) << 1;
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << 0;
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << 0;
    }
    void terminalPaymentMoves()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, row);
        open();
        // Both rows are terminal payments, so moving from one to the other gives the rule a chance
        // to interfere at either end.
        for (double sum : {100.0, 200.0})
            addPayment({{QStringLiteral("p104"), 440004}, {QStringLiteral("p102"), sum}, {QStringLiteral("id_v_opl"), 5}});
        searchOrder(QStringLiteral("440004"));
        QCOMPARE(income().recordCount(), 2);
        income().moveTo(0);
        s.prompter->clear();
        j->DBGridEh1->setFocus();
        QTest::keyClick(j->DBGridEh1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(income().recNo(), row);
        QCOMPARE(income().state(), DatasetState::Browse);
    }

    // ------------------------------------------------------------ refund

    void refundFromApplicantPage()
    {
        open();
        // The payment belongs to an applicant and to desk 1, so it appears on the applicant page
        // and not in the ordinary search.
        const int abit = s.scalar(QStringLiteral("SELECT MIN(id_student) FROM Abiturient")).toInt();
        const qint64 id = addPayment({{QStringLiteral("p104"), 330001}, {QStringLiteral("id_student"), QVariant()},
                                      {QStringLiteral("id_abiturient"), abit}, {QStringLiteral("id_kassa"), 1},
                                      {QStringLiteral("p102"), 2500.0},
                                      {QStringLiteral("p103"), QDateTime(kDay, QTime(9, 0))}});
        // The study year is read from the database, because the note composed for the refund is
        // expected to name it.
        const QString year = s.scalar(QStringLiteral(
            "SELECT a_year.p32 FROM payment JOIN a_year ON a_year.id_a_year = payment.id_a_year WHERE id_payment = %1").arg(id)).toString();
        j->PageControl2->setCurrentIndex(1);
        j->RadioButton7->setChecked(true);
        j->DateTimePicker2->setDate(kDay);
        j->SpeedButton1Click();
        QVERIFY(listed(income(), QStringLiteral("id_payment"), id));
        s.form->Order_Edit->setText(QStringLiteral("777"));   // left from an earlier order
        j->SpeedButton2->click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        TForm1& f = *s.form;
        // The journal hands the order over to the main window: refund mode is on, the payment's id
        // is kept, and the expense page opens with payer, target, amount and note filled in.
        QVERIFY(f.RefundMode);
        QCOMPARE(f.RefundPaymentId, int(id));
        QCOMPARE(f.PageControl1->currentIndex(), 2);
        QVERIFY(f.Expense_Abiturient_RBtn->isChecked());
        QCOMPARE(f.Expense_AbiturientComboBox->keyValue().toInt(), abit);
        QCOMPARE(f.Expense_CellNaznachenie_ComboBox->keyValue().toInt(), s.dm->DefRefundUslug);
        QCOMPARE(f.Oplata_Edit->text(), QStringLiteral("2500"));
        // The refund is dated with the session's clock, one day later than the payment it returns.
        QCOMPARE(f.DateTimePicker->dateTime(), kNow);
        QCOMPARE(f.Primechanie_RichEdit->toPlainText(), QStringLiteral("На 1 курс за ") + year + QStringLiteral(" уч. год."));
        // The expense number proposed for the day, not the one left standing.
        const QString number = f.Order_Edit->text();
        QVERIFY(!number.isEmpty() && number != QStringLiteral("777"));
        // Clears the number and leaves the date field, which makes the main window propose a
        // number again. Getting the same one shows that the refund had used the regular proposal
        // for that day.
        f.Order_Edit->clear();
        f.DateTimePickerExit();
        QCOMPARE(f.Order_Edit->text(), number);
        QCOMPARE(j->result(), int(QDialog::Accepted));
        QVERIFY(!j->isVisible());
    }

    void refundNeedsARow()
    {
        open();
        // No search has run, so there is no row to refund. The call must neither switch on refund
        // mode nor close the journal.
        j->ReturnBtnClick();
        QVERIFY(!s.form->RefundMode);
        QVERIFY(j->isVisible());
    }

    // ------------------------------------------------------------ reprint

    // The university lines of a reprinted receipt follow the row's faculty
    // (one paying to its own account prints none), not the faculty the main
    // window stands on; the main window's list is left where it was.
    void reprintUsesRowFaculty_data()
    {
        QTest::addColumn<int>("ownAccount");   // the faculty whose RS_opl is 1
        QTest::addColumn<bool>("universityLines");
        QTest::newRow("row's faculty pays to its own account") << 1 << false;
        QTest::newRow("main window's faculty does") << 2 << true;
    }
    void reprintUsesRowFaculty()
    {
        QFETCH(int, ownAccount);
        QFETCH(bool, universityLines);
        // Exactly one faculty gets RS_opl = 1 and the others 0, so the result shows which faculty
        // the print looked at.
        open({QStringLiteral("UPDATE faculty SET RS_opl = CASE WHEN id_faculty = %1 THEN 1 ELSE 0 END").arg(ownAccount)});
        const qint64 id = addPayment({{QStringLiteral("p104"), 16}, {QStringLiteral("p103"), QDateTime(kDay, QTime(9, 0))}});
        // The payment belongs to faculty 1, since addPayment() copies one from there, while the
        // main window is put on faculty 2. Reading the wrong one would reverse the outcome of both
        // cases.
        s.form->Faculty_Lookup->setKeyValue(2);
        Dataset& faculties = *s.dm->ADOQ_Faculty;
        QCOMPARE(faculties.fieldByName(QStringLiteral("id_faculty")).asInteger(), 2);
        searchOrder(QStringLiteral("16"));
        // The demo data may have other orders numbered 16, so the planted one is chosen by its
        // key.
        QVERIFY(income().locate(QStringLiteral("id_payment"), id));
        j->PrintBtn->click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QVERIFY(!OplataRec.VuzName.isEmpty());
        QCOMPARE(s.preview->last().element(QStringLiteral("QRLabel19"))->text().isEmpty(), !universityLines);
        // Printing looks at another faculty than the selected one and must leave the shared list
        // on faculty 2, where the main window stands.
        QCOMPARE(faculties.fieldByName(QStringLiteral("id_faculty")).asInteger(), 2);
    }

    void reprintIncome_data()
    {
        QTest::addColumn<QVariant>("extra");
        QTest::addColumn<QString>("orderNo");
        QTest::newRow("extra number") << QVariant(QStringLiteral("15а")) << "15а";
        QTest::newRow("no extra number") << QVariant(QString()) << "15";
    }
    void reprintIncome()
    {
        QFETCH(QVariant, extra);
        QFETCH(QString, orderNo);
        // Target 1 with 12 % on the second account.
        open({QStringLiteral("UPDATE uslugi SET proc1 = 0, proc2 = 12 WHERE id_uslug = 1")});
        // 1120 is chosen so that the split comes out even: it contains a base of 1000 plus 12 % of
        // that base.
        const qint64 id = addPayment({{QStringLiteral("p104"), 15}, {QStringLiteral("p104_1"), extra},
                                      {QStringLiteral("p102"), 1120.0}, {QStringLiteral("id_uslug"), 1},
                                      {QStringLiteral("p103"), QDateTime(kDay, QTime(9, 0))}});
        j->RadioButton5->click();
        j->DateTimePicker1->setDate(kDay);
        pressEnter(j->DateTimePicker1);
        // Searching by date lists other orders of that day too, so the cursor is put on the
        // planted one before printing.
        QVERIFY(income().locate(QStringLiteral("id_payment"), id));
        const int before = s.preview->reports.size();
        j->PrintBtn->click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(s.preview->reports.size(), before + 1);
        QCOMPARE(OplataRec.OrderNo, orderNo);
        // The second account's share is added on top of the first, not taken from the total: 1120
        // / 1.12 = 1000 and the remaining 120 go to the second. Taking 12 % of 1120 would give
        // 134,40. The texts are padded with blanks to ten characters.
        QCOMPARE(OplataRec.Sum, QStringLiteral("   1120,00"));
        QCOMPARE(OplataRec.Sum1, QStringLiteral("   1000,00"));
        QCOMPARE(OplataRec.Sum2, QStringLiteral("    120,00"));
        QCOMPARE(OplataRec.Proc2, 12.0);
        // The print positions this table on the order's target, so the account fields compared
        // below belong to the same record the receipt used.
        Dataset& usl = *s.dm->ADOT_Uslugi_2;
        QCOMPARE(usl.fieldByName(QStringLiteral("id_uslug")).asInteger(), 1);
        QCOMPARE(OplataRec.Shet1, usl.fieldByName(QStringLiteral("Shet1")).asString());
        QCOMPARE(OplataRec.Shet2, usl.fieldByName(QStringLiteral("Shet2")).asString());
        QCOMPARE(OplataRec.Shet2Name, usl.fieldByName(QStringLiteral("n_Shet2")).asString());
        QVERIFY(!OplataRec.Shet1.isEmpty());
        QCOMPARE(OplataRec.Usluga, usl.fieldByName(QStringLiteral("uslugi")).asString());
        QCOMPARE(OplataRec.Payer, income().fieldByName(QStringLiteral("Normal_s_fio")).asString());
        const QString rate = income().fieldByName(QStringLiteral("Rate")).asString();
        const QString year = income().fieldByName(QStringLiteral("Year")).asString();
        const QString speciality = income().fieldByName(QStringLiteral("Speciality")).asString();
        const QString group = s.dm->ADOQ_Groups->isEmpty() ? QString()
                                                           : s.dm->ADOQ_Groups->fieldByName(QStringLiteral("p20")).asString();
        // The note has two forms. With a group it is named after the rate and the speciality goes
        // on a second line; without one the speciality follows in brackets.
        if (!group.isEmpty())
            QCOMPARE(OplataRec.Primech, rate + " гр." + group + " за " + year + " уч. год. \r" + speciality);
        else
            QCOMPARE(OplataRec.Primech, rate + " за " + year + " уч. год.(" + speciality + ")");
        QCOMPARE(OplataRec.OrderDate, QDateTime(kDay, QTime(9, 0)));
        // The second amount is printed because this target has a second share.
        QCOMPARE(s.preview->last().element(QStringLiteral("QR_Sum2_lbl"))->text().trimmed().isEmpty(), false);
    }

    void reprintWithoutSecondAccount()
    {
        // With both percentages at zero the whole sum belongs to the first account, and the second
        // is printed as a padded "0,00" instead of being left empty.
        open({QStringLiteral("UPDATE uslugi SET proc1 = 0, proc2 = 0 WHERE id_uslug = 1")});
        const qint64 id = addPayment({{QStringLiteral("p104"), 16}, {QStringLiteral("p102"), 700.0},
                                      {QStringLiteral("id_uslug"), 1}, {QStringLiteral("p103"), QDateTime(kDay, QTime(9, 0))}});
        j->RadioButton5->click();
        j->DateTimePicker1->setDate(kDay);
        pressEnter(j->DateTimePicker1);
        QVERIFY(income().locate(QStringLiteral("id_payment"), id));
        j->PrintBtnClick();
        QCOMPARE(OplataRec.Sum2, QStringLiteral("      0,00"));
        QCOMPARE(OplataRec.Sum1, OplataRec.Sum);
    }

    // The journal's reprints are copies of the order, counted on from the
    // print that came before, and logged as the journal's.
    void reprintsAreCountedCopies()
    {
        open();
        const qint64 id = addPayment({{QStringLiteral("p104"), 18}, {QStringLiteral("p102"), 700.0},
                                      {QStringLiteral("p103"), QDateTime(kDay, QTime(9, 0))}});
        s.db().exec(QStringLiteral("INSERT INTO ZKR_OrderPrint (kind, id_order, copy_no, source, printed_by, order_text) "
                                  "VALUES ('P', %1, 0, 'window', 'ivanova', 'ZKR|x|1|P|18|2026-12-20 09:00:00|700.00|0')").arg(id));
        j->RadioButton5->click();
        j->DateTimePicker1->setDate(kDay);
        pressEnter(j->DateTimePicker1);
        QStringList marks;
        for (int i = 0; i < 2; ++i) {
            QVERIFY(income().locate(QStringLiteral("id_payment"), id));
            j->PrintBtnClick();
            QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
            marks << s.preview->last().element(QStringLiteral("QR_Copy_lbl"))->text()
                  << s.preview->last().element(QStringLiteral("QR_Copy_lbl_left"))->text();
        }
        QCOMPARE(marks, (QStringList{"КОПИЯ 1", "КОПИЯ 1", "КОПИЯ 2", "КОПИЯ 2"}));
        QVERIFY(!s.preview->last().element(QStringLiteral("QR_Code"))->image().isNull());
        const ResultSet log = s.db().select(QStringLiteral("SELECT copy_no, source FROM ZKR_OrderPrint "
                                                          "WHERE kind = 'P' AND id_order = %1 ORDER BY copy_no").arg(id));
        QCOMPARE(log.rows.size(), 3);
        QCOMPARE(log.rows[1], (QVariantList{1, QStringLiteral("journal")}));
        QCOMPARE(log.rows[2], (QVariantList{2, QStringLiteral("journal")}));
    }

    void reprintExpense()
    {
        open();
        const qint64 id = addExpense({{QStringLiteral("p104"), 17}, {QStringLiteral("p104_1"), QStringLiteral("17б")},
                                      {QStringLiteral("p102"), 450.0}});
        // The extra number replaces the main one, so the expense has to be searched as "17б".
        searchOrder(QStringLiteral("17б"));
        j->PageControl1->setCurrentIndex(1);
        QVERIFY(expense().locate(QStringLiteral("id_expense"), id));
        bool prompted = false;
        // The handler is registered before the click because the passport prompt opens while the
        // print is running. The flag proves that the prompt did appear, since the report alone
        // could hide that it was skipped.
        s.runner->expect<TForm18>([&](TForm18& p) {
            prompted = true;
            p.Edit1->setText(QStringLiteral("паспорт AN 123"));
            return int(QDialog::Accepted);
        });
        const int before = s.preview->reports.size();
        j->PrintBtn->click();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QVERIFY(prompted);
        QCOMPARE(s.preview->reports.size(), before + 1);
        QCOMPARE(OplataRec.OrderNo, QStringLiteral("17б"));
        QCOMPARE(OplataRec.Payer, QStringLiteral("Получатель"));
        // The grounds are printed with a carriage return at the end, even though no note follows.
        QCOMPARE(OplataRec.Osnovanie, QStringLiteral("Возврат\r"));
        QVERIFY(OplataRec.Primech.isEmpty());
        QCOMPARE(OplataRec.VuzName, s.scalar(QStringLiteral("SELECT v2 FROM Vuz ORDER BY id_vuz")).toString());
        const Report& r = s.preview->last();
        // The text entered in the prompt goes onto the report as typed.
        QCOMPARE(r.element(QStringLiteral("QRLabel23"))->text(), QStringLiteral("паспорт AN 123"));
        // On an expense order the faculty label shows the name of the cash desk.
        QCOMPARE(r.element(QStringLiteral("QR_Faculty_lbl"))->displayText(),
                 s.scalar(QStringLiteral("SELECT name FROM Kassa WHERE id_kassa = 1")).toString());
    }
};

// The tests create real widgets, so they need the full application object that this macro sets up.
QTEST_MAIN(TestJournal)
#include "tst_journal.moc"
