#pragma once
#include "SettingsFile.h"

#include <QDialog>
#include <QString>

class Connection;
class LoginTarget;
class QLabel;
class QLineEdit;
class QToolButton;

// The login and connection window ("Аутентификация"): checks the cashier
// through GET_USER under the technical login of the settings file, then
// reconnects under the cashier's own SQL login and loads the session.
// Closes with Accepted only after a successful login.
class TForm8 : public QDialog {
    Q_OBJECT
public:
    static constexpr int ProgramVersion = 8;
    static constexpr int NormalHeight = 275;
    static constexpr int ChangeHeight = 416;

    explicit TForm8(LoginTarget& mainWindow, QWidget* parent = nullptr);
    ~TForm8() override;

    // Where the settings file is read from; empty (the default) means the
    // first found of SettingsFile::searchPaths().
    static void setSettingsPath(const QString& path);
    static QString settingsPath();

    QLabel* Image1 = nullptr;   // upper background; drags the window
    QLabel* Image2 = nullptr;   // lower background of the new-password fields
    QLabel* Label1 = nullptr;   // version and build time
    QLabel* RzLabel1 = nullptr;   // status line for every message; drags the window
    QLineEdit* Login_Edit = nullptr;
    QLineEdit* Password_Edit = nullptr;
    QLineEdit* Edit1 = nullptr;   // new password
    QLineEdit* Edit2 = nullptr;   // confirmation of the new password
    QToolButton* SpeedButton1 = nullptr;   // exit
    QToolButton* SpeedButton2 = nullptr;   // log in
    QToolButton* SpeedButton3 = nullptr;   // change password

    void FormCreate();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();

    // newPassword is the password to set, or "NULL" for none.
    bool ConnectAndLogin(Connection& con, const QString& newPassword);
    void LoadSession();

    int attemptCount() const { return m_attemptCount; }
    bool changePasswordMode() const { return m_changePasswordMode; }
    // The status line as set ("\r" breaks the line on screen).
    QString statusText() const { return m_status; }
    // Shows a text in the status line; one too long for it is shortened
    // there and shown whole in the tooltip.
    void setStatus(const QString& text);
    // "V.8   [ build date-time ]".
    static QString versionText();
    static QString buildDateTimeText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // In the middle of the screen's free area.
    void centre();
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls();
    void setChangePasswordMode(bool on);
    bool newPasswordKeyAllowed(const QString& text) const;
    void endProgramSoon();

    LoginTarget& m_main;
    int m_attemptCount = 0;
    bool m_changePasswordMode = false;
    bool m_centred = false;
    QString m_status;
};

// The login hand-off of the main window's creation: shows TForm8 modally
// through the modal runner and frees it. Any result but OK asks the
// application to terminate; returns true on OK.
bool RunLogin(LoginTarget& mainWindow);
