#pragma once
#include "DbError.h"
#include "SqlDialect.h"

#include <QSqlError>
#include <QString>

struct ConnectionInfo;

// The driver's failures in the cashier's words, told by their class
// (SQLite's result code, PostgreSQL's SQLSTATE, SQL Server's error number),
// never by the English text; the driver's own text goes along as the
// error's detail. A text the server took from us (a trigger's or a
// function's message, in Russian) is shown as it stands.
namespace drivererrors {

// The driver's own text of a failure.
QString originalText(const QSqlError& e);

// A refused statement.
DbError statementError(Backend backend, const QSqlError& e, const QString& sql);

// A connection that could not be opened. On PostgreSQL the server is asked
// once more without logging in, to tell an unreachable server from a
// refused login.
DbError openError(const ConnectionInfo& info, const QSqlError& e);

// A connection that broke and could not be made again.
DbError reconnectError(const QSqlError& e);

// Texts typed by a cashier reach the database as parameters; a control
// character (a NUL pasted from another program) cannot be stored on every
// backend and is refused here, before the statement runs. Empty when the
// text is fine, else the message.
QString controlCharacterProblem(const QString& text);

// The database file is no longer the one the session opened.
QString fileLostText(const QString& file);

} // namespace drivererrors
