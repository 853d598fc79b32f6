#include "CashdeskFixture.h"

using namespace cashdesk_test;

namespace {
// 15 October 2026 lies within the 2026-2027 study year that studentPeriod selects.
const QDateTime kAutumn(QDate(2026, 10, 15), QTime(10, 20, 30));
}

class TestSearch : public QObject {
    Q_OBJECT

private:
    // One session serves all the test functions. Since f() dereferences its form, f() may be used
    // only after s.start().
    Session s;
    TForm1& f() { return *s.form; }

    // A study period of a student of faculty 1 in 2026-2027 with money owed.
    QVariantList studentPeriod()
    {
        // The column order matters to the callers: indexes 0 to 5 follow the fields of a barcode
        // and the order of the six boxes, and index 6 is the sum owed.
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT id_faculty, id_a_year, id_speciality, id_rate, id_group, id_student, ost_sum FROM Payment1V "
            "WHERE id_ZKR_user = 1 AND id_faculty = 1 AND id_a_year = 7 AND ost_sum > 0 "
            "ORDER BY id_student LIMIT 1"));
        QVariantList v;
        // Without a matching row the list stays empty, so a caller that uses p[i] has to check
        // isEmpty() first. value(5) on an empty list gives 0 after toInt().
        for (int i = 0; !r.isEmpty() && i < 7; ++i)
            v << r.value(0, i);
        return v;
    }

    void scan(const QString& code)
    {
        // setChecked() does not emit Qt's clicked signal, so the click handler is called by hand.
        // It has to move the focus to Edit2, where a scanner would type.
        f().CheckBox1->setChecked(true);
        f().CheckBox1Click();
        QVERIFY(f().Edit2->hasFocus());
        f().Edit2->setText(code);
        pressEnter(f().Edit2);
    }

private slots:
    void initTestCase() { if (kOnPostgres) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void cleanup()
    {
        // The callbacks capture local variables of the test by reference, so they must be dropped
        // before the next test runs.
        TForm1::setStudentCard({});
        s.stop();
    }

    void barcode_data()
    {
        QTest::addColumn<bool>("trailingHyphen");
        QTest::newRow("without trailing hyphen") << false;
        QTest::newRow("with trailing hyphen") << true;
    }
    void barcode()
    {
        QFETCH(bool, trailingHyphen);
        s.start(kAutumn);
        const QVariantList p = studentPeriod();
        QVERIFY(!p.isEmpty());
        QStringList parts;
        // Only the six keys go into the code, not the sum at index 6. Keys 1, 7, 3, 2, 5 and 60
        // would give "1-7-3-2-5-60", with or without one more hyphen.
        for (int i = 0; i < 6; ++i)
            parts << p[i].toString();
        scan(parts.join('-') + (trailingHyphen ? QStringLiteral("-") : QString()));
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QList<LookupBox*> boxes{f().Faculty_Lookup, f().Year_Lookup, f().Speciality_Lookup, f().Rate_ComboBox,
                                      f().Group_ComboBox, f().Student_Lookup};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(boxes[i]->keyValue().toInt(), p[i].toInt());
        QCOMPARE(f().SpecialityId, p[2].toInt());
        QVERIFY(f().Uslug_DBLookupComboBox->isEnabled());
        QVERIFY(f().Uslug_DBLookupComboBox->view()->isVisible());
        // The target list has dropped down by itself. It is closed first so that the next check
        // concerns the focus of the box.
        f().Uslug_DBLookupComboBox->hidePopup();
        QVERIFY(f().Uslug_DBLookupComboBox->hasFocus());
        // An accepted code empties the field, while badBarcode expects a refused one to stay.
        QCOMPARE(f().Edit2->text(), QString());
    }

    void badBarcode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("facultyKey");
        // The fields ahead of the bad one still take effect. "1-7" and "1-x-3-4-5-6" both leave
        // faculty 1 selected, while an empty code selects nothing and the key reads as 0.
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("fewer than six fields") << QStringLiteral("1-7") << 1;
        QTest::newRow("not a number") << QStringLiteral("1-x-3-4-5-6") << 1;
    }
    void badBarcode()
    {
        QFETCH(QString, code);
        QFETCH(int, facultyKey);
        s.start(kAutumn);
        scan(code);
        QCOMPARE(s.prompter->messages().size(), 1);
        // The form adds the closing hyphen before it splits the code and leaves it there on
        // refusal: "1-7" becomes "1-7-" and an empty field becomes "-".
        QCOMPARE(f().Edit2->text(), code + QStringLiteral("-"));
        QCOMPARE(f().Faculty_Lookup->keyValue().toInt(), facultyKey);
    }

    void searchButtonNeedsText()
    {
        s.start(kAutumn);
        int cards = 0;
        // Starts at -1 so that a callback that did not run cannot pass for a count. The count is
        // taken inside the callback because the list is closed again once the search returns.
        int rows = -1;
        TForm1::setStudentCard([&](TForm1::CardMode, const std::function<void()>& openLookup) {
            openLookup();
            ++cards;
            rows = DM_Smeta->ADOQ_Lookup->recordCount();
            return false;
        });
        // Blanks alone leave the button disabled, yet Enter in an empty field still searches. One
        // letter after a blank is enough to enable the button.
        f().LookupFIOEdit->setText(QStringLiteral("   "));
        QVERIFY(!f().LookupBtn->isEnabled());
        f().LookupFIOEdit->setText(QString());
        pressEnter(f().LookupFIOEdit);   // an empty pattern lists everyone
        QCOMPARE(cards, 1);
        QVERIFY(rows > 0);
        QVERIFY(!DM_Smeta->ADOQ_Lookup->isActive());
        f().LookupFIOEdit->setText(QStringLiteral(" а"));
        QVERIFY(f().LookupBtn->isEnabled());
    }

    // An earlier surname finds the student, shown in brackets; matching
    // both ways lists the student twice.
    void surnameSearchFindsEarlierSurname()
    {
        s.start(kAutumn);
        const int id = studentPeriod().value(5).toInt();
        QVERIFY(id);
        // Both the earlier and the present surname begin with the searched letters, so the student
        // matches twice. The pattern is typed in lower case, so the match must ignore case.
        s.db().exec(QStringLiteral("UPDATE Student SET first_p1 = 'Зюзюкина', p1 = 'Зюзюкина-Петрова' WHERE id_student = %1").arg(id));
        QStringList names;
        TForm1::setStudentCard([&](TForm1::CardMode mode, const std::function<void()>& openLookup) {
            openLookup();
            // The names are collected for the student card only, and while the list is still open.
            if (mode != TForm1::CardMode::Student)
                return false;
            Dataset* l = DM_Smeta->ADOQ_Lookup;
            for (l->first(); !l->eof(); l->next())
                names << l->fieldByName(QStringLiteral("s_fio")).asString();
            return false;
        });
        f().LookupFIOEdit->setText(QStringLiteral("зюзюк"));
        f().LookupBtnClick();
        QCOMPARE(names.size(), 2);
        QVERIFY2(names[0].contains(QStringLiteral(" (Зюзюкина) ")), qPrintable(names[0]));
        QCOMPARE(names[0], names[1]);
    }

    void takeOverStudent()
    {
        s.start(kAutumn);
        const QVariantList p = studentPeriod();
        const QString surname =
            s.scalar(QStringLiteral("SELECT p1 FROM Student WHERE id_student = %1").arg(p[5].toInt())).toString();
        TForm1::setStudentCard([&](TForm1::CardMode, const std::function<void()>& openLookup) {
            openLookup();
            Dataset* l = DM_Smeta->ADOQ_Lookup;
            if (!l->locate(QStringLiteral("id_student"), p[5]))
                return false;
            // The scroll handler is called directly so that the period list belongs to the located
            // student before it is searched.
            DM_Smeta->ADOQ_LookupAfterScroll(*l);
            // The cashier selects the study year of the period.
            Dataset* periods = DM_Smeta->ADOQ_Payment1V;
            // Returning from inside the loop leaves the cursor on the matching period. Group and
            // year are both compared because a student can have several periods.
            for (periods->first(); !periods->eof(); periods->next())
                if (periods->fieldByName(QStringLiteral("id_group")).asInteger() == p[4].toInt() &&
                    periods->fieldByName(QStringLiteral("id_a_year")).asInteger() == p[1].toInt())
                    return true;
            return false;
        });
        f().LookupFIOEdit->setText(surname);
        f().LookupBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QList<LookupBox*> boxes{f().Faculty_Lookup, f().Year_Lookup, f().Speciality_Lookup, f().Rate_ComboBox,
                                      f().Group_ComboBox, f().Student_Lookup};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(boxes[i]->keyValue().toInt(), p[i].toInt());
        QVERIFY(f().Uslug_DBLookupComboBox->hasValue());
        QVERIFY(f().Vid_Oplaty_ComboBox->hasValue());
        // The sum owed appears with up to 15 significant digits and a decimal comma, so 1500.5
        // reads "1500,5".
        QCOMPARE(f().Oplata_Edit->text(), QString::number(p[6].toDouble(), 'g', 15).replace('.', ','));
        QVERIFY(f().DateTimePicker->hasFocus());
        QVERIFY(!DM_Smeta->ADOQ_Lookup->isActive());
        QVERIFY(!DM_Smeta->ADOQ_Payment1V->isActive());
    }

    // After an earlier order the grounds stand in their closed box. A
    // student taken over from the card has the payer and the amount but no
    // number yet: "Произвести оплату" must not post the old grounds unseen
    // (its click would move the focus off the date, fetch the number and
    // post at once). They count once the box is open again, as kept.
    void closedGroundsAreNotPosted()
    {
        s.start(kAutumn);
        const QVariantList p = studentPeriod();
        const QString kept = QStringLiteral("Выдача под отчёт на хозяйственные нужды");
        f().Osnovanie_RichEdit->setPlainText(kept);
        QVERIFY(!f().Osnovanie_RichEdit->isEnabled());
        TForm1::setStudentCard([&](TForm1::CardMode, const std::function<void()>& openLookup) {
            openLookup();
            Dataset* l = DM_Smeta->ADOQ_Lookup;
            if (!l->locate(QStringLiteral("id_student"), p[5]))
                return false;
            DM_Smeta->ADOQ_LookupAfterScroll(*l);
            Dataset* periods = DM_Smeta->ADOQ_Payment1V;
            for (periods->first(); !periods->eof(); periods->next())
                if (periods->fieldByName(QStringLiteral("id_group")).asInteger() == p[4].toInt() &&
                    periods->fieldByName(QStringLiteral("id_a_year")).asInteger() == p[1].toInt())
                    return true;
            return false;
        });
        f().LookupFIOEdit->setText(
            s.scalar(QStringLiteral("SELECT p1 FROM Student WHERE id_student = %1").arg(p[5].toInt())).toString());
        f().LookupBtnClick();
        QVERIFY(f().DateTimePicker->hasFocus());
        QVERIFY(!f().Oplata_Edit->text().isEmpty());
        const int before = s.count(QStringLiteral("payment"));

        QVERIFY(!f().AddBtn->isEnabled());
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        f().AddBtnClick();   // called by code all the same
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QVERIFY(s.preview->reports.isEmpty());
        QCOMPARE(s.prompter->texts(), QStringList{QStringLiteral("вы заполнили не все поля!")});
        QVERIFY(f().Order_Edit->text().isEmpty());

        // On to the number: the kept grounds are in their open box now.
        pressEnter(f().DateTimePicker);
        pressEnter(f().Order_Edit2);
        QVERIFY(f().Order_Edit->hasFocus());
        QVERIFY(f().Osnovanie_RichEdit->isEnabled());
        QCOMPARE(f().Osnovanie_RichEdit->toPlainText(), kept);
        QVERIFY(f().AddBtn->isEnabled());
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QCOMPARE(s.count(QStringLiteral("payment")), before + 1);
        QCOMPARE(s.scalar(QStringLiteral("SELECT osnovanie FROM payment ORDER BY id_payment DESC LIMIT 1")).toString(), kept);
    }

    // The listener's payments in the group count whichever group column
    // they carry; anything beyond the price leaves 0.
    void listenerOwed_data()
    {
        QTest::addColumn<QString>("groupColumn");
        QTest::addColumn<bool>("overpaid");
        QTest::newRow("posted here, overpaid") << QStringLiteral("id_group_slushatel") << true;
        QTest::newRow("posted here, part paid") << QStringLiteral("id_group_slushatel") << false;
        QTest::newRow("older row, overpaid") << QStringLiteral("id_group") << true;
    }
    void listenerOwed()
    {
        QFETCH(QString, groupColumn);
        QFETCH(bool, overpaid);
        s.start(kAutumn);
        // A price above 10 keeps the part-paid case positive: a payment of 10 against 12000 leaves
        // 11990.
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT l.id_student, l.id_group_slushatel, l.p1, g.oplata FROM Lookup_S_FIO_Slushatel l "
            "JOIN group_slushatel g ON g.id_group_slushatel = l.id_group_slushatel "
            "WHERE l.id_zkr_user = 1 AND g.oplata > 10 LIMIT 1"));
        QVERIFY(!r.isEmpty());
        const int listener = r.value(0, 0).toInt(), group = r.value(0, 1).toInt();
        const double price = r.value(0, 3).toDouble();
        s.db().exec(QStringLiteral("DELETE FROM payment WHERE id_slushatel = %1").arg(listener));
        // A payment without a group does not count.
        s.db().exec(QStringLiteral("INSERT INTO payment (id_slushatel, p102, id_kassa) VALUES (%1, 1, 1)").arg(listener));
        s.db().exec(QStringLiteral("INSERT INTO payment (id_slushatel, p102, id_kassa) VALUES (%1, %2, 1)")
                        .arg(listener)
                        .arg(overpaid ? 99999999.0 : 10.0));
        // The group goes into the column under test, and p102 <> 1 spares the payment of 1, which
        // has to stay without a group.
        s.db().exec(QStringLiteral("UPDATE payment SET %1 = %2 WHERE id_slushatel = %3 AND p102 <> 1")
                        .arg(groupColumn)
                        .arg(group)
                        .arg(listener));
        // The page is chosen before the search, because the callback accepts a row only when the
        // card opens in listener mode.
        f().PageControl2->setCurrentIndex(2);
        TForm1::setStudentCard([&](TForm1::CardMode mode, const std::function<void()>& openLookup) {
            openLookup();
            return mode == TForm1::CardMode::Listener &&
                   DM_Smeta->ADOQ_Lookup->locate(QStringLiteral("id_student"), listener);
        });
        f().LookupFIOEdit->setText(r.value(0, 2).toString());
        f().LookupBtnClick();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(f().DBLookupComboBox3->keyValue().toInt(), group);
        QCOMPARE(f().DBLookupComboBox2->keyValue().toInt(), listener);
        QCOMPARE(f().Oplata_Edit->text(),
                 overpaid ? QStringLiteral("0") : QString::number(price - 10, 'g', 15).replace('.', ','));
    }
};

QTEST_MAIN(TestSearch)
#include "tst_search.moc"
