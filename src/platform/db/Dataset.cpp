#include "Dataset.h"
#include "Collation.h"
#include "DatasetFilter.h"
#include "DatasetWriter.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlField>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QSqlRecord>
#include <algorithm>

namespace {

FieldType typeOf(const QSqlField& f) {
    switch (f.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::UChar:
        return FieldType::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QDateTime:
    case QMetaType::QTime:
        return FieldType::DateTime;
    case QMetaType::QString:
        return FieldType::String;
    default:
        return FieldType::Unknown;
    }
}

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

// ---------------------------------------------------------------- dataset

Dataset::Dataset(Connection* connection, const QString& name, QObject* parent) : QObject(parent), m_conn(connection) {
    setObjectName(name);
}

Dataset::~Dataset() {
    // An open under way elsewhere is waited for: its thread must be done before we go.
    if (m_pendingOpen) {
        auto finish = std::move(m_pendingOpen);
        m_pendingOpen = nullptr;
        finish(false);
    }
    for (const auto& r : m_readers)
        if (r->rows.valid())
            r->rows.wait();
}

void Dataset::setSql(const QString& sql) {
    if (isActive() || m_pendingOpen)
        close();
    m_sql = sql;
    m_firstSql.clear();
}

void Dataset::setTable(const QString& table, const QString& keyField, const QString& orderBy) {
    setSql(QStringLiteral("SELECT * FROM ") + table + (orderBy.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + orderBy));
    setUpdateTable(table, keyField);
}

void Dataset::setParam(const QString& name, const QVariant& value) { m_params.insert(name, value); }

QVariant Dataset::param(const QString& name) const {
    for (auto it = m_params.begin(); it != m_params.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

void Dataset::setUpdateTable(const QString& table, const QString& keyField) {
    m_updateTable = table;
    m_keyField = keyField;
}

Field& Dataset::addField(const FieldDef& def) {
    if (isActive())
        throw DbError(QStringLiteral("%1: fields cannot be added while open").arg(name()));
    if (!m_declared) {
        m_fields.clear();
        m_fieldIndex.clear();
        m_declared = true;
    }
    const int idx = int(m_fields.size());
    m_fields.push_back(std::make_unique<Field>(this, idx, def));
    m_fieldIndex.insert(def.name.toLower(), idx);
    return *m_fields.back();
}

void Dataset::shareText(const QString& field, const QString& within) {
    if (isActive())
        throw DbError(QStringLiteral("%1: texts cannot be shared while open").arg(name()));
    m_shares.append({field, within});
}

QVector<int> Dataset::slotsOf(const std::vector<std::unique_ptr<Field>>& fields, qsizetype* stride, int* ints) {
    QVector<int> slot(qsizetype(fields.size()));
    *stride = 0;
    *ints = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // A data or calculated integer field holds an int or nothing (Field::convert).
        const bool integer = fields[i]->type() == FieldType::Integer && fields[i]->kind() != FieldKind::Lookup;
        slot[qsizetype(i)] = integer ? -1 - (*ints)++ : int((*stride)++);
    }
    return slot;
}

void Dataset::appendRowCells() {
    m_cells.resize(m_cells.size() + m_stride);
    for (std::vector<qint64>& c : m_ints)
        c.push_back(kNoInt);
}

void Dataset::insertRowCells(int raw) {
    m_cells.insert(qsizetype(raw) * m_stride, m_stride, QVariant());
    for (std::vector<qint64>& c : m_ints)
        c.insert(c.begin() + raw, kNoInt);
}

QVariant Dataset::stored(int raw, int fi) const {
    if (inIntColumn(fi)) {
        const qint64 n = m_ints[size_t(-1 - m_slot[fi])][raw];
        return n == kNoInt ? QVariant() : QVariant(int(n));
    }
    const QVariant& v = cell(raw, fi);
    if (m_sharing.isEmpty() || v.typeId() != sharedStartType())
        return v;
    for (const auto& [field, within] : m_sharing)
        if (field == fi)
            return cell(raw, within).toString().left(v.value<SharedStart>().length);
    return {};
}

void Dataset::setCell(int raw, int fi, const QVariant& v) {
    for (const auto& [field, within] : std::as_const(m_sharing))
        if (within == fi && cell(raw, field).typeId() == sharedStartType())
            cell(raw, field) = stored(raw, field);
    putCell(raw, fi, v);
}

void Dataset::shareTexts() {
    m_sharing.clear();
    for (const auto& [field, within] : std::as_const(m_shares)) {
        const Field* f = findField(field);
        const Field* w = findField(within);
        const auto text = [](const Field* x) {
            return x->type() == FieldType::String || x->type() == FieldType::WideString;
        };
        if (!f || !w || f == w || f->kind() != FieldKind::Data || !text(f) || !text(w))
            throw DbError(QStringLiteral("%1: text of '%2' cannot be shared with '%3'").arg(name(), field, within));
        m_sharing.append({f->index(), w->index()});
    }
}

void Dataset::shareRow(int raw) {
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

Field& Dataset::addDataField(const QString& n, FieldType type, int size, bool readOnly, const QString& displayFormat) {
    FieldDef d;
    d.name = n;
    d.type = type;
    d.size = size;
    d.readOnly = readOnly;
    d.displayFormat = displayFormat;
    return addField(d);
}

Field& Dataset::addLookupField(const QString& n, const QString& keyField, Dataset* lookup, const QString& lookupKey,
                               const QString& lookupResult, int size) {
    FieldDef d;
    d.name = n;
    d.kind = FieldKind::Lookup;
    d.type = FieldType::String;
    d.size = size;
    d.keyField = keyField;
    d.lookupDataset = lookup;
    d.lookupKey = lookupKey;
    d.lookupResult = lookupResult;
    d.readOnly = true;
    return addField(d);
}

Field& Dataset::addCalculatedField(const QString& n, FieldType type, int size) {
    FieldDef d;
    d.name = n;
    d.kind = FieldKind::Calculated;
    d.type = type;
    d.size = size;
    return addField(d);
}

void Dataset::checkActive() const {
    if (!isActive())
        throw DbError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(name()));
}

void Dataset::checkBrowse() const {
    checkActive();
    if (m_state != DatasetState::Browse)
        throw DbError(QStringLiteral("%1: Dataset not in browse mode").arg(name()));
}

void Dataset::buildFieldsFromRecord(const QSqlRecord& rec, QVector<int>* columnOf) {
    columnOf->clear();
    if (!m_declared) {
        m_fields.clear();
        m_fieldIndex.clear();
        for (int i = 0; i < rec.count(); ++i) {
            FieldDef d;
            d.name = rec.fieldName(i);
            if (m_fieldIndex.contains(d.name.toLower()))
                continue;   // a repeated column name: the first one wins
            d.type = typeOf(rec.field(i));
            if (!m_keyField.isEmpty() && d.name.compare(m_keyField, Qt::CaseInsensitive) == 0)
                d.readOnly = true;
            const int idx = int(m_fields.size());
            m_fields.push_back(std::make_unique<Field>(this, idx, d));
            m_fieldIndex.insert(d.name.toLower(), idx);
        }
    }
    QHash<QString, int> cols;
    for (int i = rec.count() - 1; i >= 0; --i)
        cols.insert(rec.fieldName(i).toLower(), i);
    for (auto& f : m_fields) {
        if (f->kind() != FieldKind::Data) {
            columnOf->append(-1);
            continue;
        }
        const auto it = cols.constFind(f->name().toLower());
        if (it == cols.constEnd())
            throw DbError(QStringLiteral("%1: Field '%2' not found").arg(name(), f->name()));
        columnOf->append(*it);
    }
}

FetchedResult FetchedResult::fetch(Connection& c, const QString& sql, const QVariantMap& params) {
    QSqlQuery q = c.run(sql, params);
    if (!q.isSelect())
        throw DbError(QStringLiteral("CommandText does not return a result set"), sql);
    FetchedResult r;
    r.record = q.record();
    const int n = r.record.count();
    r.width = n;
    while (q.next()) {
        ++r.rows;
        for (int i = 0; i < n; ++i)
            r.cells.append(q.value(i));
    }
    return r;
}

void Dataset::setPendingOpen(std::function<void(bool)> finish) {
    if (m_pendingOpen) {
        auto previous = std::move(m_pendingOpen);
        m_pendingOpen = nullptr;
        previous(false);
    }
    m_pendingOpen = std::move(finish);
}

void Dataset::settlePendingOpen() {
    if (!m_pendingOpen)
        return;
    auto finish = std::move(m_pendingOpen);
    m_pendingOpen = nullptr;
    finish(true);
}

void Dataset::open() {
    if (m_pendingOpen) {
        settlePendingOpen();
        if (isActive())
            return;
    }
    if (isActive())
        return;
    openWith(m_sql);
}

void Dataset::openWith(const QString& sql) {
    if (!m_conn)
        throw DbError(QStringLiteral("%1: no connection").arg(name()));
    if (m_sql.trimmed().isEmpty())
        throw DbError(QStringLiteral("%1: CommandText does not return a result set").arg(name()));
    if (beforeOpen)
        beforeOpen(*this);
    QSqlQuery q = m_conn->run(sql, m_params);
    if (!q.isSelect())
        throw DbError(QStringLiteral("%1: CommandText does not return a result set").arg(name()), sql);
    openRows(q.record(), [&q] { return q.next(); }, [&q](int c) { return q.value(c); });
}

void Dataset::openFirstRows(const QString& firstSql, int limit) {
    close();
    m_firstSql = firstSql;
    openWith(firstSql);
    if (m_rowCount < limit)
        return;   // that was all of it
    const ConnectionInfo info = m_conn->info();
    // Another connection would not see this one's uncommitted rows, nor a
    // database that lives only in this connection.
    const bool shared = !m_conn->inTransaction() &&
                        !(info.backend == Backend::SQLite &&
                          (info.database.isEmpty() || info.database.contains(QLatin1String(":memory:"))));
    auto rest = std::make_shared<RestRead>();
    m_rest = rest;
    if (!shared) {
        settleRest();   // read on this connection now
        return;
    }
    // Started once the caller is done: the first rows of its other lists are
    // read, and the window painted, without a second reader beside them.
    QTimer::singleShot(0, this, [this, weak = std::weak_ptr<RestRead>(rest)] {
        if (auto r = weak.lock())
            startRest(r);
    });
}

std::future<FetchedResult> Dataset::readElsewhere(const QString& sql, const QVariantMap& params,
                                                 std::function<void()> done) {
    const ConnectionInfo info = m_conn->info();
    return std::async(std::launch::async, [this, info, sql, params, done = std::move(done)] {
        // Told on this dataset's thread once done, whatever the outcome.
        struct Notify {
            Dataset* ds;
            std::function<void()> done;
            ~Notify() { QMetaObject::invokeMethod(ds, done, Qt::QueuedConnection); }
        } notify{this, done};
        Connection c;
        c.open(info);
        return fetchAhead(c, sql, params);
    });
}

void Dataset::startRest(const std::shared_ptr<RestRead>& rest) {
    if (m_rest != rest || rest->rows.valid())
        return;
    try {
        rest->rows = readElsewhere(m_sql, m_params, [this, weak = std::weak_ptr<RestRead>(rest)] {
            if (auto r = weak.lock())
                restArrived(r);
        });
    } catch (const std::system_error&) {
        settleRest();   // no thread to spare: read on this connection
        return;
    }
    std::erase_if(m_readers, [](const std::shared_ptr<RestRead>& r) {
        return !r->rows.valid() || r->rows.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    m_readers.push_back(rest);
}

void Dataset::restArrived(const std::shared_ptr<RestRead>& rest) {
    if (m_rest != rest)
        return;   // closed or opened again meanwhile: these rows are not wanted
    if (m_state != DatasetState::Browse || controlsDisabled()) {
        QTimer::singleShot(100, this, [this, weak = std::weak_ptr<RestRead>(rest)] {
            if (auto r = weak.lock())
                restArrived(r);
        });
        return;
    }
    FetchedResult rows;
    try {
        rows = rest->rows.get();
    } catch (...) {
        return;   // read again on this connection when needed, whose error the caller shows
    }
    m_rest.reset();
    installRest(std::move(rows));
}

void Dataset::settleRest() {
    if (!m_rest)
        return;
    const std::shared_ptr<RestRead> rest = std::move(m_rest);
    m_rest.reset();
    FetchedResult rows;
    bool read = false;
    if (rest->rows.valid()) {
        try {
            rows = rest->rows.get();
            read = true;
        } catch (...) {
            // The second connection failed: this one reads them, or says why.
        }
    }
    if (!read)
        rows = fetchAhead(*m_conn, m_sql, m_params);
    installRest(std::move(rows));
}

// The whole result joins the first rows without reopening: the rows shown
// stay where they are, as the cashier left them (a cell being edited, the
// rows selected, the current row), and the rows they lacked follow in the
// result's order. Nothing is opened, closed or scrolled to.
void Dataset::installRest(FetchedResult&& rows) {
    if (!isActive())
        return;
    const int nf = int(m_fields.size());
    const bool laidOut = rows.inFieldOrder && m_declared;
    if (laidOut && rows.width != m_stride)
        throw DbError(QStringLiteral("%1: the rest of the rows does not match the first ones").arg(name()));
    QVector<int> columnOf(nf, -1);
    if (!laidOut)
        for (int i = 0; i < nf; ++i) {
            if (m_fields[size_t(i)]->kind() != FieldKind::Data)
                continue;
            columnOf[i] = rows.record.indexOf(m_fields[size_t(i)]->name());
            if (columnOf[i] < 0)
                throw DbError(QStringLiteral("%1: Field '%2' not found").arg(name(), m_fields[size_t(i)]->name()));
        }
    // A fetched row's value of field i as this dataset keeps it.
    auto fetched = [&](qsizetype row, int i) -> QVariant {
        const int slot = m_slot[i];
        if (laidOut) {
            if (slot >= 0)
                return rows.cells[row * rows.width + slot];
            const qint64 n = rows.ints[size_t(-1 - slot)][size_t(row)];
            return n == kNoInt ? QVariant() : QVariant(int(n));
        }
        if (columnOf[i] < 0)
            return {};
        const Field& f = *m_fields[size_t(i)];
        const QVariant& v = rows.cells[row * rows.width + columnOf[i]];
        if (slot >= 0 && (f.type() == FieldType::DateTime || f.type() == FieldType::Date) && v.typeId() == QMetaType::QString)
            return keptDateTime(v);
        return f.convert(v);
    };
    // The rows already here, by key; without a key the result's first rows are theirs.
    const int kf = m_fieldIndex.value(m_keyField.toLower(), -1);
    const bool keyed = kf >= 0 && m_fields[size_t(kf)]->kind() == FieldKind::Data;
    QSet<QString> shown;
    if (keyed)
        for (int raw = 0; raw < m_rowCount; ++raw)
            if (const QVariant k = stored(raw, kf); !k.isNull())
                shown.insert(k.toString());
    QVector<qsizetype> added;
    QHash<QString, qsizetype> readAgain;   // key of a row shown -> its row in the result
    for (qsizetype row = keyed ? 0 : m_rowCount; row < rows.rowCount(); ++row) {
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
        for (qsizetype row = 0; row < qMin(qsizetype(m_rowCount), rows.rowCount()); ++row)
            readAgain.insert(QString::number(row), row);
    auto readAgainOf = [&](int raw) -> qsizetype {
        return readAgain.value(keyed ? stored(raw, kf).toString() : QString::number(raw), -1);
    };
    auto differs = [&](int raw, qsizetype row) {
        for (int i = 0; i < nf; ++i)
            if (m_fields[size_t(i)]->kind() == FieldKind::Data && !sameValue(stored(raw, i), fetched(row, i)))
                return true;
        return false;
    };
    const int firstRaw = m_rowCount;
    QVector<int> changed;   // rows shown that the result has otherwise: changed meanwhile
    // The common case: the result starts with the rows shown, in their order,
    // and is taken as it was read.
    bool prefix = laidOut && keyed && m_insertedRaw < 0 && rows.rowCount() >= m_rowCount &&
                  added.size() == rows.rowCount() - m_rowCount;
    for (int raw = 0; prefix && raw < m_rowCount; ++raw)
        prefix = sameValue(stored(raw, kf), fetched(raw, kf));
    if (prefix) {
        for (int raw = 0; raw < m_rowCount; ++raw)
            if (differs(raw, raw))
                changed.append(raw);
        m_cells = std::move(rows.cells);
        m_ints = std::move(rows.ints);
        m_rowCount = int(rows.rowCount());
    } else {
        // The rows shown take what the result has for them.
        for (int raw = 0; raw < m_rowCount; ++raw)
            if (const qsizetype row = raw == m_insertedRaw ? -1 : readAgainOf(raw); row >= 0 && differs(raw, row))
                changed.append(raw);
        QVector<QVector<QVariant>> fresh;
        for (const int raw : std::as_const(changed)) {
            QVector<QVariant> v(nf);
            for (int i = 0; i < nf; ++i)
                if (m_fields[size_t(i)]->kind() == FieldKind::Data)
                    v[i] = fetched(readAgainOf(raw), i);
            fresh.append(v);
        }
        // Converted into place; a failure leaves the rows as they were.
        const qsizetype before = m_cells.size();
        try {
            m_cells.reserve(before + added.size() * m_stride);
            for (std::vector<qint64>& c : m_ints)
                c.reserve(c.size() + size_t(added.size()));
            for (const qsizetype row : std::as_const(added)) {
                m_cells.resize(m_cells.size() + m_stride);
                QVariant* values = m_cells.data() + m_cells.size() - m_stride;
                for (int i = 0; i < nf; ++i) {
                    const int slot = m_slot[i];
                    QVariant v;
                    if (m_fields[size_t(i)]->kind() == FieldKind::Data)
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
                c.resize(size_t(firstRaw));
            throw;
        }
        m_rowCount += int(added.size());
        for (qsizetype n = 0; n < changed.size(); ++n)
            for (int i = 0; i < nf; ++i)
                if (m_fields[size_t(i)]->kind() == FieldKind::Data)
                    setCell(changed[n], i, fresh[n][i]);
    }
    rows = FetchedResult();
    auto finishRow = [this](int raw) {
        calcRow(raw);
        if (!m_sharing.isEmpty())
            shareRow(raw);
    };
    if (!prefix)
        for (const int raw : std::as_const(changed))
            finishRow(raw);
    for (int raw = prefix ? 0 : firstRaw; raw < m_rowCount; ++raw)
        finishRow(raw);
    if (!controlsDisabled())
        for (const int raw : std::as_const(changed))
            if (const int pos = int(m_view.indexOf(raw)); pos >= 0)
                emit rowChanged(pos);
    invalidateLookupCache();
    if (added.isEmpty())
        return;
    m_eof = false;
    if (!m_sortKeys.isEmpty()) {
        // A sort of our own puts them among the rows shown.
        rebuildView(rawRow());
        if (!controlsDisabled())
            emit currentChanged(m_cur);
        return;
    }
    QVector<int> visible;
    for (int raw = firstRaw; raw < m_rowCount; ++raw)
        if (rowPasses(raw))
            visible.append(raw);
    if (visible.isEmpty())
        return;
    if (controlsDisabled()) {
        m_view.append(visible);
        m_resetPending = true;
        return;
    }
    const int first = int(m_view.size());
    emit rowsAboutToBeAppended(first, first + int(visible.size()) - 1);
    m_view.append(visible);
    emit rowsAppended();
}

void Dataset::open(FetchedResult&& result) {
    if (isActive())
        return;
    if (beforeOpen)
        beforeOpen(*this);
    FetchedResult r = std::move(result);
    if (r.inFieldOrder && m_declared) {
        // Converted where they were read: the rows become ours as they are.
        QVector<int> columnOf;
        buildFieldsFromRecord(r.record, &columnOf);
        int ints = 0;
        m_slot = slotsOf(m_fields, &m_stride, &ints);
        m_rowCount = int(r.rowCount());
        m_cells = std::move(r.cells);
        m_ints = std::move(r.ints);
        finishOpen(false);
        return;
    }
    const qsizetype n = r.rowCount();
    qsizetype row = -1;
    // Each fetched value is dropped once taken: its text is never held twice.
    openRows(r.record,
             [&] {
                 if (row >= 0)
                     for (qsizetype c = 0; c < r.width; ++c)
                         r.cells[row * r.width + c] = QVariant();
                 if (++row < n)
                     return true;
                 r.cells = {};
                 return false;
             },
             [&](int c) { return r.cells[row * r.width + c]; });
}

void Dataset::openRows(const QSqlRecord& rec, const std::function<bool()>& next,
                       const std::function<QVariant(int)>& value) {
    QVector<int> columnOf;
    buildFieldsFromRecord(rec, &columnOf);
    const bool sqliteDates = m_conn && m_conn->dialect().backend() == Backend::SQLite && !m_declared;
    clearRows();
    const int nf = int(m_fields.size());
    int ints = 0;
    m_slot = slotsOf(m_fields, &m_stride, &ints);
    m_ints.assign(size_t(ints), {});
    const int* slotOf = m_slot.constData();
    const int* columns = columnOf.constData();
    std::vector<qint64>* intColumns = m_ints.data();
    while (next()) {
        const qsizetype at = m_cells.size();
        m_cells.resize(at + m_stride);
        QVariant* values = m_cells.data() + at;
        ++m_rowCount;
        for (int i = 0; i < nf; ++i) {
            const int c = columns[i];
            const int slot = slotOf[i];
            if (c < 0) {
                if (slot < 0)
                    intColumns[-1 - slot].push_back(kNoInt);
                continue;
            }
            const Field& f = *m_fields[size_t(i)];
            const QVariant v = value(c);
            // Text date-times are converted on first read: building a local
            // QDateTime costs microseconds, and most rows are never read.
            if (slot < 0)
                intColumns[-1 - slot].push_back(intCell(f.convert(v)));
            else if ((f.type() == FieldType::DateTime || f.type() == FieldType::Date) && v.typeId() == QMetaType::QString)
                values[slot] = keptDateTime(v);
            else
                values[slot] = f.convert(v);
        }
    }
    m_cells.squeeze();
    for (std::vector<qint64>& c : m_ints)
        c.shrink_to_fit();
    finishOpen(sqliteDates);
}

FetchedResult Dataset::fetchAhead(Connection& c, const QString& sql, const QVariantMap& params) const {
    if (!m_declared)
        return FetchedResult::fetch(c, sql, params);
    QSqlQuery q = c.run(sql, params);
    if (!q.isSelect())
        throw DbError(QStringLiteral("%1: CommandText does not return a result set").arg(name()), sql);
    FetchedResult r;
    r.record = q.record();
    r.inFieldOrder = true;
    const int nf = int(m_fields.size());
    int ints = 0;
    const QVector<int> slot = slotsOf(m_fields, &r.width, &ints);
    r.ints.assign(size_t(ints), {});
    QVector<int> columnOf(nf, -1);
    for (int i = 0; i < nf; ++i) {
        const Field& f = *m_fields[size_t(i)];
        if (f.kind() != FieldKind::Data)
            continue;
        columnOf[i] = r.record.indexOf(f.name());
        if (columnOf[i] < 0)
            throw DbError(QStringLiteral("%1: Field '%2' not found").arg(name(), f.name()));
    }
    while (q.next()) {
        const qsizetype at = r.cells.size();
        r.cells.resize(at + r.width);
        ++r.rows;
        QVariant* values = r.cells.data() + at;
        for (int i = 0; i < nf; ++i) {
            const int col = columnOf[i];
            if (col < 0) {
                if (slot[i] < 0)
                    r.ints[size_t(-1 - slot[i])].push_back(kNoInt);
                continue;
            }
            const Field& f = *m_fields[size_t(i)];
            const QVariant v = q.value(col);
            if (slot[i] < 0)
                r.ints[size_t(-1 - slot[i])].push_back(intCell(f.convert(v)));
            else if ((f.type() == FieldType::DateTime || f.type() == FieldType::Date) && v.typeId() == QMetaType::QString)
                values[slot[i]] = keptDateTime(v);
            else
                values[slot[i]] = f.convert(v);
        }
    }
    // Not squeezed: that copies the whole array while it is held. Its spare
    // room, beyond the last row, is mapped but never touched.
    return r;
}

void Dataset::finishOpen(bool sqliteDates) {
    const int nf = int(m_fields.size());
    if (sqliteDates) {
        // SQLite keeps date-times as text; a text column that reads as one becomes one.
        static const QRegularExpression dt(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        for (int i = 0; i < nf; ++i) {
            Field& f = *m_fields[size_t(i)];
            if (f.type() != FieldType::String && f.type() != FieldType::Unknown)
                continue;
            bool seen = false, all = true;
            for (int raw = 0; raw < m_rowCount; ++raw) {
                const QVariant& v = cell(raw, i);
                if (v.isNull())
                    continue;
                seen = true;
                if (v.typeId() != QMetaType::QString || !dt.match(v.toString()).hasMatch()) {
                    all = false;
                    break;
                }
            }
            if (seen && all)
                f.m_def.type = FieldType::DateTime;   // values convert on first read
        }
    }
    m_state = DatasetState::Browse;
    // Lookup datasets open with their owner.
    for (auto& f : m_fields)
        if (f->kind() == FieldKind::Lookup && f->def().lookupDataset && !f->def().lookupDataset->isActive())
            f->def().lookupDataset->open();
    invalidateLookupCache();
    // Shared row by row: the two texts of every row are never held at once.
    shareTexts();
    for (int i = 0; i < m_rowCount; ++i) {
        calcRow(i);
        if (!m_sharing.isEmpty())
            shareRow(i);
    }
    m_cur = -1;
    rebuildView();
    m_cur = m_view.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_view.isEmpty();
    emit opened();
    emit stateChanged(m_state);
    if (afterOpen)
        afterOpen(*this);
    fireScroll();
}

void Dataset::close(bool freeRowsWhenIdle) {
    // Freeing a long list's values takes tens of milliseconds: the window
    // going on to its next list need not wait for it.
    m_freeLater = freeRowsWhenIdle;
    const auto reset = qScopeGuard([this] { m_freeLater = false; });
    m_rest.reset();   // its thread finishes on its own; the rows are dropped
    if (m_pendingOpen) {
        auto finish = std::move(m_pendingOpen);
        m_pendingOpen = nullptr;
        finish(false);
    }
    if (!isActive())
        return;
    if (beforeClose)
        beforeClose(*this);
    clearRows();
    m_view.clear();
    m_cur = -1;
    m_eof = m_bof = true;
    m_insertedRaw = -1;
    m_original.clear();
    m_state = DatasetState::Inactive;
    invalidateLookupCache();
    if (!m_declared) {
        m_fields.clear();
        m_fieldIndex.clear();
    }
    emit closed();
    emit stateChanged(m_state);
    if (afterClose)
        afterClose(*this);
}

void Dataset::requery() {
    QVariant key;
    if (isActive() && !m_keyField.isEmpty() && findField(m_keyField) && m_cur >= 0)
        key = fieldByName(m_keyField).value();
    close();
    open();
    if (key.isValid() && !key.isNull())
        locate(m_keyField, key);
}

int Dataset::recordCount() const { return isActive() ? int(m_view.size()) : 0; }

void Dataset::fireScroll() {
    if (afterScroll)
        afterScroll(*this);
}

void Dataset::setCursor(int row, bool fire) {
    checkActive();
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        post();
    const int n = int(m_view.size());
    if (n == 0) {
        m_cur = -1;
        return;
    }
    row = std::clamp(row, 0, n - 1);
    if (row == m_cur)
        return;
    if (fire && beforeScroll)
        beforeScroll(*this);
    m_cur = row;
    if (!controlsDisabled())
        emit currentChanged(m_cur);
    if (fire)
        fireScroll();
}

void Dataset::moveTo(int row) {
    m_bof = m_eof = false;
    setCursor(row);
    if (m_view.isEmpty())
        m_bof = m_eof = true;
}

void Dataset::first() {
    settleRest();
    checkActive();
    setCursor(0);
    m_bof = true;
    m_eof = m_view.isEmpty();
}

void Dataset::last() {
    settleRest();
    checkActive();
    setCursor(int(m_view.size()) - 1);
    m_eof = true;
    m_bof = m_view.isEmpty();
}

void Dataset::next() {
    checkActive();
    if (m_cur + 1 >= m_view.size()) {
        if (m_state != DatasetState::Browse)
            post();
        m_eof = true;
        return;
    }
    m_bof = false;
    setCursor(m_cur + 1);
    m_eof = false;
}

void Dataset::prior() {
    checkActive();
    if (m_cur <= 0) {
        m_bof = true;
        return;
    }
    m_eof = false;
    setCursor(m_cur - 1);
    m_bof = false;
}

Field* Dataset::findField(const QString& n) const {
    const auto it = m_fieldIndex.constFind(n.toLower());
    return it == m_fieldIndex.constEnd() ? nullptr : m_fields[size_t(*it)].get();
}

Field& Dataset::fieldByName(const QString& n) const {
    Field* f = findField(n);
    if (!f)
        throw DbError(QStringLiteral("%1: Field '%2' not found").arg(name(), n));
    return *f;
}

QStringList Dataset::fieldNames() const {
    QStringList l;
    for (const auto& f : m_fields)
        l << f->name();
    return l;
}

QVariant Dataset::valueAt(int row, int fi) const {
    if (row < 0 || row >= m_view.size() || fi < 0 || fi >= int(m_fields.size()))
        return {};
    const int raw = m_view[row];
    return m_fields[size_t(fi)]->kind() == FieldKind::Lookup ? rawValueAt(raw, fi) : materialized(raw, fi);
}

QVariant Dataset::materialized(int raw, int fi) const {
    if (inIntColumn(fi))
        return stored(raw, fi);
    QVariant& v = cell(raw, fi);
    if (!m_sharing.isEmpty() && v.typeId() == sharedStartType())
        return stored(raw, fi);
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QDate) {
        const FieldType t = m_fields[size_t(fi)]->type();
        if (t == FieldType::DateTime || t == FieldType::Date)
            v = m_fields[size_t(fi)]->convert(v);
    }
    return v;
}

QVariant Dataset::valueAt(int row, const QString& field) const { return valueAt(row, fieldByName(field).index()); }

QVariant Dataset::rawValueAt(int raw, int fi) const {
    const Field& f = *m_fields[size_t(fi)];
    if (f.kind() == FieldKind::Lookup)
        return lookupValue(raw, f);
    return stored(raw, fi);
}

QVariant Dataset::currentValue(int fi) const {
    const int raw = rawRow();
    if (raw < 0)
        return {};
    return m_fields[size_t(fi)]->kind() == FieldKind::Lookup ? rawValueAt(raw, fi) : materialized(raw, fi);
}

QVariant Dataset::currentRawValue(int fi) const {
    const int raw = rawRow();
    return raw < 0 ? QVariant() : rawValueAt(raw, fi);
}

QVariant Dataset::currentOldValue(int fi) const {
    if (m_inCalc)
        return currentValue(fi);
    if (m_cur < 0 || m_view.isEmpty())
        return {};
    if ((m_state == DatasetState::Edit || m_state == DatasetState::Insert) && fi < m_original.size() &&
        m_fields[size_t(fi)]->kind() == FieldKind::Data)
        return m_original[fi];
    return valueAt(m_cur, fi);
}

void Dataset::setCurrentValue(int fi, const QVariant& v) {
    checkActive();
    Field& f = *m_fields[size_t(fi)];
    if (f.kind() == FieldKind::Calculated) {
        if (!m_inCalc)
            throw DbError(QStringLiteral("%1: Field '%2' cannot be modified").arg(name(), f.name()));
        const int raw = rawRow();
        if (raw >= 0)
            setCell(raw, fi, f.convert(v));
        return;
    }
    if (f.kind() == FieldKind::Lookup)
        throw DbError(QStringLiteral("%1: Field '%2' cannot be modified").arg(name(), f.name()));
    if (m_state == DatasetState::Browse)
        edit();
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert)
        throw DbError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(name()));
    const int raw = rawRow();
    if (raw < 0)
        return;
    setCell(raw, fi, f.type() == FieldType::Unknown ? v : f.convert(v));
    if (!controlsDisabled())
        emit rowChanged(m_cur);
}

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
    v.reserve(m_rowCount);
    for (int i = 0; i < m_rowCount; ++i)
        if (i == m_insertedRaw || rowPasses(i))
            v.append(i);
    if (!m_sortKeys.isEmpty()) {
        // Texts are folded once per row, not once per comparison.
        QVector<QVector<std::u32string>> folded(m_sortKeys.size());
        for (int k = 0; k < m_sortKeys.size(); ++k) {
            const Field& f = *m_fields[size_t(m_sortKeys[k].field)];
            if (f.kind() != FieldKind::Data || (f.type() != FieldType::String && f.type() != FieldType::WideString))
                continue;
            folded[k].resize(m_rowCount);
            for (int raw : std::as_const(v))
                folded[k][raw] = russianSortKey(stored(raw, m_sortKeys[k].field).toString());
        }
        std::stable_sort(v.begin(), v.end(), [&](int a, int b) {
            for (int k = 0; k < m_sortKeys.size(); ++k) {
                int c;
                if (!folded[k].isEmpty()) {
                    const int fi = m_sortKeys[k].field;
                    // A shared text is never null: its mark reads as not null too.
                    const bool an = cell(a, fi).isNull(), bn = cell(b, fi).isNull();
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

void Dataset::calcRow(int raw) {
    if (!onCalcFields || raw < 0)
        return;
    bool any = false;
    for (const auto& f : m_fields)
        any = any || f->kind() == FieldKind::Calculated;
    if (!any)
        return;
    // Calculated fields are computed with the row as the current one.
    m_calcRaw = raw;
    m_inCalc = true;
    try {
        onCalcFields(*this);
    } catch (...) {
        m_inCalc = false;
        throw;
    }
    m_inCalc = false;
}

void Dataset::setState(DatasetState s) {
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void Dataset::edit() {
    settleRest();
    checkActive();
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        return;
    if (m_readOnly)
        throw DbError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(name()));
    if (m_view.isEmpty()) {
        append();
        return;
    }
    if (beforeEdit) {
        try {
            beforeEdit(*this);
        } catch (const DbError& e) {
            if (onEditError)
                onEditError(*this, e);
            throw;
        }
    }
    for (int i = 0; i < fieldCount(); ++i)
        materialized(rawRow(), i);
    m_original = rowValues(rawRow());
    setState(DatasetState::Edit);
    if (afterEdit)
        afterEdit(*this);
}

void Dataset::append() {
    settleRest();
    checkActive();
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        post();
    if (m_readOnly)
        throw DbError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(name()));
    if (beforeInsert)
        beforeInsert(*this);   // AbortAction refuses silently
    appendRowCells();
    m_insertedRaw = m_rowCount++;
    m_original = QVector<QVariant>(fieldCount());
    m_view.append(m_insertedRaw);
    m_cur = int(m_view.size()) - 1;
    m_bof = m_eof = false;
    setState(DatasetState::Insert);
    if (!controlsDisabled()) {
        emit rowInserted(m_cur);
        emit currentChanged(m_cur);
    }
    if (afterInsert)
        afterInsert(*this);
}

bool Dataset::isModified() const {
    if (m_state == DatasetState::Insert)
        return true;
    if (m_state != DatasetState::Edit)
        return false;
    const int raw = rawRow();
    for (int i = 0; i < m_original.size(); ++i)
        if (m_fields[size_t(i)]->kind() == FieldKind::Data && !sameValue(m_original[i], stored(raw, i)))
            return true;
    return false;
}

void Dataset::writeRow() {
    if (m_updateTable.isEmpty())
        throw DbError(QStringLiteral("%1: no table to write to").arg(name()));
    DatasetWriter writer(*m_conn, name(), m_updateTable, m_keyField);
    const int raw = rawRow();
    const int kf = m_fieldIndex.value(m_keyField.toLower(), -1);
    if (m_state == DatasetState::Edit) {
        writer.update(m_fields, m_original, rowValues(raw), kf);
        return;
    }
    const qint64 id = writer.insert(m_fields, rowValues(raw), kf);
    if (kf >= 0 && stored(raw, kf).isNull())
        setCell(raw, kf, m_fields[size_t(kf)]->convert(QVariant(id)));
    if (kf >= 0 && stored(raw, kf).isNull())
        setCell(raw, kf, QVariant(id));
}

void Dataset::post() {
    checkActive();
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert)
        return;
    try {
        // The row and whatever the handlers write with it commit together.
        Transaction tx(*m_conn);
        if (beforePost)
            beforePost(*this);
        writeRow();
        const DatasetState was = m_state;
        m_state = DatasetState::Browse;
        m_insertedRaw = -1;
        try {
            if (afterPost)
                afterPost(*this);
            tx.commit();
        } catch (...) {
            m_state = was;
            if (was == DatasetState::Insert)
                m_insertedRaw = rawRow();
            throw;
        }
        m_original.clear();
    } catch (const DbError& e) {
        if (onPostError)
            onPostError(*this, e);
        throw;
    }
    invalidateLookupCache();
    calcRow(rawRow());
    emit stateChanged(m_state);
    if (!controlsDisabled())
        emit rowChanged(m_cur);
}

void Dataset::cancel() {
    if (m_state != DatasetState::Edit && m_state != DatasetState::Insert)
        return;
    if (beforeCancel)
        beforeCancel(*this);
    if (m_state == DatasetState::Insert) {
        const int pos = m_cur;
        removeRowAt(m_insertedRaw);
        m_view.removeAt(pos);
        for (int& v : m_view)
            if (v > m_insertedRaw)
                --v;
        m_insertedRaw = -1;
        m_cur = m_view.isEmpty() ? -1 : qMin(pos, int(m_view.size()) - 1);
        m_state = DatasetState::Browse;
        if (!controlsDisabled()) {
            emit rowRemoved(pos);
            emit currentChanged(m_cur);
        }
    } else {
        setRowValues(rawRow(), m_original);
        m_state = DatasetState::Browse;
        if (!controlsDisabled())
            emit rowChanged(m_cur);
    }
    m_original.clear();
    emit stateChanged(m_state);
    if (afterCancel)
        afterCancel(*this);
}

void Dataset::deleteRow() {
    settleRest();
    checkActive();
    if (m_state == DatasetState::Insert) {
        cancel();
        return;
    }
    if (m_view.isEmpty())
        throw DbError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(name()));
    if (m_readOnly)
        throw DbError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(name()));
    if (m_state == DatasetState::Edit)
        cancel();
    try {
        Transaction tx(*m_conn);
        if (beforeDelete)
            beforeDelete(*this);
        const int kf = m_fieldIndex.value(m_keyField.toLower(), -1);
        if (m_updateTable.isEmpty() || kf < 0)
            throw DbError(QStringLiteral("%1: no table or key to delete from").arg(name()));
        DatasetWriter(*m_conn, name(), m_updateTable, m_keyField).remove(stored(rawRow(), kf));
        const int pos = m_cur;
        const int raw = rawRow();
        const QVector<QVariant> saved = rowValues(raw);
        removeRowAt(raw);
        m_view.removeAt(pos);
        for (int& v : m_view)
            if (v > raw)
                --v;
        m_cur = m_view.isEmpty() ? -1 : qMin(pos, int(m_view.size()) - 1);
        try {
            if (afterDelete)
                afterDelete(*this);
            tx.commit();
        } catch (...) {
            // Put the row back: nothing was deleted.
            insertRowCells(raw);
            ++m_rowCount;
            setRowValues(raw, saved);
            for (int& v : m_view)
                if (v >= raw)
                    ++v;
            m_view.insert(pos, raw);
            m_cur = pos;
            throw;
        }
        invalidateLookupCache();
        m_eof = m_view.isEmpty();
        if (!controlsDisabled()) {
            emit rowRemoved(pos);
            emit currentChanged(m_cur);
        }
    } catch (const DbError& e) {
        if (onDeleteError)
            onDeleteError(*this, e);
        throw;
    }
    fireScroll();
}

void Dataset::removeRowAt(int raw) {
    m_cells.remove(qsizetype(raw) * m_stride, m_stride);
    for (std::vector<qint64>& c : m_ints)
        c.erase(c.begin() + raw);
    --m_rowCount;
}

void Dataset::clearRows() {
    if (m_freeLater && QCoreApplication::instance()) {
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
    m_rowCount = 0;
}

void Dataset::disableControls() {
    settleRest();   // code walking the rows sees them all
    ++m_disableCount;
}

void Dataset::enableControls() {
    if (m_disableCount == 0)
        return;
    if (--m_disableCount == 0) {
        m_resetPending = false;
        emit reset();
    }
}
