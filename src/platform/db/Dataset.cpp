#include "Dataset.h"
#include "Collation.h"
#include "DatasetFilter.h"
#include "DatasetReader.h"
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

void Dataset::shareTexts() {
    QVector<std::pair<int, int>> sharing;
    for (const auto& [field, within] : std::as_const(m_shares)) {
        const Field* f = findField(field);
        const Field* w = findField(within);
        const auto text = [](const Field* x) {
            return x->type() == FieldType::String || x->type() == FieldType::WideString;
        };
        if (!f || !w || f == w || f->kind() != FieldKind::Data || !text(f) || !text(w))
            throw DbError(QStringLiteral("%1: text of '%2' cannot be shared with '%3'").arg(name(), field, within));
        sharing.append({f->index(), w->index()});
    }
    m_rows.setSharing(std::move(sharing));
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
    *columnOf = DatasetRows::columnsOf(m_fields, rec, name());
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
    if (m_rows.count() < limit)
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
    auto promise = std::make_shared<std::promise<FetchedResult>>();
    std::future<FetchedResult> rows = promise->get_future();
    DatasetReader::of(*m_conn).post([this, sql, params, promise, done = std::move(done)](const auto& connection) {
        FetchedResult r;
        std::exception_ptr failed;
        try {
            r = fetchAhead(connection(), sql, params);
        } catch (...) {
            failed = std::current_exception();
        }
        // Told before the rows are handed over: once they are, the dataset
        // may be gone. done waits for them in get().
        QMetaObject::invokeMethod(this, done, Qt::QueuedConnection);
        if (failed)
            promise->set_exception(failed);
        else
            promise->set_value(std::move(r));
    });
    return rows;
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
    if (rows.inFieldOrder && !m_declared)
        rows.inFieldOrder = false;
    const int kf = m_fieldIndex.value(m_keyField.toLower(), -1);
    const DatasetRows::Merge m = m_rows.merge(std::move(rows), m_fields, kf, m_insertedRaw, name());
    auto finishRow = [this](int raw) {
        calcRow(raw);
        if (m_rows.sharesTexts())
            m_rows.shareRow(raw);
    };
    if (!m.whole)
        for (const int raw : m.changed)
            finishRow(raw);
    for (int raw = m.whole ? 0 : m.firstAdded; raw < m_rows.count(); ++raw)
        finishRow(raw);
    if (!controlsDisabled())
        for (const int raw : m.changed)
            if (const int pos = int(m_view.indexOf(raw)); pos >= 0)
                emit rowChanged(pos);
    invalidateLookupCache();
    if (m.firstAdded == m_rows.count())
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
    for (int raw = m.firstAdded; raw < m_rows.count(); ++raw)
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
        m_rows.reset(m_fields);
        m_rows.adopt(std::move(r));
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
    // SQLite gives what a row holds, whatever the column's type: a dataset
    // that declares its fields keeps their types, one that does not takes
    // the columns' types, and a text column of date-times as date-times.
    const bool sqliteDates = m_conn && m_conn->dialect().backend() == Backend::SQLite && !m_declared;
    m_rows.clear(m_freeLater);
    m_rows.reset(m_fields);
    while (next())
        m_rows.appendRead(m_fields, columnOf, value);
    m_rows.squeeze();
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
    const RowLayout layout = RowLayout::of(m_fields);
    r.width = layout.stride;
    r.ints.assign(size_t(layout.ints), {});
    const QVector<int> columnOf = DatasetRows::columnsOf(m_fields, r.record, name());
    while (q.next()) {
        const qsizetype at = r.cells.size();
        r.cells.resize(at + r.width);
        ++r.rows;
        DatasetRows::readInto(layout, m_fields, columnOf, r.cells.data() + at, r.ints.data(),
                              [&q](int col) { return q.value(col); });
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
            for (int raw = 0; raw < m_rows.count(); ++raw) {
                const QVariant& v = m_rows.cell(raw, i);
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
    for (int i = 0; i < m_rows.count(); ++i) {
        calcRow(i);
        if (m_rows.sharesTexts())
            m_rows.shareRow(i);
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
    m_rows.clear(m_freeLater);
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
    if (m_rows.inIntColumn(fi))
        return m_rows.stored(raw, fi);
    QVariant& v = m_rows.cell(raw, fi);
    if (m_rows.isSharedMark(v))
        return m_rows.stored(raw, fi);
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
    return m_rows.stored(raw, fi);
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
            m_rows.set(raw, fi, f.convert(v));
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
    m_rows.set(raw, fi, f.type() == FieldType::Unknown ? v : f.convert(v));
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
    m_original = m_rows.rowValues(rawRow(), fieldCount());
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
    m_rows.appendEmpty();
    m_insertedRaw = m_rows.count() - 1;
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
        if (m_fields[size_t(i)]->kind() == FieldKind::Data && !sameValue(m_original[i], m_rows.stored(raw, i)))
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
        writer.update(m_fields, m_original, m_rows.rowValues(raw, fieldCount()), kf);
        return;
    }
    const qint64 id = writer.insert(m_fields, m_rows.rowValues(raw, fieldCount()), kf);
    if (kf >= 0 && m_rows.stored(raw, kf).isNull())
        m_rows.set(raw, kf, m_fields[size_t(kf)]->convert(QVariant(id)));
    if (kf >= 0 && m_rows.stored(raw, kf).isNull())
        m_rows.set(raw, kf, QVariant(id));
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
        m_rows.remove(m_insertedRaw);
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
        m_rows.setRowValues(rawRow(), m_original);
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
        DatasetWriter(*m_conn, name(), m_updateTable, m_keyField).remove(m_rows.stored(rawRow(), kf));
        const int pos = m_cur;
        const int raw = rawRow();
        const QVector<QVariant> saved = m_rows.rowValues(raw, fieldCount());
        m_rows.remove(raw);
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
            m_rows.insertEmpty(raw);
            m_rows.setRowValues(raw, saved);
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
