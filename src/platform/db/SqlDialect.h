#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

enum class Backend { SQLite, PostgreSQL, SqlServer };

// The only place where backends differ. Application SQL is written once;
// whatever cannot be written once comes from here.
class SqlDialect {
public:
    virtual ~SqlDialect() = default;
    virtual Backend backend() const = 0;
    virtual QString name() const = 0;

    // "SELECT <n rows of> rest": TOP(n) on SQL Server, LIMIT n elsewhere.
    // selectBody is everything after SELECT, e.g. "Payment.* FROM Payment".
    virtual QString selectTop(int n, const QString& selectBody) const = 0;
    // The server's current date-time as an SQL expression (zkr_now() on the
    // servers; never rounded up into the next second or day).
    virtual QString now() const = 0;
    // Statement telling the session the time a test set (parameter :t, text
    // 'yyyy-MM-ddTHH:mm:ss.zzz', or empty for the server's own); the
    // servers' zkr_now() reads it. Empty where the clock is the client's.
    virtual QString pinNow() const { return {}; }
    // Case-insensitive LIKE: SQLite's like() is ours (Unicode case folding),
    // SQL Server compares under a _CI_ collation; PostgreSQL needs ILIKE.
    virtual QString likeCI(const QString& expr, const QString& pattern) const = 0;
    // Whether likeCI's starts-with match can read a plain index of expr.
    // Where it cannot (SQLite's like() is a function), a caller bounds the
    // match by the key ranges of the text's case spellings.
    virtual bool likeCIUsesIndex() const { return true; }
    // Appended to an ORDER BY expression of a person's name.
    virtual QString nameCollation() const = 0;
    // The name always quoted ("p23-1" -> "\"p23-1\"" or [p23-1]).
    virtual QString quoteIdentifier(const QString& name) const = 0;
    // A column name as SQL: bare when it is a plain word, quoted when it is
    // not ("p23-1") or is one the servers reserve (group, table, year, user).
    QString identifier(const QString& name) const;
    // A date (no time) written into SQL text.
    virtual QString dateLiteral(const QDate& d) const = 0;
    virtual QString dateTimeLiteral(const QDateTime& dt) const = 0;
    virtual QString boolLiteral(bool b) const { return b ? QStringLiteral("1") : QStringLiteral("0"); }
    // Expression casting expr to text.
    virtual QString castText(const QString& expr) const = 0;
    // expr as a filter only, never the index a plan is driven by. SQLite keeps
    // one average per index, so a key nearly every row leaves null looks
    // selective to it; the others keep per-value statistics, which unary plus
    // would blind.
    virtual QString unindexed(const QString& expr) const { return expr; }
    // INSERT that yields the new identity as a one-row, one-column result
    // (PostgreSQL RETURNING, SQL Server OUTPUT INSERTED); empty = use lastInsertId().
    virtual QString insertReturning(const QString& table, const QStringList& columns,
                                    const QStringList& placeholders, const QString& keyColumn) const = 0;
    // Statement reading back the identity just inserted, when insertReturning() is plain.
    virtual QString lastIdentity() const = 0;
    // Statements run once on every new connection.
    virtual QStringList sessionSetup() const = 0;
    // Value as it must be bound on this backend (dates on SQLite are text).
    virtual QVariant bindValue(const QVariant& v) const { return v; }
    // BEGIN statement for a transaction that will write.
    virtual QString beginWrite() const = 0;
    // Statement that, inside a transaction, holds off every other desk that
    // numbers the orders of this user until the transaction ends; empty where
    // the transaction's own BEGIN already holds the write lock (SQLite).
    virtual QString orderNumberLock(int userId) const = 0;
    // "a cashier's orders of one day" written as the unique order-number
    // indexes write it, so that they serve the number check: login compared
    // without case, p103's day, both as bound parameters (orderDayValue()).
    virtual QString orderSlotCondition(const QString& loginParam, const QString& dayParam) const = 0;
    virtual QVariant orderDayValue(const QDate& day) const { return day; }
    // A call that deletes the row of table whose key is :key and answers how
    // many rows went, where the server deletes for the cashier (PostgreSQL:
    // she holds no DELETE on these tables); empty: a plain DELETE.
    virtual QString serverDeletion(const QString& /*table*/) const { return {}; }

    static std::unique_ptr<SqlDialect> create(Backend b);
};

// Storage format of date-times on SQLite: sortable text.
inline QString sqliteDateTimeText(const QDateTime& dt) { return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
