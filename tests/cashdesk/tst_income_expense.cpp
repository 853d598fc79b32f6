#include "CashdeskFixture.h"

#include "Amount.h"
#include "PassportPrompt.h"

using namespace cashdesk_test;

namespace {

// Every session starts at this moment, and several expectations depend on it: the stamp beginning
// 2026-10-15, the year row 7 proposed for an expense, and the date of the competing order in
// expenseTakenNumberMovesOn. Change them together.
const QDateTime kAutumn(QDate(2026, 10, 15), QTime(10, 20, 30));

// The values start at 1 and serve as positions: payer - 1 indexes the payerColumns list in both
// posting tests. Reordering the names or adding one in the middle means reordering those lists as
// well.
enum Payer { Student = 1, Teacher, FreeText, Applicant, Listener };

} // namespace

class TestIncomeExpense : public QObject {
    Q_OBJECT

private:
    // One member serves all tests, but its content lasts for a single run: a test calls start()
    // itself and cleanup() calls stop(). Nothing posted by one data row may be relied on by the
    // next.
    Session s;
    // Dereferences the session's form, so call it only after s.start() in the same test.
    TForm1& f() { return *s.form; }

    // Returns the row with the highest key as a map from column name to value. This finds the row
    // just posted only because the keys grow with each insert, so call it before anything else
    // writes to the table.
    QVariantMap lastRow(const QString& table, const QString& key)
    {
        const ResultSet r = s.db().select(QStringLiteral("SELECT * FROM %1 ORDER BY %2 DESC LIMIT 1").arg(table, key));
        QVariantMap m;
        // Names are lower-cased because engines report them in different case, so look-ups must
        // use lower case, as in p["id_kassa"]. On an empty table every column is still present,
        // with a null value.
        for (int i = 0; i < r.columns.size(); ++i)
            m.insert(r.columns[i].toLower(), r.isEmpty() ? QVariant() : r.value(0, i));
        return m;
    }

    // Completes the part both pages share, once a payer has been chosen: the amount box must
    // already be open by then. It ends with the add button enabled, which the callers rely on for
    // posting.
    void fillPayment(const QString& amount, const QString& note)
    {
        QVERIFY(f().Oplata_Edit->isEnabled());
        f().Oplata_Edit->setFocus();
        typeText(f().Oplata_Edit, amount);
        // Focus has to leave the amount box and Enter has to be pressed in the date box before the
        // order number is read. If the number is still empty, the failure text shows what the
        // window told the user.
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        QVERIFY2(!f().Order_Edit->text().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Основание платежа"));
        f().Primechanie_RichEdit->setPlainText(note);
        QVERIFY(f().AddBtn->isEnabled());
    }

    // Chooses the first item of a payer box; returns its key.
    QVariant pickFirst(LookupBox* box)
    {
        // choose() takes a row position, whereas PICK takes a key value: PICK(box, 3) leaves
        // keyValue() at 3. Use this helper where the test does not care which person is taken.
        box->choose(0);
        return box->keyValue();
    }

private slots:
    // The check for a reachable server matters only in the build that runs against PostgreSQL;
    // otherwise the tests go ahead directly.
    void initTestCase() { if (kOnPostgres) ZKR_SKIP_WITHOUT_POSTGRES(); }
    // Qt Test calls this after each test function and after each data row, also when a failed
    // check has returned early, so the session is closed in those cases too.
    void cleanup() { s.stop(); }

    // There is no applicant row here: the income test has no case for that payer, while
    // expensePosting covers all five.
    void incomePosting_data()
    {
        QTest::addColumn<int>("payer");
        QTest::newRow("student") << int(Student);
        QTest::newRow("employee") << int(Teacher);
        QTest::newRow("free text") << int(FreeText);
        QTest::newRow("listener") << int(Listener);
    }
    // Posts one income order per kind of payer and follows it through the table, the print record,
    // the printed order, the print log and the reset of the form. The payer's key and displayed
    // name are noted while choosing, because the reset clears the boxes.
    void incomePosting()
    {
        QFETCH(int, payer);
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(1);
        QCOMPARE(f().AddBtn->text(), QStringLiteral("Произвести оплату"));
        PICK(f().Faculty_2_Lookup, 1);
        // The cash desk's default income target, student box open.
        QCOMPARE(f().Usluga_Lookup->keyValue().toInt(), DM_Smeta->DefIncomeUslug);
        QVERIFY(f().Student_2_Lookup->isEnabled());
        QVERIFY(f().Teacher_RBtn->isEnabled());

        QVariant key;
        QString payerText;
        switch (payer) {
        case Student:
            key = pickFirst(f().Student_2_Lookup);
            payerText = f().Student_2_Lookup->displayText();
            // The expected name is the part before the bracket, without trimming: "Name (code)"
            // gives "Name " with the blank kept. Without a bracket indexOf returns -1, and
            // left(-1) returns the whole text.
            payerText = payerText.left(payerText.indexOf('('));
            break;
        case Teacher:
            QTest::mouseClick(f().Teacher_RBtn, Qt::LeftButton);
            QVERIFY(!f().Student_2_Lookup->isEnabled());
            key = pickFirst(f().Teacher_Lookup);
            payerText = f().Teacher_Lookup->displayText();
            break;
        case FreeText:
            QTest::mouseClick(f().Dopol_RBtn, Qt::LeftButton);
            f().Dopol_edit->setFocus();
            // The apostrophes are deliberate test data: the name must reach both the dopol column
            // and the print record unchanged, which would fail if the text were pasted unescaped
            // into an SQL literal.
            typeText(f().Dopol_edit, QStringLiteral("ОсОО 'Ромашка'"));
            pressEnter(f().Dopol_edit);
            // Enter in the free text must hand the focus on to the payment type, which is how this
            // payer counts as chosen; the other payers are chosen from a list.
            QVERIFY(f().Vid_Oplaty_ComboBox->hasFocus());
            payerText = QStringLiteral("ОсОО 'Ромашка'");
            break;
        case Listener:
            QTest::mouseClick(f().RadioButton4, Qt::LeftButton);
            pickFirst(f().Slushatel_Lookup);
            // The expected id_student is read from the row the listener query stands on after the
            // choice, not from the box's own key value. Reading it later would risk another row
            // being current.
            key = DM_Smeta->ADOQ_slushatel2->fieldByName(QStringLiteral("id_student")).value();
            payerText = f().Slushatel_Lookup->displayText();
            break;
        }
        // Choosing the payer opens the type with a type preselected.
        QVERIFY(f().Vid_Oplaty_ComboBox->isEnabled());
        QVERIFY(f().Vid_Oplaty_ComboBox->hasValue());
        // The amount is typed with a decimal comma, and 250,5 must come back from the p102 column
        // as the number 250.5.
        fillPayment(QStringLiteral("250,5"), QStringLiteral("за справку"));
        const QString number = f().Order_Edit->text();
        // Number and row count are taken before the click because posting adds a row and then
        // resets the form.
        const int before = s.count(QStringLiteral("payment"));
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);

        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(s.count(QStringLiteral("payment")), before + 1);
        const QVariantMap p = lastRow(QStringLiteral("payment"), QStringLiteral("id_payment"));
        // Position payer - 1 names the one column that must be filled: Listener is 5, so index 4
        // gives id_slushatel. The fourth place only keeps the numbering, as no income row uses
        // Applicant.
        const QStringList payerColumns{"id_student", "id_teacher", "dopol", "", "id_slushatel"};
        // All five payer columns are visited, id_abiturient included, so a payment that carries a
        // second payer by mistake fails the test.
        for (const char* c : {"id_student", "id_teacher", "dopol", "id_slushatel", "id_abiturient"}) {
            if (c == payerColumns[payer - 1])
                QCOMPARE(p[c].toString(), payer == FreeText ? payerText : key.toString());
            else
                QVERIFY2(p[c].isNull(), c);
        }
        QCOMPARE(p["id_kassa"].toInt(), 1);
        QCOMPARE(p["id_faculty"].toInt(), 1);
        QCOMPARE(p["osnovanie"].toString(), QStringLiteral("Основание платежа"));
        QCOMPARE(p["primech"].toString(), QStringLiteral("за справку"));
        QCOMPARE(p["id_uslug"].toInt(), DM_Smeta->DefIncomeUslug);
        QCOMPARE(p["id_v_opl"].toInt(), 1);
        QCOMPARE(p["p102"].toDouble(), 250.5);
        QCOMPARE(p["p104"].toString(), number);
        QVERIFY(p["p104_1"].isNull());
        QCOMPARE(p["id_oplata"].toInt(), 2);
        QVERIFY(p["id_a_year"].isNull());
        QCOMPARE(p["zkr_user"].toString(), QStringLiteral("ivanova"));
        // Only the first ten characters, the date, are compared; the time of day and its format
        // are left open.
        QCOMPARE(p["zkr_update"].toString().left(10), QStringLiteral("2026-10-15"));

        // OplataRec is global and holds the values of the last order posted, so it must be read
        // before another posting.
        QCOMPARE(OplataRec.Payer, payerText);
        QCOMPARE(OplataRec.Primech, QStringLiteral("за справку"));
        QCOMPARE(OplataRec.OrderNo, number);
        QCOMPARE(s.preview->reports.size(), 1);
        QCOMPARE(s.preview->last().element(QStringLiteral("QRLabel1"))->text(),
                 QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № ") + number);
        QCOMPARE(s.runner->windows().size(), 0);   // no passport for income
        // The print right after posting is the original, with its code.
        QCOMPARE(s.db().select(QStringLiteral("SELECT copy_no, source, printed_by FROM ZKR_OrderPrint WHERE kind = 'P' "
                                              "AND id_order = %1").arg(p["id_payment"].toLongLong())).rows,
                 (QVector<QVariantList>{{0, QStringLiteral("window"), QStringLiteral("ivanova")}}));
        QVERIFY(s.preview->last().element(QStringLiteral("QR_Copy_lbl"))->text().isEmpty());
        QVERIFY(!s.preview->last().element(QStringLiteral("QR_Code_left"))->image().isNull());

        // Reset: the student radio is checked again and its box open when
        // another radio had been checked.
        QVERIFY(!f().Faculty_2_Lookup->hasValue());
        QVERIFY(!f().Usluga_Lookup->isEnabled());
        QVERIFY(f().Student_RBtn->isChecked());
        QCOMPARE(f().Student_2_Lookup->isEnabled(), payer != Student);
        QVERIFY(!f().Student_2_Lookup->hasValue());
        QVERIFY(!f().Teacher_Lookup->isEnabled());
        QVERIFY(!f().AddBtn->isEnabled());
        QVERIFY(!f().Primechanie_RichEdit->isEnabled());
        // The note's box is closed by the reset but keeps its text, unlike the payer and faculty
        // boxes, which are emptied.
        QCOMPARE(f().Primechanie_RichEdit->toPlainText(), QStringLiteral("за справку"));
    }

    // Changing the income target after the listener was chosen must neither clear nor close the
    // listener box. The order matters: the payer is picked first, then the target.
    void incomeTargetKeepsListener()
    {
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(1);
        PICK(f().Faculty_2_Lookup, 1);
        QTest::mouseClick(f().RadioButton4, Qt::LeftButton);
        const QVariant listener = pickFirst(f().Slushatel_Lookup);
        PICK(f().Usluga_Lookup, 3);
        QCOMPARE(f().Slushatel_Lookup->keyValue(), listener);
        QVERIFY(f().Slushatel_Lookup->isEnabled());
    }

    // A listener whose key cannot be read from the list is refused, not
    // written without a payer.
    void incomeListenerNotAssignable()
    {
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(1);
        PICK(f().Faculty_2_Lookup, 1);
        QTest::mouseClick(f().RadioButton4, Qt::LeftButton);
        pickFirst(f().Slushatel_Lookup);
        fillPayment(QStringLiteral("100"), QString());
        // The key is replaced only after fillPayment, so the form is complete and the refusal can
        // come only from the listener. The new key matches no entry in the list.
        f().Slushatel_Lookup->setKeyValue(QStringLiteral("нет такого слушателя"));
        const int before = s.count(QStringLiteral("payment"));
        // Calls the handler directly, so the posting code itself is tested whatever state the
        // button is in.
        f().AddBtnClick();
        // One message, no new row and no report: the refusal has to come before anything is
        // written or printed.
        QCOMPARE(s.prompter->messages().size(), 1);
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QVERIFY(s.preview->reports.isEmpty());
    }

    // Switching the payer radio after filling leaves no payer: refused, as a
    // blank free-text payer is, on both pages.
    void payerRequired_data()
    {
        // The page value is the tab index and later selects the controls and the table: 1 leads to
        // payment, 2 to Expense.
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("blankText");
        QTest::newRow("income, radio switched") << 1 << false;
        QTest::newRow("income, blank free text") << 1 << true;
        QTest::newRow("expense, radio switched") << 2 << false;
        QTest::newRow("expense, blank free text") << 2 << true;
    }
    void payerRequired()
    {
        QFETCH(int, page);
        QFETCH(bool, blankText);
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(page);
        const bool income = page == 1;
        if (income) {
            PICK(f().Faculty_2_Lookup, 1);
        } else {
            PICK(f().Expense_FacultyComboBox, 1);
            // Takes the first year in the list by key, so the year is certainly filled and the
            // missing payer remains the only gap.
            PICK(f().DBLookupComboBox1, f().DBLookupComboBox1->listModel()->keyAt(0));
        }
        QRadioButton* student = income ? f().Student_RBtn : f().Expense_Student_RBtn;
        QRadioButton* other = blankText ? (income ? f().Dopol_RBtn : f().Expense_Dopol_RBtn)
                                        : (income ? f().Teacher_RBtn : f().Expense_Teacher_RBtn);
        QVERIFY(student->isChecked());
        // The cast gives both branches of the conditional the same pointer type, which pickFirst
        // needs.
        pickFirst(income ? f().Student_2_Lookup : static_cast<LookupBox*>(f().Expense_StudentComboBox));
        fillPayment(QStringLiteral("100"), QString());
        // The switch comes after a complete form with a student chosen. The student picked earlier
        // must no longer count as the payer once another radio is checked.
        QTest::mouseClick(other, Qt::LeftButton);
        if (blankText) {
            QLineEdit* text = income ? f().Dopol_edit : f().Expense_DopolEdit;
            // Three blanks rather than an empty text: a payer made only of spaces has to be
            // refused as well.
            text->setText(QStringLiteral("   "));
        }
        const QString table = income ? QStringLiteral("payment") : QStringLiteral("Expense");
        const int before = s.count(table);
        // Earlier messages are dropped so that the exact comparison below sees only what the
        // posting attempt says.
        s.prompter->clear();
        f().AddBtnClick();
        QCOMPARE(s.prompter->texts(), QStringList{QStringLiteral("вы заполнили не все поля!")});
        QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление"));
        QCOMPARE(s.count(table), before);
        QVERIFY(s.preview->reports.isEmpty());
    }

    // The head line names the university of the order's own faculty, wherever
    // the tuition page left the shared faculty list.
    void headLineOfOwnFaculty()
    {
        // The setup statements passed to start() put faculty 2 under a second university, so the
        // two faculties give different names. With a single university this test could not tell a
        // right name from a wrong one.
        s.start(kAutumn, {QStringLiteral("INSERT INTO Vuz (id_vuz, v2) VALUES (2, 'Второй университет')"),
                          QStringLiteral("UPDATE faculty SET id_vuz = 2 WHERE id_faculty = 2")});
        f().PageControl1->setCurrentIndex(1);
        PICK(f().Faculty_2_Lookup, 2);
        pickFirst(f().Student_2_Lookup);
        fillPayment(QStringLiteral("100"), QString());
        // The tuition page's box stands on the shared list too: a key set there
        // moves the list's row.
        f().Faculty_Lookup->setKeyValue(1);
        // Makes sure the shared list really moved to faculty 1. Otherwise the order for faculty 2
        // would get the expected name even if it were read from the list's current row.
        QCOMPARE(DM_Smeta->ADOQ_Faculty->fieldByName(QStringLiteral("id_faculty")).asInteger(), 1);
        QVERIFY(f().AddBtn->isEnabled());
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(OplataRec.VuzName, QStringLiteral("Второй университет"));

        // An expense without a faculty box names the first university, not
        // the one of the faculty the shared list stands on.
        f().PageControl1->setCurrentIndex(2);
        PICK(f().Expense_FacultyComboBox, 1);
        PICK(f().DBLookupComboBox1, f().DBLookupComboBox1->listModel()->keyAt(0));
        QTest::mouseClick(f().Expense_Dopol_RBtn, Qt::LeftButton);
        f().Expense_DopolEdit->setText(QStringLiteral("Получатель"));
        pressEnter(f().Expense_DopolEdit);
        fillPayment(QStringLiteral("5"), QString());
        // Moves the shared list to faculty 2, whose university is the second one, just before
        // posting. A name taken from the list would then differ from the one expected below.
        f().Faculty_Lookup->setKeyValue(2);
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(OplataRec.VuzName, QStringLiteral("Бишкекский университет экономики и права"));
    }

    // The expense page takes the calendar year's row; across midnight of
    // 31 December it moves to the next one, and a year not in the list is
    // named instead of another standing in for it.
    void expenseYearOfTheCalendar_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("year");   // 0: missing
        QTest::newRow("31 December 23:59:59") << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)) << 7;
        QTest::newRow("1 January 00:00:00") << QDateTime(QDate(2027, 1, 1), QTime(0, 0)) << 8;
        QTest::newRow("1 January, no row") << QDateTime(QDate(2028, 1, 1), QTime(0, 0, 1)) << 0;
    }
    void expenseYearOfTheCalendar()
    {
        QFETCH(QDateTime, now);
        QFETCH(int, year);
        s.start(now);
        f().PageControl1->setCurrentIndex(2);
        PICK(f().Expense_FacultyComboBox, 1);
        if (year) {
            QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('\n')));
            QCOMPARE(f().DBLookupComboBox1->keyValue().toInt(), year);
            QVERIFY(f().Expense_CellNaznachenie_ComboBox->isEnabled());
        } else {
            QCOMPARE(s.prompter->texts(), QStringList{QStringLiteral("В справочнике учебных годов нет 2028-2029 учебного года.\r"
                                                                     "Обратитесь к администратору: он должен добавить этот год.")});
            QVERIFY(!f().DBLookupComboBox1->hasValue());
            QVERIFY(!f().Expense_CellNaznachenie_ComboBox->isEnabled());
            QVERIFY(!f().AddBtn->isEnabled());
        }
    }

    void expensePosting_data()
    {
        QTest::addColumn<int>("payer");
        QTest::newRow("student") << int(Student);
        QTest::newRow("employee") << int(Teacher);
        QTest::newRow("free text") << int(FreeText);
        QTest::newRow("applicant") << int(Applicant);
        QTest::newRow("listener") << int(Listener);
    }
    // Posts one expense per kind of payer. Compared with income it also covers the applicant, the
    // listener's group, the calendar year, and the passport prompt that opens during posting for
    // some payers.
    void expensePosting()
    {
        QFETCH(int, payer);
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(2);
        QCOMPARE(f().AddBtn->text(), QStringLiteral("Произвести возврат"));
        PICK(f().Expense_FacultyComboBox, 1);
        // The calendar year's row (2026 -> sh_year 26) and the default target.
        QCOMPARE(f().DBLookupComboBox1->keyValue().toInt(), 7);
        QCOMPARE(f().Expense_CellNaznachenie_ComboBox->keyValue().toInt(), DM_Smeta->DefExpenseUslug);
        QVERIFY(f().Expense_StudentComboBox->isEnabled());

        QVariant key, group;
        QString payerText;
        switch (payer) {
        case Student:
            key = pickFirst(f().Expense_StudentComboBox);
            payerText = f().Expense_StudentComboBox->displayText();
            payerText = payerText.left(payerText.indexOf('('));
            break;
        case Teacher:
            QTest::mouseClick(f().Expense_Teacher_RBtn, Qt::LeftButton);
            key = pickFirst(f().Expense_TeacherComboBox);
            payerText = f().Expense_TeacherComboBox->displayText();
            break;
        case FreeText:
            QTest::mouseClick(f().Expense_Dopol_RBtn, Qt::LeftButton);
            f().Expense_DopolEdit->setFocus();
            typeText(f().Expense_DopolEdit, QStringLiteral("Подотчётное лицо"));
            pressEnter(f().Expense_DopolEdit);
            payerText = QStringLiteral("Подотчётное лицо");
            break;
        case Applicant: {
            QTest::mouseClick(f().Expense_Abiturient_RBtn, Qt::LeftButton);
            QVERIFY(f().Expense_AbiturientComboBox->isEnabled());
            // One with a code after the name and the hyphen.
            const int row = f().Expense_AbiturientComboBox->listModel()->rowOfKey(
                s.scalar(QStringLiteral("SELECT MIN(a.id_student) FROM Ab_fio a JOIN ReceptInfo r ON "
                                        "r.IDStudent = a.id_student WHERE a.idid IS NOT NULL")));
            QVERIFY(row >= 0);
            f().Expense_AbiturientComboBox->choose(row);
            key = f().Expense_AbiturientComboBox->keyValue();
            const QString shown = f().Expense_AbiturientComboBox->displayText();
            QVERIFY(shown.contains(QStringLiteral(" - [ ")));
            // The expected name ends at the first hyphen and keeps the blank before it: "Name - [
            // 12 ]" gives "Name ".
            payerText = shown.left(shown.indexOf('-'));
            break;
        }
        case Listener:
            QTest::mouseClick(f().Expense_slushatel_RBtn, Qt::LeftButton);
            pickFirst(f().Expense_SlushatelComboBox);
            key = DM_Smeta->ADOQ_slushatel2->fieldByName(QStringLiteral("id_student")).value();
            // The listener's group comes from the same query row as the id and is stored beside
            // it, so both are read while that row is current.
            group = DM_Smeta->ADOQ_slushatel2->fieldByName(QStringLiteral("id_group_slushatel")).value();
            payerText = f().Expense_SlushatelComboBox->displayText();
            break;
        }
        fillPayment(QStringLiteral("1100"), QStringLiteral("примечание"));
        const QString number = f().Order_Edit->text();
        // Students, employees and applicants are asked for a passport; free text and listeners are
        // not. The flag decides further down how many windows must have opened and whether the
        // printed order shows passport data.
        const bool passport = payer == Student || payer == Teacher || payer == Applicant;
        QString proposed;
        // The answer must be registered before posting, because the prompt runs inside
        // AddBtnClick. The lambda keeps the proposed text for a later check, then enters a fixed
        // one that can be recognised on the printed order.
        s.runner->expect<TForm18>([&](TForm18& d) {
            proposed = d.Edit1->text();
            d.Edit1->setText(QStringLiteral("AN000 (1) от 01.01.2020 г."));
            return int(QDialog::Accepted);
        });
        const int before = s.count(QStringLiteral("Expense"));
        f().AddBtnClick();

        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(s.count(QStringLiteral("Expense")), before + 1);
        const QVariantMap e = lastRow(QStringLiteral("Expense"), QStringLiteral("id_expense"));
        // The order differs from the income list: here index 3 is the applicant and index 4 the
        // listener, matching the Payer values 4 and 5.
        const QStringList payerColumns{"id_student", "id_teacher", "dopol", "id_abiturient", "id_slushatel"};
        for (const QString& c : payerColumns) {
            if (c == payerColumns[payer - 1])
                QCOMPARE(e[c].toString(), payer == FreeText ? payerText : key.toString());
            else
                QVERIFY2(e[c].isNull(), qPrintable(c));
        }
        if (payer == Listener)
            QCOMPARE(e["id_group_slushatel"].toInt(), group.toInt());
        else
            QVERIFY(e["id_group_slushatel"].isNull());
        QCOMPARE(e["onul"].toInt(), 0);
        QCOMPARE(e["id_a_year"].toInt(), 7);
        QCOMPARE(e["id_kassa"].toInt(), 1);
        QVERIFY(e["id_faculty"].isNull());   // the faculty box is not in use
        QCOMPARE(e["osnovanie"].toString(), QStringLiteral("Основание платежа"));
        QCOMPARE(e["primech"].toString(), QStringLiteral("примечание"));
        QCOMPARE(e["id_uslug"].toInt(), DM_Smeta->DefExpenseUslug);
        QCOMPARE(e["id_v_opl"].toInt(), 1);
        QCOMPARE(e["p102"].toDouble(), 1100.0);
        QCOMPARE(e["p104"].toString(), number);
        // An ordinary expense refers to no payment; only a refund fills this column, as refund()
        // checks.
        QVERIFY(e["id_payment"].isNull());
        QCOMPARE(e["zkr_user"].toString(), QStringLiteral("ivanova"));

        QCOMPARE(OplataRec.Payer, payerText);
        // For an expense the note is joined to the basis with a carriage return, and the separate
        // note field stays empty. Income keeps the two apart.
        QCOMPARE(OplataRec.Osnovanie, QStringLiteral("Основание платежа\rпримечание"));
        QCOMPARE(s.db().select(QStringLiteral("SELECT copy_no, source FROM ZKR_OrderPrint WHERE kind = 'R' "
                                              "AND id_order = %1").arg(e["id_expense"].toLongLong())).rows,
                 (QVector<QVariantList>{{0, QStringLiteral("window")}}));
        QVERIFY(!s.preview->last().element(QStringLiteral("QR_Code"))->image().isNull());
        QVERIFY(OplataRec.Primech.isEmpty());
        QCOMPARE(s.runner->windows().size(), passport ? 1 : 0);
        // The prompt must open with the student's passport series and number written together
        // without a gap, a missing series counting as nothing. Other text may follow, and an empty
        // proposal is accepted too.
        if (payer == Student)
            QVERIFY2(proposed.startsWith(s.scalar(QStringLiteral("SELECT CONCAT(COALESCE(SerialPas,''), NumberPas) FROM "
                                                                 "Student WHERE id_student = %1").arg(key.toInt())).toString()) ||
                         proposed.isEmpty(), qPrintable(proposed));
        QCOMPARE(s.preview->reports.size(), 1);
        const Report& order = s.preview->last();
        QCOMPARE(order.element(QStringLiteral("QRLabel1"))->text(), QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № ") + number);
        QCOMPARE(order.element(QStringLiteral("QR_StudentLbl"))->text(), payerText);
        QCOMPARE(order.element(QStringLiteral("QRLabel23"))->text(),
                 passport ? QStringLiteral("AN000 (1) от 01.01.2020 г.") : QString());
        // The cash desk's own name on the head line.
        QCOMPARE(order.element(QStringLiteral("QRLabel10"))->text(), QString());
        QVERIFY(order.element(QStringLiteral("QR_Faculty_lbl"))->isPrinted());
        QCOMPARE(order.element(QStringLiteral("QR_Faculty_lbl"))->displayText(),
                 s.scalar(QStringLiteral("SELECT name FROM Kassa WHERE id_kassa = 1")).toString());

        // Reset: student radio again, applicant box empty and closed.
        QVERIFY(f().Expense_Student_RBtn->isChecked());
        // The student box is open after the reset only if another radio had been checked, the same
        // rule as on the income page.
        QCOMPARE(f().Expense_StudentComboBox->isEnabled(), payer != Student);
        QVERIFY(!f().Expense_AbiturientComboBox->isEnabled());
        QVERIFY(!f().Expense_AbiturientComboBox->hasValue());
        QVERIFY(!f().Expense_FacultyComboBox->hasValue());
        QVERIFY(!f().DBLookupComboBox1->isEnabled());
        QVERIFY(!f().DBLookupComboBox1->hasValue());
        QVERIFY(f().Expense_Abiturient_RBtn->isEnabled());
        QVERIFY(!f().Expense_Teacher_RBtn->isEnabled());
        QVERIFY(!f().AddBtn->isEnabled());
    }

    // With the faculty box in use the order names the faculty and the row
    // carries it; the target chosen last becomes the next default.
    // An expense whose shown number another desk of the cashier has used
    // meanwhile goes under the next one, and prints it.
    void expenseTakenNumberMovesOn()
    {
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(2);
        PICK(f().Expense_FacultyComboBox, 1);
        QTest::mouseClick(f().Expense_Dopol_RBtn, Qt::LeftButton);
        f().Expense_DopolEdit->setFocus();
        typeText(f().Expense_DopolEdit, QStringLiteral("Подотчётное лицо"));
        pressEnter(f().Expense_DopolEdit);
        fillPayment(QStringLiteral("50"), QStringLiteral("Примечание"));
        // Remembers the number on screen before the competing row is written; the expectations
        // below are relative to it.
        const int shown = f().Order_Edit->text().toInt();
        // Writes an order behind the form's back with the same number, payment type, cash desk and
        // cashier, dated earlier on the same day. That makes the number on screen taken by the
        // time the form posts.
        s.db().exec(QStringLiteral("INSERT INTO Expense (p103, p104, id_v_opl, id_kassa, ZKR_USER, p102) "
                                   "VALUES ('2026-10-15 08:00:00', %1, %2, 1, 'ivanova', 10)")
                        .arg(shown)
                        .arg(f().Vid_Oplaty_ComboBox->keyValue().toInt()));
        f().AddBtnClick();
        // With 12 on screen, the row must be stored as 13, the message must name 12 and 13, and
        // the printed order must show 13. The new row has the higher id, so lastRow finds it and
        // not the competing one.
        QCOMPARE(lastRow(QStringLiteral("Expense"), QStringLiteral("id_expense"))["p104"].toInt(), shown + 1);
        QCOMPARE(s.prompter->texts(),
                 QStringList{QStringLiteral("Номер %1 уже занят, ордер записан под номером %2.").arg(shown).arg(shown + 1)});
        QCOMPARE(s.preview->last().element(QStringLiteral("QRLabel1"))->text(),
                 QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № %1").arg(shown + 1));
    }

    // Turns on the faculty box by setup SQL, posts with a newly chosen target, and then picks the
    // cash desk again to see that the target is remembered.
    void expenseFacultyBoxAndDefaultTarget()
    {
        s.start(kAutumn, {QStringLiteral("UPDATE VuzDefaults SET id_field = 1 WHERE id_vuz_defaults = 40")});
        f().PageControl1->setCurrentIndex(2);
        // isHidden() reports whether the box itself was hidden, whereas isVisible() would also
        // depend on its parents being shown.
        QVERIFY(!f().DBLookupComboBox4->isHidden());
        PICK(f().Expense_FacultyComboBox, 1);
        QVERIFY(f().DBLookupComboBox4->hasValue());
        const int faculty = f().DBLookupComboBox4->keyValue().toInt();
        const QString facultyName = f().DBLookupComboBox4->displayText();
        PICK(f().Expense_CellNaznachenie_ComboBox, 3);
        // The default changes as soon as the target is picked, before anything is posted.
        QCOMPARE(DM_Smeta->DefExpenseUslug, 3);
        QTest::mouseClick(f().Expense_Dopol_RBtn, Qt::LeftButton);
        f().Expense_DopolEdit->setText(QStringLiteral("Получатель"));
        pressEnter(f().Expense_DopolEdit);
        fillPayment(QStringLiteral("10"), QString());
        f().AddBtnClick();
        const QVariantMap e = lastRow(QStringLiteral("Expense"), QStringLiteral("id_expense"));
        QCOMPARE(e["id_faculty"].toInt(), faculty);
        QCOMPARE(e["id_uslug"].toInt(), 3);
        const Report& order = s.preview->last();
        QCOMPARE(order.element(QStringLiteral("QRLabel10"))->text(), QStringLiteral("Касса: ") + facultyName);
        QCOMPARE(order.element(QStringLiteral("QRLabel25"))->text(), QString());
        // The head line's own element may be missing from the report altogether or be present but
        // not printed; the null test must come first.
        QVERIFY(!order.element(QStringLiteral("QR_Faculty_lbl")) ||
                !order.element(QStringLiteral("QR_Faculty_lbl"))->isPrinted());
        QCOMPARE(s.runner->windows().size(), 0);

        // Posting has reset the page, so picking the cash desk again shows which target is
        // proposed now: 3, the one chosen last.
        PICK(f().Expense_FacultyComboBox, 1);
        QCOMPARE(f().Expense_CellNaznachenie_ComboBox->keyValue().toInt(), 3);
    }

    // The journal's "Возврат", step by step as it drives this window.
    void simulateJournalRefund(int idPayment)
    {
        const ResultSet r = s.db().select(
            QStringLiteral("SELECT id_student, p102, id_a_year FROM payment WHERE id_payment = %1").arg(idPayment));
        // The mode is switched on before the page and its boxes change, since their handlers treat
        // the values differently in refund mode.
        f().RefundMode = true;
        f().PageControl1->setCurrentIndex(2);
        f().PageControl1Change();
        f().Expense_FacultyComboBox->setKeyValue(DM_Smeta->CurrentKassaId);
        // Runs the target's click handler as if the user had clicked it. The refund target is set
        // afterwards, so it is the value that remains.
        f().Expense_CellNaznachenie_ComboBoxClick();
        f().Expense_Student_RBtn->setChecked(true);
        f().Expense_StudentComboBox->setKeyValue(r.value(0, 0));
        f().Expense_StudentComboBox->setEnabled(true);
        f().Expense_CellNaznachenie_ComboBox->setKeyValue(DM_Smeta->DefRefundUslug);
        f().Expense_CellNaznachenie_ComboBox->setEnabled(true);
        // A whole amount loses its ",00", while one ending in ",50" keeps its fraction.
        f().Oplata_Edit->setText(formatAmount(r.value(0, 1).toDouble()).replace(QStringLiteral(",00"), QString()));
        f().DateTimePicker->setDateTime(kAutumn);
        // Calls the leave handler directly in place of the Enter that fillPayment sends; refund()
        // expects an order number once this sequence is done.
        f().DateTimePickerExit();
        f().Primechanie_RichEdit->setPlainText(QStringLiteral("1 курс за 2026-2027 уч. год."));
        f().Osnovanie_RichEdit->setFocus();
        f().DBLookupComboBox1->setKeyValue(r.value(0, 2));
        // The year box opens only if the payment's year was found in its list.
        f().DBLookupComboBox1->setEnabled(f().DBLookupComboBox1->hasValue());
        f().RefundPaymentId = idPayment;
    }

    void refund()
    {
        s.start(kAutumn);
        // Takes the oldest payment that has both a student and a year, as the refund copies both.
        // If there is none, MIN gives null, toInt() gives 0 and the next check stops the test.
        const int idPayment = s.scalar(QStringLiteral("SELECT MIN(id_payment) FROM payment WHERE id_student IS NOT NULL "
                                                      "AND id_a_year IS NOT NULL")).toInt();
        QVERIFY(idPayment);
        simulateJournalRefund(idPayment);
        QVERIFY2(!f().Order_Edit->text().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Возврат по заявлению"));
        QVERIFY(f().AddBtn->isEnabled());
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QVariantMap e = lastRow(QStringLiteral("Expense"), QStringLiteral("id_expense"));
        // The refund must point to its payment and repeat the student, amount and year, but use
        // the refund target instead of the payment's own.
        QCOMPARE(e["id_payment"].toInt(), idPayment);
        QCOMPARE(e["id_uslug"].toInt(), DM_Smeta->DefRefundUslug);
        QCOMPARE(e["id_student"], s.scalar(QStringLiteral("SELECT id_student FROM payment WHERE id_payment = %1").arg(idPayment)));
        QCOMPARE(e["p102"].toDouble(),
                 s.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(idPayment)).toDouble());
        QCOMPARE(e["id_a_year"], s.scalar(QStringLiteral("SELECT id_a_year FROM payment WHERE id_payment = %1").arg(idPayment)));
        // A successful posting ends the refund. If the mode or the payment id survived, the next
        // expense would be tied to the old payment, which the last part of this test rules out.
        QVERIFY(!f().RefundMode);
        QCOMPARE(f().RefundPaymentId, 0);

        // The next expense is an ordinary one (the passport prompt had the focus).
        QApplication::setActiveWindow(s.form.get());
        // Key presses and focus changes need an active window, so the test waits for activation
        // before it continues.
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        PICK(f().Expense_FacultyComboBox, 1);
        QTest::mouseClick(f().Expense_Dopol_RBtn, Qt::LeftButton);
        f().Expense_DopolEdit->setText(QStringLiteral("Кто-то"));
        pressEnter(f().Expense_DopolEdit);
        fillPayment(QStringLiteral("5"), QString());
        f().AddBtnClick();
        QVERIFY(lastRow(QStringLiteral("Expense"), QStringLiteral("id_expense"))["id_payment"].isNull());
    }

    // A refund whose expense could not be written stays pending.
    void refundInsertFails()
    {
        s.start(kAutumn);
        // Each engine gets a trigger in its own syntax that rejects inserts into Expense and
        // nothing else, so the form can still read its data. The function body is a quoted string,
        // hence the doubled quotes around the word.
        if (s.postgres()) {
            s.db().exec(QStringLiteral("CREATE FUNCTION refuse_expense() RETURNS trigger LANGUAGE plpgsql AS "
                                       "'BEGIN RAISE EXCEPTION ''refused''; END'"));
            s.db().exec(QStringLiteral("CREATE TRIGGER refuse_expense BEFORE INSERT ON Expense FOR EACH ROW "
                                       "EXECUTE FUNCTION refuse_expense()"));
        } else {
            s.db().exec(QStringLiteral("CREATE TRIGGER refuse_expense BEFORE INSERT ON Expense "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }
        const int idPayment = s.scalar(QStringLiteral("SELECT MIN(id_payment) FROM payment WHERE id_student IS NOT NULL "
                                                      "AND id_a_year IS NOT NULL")).toInt();
        simulateJournalRefund(idPayment);
        f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Возврат"));
        const int before = s.count(QStringLiteral("Expense"));
        f().AddBtnClick();
        // The user sees one message carrying the database's own text, which is why the trigger
        // raises a recognisable word.
        QCOMPARE(s.prompter->messages().size(), 1);
        QVERIFY(s.prompter->last().text.contains(QStringLiteral("refused")));
        QCOMPARE(s.count(QStringLiteral("Expense")), before);
        QVERIFY(s.preview->reports.isEmpty());
        // Mode and payment id must both survive the failure, so that another attempt is still a
        // refund of the same payment.
        QVERIFY(f().RefundMode);
        QCOMPARE(f().RefundPaymentId, idPayment);
    }

    // An expense to a free-text recipient, up to the grounds.
    void fillFreeTextExpense(const QString& amount)
    {
        f().PageControl1->setCurrentIndex(2);
        PICK(f().Expense_FacultyComboBox, 1);
        QTest::mouseClick(f().Expense_Dopol_RBtn, Qt::LeftButton);
        f().Expense_DopolEdit->setText(QStringLiteral("Кто-то"));
        pressEnter(f().Expense_DopolEdit);
        fillPayment(amount, QString());
    }

    // A refund given up (its page left, or the cash desk chosen afresh)
    // ends there: the next expense is an ordinary one.
    void abandonedRefundEnds_data()
    {
        QTest::addColumn<int>("leaveTo");   // the page gone to; -1: the cash desk chosen again
        QTest::newRow("tuition page") << 0;
        QTest::newRow("income page") << 1;
        QTest::newRow("cash desk chosen again") << -1;
    }
    void abandonedRefundEnds()
    {
        QFETCH(int, leaveTo);
        s.start(kAutumn);
        const int idPayment = s.scalar(QStringLiteral("SELECT MIN(id_payment) FROM payment WHERE id_student IS NOT NULL "
                                                      "AND id_a_year IS NOT NULL")).toInt();
        simulateJournalRefund(idPayment);
        QVERIFY(f().RefundMode);
        if (leaveTo >= 0)
            f().PageControl1->setCurrentIndex(leaveTo);
        else
            PICK(f().Expense_FacultyComboBox, 1);
        QVERIFY(!f().RefundMode);
        QCOMPARE(f().RefundPaymentId, 0);

        fillFreeTextExpense(QStringLiteral("5"));
        f().AddBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QVariantMap e = lastRow(QStringLiteral("Expense"), QStringLiteral("id_expense"));
        QCOMPARE(e["dopol"].toString(), QStringLiteral("Кто-то"));
        QVERIFY(e["id_payment"].isNull());
    }

    // An amount the desk cannot hold, pasted past the key filter, is refused
    // on the income and expense pages with the one amount message.
    void badAmountRefused_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("amount");
        for (int page : {1, 2})
            for (const QString& a : {QStringLiteral("0"), QStringLiteral("-100"), QStringLiteral("0,001")})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(page == 1 ? "income" : "expense", a))) << page << a;
    }
    void badAmountRefused()
    {
        QFETCH(int, page);
        QFETCH(QString, amount);
        s.start(kAutumn);
        const QString table = page == 1 ? QStringLiteral("payment") : QStringLiteral("Expense");
        if (page == 1) {
            f().PageControl1->setCurrentIndex(1);
            PICK(f().Faculty_2_Lookup, 1);
            QTest::mouseClick(f().Dopol_RBtn, Qt::LeftButton);
            f().Dopol_edit->setText(QStringLiteral("ОсОО «Сервис»"));
            pressEnter(f().Dopol_edit);
            fillPayment(QStringLiteral("5"), QString());
        } else {
            fillFreeTextExpense(QStringLiteral("5"));
        }
        f().Oplata_Edit->setText(amount);
        const int before = s.count(table);
        f().AddBtnClick();
        QCOMPARE(s.prompter->texts(), QStringList{amountRefusalText()});
        QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление"));
        QCOMPARE(s.count(table), before);
        QVERIFY(s.preview->reports.isEmpty());
        QCOMPARE(s.runner->windows().size(), 0);   // no passport prompt either
    }

    // Refund mode keeps the journal's values: the year does not reapply
    // the default target and the free text's change is ignored.
    void refundModeKeepsValues()
    {
        s.start(kAutumn);
        f().PageControl1->setCurrentIndex(2);
        PICK(f().Expense_FacultyComboBox, 1);
        f().RefundMode = true;
        f().Expense_CellNaznachenie_ComboBox->setKeyValue(DM_Smeta->DefRefundUslug);
        // Outside refund mode, choosing a year would set the target back to the expense default;
        // here the refund target has to stay.
        PICK(f().DBLookupComboBox1, 6);
        QCOMPARE(f().Expense_CellNaznachenie_ComboBox->keyValue().toInt(), DM_Smeta->DefRefundUslug);
        // Guards the check above: if both defaults were the same target, an overwritten value
        // would go unnoticed.
        QVERIFY(DM_Smeta->DefExpenseUslug != DM_Smeta->DefRefundUslug);
        f().Expense_Dopol_RBtn->setChecked(true);
        // The boxes are opened by hand because no payer was chosen in the usual way. Changing the
        // free text afterwards must leave the amount of 300 untouched.
        f().Vid_Oplaty_ComboBox->setEnabled(true);
        f().Oplata_Edit->setEnabled(true);
        f().Oplata_Edit->setText(QStringLiteral("300"));
        f().Expense_DopolEdit->setText(QStringLiteral("Иванов"));
        QCOMPARE(f().Oplata_Edit->text(), QStringLiteral("300"));
    }
};

// Supplies main() with the application object the widgets need. The class is declared in a source
// file with Q_OBJECT, so the generated moc code has to be included after it.
QTEST_MAIN(TestIncomeExpense)
#include "tst_income_expense.moc"
