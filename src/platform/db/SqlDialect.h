#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

enum class Backend { SQLite, PostgreSQL, SqlServer };

// The procedures' call texts of a backend that has them; ServerProcedures
// binds the parameters its own comments name.
struct ProcedureTexts {
    const char* getUser;
    const char* facultiesForUser;
    const char* getNum;
    const char* getThreeNums;
    const char* doAutoRecepted;
    // SQL Server runs it as a plain EXEC; PostgreSQL as a call never resent.
    bool doAutoReceptedIsCall;
    const char* orderPrint;
    const char* closeDay;
    const char* reopenDay;
    const char* bankConfirm;
};

// What differs between backends as plain values: one table per backend
// (behaviourOf()), each entry set on purpose. A null text is a forgotten
// entry, an empty one means "none here". Patterns take %1, %2 as noted.
struct DialectBehaviour {
    Backend backend;
    const char* name;
    // Identifiers: "p23-1" or [p23-1]; the closing mark is doubled inside.
    const char* quoteOpen;
    const char* quoteClose;
    const char* trueLiteral;
    const char* falseLiteral;
    // %1 rows, %2 the rest of the SELECT.
    const char* selectTop;
    const char* now;
    const char* pinNow;
    const char* likeOperator;
    const char* nameCollation;
    // Texts ordered by their characters' codes, as QString compares them.
    const char* codeCollation;
    // %1 the date in dateFormat.
    const char* dateLiteral;
    const char* dateFormat;
    const char* dateTimeLiteral;
    const char* dateTimeFormat;
    const char* castText;
    const char* trim;
    // The day of a date-time column, as a value that sorts and groups.
    const char* dayOf;
    // An amount in tyiyn as the program rounds it (half away from zero; every
    // amount is above zero).
    const char* tyiyn;
    const char* unindexed;
    const char* lastIdentity;
    // Separated by ';'.
    const char* sessionSetup;
    const char* beginWrite;
    // %1 the user's key.
    const char* orderNumberLock;
    // %1 the login parameter, %2 the day parameter.
    const char* orderSlotCondition;
    // %1 table, %2 key column, both lower case.
    const char* identityResync;
    // Rows one INSERT of many carries.
    int rowsPerInsert;
    // The database is a file on the workstation, copied when a session ends.
    bool fileDatabase;
    // The server refuses by roles what a cashier may not do.
    bool roles;
    // Each cashier connects under a role of her own, which zkr-admin makes,
    // grants and disables with the user.
    bool cashierRoles;
    // Null where the procedures are statements of the program.
    const ProcedureTexts* procedures;
};

// The only place where backends differ. Application SQL is written once;
// whatever cannot be written once comes from here: the behaviour table for
// plain values, a few virtual functions for what takes code.
class SqlDialect {
public:
    explicit SqlDialect(const DialectBehaviour& b) : m_b(b) {}
    virtual ~SqlDialect() = default;
    const DialectBehaviour& behaviour() const { return m_b; }
    static const DialectBehaviour& behaviourOf(Backend b);

    Backend backend() const { return m_b.backend; }
    QString name() const { return QString::fromLatin1(m_b.name); }

    // "SELECT <n rows of> rest": TOP(n) on SQL Server, LIMIT n elsewhere.
    // selectBody is everything after SELECT, e.g. "Payment.* FROM Payment".
    QString selectTop(int n, const QString& selectBody) const;
    // The server's current date-time as an SQL expression (zkr_now() on the
    // servers; never rounded up into the next second or day). SQLite's
    // GETDATE() is registered on the connection and follows the workstation
    // clock.
    QString now() const { return QString::fromLatin1(m_b.now); }
    // Statement telling the session the time a test set (parameter :t, text
    // 'yyyy-MM-ddTHH:mm:ss.zzz', or empty for the server's own); the
    // servers' zkr_now() reads it. Empty where the clock is the client's.
    QString pinNow() const { return QString::fromLatin1(m_b.pinNow); }
    // Case-insensitive LIKE: SQLite's like() is ours (Unicode case folding),
    // SQL Server compares under a _CI_ collation; PostgreSQL needs ILIKE.
    QString likeCI(const QString& expr, const QString& pattern) const;
    // Whether likeCI's starts-with match can read a plain index of expr.
    // Where it cannot (SQLite's like() is a function), a caller bounds the
    // match by the key ranges of the text's case spellings.
    virtual bool likeCIUsesIndex() const { return true; }
    // Appended to an ORDER BY expression of a person's name.
    QString nameCollation() const { return QString::fromLatin1(m_b.nameCollation); }
    // Appended to a text to order it by character codes.
    QString codeCollation() const { return QString::fromLatin1(m_b.codeCollation); }
    // The name always quoted ("p23-1" -> "\"p23-1\"" or [p23-1]).
    QString quoteIdentifier(const QString& name) const;
    // A column name as SQL: bare when it is a plain word, quoted when it is
    // not ("p23-1") or is one the servers reserve (group, table, year, user).
    QString identifier(const QString& name) const;
    // A date (no time) written into SQL text.
    QString dateLiteral(const QDate& d) const;
    QString dateTimeLiteral(const QDateTime& dt) const;
    QString boolLiteral(bool b) const { return QString::fromLatin1(b ? m_b.trueLiteral : m_b.falseLiteral); }
    // Expression casting expr to text.
    QString castText(const QString& expr) const { return pattern(m_b.castText, expr); }
    // expr without leading and trailing spaces.
    QString trim(const QString& expr) const { return pattern(m_b.trim, expr); }
    // The day of a date-time expression.
    QString dayOf(const QString& expr) const { return pattern(m_b.dayOf, expr); }
    // An amount expression in whole tyiyn.
    QString tyiyn(const QString& expr) const { return pattern(m_b.tyiyn, expr); }
    // expr as a filter only, never the index a plan is driven by. SQLite keeps
    // one average per index, so a key nearly every row leaves null looks
    // selective to it; the others keep per-value statistics, which unary plus
    // would blind.
    QString unindexed(const QString& expr) const { return pattern(m_b.unindexed, expr); }
    // INSERT that yields the new identity as a one-row, one-column result
    // (PostgreSQL RETURNING, SQL Server OUTPUT INSERTED); empty = use lastInsertId().
    virtual QString insertReturning(const QString& table, const QStringList& columns,
                                    const QStringList& placeholders, const QString& keyColumn) const = 0;
    // Statement reading back the identity just inserted, when insertReturning() is plain.
    QString lastIdentity() const { return QString::fromLatin1(m_b.lastIdentity); }
    // Statements run once on every new connection.
    QStringList sessionSetup() const;
    // Value as it must be bound on this backend (dates on SQLite are text).
    virtual QVariant bindValue(const QVariant& v) const { return v; }
    // BEGIN statement for a transaction that will write.
    QString beginWrite() const { return QString::fromLatin1(m_b.beginWrite); }
    // Statement that, inside a transaction, holds off every other desk that
    // numbers the orders of this user until the transaction ends; empty where
    // the transaction's own BEGIN already holds the write lock (SQLite).
    QString orderNumberLock(int userId) const;
    // "a cashier's orders of one day" written as the unique order-number
    // indexes write it, so that they serve the number check: login compared
    // without case, p103's day, both as bound parameters (orderDayValue()).
    QString orderSlotCondition(const QString& loginParam, const QString& dayParam) const;
    virtual QVariant orderDayValue(const QDate& day) const { return day; }
    // A call that deletes the row of table whose key is :key and answers how
    // many rows went, where the server deletes for the cashier (PostgreSQL:
    // she holds no DELETE on these tables); empty: a plain DELETE.
    virtual QString serverDeletion(const QString& /*table*/) const { return {}; }
    // Statement that moves a table's identity past the keys written into it
    // explicitly; empty where the next identity follows them by itself.
    QString identityResync(const QString& table, const QString& keyColumn) const;

    static std::unique_ptr<SqlDialect> create(Backend b);

private:
    static QString pattern(const char* p, const QString& expr) { return QString::fromLatin1(p).arg(expr); }
    const DialectBehaviour& m_b;
};

// Storage format of date-times on SQLite: sortable text.
inline QString sqliteDateTimeText(const QDateTime& dt) { return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
