#pragma once
// Shared by the login tests: a recording main window and helpers that drive
// the real login window.
#include "Connection.h"
#include "DM_Smeta.h"
#include "LoginTarget.h"
#include "TForm8.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QString>
#include <QTest>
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

// Types text the way a keyboard does, one character at a time (keyClicks
// asserts on Cyrillic).
inline void typeInto(QWidget* w, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

inline void fillCredentials(TForm8& form, const QString& login, const QString& password)
{
    form.Login_Edit->clear();
    form.Password_Edit->clear();
    typeInto(form.Login_Edit, login);
    typeInto(form.Password_Edit, password);
}

// Enter in the password field: the login button.
inline void pressEnter(QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }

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
