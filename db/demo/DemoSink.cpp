#include "DemoSink.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <stdexcept>

void execOrThrow(QSqlDatabase& db, const QString& sql)
{
    // The message takes just the first 600 characters of the statement, since a batch INSERT can
    // carry a thousand rows.
    QSqlQuery q(db);
    if (!q.exec(sql))
        throw std::runtime_error(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql.left(600)).toStdString());
}

void createLoginRole(QSqlDatabase& db, const QString& role, const QString& password, const QString& group)
{
    execOrThrow(db, QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '%1') "
                                   "THEN CREATE ROLE %1 LOGIN; END IF; END $$").arg(role));
    execOrThrow(db, QStringLiteral("ALTER ROLE %1 WITH LOGIN PASSWORD %2").arg(role, PgSink::literal(password)));
    execOrThrow(db, QStringLiteral("GRANT %1 TO %2").arg(group, role));
    execOrThrow(db, QStringLiteral("SELECT zkr_admit_login(%1)").arg(PgSink::literal(role)));
}

int DemoSink::table(const QString& name, const QStringList& columns)
{
    // The table must be in the list before registered runs, because SqliteSink reads its name and
    // columns from there.
    m_tables.append({name, columns, 0});
    registered(int(m_tables.size()) - 1);
    return int(m_tables.size()) - 1;
}

// An unregistered name gives 0, just like an empty table. On PostgreSQL the count includes rows
// still in the buffer.
qint64 DemoSink::rowCount(const QString& name) const
{
    for (const auto& t : m_tables)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return t.rows;
    return 0;
}

static QVariant sqliteValue(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    default:
        return v;
    }
}

void SqliteSink::registered(int t)
{
    const auto& tab = m_tables[t];
    QStringList marks;
    for (int i = 0; i < tab.columns.size(); ++i)
        marks << QStringLiteral("?");
    // Prepared once per table, so row only binds and executes. Three columns give VALUES (?, ?,
    // ?).
    auto q = std::make_unique<QSqlQuery>(m_db);
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(tab.name, tab.columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    if (!q->prepare(sql))
        throw std::runtime_error(QStringLiteral("%1\n%2").arg(q->lastError().text(), sql).toStdString());
    m_queries.push_back(std::move(q));
}

void SqliteSink::row(int t, const QVariantList& values)
{
    QSqlQuery& q = *m_queries[t];
    // Values bind by position and must follow the column order given to table.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, sqliteValue(values[i]));
    if (!q.exec())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(m_tables[t].name, q.lastError().text()).toStdString());
    ++m_tables[t].rows;
}

QString PgSink::literal(const QVariant& v)
{
    if (v.isNull())
        return QStringLiteral("NULL");
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(v.toLongLong());
    // Written as an integer, which PostgreSQL does not assign to a boolean column by itself.
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
        // 17 significant digits let a double read back as exactly the same value.
        return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QDateTime:
        return QLatin1Char('\'') + v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\'');
    case QMetaType::QDate:
        return QLatin1Char('\'') + v.toDate().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\'');
    default: {
        QString s = v.toString();
        // Doubling keeps a quote inside the literal: O'Neil becomes 'O''Neil'.
        s.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + s + QLatin1Char('\'');
    }
    }
}

void PgSink::registered(int)
{
    m_buffers.append(QString());
    m_pending.append(0);
}

void PgSink::row(int t, const QVariantList& values)
{
    QString& b = m_buffers[t];
    b += m_pending[t] == 0 ? QStringLiteral("(") : QStringLiteral(",\n(");
    for (int i = 0; i < values.size(); ++i) {
        if (i)
            b += QLatin1Char(',');
        b += literal(values[i]);
    }
    b += QLatin1Char(')');
    ++m_tables[t].rows;
    // One full table flushes all of them, so buffered parent rows reach the server before the
    // children that refer to them.
    if (++m_pending[t] >= m_batch)
        flushAll();
}

void PgSink::flushAll()
{
    for (int t = 0; t < m_tables.size(); ++t) {
        // An INSERT with an empty VALUES list would be a syntax error.
        if (m_pending[t] == 0)
            continue;
        const auto& tab = m_tables[t];
        execOrThrow(m_db, QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                              .arg(tab.name, tab.columns.join(QStringLiteral(", ")), m_buffers[t]));
        m_buffers[t].clear();
        m_pending[t] = 0;
    }
}
