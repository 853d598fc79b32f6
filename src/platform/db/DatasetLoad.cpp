// Opening and closing: the rows of the query read here or on another
// connection, a long list's first rows shown at once and the rest joined
// to them when it arrives.
#include "Dataset.h"
#include "DatasetReader.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlField>
#include <QSqlRecord>
#include <QTimer>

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
