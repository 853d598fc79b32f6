#include "Amount.h"
#include "Clock.h"
#include "DbError.h"
#include "ErrorGuard.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "Translations.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTreeView>
#include <cmath>
#include <limits>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

// Test columns accept only declared metatypes. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(PromptIcon)

namespace {

// A small real dialog: a name field and OK/Cancel.
class NameDialog : public QDialog {
    Q_OBJECT
public:
    // The object name and title are what the scripted runner records for this window, so the tests
    // compare against them.
    explicit NameDialog(QWidget* parent = nullptr) : QDialog(parent)
    {
        setObjectName(QStringLiteral("NameDialog"));
        setWindowTitle(QStringLiteral("Имя"));
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Name_Edit"));
        layout->addWidget(edit);
        buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        // The refusal goes through Prompter::instance(). A test that clicks OK on an empty field
        // needs a ScriptedPrompter in scope, or a real message box would wait for an answer.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            // Like a window's handler: refuses an empty name and stays open.
            if (edit->text().isEmpty())
                Prompter::instance().notify(QStringLiteral("Введите имя!"));
            else
                accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }
    // Public so that the runner's callbacks can type and click. The dialog owns both as their
    // parent.
    QLineEdit* edit;
    QDialogButtonBox* buttons;
};

} // namespace

class TestUi : public QObject {
    Q_OBJECT
private slots:
    // The guard test expects this name as the caption of its error boxes.
    void initTestCase() { QApplication::setApplicationDisplayName(QStringLiteral("ZKR 10 Касса")); }

    void scriptedPrompterRecordsAndAnswers();
    void prompterInstanceFollowsScope();
    void messageBoxPrompterShowsBox_data();
    void messageBoxPrompterShowsBox();

    void modalRunnerDrivesRealDialog();
    void modalRunnerNestedAndUnscripted();
    void modalRunnerTypeMismatch();
    void modalRunnerPlainWidget();
    void realRunnerRunsPlainWidgetModally();

    void guardShowsErrors_data();
    void guardShowsErrors();

    void amountParsing_data();
    void amountParsing();
    void amountRejected_data();
    void amountRejected();
    void integerParsing_data();
    void integerParsing();
    void amountFormatting_data();
    void amountFormatting();
    void amountRefusal_data();
    void amountRefusal();

    void fakeClock();

    // Last: the translations stay installed for the rest of the run.
    void qtOwnTextsAreRussian();
    void fileDialogListsInRussian();
};

void TestUi::scriptedPrompterRecordsAndAnswers()
{
    // From here on Prompter::instance() is this object. One answer is queued and everything after
    // it falls back to the default.
    ScriptedPrompter p;
    p.enqueue(Prompter::No);
    p.setDefaultAnswer(Prompter::Yes);

    Prompter::instance().notify(QStringLiteral("Выберите факультет!"));  // does not take the queued No
    const auto first = Prompter::instance().ask(QStringLiteral("Удалить?"), QStringLiteral("Вопрос"));
    const auto second = Prompter::instance().ask(QStringLiteral("Ещё раз?"), QStringLiteral("Вопрос"));
    // Yes is the default answer, but this box offers only OK and Cancel, so the answer has to come
    // from its own buttons.
    const auto okCancel = Prompter::instance().ask(QStringLiteral("Продолжить?"), QStringLiteral("Вопрос"),
                                                   Prompter::Ok | Prompter::Cancel);
    Prompter::instance().error(QStringLiteral("Сбой\rповторите"));

    QCOMPARE(first, Prompter::No);
    QCOMPARE(second, Prompter::Yes);     // unscripted: the default answer
    QCOMPARE(okCancel, Prompter::Ok);    // default not a button here: the box's first
    QCOMPARE(p.pendingAnswers(), 0);

    const auto& m = p.messages();
    // One notice, three questions and one error, in the order of the calls.
    QCOMPARE(m.size(), 5);
    QCOMPARE(m[0].caption, QStringLiteral("Уведомление"));
    QCOMPARE(m[0].icon, PromptIcon::Warning);
    QCOMPARE(m[0].buttons, Prompter::Buttons(Prompter::Ok));
    // A notice is answered with its only button, although the default answer is Yes.
    QCOMPARE(m[0].answer, Prompter::Ok);
    QCOMPARE(m[1].icon, PromptIcon::Question);
    QCOMPARE(m[1].buttons, Prompter::Yes | Prompter::No);
    // The flag tells whether the answer came from the queue: the first question took the queued
    // No, the second used the default.
    QVERIFY(m[1].scripted);
    QVERIFY(!m[2].scripted);
    QCOMPARE(m[4].caption, QStringLiteral("Ошибка"));
    QCOMPARE(m[4].icon, PromptIcon::Error);
    QCOMPARE(m[4].text, QStringLiteral("Сбой\rповторите"));  // exactly as given
}

// Instances nest like a stack: inner hides outer, outer comes back when inner is destroyed, and
// the real prompter when both are gone. Scripted prompters must therefore be destroyed in reverse
// order, as scopes do.
void TestUi::prompterInstanceFollowsScope()
{
    Prompter* real = &Prompter::instance();
    QVERIFY(dynamic_cast<MessageBoxPrompter*>(real));
    {
        ScriptedPrompter outer;
        {
            ScriptedPrompter inner;
            QCOMPARE(&Prompter::instance(), static_cast<Prompter*>(&inner));
        }
        QCOMPARE(&Prompter::instance(), static_cast<Prompter*>(&outer));
    }
    QCOMPARE(&Prompter::instance(), real);
}

void TestUi::messageBoxPrompterShowsBox_data()
{
    QTest::addColumn<PromptIcon>("icon");
    QTest::addColumn<int>("expectedIcon");
    // The two button sets are listed separately because the prompter's flags and QMessageBox's are
    // different enums. The test checks the translation in both directions: set to box, and click
    // to answer.
    QTest::addColumn<int>("buttons");       // the prompter's
    QTest::addColumn<int>("boxButtons");    // the same on the box
    QTest::addColumn<int>("click");         // a box button; -1 for Escape
    QTest::addColumn<int>("answer");

    QTest::newRow("question, No") << PromptIcon::Question << int(QMessageBox::Question)
                                  << int(Prompter::Yes | Prompter::No) << int(QMessageBox::Yes | QMessageBox::No)
                                  << int(QMessageBox::No) << int(Prompter::No);
    QTest::newRow("error, OK") << PromptIcon::Error << int(QMessageBox::Critical) << int(Prompter::Ok)
                               << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(Prompter::Ok);
    QTest::newRow("warning, Yes/No/Cancel, Cancel")
        << PromptIcon::Warning << int(QMessageBox::Warning) << int(Prompter::Yes | Prompter::No | Prompter::Cancel)
        << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << int(QMessageBox::Cancel)
        << int(Prompter::Cancel);
    QTest::newRow("all seven, Retry")
        << PromptIcon::None << int(QMessageBox::NoIcon)
        << int(Prompter::Ok | Prompter::Yes | Prompter::No | Prompter::Abort | Prompter::Retry | Prompter::Ignore
               | Prompter::Cancel)
        << int(QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No | QMessageBox::Abort | QMessageBox::Retry
               | QMessageBox::Ignore | QMessageBox::Cancel)
        << int(QMessageBox::Retry) << int(Prompter::Retry);
    // QMessageBox treats Escape as a click on Cancel when it has that button, so the answer is
    // Cancel, not OK.
    QTest::newRow("information, closed by Escape")
        << PromptIcon::Information << int(QMessageBox::Information) << int(Prompter::Ok | Prompter::Cancel)
        << int(QMessageBox::Ok | QMessageBox::Cancel) << -1 << int(Prompter::Cancel);
}

// The real prompter: a QMessageBox with the caption, icon, text and buttons.
void TestUi::messageBoxPrompterShowsBox()
{
    QFETCH(PromptIcon, icon);
    QFETCH(int, expectedIcon);
    QFETCH(int, buttons);
    QFETCH(int, boxButtons);
    QFETCH(int, click);
    QFETCH(int, answer);

    // The values are copied while the box is open, because by the time message() returns it can no
    // longer be examined.
    struct Seen {
        bool found = false;
        QString title, text;
        int icon = -1;
        int buttons = 0;
    } seen;
    // Declared before it is assigned, so that the lambda can capture it by reference and schedule
    // itself again.
    std::function<void()> poke;
    poke = [&] {
        // The box may not be up at the first call. Then the lambda tries again every 10 ms until a
        // message box is the active modal window.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, poke);
            return;
        }
        seen = {true, box->windowTitle(), box->text(), int(box->icon()), int(box->standardButtons())};
        if (click < 0)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(QMessageBox::StandardButton(click))->click();
    };
    // Has to be scheduled before message(), which blocks until the box is answered. The timer
    // fires inside the box's own event loop.
    QTimer::singleShot(0, poke);
    MessageBoxPrompter real;
    Prompter& prompter = real;
    const auto given = prompter.message(QStringLiteral("Вопрос"), icon, QStringLiteral("Первая\rвторая"),
                                        Prompter::Buttons::fromInt(buttons));
    QVERIFY(seen.found);
    QCOMPARE(seen.title, QStringLiteral("Вопрос"));
    // The carriage return given in the text has become a line feed, whereas ScriptedPrompter keeps
    // the text as it was.
    QCOMPARE(seen.text, QStringLiteral("Первая\nвторая"));
    QCOMPARE(seen.icon, expectedIcon);
    QCOMPARE(seen.buttons, boxButtons);
    QCOMPARE(int(given), answer);
}

void TestUi::modalRunnerDrivesRealDialog()
{
    ScriptedPrompter prompter;
    ScriptedModalRunner runner;
    bool wasVisible = false;
    // The first click finds an empty field, so the dialog only notifies. After typing, the second
    // click accepts and hides it. The runner then has to keep Accepted and ignore the Rejected
    // that the callback returns.
    runner.expect<NameDialog>([&](NameDialog& d) {
        wasVisible = d.isVisible();
        d.buttons->button(QDialogButtonBox::Ok)->click();  // refused: empty name, stays open
        QTest::keyClicks(d.edit, QStringLiteral("Ivanov"));
        d.buttons->button(QDialogButtonBox::Ok)->click();  // the dialog accepts itself
        return int(QDialog::Rejected);                    // its own result must win
    });
    // Does nothing to the dialog, so here the returned code is the only source of the result.
    runner.expect<NameDialog>([](NameDialog&) { return int(QDialog::Accepted); });

    NameDialog d;
    // Neither QDialog result code is -1, so any change proves that the signal fired.
    int finished = -1;
    connect(&d, &QDialog::finished, this, [&](int r) { finished = r; });
    QCOMPARE(ModalRunner::instance().exec(d), int(QDialog::Accepted));
    QVERIFY(wasVisible);
    QVERIFY(!d.isVisible());
    QCOMPARE(d.edit->text(), QStringLiteral("Ivanov"));
    // Exactly one text: the second click was not refused.
    QCOMPARE(prompter.texts(), QStringList{QStringLiteral("Введите имя!")});

    // Left open by the callback: the runner closes it with the returned code
    // and the dialog's signals fire as after a real exec().
    finished = -1;
    QCOMPARE(ModalRunner::instance().exec(d), int(QDialog::Accepted));
    QCOMPARE(finished, int(QDialog::Accepted));
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(!d.isVisible());

    QCOMPARE(runner.windows().size(), 2);
    QCOMPARE(runner.windows()[0].objectName, QStringLiteral("NameDialog"));
    QCOMPARE(runner.windows()[0].title, QStringLiteral("Имя"));
    QVERIFY(runner.windows()[0].scripted);
    QVERIFY(runner.mismatches().isEmpty());
}

// The outer callback opens another window while it is still running. Callbacks are used in the
// order in which windows open, so the inner window gets the second one, and the first must already
// be off the queue by then.
void TestUi::modalRunnerNestedAndUnscripted()
{
    ScriptedModalRunner runner;
    QString innerText;
    runner.expect<NameDialog>([&](NameDialog& outer) {
        // A child of the outer dialog that also lives on the stack. It is destroyed before the
        // outer callback returns, so its text is copied first.
        NameDialog inner(&outer);
        inner.setObjectName(QStringLiteral("Inner"));
        const int r = ModalRunner::instance().exec(inner);
        // The dash would show up in the final comparison if the inner dialog had not been
        // accepted.
        outer.edit->setText(r == QDialog::Accepted ? inner.edit->text() : QStringLiteral("-"));
        return int(QDialog::Accepted);
    });
    runner.expect<NameDialog>([&](NameDialog& inner) {
        inner.edit->setText(QStringLiteral("Петров"));
        return int(QDialog::Accepted);
    });

    NameDialog outer;
    QCOMPARE(ModalRunner::instance().exec(outer), int(QDialog::Accepted));
    QCOMPARE(outer.edit->text(), QStringLiteral("Петров"));

    // No callback left: closed with the default result, recorded as unscripted.
    NameDialog third;
    // The default result is Rejected until a test changes it. The same window is then run again to
    // show the new default.
    QCOMPARE(ModalRunner::instance().exec(third), int(QDialog::Rejected));
    runner.setDefaultResult(QDialog::Accepted);
    QCOMPARE(ModalRunner::instance().exec(third), int(QDialog::Accepted));
    QVERIFY(!third.isVisible());

    // Outer, inner and twice the third window. The list follows the order of opening: the outer
    // dialog comes first although it finished after the inner one.
    QCOMPARE(runner.windows().size(), 4);
    QCOMPARE(runner.windows()[1].objectName, QStringLiteral("Inner"));
    QVERIFY(!runner.windows()[2].scripted);
}

// A plain QDialog arrives where a NameDialog was expected. The callback must not run, since its
// argument would have the wrong type. The window gets the default result, and its class name is
// noted as a mismatch.
void TestUi::modalRunnerTypeMismatch()
{
    ScriptedModalRunner runner;
    bool called = false;
    runner.expect<NameDialog>([&](NameDialog&) { called = true; return int(QDialog::Accepted); });
    QDialog other;
    QCOMPARE(ModalRunner::instance().exec(other), int(QDialog::Rejected));
    QVERIFY(!called);
    QCOMPARE(runner.mismatches(), QStringList{QStringLiteral("QDialog")});
}

// A plain QWidget has no result code of its own, so ModalRunner stores one for it. The first
// callback sets 5 and closes the window, so its returned 1 is ignored. The second leaves the
// window open, so its returned 3 is used.
void TestUi::modalRunnerPlainWidget()
{
    ScriptedModalRunner runner;
    runner.enqueue([](QWidget& w) {
        ModalRunner::setWidgetResult(w, 5);  // the window closes itself with its result
        w.close();
        return 1;
    });
    runner.enqueue([](QWidget& w) { return w.isVisible() ? 3 : -1; });
    QWidget w;
    QCOMPARE(ModalRunner::instance().exec(w), 5);
    QCOMPARE(ModalRunner::instance().exec(w), 3);
    QVERIFY(!w.isVisible());
    // The runner stored the returned code on the widget too, replacing the 5 left from the first
    // run.
    QCOMPARE(ModalRunner::widgetResult(w), 3);
}

// The real runner's loop for a plain widget: returns once the widget hides,
// with its modalResult.
void TestUi::realRunnerRunsPlainWidgetModally()
{
    // No scripted runner is in scope, so the default one that really waits must be active.
    QVERIFY(dynamic_cast<EventLoopModalRunner*>(&ModalRunner::instance()));
    QWidget w;
    bool wasModal = false;
    // Queued before exec() and run from inside its loop, the only moment at which the widget is
    // visible and modal.
    QTimer::singleShot(0, &w, [&] {
        wasModal = w.isVisible() && QApplication::activeModalWidget() == &w;
        ModalRunner::setWidgetResult(w, 7);
        w.close();
    });
    // Hides the widget after five seconds, so that exec() returns even if closing it had no
    // effect. A single-shot timer is inactive once it has fired, so the later isActive() check
    // proves that it was not needed.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, &w, &QWidget::hide);
    watchdog.start(5000);
    QCOMPARE(ModalRunner::instance().exec(w), 7);
    QVERIFY(watchdog.isActive());
    QVERIFY(wasModal);
    // The widget is modal only during the run and gets its former modality back.
    QCOMPARE(w.windowModality(), Qt::NonModal);
}

// The kind numbers choose a branch of the switch in the test. Kind 0 matches no case and runs to
// the end. An empty text means that no box may appear, both for success and for a silent abort,
// and only the guard's return value tells these two apart.
void TestUi::guardShowsErrors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("shown");  // empty: no box

    QTest::newRow("no error") << 0 << true << QString();
    QTest::newRow("database error") << 1 << false << QStringLiteral("Cannot insert the value NULL into column 'p102'");
    QTest::newRow("conversion error") << 2 << false << QStringLiteral("'12,5,0' не является допустимым числом");
    QTest::newRow("integer conversion") << 3 << false << QStringLiteral("'4a' не является допустимым целым числом");
    QTest::newRow("other exception") << 4 << false << QStringLiteral("Файл не найден");
    QTest::newRow("abort is silent") << 5 << false << QString();
    QTest::newRow("anything else") << 6 << false << QStringLiteral("Unknown error");
}

void TestUi::guardShowsErrors()
{
    QFETCH(int, kind);
    QFETCH(bool, finished);
    QFETCH(QString, shown);

    ScriptedPrompter prompter;
    bool reachedEnd = false;
    int written = 0;
    // The guard returns true only if the action ran to its end. For each kind of exception here it
    // returns false and lets nothing escape.
    const bool result = guard([&] {
        ++written;  // what ran before the error stays done
        switch (kind) {
        // The second argument is the statement. The box text is compared exactly, so the statement
        // must not appear in it.
        case 1: throw DbError(QStringLiteral("Cannot insert the value NULL into column 'p102'"),
                              QStringLiteral("INSERT INTO payment ..."));
        case 2: parseAmount(QStringLiteral("12,5,0")); break;
        case 3: parseInteger(QStringLiteral("4a")); break;
        case 4: throw std::runtime_error("Файл не найден");
        case 5: throw AbortAction();
        // Not derived from std::exception, so there is no text to take from it and the guard shows
        // a fixed one.
        case 6: throw 42;
        }
        reachedEnd = true;
    });
    QCOMPARE(result, finished);
    QCOMPARE(reachedEnd, finished);
    QCOMPARE(written, 1);
    if (shown.isEmpty()) {
        QVERIFY(prompter.messages().isEmpty());
    } else {
        // One box per error, with nothing but an OK button.
        QCOMPARE(prompter.messages().size(), 1);
        const PromptRecord m = prompter.last();
        QCOMPARE(m.caption, QStringLiteral("ZKR 10 Касса"));
        QCOMPARE(m.icon, PromptIcon::Error);
        QCOMPARE(m.text, shown);
        QCOMPARE(m.buttons, Prompter::Buttons(Prompter::Ok));
    }
}

void TestUi::amountParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // Qt Test stores a plain literal as a QString here, so it fits the QString column.
    QTest::newRow("comma") << "1500,50" << 1500.5;
    QTest::newRow("full stop") << "1500.50" << 1500.5;
    QTest::newRow("integer") << "1100" << 1100.0;
    // The form that formatAmountPrinted() produces, padded on the left.
    QTest::newRow("printed form, leading blanks") << "   1250,00" << 1250.0;
    QTest::newRow("trailing blanks") << "12,5  " << 12.5;
    QTest::newRow("negative") << "-3,25" << -3.25;
    QTest::newRow("no integer part") << ",5" << 0.5;
    QTest::newRow("comma without decimals") << "12," << 12.0;
    QTest::newRow("zero") << "0" << 0.0;
}

void TestUi::amountParsing()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // QCOMPARE on doubles allows for tiny rounding differences.
    QCOMPARE(::parseAmount(text), value);
}

void TestUi::amountRejected_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("letters") << "abc";
    QTest::newRow("two commas") << "1,2,3";
    // Comma and full stop both count as the decimal sign, so neither may serve as a thousands
    // separator.
    QTest::newRow("comma and full stop") << "1.500,50";
    QTest::newRow("thousands blank") << "1 500,00";
    QTest::newRow("trailing letter") << "12,5a";
    QTest::newRow("sign only") << "-";
    QTest::newRow("exponent") << "1e3";
    QTest::newRow("infinity") << "inf";
}

void TestUi::amountRejected()
{
    QFETCH(QString, text);
    try {
        ::parseAmount(text);
        // Reached only if nothing was thrown.
        QFAIL("no ConversionError");
    } catch (const ConversionError& e) {
        // The message quotes the input unchanged, so for the blanks-only row the three blanks
        // stand between the quotes.
        QCOMPARE(e.text(), QStringLiteral("'%1' не является допустимым числом").arg(text));
    }
}

void TestUi::integerParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "123456" << true << 123456;
    QTest::newRow("blanks around") << " 42 " << true << 42;
    QTest::newRow("negative") << "-7" << true << -7;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letter") << "12a" << false << 0;
    QTest::newRow("decimal") << "1,5" << false << 0;
    // One more than the largest 32-bit int, 2147483647. It has to be refused, not wrapped round.
    QTest::newRow("too large") << "2147483648" << false << 0;
}

void TestUi::integerParsing()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    try {
        QCOMPARE(::parseInteger(text), value);
        // Rejected rows carry the value 0, so a parser that returned 0 instead of throwing would
        // pass the comparison above. This line catches it.
        QVERIFY(ok);
    } catch (const ConversionError& e) {
        QVERIFY2(!ok, qPrintable(e.text()));
        QCOMPARE(e.text(), QStringLiteral("'%1' не является допустимым целым числом").arg(text));
    }
}

void TestUi::amountFormatting_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");
    // The printed form is right-aligned to ten characters: "1250,00" has seven and gets three
    // blanks.
    QTest::newRow("whole") << 1250.0 << "1250,00" << "   1250,00";
    QTest::newRow("cents") << 1500.5 << "1500,50" << "   1500,50";
    QTest::newRow("zero") << 0.0 << "0,00" << "      0,00";
    // 1100 / 1.1 need not be exactly 1000 in binary, but rounding to two decimals gives 1000,00.
    QTest::newRow("split of 1100 at 10%") << 1100 / (10.0 / 100 + 1) << "1000,00" << "   1000,00";
    QTest::newRow("negative") << -3.256 << "-3,26" << "     -3,26";
    QTest::newRow("exactly ten wide") << 1234567.891 << "1234567,89" << "1234567,89";
    // Eleven characters: the width is a minimum, and no digit may be cut off.
    QTest::newRow("wider than ten") << 12345678.0 << "12345678,00" << "12345678,00";
}

void TestUi::amountFormatting()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(QString, printed);
    QCOMPARE(::formatAmount(value), text);
    QCOMPARE(::formatAmountPrinted(value), printed);
    // What is printed reads back as the same amount.
    QCOMPARE(::parseAmount(printed), ::parseAmount(text));
}

void TestUi::amountRefusal_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one tyiyn") << 0.01 << true;
    QTest::newRow("0,29 (100 times it is 28,999…)") << 0.29 << true;
    QTest::newRow("cents") << 1500.5 << true;
    QTest::newRow("ten characters") << 9999999.99 << true;
    QTest::newRow("zero") << 0.0 << false;
    QTest::newRow("negative") << -100.0 << false;
    QTest::newRow("third decimal") << 0.001 << false;
    QTest::newRow("third decimal on a large sum") << 1234567.891 << false;
    QTest::newRow("not a number") << std::nan("") << false;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << false;
}

void TestUi::amountRefusal()
{
    QFETCH(double, value);
    QFETCH(bool, accepted);
    QCOMPARE(::amountRefusal(value), accepted ? QString() : amountRefusalText());
    QVERIFY(amountRefusalText().contains(QStringLiteral("больше нуля")));
}

void TestUi::fakeClock()
{
    // Thirty seconds before midnight at the end of a month, so 60 seconds more give 00:00:30 on 1
    // September, and today() has to follow now().
    const QDateTime start(QDate(2024, 8, 31), QTime(23, 59, 30));
    {
        FakeClock clock(start);
        QCOMPARE(Clock::instance().now(), start);
        clock.advance(60);
        QCOMPARE(Clock::instance().today(), QDate(2024, 9, 1));
    }
    QVERIFY(dynamic_cast<SystemClock*>(&Clock::instance()));
    // The two times are read one after the other, so a few seconds of difference are allowed.
    QVERIFY(qAbs(Clock::instance().now().secsTo(QDateTime::currentDateTime())) < 5);
}

// Qt's standard buttons and edit menus speak Russian once the
// translations are installed, as at the program's start.
void TestUi::qtOwnTextsAreRussian()
{
    QVERIFY2(installRussianTranslations(), "qtbase_ru.qm missing: install qt6-translations-l10n");
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes | QDialogButtonBox::No);
    // The ampersand marks the keyboard mnemonic and is removed before comparing.
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text().remove('&'), QStringLiteral("Отмена"));
    QCOMPARE(box.button(QDialogButtonBox::Yes)->text().remove('&'), QStringLiteral("Да"));
    QCOMPARE(box.button(QDialogButtonBox::No)->text().remove('&'), QStringLiteral("Нет"));
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text().remove('&'), QStringLiteral("OK"));
    QLineEdit edit;
    // The caller owns the menu that createStandardContextMenu() returns, so the unique_ptr deletes
    // it.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList actions;
    // An action's text may carry its shortcut after a tab, so only the part before the tab is
    // kept.
    for (QAction* a : menu->actions())
        actions << a->text().remove('&').section('\t', 0, 0);
    QVERIFY2(actions.contains(QStringLiteral("Копировать")) && actions.contains(QStringLiteral("Вставить")),
             qPrintable(actions.join('|')));
}

// Qt's file list says "Folder" and writes dates in the system's locale (here
// C: "4 Jan 2027"); every file dialog of the program lists in Russian.
void TestUi::fileDialogListsInRussian()
{
    QVERIFY(installRussianTranslations());
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Ордера")));
    QFile file(dir.filePath(QStringLiteral("ПКО 2 от 04.01.2027.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF");
    file.close();

    QFileDialog dialog(nullptr, QStringLiteral("Сохранить в PDF"), dir.path());
    dialog.show();
    QAbstractItemModel* shown = dialog.proxyModel();
    QVERIFY(shown);
    const auto row = [&](const QString& name) -> QStringList {
        const QModelIndex root = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))->rootIndex();
        for (int r = 0; r < shown->rowCount(root); ++r)
            if (shown->index(r, 0, root).data().toString() == name)
                return {shown->index(r, 1, root).data().toString(), shown->index(r, 2, root).data().toString(),
                        shown->index(r, 3, root).data().toString()};
        return {};
    };
    QTRY_VERIFY(!row(QStringLiteral("Ордера")).isEmpty());
    QTRY_VERIFY(!row(file.fileName().section('/', -1)).isEmpty());
    const QStringList folder = row(QStringLiteral("Ордера"));
    QCOMPARE(folder.value(1), QStringLiteral("Папка"));
    QCOMPARE(folder.value(2), QFileInfo(dir.filePath(QStringLiteral("Ордера"))).lastModified().toString(
                                  QStringLiteral("dd.MM.yyyy HH:mm")));
    const QStringList pdf = row(file.fileName().section('/', -1));
    QCOMPARE(pdf.value(1), QStringLiteral("Файл PDF"));
    QVERIFY2(pdf.value(0).startsWith(QStringLiteral("4 ба")), qPrintable(pdf.value(0)));
    dialog.close();
}

// Creates the QApplication that the widgets above need. The moc output is included below because
// NameDialog and TestUi declare Q_OBJECT in this source file, not in a header.
QTEST_MAIN(TestUi)
#include "tst_ui.moc"

