// The main window's name search shows its findings on the real student card,
// and a person chosen there fills the cascade.
#include "../cashdesk/CashdeskFixture.h"

#include "CardHookup.h"
#include "TForm12.h"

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

    void chosenOnCardFillsCascade()
    {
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
        s.runner->expect<TForm12>([&](TForm12&) {
            shown = true;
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
        s.form->LookupFIOEdit->setText(surname);
        s.form->LookupBtnClick();
        QVERIFY(shown);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        const QList<LookupBox*> boxes{s.form->Faculty_Lookup, s.form->Year_Lookup, s.form->Speciality_Lookup,
                                      s.form->Rate_ComboBox, s.form->Group_ComboBox, s.form->Student_Lookup};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(boxes[i]->keyValue().toInt(), p[i].toInt());
        QVERIFY(!DM_Smeta->ADOQ_Lookup->isActive());
    }
};

QTEST_MAIN(TestCardSearch)
#include "tst_card_search.moc"
