#pragma once
#include <QString>
#include <stdexcept>

// What kind of failure a DbError is; windows show every kind the same way,
// callers that can do better (a retry button, a test) look at it.
enum class DbErrorKind {
    Statement,        // the server refused the statement
    ConnectionLost,   // the connection broke; it has been reopened if it could be
    Busy,             // another workstation holds the write lock
    FileLost,         // the embedded database file was deleted, moved or replaced under the session
};

// A failed statement or connection. text() is what the cashier reads (in
// Russian; the server's own when it is ours, as a trigger's), detail() the
// driver's or server's original text of a failure that came from the
// database (the log and the box's "Подробнее"; empty for the program's own
// refusals), sql() the statement that failed (for diagnostics, never shown
// with secrets).
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& text, const QString& sql = {}, DbErrorKind kind = DbErrorKind::Statement,
                     const QString& detail = {})
        : std::runtime_error(text.toStdString()), m_text(text), m_sql(sql), m_kind(kind), m_detail(detail) {}
    QString text() const { return m_text; }
    QString sql() const { return m_sql; }
    DbErrorKind kind() const { return m_kind; }
    QString detail() const { return m_detail; }

private:
    QString m_text;
    QString m_sql;
    DbErrorKind m_kind;
    QString m_detail;
};

// Thrown by a before-event handler to refuse the action silently.
class AbortAction : public std::exception {
public:
    const char* what() const noexcept override { return "aborted"; }
};
