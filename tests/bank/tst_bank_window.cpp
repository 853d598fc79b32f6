// The window "Банк" offscreen: a statement imported through the file dialog
// and dropped on the window, students' payments confirmed, what a cashier
// may not do, and the cash book's "сверено / не сверено" of a closed day.
#include "BankFileWriter.h"
#include "BankFixture.h"
#include "BankWindow.h"
#include "CashBook.h"
#include "CashBookWindow.h"
#include "LoginProcedures.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace testsupport;
using namespace bankfixture;

namespace {
const QDateTime kNow(QDate(2026, 12, 20), QTime(11, 0));
}

class TestBankWindow : public QObject {
    Q_OBJECT

private:
    Db m_db;

    bool openFresh(const QString& backend)
    {
        if (backend == QLatin1String("pgsql") && !havePostgres())
            return false;
        m_db.open(backend, kNow);
        return true;
    }
    Connection& db() { return m_db.c(); }

    static void selectRow(QTableWidget* g, int row)
    {
        g->clearSelection();
        g->selectRow(row);
    }

private slots:
    void initTestCase()
    {
        installLoginProcedures();
        if (cashierRun())
            ZKR_SKIP_WITHOUT_POSTGRES();
    }
    void cleanup() { m_db.close(); }

    void importThroughTheDialogAndByDrop_data() { addBackendColumn(); }
    void importThroughTheDialogAndByDrop()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        ScriptedPrompter prompter;
        ScriptedModalRunner runner;
        BankWindow w(db(), 1, QStringLiteral("glavbuh"));
        QVERIFY(w.ImportBtn->isEnabled());
        QCOMPARE(w.lineRows(), 0);
        const QString day = sourcePath(QStringLiteral("tests/bank/samples/camt053_day.xml"));
        // The name typed into the dialog's own box, as a cashier types it.
        runner.expect<QFileDialog>([&](QFileDialog& d) {
            auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return int(QDialog::Rejected);
            name->setText(day);
            QMetaObject::invokeMethod(&d, "accept");
            return d.result();
        });
        w.ImportBtn->click();
        QVERIFY(runner.mismatches().isEmpty());
        QCOMPARE(prompter.last().caption, QStringLiteral("Банк"));
        QVERIFY2(prompter.last().text.contains(QStringLiteral("Загружено новых строк: 4 из 4")), qPrintable(prompter.last().text));
        QCOMPARE(w.lineRows(), 4);
        QCOMPARE(w.Pending_Grid->rowCount(), 3);
        QCOMPARE(w.Statement_Combo->count(), 2);
        QVERIFY(w.Import_Progress->isHidden());

        // Dropped on the window: one file new, one known, one broken.
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(sourcePath(QStringLiteral("tests/bank/samples/camt053_multi.xml"))),
                       QUrl::fromLocalFile(day),
                       QUrl::fromLocalFile(sourcePath(QStringLiteral("tests/bank/samples/mt940_broken.sta")))});
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window: the application delivers a drop only while
        // a drag of the window system is on.
        static_cast<QObject&>(w).event(&drop);
        QVERIFY(drop.isAccepted());
        const QString text = prompter.last().text;
        QVERIFY2(text.contains(QStringLiteral("camt053_multi.xml: Загружено новых строк: 3 из 3")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("camt053_day.xml: Загружено новых строк: 0 из 4")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("mt940_broken.sta не загружен. Строка 7:")), qPrintable(text));
        QCOMPARE(w.lineRows(), 7);
        delete mime;
    }

    void confirmInTheWindow_data() { addBackendColumn(); }
    void confirmInTheWindow()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const ResultSet d = db().select(QStringLiteral(
            "SELECT p.id_student, st.idid FROM Payment1V p JOIN Student st ON st.id_student = p.id_student "
            "WHERE p.id_ZKR_user = 1 AND p.p32 = '2026-2027' AND p.ost_sum > 20000 ORDER BY p.id_student"));
        ParsedStatement s;
        s.account = kAccount;
        s.from = s.to = QDate(2026, 12, 18);
        for (const auto& [amount, purpose] : {std::pair{qint64(400000), QStringLiteral("Оплата ПИН %1").arg(d.value(0, 1).toString())},
                                              std::pair{qint64(300000), QStringLiteral("за учёбу")}}) {
            StatementLine l;
            l.valueDate = s.from;
            l.amount = amount;
            l.account = kAccount;
            l.purpose = purpose;
            s.lines << l;
        }
        ScriptedPrompter prompter;
        ScriptedModalRunner runner;
        BankWindow w(db(), 1, QStringLiteral("glavbuh"));
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("day.txt")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(writeOneC(s, true));
        f.close();
        w.importFiles({f.fileName()});
        QCOMPARE(w.Pending_Grid->rowCount(), 2);
        QCOMPARE(w.Pending_Grid->item(0, 4)->text(), QStringLiteral("ждёт подтверждения"));

        // The unmatched line is no payment to confirm: nothing asked, nothing posted.
        selectRow(w.Pending_Grid, 1);
        w.ConfirmBtn->click();
        QCOMPARE(prompter.last().caption, QStringLiteral("Уведомление"));
        selectRow(w.Pending_Grid, 0);
        prompter.enqueue(Prompter::No);
        w.ConfirmBtn->click();
        QCOMPARE(w.Pending_Grid->rowCount(), 2);
        prompter.enqueue(Prompter::Yes);
        w.ConfirmBtn->click();
        QVERIFY2(prompter.texts().contains(QStringLiteral("Провести оплат из банка: 1 на сумму 4000,00 сом?")),
                 qPrintable(prompter.texts().join('\n')));
        QCOMPARE(w.Pending_Grid->rowCount(), 1);
        QCOMPARE(m_db.count(QStringLiteral("payment"), QStringLiteral("id_student = %1 AND p102 = 4000").arg(d.value(0, 0).toInt())), 1);

        // The other line given its student by hand, then put aside instead.
        runner.expect<StudentPickDialog>([&](StudentPickDialog& pick) {
            pick.Search_Edit->setText(d.value(1, 1).toString());
            pick.search();
            return pick.Students_List->count() == 1 ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        selectRow(w.Pending_Grid, 0);
        w.AssignBtn->click();
        QCOMPARE(w.Pending_Grid->item(0, 4)->text(), QStringLiteral("ждёт подтверждения"));
        runner.expect<BankReasonDialog>([](BankReasonDialog& ask) {
            ask.Reason_Edit->setText(QStringLiteral("Возврат подотчётных сумм"));
            ask.OkBtn->click();
            return int(QDialog::Accepted);
        });
        selectRow(w.Pending_Grid, 0);
        w.SkipBtn->click();
        QCOMPARE(w.Pending_Grid->rowCount(), 0);
        QVERIFY(runner.mismatches().isEmpty());
    }

    // A cashier on the server looks, and may not change anything.
    void aCashierOnlyLooks()
    {
        if (!havePostgres())
            QSKIP("no PostgreSQL cluster in this run");
        QVERIFY(openFresh(QStringLiteral("pgsql")));
        BankWindow w(db(), 1, QStringLiteral("ivanova"));
        for (QPushButton* b : {w.ImportBtn, w.ConfirmBtn, w.AssignBtn, w.SkipBtn, w.ManualBtn})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QVERIFY(w.ReconcileBtn->isEnabled());
        QVERIFY(w.Rights_Label->text().contains(QStringLiteral("главный бухгалтер")));
    }

    // Beside a closed day the cash book says whether its terminal payments
    // are reconciled.
    void cashBookTellsTheTerminalDay_data() { addBackendColumn(); }
    void cashBookTellsTheTerminalDay()
    {
        QFETCH(QString, backend);
        ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
        QVERIFY(openFresh(backend));
        const QDate day(2027, 3, 8);
        m_db.fixture().insert(QStringLiteral("payment"),
                              {{QStringLiteral("id_kassa"), 1}, {QStringLiteral("id_faculty"), 1}, {QStringLiteral("id_v_opl"), 5},
                               {QStringLiteral("p102"), 10000.0}, {QStringLiteral("p103"), QDateTime(day, QTime(11, 0))},
                               {QStringLiteral("p104"), 1}, {QStringLiteral("dopol"), QStringLiteral("Плательщик")},
                               {QStringLiteral("id_uslug"), 4}, {QStringLiteral("id_oplata"), 2},
                               {QStringLiteral("ZKR_USER"), QStringLiteral("ivanova")}},
                              QStringLiteral("id_payment"));
        CashBook book(m_db.fixture());
        book.enterFirstOpening(1, day, 0, QStringLiteral("ivanova"));
        CashCount count;
        count.sum = book.sheet(1, day).closing();
        book.closeDay(1, day, count, {}, QStringLiteral("ivanova"));
        auto state = [&] {
            CashBookWindow w(db(), 1, 1, QStringLiteral("ivanova"));
            w.Day_Edit->setMaximumDate(day.addDays(30));
            w.Day_Edit->setDate(day);
            w.Day_EditChange();
            return w.State_Label->text();
        };
        QVERIFY2(state().endsWith(QStringLiteral("Терминал: не сверено.")), qPrintable(state()));
        ParsedStatement s;
        s.account = kAccount;
        s.from = s.to = day.addDays(1);
        StatementLine l;
        l.valueDate = day.addDays(1);
        l.amount = 982000;
        l.account = kAccount;
        l.counterparty = QStringLiteral("ЗАО «Карта Процессинг»");
        l.counterAccount = QStringLiteral("1290000000009001");
        l.purpose = QStringLiteral("Возмещение, терминал 10023456");
        l.bankRef = QStringLiteral("KP-8");
        s.lines << l;
        importBytes(db(), writeCamt053({s}));
        TerminalReconcile(db()).reconcile(1, day, day, QStringLiteral("glavbuh"));
        QVERIFY2(state().endsWith(QStringLiteral("Терминал: сверено.")), qPrintable(state()));
    }
};

QTEST_MAIN(TestBankWindow)
#include "tst_bank_window.moc"
