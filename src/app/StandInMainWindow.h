#pragma once
#include "DataHooks.h"
#include "LoginTarget.h"

#include <QMainWindow>

class QLabel;

// A plain main window until the cash desk window joins the program: it runs
// the login hand-off in its creation, as the real one does, and says which
// database the session opened.
class StandInMainWindow : public QMainWindow, public LoginTarget, public MainWindowHooks {
    Q_OBJECT
public:
    explicit StandInMainWindow(QWidget* parent = nullptr);
    ~StandInMainWindow() override;

    int CurrentUserId = 0;
    QString CurrentLogin;

    // LoginTarget
    void setCaption(const QString& caption) override { setWindowTitle(caption); }
    void setCurrentUserId(int id) override { CurrentUserId = id; }
    void setCurrentLogin(const QString& login) override { CurrentLogin = login; }
    int currentUserId() const override { return CurrentUserId; }
    void setOrderNumberReadOnly(bool readOnly) override { m_orderReadOnly = readOnly; }
    void setExpenseFacultyVisible(bool visible) override { m_expenseFaculty = visible; }

    // MainWindowHooks
    QString currentLogin() const override { return CurrentLogin; }
    bool onTuitionPage() const override { return true; }

private:
    void FormCreate();

    QLabel* m_text = nullptr;
    bool m_orderReadOnly = false;
    bool m_expenseFaculty = false;
};
