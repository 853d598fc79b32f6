#include "DatasetRows.h"
#include "Collation.h"
#include "DbError.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimer>

namespace {

// A text date-time kept until first read. A midnight one is kept as its date:
// no text on the heap, and no time zone looked up until the value is read.
QVariant keptDateTime(const QVariant& v) {
    const QString t = v.toString();
    const bool midnight = t.size() == 10 || (t.size() == 19 && QStringView(t).sliced(10) == QLatin1String(" 00:00:00"));
    if (!midnight || t[4] != QLatin1Char('-') || t[7] != QLatin1Char('-'))
        return v;
    bool oy = false, om = false, od = false;
    const QDate d(QStringView(t).sliced(0, 4).toInt(&oy), QStringView(t).sliced(5, 2).toInt(&om),
                  QStringView(t).sliced(8, 2).toInt(&od));
    return oy && om && od && d.isValid() ? QVariant(d) : v;
}

// Where a shared text is held: its length at the start of the other field's text.
struct SharedStart {
    qsizetype length = 0;
};

int sharedStartType() {
    static const int id = QMetaType::fromType<SharedStart>().id();
    return id;
}

} // namespace

RowLayout RowLayout::of(const std::vector<std::unique_ptr<Field>>& fields) {
    RowLayout l;
    l.slot.resize(qsizetype(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        const bool integer = fields[i]->type() == FieldType::Integer && fields[i]->kind() != FieldKind::Lookup;
        l.slot[qsizetype(i)] = integer ? -1 - l.ints++ : int(l.stride++);
    }
    return l;
}

QVariant DatasetRows::kept(const Field& f, const QVariant& v) {
    if ((f.type() == FieldType::DateTime || f.type() == FieldType::Date) && v.typeId() == QMetaType::QString)
        return keptDateTime(v);
    return f.convert(v);
}

QVector<int> DatasetRows::columnsOf(const std::vector<std::unique_ptr<Field>>& fields, const QSqlRecord& rec,
                                    const QString& dataset) {
    QHash<QString, int> cols;
    for (int i = rec.count() - 1; i >= 0; --i)
        cols.insert(rec.fieldName(i).toLower(), i);   // a repeated name: the first column
    QVector<int> columnOf(qsizetype(fields.size()), -1);
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& f = *fields[i];
        if (f.kind() != FieldKind::Data)
            continue;
        const auto it = cols.constFind(f.name().toLower());
        if (it == cols.constEnd())
            throw DbError(QStringLiteral("%1: Field '%2' not found").arg(dataset, f.name()));
        columnOf[qsizetype(i)] = *it;
    }
    return columnOf;
}

void DatasetRows::reset(const std::vector<std::unique_ptr<Field>>& fields) {
    m_layout = RowLayout::of(fields);
    m_cells = {};
    m_ints.assign(size_t(m_layout.ints), {});
    m_count = 0;
    m_sharing.clear();
}

bool DatasetRows::isSharedMark(const QVariant& v) const {
    return !m_sharing.isEmpty() && v.typeId() == sharedStartType();
}

QVariant DatasetRows::stored(int raw, int fi) const {
    if (inIntColumn(fi)) {
        const qint64 n = m_ints[size_t(-1 - m_layout.slot[fi])][raw];
        return n == kNoInt ? QVariant() : QVariant(int(n));
    }
    const QVariant& v = cell(raw, fi);
    if (!isSharedMark(v))
        return v;
    for (const auto& [field, within] : m_sharing)
        if (field == fi)
            return cell(raw, within).toString().left(v.value<SharedStart>().length);
    return {};
}

void DatasetRows::set(int raw, int fi, const QVariant& v) {
    for (const auto& [field, within] : std::as_const(m_sharing))
        if (within == fi && cell(raw, field).typeId() == sharedStartType())
            cell(raw, field) = stored(raw, field);
    put(raw, fi, v);
}

QVector<QVariant> DatasetRows::rowValues(int raw, int fieldCount) const {
    QVector<QVariant> values(fieldCount);
    for (int i = 0; i < fieldCount; ++i)
        values[i] = stored(raw, i);
    return values;
}

void DatasetRows::setRowValues(int raw, const QVector<QVariant>& values) const {
    for (int i = 0; i < values.size(); ++i)
        put(raw, i, values[i]);
}

void DatasetRows::shareRow(int raw) {
    for (const auto& [field, within] : std::as_const(m_sharing)) {
        QVariant& v = cell(raw, field);
        const QVariant& w = cell(raw, within);
        if (v.typeId() != QMetaType::QString || w.typeId() != QMetaType::QString || v.isNull())
            continue;
        const QString* text = static_cast<const QString*>(v.constData());
        if (!text->isEmpty() && static_cast<const QString*>(w.constData())->startsWith(*text))
            v = QVariant::fromValue(SharedStart{text->size()});
    }
}

void DatasetRows::appendEmpty() {
    m_cells.resize(m_cells.size() + m_layout.stride);
    for (std::vector<qint64>& c : m_ints)
        c.push_back(kNoInt);
    ++m_count;
}

void DatasetRows::insertEmpty(int raw) {
    m_cells.insert(qsizetype(raw) * m_layout.stride, m_layout.stride, QVariant());
    for (std::vector<qint64>& c : m_ints)
        c.insert(c.begin() + raw, kNoInt);
    ++m_count;
}

void DatasetRows::remove(int raw) {
    m_cells.remove(qsizetype(raw) * m_layout.stride, m_layout.stride);
    for (std::vector<qint64>& c : m_ints)
        c.erase(c.begin() + raw);
    --m_count;
}

void DatasetRows::clear(bool freeWhenIdle) {
    if (freeWhenIdle && QCoreApplication::instance()) {
        auto rows = std::make_shared<std::pair<QVector<QVariant>, std::vector<std::vector<qint64>>>>(
            std::move(m_cells), std::move(m_ints));
        m_cells = {};
        m_ints = {};
        QTimer::singleShot(0, QCoreApplication::instance(), [rows] {
            rows->first = {};
            rows->second = {};
        });
    }
    m_cells.clear();
    m_ints.clear();
    m_ints.resize(size_t(m_layout.ints));
    m_count = 0;
}

void DatasetRows::squeeze() {
    m_cells.squeeze();
    for (std::vector<qint64>& c : m_ints)
        c.shrink_to_fit();
}

void DatasetRows::adopt(FetchedResult&& r) {
    if (r.width != m_layout.stride || qsizetype(r.ints.size()) != m_layout.ints)
        throw DbError(QStringLiteral("rows read elsewhere do not match the fields"));
    if (m_count == 0) {
        m_cells = std::move(r.cells);
        m_ints = std::move(r.ints);
    } else {
        m_cells.reserve(m_cells.size() + r.rows * m_layout.stride);
        std::move(r.cells.begin(), r.cells.begin() + r.rows * m_layout.stride, std::back_inserter(m_cells));
        for (size_t c = 0; c < m_ints.size(); ++c)
            m_ints[c].insert(m_ints[c].end(), r.ints[c].begin(), r.ints[c].end());
    }
    m_count += int(r.rows);
    r = FetchedResult();
}

DatasetRows::Merge DatasetRows::merge(FetchedResult&& rows, const std::vector<std::unique_ptr<Field>>& fields,
                                      int kf, int insertedRaw, const QString& dataset) {
    const int nf = int(fields.size());
    const bool laidOut = rows.inFieldOrder;
    if (laidOut && rows.width != m_layout.stride)
        throw DbError(QStringLiteral("%1: the rest of the rows does not match the first ones").arg(dataset));
    const QVector<int> columnOf = laidOut ? QVector<int>(nf, -1) : columnsOf(fields, rows.record, dataset);
    const auto isData = [&](int i) { return fields[size_t(i)]->kind() == FieldKind::Data; };
    // A fetched row's value of field i as kept here.
    auto fetched = [&](qsizetype row, int i) -> QVariant {
        const int slot = m_layout.slot[i];
        if (laidOut) {
            if (slot >= 0)
                return rows.cells[row * rows.width + slot];
            const qint64 n = rows.ints[size_t(-1 - slot)][size_t(row)];
            return n == kNoInt ? QVariant() : QVariant(int(n));
        }
        if (columnOf[i] < 0)
            return {};
        return kept(*fields[size_t(i)], rows.cells[row * rows.width + columnOf[i]]);
    };
    const bool keyed = kf >= 0 && isData(kf);
    QSet<QString> shown;
    if (keyed)
        for (int raw = 0; raw < m_count; ++raw)
            if (const QVariant k = stored(raw, kf); !k.isNull())
                shown.insert(k.toString());
    QVector<qsizetype> added;
    QHash<QString, qsizetype> readAgain;   // key of a row shown -> its row in the result
    for (qsizetype row = keyed ? 0 : m_count; row < rows.rowCount(); ++row) {
        if (keyed) {
            const QVariant k = fetched(row, kf);
            if (!k.isNull() && shown.contains(k.toString())) {
                readAgain.insert(k.toString(), row);
                continue;
            }
        }
        added.append(row);
    }
    if (!keyed)
        for (qsizetype row = 0; row < qMin(qsizetype(m_count), rows.rowCount()); ++row)
            readAgain.insert(QString::number(row), row);
    auto readAgainOf = [&](int raw) -> qsizetype {
        return readAgain.value(keyed ? stored(raw, kf).toString() : QString::number(raw), -1);
    };
    auto differs = [&](int raw, qsizetype row) {
        for (int i = 0; i < nf; ++i)
            if (isData(i) && !sameValue(stored(raw, i), fetched(row, i)))
                return true;
        return false;
    };
    Merge m;
    m.firstAdded = m_count;
    // The common case: the result starts with the rows shown, in their order,
    // and is taken as it was read.
    m.whole = laidOut && keyed && insertedRaw < 0 && rows.rowCount() >= m_count &&
              added.size() == rows.rowCount() - m_count;
    for (int raw = 0; m.whole && raw < m_count; ++raw)
        m.whole = sameValue(stored(raw, kf), fetched(raw, kf));
    if (m.whole) {
        for (int raw = 0; raw < m_count; ++raw)
            if (differs(raw, raw))
                m.changed.append(raw);
        m_cells = std::move(rows.cells);
        m_ints = std::move(rows.ints);
        m_count = int(rows.rowCount());
        rows = FetchedResult();
        return m;
    }
    for (int raw = 0; raw < m_count; ++raw)
        if (const qsizetype row = raw == insertedRaw ? -1 : readAgainOf(raw); row >= 0 && differs(raw, row))
            m.changed.append(raw);
    QVector<QVector<QVariant>> fresh;
    for (const int raw : std::as_const(m.changed)) {
        QVector<QVariant> v(nf);
        for (int i = 0; i < nf; ++i)
            if (isData(i))
                v[i] = fetched(readAgainOf(raw), i);
        fresh.append(v);
    }
    // Converted into place; a failure leaves the rows as they were.
    const qsizetype before = m_cells.size();
    const qsizetype stride = m_layout.stride;
    try {
        m_cells.reserve(before + added.size() * stride);
        for (std::vector<qint64>& c : m_ints)
            c.reserve(c.size() + size_t(added.size()));
        for (const qsizetype row : std::as_const(added)) {
            m_cells.resize(m_cells.size() + stride);
            QVariant* values = m_cells.data() + m_cells.size() - stride;
            for (int i = 0; i < nf; ++i) {
                const int slot = m_layout.slot[i];
                QVariant v;
                if (isData(i))
                    v = laidOut && slot >= 0 ? std::move(rows.cells[row * rows.width + slot]) : fetched(row, i);
                if (slot < 0)
                    m_ints[size_t(-1 - slot)].push_back(intCell(v));
                else
                    values[slot] = std::move(v);
            }
        }
    } catch (...) {
        m_cells.resize(before);
        for (std::vector<qint64>& c : m_ints)
            c.resize(size_t(m.firstAdded));
        throw;
    }
    m_count += int(added.size());
    for (qsizetype n = 0; n < m.changed.size(); ++n)
        for (int i = 0; i < nf; ++i)
            if (isData(i))
                set(m.changed[n], i, fresh[n][i]);
    rows = FetchedResult();
    return m;
}
