#pragma once
#include <QString>
#include <stdexcept>

// What kind of failure a DbError is; windows show every kind the same way,
// callers that can do better (a retry button, a test) look at it.
enum class DbErrorKind {
    Statement,        // the server refused the statement
    ConnectionLost,   // the connection broke; it has been reopened if it could be
    Busy,             // another workstation holds the write lock
};

// A failed statement or connection. what() carries the server's own text,
// sql() the statement that failed (for diagnostics, never shown with secrets).
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& text, const QString& sql = {}, DbErrorKind kind = DbErrorKind::Statement)
        : std::runtime_error(text.toStdString()), m_text(text), m_sql(sql), m_kind(kind) {}
    QString text() const { return m_text; }
    QString sql() const { return m_sql; }
    DbErrorKind kind() const { return m_kind; }

private:
    QString m_text;
    QString m_sql;
    DbErrorKind m_kind;
};

// Thrown by a before-event handler to refuse the action silently.
class AbortAction : public std::exception {
public:
    const char* what() const noexcept override { return "aborted"; }
};
