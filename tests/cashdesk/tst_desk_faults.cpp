// The main window under faults the data layer stops: the embedded file
// deleted or replaced while the desk posts, a control character pasted into
// a payer or a search. The cashier is told in Russian, and no order is
// confirmed (no preview) for a row that was not written.
#include "CashdeskFixture.h"

#include <cstdio>

using namespace cashdesk_test;

namespace {

const QDateTime kAutumn(QDate(2026, 10, 15), QTime(10, 20, 30));

bool hasLatinWord(const QString& s)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
    return word.match(s).hasMatch();
}

} // namespace

class TestDeskFaults : public QObject {
    Q_OBJECT

private:
    Session s;
    TForm1& f() { return *s.form; }

    // An income from a payer named in free text (pasted), up to the posting
    // button; leaving the date asks the database for the order's number.
    void fillIncome(const QString& payer, bool numbered = true)
    {
        f().PageControl1->setCurrentIndex(1);
        PICK(f().Faculty_2_Lookup, 1);
        QTest::mouseClick(f().Dopol_RBtn, Qt::LeftButton);
        f().Dopol_edit->setFocus();
        f().Dopol_edit->setText(payer);
        pressEnter(f().Dopol_edit);
        QVERIFY(f().Oplata_Edit->isEnabled());
        f().Oplata_Edit->setFocus();
        typeText(f().Oplata_Edit, QStringLiteral("150"));
        f().DateTimePicker->setFocus();
        pressEnter(f().DateTimePicker);
        if (!numbered)
            return;
        QVERIFY2(!f().Order_Edit->text().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Основание платежа"));
        QVERIFY(f().AddBtn->isEnabled());
    }

private slots:
    void initTestCase() { if (kOnPostgres) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void cleanup()
    {
        TForm1::setStudentCard({});
        s.stop();
    }

    void fileLostUnderTheDesk_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("the file deleted") << false;
        QTest::newRow("another file put in its place") << true;
    }
    void fileLostUnderTheDesk()
    {
        if (kOnPostgres)
            QSKIP("the embedded file only");
        QFETCH(bool, replaced);
        s.start(kAutumn);
        const QString file = s.dir + QStringLiteral("/zkr.sqlite");
        const QString other = s.dir + QStringLiteral("/other.sqlite");
        QVERIFY(QFile::copy(file, other));
        fillIncome(QStringLiteral("ОсОО Ромашка"));
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QVERIFY2(s.prompter->messages().isEmpty(), qPrintable(s.prompter->texts().join('|')));
        QCOMPARE(s.preview->reports.size(), 1);

        if (replaced)
            QCOMPARE(std::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
        else
            QVERIFY(QFile::remove(file));
        // The desk says so at its next step (the number it asks for) and
        // confirms nothing more, however the cashier goes on.
        for (int attempt = 0; attempt < 2; ++attempt) {
            s.prompter->clear();
            f().PageControl1->setCurrentIndex(0);
            fillIncome(QStringLiteral("ОсОО Ромашка"), false);
            f().Order_Edit->setText(QString::number(100 + attempt));
            f().Osnovanie_RichEdit->setPlainText(QStringLiteral("Основание платежа"));
            if (f().AddBtn->isEnabled())
                QTest::mouseClick(f().AddBtn, Qt::LeftButton);
            QCOMPARE(s.preview->reports.size(), 1);
            QVERIFY(!s.prompter->messages().isEmpty());
            QVERIFY2(s.prompter->texts().join('|').contains(QStringLiteral("удалён, перемещён или заменён другим")),
                     qPrintable(s.prompter->texts().join('|')));
        }
    }

    void controlCharacterInPayer()
    {
        s.start(kAutumn);
        const int before = s.count(QStringLiteral("payment"));
        fillIncome(QStringLiteral("ОсОО Ром") + QChar(0) + QStringLiteral("ашка"));
        QTest::mouseClick(f().AddBtn, Qt::LeftButton);
        QCOMPARE(s.prompter->messages().size(), 1);
        QVERIFY2(s.prompter->last().text.startsWith(QStringLiteral("В тексте есть управляющий символ (код U+0000)")),
                 qPrintable(s.prompter->last().text));
        QCOMPARE(s.count(QStringLiteral("payment")), before);
        QVERIFY(s.preview->reports.isEmpty());
    }

    void controlCharacterInSearch()
    {
        s.start(kAutumn);
        int cards = 0;
        TForm1::setStudentCard([&](TForm1::CardMode, const std::function<void()>& openLookup) {
            ++cards;
            openLookup();
            return false;
        });
        f().LookupFIOEdit->setText(QStringLiteral("ив") + QChar(0));
        f().LookupBtnClick();
        QCOMPARE(s.prompter->messages().size(), 1);
        const QString said = s.prompter->last().text;
        QVERIFY2(said.startsWith(QStringLiteral("В тексте есть управляющий символ")), qPrintable(said));
        QVERIFY2(!hasLatinWord(said), qPrintable(said));
    }
};

QTEST_MAIN(TestDeskFaults)
#include "tst_desk_faults.moc"
