#include "CashdeskFixture.h"

#include <QListView>

#include "Amount.h"
#include "AmountSplit.h"
#include "ServerProcedures.h"
#include "NextYearPayment.h"

#include <QTabBar>
#include <QToolButton>

using namespace cashdesk_test;

namespace {

// The usual "now" of these tests. It lies in the academic year 2026-2027, which findStudent
// selects as id_a_year 7, and the expected texts such as "15.10.2026 10:20:30" are this same
// moment, so changing it means changing them too.
const QDateTime kAutumn(QDate(2026, 10, 15), QTime(10, 20, 30));

// A student of faculty 1 (served by cash desk 1) in the year 2026-2027,
// with the course's cost not yet paid in full.
struct StudentCase {
    // All zeros mean that no student was found, which is why callers check student before they go
    // on. Whether anything is still owed depends on the condition given to findStudent, not on
    // this struct.
    int student = 0, group = 0, rate = 0, speciality = 0, year = 0;
    double cost = 0, paid = 0;
};

} // namespace

class TestCashdesk : public QObject {
    Q_OBJECT

private:
    // Shared by the tests but started by each one itself, since some need another clock or extra
    // setup SQL before the window is built.
    Session s;

    // Valid only after s.start(); before that, and after cleanup, there is no form to refer to.
    TForm1& f() { return *s.form; }

    // Takes a piece of SQL, puts it into the WHERE clause as it stands and returns the first match
    // by student and group, so that repeated runs pick the same student. "1 = 1" means any student
    // of the faculty and year will do.
    StudentCase findStudent(const QString& condition)
    {
        StudentCase c;
        // Faculty 1 and year 7 are fixed here because chooseStudent picks faculty 1 and kAutumn
        // falls into that year. The column order matters: the values are read by position below.
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT id_student, id_group, id_rate, id_speciality, id_a_year, p106, sum_opl FROM Payment1V "
            "WHERE id_ZKR_user = 1 AND id_faculty = 1 AND id_a_year = 7 AND %1 "
            "ORDER BY id_student, id_group LIMIT 1").arg(condition));
        if (r.isEmpty())
            return c;
        c.student = r.value(0, 0).toInt();
        c.group = r.value(0, 1).toInt();
        c.rate = r.value(0, 2).toInt();
        c.speciality = r.value(0, 3).toInt();
        c.year = r.value(0, 4).toInt();
        c.cost = r.value(0, 5).toDouble();
        c.paid = r.value(0, 6).toDouble();
        return c;
    }

    // Walks the cascade of the student page down to the student.
    void chooseStudent(const StudentCase& c)
    {
        PICK(f().Faculty_Lookup, 1);
        QCOMPARE(f().Year_Lookup->keyValue().toInt(), c.year);
        PICK(f().Speciality_Lookup, c.speciality);
        PICK(f().Rate_ComboBox, c.rate);
        if (f().Group_ComboBox->keyValue().toInt() != c.group)
            PICK(f().Group_ComboBox, c.group);
        PICK(f().Student_Lookup, c.student);
    }

    // Amount, date (left with Enter: the number is proposed) and grounds.
    void fillPayment(const QString& amount, const QString& grounds = QStringLiteral("Оплата по договору"))
    {
        // The fields open one after another: a payer opens the amount, an amount opens the date,
        // leaving the date proposes the number, and with a number the grounds can be typed. The
        // checks on isEnabled stop the helper at the first link that breaks.
        QVERIFY(f().Oplata_Edit->isEnabled());
        f().Oplata_Edit->setFocus();
        typeText(f().Oplata_Edit, amount);
        QVERIFY(f().DateTimePicker->isEnabled());
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        // An empty number means that the proposal failed. The texts of the message boxes are put
        // into the failure message, since the reason would be shown there.
        QVERIFY2(!f().Order_Edit->text().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        f().Osnovanie_RichEdit->setFocus();
        // Cleared first because the grounds may hold earlier text, and typing would add to it.
        f().Osnovanie_RichEdit->clear();
        typeText(f().Osnovanie_RichEdit, grounds);
    }

    QVariantMap lastPayment()
    {
        // The newest row is the one with the highest id, so a test must call this before it
        // inserts further payments of its own.
        const ResultSet r = s.db().select(QStringLiteral("SELECT * FROM payment ORDER BY id_payment DESC LIMIT 1"));
        // Keys are lower-cased so that the tests can use one spelling, such as "zkr_user", however
        // the database reports the column names.
        QVariantMap m;
        for (int i = 0; i < r.columns.size(); ++i)
            m.insert(r.columns[i].toLower(), r.value(0, i));
        return m;
    }

    // An applicant of faculty 1 who may be paid for, marked unpaid.
    QPair<int, int> findApplicant()
    {
        // Leaves out applicants who are deleted, already enrolled or have taken back their
        // documents. The pair returned is applicant and speciality, with 0 for both when nobody
        // fits.
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT ri.IDStudent, ri.Speciality FROM ReceptInfo ri JOIN Abiturient a ON a.id_student = ri.IDStudent "
            "WHERE ri.Faculties = 1 AND COALESCE(a.del, 0) = 0 AND COALESCE(a.isStudent, 0) = 0 "
            "AND COALESCE(ri.Takebackdocs, 0) = 0 ORDER BY ri.IDStudent LIMIT 1"));
        if (r.isEmpty())
            return {0, 0};
        const int applicant = r.value(0, 0).toInt();
        // The payment marks are reset so that a value found after posting must come from that
        // posting. This writes to ReceptInfo, so it has to happen before refuse() blocks updates
        // of that table.
        s.db().exec(QStringLiteral("UPDATE ReceptInfo SET pay = 0, confirm_date_for_reccept = 0, DateResept = NULL "
                                   "WHERE IDStudent = %1").arg(applicant));
        return {applicant, r.value(0, 1).toInt()};
    }

    // From now on the server refuses this kind of write to the table.
    void refuse(const QString& table, const QString& op)
    {
        // A trigger with a fixed name makes the write fail inside the database, so the program
        // meets a real database error. Because of the fixed name it can be called once per
        // database. Both variants put the word "refused" into the error, which the test looks for
        // in the message box.
        if (s.postgres()) {
            // PostgreSQL needs the trigger's body as a function of its own. That body is itself a
            // quoted string, hence the doubled quotes around the message.
            s.db().exec(QStringLiteral("CREATE FUNCTION refuse_write() RETURNS trigger LANGUAGE plpgsql AS "
                                       "'BEGIN RAISE EXCEPTION ''%1 refused''; END'").arg(table));
            s.db().exec(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2 FOR EACH ROW "
                                       "EXECUTE FUNCTION refuse_write()").arg(op, table));
        } else {
            // SQLite takes the body inline. RAISE(ABORT) undoes the failing statement but leaves
            // the transaction open, so rows written earlier in it disappear only if the program
            // rolls back.
            s.db().exec(QStringLiteral("CREATE TRIGGER refuse_write BEFORE %1 ON %2 "
                                       "BEGIN SELECT RAISE(ABORT, '%2 refused'); END").arg(op, table));
        }
    }

    // The two databases may hand back a timestamp as a date value or as text, and this brings both
    // to one type. Text in another format gives an invalid date, which then fails the comparison.
    static QDateTime asDateTime(const QVariant& v)
    {
        if (v.typeId() == QMetaType::QDateTime)
            return v.toDateTime();
        return QDateTime::fromString(v.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

private slots:
    // kOnPostgres is false in the SQLite build, which goes straight on to the tests.
    void initTestCase() { if (kOnPostgres) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void cleanup()
    {
        // The handlers set in toolWindows refer to local variables of that test, so they must be
        // dropped before anything could call them again. Qt Test runs cleanup after a failed test
        // too.
        TForm1::setToolWindows({});
        s.stop();
    }

    // ------------------------------------------------------------ cascade

    void currentYear_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("shYear");
        QTest::newRow("31 August") << QDateTime(QDate(2026, 8, 31), QTime(18, 0)) << 25;
        QTest::newRow("1 September") << QDateTime(QDate(2026, 9, 1), QTime(8, 0)) << 26;
        QTest::newRow("1 January") << QDateTime(QDate(2027, 1, 1), QTime(8, 0)) << 26;
        QTest::newRow("31 December, a second before the new year") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << 26;
    }
    void currentYear()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, shYear);
        s.start(now);
        QVERIFY(!f().Year_Lookup->isEnabled());
        PICK(f().Faculty_Lookup, 1);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('\n')));
        const int expected = s.scalar(QStringLiteral("SELECT id_a_year FROM a_year WHERE sh_year = %1").arg(shYear)).toInt();
        QCOMPARE(f().Year_Lookup->keyValue().toInt(), expected);
        QCOMPARE(f().DefYear.toInt(), expected);
        QCOMPARE(f().Year_LookupTag, 1);
        QVERIFY(f().Year_Lookup->isEnabled());
        QVERIFY(f().Speciality_Lookup->isEnabled());
        QVERIFY(f().Speciality_Lookup->hasFocus());
        QVERIFY(!f().AddBtn->isEnabled());
    }

    // The study year of the day is not in the list (the demo's end in
    // 2027-2028): nothing stands in for it, the cashier is told which one
    // is missing, and the next faculty looks again once it is added.
    void missingStudyYearIsNamed()
    {
        s.start(QDateTime(QDate(2028, 9, 1), QTime(8, 0)));
        PICK(f().Faculty_Lookup, 1);
        QCOMPARE(s.prompter->texts(), QStringList{QStringLiteral("В справочнике учебных годов нет 2028-2029 учебного года.\r"
                                                                 "Обратитесь к администратору: он должен добавить этот год.")});
        QVERIFY(!f().Year_Lookup->hasValue());
        QVERIFY(!f().Speciality_Lookup->isEnabled());
        QVERIFY(!f().AddBtn->isEnabled());

        s.prompter->clear();
        s.db().exec(QStringLiteral("INSERT INTO a_year (id_a_year, p32, u_god, sh_year) VALUES (90, '2028-2029', 2028, 28)"));
        DM_Smeta->ADOT_a_year->close();
        PICK(f().Faculty_Lookup, 2);
        QVERIFY(s.prompter->messages().isEmpty());
        QCOMPARE(f().Year_Lookup->keyValue().toInt(), 90);
        QCOMPARE(f().Year_LookupTag, 1);
    }

    // A year picked by hand becomes the default for the rest of the session and outweighs the date
    // when the faculty changes.
    void changedYearKeptForNextFaculty()
    {
        s.start(kAutumn);
        PICK(f().Faculty_Lookup, 1);
        PICK(f().Year_Lookup, 5);
        QCOMPARE(f().DefYear.toInt(), 5);
        // The server date is not asked again: a later date changes nothing.
        s.clock->set(QDateTime(QDate(2030, 10, 1), QTime(9, 0)));
        PICK(f().Faculty_Lookup, 2);
        QCOMPARE(f().Year_Lookup->keyValue().toInt(), 5);
        // Specialities are those of the new faculty.
        Dataset* speciality = DM_Smeta->ADOQ_Speciality;
        // Without this check an empty list would pass the loop below unnoticed.
        QVERIFY(speciality->recordCount() > 0);
        for (int r = 0; r < speciality->recordCount(); ++r)
            QCOMPARE(speciality->valueAt(r, QStringLiteral("id_faculty")).toInt(), 2);
    }

    // Only the speciality of the found student matters here. An empty group list must close the
    // group box, leave it without a value and stop the cascade there.
    void courseWithoutGroups()
    {
        s.start(kAutumn);
        const StudentCase c = findStudent(QStringLiteral("1 = 1"));
        QVERIFY(c.student);
        PICK(f().Faculty_Lookup, 1);
        PICK(f().Speciality_Lookup, c.speciality);
        // Course 6 has no groups in any speciality of the demo.
        PICK(f().Rate_ComboBox, 6);
        QVERIFY(DM_Smeta->ADOQ_Groups->isEmpty());
        QVERIFY(!f().Group_ComboBox->isEnabled());
        QVERIFY(!f().Group_ComboBox->hasValue());
        QVERIFY(!f().Student_Lookup->isEnabled());
        QVERIFY(!f().AddBtn->isEnabled());
    }

    // A new speciality clears the course but leaves the group box open with its old value. The
    // student stays closed until a course is chosen again, because the old group belongs to the
    // old speciality.
    void specialityChangeKeepsGroup()
    {
        s.start(kAutumn);
        const StudentCase c = findStudent(QStringLiteral("1 = 1"));
        PICK(f().Faculty_Lookup, 1);
        PICK(f().Speciality_Lookup, c.speciality);
        PICK(f().Rate_ComboBox, c.rate);
        PICK(f().Group_ComboBox, c.group);
        QVERIFY(f().Student_Lookup->isEnabled());
        // Any other speciality will do, so there is no ORDER BY. It must be visible, and belong to
        // faculty 1, to be found in the box.
        const int other = s.scalar(QStringLiteral("SELECT id_speciality FROM specialityRR WHERE id_faculty = 1 AND "
                                                  "visible = 1 AND id_speciality <> %1 LIMIT 1").arg(c.speciality)).toInt();
        PICK(f().Speciality_Lookup, other);
        QCOMPARE(f().SpecialityId, other);
        QVERIFY(!f().Rate_ComboBox->hasValue());
        QVERIFY(f().Rate_ComboBox->isEnabled());
        QVERIFY(f().Group_ComboBox->isEnabled());
        QCOMPARE(f().Group_ComboBox->keyValue().toInt(), c.group);
        QVERIFY(!f().Student_Lookup->isEnabled());
        QVERIFY(f().Group_ComboBox->hasFocus());
        // A course chosen again re-queries the groups and takes the first.
        PICK(f().Rate_ComboBox, 1);
        // The expected group is the first by p20 for course 1, the student's year and the new
        // speciality, which shows that the kept group has been replaced.
        const int first = s.scalar(QStringLiteral("SELECT id_group FROM Groups_payment WHERE id_rate = 1 AND "
                                                  "id_a_year = %1 AND id_speciality = %2 ORDER BY p20 LIMIT 1")
                                       .arg(c.year).arg(other)).toInt();
        QCOMPARE(f().Group_ComboBox->keyValue().toInt(), first);
        QVERIFY(f().Student_Lookup->isEnabled());
        QVERIFY(f().Student_Lookup->hasFocus());
    }

    // Choosing the payer fills in the target and the payment type and puts the focus on the type,
    // so in the usual case only the amount is left to enter.
    void studentPresetsTargetAndType()
    {
        s.start(kAutumn);
        const StudentCase c = findStudent(QStringLiteral("1 = 1"));
        chooseStudent(c);
        QCOMPARE(f().Uslug_DBLookupComboBox->keyValue().toInt(), 1);   // Def_Uslug.f1 of faculty 1
        QVERIFY(f().Uslug_DBLookupComboBox->isEnabled());
        QVERIFY(f().Vid_Oplaty_ComboBox->isEnabled());
        QCOMPARE(f().Vid_Oplaty_ComboBox->keyValue().toInt(), 1);      // first visible type
        QVERIFY(f().Vid_Oplaty_ComboBox->hasFocus());
        QVERIFY(f().Oplata_Edit->isEnabled());
        // Date and number wait for an amount, which is still empty here.
        QVERIFY(!f().DateTimePicker->isEnabled());
        QVERIFY(!f().Order_Edit->isEnabled());
        // The type chosen last is offered for the next payer.
        PICK(f().Vid_Oplaty_ComboBox, 2);
        // Another student of the same group and course, so that the list already loaded contains
        // the new payer and only the student box changes.
        PICK(f().Student_Lookup, s.scalar(QStringLiteral("SELECT id_student FROM movement_t WHERE id_group = %1 AND "
                                                         "id_rate = %2 AND id_student <> %3 LIMIT 1")
                                              .arg(c.group).arg(c.rate).arg(c.student)));
        QCOMPARE(f().Vid_Oplaty_ComboBox->keyValue().toInt(), 2);
    }

    // With no default for the faculty the target box opens empty, and the payment type waits until
    // the cashier picks a target. The row is deleted by setup SQL so that it is gone before the
    // session loads.
    void facultyWithoutDefaultTarget()
    {
        s.start(kAutumn, {QStringLiteral("DELETE FROM Def_Uslug WHERE id_faculty = 1")});
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        QVERIFY(f().Uslug_DBLookupComboBox->isEnabled());
        QVERIFY(!f().Uslug_DBLookupComboBox->hasValue());
        QVERIFY(!f().Vid_Oplaty_ComboBox->isEnabled());
        PICK(f().Uslug_DBLookupComboBox, 2);
        QVERIFY(f().Vid_Oplaty_ComboBox->isEnabled());
    }

    void activationClearsBelowYear()
    {
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        QVERIFY(f().Student_Lookup->hasValue());
        // Coming back from a modal window (the journal, a card) re-runs the year step.
        f().FormActivate();
        // Faculty and year survive the activation while everything below them is emptied. Only the
        // speciality box stays open, so the cashier continues from there.
        QVERIFY(f().Faculty_Lookup->hasValue());
        QVERIFY(f().Year_Lookup->hasValue());
        QVERIFY(!f().Speciality_Lookup->hasValue());
        QVERIFY(f().Speciality_Lookup->isEnabled());
        QVERIFY(!f().Rate_ComboBox->hasValue() && !f().Rate_ComboBox->isEnabled());
        QVERIFY(!f().Group_ComboBox->hasValue() && !f().Group_ComboBox->isEnabled());
        QVERIFY(!f().Student_Lookup->hasValue() && !f().Student_Lookup->isEnabled());
        QVERIFY(!f().Uslug_DBLookupComboBox->hasValue());
    }

    // Follows Enter along the chain of boxes with a real student chosen. The boxes are enabled
    // here by the cascade itself, whereas enterKeyTable enables them by hand.
    void enterKeyMovesOn()
    {
        s.start(kAutumn);
        const StudentCase c = findStudent(QStringLiteral("1 = 1"));
        f().Faculty_Lookup->setFocus();
        pressEnter(f().Faculty_Lookup);
        // The year box is still disabled: Enter stays.
        QVERIFY(f().Faculty_Lookup->hasFocus());
        chooseStudent(c);
        pressEnter(f().Student_Lookup);
        QVERIFY(f().Uslug_DBLookupComboBox->hasFocus());
        // From the target Enter leads back to the student and not on to the payment type.
        pressEnter(f().Uslug_DBLookupComboBox);
        QVERIFY(f().Student_Lookup->hasFocus());
        f().Speciality_Lookup->setFocus();
        pressEnter(f().Speciality_Lookup);
        QVERIFY(f().Rate_ComboBox->hasFocus());
        pressEnter(f().Rate_ComboBox);
        QVERIFY(f().Group_ComboBox->hasFocus());
        pressEnter(f().Group_ComboBox);
        QVERIFY(f().Student_Lookup->hasFocus());
        // A target on another page cannot take the focus.
        f().Faculty_Lookup->setFocus();
        pressEnter(f().Faculty_Lookup);
        QVERIFY(f().Year_Lookup->hasFocus());
        pressEnter(f().Year_Lookup);
        QVERIFY(f().Speciality_Lookup->hasFocus());
    }

    // The keyboard cascade begins in the faculty box, not on the search
    // mode's radio button.
    void focusStartsInFacultyBox()
    {
        s.start(kAutumn);
        QVERIFY(f().Faculty_Lookup->hasFocus());
        QVERIFY(!f().RadioButton1->hasFocus());
    }

    // One size for every page and setting, small enough for a 1366x768
    // screen whose taskbar leaves about 730 pixels (title bar included).
    void windowFitsSmallScreen()
    {
        s.start(kAutumn);
        const QSize size = f().size();
        QVERIFY2(size.height() <= 700 && size.width() <= 1366, qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        for (int page : {1, 2, 0}) {
            f().PageControl1->setCurrentIndex(page);
            QCoreApplication::processEvents();
            QCOMPARE(f().size(), size);
        }
        f().setExpenseFacultyVisible(true);
        f().PageControl1->setCurrentIndex(2);
        QCoreApplication::processEvents();
        QCOMPARE(f().size(), size);
        // Everything of the page fits in the window.
        for (QWidget* w : {static_cast<QWidget*>(f().AddBtn), static_cast<QWidget*>(f().Primechanie_RichEdit),
                           static_cast<QWidget*>(f().Expense_SlushatelComboBox)}) {
            const QRect r(w->mapTo(&f(), QPoint(0, 0)), w->size());
            QVERIFY2(f().rect().contains(r), qPrintable(w->objectName()));
        }
    }

    void pageSwitches()
    {
        s.start(kAutumn);
        // The barcode edit starts disabled.
        QVERIFY(!f().Edit2->isEnabled());
        QVERIFY(f().RadioButton1->isVisible());
        QVERIFY(!f().Primechanie_RichEdit->isVisible());
        QCOMPARE(f().Osnovanie_RichEdit->height(), 90);
        f().PageControl1->setCurrentIndex(2);
        QVERIFY(!f().RadioButton1->isVisible());
        QVERIFY(f().Primechanie_RichEdit->isVisible());
        QVERIFY(f().Label17->isVisible());
        QCOMPARE(f().Osnovanie_RichEdit->height(), 44);
        QCOMPARE(f().AddBtn->text(), QStringLiteral("Произвести возврат"));
        QVERIFY(!f().AddBtn->isEnabled());
        f().PageControl1->setCurrentIndex(1);
        f().Dopol_edit->setText(QStringLiteral("ОсОО «Сервис»"));
        f().PageControl1->setCurrentIndex(0);
        f().PageControl1->setCurrentIndex(1);
        // A payer alone is not enough while the grounds are closed.
        QVERIFY(!f().AddBtn->isEnabled());
        f().Order_Edit->setText(QStringLiteral("5"));
        f().PageControl1->setCurrentIndex(0);
        f().PageControl1->setCurrentIndex(1);
        QVERIFY(f().AddBtn->isEnabled());
        QCOMPARE(f().AddBtn->text(), QStringLiteral("Произвести оплату"));
        f().PageControl1->setCurrentIndex(0);

        f().PageControl2->setCurrentIndex(1);
        QVERIFY(f().BitBtn1->isVisible());
        QVERIFY(!f().Edit2->isEnabled());
        QVERIFY(!f().CheckBox1->isEnabled());
        f().PageControl2->setCurrentIndex(0);
        QVERIFY(!f().BitBtn1->isVisible());
        QVERIFY(f().Edit2->isEnabled());
        QVERIFY(!f().CheckBox1->isChecked());
    }

    // One row for each pair of boxes: where Enter is pressed, where it should lead, and which
    // pages are open. Rows with moves = false have a target on a page that is not shown, and a
    // hidden widget cannot take the focus.
    void enterKeyTable_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("page");    // top page shown
        QTest::addColumn<int>("inner");   // inner page of the tuition page
        QTest::addColumn<bool>("moves");
        const QString uslug = QStringLiteral("Uslug_DBLookupComboBox");
        auto row = [](const char* name, const QString& from, const QString& to, int page, int inner, bool moves) {
            QTest::newRow(name) << from << to << page << inner << moves;
        };
        row("faculty", "Faculty_Lookup", "Year_Lookup", 0, 0, true);
        row("year", "Year_Lookup", "Speciality_Lookup", 0, 0, true);
        // The speciality box of the student page is hidden while the applicant page is open, so
        // Enter on the year stays where it is.
        row("year, applicant page", "Year_Lookup", "Speciality_Lookup", 0, 1, false);
        row("expense year", "DBLookupComboBox1", "Speciality_Lookup", 2, 0, false);
        row("speciality", "Speciality_Lookup", "Rate_ComboBox", 0, 0, true);
        row("course", "Rate_ComboBox", "Group_ComboBox", 0, 0, true);
        row("group", "Group_ComboBox", "Student_Lookup", 0, 0, true);
        row("student", "Student_Lookup", uslug, 0, 0, true);
        row("applicant", "Ab_Student_Lookup", uslug, 0, 1, true);
        // The target box belongs to the tuition page, so the payer boxes of the income and expense
        // pages cannot reach it.
        row("income student", "Student_2_Lookup", uslug, 1, 0, false);
        row("income employee", "Teacher_Lookup", uslug, 1, 0, false);
        row("income listener", "Slushatel_Lookup", uslug, 1, 0, false);
        row("expense student", "Expense_StudentComboBox", uslug, 2, 0, false);
        row("expense employee", "Expense_TeacherComboBox", uslug, 2, 0, false);
        row("expense applicant", "Expense_AbiturientComboBox", uslug, 2, 0, false);
        row("target", uslug, "Student_Lookup", 0, 0, true);
        row("income faculty", "Faculty_2_Lookup", "Usluga_Lookup", 1, 0, true);
        row("income target", "Usluga_Lookup", "Student_2_Lookup", 1, 0, true);
        row("cash desk", "Expense_FacultyComboBox", "Expense_CellNaznachenie_ComboBox", 2, 0, true);
        row("expense target", "Expense_CellNaznachenie_ComboBox", "Expense_StudentComboBox", 2, 0, true);
    }
    void enterKeyTable()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, page);
        QFETCH(int, inner);
        QFETCH(bool, moves);
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(page);
        f().PageControl2->setCurrentIndex(inner);
        // The boxes are looked up by object name, so renaming one in the form requires the same
        // change in the table above.
        auto* a = f().findChild<QWidget*>(from);
        auto* b = f().findChild<QWidget*>(to);
        QVERIFY(a && b);
        // Both enabled, as the cascade leaves them once filled.
        a->setEnabled(true);
        b->setEnabled(true);
        a->setFocus();
        QVERIFY(a->hasFocus());
        pressEnter(a);
        // Checked from both sides: either the focus arrives at the target or it has stayed at the
        // start. Focus landing on a third widget fails in both cases.
        QCOMPARE(b->hasFocus(), moves);
        QCOMPARE(a->hasFocus(), !moves);
        if (moves) {
            // A disabled box cannot take the focus.
            a->setFocus();
            b->setEnabled(false);
            pressEnter(a);
            QVERIFY(a->hasFocus());
        }
    }

    // The tabs are painted in colours of their own: the current one silver, the expense tab in its
    // own shade while it is not current, the income tab in the button colour. The colours are read
    // from a grabbed picture of the tab bar.
    void pageTabsDrawn()
    {
        s.start(kAutumn);
        QTabBar* bar = f().PageControl1->tabBar();
        QCOMPARE(bar->tabRect(0).width(), 221);
        const QColor face = f().palette().color(QPalette::Button);
        const QColor silver(192, 192, 192), expense(252, 210, 160);
        // Inside each tab's fill, clear of its frame and its centred caption.
        auto fill = [bar](int i) {
            // Grabbed anew on each call, because the colours change with the current page.
            const QImage img = bar->grab().toImage();
            const QRect r = bar->tabRect(i);
            return img.pixelColor(r.left() + 4, r.top() + 4);
        };
        QCOMPARE(fill(0), silver);
        QCOMPARE(fill(1), face);
        QCOMPARE(fill(2), expense);
        // The current tab's silver takes precedence over the expense colour, and the tuition tab
        // falls back to the button colour.
        f().PageControl1->setCurrentIndex(2);
        QCOMPARE(fill(0), face);
        QCOMPARE(fill(2), silver);
        // Captions are drawn: the middle of a tab is not all fill.
        const QImage img = bar->grab().toImage();
        const QRect r = bar->tabRect(1);
        bool text = false;
        // Scans the middle row of the income tab, 8 pixels in from both ends to stay clear of the
        // frame, and stops at the first pixel that differs from the fill.
        for (int x = r.left() + 8; x < r.right() - 8 && !text; ++x)
            text = img.pixelColor(x, r.center().y()) != face;
        QVERIFY(text);
    }

    // The windows behind the buttons are replaced by handlers that note their name and the state
    // of the target list at that moment. This way the test sees how the list is prepared while a
    // window is open and that it is put back afterwards.
    void toolWindows()
    {
        s.start(kAutumn);
        // Until the windows exist the buttons are off.
        for (QWidget* b : QList<QWidget*>{f().SpeedButton1, f().Celi__Btn, f().SpeedButton2, f().SpeedButton3})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        Dataset* usl = DM_Smeta->ADOT_Uslugi_2;
        QStringList opened;
        // Starts as true, so the check below passes only if the handler ran and found the filter
        // off.
        bool filteredInside = true;
        QString sortInside;
        // Switched on for the last click, so the same handler first succeeds and then throws.
        bool targetsFail = false;
        TForm1::setToolWindows({
            [&] { opened << QStringLiteral("journal"); },
            [&] {
                opened << QStringLiteral("targets");
                filteredInside = usl->isFiltered();
                if (targetsFail)
                    throw DbError(QStringLiteral("targets failed"));
            },
            [&] {
                opened << QStringLiteral("accounts");
                sortInside = usl->sort();
            },
            [&] { opened << QStringLiteral("specialities"); },
        });
        // The buttons stand in the same order as the handlers above, so the list of names also
        // proves that each button opens its own window.
        for (QToolButton* b : {f().SpeedButton1, f().Celi__Btn, f().SpeedButton2, f().SpeedButton3}) {
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
            QTest::mouseClick(b, Qt::LeftButton);
        }
        QCOMPARE(opened, QStringList({"journal", "targets", "accounts", "specialities"}));
        // Hidden targets show while the targets window is open; sorted by account while the accounts window is.
        QVERIFY(!filteredInside);
        QVERIFY(usl->isFiltered());
        QCOMPARE(sortInside, QStringLiteral("Shet"));
        QCOMPARE(usl->sort(), QStringLiteral("Uslugi"));
        // Ctrl+F stays inert while its menu is switched off.
        QTest::keyClick(&f(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(opened.size(), 4);
        // A failing window still gives the list its filter back.
        targetsFail = true;
        QTest::mouseClick(f().Celi__Btn, Qt::LeftButton);
        QVERIFY(usl->isFiltered());
        // The handler's exception must end as exactly one message box and not escape from the
        // click.
        QCOMPARE(s.prompter->messages().size(), 1);
        QVERIFY(s.prompter->last().text.contains(QStringLiteral("targets failed")));
    }

    // ------------------------------------------------------------ payment fields

    void amountFilter_data()
    {
        // Each row gives the text in the box, the caret position, the keys typed and the text
        // expected. The rule on decimals depends on the caret: in "12,50" a 7 at the end would be
        // a third decimal and is dropped, while a 3 at position 2 gives "123,50".
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::newRow("full stop becomes comma") << "" << 0 << "12.5" << "12,5";
        QTest::newRow("letters dropped") << "" << 0 << "1a2b" << "12";
        QTest::newRow("blank dropped") << "1" << 1 << " 0" << "10";
        QTest::newRow("third decimal dropped") << "12,50" << 5 << "7" << "12,50";
        QTest::newRow("digits before the comma pass") << "12,50" << 2 << "3" << "123,50";
        QTest::newRow("one decimal takes another") << "12,5" << 4 << "1" << "12,51";
        // The filter lets a second comma through. Such a text is turned down on posting, as
        // badAmountWritesNothing shows.
        QTest::newRow("second comma passes") << "1,5" << 0 << "," << ",1,5";
    }
    void amountFilter()
    {
        QFETCH(QString, before);
        QFETCH(int, caret);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        s.start(kAutumn);
        QLineEdit* e = f().Oplata_Edit;
        // Opened by hand, because these rows are about typing alone and choose no payer.
        e->setEnabled(true);
        e->setFocus();
        // setText puts the starting text in without key presses; only the typing below goes
        // through the key handling.
        e->setText(before);
        e->setCursorPosition(caret);
        typeText(e, typed);
        QCOMPARE(e->text(), after);
    }

    // Typing over a selection (Ctrl+A, a double click) replaces it; the rules
    // judge the text that results.
    void amountTypedOverSelection_data()
    {
        // The key has to be judged by the text that is left once the selection is gone. In "12,50"
        // with three characters selected from position 1, "2,5" is replaced by 3 and "130"
        // remains. If the old text were judged, a digit over both decimals would be refused as a
        // third one.
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::newRow("all of it") << "12,50" << 0 << 5 << "93000" << "93000";
        QTest::newRow("both decimals") << "12,50" << 3 << 2 << "75" << "12,75";
        QTest::newRow("the comma with it") << "12,50" << 1 << 3 << "3" << "130";
        QTest::newRow("full stop over digits") << "1250" << 2 << 2 << "." << "12,";
        // A dropped key must leave the selected text alone, not delete it.
        QTest::newRow("letter still dropped") << "12,50" << 0 << 5 << "a" << "12,50";
    }
    void amountTypedOverSelection()
    {
        QFETCH(QString, before);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        s.start(kAutumn);
        QLineEdit* e = f().Oplata_Edit;
        e->setEnabled(true);
        e->setFocus();
        e->setText(before);
        e->setSelection(start, length);
        typeText(e, typed);
        QCOMPARE(e->text(), after);
    }

    // The filter must not swallow editing keys. In "125" with the caret after the 1, Delete
    // removes the 2 and leaves "15"; Backspace then removes the 1 and leaves "5".
    void amountEditingKeys()
    {
        s.start(kAutumn);
        QLineEdit* e = f().Oplata_Edit;
        e->setEnabled(true);
        e->setFocus();
        e->setText(QStringLiteral("125"));
        e->setCursorPosition(1);
        // Delete carries the character DEL with it on X11; it is no typed character.
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack.
        QApplication::sendEvent(e, &del);
        QCOMPARE(e->text(), QStringLiteral("15"));
        QTest::keyClick(e, Qt::Key_Backspace);
        QCOMPARE(e->text(), QStringLiteral("5"));
    }

    void amountOpensDateAndNumber()
    {
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        fillPayment(QStringLiteral("100"));
        const QString number = f().Order_Edit->text();
        QVERIFY(f().Osnovanie_RichEdit->isEnabled());
        f().Oplata_Edit->clear();
        QVERIFY(!f().DateTimePicker->isEnabled());
        QVERIFY(!f().Order_Edit->isEnabled());
        QCOMPARE(f().Order_Edit->text(), number);
        // Emptying the number disables grounds and note, and so AddBtn:
        // closed grounds are not posted.
        QVERIFY(f().AddBtn->isEnabled());
        f().Order_Edit->clear();
        QVERIFY(!f().Osnovanie_RichEdit->isEnabled());
        QVERIFY(!f().Primechanie_RichEdit->isEnabled());
        QVERIFY(!f().AddBtn->isEnabled());
    }

    void firstNumberOfTheDay()
    {
        // No order of this cashier on that day yet.
        s.start(QDateTime(QDate(2026, 10, 18), QTime(9, 0)),
                {QStringLiteral("DELETE FROM payment WHERE p103 >= '2026-10-18' AND p103 < '2026-10-19'")});
        // With the orders of 18 October deleted, numbering has nothing to continue and begins at
        // 1. The range in the setup SQL ends before midnight of the 19th, so it covers the whole
        // day.
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        fillPayment(QStringLiteral("100"));
        QCOMPARE(f().Order_Edit->text(), QStringLiteral("1"));
    }

    // The proposal is one more than the last number of the day. Order 41 is planted with the same
    // cashier, desk, payment type and day as the payment being entered, so 42 must follow.
    void proposalContinuesTheDay()
    {
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        // Done after the student is chosen but before the date is left, since the number is worked
        // out only at that point. The demo's own orders of the day go first, as a higher one among
        // them would change the result.
        s.db().exec(QStringLiteral("DELETE FROM payment WHERE p103 >= '2026-10-15' AND p103 < '2026-10-16'"));
        s.db().exec(QStringLiteral("INSERT INTO payment (p103, p104, id_v_opl, id_kassa, ZKR_USER, id_faculty, p102) "
                                   "VALUES ('2026-10-15 09:00:00', 41, 1, 1, 'ivanova', 1, 10)"));
        fillPayment(QStringLiteral("100"));
        QCOMPARE(f().Order_Edit->text(), QStringLiteral("42"));
    }

    // The year's last order at 23:59:59 and the next year's first at
    // 00:00:00, the clock faked across midnight: the new day is offered
    // number 1 with no numbers listed yet and posts it under 1, although
    // 31 December has a 1 too; 31 December keeps its orders as they were.
    void numbersRestartOnTheNewYear()
    {
        const QDateTime lastSecond(QDate(2026, 12, 31), QTime(23, 59, 59)), firstSecond(QDate(2027, 1, 1), QTime(0, 0));
        s.start(lastSecond, {QStringLiteral("INSERT INTO payment (p103, p104, id_v_opl, id_kassa, ZKR_USER, id_faculty, p102) "
                                            "VALUES ('2026-12-31 09:00:00', 1, 1, 1, 'ivanova', 1, 10)")});
        const StudentCase c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4"));
        QVERIFY(c.student);
        chooseStudent(c);
        fillPayment(QStringLiteral("100"));
        QCOMPARE(f().Order_Edit->text(), QStringLiteral("2"));
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(asDateTime(lastPayment()["p103"]), lastSecond);

        s.clock->set(firstSecond);
        f().Faculty_Lookup->hidePopup();
        chooseStudent(c);
        fillPayment(QStringLiteral("100"));
        QCOMPARE(f().Order_Edit->text(), QStringLiteral("1"));
        QVERIFY(DM_Smeta->ADOQ_Order1->isActive());
        QCOMPARE(DM_Smeta->ADOQ_Order1->recordCount(), 0);
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QVariantMap p = lastPayment();
        QCOMPARE(asDateTime(p["p103"]), firstSecond);
        QCOMPARE(p["p104"].toInt(), 1);
        QCOMPARE(s.preview->last().element(QStringLiteral("QRLabel1"))->text(),
                 QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № 1"));

        const ResultSet old = s.db().select(QStringLiteral(
            "SELECT p104, p103 FROM payment WHERE lower(ZKR_USER) = 'ivanova' AND p103 >= :from AND p103 < :to ORDER BY p104"),
            {{QStringLiteral("from"), QDateTime(QDate(2026, 12, 31), QTime(0, 0))}, {QStringLiteral("to"), firstSecond}});
        QCOMPARE(old.rows.size(), 2);
        QCOMPARE(old.value(0, 0).toInt(), 1);
        QCOMPARE(old.value(1, 0).toInt(), 2);
        QCOMPARE(asDateTime(old.value(1, 1)), lastSecond);
    }

    // Leaving the date with a number already in the box must not ask the database for another.
    // Enter in the date box is different: it discards the number and asks again.
    void filledNumberAsksNothing()
    {
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        typeText(f().Oplata_Edit, QStringLiteral("100"));
        f().Order_Edit->setText(QStringLiteral("777"));
        // A broken procedure call would show an error box if it were made.
        Dataset* ex = DM_Smeta->ADOQ_Exec;
        // The shared query is given a harmless text as a marker. If leaving the date used it, the
        // text would be different afterwards.
        ex->close();
        ex->setSql(QStringLiteral("SELECT 1"));
        f().DateTimePickerExit();
        QCOMPARE(f().Order_Edit->text(), QStringLiteral("777"));
        QCOMPARE(ex->sql(), QStringLiteral("SELECT 1"));
        QVERIFY(!DM_Smeta->ADOQ_Order1->isActive());
        QVERIFY(s.prompter->messages().isEmpty());
        // Moving on with Enter empties the number first and asks again.
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        QVERIFY(f().Order_Edit->text() != QStringLiteral("777"));
        QVERIFY(DM_Smeta->ADOQ_Order1->isActive());
    }

    // With CheckBox4 on, leaving the date copies the last number of the second list into the
    // second number box. The cursor is put at the end with nothing selected, so the cashier can
    // type on without overwriting it.
    void autoInsert()
    {
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        f().CheckBox4->setChecked(true);
        fillPayment(QStringLiteral("100"));
        Dataset* list = DM_Smeta->ADOQ_Order2;
        QVERIFY(list->isActive());
        // Stays empty when the list has no rows, and the second number is then expected to be
        // empty as well.
        QString last;
        if (!list->isEmpty()) {
            list->last();
            last = list->fieldByName(QStringLiteral("p104")).asString();
        }
        QCOMPARE(f().Order_Edit2->text(), last);
        QCOMPARE(f().Order_Edit2->cursorPosition(), last.length());
        QVERIFY(!f().Order_Edit2->hasSelectedText());
        // Moving on from the date lands after the copied number, nothing selected.
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        QVERIFY(f().Order_Edit2->hasFocus());
        QCOMPARE(f().Order_Edit2->text(), last);
        QVERIFY(!f().Order_Edit2->hasSelectedText());
        QCOMPARE(f().Order_Edit2->cursorPosition(), last.length());
        f().Order_Edit->setFocus();
        // Qt selects the whole text of a line edit that is reached with Tab or Shift+Tab, so the
        // next key would replace the number. The box has to undo that selection.
        QTest::keyClick(f().Order_Edit, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(f().Order_Edit2->hasFocus());
        QVERIFY(!f().Order_Edit2->hasSelectedText());
        // Unchecking empties the second number, even one typed by hand.
        f().Order_Edit2->setText(QStringLiteral("К-1"));
        // click() sends the clicked signal as the mouse would; setChecked, used at the top, does
        // not.
        f().CheckBox4->click();
        QCOMPARE(f().Order_Edit2->text(), QString());
        // Off: leaving the date does not fill it.
        f().Order_Edit->clear();
        f().DateTimePickerExit();
        QCOMPARE(f().Order_Edit2->text(), QString());
    }

    // The order-number area: each list above its number, the label clear of
    // the list, the second number right of the main one.
    void orderNumberArea()
    {
        s.start(kAutumn);
        QWidget* box = f().findChild<QWidget*>(QStringLiteral("GroupBox1"));
        // Translates a widget's place into the group box's coordinates, so that widgets with
        // different parents can be compared.
        auto rect = [box](QWidget* w) { return QRect(w->mapTo(box, QPoint(0, 0)), w->size()); };
        const QRect list1 = rect(f().DBLookupListBox1), list2 = rect(f().DBLookupListBox2);
        const QRect main = rect(f().Order_Edit), second = rect(f().Order_Edit2);
        const QRect label = rect(f().findChild<QLabel*>(QStringLiteral("Label22")));
        QVERIFY(!label.intersects(list1));
        QVERIFY(!label.intersects(list2));
        QVERIFY(label.bottom() < main.top());
        QVERIFY(second.left() > main.right());
        // A list stands over its number when it ends above it and their horizontal ranges overlap;
        // the edges need not line up. The next line asks the same of the second pair.
        QVERIFY(list1.bottom() < main.top() && list1.left() < main.right() && list1.right() > main.left());
        QVERIFY(list2.bottom() < second.top() && list2.left() < second.right() && list2.right() > second.left());
        QVERIFY(!list1.intersects(list2));
        QCOMPARE(list1.height(), 43);
    }

    // Follows the keys through one order without the mouse: amount, date, second number, main
    // number, grounds, button. The second number comes before the main one.
    void orderKeys()
    {
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        f().Oplata_Edit->setFocus();
        typeText(f().Oplata_Edit, QStringLiteral("100"));
        pressEnter(f().Oplata_Edit);
        QVERIFY(f().DateTimePicker->hasFocus());
        pressEnter(f().DateTimePicker);
        QVERIFY(f().Order_Edit2->hasFocus());
        QVERIFY(!f().Order_Edit->text().isEmpty());
        // The blank is dropped while typing, so "К 12" becomes "К12".
        typeText(f().Order_Edit2, QStringLiteral("К 12"));
        QCOMPARE(f().Order_Edit2->text(), QStringLiteral("К12"));
        pressEnter(f().Order_Edit2);
        QVERIFY(f().Order_Edit->hasFocus());
        pressEnter(f().Order_Edit);
        QVERIFY(f().Osnovanie_RichEdit->hasFocus());
        f().Osnovanie_RichEdit->clear();
        typeText(f().Osnovanie_RichEdit, QStringLiteral("За"));
        // Plain Enter in the grounds adds no line break: "За", Enter and " обучение" give one
        // line. Ctrl+Enter is the key that moves on.
        pressEnter(f().Osnovanie_RichEdit);
        typeText(f().Osnovanie_RichEdit, QStringLiteral(" обучение"));
        QCOMPARE(f().Osnovanie_RichEdit->toPlainText(), QStringLiteral("За обучение"));
        QVERIFY(f().AddBtn->isEnabled());
        pressEnter(f().Osnovanie_RichEdit, Qt::ControlModifier);
        QVERIFY(f().AddBtn->hasFocus());
        // Ctrl+Enter goes back.
        f().Order_Edit->setFocus();
        pressEnter(f().Order_Edit, Qt::ControlModifier);
        QVERIFY(f().Order_Edit2->hasFocus());
    }

    void orderNumberSwitch_data()
    {
        // The setting decides whether the cashier may type the order number. Of the values tried,
        // 0 and a missing row lock the box, while 1 and 2 leave it open.
        QTest::addColumn<QString>("idField");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("0: numbers only proposed") << "0" << true;
        QTest::newRow("1: typed") << "1" << false;
        QTest::newRow("2: design state") << "2" << false;
        QTest::newRow("no row reads as 0") << "" << true;
    }
    void orderNumberSwitch()
    {
        QFETCH(QString, idField);
        QFETCH(bool, readOnly);
        // Changed through setup SQL so that the setting is in place before the form is created and
        // the session loaded. An empty idField deletes the row instead of updating it.
        s.start(kAutumn, {idField.isEmpty()
                              ? QStringLiteral("DELETE FROM VuzDefaults WHERE id_vuz_defaults = 34")
                              : QStringLiteral("UPDATE VuzDefaults SET id_field = %1 WHERE id_vuz_defaults = 34")
                                    .arg(idField)});
        QCOMPARE(f().Order_Edit->isReadOnly(), readOnly);
    }

    // ------------------------------------------------------------ posting

    void split_data()
    {
        // The rows agree with this rule: the first sum is the amount divided by 1 + proc1/100, and
        // the second is proc2 percent of the first. For 1100 with 10 and 5 that is 1000 and 50, so
        // the total is 1050 and not the 1100 entered. The texts are right-aligned to ten
        // characters with a decimal comma.
        QTest::addColumn<double>("amount");
        QTest::addColumn<double>("proc1");
        QTest::addColumn<double>("proc2");
        QTest::addColumn<QString>("sum1");
        QTest::addColumn<QString>("sum2");
        QTest::addColumn<QString>("sum");
        QTest::newRow("no percentages") << 1500.5 << 0.0 << 0.0 << "   1500,50" << "      0,00" << "   1500,50";
        QTest::newRow("equal percentages") << 1120.0 << 12.0 << 12.0 << "   1000,00" << "    120,00" << "   1120,00";
        // 100 / 1,12 is 89,2857, rounded to 89,29, and 12 percent of it is 10,71. Together they
        // give exactly 100,00, so no cent is lost.
        QTest::newRow("equal, cent of rounding") << 100.0 << 12.0 << 12.0 << "     89,29" << "     10,71" << "    100,00";
        QTest::newRow("10 and 5") << 1100.0 << 10.0 << 5.0 << "   1000,00" << "     50,00" << "   1050,00";
        QTest::newRow("second account 0") << 1100.0 << 10.0 << 0.0 << "   1000,00" << "      0,00" << "   1000,00";
    }
    void split()
    {
        QFETCH(double, amount);
        QFETCH(double, proc1);
        QFETCH(double, proc2);
        const AmountSplit r = splitAmount(amount, proc1, proc2);
        // QTEST compares the value with the named column of the current row.
        QTEST(r.Sum1, "sum1");
        QTEST(r.Sum2, "sum2");
        QTEST(r.Sum, "sum");
    }

    // The full path of an ordinary tuition payment: the stored row, the data for the order, the
    // printed report and the window made ready for the next payer.
    void studentPayment()
    {
        s.start(kAutumn);
        // At least 5000 still owed means that 1500,50 does not exceed the cost and no over-payment
        // window opens. A course below 4 also keeps clear of the warning for the last course.
        const StudentCase c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4"));
        QVERIFY(c.student);
        const int before = s.count(QStringLiteral("payment"));
        chooseStudent(c);
        fillPayment(QStringLiteral("1500.5"));
        f().Order_Edit2->setText(QStringLiteral("К-7"));
        const QString number = f().Order_Edit->text();
        QVERIFY(f().AddBtn->isEnabled());
        const QString groupName = f().Group_ComboBox->displayText();
        const QString specName = f().Speciality_Lookup->displayText();
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);

        QCOMPARE(s.runner->windows().size(), 0);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(s.count(QStringLiteral("payment")), before + 1);
        // count() appends its argument to "SELECT COUNT(*) FROM ", so a WHERE clause can follow
        // the table name. No transfer may belong to the new payment.
        QCOMPARE(s.count(QStringLiteral("PaymentTransfer WHERE id_payment = (SELECT MAX(id_payment) FROM payment)")), 0);
        const QVariantMap p = lastPayment();
        QCOMPARE(p["p102"].toDouble(), 1500.5);
        QCOMPARE(p["id_student"].toInt(), c.student);
        // A payment names one kind of payer, so the columns for applicant and listener stay null.
        QVERIFY(p["id_abiturient"].isNull());
        QVERIFY(p["id_slushatel"].isNull());
        QCOMPARE(p["id_kassa"].toInt(), 1);
        QCOMPARE(p["osnovanie"].toString(), QStringLiteral("Оплата по договору"));
        QCOMPARE(p["id_faculty"].toInt(), 1);
        QCOMPARE(p["id_a_year"].toInt(), c.year);
        QCOMPARE(p["id_speciality"].toInt(), c.speciality);
        QCOMPARE(p["id_uslug"].toInt(), 1);
        QCOMPARE(p["id_v_opl"].toInt(), 1);
        // p104 holds the proposed number and p104_1 the second one typed by hand.
        QCOMPARE(p["p104"].toString(), number);
        QCOMPARE(p["p104_1"].toString(), QStringLiteral("К-7"));
        QCOMPARE(asDateTime(p["p103"]), kAutumn);
        QCOMPARE(p["id_oplata"].toInt(), 1);
        QCOMPARE(p["id_group"].toInt(), c.group);
        QCOMPARE(p["id_rate"].toInt(), c.rate);
        QVERIFY(p["id_group_slushatel"].isNull());
        QCOMPARE(p["zkr_user"].toString(), QStringLiteral("ivanova"));
        QCOMPARE(p["zkr_update"].toString().left(10), QStringLiteral("2026-10-15"));

        // When a second number is given, it is the one printed on the order, not the number in
        // p104.
        QCOMPARE(OplataRec.OrderNo, QStringLiteral("К-7"));
        QCOMPARE(OplataRec.Sum, QStringLiteral("   1500,50"));
        QCOMPARE(OplataRec.Sum1, QStringLiteral("   1500,50"));
        QCOMPARE(OplataRec.Sum2, QStringLiteral("      0,00"));
        QCOMPARE(OplataRec.Usluga, QStringLiteral("Оплата за обучение"));
        QCOMPARE(OplataRec.Shet1, QStringLiteral("413110"));
        QCOMPARE(OplataRec.Osnovanie, QStringLiteral("Оплата по договору"));
        const QString name = s.scalar(QStringLiteral("SELECT s_fio FROM s_fio WHERE id_student = %1").arg(c.student)).toString();
        QCOMPARE(OplataRec.Payer, name);
        const QString rateName = s.scalar(QStringLiteral("SELECT p22 FROM rate WHERE id_rate = %1").arg(c.rate)).toString();
        // The note is put together from course, group, year and speciality, with a carriage return
        // before the speciality.
        QCOMPARE(OplataRec.Primech, rateName + QStringLiteral(" гр.") + groupName + QStringLiteral(" за 2026-2027 уч. год. \r") +
                                        specName);
        QCOMPARE(OplataRec.OrderDate, kAutumn);
        QVERIFY(!OplataRec.VuzName.isEmpty());

        QCOMPARE(s.preview->reports.size(), 1);
        const Report& order = s.preview->last();
        QCOMPARE(order.element(QStringLiteral("QRLabel1"))->text(), QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № К-7"));
        QCOMPARE(order.element(QStringLiteral("QR_StudentLbl"))->text(), name);

        // Reset for the next payer; the year stays remembered.
        QVERIFY(!f().Faculty_Lookup->hasValue());
        QVERIFY(f().Faculty_Lookup->view()->isVisible());   // dropped down
        // The open list is a popup, so it is closed before the keyboard focus is checked.
        f().Faculty_Lookup->hidePopup();
        QVERIFY(f().Faculty_Lookup->hasFocus());
        for (QWidget* w : QList<QWidget*>{f().Year_Lookup, f().Speciality_Lookup, f().Rate_ComboBox, f().Group_ComboBox,
                                          f().Student_Lookup, f().Uslug_DBLookupComboBox, f().Vid_Oplaty_ComboBox,
                                          f().Oplata_Edit, f().DateTimePicker, f().Order_Edit, f().AddBtn})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // The second number belongs to one order and is emptied, whereas the grounds stay for the
        // next payer.
        QCOMPARE(f().Order_Edit2->text(), QString());
        QCOMPARE(f().Osnovanie_RichEdit->toPlainText(), QStringLiteral("Оплата по договору"));
        QVERIFY(!DM_Smeta->ADOQ_Order1->isActive());
        // Another faculty still gets the same year, which shows that the reset has not touched the
        // remembered one.
        PICK(f().Faculty_Lookup, 2);
        QCOMPARE(f().Year_Lookup->keyValue().toInt(), c.year);
    }

    // Another desk of the same cashier posts the shown number before this
    // one does: the order goes under the next free number, the cashier is
    // told and that number is printed. Orders of other slots do not count.
    void takenNumberMovesOn_data()
    {
        // A number is taken only within the same table, cashier, day and payment type. The letter
        // case of the login does not matter. Each of the last three rows differs in one of these
        // points, so the shown number stays free.
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("moves");
        QTest::newRow("same cashier, day and type") << "payment" << "ivanova" << 1 << true;
        QTest::newRow("login in other letter case") << "payment" << "IVANOVA" << 1 << true;
        QTest::newRow("other cashier") << "payment" << "petrov" << 1 << false;
        QTest::newRow("other payment type") << "payment" << "ivanova" << 2 << false;
        QTest::newRow("an expense") << "Expense" << "ivanova" << 1 << false;
    }
    void takenNumberMovesOn()
    {
        QFETCH(QString, table);
        QFETCH(QString, login);
        QFETCH(int, type);
        QFETCH(bool, moves);
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4")));
        fillPayment(QStringLiteral("100"));
        const int shown = f().Order_Edit->text().toInt();
        // Inserted after the number was proposed, so the clash can be noticed only on posting. The
        // time of 08:00 differs from the posting time on purpose, because the day is what counts.
        s.db().exec(QStringLiteral("INSERT INTO %1 (p103, p104, id_v_opl, id_kassa, ZKR_USER, p102) "
                                   "VALUES ('2026-10-15 08:00:00', %2, %3, 1, :login, 10)")
                        .arg(table)
                        .arg(shown)
                        .arg(type),
                    {{QStringLiteral("login"), login}});
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);

        // The shown number was the next after the last one, so once it is taken the next free
        // number is one higher.
        const int used = moves ? shown + 1 : shown;
        QCOMPARE(lastPayment()["p104"].toInt(), used);
        QCOMPARE(s.prompter->texts(),
                 moves ? QStringList{QStringLiteral("Номер %1 уже занят, ордер записан под номером %2.").arg(shown).arg(used)}
                       : QStringList{});
        QCOMPARE(OplataRec.OrderNo, QString::number(used));
        QCOMPARE(s.preview->last().element(QStringLiteral("QRLabel1"))->text(),
                 QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № %1").arg(used));
    }

    // The database itself refuses a second order under a cashier's number.
    void duplicateNumberRefused_data()
    {
        // Payments and expenses are numbered separately, but the same rule holds in both tables.
        QTest::addColumn<QString>("table");
        QTest::newRow("payment") << "payment";
        QTest::newRow("Expense") << "Expense";
    }
    void duplicateNumberRefused()
    {
        QFETCH(QString, table);
        s.start(kAutumn);
        // The table name fills %1 here; the later call with two arguments fills the lowest markers
        // left, %2 with the time and %3 with the login.
        const QString insert = QStringLiteral("INSERT INTO %1 (p103, p104, id_v_opl, id_kassa, ZKR_USER, p102) "
                                              "VALUES ('%2', 900, 1, 1, '%3', 10)")
                                   .arg(table);
        s.db().exec(insert.arg(QStringLiteral("2026-10-15 08:00:00"), QStringLiteral("ivanova")));
        // Another time of the same day and another letter case of the login still make it the same
        // number.
        QVERIFY_THROWS_EXCEPTION(DbError, s.db().exec(insert.arg(QStringLiteral("2026-10-15 17:45:00"), QStringLiteral("Ivanova"))));
        // The next day, or without a number, is another order.
        s.db().exec(insert.arg(QStringLiteral("2026-10-16 08:00:00"), QStringLiteral("ivanova")));
        const QString unnumbered = QStringLiteral("INSERT INTO %1 (p103, id_v_opl, id_kassa, ZKR_USER, p102) "
                                                  "VALUES ('2026-10-15 09:00:00', 1, 1, 'ivanova', 10)").arg(table);
        // Inserted twice on purpose: two rows without a number, on the same day and by the same
        // cashier, must not count as duplicates.
        s.db().exec(unnumbered);
        s.db().exec(unnumbered);
    }

    // In barcode mode the focus goes to the barcode edit after posting, ready for the next scan,
    // and not to the faculty as in studentPayment.
    void barcodeModeFocusAfterPosting()
    {
        s.start(kAutumn);
        f().CheckBox1->setChecked(true);
        f().Edit2->setEnabled(true);   // as turning barcode mode on does
        chooseStudent(findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4")));
        fillPayment(QStringLiteral("10"));
        f().AddBtnClick();
        QCOMPARE(s.preview->reports.size(), 1);
        QVERIFY(f().Edit2->hasFocus());
    }

    // Ctrl+Enter in the grounds gives "Произвести оплату" the focus, which it
    // shows; Enter (or Space) on it then posts.
    void focusedPostButtonKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void focusedPostButtonKeys()
    {
        QFETCH(int, key);
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4")));
        fillPayment(QStringLiteral("10"));
        QVERIFY(f().AddBtn->isEnabled());
        // Taken before the button gets the focus, so that a difference from the later picture
        // shows that the focus is visible.
        const QImage unfocused = f().AddBtn->grab().toImage();
        pressEnter(f().Osnovanie_RichEdit, Qt::ControlModifier);
        QVERIFY(f().AddBtn->hasFocus());
        QVERIFY2(f().AddBtn->grab().toImage() != unfocused, "the focus is not drawn");
        const int before = s.count(QStringLiteral("payment"));
        // The key goes to the button itself, so a payment is added only if the button reacts to
        // it.
        QTest::keyClick(f().AddBtn, Qt::Key(key));
        QCOMPARE(s.count(QStringLiteral("payment")), before + 1);
        QCOMPARE(s.preview->reports.size(), 1);
    }

    void requiredFields_data()
    {
        // The number is the inner page of the tuition page, so the check is tried for each of the
        // three kinds of payer.
        QTest::addColumn<int>("inner");
        QTest::newRow("student") << 0;
        QTest::newRow("applicant") << 1;
        QTest::newRow("listener") << 2;
    }
    void requiredFields()
    {
        QFETCH(int, inner);
        s.start(kAutumn);
        const int before = s.count(QStringLiteral("payment"));
        f().PageControl2->setCurrentIndex(inner);
        // The student row has payer and amount and lacks the order number, since the date was
        // never left. The other two rows stop at the faculty.
        if (inner == 0) {
            chooseStudent(findStudent(QStringLiteral("1 = 1")));
            typeText(f().Oplata_Edit, QStringLiteral("100"));
        } else {
            PICK(f().Faculty_Lookup, 1);
        }
        f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Оплата"));
        QVERIFY(f().Order_Edit->text().isEmpty());
        // Called directly, so the check inside posting is reached whatever state the button is in.
        f().AddBtnClick();
        QCOMPARE(s.prompter->messages().size(), 1);
        QCOMPARE(s.prompter->last().text, QStringLiteral("вы заполнили не все поля!"));
        QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление"));
        QCOMPARE(s.prompter->last().icon, PromptIcon::Warning);
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QVERIFY(s.preview->reports.isEmpty());
    }

    // An applicant has no group yet, so the payment is booked to course 1 with an empty group.
    // Posting also marks the applicant's admission record as paid.
    void applicantPayment()
    {
        s.start(kAutumn);
        // Called before the applicant page is opened, so the lists are loaded after the marks have
        // been reset.
        const auto [applicant, speciality] = findApplicant();
        QVERIFY(applicant);
        f().PageControl2->setCurrentIndex(1);
        PICK(f().Faculty_Lookup, 1);
        QVERIFY(f().Ab_Speciality_Lookup->hasFocus());
        PICK(f().Ab_Speciality_Lookup, speciality);
        QVERIFY(f().Ab_Student_Lookup->isEnabled());
        PICK(f().Ab_Student_Lookup, applicant);
        QCOMPARE(f().Uslug_DBLookupComboBox->keyValue().toInt(), 1);
        fillPayment(QStringLiteral("2000"), QStringLiteral("Вступительный взнос"));
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));

        const QVariantMap p = lastPayment();
        QCOMPARE(p["id_abiturient"].toInt(), applicant);
        QVERIFY(p["id_student"].isNull());
        QCOMPARE(p["id_speciality"].toInt(), speciality);
        QCOMPARE(p["id_rate"].toInt(), 1);
        QVERIFY(p["id_group"].isNull());
        QCOMPARE(p["p102"].toDouble(), 2000.0);
        QCOMPARE(p["id_oplata"].toInt(), 1);
        // Target 1 is the desk's default tuition target: paid and confirmed.
        const ResultSet ri = s.db().select(QStringLiteral(
            "SELECT Payment_fr_kass, DatePayment_fr_kass, confirm_date_for_reccept, pay, DateResept FROM ReceptInfo "
            "WHERE IDStudent = %1").arg(applicant));
        QCOMPARE(ri.value(0, 0).toInt(), 2000);
        // The admission record keeps its dates as text in day.month.year form, unlike p103 of the
        // payment.
        QCOMPARE(ri.value(0, 1).toString(), QStringLiteral("15.10.2026 10:20:30"));
        QCOMPARE(ri.value(0, 2).toInt(), 1);
        QCOMPARE(ri.value(0, 3).toInt(), 1);
        QCOMPARE(ri.value(0, 4).toString(), QStringLiteral("15.10.2026 10:20:30"));
        QVERIFY(OplataRec.Primech.startsWith(QStringLiteral("На 1 курс за 2026-2027 уч. год. \r")));
        QCOMPARE(OplataRec.Payer, DM_Smeta->ADOQ_Abiturient->fieldByName(QStringLiteral("ab_fio")).asString());
        QCOMPARE(s.preview->reports.size(), 1);
    }

    // An applicant who has become a student still appears in the applicant list and can be filled
    // in. The refusal comes on posting, with a pointer to the student page, and nothing is written
    // or printed.
    void enrolledApplicant()
    {
        s.start(kAutumn);
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT ri.IDStudent, ri.Speciality FROM ReceptInfo ri JOIN Abiturient a ON a.id_student = ri.IDStudent "
            "WHERE ri.Faculties = 1 AND COALESCE(a.del, 0) = 0 AND COALESCE(ri.Takebackdocs, 0) = 0 "
            "ORDER BY ri.IDStudent LIMIT 1"));
        const int applicant = r.value(0, 0).toInt();
        // Set here, so the test does not depend on finding an enrolled applicant in the demo data.
        s.db().exec(QStringLiteral("UPDATE Abiturient SET isStudent = 1 WHERE id_student = %1").arg(applicant));
        const int before = s.count(QStringLiteral("payment"));
        f().PageControl2->setCurrentIndex(1);
        PICK(f().Faculty_Lookup, 1);
        PICK(f().Ab_Speciality_Lookup, r.value(0, 1));
        PICK(f().Ab_Student_Lookup, applicant);
        fillPayment(QStringLiteral("2000"));
        f().AddBtnClick();
        QCOMPARE(s.prompter->last().text, QStringLiteral("Данный абитуриент уже зачислен в группу!\r"
                                                         "Вы должны производить оплату для него на вкладке \"Студент\"."));
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QVERIFY(s.preview->reports.isEmpty());
    }

    // A listener pays for a course group of faculty 7. Speciality, course and student group stay
    // null, and the group goes into a column of its own.
    void listenerPayment()
    {
        s.start(kAutumn);
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT ms.id_group_slushatel, ms.id_student, gs.name_full FROM movement_slushatel ms "
            "JOIN group_slushatel gs ON gs.id_group_slushatel = ms.id_group_slushatel "
            "WHERE gs.id_faculty = 7 ORDER BY ms.id_movement_slushatel LIMIT 1"));
        QVERIFY(!r.isEmpty());
        const int group = r.value(0, 0).toInt();
        const int listener = r.value(0, 1).toInt();
        // A quote in the group's name is doubled on the order.
        s.db().exec(QStringLiteral("UPDATE group_slushatel SET name_full = 'Курсы «1С» для ''практиков''' "
                                   "WHERE id_group_slushatel = %1").arg(group));
        // The group was renamed before its faculty is chosen, so the list already carries the new
        // name.
        f().PageControl2->setCurrentIndex(2);
        PICK(f().Faculty_Lookup, 7);
        QVERIFY(f().DBLookupComboBox3->isEnabled());
        PICK(f().DBLookupComboBox3, group);
        QVERIFY(f().DBText1->isVisible());
        QVERIFY(f().DBLookupComboBox2->isEnabled());
        PICK(f().DBLookupComboBox2, listener);
        QCOMPARE(f().Uslug_DBLookupComboBox->keyValue().toInt(), 7);   // Def_Uslug of faculty 7
        fillPayment(QStringLiteral("9000"), QStringLiteral("Курсы"));
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QVariantMap p = lastPayment();
        QCOMPARE(p["id_slushatel"].toInt(), listener);
        QCOMPARE(p["id_group_slushatel"].toInt(), group);
        QVERIFY(p["id_student"].isNull());
        QVERIFY(p["id_speciality"].isNull());
        QVERIFY(p["id_rate"].isNull());
        QVERIFY(p["id_group"].isNull());
        QCOMPARE(p["id_faculty"].toInt(), 7);
        QCOMPARE(p["id_uslug"].toInt(), 7);
        // The stored name has single quotes around практиков. On the order each of them is doubled
        // and the whole name is quoted once more, which gives three quotes at the end.
        QCOMPARE(OplataRec.Primech, QStringLiteral("На курсы в группе 'Курсы «1С» для ''практиков'''"));
        QCOMPARE(OplataRec.Payer,
                 s.scalar(QStringLiteral("SELECT s_fio FROM s_fio WHERE id_student = %1").arg(listener)).toString());
        QCOMPARE(s.preview->reports.size(), 1);
    }

    void splitStored()
    {
        // Target 8 "Аренда помещений" splits 10/5.
        s.start(kAutumn, {QStringLiteral("UPDATE Def_Uslug SET f1 = 8 WHERE id_faculty = 1")});
        // The chosen student owes at least 5000, so the amount of 1100 cannot set off the
        // over-payment steps.
        chooseStudent(findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4")));
        QCOMPARE(f().Uslug_DBLookupComboBox->keyValue().toInt(), 8);
        fillPayment(QStringLiteral("1100"));
        f().AddBtnClick();
        // The sum of the two parts is stored, not the amount entered: 1100 / 1,10 = 1000, 5
        // percent of that is 50, together 1050.
        QCOMPARE(lastPayment()["p102"].toDouble(), 1050.0);
        QCOMPARE(OplataRec.Sum1, QStringLiteral("   1000,00"));
        QCOMPARE(OplataRec.Sum2, QStringLiteral("     50,00"));
        QCOMPARE(OplataRec.Sum, QStringLiteral("   1050,00"));
        QCOMPARE(OplataRec.Shet2, QStringLiteral("351300"));
        QCOMPARE(OplataRec.Shet2Name, QStringLiteral("Налог с продаж"));
    }

    // Text that is no number is the parser's error; a number the desk cannot
    // hold (pasted, since the key filter drops the sign) is refused with
    // the one amount message.
    void badAmountWritesNothing_data()
    {
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a number") << QStringLiteral("1,5,0") << QString();
        QTest::newRow("zero") << QStringLiteral("0") << amountRefusalText();
        QTest::newRow("negative") << QStringLiteral("-100") << amountRefusalText();
        QTest::newRow("third decimal") << QStringLiteral("0,001") << amountRefusalText();
        QTest::newRow("rounds to zero") << QStringLiteral("0,004") << amountRefusalText();
    }
    void badAmountWritesNothing()
    {
        QFETCH(QString, amount);
        QFETCH(QString, message);
        s.start(kAutumn);
        chooseStudent(findStudent(QStringLiteral("1 = 1")));
        fillPayment(QStringLiteral("1,5"));
        f().Oplata_Edit->setText(amount);
        const int before = s.count(QStringLiteral("payment"));
        f().AddBtnClick();
        QCOMPARE(s.prompter->messages().size(), 1);
        if (message.isEmpty()) {
            QCOMPARE(s.prompter->last().icon, PromptIcon::Error);
        } else {
            QCOMPARE(s.prompter->last().text, message);
            QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление"));
        }
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QVERIFY(s.preview->reports.isEmpty());
        QVERIFY(!NextYearTransfer);
    }

    // ------------------------------------------------------------ over-payment

    void overPayment_data()
    {
        // Paying exactly what is owed is not an over-payment. Above that the cashier is asked:
        // "Да" stores the payment and a transfer to the next year, "Нет" stores the payment alone.
        QTest::addColumn<QString>("answer");   // "", "yes", "no"
        QTest::addColumn<double>("extra");     // amount over what is still owed
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<int>("transfers");
        QTest::newRow("exactly the cost: no dialog") << "" << 0.0 << false << 0;
        QTest::newRow("over, Да: payment and transfer") << "yes" << 250.0 << true << 1;
        QTest::newRow("over, Нет: payment only") << "no" << 250.0 << true << 0;
    }
    void overPayment()
    {
        QFETCH(QString, answer);
        QFETCH(double, extra);
        QFETCH(bool, dialog);
        QFETCH(int, transfers);
        s.start(kAutumn);
        const StudentCase c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4"));
        QVERIFY(c.student);
        // What is still open for the course; everything above it counts as the remainder. For 250
        // over, the window must show "    250,00".
        const double owed = c.cost - c.paid;
        const double amount = owed + extra;
        QString seenRemainder, seenYear;
        if (dialog) {
            // Scripted beforehand because the window opens and is answered within AddBtnClick. Its
            // fields are copied out here, while the window exists, and the return value stands for
            // the button pressed.
            s.runner->expect<TForm19>([&](TForm19& d) {
                seenRemainder = d.Edit1->text();
                seenYear = d.Year_Lookup->displayText();
                return answer == QLatin1String("yes") ? int(QDialog::Accepted) : int(QDialog::Rejected);
            });
        }
        const int before = s.count(QStringLiteral("PaymentTransfer"));
        chooseStudent(c);
        fillPayment(QString::number(amount, 'f', 2).replace('.', ','));
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(s.runner->windows().size(), dialog ? 1 : 0);
        QVERIFY(s.runner->mismatches().isEmpty());
        const QVariantMap p = lastPayment();
        // The payment holds the full amount even when part of it is transferred; the transfer row
        // only records the part meant for the next year.
        QCOMPARE(p["p102"].toDouble(), amount);
        QCOMPARE(s.count(QStringLiteral("PaymentTransfer")), before + transfers);
        QCOMPARE(s.preview->reports.size(), 1);
        const Report& order = s.preview->last();
        if (dialog) {
            QCOMPARE(seenRemainder, QStringLiteral("    250,00"));
            QCOMPARE(seenYear, QStringLiteral("2027-2028"));
        }
        if (transfers) {
            const ResultSet t = s.db().select(QStringLiteral(
                "SELECT id_payment, id_NewYear, id_newRate, id_newGroup, id_newSpecP102, p102NewSpec FROM PaymentTransfer "
                "ORDER BY id_PaymentTransfer DESC LIMIT 1"));
            QCOMPARE(t.value(0, 0).toInt(), p["id_payment"].toInt());
            QCOMPARE(t.value(0, 1).toInt(), 8);
            // The course the same group is in during the next year. When the group has no entry
            // for that year, 0 is expected in the transfer.
            const QVariant nextRate = s.scalar(QStringLiteral("SELECT id_rate FROM g_r_y WHERE id_a_year = 8 AND id_group = %1").arg(c.group));
            QCOMPARE(t.value(0, 2).toInt(), nextRate.isNull() ? 0 : nextRate.toInt());
            QCOMPARE(t.value(0, 3).toInt(), c.group);
            QCOMPARE(t.value(0, 4).toInt(), c.speciality);
            QCOMPARE(t.value(0, 5).toDouble(), 250.0);
            QVERIFY(order.element(QStringLiteral("QRLabel30"))->isPrinted());
            QCOMPARE(order.element(QStringLiteral("QRLabel30"))->text(),
                     QStringLiteral("    250,00 сом переводится на 2027-2028 уч.год."));
        } else {
            QVERIFY(!order.element(QStringLiteral("QRLabel30"))->isPrinted());
        }
        // The transfer is global state and must be gone after posting, otherwise it could reach
        // the next payer's order.
        QVERIFY(!NextYearTransfer);
    }

    void overPaymentOutsideTuition()
    {
        // Target 2 is tuition too; 4 "Выдача справки" is not in pay_educ.
        s.start(kAutumn, {QStringLiteral("UPDATE Def_Uslug SET f1 = 4 WHERE id_faculty = 1")});
        const StudentCase c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4"));
        chooseStudent(c);
        // Three times the cost is far more than is owed, so the missing window can only be due to
        // the target. The cast drops any fraction, so whole digits are typed.
        fillPayment(QString::number(qint64(c.cost * 3)));
        f().AddBtnClick();
        QCOMPARE(s.runner->windows().size(), 0);
        QVERIFY(s.prompter->messages().isEmpty());
        QCOMPARE(s.preview->reports.size(), 1);
    }

    // In the last course there is no later year to move money to. The cashier gets a warning
    // instead of the window, and the payment is stored and printed in full.
    void overPaymentLastCourse()
    {
        s.start(kAutumn);
        const StudentCase c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate = 4"));
        QVERIFY(c.student);
        const int transfers = s.count(QStringLiteral("PaymentTransfer"));
        chooseStudent(c);
        // The amount is typed as a whole number, so the exact comparison below relies on the
        // amount owed having no fraction.
        fillPayment(QString::number(qint64(c.cost - c.paid + 100)));
        f().AddBtnClick();
        QCOMPARE(s.runner->windows().size(), 0);
        QCOMPARE(s.prompter->messages().size(), 1);
        QCOMPARE(s.prompter->last().text, QStringLiteral("Студент учится на последнем курсе!\r"
                                                         "Введённая оплата привышает стоемость курса."));
        QCOMPARE(s.prompter->last().icon, PromptIcon::Warning);
        QCOMPARE(lastPayment()["p102"].toDouble(), c.cost - c.paid + 100);
        QCOMPARE(s.count(QStringLiteral("PaymentTransfer")), transfers);
        QCOMPARE(s.preview->reports.size(), 1);
    }

    void overPaymentNoNextYear()
    {
        // Without a year after 2026-2027 the box is empty; "Да" then posts nothing.
        s.start(kAutumn, {QStringLiteral("UPDATE a_year SET u_god = 2099 WHERE u_god = 2027")});
        const StudentCase c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4"));
        bool empty = false;
        // Confirms the window although its year box is empty. The finding goes into a local
        // variable and is checked after posting.
        s.runner->expect<TForm19>([&](TForm19& d) {
            empty = !d.Year_Lookup->hasValue() && d.Year_Lookup->currentText().isEmpty();
            return int(QDialog::Accepted);
        });
        const int payments = s.count(QStringLiteral("payment"));
        chooseStudent(c);
        fillPayment(QString::number(qint64(c.cost - c.paid + 100)));
        f().AddBtnClick();
        QVERIFY(empty);
        QCOMPARE(s.prompter->messages().size(), 1);
        QCOMPARE(s.prompter->last().icon, PromptIcon::Error);
        QCOMPARE(s.count(QStringLiteral("payment")), payments);
        QVERIFY(s.preview->reports.isEmpty());
        QVERIFY(!NextYearTransfer);
    }

    // Each row makes a different write of the posting fail: the payment, the transfer or the
    // admission mark. Whichever one it is, the others must be undone with it.
    void failingWriteLeavesNothing_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("inner");
        QTest::addColumn<bool>("overPaid");
        QTest::newRow("payment row refused") << "payment" << "INSERT" << 0 << false;
        QTest::newRow("transfer row refused") << "PaymentTransfer" << "INSERT" << 0 << true;
        QTest::newRow("admission mark refused") << "ReceptInfo" << "UPDATE" << 1 << false;
    }
    void failingWriteLeavesNothing()
    {
        // The payment, its transfer and the applicant's mark are written together or not at all.
        QFETCH(QString, table);
        QFETCH(QString, op);
        QFETCH(int, inner);
        QFETCH(bool, overPaid);
        s.start(kAutumn);
        QPair<int, int> applicant;
        StudentCase c;
        // The payer is found before the trigger is created, because findApplicant itself updates
        // ReceptInfo and would be refused.
        if (inner == 1) {
            applicant = findApplicant();
            QVERIFY(applicant.first);
        } else {
            c = findStudent(QStringLiteral("p106 - sum_opl >= 5000 AND id_rate < 4"));
            QVERIFY(c.student);
        }
        refuse(table, op);
        // Only the over-paid row reaches the transfer window. It is confirmed so that the transfer
        // row is attempted at all.
        if (overPaid)
            s.runner->expect<TForm19>([](TForm19&) { return int(QDialog::Accepted); });
        const int payments = s.count(QStringLiteral("payment"));
        const int transfers = s.count(QStringLiteral("PaymentTransfer"));
        if (inner == 1) {
            f().PageControl2->setCurrentIndex(1);
            PICK(f().Faculty_Lookup, 1);
            PICK(f().Ab_Speciality_Lookup, applicant.second);
            PICK(f().Ab_Student_Lookup, applicant.first);
            fillPayment(QStringLiteral("2000"));
        } else {
            chooseStudent(c);
            // 100 over the amount owed for the transfer row; 10 in the other case, well below the
            // 5000 or more still open.
            fillPayment(QString::number(qint64(overPaid ? c.cost - c.paid + 100 : 10)));
        }
        f().AddBtnClick();
        QCOMPARE(s.runner->windows().size(), overPaid ? 1 : 0);
        QCOMPARE(s.prompter->messages().size(), 1);
        QVERIFY2(s.prompter->last().text.contains(QStringLiteral("refused")), qPrintable(s.prompter->last().text));
        QCOMPARE(s.count(QStringLiteral("payment")), payments);
        QCOMPARE(s.count(QStringLiteral("PaymentTransfer")), transfers);
        // findApplicant set pay to 0, so a 1 here would mean that the mark outlived the failed
        // posting.
        if (inner == 1)
            QCOMPARE(s.scalar(QStringLiteral("SELECT COALESCE(pay, 0) FROM ReceptInfo WHERE IDStudent = %1")
                                  .arg(applicant.first)).toInt(), 0);
        QVERIFY(s.preview->reports.isEmpty());
        QVERIFY(!NextYearTransfer);
        // The window keeps its state for another try.
        QVERIFY(inner == 1 ? f().Ab_Student_Lookup->hasValue() : f().Student_Lookup->hasValue());
        QVERIFY(f().AddBtn->isEnabled());
    }
};

// Supplies a main function that creates the application and runs the tests. The class is declared
// in a .cpp file, so its generated meta-object code has to be included at the end.
QTEST_MAIN(TestCashdesk)
#include "tst_cashdesk.moc"
