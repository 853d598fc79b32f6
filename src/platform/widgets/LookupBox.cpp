#include "LookupBox.h"
#include "WidgetGuard.h"

#include <QAbstractProxyModel>
#include <QCompleter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QScopedValueRollback>
#include <QScreen>

#include <algorithm>
#include <limits>

// ---------------------------------------------------------------- shared cache

LookupListCache* LookupListCache::of(DataSource* source, const QString& keyField, const QString& displayField,
                                     const QString& searchField) {
    if (!source)
        return nullptr;
    // Field names match without regard to case, so "ID" and "id" share one cache. A different
    // search field needs another cache, as the search texts are stored in it.
    const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    for (LookupListCache* c : source->findChildren<LookupListCache*>(QString(), Qt::FindDirectChildrenOnly))
        if (same(c->m_keyField, keyField) && same(c->m_displayField, displayField) &&
            same(c->m_searchField, searchField))
            return c;
    return new LookupListCache(source, keyField, displayField, searchField);
}

LookupListCache::LookupListCache(DataSource* source, const QString& keyField, const QString& displayField,
                                 const QString& searchField)
    : QObject(source), m_source(source), m_keyField(keyField), m_displayField(displayField),
      m_searchField(searchField) {
    // Dropped both before and after the change: a listener that reads during aboutToReset builds
    // the cache again from the old rows, and the second invalidate throws that away.
    auto begin = [this] {
        invalidate();
        emit aboutToReset();
    };
    auto end = [this] {
        invalidate();
        emit wasReset();
    };
    DataSource* s = source;
    connect(s, &QAbstractItemModel::modelAboutToBeReset, this, begin);
    connect(s, &QAbstractItemModel::modelReset, this, end);
    // Row moves are rare in lists; a reset keeps the cached texts simple and right.
    connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    connect(s, &QAbstractItemModel::rowsInserted, this, end);
    connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
    connect(s, &QAbstractItemModel::rowsRemoved, this, end);
    connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
    connect(s, &QAbstractItemModel::layoutChanged, this, end);
    connect(s, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& tl, const QModelIndex& br) {
        if (!tl.isValid() || !br.isValid())
            return;
        // An unbuilt cache has nothing to mend, since the next read takes the new values. The
        // refresh comes before the signal, so a view that answers rowsChanged reads the new texts.
        if (m_built)
            refreshRows(tl.row(), br.row());
        emit rowsChanged(tl.row(), br.row());
    });
}

void LookupListCache::invalidate() {
    m_built = false;
    m_n = 0;
    m_intKeys = false;
    m_keyType = QMetaType::UnknownType;
    m_ints = {};
    m_null = {};
    m_keysOrdered = false;
    m_firstKey = 0;
    m_rowAt = {};
    m_order = {};
    m_keys = {};
    m_rowOfKey = {};
    m_textIndex = -1;
    m_texts = {};
    m_ownSearch = false;
    m_searchIndex = -1;
    m_search = {};
}

// Brings a key being looked up to the form of the stored integer keys, so that 5, 5.0 and "5" find
// the same row while 5.5 finds none. The value in out counts only when the result is true, because
// an unsigned key beyond the qint64 range is written and still refused.
bool LookupListCache::asInteger(const QVariant& v, qint64* out) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
        *out = v.toLongLong();
        return true;
    case QMetaType::ULongLong:
        *out = qint64(v.toULongLong());
        return v.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
    case QMetaType::Bool:
        *out = v.toBool() ? 1 : 0;
        return true;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (d != double(qint64(d)))
            return false;
        *out = qint64(d);
        return true;
    }
    case QMetaType::QString: {
        // "5" is the key 5, "05" or " 5" is not (they are different texts).
        bool ok = false;
        const QString t = v.toString();
        const qint64 n = t.toLongLong(&ok);
        if (!ok || QString::number(n) != t)
            return false;
        *out = n;
        return true;
    }
    default:
        return false;
    }
}

// Reads the dataset past the cache, which lets refreshRows compare the new key with the one keyAt
// still holds.
QVariant LookupListCache::rawKey(int row) const {
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    const Field* kf = ds ? ds->findField(m_keyField) : nullptr;
    return kf ? ds->valueAt(row, kf->index()) : QVariant();
}

QString LookupListCache::readText(int row, const Field* f) const {
    if (!f)
        return {};
    const QVariant v = m_source->dataset()->valueAt(row, f->index());
    if (v.typeId() == QMetaType::QString)
        return v.toString();   // shares the dataset's string
    if (v.typeId() == QMetaType::Bool)
        return {};   // a check box, as the source shows it
    return f->formatValue(v);
}

// Gives the field's index when its texts can be read from the dataset at each call, and -1 when
// they must be formatted once and kept in m_texts or m_search.
int LookupListCache::liveIndex(const Field* f) {
    // A dataset's own string cell is a shared QString: reading it costs no more than holding it.
    if (!f || f->kind() == FieldKind::Lookup)
        return -1;
    return f->type() == FieldType::String || f->type() == FieldType::WideString ? f->index() : -1;
}

QString LookupListCache::liveText(int row, int fieldIndex) const {
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    // The index was taken when the cache was built, so it is checked against the fields the
    // dataset has now.
    if (!ds || fieldIndex >= ds->fieldCount())
        return {};
    const QVariant v = ds->valueAt(row, fieldIndex);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return readText(row, &ds->fieldAt(fieldIndex));
}

void LookupListCache::indexKeys() const {
    // The first row with a key wins, as a locate would find it.
    if (m_intKeys) {
        m_order = {};
        m_rowAt = {};
        bool ordered = true;
        for (int r = 0; r < m_n && ordered; ++r)
            ordered = !m_null[r] && (r == 0 || m_ints[r - 1] <= m_ints[r]);
        m_keysOrdered = ordered;
        if (ordered)
            return;
        // Identities of a list sorted by name lie close together: a row per
        // key is read in one pass, where sorting them costs tens of ms at 10^5.
        qint64 lo = std::numeric_limits<qint64>::max(), hi = std::numeric_limits<qint64>::min();
        for (int r = 0; r < m_n; ++r)
            if (!m_null[r]) {
                lo = std::min(lo, m_ints[r]);
                hi = std::max(hi, m_ints[r]);
            }
        if (lo <= hi && quint64(hi) - quint64(lo) < quint64(m_n) * 4 + 64) {
            m_firstKey = lo;
            m_rowAt.assign(size_t(hi - lo) + 1, -1);
            for (int r = m_n - 1; r >= 0; --r)
                if (!m_null[r])
                    m_rowAt[size_t(m_ints[r] - lo)] = r;
            return;
        }
        std::vector<int> order;
        order.reserve(m_n);
        for (int r = 0; r < m_n; ++r)
            if (!m_null[r])
                order.push_back(r);
        std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return m_ints[a] < m_ints[b]; });
        m_order = std::move(order);
    } else {
        m_rowOfKey.clear();
        m_rowOfKey.reserve(m_n);
        for (int r = m_n - 1; r >= 0; --r)
            if (!m_keys[r].isNull())
                m_rowOfKey.insert(LookupListModel::keyText(m_keys[r]), r);
    }
}

void LookupListCache::ensure() const {
    if (m_built)
        return;
    // Set before anything is read, so a nested call returns at once. An empty list counts as built
    // too, and stays so until invalidate is called.
    m_built = true;
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    const int n = m_source ? m_source->rowCount() : 0;
    if (n == 0 || !ds)
        return;
    m_n = n;
    const Field* kf = ds->findField(m_keyField);
    const Field* df = ds->findField(m_displayField);
    const Field* sf = m_searchField.isEmpty() ? nullptr : ds->findField(m_searchField);
    m_textIndex = liveIndex(df);
    if (m_textIndex < 0) {
        m_texts.resize(size_t(n));
        for (int r = 0; r < n; ++r)
            m_texts[r] = readText(r, df);
    }
    // A search field equal to the display field needs no texts of its own; searchAt then answers
    // with textAt.
    m_ownSearch = sf && sf != df;
    if (m_ownSearch) {
        m_searchIndex = liveIndex(sf);
        if (m_searchIndex < 0) {
            m_search.resize(size_t(n));
            for (int r = 0; r < n; ++r)
                m_search[r] = readText(r, sf);
        }
    }
    // Integer keys (the usual id_...) as integers when every key is one of a single type.
    m_intKeys = true;
    m_ints.resize(size_t(n));
    m_null.resize(size_t(n));
    for (int r = 0; r < n && m_intKeys; ++r) {
        const QVariant k = kf ? ds->valueAt(r, kf->index()) : QVariant();
        m_null[r] = k.isNull() || !k.isValid();
        if (m_null[r]) {
            m_ints[r] = 0;
            continue;
        }
        const bool integral = k.typeId() == QMetaType::Int || k.typeId() == QMetaType::LongLong ||
                              k.typeId() == QMetaType::UInt;
        // The first key that is not null fixes the type. An Int followed by a LongLong, or a
        // single text key, sends the whole list to the variant form below, while nulls fit either
        // form.
        if (!integral || (m_keyType != QMetaType::UnknownType && m_keyType != k.typeId())) {
            m_intKeys = false;
            break;
        }
        m_keyType = k.typeId();
        m_ints[r] = k.toLongLong();
    }
    if (!m_intKeys) {
        // The integer arrays may be filled only up to the row that broke off the loop, so they are
        // dropped and every key is read again as a variant.
        m_ints = {};
        m_null = {};
        m_keys.resize(size_t(n));
        for (int r = 0; r < n; ++r)
            m_keys[r] = kf ? ds->valueAt(r, kf->index()) : QVariant();
    }
    indexKeys();
}

QVariant LookupListCache::keyAt(int row) const {
    ensure();
    if (row < 0 || row >= m_n)
        return {};
    if (!m_intKeys)
        return m_keys[row];
    if (m_null[row])
        return {};
    // Integers are stored as qint64 but go out in the type the dataset gave, so a caller gets an
    // Int key back as an int.
    if (m_keyType == QMetaType::Int)
        return int(m_ints[row]);
    if (m_keyType == QMetaType::UInt)
        return uint(m_ints[row]);
    return m_ints[row];
}

QString LookupListCache::textAt(int row) const {
    ensure();
    if (row < 0 || row >= m_n)
        return {};
    if (m_textIndex >= 0)
        return liveText(row, m_textIndex);
    return size_t(row) < m_texts.size() ? m_texts[row] : QString();
}

// Does not check the row; LookupListModel::data does so before calling. While the cache is unbuilt
// both indexes are -1, so the call falls through to searchAt or textAt, which build it.
QVariant LookupListCache::textValue(int row, bool search) const {
    // The dataset's own variant when it holds the string: no conversion on the typing path.
    const int fi = search && m_ownSearch ? m_searchIndex : m_textIndex;
    if (fi >= 0 && m_source && m_source->dataset()) {
        QVariant v = m_source->dataset()->valueAt(row, fi);
        if (v.typeId() == QMetaType::QString)
            return v;
    }
    return search ? searchAt(row) : textAt(row);
}

QString LookupListCache::searchAt(int row) const {
    ensure();
    if (!m_ownSearch)
        return textAt(row);
    if (row < 0 || row >= m_n)
        return {};
    if (m_searchIndex >= 0)
        return liveText(row, m_searchIndex);
    return size_t(row) < m_search.size() ? m_search[row] : QString();
}

int LookupListCache::rowOfKey(const QVariant& key) const {
    if (key.isNull() || !key.isValid())
        return -1;
    ensure();
    if (!m_intKeys)
        return m_rowOfKey.value(LookupListModel::keyText(key), -1);
    qint64 k = 0;
    if (!asInteger(key, &k))
        return -1;
    if (m_keysOrdered) {
        const auto it = std::lower_bound(m_ints.begin(), m_ints.end(), k);
        return it != m_ints.end() && *it == k ? int(it - m_ints.begin()) : -1;
    }
    if (!m_rowAt.empty()) {
        if (k < m_firstKey || quint64(k) - quint64(m_firstKey) >= m_rowAt.size())
            return -1;
        return m_rowAt[size_t(k - m_firstKey)];
    }
    const auto it = std::lower_bound(m_order.begin(), m_order.end(), k,
                                     [this](int row, qint64 key) { return m_ints[row] < key; });
    return it != m_order.end() && m_ints[*it] == k ? *it : -1;
}

void LookupListCache::refreshRows(int first, int last) {
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    // A range past the cached rows means the cache and the source no longer agree on the row
    // count, so everything is read again on the next use.
    if (!ds || last >= m_n) {
        invalidate();
        return;
    }
    const Field* df = ds->findField(m_displayField);
    const Field* sf = m_searchField.isEmpty() ? nullptr : ds->findField(m_searchField);
    bool keysChanged = false;
    for (int r = qMax(0, first); r <= last; ++r) {
        const QVariant key = rawKey(r);
        if (LookupListModel::keyText(key) != LookupListModel::keyText(keyAt(r))) {
            if (m_intKeys) {
                // A null fits the integer form through m_null. A list that held only nulls has no
                // key type yet, so its first real key leads to a full rebuild.
                const bool integral = key.typeId() == m_keyType || key.isNull();
                if (!integral) {
                    invalidate();   // a key of another kind: read the list again
                    return;
                }
                m_null[r] = key.isNull();
                m_ints[r] = key.isNull() ? 0 : key.toLongLong();
            } else {
                m_keys[r] = key;
            }
            keysChanged = true;
        }
        // Empty when the texts are read live from the dataset, in which case there is no copy to
        // renew.
        if (size_t(r) < m_texts.size())
            m_texts[r] = readText(r, df);
        if (sf && size_t(r) < m_search.size())
            m_search[r] = readText(r, sf);
    }
    // Once after the loop, as sorting for each changed row would be wasted; until then rowOfKey
    // would search by the old order.
    if (keysChanged)
        indexKeys();
}

// ---------------------------------------------------------------- list model

LookupListModel::LookupListModel(QObject* parent) : QAbstractListModel(parent) {}

void LookupListModel::setSource(DataSource* source, const QString& keyField, const QString& displayField,
                                const QString& searchField) {
    // The source, the fields and the cache change inside one reset, and the old links are cut
    // first, so a view does not see a mix of two lists.
    beginResetModel();
    for (const auto& c : std::as_const(m_links))
        disconnect(c);
    m_links.clear();
    m_source = source;
    m_keyField = keyField;
    m_displayField = displayField;
    m_searchField = searchField;
    m_cache = LookupListCache::of(source, keyField, displayField, searchField);
    connectSource();
    endResetModel();
}

void LookupListModel::connectSource() {
    if (!m_source || !m_cache)
        return;
    LookupListCache* c = m_cache;
    m_links << connect(c, &LookupListCache::aboutToReset, this, [this] { beginResetModel(); });
    m_links << connect(c, &LookupListCache::wasReset, this, [this] { endResetModel(); });
    m_links << connect(c, &LookupListCache::rowsChanged, this,
                       [this](int first, int last) { emit dataChanged(index(first), index(last)); });
    // The cache is a child of the source and goes with it, so both pointers are cleared within one
    // reset and the model is left with no rows.
    m_links << connect(m_source, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_source = nullptr;
        m_cache = nullptr;
        endResetModel();
    });
}

int LookupListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_source)
        return 0;
    return m_source->rowCount();
}

// Gives keys of different types one comparable text: 5, 5.0 and "5" all become "5", and true
// becomes "1". Fractions get 17 digits, enough to tell any two doubles apart. Null has a marker of
// its own instead of an empty text.
QString LookupListModel::keyText(const QVariant& v) {
    if (v.isNull() || !v.isValid())
        return QStringLiteral("\x01null");
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return v.toString();
    }
}

void LookupListModel::settleList() const {
    if (m_source && m_source->dataset())
        m_source->dataset()->settlePendingOpen();
}

QVariant LookupListModel::keyAt(int row) const {
    settleList();
    return m_cache ? m_cache->keyAt(row) : QVariant();
}

QString LookupListModel::textAt(int row) const {
    settleList();
    return m_cache ? m_cache->textAt(row) : QString();
}

// A null key is answered before settleList, so clearing a box does not make the dataset finish a
// pending open.
int LookupListModel::rowOfKey(const QVariant& key) const {
    if (key.isNull() || !key.isValid())
        return -1;
    settleList();
    return m_cache ? m_cache->rowOfKey(key) : -1;
}

QVariant LookupListModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.column() != 0 || !m_cache)
        return {};
    const int r = idx.row();
    // textValue hands the row straight to the dataset, so rows outside the cached list have to be
    // stopped here.
    if (r < 0 || r >= m_cache->size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_cache->textValue(r, false);
    case DataRole::Search:
        return m_cache->textValue(r, true);
    case DataRole::Key:
    case DataRole::Raw:
        return m_cache->keyAt(r);
    case DataRole::RowNumber:
        return r;
    default:
        return {};
    }
}

// ---------------------------------------------------------------- the box

LookupBox::LookupBox(QWidget* parent) : QComboBox(parent), m_model(new LookupListModel(this)) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The default policy measures every item on first show.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    setModel(m_model);
    if (auto* lv = qobject_cast<QListView*>(view()))
        lv->setUniformItemSizes(true);

    m_completer = new QCompleter(m_model, this);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The rows come in the dataset's order, so the completer must not assume they are sorted.
    m_completer->setModelSorting(QCompleter::UnsortedModel);
    // Typing is matched against the search texts, while the list goes on showing the display
    // texts.
    m_completer->setCompletionRole(DataRole::Search);
    m_completer->setMaxVisibleItems(maxVisibleItems());
    setCompleter(m_completer);
    if (auto* lv = qobject_cast<QListView*>(m_completer->popup()))
        lv->setUniformItemSizes(true);
    // Installed after the completer's own filter, so it sees keys first.
    m_completer->popup()->installEventFilter(this);

    connect(this, &QComboBox::activated, this, [this](int row) { choose(row); });
    // Connected after setModel, so the combo box has done its own handling of the reset before
    // onListReset puts the row back.
    connect(m_model, &QAbstractItemModel::modelReset, this, &LookupBox::onListReset);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &LookupBox::restoreText);
    showRow(-1);
}

void LookupBox::setSource(DataSource* source, const QString& keyField, const QString& displayField) {
    disconnect(m_rowLink);
    // Passes no search field, so the model falls back to the default one; setSearchField therefore
    // has to be called after setSource. The reset raised here runs onListReset, which looks for
    // the current key in the new list.
    m_model->setSource(source, keyField, displayField);
    if (source)
        m_rowLink = connect(source, &DataSource::currentRowChanged, this, &LookupBox::onDatasetMoved);
}

void LookupBox::setSearchField(const QString& field) {
    m_model->setSource(m_model->source(), m_model->keyField(), m_model->displayField(), field);
}

// A key that is found is replaced by the list's own value, so "5" becomes the integer 5 in a list
// of integer keys. One that is not found is kept with row -1 and an empty text, and the next reset
// of an open list looks for it again.
void LookupBox::setKeyValue(const QVariant& key) {
    const int row = m_model->rowOfKey(key);
    applyKey(row >= 0 ? m_model->keyAt(row) : key, row, true);
}

QString LookupBox::displayText() const { return m_row >= 0 ? m_model->textAt(m_row) : QString(); }

void LookupBox::choose(int row) {
    // Comes before the range check, which needs the row count of the loaded list.
    m_model->settleList();
    if (row < 0 || row >= m_model->rowCount())
        return;
    applyKey(m_model->keyAt(row), row, true);
    emit chosen();
}

// Key and row are stored before the box and the dataset are touched, and keyChanged goes out last,
// so its listeners find all three in step. Keys compare by keyText: going from 5 to 5.0 sends no
// signal. The callers that answer a dataset event pass moveTo as false, so the dataset is not
// moved in return.
void LookupBox::applyKey(const QVariant& key, int row, bool moveTo) {
    const QVariant k = key.isValid() && !key.isNull() ? key : QVariant();
    const bool changed = LookupListModel::keyText(m_key) != LookupListModel::keyText(k);
    m_key = k;
    m_row = row;
    showRow(row);
    if (moveTo && row >= 0)
        moveDataset(row);
    if (changed)
        emit keyChanged(m_key);
}

void LookupBox::showRow(int row) {
    QScopedValueRollback guard(m_syncing, true);
    setCurrentIndex(row);
    if (row < 0 && lineEdit() && !lineEdit()->text().isEmpty())
        lineEdit()->clear();
}

void LookupBox::moveDataset(int row) {
    DataSource* s = source();
    if (!s)
        return;
    // setCurrentRow can raise currentRowChanged, which would lead back into applyKey through
    // onDatasetMoved; the flag makes that slot return at once.
    QScopedValueRollback guard(m_syncing, true);
    widgetguard::run([&] { s->setCurrentRow(row); });
}

void LookupBox::onListReset() {
    DataSource* s = source();
    if (!s || !s->dataset() || !s->dataset()->isActive()) {
        // Closed for a moment (a requery closes, then opens): keep the key.
        m_row = -1;
        showRow(-1);
        return;
    }
    // With key 7 held over a requery, its new row is found and shown, and no signal is sent. If 7
    // is gone, the key becomes null and keyChanged reports it.
    const int row = m_model->rowOfKey(m_key);
    applyKey(row >= 0 ? m_model->keyAt(row) : QVariant(), row, false);
}

void LookupBox::onDatasetMoved(int row) {
    if (!m_follow || m_syncing)
        return;
    if (row < 0 || row >= m_model->rowCount())
        applyKey(QVariant(), -1, false);
    else
        applyKey(m_model->keyAt(row), row, false);
}

void LookupBox::restoreText() {
    // While the completer's list is open the typed text is still a search, and putting the old
    // text back would spoil it.
    if (m_completer->popup()->isVisible())
        return;
    // Typed text that chose nothing gives way to the chosen item's text.
    if (lineEdit() && lineEdit()->text() != displayText())
        showRow(m_row);
}

int LookupBox::firstOffered() const {
    QAbstractItemModel* cm = m_completer->completionModel();
    auto* proxy = qobject_cast<QAbstractProxyModel*>(cm);
    if (!cm || !proxy || cm->rowCount() == 0)
        return -1;
    // The completion model holds only the matches, so its first row has to be mapped back: if rows
    // 4 and 9 match, the result is 4, which choose can use.
    const QModelIndex src = proxy->mapToSource(cm->index(0, 0));
    return src.isValid() ? src.row() : -1;
}

void LookupBox::setDropDownRows(int rows) {
    setMaxVisibleItems(rows);
    m_completer->setMaxVisibleItems(rows);
}

void LookupBox::setDropDownWidth(int width) {
    m_dropDownWidth = width;
    m_completer->popup()->setMinimumWidth(width);
}

void LookupBox::showPopup() {
    // QComboBox opens no popup for an empty list, so the rows have to be in before the call below.
    widgetguard::run([&] { m_model->settleList(); });
    QComboBox::showPopup();
    if (m_dropDownWidth <= 0)
        return;
    QWidget* popup = view()->window();
    // If the view does not sit in a popup window of its own, window() is the form itself, which
    // must not be resized.
    if (popup == window() || popup->width() >= m_dropDownWidth)
        return;
    QRect g = popup->geometry();
    g.setWidth(m_dropDownWidth);
    if (const QScreen* sc = screen()) {
        const QRect avail = sc->availableGeometry();
        // On a screen ending at 1919, a popup at 1700 widened to 400 would end at 2099 and is
        // moved left to start at 1520. The left edge is checked last, so it stays visible even
        // when the popup is wider than the screen.
        if (g.right() > avail.right())
            g.moveRight(avail.right());
        if (g.left() < avail.left())
            g.moveLeft(avail.left());
    }
    popup->setGeometry(g);
}

bool LookupBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_completer->popup() && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && m_completer->popup()->isVisible() &&
            !m_completer->popup()->currentIndex().isValid()) {
            // Enter on what was typed takes the first item offered.
            const int row = firstOffered();
            if (row >= 0) {
                // The popup is hidden before choose, so listeners of keyChanged and chosen run
                // with the list already closed. Returning true then keeps the completer from
                // handling the same Enter.
                m_completer->popup()->hide();
                choose(row);
                return true;
            }
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void LookupBox::focusInEvent(QFocusEvent* event) {
    // The cashier is about to type: the list must be in.
    widgetguard::run([&] { m_model->settleList(); });
    QComboBox::focusInEvent(event);
}

namespace {

// A list view keeps two positions for every row it has laid out, and keeps
// their room when cleared; only a change of view mode drops it. The next
// open lays the rows out again.
void releaseLayout(QAbstractItemView* view) {
    auto* lv = qobject_cast<QListView*>(view);
    // A list on screen is left alone, and so is one not in ListMode, since the switch below ends
    // in that mode.
    if (!lv || lv->isVisible() || lv->viewMode() != QListView::ListMode)
        return;
    lv->setViewMode(QListView::IconMode);
    lv->setViewMode(QListView::ListMode);
}

} // namespace

void LookupBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    restoreText();
    // Left for another field (not for its own lists, nor another window): a
    // long list's layout is given back.
    const bool left = event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
    // The base class has handled the event by now, so hasFocus tells whether the focus has really
    // gone. Shorter lists keep their layout, which saves laying them out at the next open.
    if (left && !hasFocus() && m_model->rowCount() >= kReleasedLayoutRows) {
        releaseLayout(view());
        releaseLayout(m_completer->popup());
    }
}
