#pragma once
#include <QString>
#include <exception>
#include <functional>

// Every handler runs its body inside guard(): a database error, a number
// conversion error or any other exception ends the body and is shown in the
// standard error box (caption: the application's title, error icon, the
// error's own text); AbortAction ends it silently. What the body wrote
// before the error stays written. Returns true when the body finished.
//
//     void TForm1::AddBtnClick() { guard([&] { ... }); }
//
// The guard catches at every level, since an exception must never leave a
// slot called by Qt. A handler that calls another handler and has to stop
// when that one failed checks the result (or calls the unguarded body).
bool guard(const std::function<void()>& body);

// The text the error box shows for an exception; empty for AbortAction.
QString errorText(const std::exception_ptr& error);
// What the box keeps behind its "Подробнее": the driver's own text of a
// database error; empty for anything else.
QString errorDetails(const std::exception_ptr& error);
// Shows the standard error box for an exception (nothing for AbortAction).
void showError(const std::exception_ptr& error);
