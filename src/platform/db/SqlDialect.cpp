#include "SqlDialect.h"

#include <QRegularExpression>

namespace {

// SQLite: one file, no server, no logins; what it lacks the connection
// registers (GETDATE, a Unicode like(), the russian collation).
constexpr DialectBehaviour kSqlite{
    .backend = Backend::SQLite,
    .name = "SQLite",
    .quoteOpen = "\"",
    .quoteClose = "\"",
    .trueLiteral = "1",
    .falseLiteral = "0",
    .selectTop = "SELECT %2 LIMIT %1",
    // Registered on the connection; follows the workstation clock.
    .now = "GETDATE()",
    // The clock is the client's.
    .pinNow = "",
    // like() is replaced on the connection by a Unicode case-folding one.
    .likeOperator = "LIKE",
    .nameCollation = " COLLATE russian",
    // BINARY is SQLite's own order.
    .codeCollation = "",
    // Dates are kept as sortable text with their time.
    .dateLiteral = "'%1 00:00:00'",
    .dateFormat = "yyyy-MM-dd",
    .dateTimeLiteral = "'%1'",
    .dateTimeFormat = "yyyy-MM-dd HH:mm:ss",
    .castText = "CAST(%1 AS TEXT)",
    .trim = "TRIM(%1)",
    // The first ten characters of the stored text are the day.
    .dayOf = "substr(%1, 1, 10)",
    .tyiyn = "CAST(ROUND(%1 * 100) AS INTEGER)",
    // Unary plus keeps the column from choosing the index.
    .unindexed = "+%1",
    .lastIdentity = "SELECT last_insert_rowid()",
    .sessionSetup = "",
    // IMMEDIATE takes the write lock at once, so two desks never deadlock on upgrade.
    .beginWrite = "BEGIN IMMEDIATE",
    // The file has one writer at a time: BEGIN IMMEDIATE has taken the
    // database's write lock already, and that is the numbering lock.
    .orderNumberLock = "",
    .orderSlotCondition = "ZKR_USER = %1 COLLATE NOCASE AND date(p103) = %2",
    // A rowid follows the greatest key by itself.
    .identityResync = "",
    // Prepared single-row inserts on a local file are as fast as any.
    .rowsPerInsert = 1,
    .fileDatabase = true,
    .roles = false,
    .cashierRoles = false,
    .procedures = nullptr,
};

// PostgreSQL: the procedures are functions of the database (postgres.sql).
constexpr ProcedureTexts kPostgresProcedures{
    .getUser = "SELECT sql_login, sql_password, id_user, pass_state, message, version "
               "FROM get_user(:a1, :a2, :a3, :a4, :a5, :a6, :a7, :a8, :a9)",
    .facultiesForUser = "SELECT * FROM getfacultyfromkassaforuser(:id_user)",
    .getNum = "SELECT p104 FROM getnum(:date, :id_user, :income, :id_v_opl)",
    .getThreeNums = "SELECT p104 FROM getthreenums(:date, :id_user, :income, :list)",
    .doAutoRecepted = "SELECT doautorecepted(:id_abiturient, :id_speciality, :id_rate, :id_a_year)",
    .doAutoReceptedIsCall = true,
    .orderPrint = "SELECT copy_no, order_text FROM zkr_order_print(:kind, :id, :source, :login)",
    .closeDay = "SELECT * FROM zkr_close_day(:kassa, CAST(:day AS date), CAST(:counted AS bigint), "
                ":detail, :comment, :login)",
    .reopenDay = "SELECT zkr_reopen_day(:kassa, CAST(:day AS date), :reason, :senior, :digest, :login)",
    .bankConfirm = "SELECT zkr_bank_confirm(:line, :kassa, :faculty, :year, :speciality, :rate, :group, :uslug, "
                   ":v_opl, CAST(:at AS timestamp), :osnovanie, :primech, :login)",
};

constexpr DialectBehaviour kPostgres{
    .backend = Backend::PostgreSQL,
    .name = "PostgreSQL",
    .quoteOpen = "\"",
    .quoteClose = "\"",
    .trueLiteral = "1",
    .falseLiteral = "0",
    .selectTop = "SELECT %2 LIMIT %1",
    .now = "zkr_now()",
    .pinNow = "SELECT set_config('zkr.now', :t, false)",
    // LIKE is case-sensitive on PostgreSQL, so it is ILIKE there.
    .likeOperator = "ILIKE",
    .nameCollation = " COLLATE \"ru-x-icu\"",
    .codeCollation = " COLLATE \"C\"",
    .dateLiteral = "DATE '%1'",
    .dateFormat = "yyyy-MM-dd",
    .dateTimeLiteral = "TIMESTAMP '%1'",
    .dateTimeFormat = "yyyy-MM-dd HH:mm:ss",
    .castText = "CAST(%1 AS TEXT)",
    .trim = "TRIM(%1)",
    .dayOf = "CAST(%1 AS date)",
    .tyiyn = "CAST(FLOOR(%1 * 100 + 0.5) AS bigint)",
    // Per-value statistics: unary plus would only blind the planner.
    .unindexed = "%1",
    // RETURNING answers the key.
    .lastIdentity = "",
    .sessionSetup = "SET DateStyle = 'ISO, DMY'",
    .beginWrite = "BEGIN",
    // A lock per user, released by COMMIT or ROLLBACK; no table is locked.
    .orderNumberLock = "SELECT zkr_lock_order_numbers(%1)",
    .orderSlotCondition = "lower(zkr_user) = lower(%1) AND (p103::date) = %2",
    // A serial's sequence knows nothing of keys written past it.
    .identityResync = "SELECT setval(pg_get_serial_sequence('%1', '%2'), (SELECT MAX(%2) FROM %1))",
    .rowsPerInsert = 64,
    .fileDatabase = false,
    .roles = true,
    .cashierRoles = true,
    .procedures = &kPostgresProcedures,
};

// SQL Server: stored procedures of the database (mssql.sql), called with EXEC.
constexpr ProcedureTexts kSqlServerProcedures{
    .getUser = "EXEC GET_USER :a1, :a2, :a3, :a4, :a5, :a6, :a7, :a8, :a9",
    .facultiesForUser = "EXEC GetFacultyFromKassaForUser :id_user",
    .getNum = "EXEC GetNum :date, :id_user, :income, :id_v_opl",
    .getThreeNums = "EXEC GetThreeNums :date, :id_user, :income, :list",
    .doAutoRecepted = "EXEC DoAutoRecepted @id_abiturient = :id_abiturient, "
                      "@id_speciality = :id_speciality, @id_rate = :id_rate, "
                      "@id_a_year = :id_a_year",
    .doAutoReceptedIsCall = false,
    .orderPrint = "EXEC zkr_order_print :kind, :id, :source, :login",
    .closeDay = "EXEC zkr_close_day :kassa, :day, :counted, :detail, :comment, :login",
    .reopenDay = "EXEC zkr_reopen_day :kassa, :day, :reason, :senior, :digest, :login",
    .bankConfirm = "EXEC zkr_bank_confirm :line, :kassa, :faculty, :year, :speciality, :rate, :group, :uslug, "
                   ":v_opl, :at, :osnovanie, :primech, :login",
};

constexpr DialectBehaviour kSqlServer{
    .backend = Backend::SqlServer,
    .name = "SQL Server",
    .quoteOpen = "[",
    .quoteClose = "]",
    .trueLiteral = "1",
    .falseLiteral = "0",
    .selectTop = "SELECT TOP(%1) %2",
    .now = "dbo.zkr_now()",
    .pinNow = "EXEC sp_set_session_context @key = N'zkr.now', @value = :t",
    // The server's _CI_ collation already compares without case.
    .likeOperator = "LIKE",
    // The database's own collation sorts names.
    .nameCollation = "",
    .codeCollation = " COLLATE Latin1_General_BIN2",
    // yyyyMMdd is read the same under every DATEFORMAT.
    .dateLiteral = "'%1'",
    .dateFormat = "yyyyMMdd",
    .dateTimeLiteral = "'%1'",
    .dateTimeFormat = "yyyyMMdd HH:mm:ss",
    .castText = "CAST(%1 AS NVARCHAR(4000))",
    // TRIM() came only with SQL Server 2017.
    .trim = "LTRIM(RTRIM(%1))",
    .dayOf = "CAST(%1 AS date)",
    .tyiyn = "CAST(FLOOR(%1 * 100 + 0.5) AS bigint)",
    .unindexed = "%1",
    // OUTPUT INSERTED answers the key.
    .lastIdentity = "",
    // SQL Server keeps no lock timeout per login: each session sets the 5 s
    // a desk waits for a lock on the other backends.
    .sessionSetup = "SET DATEFORMAT dmy;SET LOCK_TIMEOUT 5000",
    .beginWrite = "BEGIN TRANSACTION",
    // An application lock per user, owned by the transaction.
    .orderNumberLock = "DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'zkr-order-%1', "
                       "@LockMode = 'Exclusive', @LockOwner = 'Transaction'",
    // Matched to the persisted p103_day column of the order-number index.
    .orderSlotCondition = "ZKR_USER = %1 AND CAST(p103 AS date) = %2",
    // An identity column moves past explicit keys by itself.
    .identityResync = "",
    // At most 2,100 parameters a statement.
    .rowsPerInsert = 64,
    .fileDatabase = false,
    .roles = true,
    // Its logins are the server administrator's.
    .cashierRoles = false,
    .procedures = &kSqlServerProcedures,
};

// Table and column names go in as given, so any quoting must be done beforehand. Columns and
// placeholders must run in the same order.
QString insertPlain(const QString& table, const QStringList& columns, const QStringList& placeholders) {
    // An empty column list needs its own form, because "() VALUES ()" is a syntax error on SQLite
    // and PostgreSQL.
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

class SqliteDialect : public SqlDialect {
public:
    SqliteDialect() : SqlDialect(kSqlite) {}
    // like() is a function here: no index serves it.
    bool likeCIUsesIndex() const override { return false; }
    QString insertReturning(const QString& t, const QStringList& c, const QStringList& p, const QString&) const override {
        return insertPlain(t, c, p);
    }
    QVariant bindValue(const QVariant& v) const override {
        switch (v.typeId()) {
        case QMetaType::QDateTime: return v.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(sqliteDateTimeText(v.toDateTime()));
        case QMetaType::QDate:
            return v.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(v.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00"));
        case QMetaType::Bool: return v.isNull() ? QVariant(QMetaType(QMetaType::Int)) : QVariant(v.toBool() ? 1 : 0);
        default: return v;
        }
    }
    QVariant orderDayValue(const QDate& day) const override { return day.toString(QStringLiteral("yyyy-MM-dd")); }
};

class PostgresDialect : public SqlDialect {
public:
    PostgresDialect() : SqlDialect(kPostgres) {}
    QString insertReturning(const QString& t, const QStringList& c, const QStringList& p, const QString& key) const override {
        return insertPlain(t, c, p) + QStringLiteral(" RETURNING ") + key;
    }
    QVariant bindValue(const QVariant& v) const override {
        if (v.typeId() == QMetaType::Bool && !v.isNull())
            return v.toBool() ? 1 : 0;
        return v;
    }
    // The tables postgres.sql's zkr_delete_row deletes from.
    QString serverDeletion(const QString& table) const override {
        static const QStringList tables = {QStringLiteral("payment"), QStringLiteral("expense"),
                                           QStringLiteral("t_residentsettlings"), QStringLiteral("shet"),
                                           QStringLiteral("uslugi")};
        const QString t = table.toLower();
        if (!tables.contains(t))
            return {};
        return QStringLiteral("SELECT zkr_delete_row('%1', :key)").arg(t);
    }
};

class SqlServerDialect : public SqlDialect {
public:
    SqlServerDialect() : SqlDialect(kSqlServer) {}
    QString insertReturning(const QString& t, const QStringList& c, const QStringList& p, const QString& key) const override {
        if (c.isEmpty())
            return QStringLiteral("INSERT INTO %1 OUTPUT INSERTED.%2 DEFAULT VALUES").arg(t, key);
        return QStringLiteral("INSERT INTO %1 (%2) OUTPUT INSERTED.%3 VALUES (%4)")
            .arg(t, c.join(QStringLiteral(", ")), key, p.join(QStringLiteral(", ")));
    }
    QVariant bindValue(const QVariant& v) const override {
        if (v.typeId() == QMetaType::Bool && !v.isNull())
            return v.toBool() ? 1 : 0;
        return v;
    }
};

} // namespace

const DialectBehaviour& SqlDialect::behaviourOf(Backend b) {
    switch (b) {
    case Backend::SQLite: return kSqlite;
    case Backend::PostgreSQL: return kPostgres;
    case Backend::SqlServer: return kSqlServer;
    }
    return kSqlite;
}

// Each call makes a new object that the caller owns. A value outside the enum ends in the null
// pointer after the switch.
std::unique_ptr<SqlDialect> SqlDialect::create(Backend b) {
    switch (b) {
    case Backend::SQLite: return std::make_unique<SqliteDialect>();
    case Backend::PostgreSQL: return std::make_unique<PostgresDialect>();
    case Backend::SqlServer: return std::make_unique<SqlServerDialect>();
    }
    return nullptr;
}

QString SqlDialect::selectTop(int n, const QString& body) const {
    return QString::fromLatin1(m_b.selectTop).arg(QString::number(n), body);
}

QString SqlDialect::likeCI(const QString& e, const QString& p) const {
    return e + QLatin1Char(' ') + QLatin1String(m_b.likeOperator) + QLatin1Char(' ') + p;
}

QString SqlDialect::quoteIdentifier(const QString& name) const {
    const QString close = QString::fromLatin1(m_b.quoteClose);
    QString n = name;
    n.replace(close, close + close);
    return QString::fromLatin1(m_b.quoteOpen) + n + close;
}

QString SqlDialect::identifier(const QString& name) const {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString l = name.toLower();
    // The reserved words are compared in lower case, so "Year" is quoted as well, with its
    // spelling kept. On PostgreSQL that matters: a quoted name is matched by exact case, while a
    // bare one is folded to lower case.
    if (!plain.match(name).hasMatch() || l == QLatin1String("group") || l == QLatin1String("table") ||
        l == QLatin1String("year") || l == QLatin1String("user"))
        return quoteIdentifier(name);
    return name;
}

QString SqlDialect::dateLiteral(const QDate& d) const {
    return QString::fromLatin1(m_b.dateLiteral).arg(d.toString(QString::fromLatin1(m_b.dateFormat)));
}

QString SqlDialect::dateTimeLiteral(const QDateTime& dt) const {
    return QString::fromLatin1(m_b.dateTimeLiteral).arg(dt.toString(QString::fromLatin1(m_b.dateTimeFormat)));
}

QStringList SqlDialect::sessionSetup() const {
    return QString::fromLatin1(m_b.sessionSetup).split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString SqlDialect::orderNumberLock(int userId) const {
    const QString p = QString::fromLatin1(m_b.orderNumberLock);
    return p.isEmpty() ? p : p.arg(userId);
}

QString SqlDialect::orderSlotCondition(const QString& login, const QString& day) const {
    return QString::fromLatin1(m_b.orderSlotCondition).arg(login, day);
}

QString SqlDialect::identityResync(const QString& table, const QString& keyColumn) const {
    const QString p = QString::fromLatin1(m_b.identityResync);
    return p.isEmpty() ? p : p.arg(table.toLower(), keyColumn.toLower());
}
