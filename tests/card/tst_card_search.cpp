// The main window's name search shows its findings on the real student card,
// and a person chosen there fills the cascade.
#include "../cashdesk/CashdeskFixture.h"

#include "CardHookup.h"
#include "StudentCard.h"

using namespace cashdesk_test;

class TestCardSearch : public QObject {
    Q_OBJECT

private:
    Session s;

private slots:
    void cleanup()
    {
        TForm1::setStudentCard({});
        s.stop();
    }

    // The card is a window of its own: while it is open the desk is inactive,
    // and the window system hands the activation back only after the card has
    // closed (with a window manager at once, without one on the next key).
    // The filled cascade and the proposed amount survive that activation;
    // a card closed with Cancel still leaves the return to clear the cascade.
    void chosenOnCardFillsCascade_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("Оплатить") << true;
        QTest::newRow("cancelled") << false;
    }

    void chosenOnCardFillsCascade()
    {
        QFETCH(bool, accept);
        s.start(QDateTime(QDate(2026, 10, 15), QTime(10, 20, 30)));
        installStudentCard();
        const ResultSet r = s.db().select(QStringLiteral(
            "SELECT id_faculty, id_a_year, id_speciality, id_rate, id_group, id_student FROM Payment1V "
            "WHERE id_ZKR_user = 1 AND id_faculty = 1 AND id_a_year = 7 AND ost_sum > 0 ORDER BY id_student LIMIT 1"));
        QVERIFY(!r.isEmpty());
        const QVariantList p = r.rows.first();
        const QString surname =
            s.scalar(QStringLiteral("SELECT p1 FROM Student WHERE id_student = %1").arg(p[5].toInt())).toString();
        bool shown = false;
        QWidget cardWindow;
        s.runner->expect<TForm12>([&](TForm12&) {
            shown = true;
            cardWindow.show();
            cardWindow.activateWindow();
            if (!QTest::qWaitForWindowActive(&cardWindow))
                return int(QDialog::Rejected);
            if (!accept)
                return int(QDialog::Rejected);
            Dataset* people = DM_Smeta->ADOQ_Lookup;
            if (!people->locate(QStringLiteral("id_student"), p[5]))
                return int(QDialog::Rejected);
            DM_Smeta->ADOQ_LookupAfterScroll(*people);
            Dataset* periods = DM_Smeta->ADOQ_Payment1V;
            for (periods->first(); !periods->eof(); periods->next())
                if (periods->fieldByName(QStringLiteral("id_group")).asInteger() == p[4].toInt() &&
                    periods->fieldByName(QStringLiteral("id_a_year")).asInteger() == p[1].toInt())
                    return int(QDialog::Accepted);
            return int(QDialog::Rejected);
        });
        if (!accept) {
            PICK(s.form->Faculty_Lookup, p[0]);
            PICK(s.form->Speciality_Lookup, p[2]);
        }
        s.form->LookupFIOEdit->setText(surname);
        s.form->LookupBtnClick();
        cardWindow.hide();
        QVERIFY(shown);
        s.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        QCoreApplication::processEvents();
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QList<LookupBox*> boxes{s.form->Faculty_Lookup, s.form->Year_Lookup, s.form->Speciality_Lookup,
                                      s.form->Rate_ComboBox, s.form->Group_ComboBox, s.form->Student_Lookup};
        if (!accept) {
            for (int i = 2; i < 6; ++i)
                QVERIFY2(boxes[i]->keyValue().isNull(), qPrintable(boxes[i]->objectName()));
            return;
        }
        for (int i = 0; i < 6; ++i)
            QCOMPARE(boxes[i]->keyValue().toInt(), p[i].toInt());
        QVERIFY(!s.form->Uslug_DBLookupComboBox->keyValue().isNull());
        QVERIFY(!s.form->Oplata_Edit->text().isEmpty());
        QVERIFY(!DM_Smeta->ADOQ_Lookup->isActive());

        // A later return to the desk (from the journal, say) clears it as before.
        cardWindow.show();
        cardWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&cardWindow));
        cardWindow.hide();
        s.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.form.get()));
        QCoreApplication::processEvents();
        QVERIFY(s.form->Speciality_Lookup->keyValue().isNull());
        QVERIFY(s.form->Oplata_Edit->text().isEmpty());
    }
};

QTEST_MAIN(TestCardSearch)
#include "tst_card_search.moc"
