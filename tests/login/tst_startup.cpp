// Start-up around the login: the main window's creation runs it, Cancel
// ends the program unseen, closing the main window ends the session.
#include "Clock.h"
#include "LoginFixture.h"
#include "LoginProcedures.h"

#include "DM_Smeta.h"
#include "Host.h"
#include "ModalRunner.h"
#include "ProgramControl.h"
#include "Prompter.h"
#include "SessionEnd.h"
#include "MainWindow.h"
#include "ProgressWindow.h"
#include "TestSupport.h"

#include <QProgressBar>
#include <QtTest>
#include <memory>

class TestStartup : public QObject {
    Q_OBJECT

private:
    // The demo's day: its cashiers' passwords are young then, whatever
    // today is. Tests that need another moment set their own clock.
    FakeClock m_demoDay{QDateTime(testsupport::kDemoDay, QTime(10, 0))};
    std::unique_ptr<TDM_Smeta> m_dm;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<RecordingProgramControl> m_program;
    std::unique_ptr<ScriptedModalRunner> m_runner;

private slots:
    void initTestCase() { installLoginProcedures(); }
    void init()
    {
        const QString dir = testsupport::freshDemoDir();
        TForm8::setSettingsPath(dir + QStringLiteral("/ZKR"));
        // These flags are static and outlive a test. Without the reset, the termination requested
        // by the Cancel test could still stand when the next one checks that there is none.
        ProgramControl::resetState();
        m_dm = std::make_unique<TDM_Smeta>();
        m_prompter = std::make_unique<ScriptedPrompter>();
        m_host = std::make_unique<FakeHost>();
        m_program = std::make_unique<RecordingProgramControl>();
        m_runner = std::make_unique<ScriptedModalRunner>();
    }
    void cleanup()
    {
        // The data module goes before program control, host and prompter, so its destructor still
        // runs with them in place.
        m_runner.reset();
        m_dm.reset();
        m_program.reset();
        m_host.reset();
        m_prompter.reset();
    }

    void exitAtLoginEndsUnseen()
    {
        m_runner->expect<TForm8>([](TForm8& w) {
            w.SpeedButton1->click();
            return int(QDialog::Rejected);
        });
        TForm1 form1;
        QCOMPARE(m_runner->windows().size(), 1);
        QVERIFY(ProgramControl::terminationRequested());
        QVERIFY(!ProgramControl::showMainForm());
        QVERIFY(!form1.isVisible());
        QVERIFY(!m_dm->ADOCon->isOpen());
        QCOMPARE(form1.CurrentLogin, QString());
    }

    void closingMainWindowEndsSession()
    {
        m_runner->expect<TForm8>([](TForm8& w) {
            // The handler returns the dialog's own result as Enter left it, so a refused login
            // would not pass for an accepted one.
            fillCredentials(w, QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
            pressEnter(w.Password_Edit);
            return w.result();
        });
        TForm1 form1;
        QVERIFY(ProgramControl::showMainForm());
        QVERIFY(!ProgramControl::terminationRequested());
        QCOMPARE(form1.CurrentLogin, QStringLiteral("ivanova"));
        QCOMPARE(m_dm->CurrentLogin(), QStringLiteral("ivanova"));
        QVERIFY(form1.windowTitle().startsWith(QStringLiteral("ZKR 10  V8 [ ")));
        // Hooked up before the window is shown; the last check relies on it to find the connection
        // closed right after close().
        endSessionOnClose(form1, *m_dm->ADOCon);
        form1.show();
        QVERIFY(m_dm->ADOCon->isOpen());
        // QTRY_VERIFY runs the event loop while it waits, so a grid query that opens only after
        // show() has returned still counts.
        QTRY_VERIFY(m_dm->ADOQ_Grid2->isActive());
        form1.close();
        QVERIFY(!m_dm->ADOCon->isOpen());
    }

    void progressWindow()
    {
        TForm25 f;
        QCOMPARE(f.windowTitle(), QStringLiteral("ZKR 10"));
        QCOMPARE(f.size(), QSize(297, 19));
        QVERIFY(f.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(f.findChild<QProgressBar*>(QStringLiteral("ProgressBar1")));
        QVERIFY(!f.isVisible());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
