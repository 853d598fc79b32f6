#pragma once
#include <QString>
#include <stdexcept>

// A failed statement or connection. what() carries the server's own text,
// sql() the statement that failed (for diagnostics, never shown with secrets).
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& text, const QString& sql = {})
        : std::runtime_error(text.toStdString()), m_text(text), m_sql(sql) {}
    QString text() const { return m_text; }
    QString sql() const { return m_sql; }

private:
    QString m_text;
    QString m_sql;
};

// Thrown by a before-event handler to refuse the action silently.
class AbortAction : public std::exception {
public:
    const char* what() const noexcept override { return "aborted"; }
};
