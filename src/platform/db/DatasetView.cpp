// The visible rows: locate over them, and the sort and filters that make them.
#include "Dataset.h"
#include "Collation.h"
#include "DatasetFilter.h"

#include <algorithm>

bool Dataset::locate(const QString& fields, const QVariantList& values, int options) {
    settleRest();
    checkActive();
    const QStringList names = fields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (names.size() != values.size())
        throw DbError(QStringLiteral("%1: locate needs one value per field").arg(name()));
    QVector<int> idx;
    for (const QString& n : names)
        idx << fieldByName(n.trimmed()).index();
    for (int row = 0; row < m_view.size(); ++row) {
        bool all = true;
        for (int k = 0; k < idx.size() && all; ++k) {
            const QVariant v = valueAt(row, idx[k]);
            const QVariant& want = values[k];
            if (want.isNull() || !want.isValid()) {
                all = v.isNull();
                continue;
            }
            if (v.isNull()) {
                all = false;
                continue;
            }
            if (v.typeId() == QMetaType::QString || want.typeId() == QMetaType::QString) {
                const QString a = v.toString(), b = want.toString();
                const Qt::CaseSensitivity cs = (options & LocateCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
                all = (options & LocatePartialKey) ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
            } else {
                all = sameValue(v, want);
            }
        }
        if (all) {
            moveTo(row);
            return true;
        }
    }
    return false;
}

bool Dataset::rowPasses(int raw) const {
    if (m_filterFn && !m_filterFn(*this, raw))
        return false;
    if (!m_filtered || !m_filterTree)
        return true;
    return m_filterTree->matches([&](const QString& field) { return materialized(raw, fieldByName(field).index()); });
}

QVariant Dataset::sortValue(int raw, int key) const {
    const Field& f = *m_fields[size_t(m_sortKeys[key].field)];
    if (f.kind() == FieldKind::Lookup)
        return lookupValue(raw, f);
    return materialized(raw, m_sortKeys[key].field);
}

void Dataset::rebuildView(int keepRaw) {
    QVector<int> v;
    v.reserve(m_rows.count());
    for (int i = 0; i < m_rows.count(); ++i)
        if (i == m_insertedRaw || rowPasses(i))
            v.append(i);
    if (!m_sortKeys.isEmpty()) {
        // Texts are folded once per row, not once per comparison.
        QVector<QVector<std::u32string>> folded(m_sortKeys.size());
        for (int k = 0; k < m_sortKeys.size(); ++k) {
            const Field& f = *m_fields[size_t(m_sortKeys[k].field)];
            if (f.kind() != FieldKind::Data || (f.type() != FieldType::String && f.type() != FieldType::WideString))
                continue;
            folded[k].resize(m_rows.count());
            for (int raw : std::as_const(v))
                folded[k][raw] = russianSortKey(m_rows.stored(raw, m_sortKeys[k].field).toString());
        }
        std::stable_sort(v.begin(), v.end(), [&](int a, int b) {
            for (int k = 0; k < m_sortKeys.size(); ++k) {
                int c;
                if (!folded[k].isEmpty()) {
                    const int fi = m_sortKeys[k].field;
                    // A shared text is never null: its mark reads as not null too.
                    const bool an = m_rows.cell(a, fi).isNull(), bn = m_rows.cell(b, fi).isNull();
                    if (an || bn)
                        c = an == bn ? 0 : (an ? -1 : 1);
                    else
                        c = folded[k][a].compare(folded[k][b]);
                    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
                } else {
                    c = compareValues(sortValue(a, k), sortValue(b, k));
                }
                if (c != 0)
                    return m_sortKeys[k].desc ? c > 0 : c < 0;
            }
            return false;
        });
    }
    m_view = std::move(v);
    if (keepRaw >= 0) {
        const int pos = int(m_view.indexOf(keepRaw));
        m_cur = pos >= 0 ? pos : (m_view.isEmpty() ? -1 : 0);
    } else if (m_cur >= m_view.size()) {
        m_cur = m_view.isEmpty() ? -1 : 0;
    }
    if (controlsDisabled())
        m_resetPending = true;
    else
        emit reset();
}

void Dataset::setSort(const QString& sort) {
    settleRest();
    QVector<SortKey> keys;
    for (const QString& part : sort.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringList w = part.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty())
            continue;
        bool desc = false;
        if (w.size() > 1) {
            desc = w.last().compare(QLatin1String("DESC"), Qt::CaseInsensitive) == 0;
            if (desc || w.last().compare(QLatin1String("ASC"), Qt::CaseInsensitive) == 0)
                w.removeLast();
        }
        QString n = w.join(QLatin1Char(' '));
        if (n.startsWith(QLatin1Char('[')) && n.endsWith(QLatin1Char(']')))
            n = n.mid(1, n.size() - 2);
        keys.append({fieldByName(n).index(), desc});
    }
    m_sort = sort;
    m_sortKeys = keys;
    if (isActive()) {
        const int raw = rawRow();
        rebuildView(raw);
        if (!controlsDisabled())
            emit currentChanged(m_cur);
    }
}

void Dataset::setFilter(const QString& filter) {
    settleRest();
    if (filter.trimmed().isEmpty()) {
        m_filterTree.reset();
    } else {
        m_filterTree = std::make_shared<DatasetFilter>(filter);
    }
    m_filterText = filter;
    if (isActive() && m_filtered) {
        const int raw = rawRow();
        rebuildView(raw);
        if (!controlsDisabled())
            emit currentChanged(m_cur);
        fireScroll();
    }
}

void Dataset::setFiltered(bool on) {
    settleRest();
    if (m_filtered == on)
        return;
    m_filtered = on;
    if (isActive()) {
        const int raw = rawRow();
        rebuildView(raw);
        if (!controlsDisabled())
            emit currentChanged(m_cur);
        fireScroll();
    }
}

void Dataset::setFilterFunction(std::function<bool(const Dataset&, int)> f) {
    settleRest();
    m_filterFn = std::move(f);
    if (isActive()) {
        const int raw = rawRow();
        rebuildView(raw);
    }
}
