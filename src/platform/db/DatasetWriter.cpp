#include "DatasetWriter.h"
#include "Collation.h"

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
        const QString p = QStringLiteral("p%1").arg(f->index());
        sets << d.identifier(f->name()) + QStringLiteral(" = :") + p;
        params.insert(p, values[f->index()]);
    }
    if (sets.isEmpty())
        return;
    if (kf < 0)
        throw DbError(QStringLiteral("%1: key field '%2' not found").arg(m_name, m_keyField));
    params.insert(QStringLiteral("key"), original[kf]);
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :key")
                            .arg(m_table, sets.join(QStringLiteral(", ")), d.identifier(m_keyField));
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
    if (m_conn.deleteRow(m_table, m_keyField, key) == 0)
        throw DbError(QStringLiteral("Row cannot be located for deleting. Some values may have been changed since it was last read."),
                      QStringLiteral("DELETE FROM %1").arg(m_table));
}
