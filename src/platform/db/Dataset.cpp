#include "Dataset.h"
#include "Collation.h"
#include "DatasetWriter.h"

#include <QSqlRecord>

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
    // A reading thread uses this dataset's fields (fetchAhead) and posts its message back to it,
    // so it has to end before they are destroyed.
    for (const auto& r : m_readers)
        if (r->rows.valid())
            r->rows.wait();
}

// New text closes an open dataset, since the rows held would no longer belong to the query.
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
    // Names are stored as given but compared without case, so the map's own lookup cannot be used.
    for (auto it = m_params.begin(); it != m_params.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

void Dataset::setUpdateTable(const QString& table, const QString& keyField) {
    m_updateTable = table;
    m_keyField = keyField;
}

// The first declared field discards those taken from an earlier result and sets m_declared. From
// then on the declared list decides what is read, and result columns without a field are ignored.
// A field's index is its position here, so new fields go at the end.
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

// Declares that one field's text is often the start of another's, so that its length can be stored
// in place of a second copy. The names are resolved by shareTexts at each open, when the fields
// exist.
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
    // The lookup itself takes no value, and setCurrentValue refuses it. What it shows changes
    // through keyField.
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

// Counts the rows in the view, so rows hidden by a filter are left out.
int Dataset::recordCount() const { return isActive() ? int(m_view.size()) : 0; }

void Dataset::fireScroll() {
    if (afterScroll)
        afterScroll(*this);
}

// Moves the cursor after posting an unfinished edit; if the post throws, the cursor stays where it
// is. A move to the present row does nothing and runs no scroll handler.
void Dataset::setCursor(int row, bool fire) {
    checkActive();
    if (m_state == DatasetState::Edit || m_state == DatasetState::Insert)
        post();
    const int n = int(m_view.size());
    if (n == 0) {
        m_cur = -1;
        return;
    }
    // A row out of range goes to the nearer end: of 10 rows, 12 becomes 9 and -3 becomes 0.
    row = std::clamp(row, 0, n - 1);
    if (row == m_cur)
        return;
    if (fire && beforeScroll)
        beforeScroll(*this);
    m_cur = row;
    // Views are not told while controls are disabled, but the scroll handlers still run.
    if (!controlsDisabled())
        emit currentChanged(m_cur);
    if (fire)
        fireScroll();
}

void Dataset::moveTo(int row) {
    // A direct move clears both end marks, even when it lands on the first or last row.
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

// The end mark is set by a step tried from the last row, not by arriving there. Of 3 rows the
// cursor goes 0, 1, 2, and the third call sets m_eof with the cursor still on 2, so a loop until
// the end sees each row.
void Dataset::next() {
    checkActive();
    if (m_cur + 1 >= m_view.size()) {
        // The cursor does not move here, so setCursor cannot do the posting.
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

// Here row is a position in the view, and a position or field out of range gives null rather than
// an error. With a view of {4, 0, 2}, row 0 reads raw row 4.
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

// Gives the value from before the edit, which for an inserted row is null. While browsing, old and
// present values are the same. During a calculation the present value is used too, since
// m_original need not belong to the row being calculated.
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

void Dataset::calcRow(int raw) {
    if (!onCalcFields || raw < 0)
        return;
    // Without a calculated field the handler is not called at all.
    bool any = false;
    for (const auto& f : m_fields)
        any = any || f->kind() == FieldKind::Calculated;
    if (!any)
        return;
    // Calculated fields are computed with the row as the current one.
    m_calcRaw = raw;
    // While this flag is set, setCurrentValue accepts calculated fields. It has to come down on an
    // exception too, or such writes would stay allowed.
    m_inCalc = true;
    try {
        onCalcFields(*this);
    } catch (...) {
        m_inCalc = false;
        throw;
    }
    m_inCalc = false;
}

// post() and cancel() set m_state themselves instead, and emit the signal once the row is in
// order.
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

// Writes the row in one transaction with the work of beforePost and afterPost. If any of it
// throws, the transaction rolls back and the dataset stays in Edit or Insert with the entered
// values, so they can be corrected and posted again.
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
        // The state is already Browse when afterPost runs, so a cursor move in the handler does
        // not post a second time.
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
        // The handler is told first and the caller still gets the error. Exceptions that are not a
        // DbError pass it by.
        if (onPostError)
            onPostError(*this, e);
        throw;
    }
    invalidateLookupCache();
    // Calculated fields are brought up to date last, so they see the values as posted, including a
    // key issued by the server.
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
    // Calls are counted so that pairs can nest: row, cursor and reset signals are held back until
    // the outermost enableControls.
    ++m_disableCount;
}

// A call without a matching disableControls is ignored, so the count cannot fall below zero.
void Dataset::enableControls() {
    if (m_disableCount == 0)
        return;
    // One reset stands for all the changes made meanwhile, and views read everything again.
    if (--m_disableCount == 0) {
        m_resetPending = false;
        emit reset();
    }
}
