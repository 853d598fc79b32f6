// The cash book through the program's windows: posting and the journal
// refuse a closed day.
#include "CashdeskFixture.h"

#include "CashBook.h"
#include "DataGrid.h"
#include "TForm3.h"

using namespace cashdesk_test;

namespace {

const QDateTime kNow(QDate(2026, 10, 15), QTime(10, 20, 30));

} // namespace

class TestCashBookUi : public QObject {
    Q_OBJECT

private:
    Session s;
    TForm1& f() { return *s.form; }

    void closeToday()
    {
        CashBook book(s.db());
        book.enterFirstOpening(1, kNow.date(), 0, QStringLiteral("ivanova"));
        CashCount c;
        c.sum = book.sheet(1, kNow.date()).closing();
        book.closeDay(1, kNow.date(), c, {}, QStringLiteral("ivanova"));
    }

private slots:
    void cleanup() { s.stop(); }

    void postingRefusesClosedDay()
    {
        s.start(kNow);
        ZKR_VERIFY_DB(closeToday());
        f().PageControl1->setCurrentIndex(1);
        PICK(f().Faculty_2_Lookup, 1);
        QTest::mouseClick(f().Dopol_RBtn, Qt::LeftButton);
        f().Dopol_edit->setFocus();
        typeText(f().Dopol_edit, QStringLiteral("ОсОО 'Ромашка'"));
        pressEnter(f().Dopol_edit);
        f().Oplata_Edit->setFocus();
        typeText(f().Oplata_Edit, QStringLiteral("250,5"));
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Основание"));
        QVERIFY(f().AddBtn->isEnabled());
        s.prompter->clear();
        const int before = s.count(QStringLiteral("payment"));
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QCOMPARE(s.prompter->messages().size(), 1);
        QCOMPARE(s.prompter->last().caption, QStringLiteral("Уведомление"));
        QVERIFY2(s.prompter->last().text.startsWith(QStringLiteral("День 15.10.2026 закрыт в кассовой книге")),
                 qPrintable(s.prompter->last().text));
        QCOMPARE(s.preview->reports.size(), 0);

        // The next day is open: the same posting goes through.
        f().DateTimePicker->setDateTime(kNow.addDays(1));
        s.prompter->clear();
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QCOMPARE(s.count(QStringLiteral("payment")), before + 1);
    }

    void journalRefusesClosedDay()
    {
        s.start(kNow);
        const qint64 id = s.db().insert(
            QStringLiteral("payment"),
            {{QStringLiteral("id_kassa"), 1}, {QStringLiteral("id_faculty"), 1}, {QStringLiteral("id_v_opl"), 1},
             {QStringLiteral("p102"), 10.0}, {QStringLiteral("p103"), kNow}, {QStringLiteral("p104"), 770001},
             {QStringLiteral("dopol"), QStringLiteral("Плательщик")}, {QStringLiteral("id_uslug"), 4},
             {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
            QStringLiteral("id_payment"));
        ZKR_VERIFY_DB(closeToday());
        auto j = std::make_unique<TForm3>(s.form.get());
        j->show();
        j->RadioButton1Click();
        j->LabeledEdit1->setText(QStringLiteral("770001"));
        pressEnter(j->LabeledEdit1);
        Dataset& income = *DM_Smeta->ADOQ_Payment;
        QVERIFY(income.isActive() && income.locate(QStringLiteral("id_payment"), id));
        s.prompter->clear();
        j->DBGridEh1->setFocus();
        QTest::keyClick(j->DBGridEh1, Qt::Key_Delete, Qt::ControlModifier);
        QTest::keyClick(j->DBGridEh1, Qt::Key_5);
        QCOMPARE(s.prompter->messages().size(), 2);
        QVERIFY2(s.prompter->last().text.startsWith(QStringLiteral("День 15.10.2026 закрыт")), qPrintable(s.prompter->texts().join(QLatin1Char('|'))));
        QCOMPARE(s.count(QStringLiteral("payment WHERE id_payment = %1").arg(id)), 1);
        QCOMPARE(income.state(), DatasetState::Browse);
        // Moving through the rows stays possible.
        QTest::keyClick(j->DBGridEh1, Qt::Key_Down);
        QCOMPARE(s.prompter->messages().size(), 2);
        j.reset();
    }
};

QTEST_MAIN(TestCashBookUi)
#include "tst_cashbook_ui.moc"
