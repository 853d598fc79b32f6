#pragma once
#include <QString>

class TADOUpdateHistoryExec;

// What the data module's handlers need from windows that come and go. Each
// window installs itself on DM_Smeta while it exists and removes itself when
// it is destroyed; with none installed the handler does nothing for it.

// The journal (TForm3).
struct JournalHooks {
    virtual ~JournalHooks() = default;
    // "Применить" (SavBtn).
    virtual void setSaveEnabled(bool enabled) = 0;
    // The income grid stops taking edits until the next mouse press or key.
    virtual void setIncomeGridReadOnly() = 0;
    // The journal's change-history object (owned by the journal).
    virtual TADOUpdateHistoryExec* history() = 0;
};

// The student card (TForm12).
struct StudentCardHooks {
    virtual ~StudentCardHooks() = default;
    // Label2: "Бюджет" / "Контракт".
    virtual void setFundingText(const QString& text) = 0;
    // Label1: the left-group notice, or empty.
    virtual void setLeftGroupText(const QString& text) = 0;
};

// The main window (TForm1): the session values it holds and its page.
struct MainWindowHooks {
    virtual ~MainWindowHooks() = default;
    virtual int currentUserId() const = 0;
    virtual QString currentLogin() const = 0;
    // PageControl1 shows its first page (tuition).
    virtual bool onTuitionPage() const = 0;
};

// Stand-in for the main window's session values where no main window exists
// (tools, tests): holds them as plain fields.
struct SessionHolder : MainWindowHooks {
    int CurrentUserId = 0;
    QString CurrentLogin;
    bool tuitionPage = true;

    int currentUserId() const override { return CurrentUserId; }
    QString currentLogin() const override { return CurrentLogin; }
    bool onTuitionPage() const override { return tuitionPage; }
};
