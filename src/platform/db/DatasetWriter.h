#pragma once
#include "Connection.h"
#include "Field.h"

#include <QVector>
#include <memory>
#include <vector>

// The SQL a dataset sends for its current row to the update table: UPDATE
// of the changed columns only, INSERT with the identity read back, DELETE
// by key. Columns the table lacks (lookups, calculated, joined) are left out.
class DatasetWriter {
public:
    using Fields = std::vector<std::unique_ptr<Field>>;

    DatasetWriter(Connection& c, const QString& datasetName, const QString& table, const QString& keyField);

    // keyIndex: the key field's index, -1 when the dataset has none.
    void update(const Fields& fields, const QVector<QVariant>& original, const QVector<QVariant>& values, int keyIndex);
    // Returns the new identity.
    qint64 insert(const Fields& fields, const QVector<QVariant>& values, int keyIndex);
    void remove(const QVariant& key);

private:
    bool belongs(const Field& f, const QStringList& tableCols) const;

    Connection& m_conn;
    QString m_name, m_table, m_keyField;
};
