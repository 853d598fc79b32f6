#pragma once
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>
#include <memory>

// Where generated rows go. Tables are registered parents first, so writing
// them out in registration order keeps every foreign key satisfied.
class DemoSink {
public:
    virtual ~DemoSink() = default;
    int table(const QString& name, const QStringList& columns);
    virtual void row(int table, const QVariantList& values) = 0;
    virtual void finish() = 0;
    qint64 rowCount(const QString& name) const;

protected:
    struct Table {
        QString name;
        QStringList columns;
        qint64 rows = 0;
    };
    QVector<Table> m_tables;
    virtual void registered(int) {}
};

// Prepared INSERT per table on SQLite; dates become sortable text.
class SqliteSink : public DemoSink {
public:
    explicit SqliteSink(QSqlDatabase db) : m_db(db) {}
    void row(int table, const QVariantList& values) override;
    void finish() override {}

private:
    void registered(int t) override;
    QSqlDatabase m_db;
    std::vector<std::unique_ptr<QSqlQuery>> m_queries;
};

// Multi-row INSERT statements with literal values on PostgreSQL, flushed in
// registration order whenever a batch is full.
class PgSink : public DemoSink {
public:
    explicit PgSink(QSqlDatabase db, int batch = 1000) : m_db(db), m_batch(batch) {}
    void row(int table, const QVariantList& values) override;
    void finish() override { flushAll(); }
    static QString literal(const QVariant& v);

private:
    void registered(int t) override;
    void flushAll();
    QSqlDatabase m_db;
    int m_batch;
    QVector<QString> m_buffers;
    QVector<int> m_pending;
};

// Runs a statement on db; throws std::runtime_error with the server's text.
void execOrThrow(QSqlDatabase& db, const QString& sql);

// PostgreSQL: the login role (created when missing), its password,
// membership in group (zkr_gate, zkr_cashier), and its way into the
// database db is connected to, with its session limits there
// (postgres.sql: zkr_admit_login). role must be a plain lower-case
// identifier.
void createLoginRole(QSqlDatabase& db, const QString& role, const QString& password, const QString& group);
