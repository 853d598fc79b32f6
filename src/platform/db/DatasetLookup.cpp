// Lookup fields and Dataset::lookup: a key field's value resolved in another
// dataset through a per-key-field index of its rows, built on first use and
// dropped whenever the rows change.
#include "Dataset.h"

namespace {

// Index key: 3 and 3.0 find the same row, null its own.
QString keyText(const QVariant& v) {
    if (v.isNull() || !v.isValid())
        return QStringLiteral("\x01null");
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
    }
    return v.toString();
}

} // namespace

QVariant Dataset::lookup(const QString& keyFieldName, const QVariant& key, const QString& resultField) const {
    if (!isActive() || key.isNull() || !key.isValid())
        return {};
    const int kf = m_fieldIndex.value(keyFieldName.toLower(), -1);
    const int rf = m_fieldIndex.value(resultField.toLower(), -1);
    if (kf < 0 || rf < 0)
        return {};
    auto& cache = m_lookupCache[keyFieldName.toLower()];
    if (cache.isEmpty() && m_rows.count() > 0) {
        for (int i = m_rows.count() - 1; i >= 0; --i)
            cache.insert(keyText(m_rows.stored(i, kf)), i);
    }
    const auto it = cache.constFind(keyText(key));
    if (it == cache.constEnd())
        return {};
    const Field& f = *m_fields[size_t(rf)];
    if (f.kind() == FieldKind::Lookup) {
        const int row = m_view.indexOf(*it);
        return row >= 0 ? valueAt(row, rf) : QVariant();
    }
    return materialized(*it, rf);
}

void Dataset::invalidateLookupCache() const { m_lookupCache.clear(); }

QVariant Dataset::lookupValue(int raw, const Field& f) const {
    const FieldDef& d = f.def();
    const int kf = m_fieldIndex.value(d.keyField.toLower(), -1);
    if (kf < 0 || !d.lookupDataset)
        return {};
    return d.lookupDataset->lookup(d.lookupKey, m_rows.stored(raw, kf), d.lookupResult);
}
