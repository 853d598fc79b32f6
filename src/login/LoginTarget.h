#pragma once
#include <QString>

// What the login reaches of the main window. TForm1 implements it; the login
// never sees the window's controls.
class LoginTarget {
public:
    virtual ~LoginTarget() = default;

    // The window's caption once the version and build date are known (the
    // application title is set by the login itself).
    virtual void setCaption(const QString& caption) = 0;
    virtual void setCurrentUserId(int id) = 0;
    // Set only after the cashier's own connection has opened.
    virtual void setCurrentLogin(const QString& login) = 0;
    virtual int currentUserId() const = 0;

    // Institution switches read by the session load. Called only when the
    // switch says so; otherwise the control keeps its design state
    // (Order_Edit editable, Label24/DBLookupComboBox4 hidden).
    virtual void setOrderNumberReadOnly(bool readOnly) = 0;      // Order_Edit
    virtual void setExpenseFacultyVisible(bool visible) = 0;     // Label24, DBLookupComboBox4
};
