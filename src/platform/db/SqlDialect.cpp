#include "SqlDialect.h"

#include <QRegularExpression>

namespace {

QString quoteDouble(const QString& name) {
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}

QString insertPlain(const QString& table, const QStringList& columns, const QStringList& placeholders) {
    if (columns.isEmpty())
        return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(table, columns.join(QStringLiteral(", ")), placeholders.join(QStringLiteral(", ")));
}

class SqliteDialect : public SqlDialect {
public:
    Backend backend() const override { return Backend::SQLite; }
    QString name() const override { return QStringLiteral("SQLite"); }
    QString selectTop(int n, const QString& body) const override {
        return QStringLiteral("SELECT %1 LIMIT %2").arg(body).arg(n);
    }
    // GETDATE() is registered on the connection and follows the workstation clock.
    QString now() const override { return QStringLiteral("GETDATE()"); }
    // like() is replaced on the connection by a Unicode case-folding one.
    QString likeCI(const QString& e, const QString& p) const override { return e + QStringLiteral(" LIKE ") + p; }
    bool likeCIUsesIndex() const override { return false; }
    QString nameCollation() const override { return QStringLiteral(" COLLATE russian"); }
    QString quoteIdentifier(const QString& n) const override { return quoteDouble(n); }
    QString dateLiteral(const QDate& d) const override {
        return QLatin1Char('\'') + d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00'");
    }
    QString dateTimeLiteral(const QDateTime& dt) const override {
        return QLatin1Char('\'') + sqliteDateTimeText(dt) + QLatin1Char('\'');
    }
    QString castText(const QString& e) const override { return QStringLiteral("CAST(%1 AS TEXT)").arg(e); }
    QString unindexed(const QString& e) const override { return QLatin1Char('+') + e; }
    QString insertReturning(const QString& t, const QStringList& c, const QStringList& p, const QString&) const override {
        return insertPlain(t, c, p);
    }
    QString lastIdentity() const override { return QStringLiteral("SELECT last_insert_rowid()"); }
    QStringList sessionSetup() const override { return {}; }
    QVariant bindValue(const QVariant& v) const override {
        switch (v.typeId()) {
        case QMetaType::QDateTime: return v.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(sqliteDateTimeText(v.toDateTime()));
        case QMetaType::QDate:
            return v.isNull() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(v.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00"));
        case QMetaType::Bool: return v.isNull() ? QVariant(QMetaType(QMetaType::Int)) : QVariant(v.toBool() ? 1 : 0);
        default: return v;
        }
    }
    // IMMEDIATE takes the write lock at once, so two desks never deadlock on upgrade.
    QString beginWrite() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
    // The file has one writer at a time: the write transaction's own lock is
    // the numbering lock; this writes nothing and only makes sure it is held.
    // BEGIN IMMEDIATE has taken the database's write lock already.
    QString orderNumberLock(int) const override { return {}; }
    QString orderSlotCondition(const QString& login, const QString& day) const override {
        return QStringLiteral("ZKR_USER = %1 COLLATE NOCASE AND date(p103) = %2").arg(login, day);
    }
    QVariant orderDayValue(const QDate& day) const override { return day.toString(QStringLiteral("yyyy-MM-dd")); }
};

class PostgresDialect : public SqlDialect {
public:
    Backend backend() const override { return Backend::PostgreSQL; }
    QString name() const override { return QStringLiteral("PostgreSQL"); }
    QString selectTop(int n, const QString& body) const override {
        return QStringLiteral("SELECT %1 LIMIT %2").arg(body).arg(n);
    }
    QString now() const override { return QStringLiteral("zkr_now()"); }
    QString pinNow() const override { return QStringLiteral("SELECT set_config('zkr.now', :t, false)"); }
    // LIKE is case-sensitive on PostgreSQL, so it is ILIKE there.
    QString likeCI(const QString& e, const QString& p) const override { return e + QStringLiteral(" ILIKE ") + p; }
    QString nameCollation() const override { return QStringLiteral(" COLLATE \"ru-x-icu\""); }
    QString quoteIdentifier(const QString& n) const override { return quoteDouble(n); }
    QString dateLiteral(const QDate& d) const override {
        return QStringLiteral("DATE '") + d.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\'');
    }
    QString dateTimeLiteral(const QDateTime& dt) const override {
        return QStringLiteral("TIMESTAMP '") + dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\'');
    }
    QString castText(const QString& e) const override { return QStringLiteral("CAST(%1 AS TEXT)").arg(e); }
    QString insertReturning(const QString& t, const QStringList& c, const QStringList& p, const QString& key) const override {
        return insertPlain(t, c, p) + QStringLiteral(" RETURNING ") + key;
    }
    QString lastIdentity() const override { return {}; }
    QStringList sessionSetup() const override { return {QStringLiteral("SET DateStyle = 'ISO, DMY'")}; }
    QVariant bindValue(const QVariant& v) const override {
        if (v.typeId() == QMetaType::Bool && !v.isNull())
            return v.toBool() ? 1 : 0;
        return v;
    }
    QString beginWrite() const override { return QStringLiteral("BEGIN"); }
    // A lock per user, released by COMMIT or ROLLBACK; no table is locked.
    QString orderNumberLock(int userId) const override {
        return QStringLiteral("SELECT zkr_lock_order_numbers(%1)").arg(userId);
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
    QString orderSlotCondition(const QString& login, const QString& day) const override {
        return QStringLiteral("lower(zkr_user) = lower(%1) AND (p103::date) = %2").arg(login, day);
    }
};

class SqlServerDialect : public SqlDialect {
public:
    Backend backend() const override { return Backend::SqlServer; }
    QString name() const override { return QStringLiteral("SQL Server"); }
    QString selectTop(int n, const QString& body) const override {
        return QStringLiteral("SELECT TOP(%1) %2").arg(n).arg(body);
    }
    QString now() const override { return QStringLiteral("dbo.zkr_now()"); }
    QString pinNow() const override {
        return QStringLiteral("EXEC sp_set_session_context @key = N'zkr.now', @value = :t");
    }
    // The server's _CI_ collation already compares without case.
    QString likeCI(const QString& e, const QString& p) const override { return e + QStringLiteral(" LIKE ") + p; }
    QString nameCollation() const override { return {}; }
    QString quoteIdentifier(const QString& n) const override {
        QString s = n;
        s.replace(QLatin1Char(']'), QLatin1String("]]"));
        return QLatin1Char('[') + s + QLatin1Char(']');
    }
    // yyyyMMdd is read the same under every DATEFORMAT.
    QString dateLiteral(const QDate& d) const override {
        return QLatin1Char('\'') + d.toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('\'');
    }
    QString dateTimeLiteral(const QDateTime& dt) const override {
        return QLatin1Char('\'') + dt.toString(QStringLiteral("yyyyMMdd HH:mm:ss")) + QLatin1Char('\'');
    }
    QString castText(const QString& e) const override { return QStringLiteral("CAST(%1 AS NVARCHAR(4000))").arg(e); }
    QString insertReturning(const QString& t, const QStringList& c, const QStringList& p, const QString& key) const override {
        if (c.isEmpty())
            return QStringLiteral("INSERT INTO %1 OUTPUT INSERTED.%2 DEFAULT VALUES").arg(t, key);
        return QStringLiteral("INSERT INTO %1 (%2) OUTPUT INSERTED.%3 VALUES (%4)")
            .arg(t, c.join(QStringLiteral(", ")), key, p.join(QStringLiteral(", ")));
    }
    QString lastIdentity() const override { return {}; }
    // SQL Server keeps no lock timeout per login: each session sets the 5 s
    // a desk waits for a lock on the other backends.
    QStringList sessionSetup() const override {
        return {QStringLiteral("SET DATEFORMAT dmy"), QStringLiteral("SET LOCK_TIMEOUT 5000")};
    }
    QVariant bindValue(const QVariant& v) const override {
        if (v.typeId() == QMetaType::Bool && !v.isNull())
            return v.toBool() ? 1 : 0;
        return v;
    }
    QString beginWrite() const override { return QStringLiteral("BEGIN TRANSACTION"); }
    // An application lock per user, owned by the transaction.
    QString orderNumberLock(int userId) const override {
        return QStringLiteral("DECLARE @r int; EXEC @r = sp_getapplock @Resource = 'zkr-order-%1', "
                              "@LockMode = 'Exclusive', @LockOwner = 'Transaction'")
            .arg(userId);
    }
    // Matched to the persisted p103_day column of the order-number index.
    QString orderSlotCondition(const QString& login, const QString& day) const override {
        return QStringLiteral("ZKR_USER = %1 AND CAST(p103 AS date) = %2").arg(login, day);
    }
};

} // namespace

std::unique_ptr<SqlDialect> SqlDialect::create(Backend b) {
    switch (b) {
    case Backend::SQLite: return std::make_unique<SqliteDialect>();
    case Backend::PostgreSQL: return std::make_unique<PostgresDialect>();
    case Backend::SqlServer: return std::make_unique<SqlServerDialect>();
    }
    return nullptr;
}

QString SqlDialect::identifier(const QString& name) const {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString l = name.toLower();
    if (!plain.match(name).hasMatch() || l == QLatin1String("group") || l == QLatin1String("table") ||
        l == QLatin1String("year") || l == QLatin1String("user"))
        return quoteIdentifier(name);
    return name;
}
