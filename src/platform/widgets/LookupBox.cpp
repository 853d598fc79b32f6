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

// ---------------------------------------------------------------- list model

LookupListModel::LookupListModel(QObject* parent) : QAbstractListModel(parent) {}

void LookupListModel::setSource(DataSource* source, const QString& keyField, const QString& displayField,
                                const QString& searchField) {
    beginResetModel();
    for (const auto& c : std::as_const(m_links))
        disconnect(c);
    m_links.clear();
    m_source = source;
    m_keyField = keyField;
    m_displayField = displayField;
    m_searchField = searchField;
    invalidate();
    connectSource();
    endResetModel();
}

void LookupListModel::connectSource() {
    if (!m_source)
        return;
    auto begin = [this] { beginResetModel(); };
    auto end = [this] {
        invalidate();
        endResetModel();
    };
    DataSource* s = m_source;
    m_links << connect(s, &QAbstractItemModel::modelAboutToBeReset, this, begin);
    m_links << connect(s, &QAbstractItemModel::modelReset, this, end);
    // Row moves are rare in lists; a reset keeps the cached texts simple and right.
    m_links << connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this, begin);
    m_links << connect(s, &QAbstractItemModel::rowsInserted, this, end);
    m_links << connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this, begin);
    m_links << connect(s, &QAbstractItemModel::rowsRemoved, this, end);
    m_links << connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, begin);
    m_links << connect(s, &QAbstractItemModel::layoutChanged, this, end);
    m_links << connect(s, &QAbstractItemModel::dataChanged, this,
                       [this](const QModelIndex& tl, const QModelIndex& br) {
                           if (!tl.isValid() || !br.isValid())
                               return;
                           if (m_cached)
                               refreshRows(tl.row(), br.row());
                           emit dataChanged(index(tl.row()), index(br.row()));
                       });
    m_links << connect(s, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_source = nullptr;
        invalidate();
        endResetModel();
    });
}

void LookupListModel::invalidate() {
    m_cached = false;
    m_keys.clear();
    m_texts.clear();
    m_search.clear();
    m_rowOfKey.clear();
}

int LookupListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_source)
        return 0;
    return m_source->rowCount();
}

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

QString LookupListModel::readText(int row, int fieldIndex, int column) const {
    if (column >= 0)
        return m_source->data(m_source->index(row, column), Qt::DisplayRole).toString();
    if (fieldIndex >= 0)
        return m_source->dataset()->valueAt(row, fieldIndex).toString();
    return {};
}

void LookupListModel::ensureCache() const {
    if (m_cached)
        return;
    m_cached = true;
    m_keys.clear();
    m_texts.clear();
    m_search.clear();
    m_rowOfKey.clear();
    const int n = rowCount();
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    if (n == 0 || !ds)
        return;
    const Field* kf = ds->findField(m_keyField);
    const Field* df = ds->findField(m_displayField);
    const Field* sf = m_searchField.isEmpty() ? nullptr : ds->findField(m_searchField);
    const int dcol = df ? m_source->columnOfField(m_displayField) : -1;
    const int scol = sf ? m_source->columnOfField(m_searchField) : -1;
    m_keys.resize(n);
    m_texts.resize(n);
    if (sf)
        m_search.resize(n);
    m_rowOfKey.reserve(n);
    for (int r = 0; r < n; ++r) {
        if (kf)
            m_keys[r] = ds->valueAt(r, kf->index());
        m_texts[r] = readText(r, df ? df->index() : -1, dcol);
        if (sf)
            m_search[r] = readText(r, sf->index(), scol);
    }
    // The first row with a key wins, as a locate would find it.
    for (int r = n - 1; r >= 0; --r)
        if (!m_keys[r].isNull())
            m_rowOfKey.insert(keyText(m_keys[r]), r);
}

void LookupListModel::refreshRows(int first, int last) {
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    const Field* kf = ds ? ds->findField(m_keyField) : nullptr;
    const Field* df = ds ? ds->findField(m_displayField) : nullptr;
    const Field* sf = ds && !m_searchField.isEmpty() ? ds->findField(m_searchField) : nullptr;
    if (!ds || last >= m_texts.size()) {
        invalidate();
        return;
    }
    bool keysChanged = false;
    for (int r = qMax(0, first); r <= last; ++r) {
        const QVariant key = kf ? ds->valueAt(r, kf->index()) : QVariant();
        if (keyText(key) != keyText(m_keys[r])) {
            m_keys[r] = key;
            keysChanged = true;
        }
        m_texts[r] = readText(r, df ? df->index() : -1, df ? m_source->columnOfField(m_displayField) : -1);
        if (sf && r < m_search.size())
            m_search[r] = readText(r, sf->index(), m_source->columnOfField(m_searchField));
    }
    if (keysChanged) {
        m_rowOfKey.clear();
        for (int r = int(m_keys.size()) - 1; r >= 0; --r)
            if (!m_keys[r].isNull())
                m_rowOfKey.insert(keyText(m_keys[r]), r);
    }
}

QVariant LookupListModel::keyAt(int row) const {
    ensureCache();
    return row >= 0 && row < m_keys.size() ? m_keys[row] : QVariant();
}

QString LookupListModel::textAt(int row) const {
    ensureCache();
    return row >= 0 && row < m_texts.size() ? m_texts[row] : QString();
}

int LookupListModel::rowOfKey(const QVariant& key) const {
    if (key.isNull() || !key.isValid())
        return -1;
    ensureCache();
    return m_rowOfKey.value(keyText(key), -1);
}

QVariant LookupListModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.column() != 0)
        return {};
    ensureCache();
    const int r = idx.row();
    if (r < 0 || r >= m_texts.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_texts[r];
    case DataRole::Search:
        return m_search.isEmpty() ? m_texts[r] : m_search[r];
    case DataRole::Key:
    case DataRole::Raw:
        return m_keys[r];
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
    m_completer->setModelSorting(QCompleter::UnsortedModel);
    m_completer->setCompletionRole(DataRole::Search);
    m_completer->setMaxVisibleItems(maxVisibleItems());
    setCompleter(m_completer);
    if (auto* lv = qobject_cast<QListView*>(m_completer->popup()))
        lv->setUniformItemSizes(true);
    // Installed after the completer's own filter, so it sees keys first.
    m_completer->popup()->installEventFilter(this);

    connect(this, &QComboBox::activated, this, [this](int row) { choose(row); });
    connect(m_model, &QAbstractItemModel::modelReset, this, &LookupBox::onListReset);
    connect(lineEdit(), &QLineEdit::editingFinished, this, &LookupBox::restoreText);
    showRow(-1);
}

void LookupBox::setSource(DataSource* source, const QString& keyField, const QString& displayField) {
    disconnect(m_rowLink);
    m_model->setSource(source, keyField, displayField);
    if (source)
        m_rowLink = connect(source, &DataSource::currentRowChanged, this, &LookupBox::onDatasetMoved);
}

void LookupBox::setSearchField(const QString& field) {
    m_model->setSource(m_model->source(), m_model->keyField(), m_model->displayField(), field);
}

void LookupBox::setKeyValue(const QVariant& key) {
    const int row = m_model->rowOfKey(key);
    applyKey(row >= 0 ? m_model->keyAt(row) : key, row, true);
}

QString LookupBox::displayText() const { return m_row >= 0 ? m_model->textAt(m_row) : QString(); }

void LookupBox::choose(int row) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    applyKey(m_model->keyAt(row), row, true);
    emit chosen();
}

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
    QComboBox::showPopup();
    if (m_dropDownWidth <= 0)
        return;
    QWidget* popup = view()->window();
    if (popup == window() || popup->width() >= m_dropDownWidth)
        return;
    QRect g = popup->geometry();
    g.setWidth(m_dropDownWidth);
    if (const QScreen* sc = screen()) {
        const QRect avail = sc->availableGeometry();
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
                m_completer->popup()->hide();
                choose(row);
                return true;
            }
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void LookupBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    restoreText();
}
