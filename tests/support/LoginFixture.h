#pragma once
// Shared by the login tests: a recording main window and helpers that drive
// the real login window.
#include "Clock.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "Host.h"
#include "LoginTarget.h"
#include "ProgramControl.h"
#include "Prompter.h"
#include "LoginWindow.h"
#include "TestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QString>
#include <QTest>
#include <memory>
#include <optional>

// Stands where TForm1 will: keeps what the login hands over.
struct RecordingMainWindow : LoginTarget, MainWindowHooks {
    QString caption;
    int CurrentUserId = 0;
    QString CurrentLogin;
    std::optional<bool> orderReadOnly;
    std::optional<bool> expenseFacultyVisible;

    void setCaption(const QString& c) override { caption = c; }
    void setCurrentUserId(int id) override { CurrentUserId = id; }
    void setCurrentLogin(const QString& login) override { CurrentLogin = login; }
    int currentUserId() const override { return CurrentUserId; }
    void setOrderNumberReadOnly(bool ro) override { orderReadOnly = ro; }
    void setExpenseFacultyVisible(bool v) override { expenseFacultyVisible = v; }
    QString currentLogin() const override { return CurrentLogin; }
    bool onTuitionPage() const override { return true; }
};

inline void fillCredentials(TForm8& form, const QString& login, const QString& password)
{
    form.Login_Edit->clear();
    form.Password_Edit->clear();
    testsupport::typeText(form.Login_Edit, login);
    testsupport::typeText(form.Password_Edit, password);
}

// Enter in the password field: the login button.
inline void pressEnter(QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }

// What a login test case starts from: the data module with a recording main
// window, the seams scripted, and the login window made on first use. Test
// classes derive from it (after QObject) and call these from init and cleanup.
class LoginWindowFixture {
protected:
    std::unique_ptr<TDM_Smeta> m_dm;
    std::unique_ptr<RecordingMainWindow> m_main;
    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<RecordingProgramControl> m_program;
    std::unique_ptr<TForm8> m_form;
    std::unique_ptr<FakeClock> m_clock;

    // The clock stands on the demo's day (the demo passwords' ages count from it).
    void startLogin(const QString& settingsPath)
    {
        m_clock = std::make_unique<FakeClock>(QDateTime(testsupport::kDemoDay, QTime(10, 0)));
        TForm8::setSettingsPath(settingsPath);
        ProgramControl::resetState();
        m_dm = std::make_unique<TDM_Smeta>();
        m_main = std::make_unique<RecordingMainWindow>();
        m_dm->MainWindow = m_main.get();
        m_prompter = std::make_unique<ScriptedPrompter>();
        m_host = std::make_unique<FakeHost>();
        m_program = std::make_unique<RecordingProgramControl>();
    }
    void stopLogin()
    {
        m_form.reset();
        m_dm.reset();
        m_program.reset();
        m_host.reset();
        m_prompter.reset();
        m_main.reset();
        m_clock.reset();
    }
    TForm8& form()
    {
        if (!m_form) {
            m_form = std::make_unique<TForm8>(*m_main);
            m_form->show();
        }
        return *m_form;
    }
    // Logs in with Enter in the password field.
    void login(const QString& user, const QString& password)
    {
        fillCredentials(form(), user, password);
        pressEnter(form().Password_Edit);
    }
};

// The status line as the cashier reads it.
inline QString shownStatus(const QString& message)
{
    QString s = message;
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

inline void execOn(const ConnectionInfo& ci, const QString& sql)
{
    Connection c;
    c.open(ci);
    c.exec(sql);
    c.close();
}

inline QVariant scalarOn(const ConnectionInfo& ci, const QString& sql)
{
    Connection c;
    c.open(ci);
    const QVariant v = c.scalar(sql);
    c.close();
    return v;
}

const QString kChangePasswordMessage = QStringLiteral(
    "Вы должны поменять пароль\rЭто делается для безопастности и сохранения данных от злоумышлеников");
