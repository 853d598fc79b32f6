#pragma once
#include "DbError.h"
#include "SqlDialect.h"

#include <QDateTime>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class ServerProcedures;

// Where and how to connect; built from the settings file (or by tests).
struct ConnectionInfo {
    Backend backend = Backend::SQLite;
    QString host;         // PostgreSQL host or SQL Server data source
    int port = 0;         // PostgreSQL port; 0 = default
    QString database;     // SQLite file, PostgreSQL database, SQL Server catalogue
    QString userName;
    QString password;
    QString odbcDriver = QStringLiteral("FreeTDS");
    int loginTimeoutSeconds = 15;
};

// A statement result held whole (first row first).
struct ResultSet {
    QStringList columns;
    QVector<QVariantList> rows;
    bool isEmpty() const { return rows.isEmpty(); }
    QVariant value(int row, const QString& column) const;
    QVariant value(int row, int column) const { return rows.value(row).value(column); }
};

// The one connection of the program. Statements with named parameters
// (":name" or ":@name"); every failure throws DbError with the server's text.
class Connection : public QObject {
    Q_OBJECT
public:
    explicit Connection(QObject* parent = nullptr);
    ~Connection() override;

    void open(const ConnectionInfo& info);
    void close();
    bool isOpen() const;
    const ConnectionInfo& info() const { return m_info; }

    const SqlDialect& dialect() const;
    ServerProcedures& procedures();
    QSqlDatabase& database() { return m_db; }

    // Runs a statement; returns the number of rows affected.
    int exec(const QString& sql, const QVariantMap& params = {});
    // Runs a query and returns its whole result.
    ResultSet select(const QString& sql, const QVariantMap& params = {});
    // First column of the first row, or a null QVariant when there is no row.
    QVariant scalar(const QString& sql, const QVariantMap& params = {});
    // Prepared, bound and executed query, positioned before the first row.
    QSqlQuery run(const QString& sql, const QVariantMap& params = {});
    // INSERT returning the new identity.
    qint64 insert(const QString& table, const QVariantMap& values, const QString& keyColumn);

    // Transactions nest: only the outermost begin/commit reach the server.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_txDepth > 0; }

    // The workstation's clock; on SQLite the server date follows it.
    void setClock(std::function<QDateTime()> now);
    QDateTime clockNow() const;

    // Columns of a table as the server reports them (cached, lower-case).
    QStringList tableColumns(const QString& table);

    // The ODBC connection string for SQL Server, every value brace-quoted.
    static QString odbcConnectionString(const ConnectionInfo& info);

    // Turns ":name" placeholders into positional ones; order of names out.
    static QString toPositional(const QString& sql, QStringList* names);

signals:
    void connectedChanged(bool connected);

private:
    void openSqlite();
    void registerSqliteFunctions();
    QSqlQuery prepareAndExec(const QString& sql, const QVariantMap& params);

    QString m_name;
    QSqlDatabase m_db;
    ConnectionInfo m_info;
    std::unique_ptr<SqlDialect> m_dialect;
    std::unique_ptr<ServerProcedures> m_procs;
    std::function<QDateTime()> m_clock;
    int m_txDepth = 0;
    bool m_txStarted = false;   // BEGIN is sent with the first write
    bool m_txFailed = false;
    QHash<QString, QStringList> m_columnsCache;
};

// Begins in the constructor, rolls back in the destructor unless committed.
class Transaction {
public:
    explicit Transaction(Connection& c) : m_c(c) { m_c.begin(); }
    ~Transaction() {
        if (!m_done) {
            try { m_c.rollback(); } catch (...) {}
        }
    }
    void commit() { m_c.commit(); m_done = true; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Connection& m_c;
    bool m_done = false;
};
