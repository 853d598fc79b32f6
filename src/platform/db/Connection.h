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

// One PostgreSQL server of several: host (or socket folder) and port (0 = 5432).
struct ServerAddress {
    QString host;
    int port = 0;
    bool operator==(const ServerAddress&) const = default;
};

// Where and how to connect; built from the settings file (or by tests).
struct ConnectionInfo {
    Backend backend = Backend::SQLite;
    QString host;         // PostgreSQL host or SQL Server data source
    int port = 0;         // PostgreSQL port; 0 = default
    // PostgreSQL: every server to try, in order, as libpq's multi-host
    // connection takes them (host and port above are then the first); a
    // reconnect tries them all again.
    QList<ServerAddress> servers;
    // PostgreSQL: which of them will do (libpq's target_session_attrs:
    // "read-write" the primary, "prefer-standby" a standby if one answers);
    // empty: the first that answers.
    QString targetSession;
    QString database;     // SQLite file, PostgreSQL database, SQL Server catalogue
    QString userName;
    QString password;
    QString odbcDriver = QStringLiteral("FreeTDS");
    int loginTimeoutSeconds = 15;
    // SQLite: how long a write waits for another workstation's write lock.
    int busyTimeoutMs = 5000;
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
    // PostgreSQL: the server this session landed on, "host:port" (one of
    // info().servers); empty on the other backends or when not connected.
    QString serverInUse() const;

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
    // Deletes the row of table whose keyColumn is key; the rows deleted (0 or 1).
    int deleteRow(const QString& table, const QString& keyColumn, const QVariant& key);
    // A procedure call that may write (DoAutoRecepted, GET_USER): its result,
    // and never repeated after a lost connection.
    ResultSet call(const QString& sql, const QVariantMap& params = {});

    // Transactions nest: the outermost begin sends BEGIN at once (every
    // statement after it is inside), the outermost commit sends COMMIT; an
    // inner rollback dooms the whole transaction.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return m_txDepth > 0; }

    // The workstation's clock: Clock::instance() unless set here. On SQLite
    // the server date follows it; on the servers zkr_now() follows it while
    // it is pinned (a test's clock, or one set here), and is the server's
    // own otherwise.
    void setClock(std::function<QDateTime()> now);
    QDateTime clockNow() const;
    bool clockPinned() const;

    // Columns of a table as the server reports them (cached, lower-case).
    QStringList tableColumns(const QString& table);

    // Called with true when a statement starts waiting for another
    // workstation's lock and with false when it is done (a wait cursor).
    static void setBusyIndicator(std::function<void(bool waiting)> indicator);

    // The ODBC connection string for SQL Server, every value brace-quoted.
    static QString odbcConnectionString(const ConnectionInfo& info);

    // Turns ":name" placeholders into positional ones; order of names out.
    static QString toPositional(const QString& sql, QStringList* names);

    int busyWait(int count);   // SQLite's busy handler

signals:
    void connectedChanged(bool connected);

private:
    enum class Retry { ReadOnce, Never };
    void openSqlite();
    void registerSqliteFunctions();
    void runSessionSetup();
    void reconnect();
    bool connectionLost(const QSqlError& e, const QSqlQuery* q) const;
    QSqlQuery prepareAndExec(const QString& sql, const QVariantMap& params, Retry retry = Retry::Never);
    bool tryExec(QSqlQuery& q, const QString& sql, const QVariantMap& params);
    void bindNamed(QSqlQuery& q, const QStringList& names, const QString& sql, const QVariantMap& params);
    // After a refused statement: throws, or returns once reconnected when the
    // statement may be sent again.
    void afterFailure(const QSqlError& e, const QSqlQuery* q, const QString& sql, Retry retry);
    // Runs a statement with parameters kept prepared for its next run; use
    // reads the result, after which the statement is finished.
    template <class Use>
    auto withStatement(const QString& sql, const QVariantMap& params, Retry retry, Use use);
    void dropStatements();
    [[noreturn]] void fail(const QSqlError& e, const QString& sql);
    [[noreturn]] static void failOpen(const ConnectionInfo& info, const QSqlError& e);
    static void logDetail(const DbError& e);
    void checkFileInPlace();
    void endBusyWait();
    // Tells the server session a pinned clock's time before a statement.
    void syncServerClock();
    void forgetClockToldInTransaction();

    QString m_name;
    QSqlDatabase m_db;
    ConnectionInfo m_info;
    std::unique_ptr<SqlDialect> m_dialect;
    std::unique_ptr<ServerProcedures> m_procs;
    std::function<QDateTime()> m_clock;
    QString m_serverClock;      // what the session was told; empty: its own
    bool m_syncingClock = false;
    bool m_clockToldInTx = false;
    int m_txDepth = 0;
    bool m_txStarted = false;   // BEGIN reached the server
    bool m_txFailed = false;    // an inner transaction rolled back
    bool m_txLost = false;      // the connection broke inside the transaction
    bool m_lost = false;        // broken and not yet reopened
    bool m_fileLost = false;    // SQLite: the file is no longer the one opened
    bool m_reconnecting = false;
    bool m_waiting = false;     // the busy indicator is on
    qint64 m_waitStart = 0;
    QHash<QString, QStringList> m_columnsCache;
    struct Statement {
        QSqlQuery query;
        QStringList names;
    };
    QHash<QString, std::shared_ptr<Statement>> m_statements;
};

// GETDATE() and zkr_now() on an SQLite connection opened without a
// Connection (the demo loader): the schema's defaults and history triggers
// call them. They follow Clock::instance().
void registerSqliteClock(const QSqlDatabase& db);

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
