#pragma once
#include <QString>
#include <QVariantList>

class Connection;

// The login's rules where the database cannot hold them: on SQLite GET_USER
// runs here as client statements; the servers keep the same rules in their
// own GET_USER.
namespace loginrules {

// Days a password stays valid after it was set.
constexpr int kPasswordValidDays = 90;

// This many wrong passwords for one login, the last less than the span after
// the first, lock the login until the span has passed since the last.
constexpr int kLockoutFailures = 5;
constexpr int kLockoutMinutes = 15;

// GET_USER answers the SQL login and password as the settings file stores
// texts: every Windows-1251 byte lowered by the shift, 8-bit wrap. The
// database keeps the shift (ZKR_LoginSettings.text_shift) and the newest
// version.
QString shiftForWorkstation(const QString& plain, int shift);

// GET_USER with its nine arguments on an SQLite connection: refuses a
// locked-out login, checks the password, sets a new one, counts the days
// left and writes the login log.
QVariantList getUserOnSqlite(Connection& c, const QVariantList& args);

} // namespace loginrules

// Gives SQLite connections the GET_USER above. Every program that logs in
// calls it at start-up, before the first connection; again is harmless.
void installLoginProcedures();
