/*
 * Builds the SQL for one dataset row and sends it through the connection. Rows arrive as vectors
 * indexed by Field::index(); belongs() decides which of those fields reach the table. Values
 * travel as bound parameters, while table and column names become part of the text. update() and
 * remove() find their row by the key alone and throw DbError when no row was touched.
 */
#include "DatasetWriter.h"
#include "Collation.h"

#include <QRegularExpression>

namespace {

// Quotes a name that is no plain ASCII identifier, such as p23-1, or that is one of four words
// taken as reserved; others stay bare.
QString columnSql(const SqlDialect& d, const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    const QString l = name.toLower();
    if (!plain.match(name).hasMatch() || l == QLatin1String("group") || l == QLatin1String("table") ||
        l == QLatin1String("year") || l == QLatin1String("user"))
        return d.quoteIdentifier(name);
    return name;
}

} // namespace

DatasetWriter::DatasetWriter(Connection& c, const QString& datasetName, const QString& table, const QString& keyField)
    : m_conn(c), m_name(datasetName), m_table(table), m_keyField(keyField) {}

// The field name is lower-cased before the search, so tableCols must hold lower-case names.
bool DatasetWriter::belongs(const Field& f, const QStringList& tableCols) const {
    return f.kind() == FieldKind::Data && tableCols.contains(f.name().toLower());
}

void DatasetWriter::update(const Fields& fields, const QVector<QVariant>& original, const QVector<QVariant>& values,
                           int kf) {
    const SqlDialect& d = m_conn.dialect();
    const QStringList tableCols = m_conn.tableColumns(m_table);
    QStringList sets;
    QVariantMap params;
    for (const auto& f : fields) {
        if (!belongs(*f, tableCols) || f->index() == kf)
            continue;
        if (sameValue(original[f->index()], values[f->index()]))
            continue;
        // Parameters are named by field index because a column name may not be usable as a
        // placeholder: field 4 becomes :p4, which cannot clash with :key.
        const QString p = QStringLiteral("p%1").arg(f->index());
        sets << columnSql(d, f->name()) + QStringLiteral(" = :") + p;
        params.insert(p, values[f->index()]);
    }
    // An unchanged row sends nothing, and a missing key field is an error only when there is
    // something to write.
    if (sets.isEmpty())
        return;
    if (kf < 0)
        throw DbError(QStringLiteral("%1: key field '%2' not found").arg(m_name, m_keyField));
    params.insert(QStringLiteral("key"), original[kf]);
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :key")
                            .arg(m_table, sets.join(QStringLiteral(", ")), columnSql(d, m_keyField));
    const int n = m_conn.exec(sql, params);
    if (n == 0)
        throw DbError(QStringLiteral("Row cannot be located for updating. Some values may have been changed since it was last read."), sql);
}

qint64 DatasetWriter::insert(const Fields& fields, const QVector<QVariant>& values, int kf) {
    const QStringList tableCols = m_conn.tableColumns(m_table);
    QVariantMap row;
    for (const auto& f : fields) {
        if (!belongs(*f, tableCols))
            continue;
        if (f->index() == kf && values[kf].isNull())
            continue;   // identity
        // Null columns are left out of the INSERT, so the table's own defaults apply to them.
        if (values[f->index()].isNull())
            continue;
        row.insert(f->name(), values[f->index()]);
    }
    return m_conn.insert(m_table, row, m_keyField);
}

void DatasetWriter::remove(const QVariant& key) {
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = :key").arg(m_table, columnSql(m_conn.dialect(), m_keyField));
    const int n = m_conn.exec(sql, {{QStringLiteral("key"), key}});
    if (n == 0)
        throw DbError(QStringLiteral("Row cannot be located for deleting. Some values may have been changed since it was last read."), sql);
}
