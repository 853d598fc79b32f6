// The cash book through the program's windows: posting and the journal
// refuse a closed day.
#include "CashdeskFixture.h"

#include "CashBook.h"
#include "CashBookWindow.h"
#include "DataGrid.h"
#include "LoginProcedures.h"
#include "TForm3.h"

#include <QComboBox>
#include <QFileDialog>
#include <QProgressDialog>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

using namespace cashdesk_test;

namespace {

// The session starts at this fixed moment, which is why the messages and titles below can be
// compared with the literal day 15.10.2026.
const QDateTime kNow(QDate(2026, 10, 15), QTime(10, 20, 30));

} // namespace

class TestCashBookUi : public QObject {
    Q_OBJECT

private:
    Session s;
    TForm1& f() { return *s.form; }

    // Closes the day with a count equal to the book's closing balance, so there is no difference
    // to account for. The opening balance has to be entered first because closing() is computed
    // from it.
    void closeToday()
    {
        CashBook book(s.db());
        book.enterFirstOpening(1, kNow.date(), 0, QStringLiteral("ivanova"));
        CashCount c;
        c.sum = book.sheet(1, kNow.date()).closing();
        book.closeDay(1, kNow.date(), c, {}, QStringLiteral("ivanova"));
    }

private slots:
    void initTestCase()
    {
        // The program's start-up gives SQLite the login's GET_USER.
        installLoginProcedures();
        if (kOnPostgres)
            ZKR_SKIP_WITHOUT_POSTGRES();
    }
    void cleanup() { s.stop(); }

    // A list past the preview's limit goes into a PDF file the cashier
    // names, with a progress bar; declining the file or "Отмена" midway
    // leaves no file.
    void longListGoesToAFile_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("written") << true << false;
        QTest::newRow("file declined") << false << false;
        QTest::newRow("cancelled midway") << true << true;
    }

    void longListGoesToAFile()
    {
        QFETCH(bool, accept);
        QFETCH(bool, cancel);
        s.start(kNow);
        CashBookWindow::setPreviewRowLimit(40);
        QString file;   // the one the dialog proposes
        {
            CashBookWindow w(s.db(), 1, 1, QStringLiteral("ivanova"));
            w.From_Edit->setDate(QDate(2020, 1, 1));
            w.To_Edit->setDate(kNow.date());
            QVERIFY(CashBook(s.db()).orderCount(1, QDate(2020, 1, 1), kNow.date()) > 1200);
            bool asked = false;
            s.runner->expect<QFileDialog>([&](QFileDialog& d) -> int {
                asked = true;
                [&] { QVERIFY(w.progress()); }();
                if (cancel && w.progress())
                    w.progress()->cancel();
                file = d.selectedFiles().value(0);
                return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
            });
            s.prompter->clear();
            s.preview->clear();
            QTest::mouseClick(w.RegisterBtn, Qt::LeftButton);
            QVERIFY(asked);
            QVERIFY(!w.progress());
            QCOMPARE(s.preview->reports.size(), 0);
            QVERIFY(file.endsWith(QStringLiteral("/Реестр ордеров.pdf")));
            QCOMPARE(QFileInfo(file).size() > 100000, accept && !cancel);
            QCOMPARE(QFileInfo::exists(file), accept && !cancel);
            // Nor a half-written file beside it.
            QCOMPARE(QFileInfo(file).dir().entryList({QStringLiteral("Реестр ордеров*")}, QDir::Files | QDir::Hidden).size(),
                     accept && !cancel ? 1 : 0);
            QFile::remove(file);
            QCOMPARE(s.prompter->messages().size(), accept && !cancel ? 1 : 0);
            if (accept && !cancel)
                QCOMPARE(s.prompter->last().text, QStringLiteral("Реестр ордеров записан в файл ") + file);
            // A short list is previewed as before.
            CashBookWindow::setPreviewRowLimit(1000000);
            w.From_Edit->setDate(kNow.date());
            QTest::mouseClick(w.RegisterBtn, Qt::LeftButton);
            QVERIFY(!s.preview->reports.isEmpty());
        }
        CashBookWindow::setPreviewRowLimit(3000);
        QVERIFY2(s.runner->mismatches().isEmpty(), qPrintable(s.runner->mismatches().join(',')));
        QCOMPARE(s.runner->pendingCallbacks(), 0);
    }

    void postingRefusesClosedDay()
    {
        s.start(kNow);
        // The day is closed before the form is filled in, so the refusal can only come at the
        // moment of posting.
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
        // The button has to be enabled here: a click on a disabled button would also leave the
        // table unchanged, and the test would prove nothing about the closed day.
        QVERIFY(f().AddBtn->isEnabled());
        // Filling in the form may have produced messages of its own. Clearing them makes the count
        // below mean the refusal alone.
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
        // Only the date has changed since the refused attempt. The form must have kept its other
        // fields, or this second click could not add a payment.
        s.prompter->clear();
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QCOMPARE(s.count(QStringLiteral("payment")), before + 1);
    }

    // The toolbar button opens the window; the day is counted by pieces,
    // closed with a comment for the shortfall, reopened with a reason.
    void windowClosesAndReopensTheDay()
    {
        s.start(kNow);
        const QDate day = kNow.date();
        const Sheet expected = CashBook(s.db()).sheet(1, day);
        QVERIFY(!expected.rows.isEmpty());
        QVERIFY(f().CashBookBtn->isEnabled());
        QCOMPARE(f().CashBookBtn->text(), QStringLiteral("Кассовая книга"));

        s.runner->expect<CashBookWindow>([&](CashBookWindow& w) {
            [&] {
                QCOMPARE(w.windowTitle(), QStringLiteral("Кассовая книга"));
                QCOMPARE(w.Day_Edit->date(), day);
                QCOMPARE(w.Sheet_Grid->rowCount(), int(expected.rows.size()) + 3);
                QCOMPARE(w.Sheet_Grid->item(w.Sheet_Grid->rowCount() - 2, 3)->text(), formatTyiyn(expected.receipts));
                QVERIFY(!w.OpenDayBtn->isEnabled());

                // The first balance, then the count: 100 som short.
                s.runner->expect<TextPromptDialog>([](TextPromptDialog& d) {
                    d.Text_Edit->setText(QStringLiteral("500,00"));
                    return int(QDialog::Accepted);
                });
                bool byPieces = false;
                s.runner->expect<CashCountDialog>([&](CashCountDialog& d) -> int {
                    const qint64 closing = 50000 + expected.receipts - expected.expenses;
                    const qint64 counted = closing - 10000;
                    // 100 som notes and 10 tyiyn coins.
                    d.findChild<QSpinBox*>(QStringLiteral("Pieces_10000"))->setValue(int(counted / 10000));
                    d.findChild<QSpinBox*>(QStringLiteral("Pieces_10"))->setValue(int(counted % 10000 / 10));
                    byPieces = d.Pieces_RBtn->isChecked();
                    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
                    if (d.result() == QDialog::Accepted)
                        return int(QDialog::Accepted);
                    d.Comment_Edit->setPlainText(QStringLiteral("недостача"));
                    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
                    return d.result();
                });
                s.prompter->clear();
                QTest::mouseClick(w.CloseDayBtn, Qt::LeftButton);
                QVERIFY(byPieces);
                QCOMPARE(s.prompter->messages().size(), 1);
                QVERIFY(s.prompter->last().text.contains(QStringLiteral("Укажите причину расхождения")));
                QVERIFY(w.sheet().closed);
                QVERIFY(w.State_Label->text().startsWith(QStringLiteral("День закрыт")));
                QVERIFY(!w.CloseDayBtn->isEnabled());

                QTest::mouseClick(w.PrintBtn, Qt::LeftButton);
                QVERIFY(s.preview->reports.size() >= 2);
                QCOMPARE(s.preview->reports.first().element(QStringLiteral("Title"))->text(),
                         QStringLiteral("Касса за 15.10.2026 г."));
                QVERIFY(s.preview->reports.last().element(QStringLiteral("CountComment"))->text().endsWith(QStringLiteral("недостача")));

                for (QPushButton* b : {w.RegisterBtn, w.TotalsBtn, w.GapsBtn, w.DebtorsBtn}) {
                    s.preview->clear();
                    QTest::mouseClick(b, Qt::LeftButton);
                    QVERIFY2(!s.preview->reports.isEmpty(), qPrintable(b->text()));
                    QVERIFY(s.preview->reports.first().element(QStringLiteral("Heading0")));
                }

                // The cashier is no chief accountant: the dialog asks for
                // one, and stays open with what was typed after each refusal.
                QStringList told;
                s.runner->expect<ReopenDayDialog>([&](ReopenDayDialog& d) -> int {
                    if (!d.SeniorLogin_Edit || !d.SeniorPassword_Edit)
                        return int(QDialog::Rejected);
                    told << (d.SeniorPassword_Edit->echoMode() == QLineEdit::Password ? QStringLiteral("hidden")
                                                                                       : QStringLiteral("shown"));
                    const auto tell = [&] {
                        told << (s.prompter->messages().isEmpty() ? QString() : s.prompter->last().text);
                        s.prompter->clear();
                    };
                    s.prompter->clear();
                    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
                    tell();
                    d.Reason_Edit->setText(QStringLiteral("забыт ордер"));
                    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
                    tell();
                    d.SeniorLogin_Edit->setText(QStringLiteral("glavbuh"));
                    d.SeniorPassword_Edit->setText(QStringLiteral("glavbuh2"));
                    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
                    tell();
                    [&] {
                        QVERIFY(d.isVisible());
                        QCOMPARE(d.result(), 0);
                        QCOMPARE(d.Reason_Edit->text(), QStringLiteral("забыт ордер"));
                        QCOMPARE(d.SeniorLogin_Edit->text(), QStringLiteral("glavbuh"));
                        QCOMPARE(d.SeniorPassword_Edit->text(), QString());
                    }();
                    d.SeniorPassword_Edit->setText(QStringLiteral("glavbuh1"));
                    QTest::mouseClick(d.OkBtn, Qt::LeftButton);
                    tell();
                    return d.result();
                });
                QTest::mouseClick(w.OpenDayBtn, Qt::LeftButton);
                QCOMPARE(told, QStringList({QStringLiteral("hidden"),
                                            QStringLiteral("Укажите причину, по которой открывается день."),
                                            QStringLiteral("Введите логин и пароль главного бухгалтера."),
                                            QStringLiteral("Неверный логин или пароль."), QString()}));
                QVERIFY(!w.sheet().closed);
                QVERIFY(w.CloseDayBtn->isEnabled());
                QVERIFY(w.State_Label->text().contains(QStringLiteral("glavbuh")));
            }();
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(f().CashBookBtn, Qt::LeftButton);
        QVERIFY2(s.runner->mismatches().isEmpty(), qPrintable(s.runner->mismatches().join(',')));
        QCOMPARE(s.runner->pendingCallbacks(), 0);
        const QList<StoredSheet> v = CashBook(s.db()).versions(1, day);
        QCOMPARE(v.size(), 1);
        QCOMPARE(v[0].variance, qint64(-10000));
        QCOMPARE(v[0].comment, QStringLiteral("недостача"));
        QVERIFY(v[0].countDetail.contains(QStringLiteral("10000x")));
        QCOMPARE(v[0].reopenReason, QStringLiteral("забыт ордер"));
        QCOMPARE(v[0].reopenedBy, QStringLiteral("glavbuh"));
        QCOMPARE(v[0].requestedBy, QStringLiteral("ivanova"));
        QCOMPARE(v[0].closedBy, QStringLiteral("ivanova"));
        QCOMPARE(s.scalar(QStringLiteral("SELECT balance FROM ZKR_CashOpening WHERE id_kassa = 1")).toLongLong(), qint64(50000));
    }

    // The date box reads the sheet once a whole date is in, and no day to come.
    void dateIsTakenWhenWhole()
    {
        s.start(kNow);
        CashBookWindow w(s.db(), 1, 1, QStringLiteral("ivanova"));
        w.show();
        QCOMPARE(w.sheet().day, kNow.date());
        w.Day_Edit->setFocus();
        w.Day_Edit->setSelectedSection(QDateTimeEdit::DaySection);
        QTest::keyClicks(w.Day_Edit, QStringLiteral("10"));
        QCOMPARE(w.sheet().day, kNow.date());
        QTest::keyClick(w.Day_Edit, Qt::Key_Return);
        QCOMPARE(w.sheet().day, QDate(2026, 10, 10));
        // A day after today is not taken.
        w.Day_Edit->setSelectedSection(QDateTimeEdit::MonthSection);
        QTest::keyClicks(w.Day_Edit, QStringLiteral("12"));
        QTest::keyClick(w.Day_Edit, Qt::Key_Return);
        QVERIFY2(w.Day_Edit->date() <= kNow.date(), qPrintable(w.Day_Edit->date().toString()));
        QVERIFY(w.sheet().day <= kNow.date());
        QCOMPARE(w.Day_Edit->maximumDate(), kNow.date());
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
        // A change that reached the database anyway (an editor opened by the
        // mouse) is refused there, and the row shows what is stored again.
        QVERIFY(income.locate(QStringLiteral("id_payment"), id));
        income.edit();
        income[QStringLiteral("p102")] = 99.0;
        QVERIFY_THROWS_EXCEPTION(DbError, income.post());
        QCoreApplication::processEvents();
        QCOMPARE(income.state(), DatasetState::Browse);
        QCOMPARE(income[QStringLiteral("p102")].asFloat(), 10.0);
        QCOMPARE(s.scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(id)).toDouble(), 10.0);
        j.reset();
    }
};

QTEST_MAIN(TestCashBookUi)
#include "tst_cashbook_ui.moc"
