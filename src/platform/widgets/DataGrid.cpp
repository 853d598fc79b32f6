#include "DataGrid.h"
#include "DbControls.h"
#include "FieldCap.h"
#include "WidgetGuard.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>

// Chooses the editor by the column's field: a plain line for a float, a list for a lookup whose
// key can be written, Qt's own editor for the rest. Creating, filling and reading an editor each
// repeat this choice through numberOf and lookupOf, so a new kind of editor has to be added in all
// three methods.
class DataGridDelegate : public QStyledItemDelegate {
public:
    explicit DataGridDelegate(DataGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    // Goes through the same preparation as painting, so the text includes whatever the styler
    // changed.
    QString shownText(const QModelIndex& index) const {
        QStyleOptionViewItem option;
        initStyleOption(&option, index);
        return option.text;
    }

    // A lookup column is edited with a list of the lookup rows; choosing one
    // writes its key into the owner's key field.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (numberOf(index))
            return new QLineEdit(parent);   // a spin box would show a decimal point
        const Field* f = lookupOf(index);
        if (!f) {
            QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
            if (auto* line = qobject_cast<QLineEdit*>(editor); line && m_grid->dataSource())
                fieldcap::apply(line, m_grid->dataSource()->fieldOfColumn(index.column()));
            return editor;
        }
        auto* box = new QComboBox(parent);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        const Dataset* list = f->def().lookupDataset;
        const Field* key = list->findField(f->def().lookupKey);
        const Field* text = list->findField(f->def().lookupResult);
        if (key && text)
            for (int r = 0; r < list->recordCount(); ++r)
                box->addItem(list->valueAt(r, text->index()).toString(), list->valueAt(r, key->index()));
        // createEditor is const while the signals are not. commitData has to come first: it makes
        // the view read the box through setModelData, and closeEditor then gets rid of the box.
        auto* self = const_cast<DataGridDelegate*>(this);
        connect(box, &QComboBox::activated, self, [self, box] {
            emit self->commitData(box);
            emit self->closeEditor(box);
        });
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (const Field* f = numberOf(index)) {
            if (auto* edit = qobject_cast<QLineEdit*>(editor))
                edit->setText(editText(*f, index.data(Qt::EditRole)));
            return;
        }
        auto* box = qobject_cast<QComboBox*>(editor);
        if (!box || !lookupOf(index))
            return QStyledItemDelegate::setEditorData(editor, index);
        // Keys are compared as text, so the number 5 finds an item holding "5". A null key matches
        // no item and leaves the box at -1, which setModelData takes as no choice.
        const QVariant key = index.data(DataRole::Key);
        int at = -1;
        for (int i = 0; i < box->count() && at < 0; ++i)
            if (!key.isNull() && box->itemData(i).toString() == key.toString())
                at = i;
        box->setCurrentIndex(at);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        if (const Field* f = numberOf(index)) {
            if (auto* edit = qobject_cast<QLineEdit*>(editor))
                widgetguard::run([&] { model->setData(index, editedValue(*f, edit->text()), Qt::EditRole); });
            return;
        }
        auto* box = qobject_cast<QComboBox*>(editor);
        if (!box || !lookupOf(index))
            return QStyledItemDelegate::setModelData(editor, model, index);
        if (box->currentIndex() < 0 || box->currentData() == index.data(DataRole::Key))
            return;   // nothing chosen: the row is left as it is
        widgetguard::run([&] { model->setData(index, box->currentData(), Qt::EditRole); });
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (const DataGrid::ColumnSettings* s = m_grid->settingsOf(index.column())) {
            // A purely horizontal alignment such as AlignRight becomes AlignRight with
            // AlignVCenter; one that has a vertical part is used unchanged, and an empty one keeps
            // what the base class took from the model.
            if (s->alignment) {
                Qt::Alignment a = s->alignment;
                if (!(a & Qt::AlignVertical_Mask))
                    a |= Qt::AlignVCenter;
                option->displayAlignment = a;
            }
            if (s->background.isValid())
                option->backgroundBrush = s->background;
        }
        // The styler runs last, so it can override the column's own alignment and background.
        if (m_grid->m_styler)
            m_grid->m_styler(index.row(), m_grid->fieldOfColumn(index.column()), *option);
    }

private:
    const Field* numberOf(const QModelIndex& index) const {
        DataSource* src = m_grid->dataSource();
        const Field* f = src ? src->fieldOfColumn(index.column()) : nullptr;
        return f && f->kind() == FieldKind::Data && f->type() == FieldType::Float ? f : nullptr;
    }
    // A lookup column whose key cannot be written gives null here, and isColumnReadOnly refuses it
    // by the same test.
    const Field* lookupOf(const QModelIndex& index) const {
        DataSource* src = m_grid->dataSource();
        const Field* f = src ? src->fieldOfColumn(index.column()) : nullptr;
        return f && f->kind() == FieldKind::Lookup && src->writableKeyOf(*f) ? f : nullptr;
    }
    DataGrid* m_grid;
};

DataGrid::DataGrid(QWidget* parent) : QTableView(parent), m_header(new GroupHeaderView(this)) {
    setHorizontalHeader(m_header);
    m_header->setTitleFunction([this](int logical) {
        const ColumnSettings* s = settingsOf(logical);
        if (s && !s->title.isEmpty())
            return s->title;
        return model() ? model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    });
    m_header->setMarkerFunction([this](int logical) {
        const ColumnSettings* s = settingsOf(logical);
        return s && s->titleButton ? s->marker : SortMarker::None;
    });
    connect(m_header, &QHeaderView::sectionClicked, this, &DataGrid::onSectionClicked);
    // A width the cashier gives a column (a drag, the double-click fit) stays.
    connect(m_header, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        // Without the m_sizing test a width computed by sizeColumns would count as the cashier's,
        // and the column would drop out of automatic sizing.
        if (!m_sizing && m_header->sectionResizeMode(logical) == QHeaderView::Interactive)
            m_userSized.insert(norm(fieldOfColumn(logical)));
    });
    setSortingEnabled(false);
    // A title click is a title click: it must not select a column (nor move the
    // row). The view connects these when sorting is switched off, so after that.
    disconnect(m_header, &QHeaderView::sectionPressed, this, nullptr);
    disconnect(m_header, &QHeaderView::sectionEntered, this, nullptr);
    setItemDelegate(new DataGridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One line of text plus 6 pixels; sizeColumns divides by this height to find how many rows fit
    // on screen.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->hide();
}

void DataGrid::setDataSource(DataSource* source) {
    for (const auto& c : std::as_const(m_links))
        disconnect(c);
    m_links.clear();
    m_source = source;
    // Qt calls slots in the order they were connected, and setModel makes the view's and the
    // header's connections, so it has to come before the ones below.
    setModel(source);
    if (!source)
        return;
    // After the view's own handling of the reset, which forgets sections.
    m_links << connect(source, &QAbstractItemModel::modelReset, this, &DataGrid::applyColumns);
    m_links << connect(source, &DataSource::currentRowChanged, this, &DataGrid::followDataset);
    applyColumns();
    // Done after the columns are settled, since it picks a visible column for the current cell.
    followDataset(source->currentRow());
}

QString DataGrid::fieldOfColumn(int column) const {
    const Field* f = m_source ? m_source->fieldOfColumn(column) : nullptr;
    return f ? f->name() : QString();
}

int DataGrid::columnOfField(const QString& field) const { return m_source ? m_source->columnOfField(field) : -1; }

// Null when the column has no field or nothing was ever set for it. The pointer leads into
// m_columns, and adding an entry there can move it, so use it at once and don't keep it.
DataGrid::ColumnSettings* DataGrid::settingsOf(int column) {
    const QString f = fieldOfColumn(column);
    if (f.isEmpty())
        return nullptr;
    auto it = m_columns.find(norm(f));
    return it == m_columns.end() ? nullptr : &*it;
}

const DataGrid::ColumnSettings* DataGrid::settingsOf(int column) const {
    return const_cast<DataGrid*>(this)->settingsOf(column);
}

// Replaces the order and the declared settings of the listed fields; their background and sort
// marker stay. An empty list hides every column. Fields the dataset doesn't have yet are
// remembered until a reset brings them.
void DataGrid::setColumns(const QList<GridColumn>& columns) {
    m_order.clear();
    m_restrictToOrder = true;
    for (const GridColumn& c : columns) {
        ColumnSettings& s = m_columns[norm(c.field)];
        s.title = c.title;
        s.width = c.width;
        s.readOnly = c.readOnly;
        s.titleButton = c.titleButton;
        s.alignment = c.alignment;
        s.hidden = !c.visible;
        m_order << norm(c.field);
    }
    applyColumns();
}

QStringList DataGrid::columnFields() const {
    QStringList out;
    if (!m_source)
        return out;
    for (int v = 0; v < m_header->count(); ++v) {
        const int l = m_header->logicalIndex(v);
        if (!m_header->isSectionHidden(l))
            out << fieldOfColumn(l);
    }
    return out;
}

void DataGrid::applyColumns() {
    if (!m_source)
        return;
    const int n = m_source->columnCount();
    if (m_restrictToOrder) {
        int visual = 0;
        for (const QString& f : std::as_const(m_order)) {
            const int c = columnOfField(f);
            if (c < 0)
                continue;
            // Places are filled from the left, so a move never disturbs those already filled. With
            // columns a, b, c and the order c, a: c moves from 2 to 0, giving c, a, b, and a
            // already stands at 1. A field missing from the data takes up no place.
            const int from = m_header->visualIndex(c);
            if (from != visual)
                m_header->moveSection(from, visual);
            ++visual;
        }
    }
    for (int c = 0; c < n; ++c) {
        const QString f = norm(fieldOfColumn(c));
        const ColumnSettings* s = settingsOf(c);
        bool hidden = m_restrictToOrder && !m_order.contains(f);
        if (s && s->hidden)
            hidden = true;
        setColumnHidden(c, hidden);
        // While the columns share the grid's width, one with a declared width is fixed, so the
        // cashier can't drag it; the others stay draggable.
        m_header->setSectionResizeMode(c, m_fit && s && s->width > 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
        if (s && s->width > 0) {
            QScopedValueRollback sizing(m_sizing, true);
            QTableView::setColumnWidth(c, s->width);
        }
    }
    m_header->titlesChanged();
    sizeColumns();
    updateGeometries();
}

// The limit holds for the values, not for the title. With a digit 7 pixels wide it is 420: values
// needing 900 under a title needing 80 give 420, while a title needing 500 gives 500.
int DataGrid::naturalColumnWidth(int column) const {
    // Wide enough for a name with its bracketed code, not for a whole paragraph.
    const int longest = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 60;
    return qMax(m_header->sectionSizeHint(column), qMin(sizeHintForColumn(column), longest));
}

// Columns without a width of their own get their natural width; sharing the
// grid's width, they also share out what is left over.
void DataGrid::sizeColumns() {
    if (!m_source)
        return;
    // Covers the whole pass, as each width set below makes the header report a resize.
    QScopedValueRollback sizing(m_sizing, true);
    // Measured over a screenful of rows, not Qt's thousand: a long list was
    // re-measured at every reload and resize, longer than reading it. At
    // least 40 rows, so that a grid sized while hidden (another tab, not yet
    // laid out) still fits what it will show.
    const int precision = m_header->resizeContentsPrecision();
    const int rowHeight = qMax(1, verticalHeader()->defaultSectionSize());
    // The view's column measuring takes its row count from this header setting. With rows 20
    // pixels high, a viewport of 600 gives 31 and so 40 rows, and one of 1000 gives 51. The old
    // value is put back on leaving.
    m_header->setResizeContentsPrecision(qMax(40, viewport()->height() / rowHeight + 1));
    const auto restore = qScopeGuard([&] { m_header->setResizeContentsPrecision(precision); });
    QList<int> autos;
    QList<int> widths;
    int used = 0;
    for (int c = 0; c < m_source->columnCount(); ++c) {
        if (isColumnHidden(c))
            continue;
        const ColumnSettings* s = settingsOf(c);
        // Declared widths and those the cashier chose are left alone and only reduce the room to
        // share.
        if ((s && s->width > 0) || m_userSized.contains(norm(fieldOfColumn(c)))) {
            used += QTableView::columnWidth(c);
            continue;
        }
        autos << c;
        widths << naturalColumnWidth(c);
        used += widths.last();
    }
    const int n = int(autos.size());
    // Never negative: when the columns need more than the viewport has, they keep their natural
    // widths and the grid scrolls sideways.
    const int spare = m_fit && n > 0 ? qMax(0, viewport()->width() - used) : 0;
    for (int i = 0; i < n; ++i) {
        // The last column takes the remainder of the division, so no gap is left. With 100 pixels
        // spare and 3 columns the shares are 33, 33 and 34.
        const int share = i + 1 == n ? spare - spare / n * (n - 1) : spare / n;
        QTableView::setColumnWidth(autos[i], widths[i] + share);
    }
}

void DataGrid::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Only the sharing of spare room depends on the grid's width.
    if (m_fit)
        sizeColumns();
}

void DataGrid::setColumnTitle(const QString& field, const QString& title) {
    // The index operator creates the entry when there is none, so this setter and the others like
    // it work before the dataset has the field.
    m_columns[norm(field)].title = title;
    m_header->titlesChanged();
    updateGeometries();
}

QString DataGrid::columnTitle(const QString& field) const {
    const int c = columnOfField(field);
    if (c >= 0)
        return m_header->title(c);
    // With no such column at present, gives the title set for the field, or an empty one.
    return m_columns.value(norm(field)).title;
}

void DataGrid::setColumnWidth(const QString& field, int width) {
    m_columns[norm(field)].width = width;
    const int c = columnOfField(field);
    if (c >= 0) {
        if (m_fit)
            m_header->setSectionResizeMode(c, QHeaderView::Fixed);
        QScopedValueRollback sizing(m_sizing, true);
        QTableView::setColumnWidth(c, width);
    }
}

int DataGrid::columnWidth(const QString& field) const {
    const int c = columnOfField(field);
    return c >= 0 ? QTableView::columnWidth(c) : 0;
}

void DataGrid::setColumnVisible(const QString& field, bool visible) {
    m_columns[norm(field)].hidden = !visible;
    // A field left out of setColumns joins at the end of the order when first shown. Hiding keeps
    // its place in the order, so showing it again brings it back where it was.
    if (visible && m_restrictToOrder && !m_order.contains(norm(field)))
        m_order << norm(field);
    applyColumns();
}

bool DataGrid::isColumnVisible(const QString& field) const {
    const int c = columnOfField(field);
    return c >= 0 && !isColumnHidden(c);
}

void DataGrid::setColumnAlignment(const QString& field, Qt::Alignment alignment) {
    m_columns[norm(field)].alignment = alignment;
    viewport()->update();
}

void DataGrid::setColumnColor(const QString& field, const QColor& background) {
    m_columns[norm(field)].background = background;
    viewport()->update();
}

void DataGrid::setColumnReadOnly(const QString& field, bool readOnly) { m_columns[norm(field)].readOnly = readOnly; }

// The grid's flag comes first, then the column's, then the field itself. A lookup is judged by
// whether its key can be written, because choosing a row writes the key and not the shown text. A
// field the dataset doesn't have counts as writable unless a flag says otherwise.
bool DataGrid::isColumnReadOnly(const QString& field) const {
    if (m_readOnly)
        return true;
    if (m_columns.value(norm(field)).readOnly)
        return true;
    const Field* f = m_source && m_source->dataset() ? m_source->dataset()->findField(field) : nullptr;
    if (f && f->kind() == FieldKind::Lookup)
        return !m_source->writableKeyOf(*f);
    return f && (f->isReadOnly() || f->kind() != FieldKind::Data);
}

bool DataGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // Key presses, double clicks and calls from code all ask here before an editor opens, so this
    // one refusal covers them.
    if (index.isValid() && (m_readOnly || isColumnReadOnly(fieldOfColumn(index.column()))))
        return false;
    return QTableView::edit(index, trigger, event);
}

QString DataGrid::shownText(const QModelIndex& index) const {
    // With another delegate installed the text is the model's own, without the column settings or
    // the styler.
    auto* d = dynamic_cast<DataGridDelegate*>(itemDelegate());
    return d && index.isValid() ? d->shownText(index) : index.data().toString();
}

void DataGrid::setTitleButton(const QString& field, bool on) {
    m_columns[norm(field)].titleButton = on;
    m_header->viewport()->update();
}

bool DataGrid::hasTitleButton(const QString& field) const { return m_columns.value(norm(field)).titleButton; }

SortMarker DataGrid::sortMarker(const QString& field) const { return m_columns.value(norm(field)).marker; }

void DataGrid::setSortMarker(const QString& field, SortMarker marker) {
    m_columns[norm(field)].marker = marker;
    m_header->viewport()->update();
}

void DataGrid::clearSortMarkers() {
    for (auto& s : m_columns)
        s.marker = SortMarker::None;
    m_header->viewport()->update();
}

void DataGrid::onSectionClicked(int logical) {
    const QString f = fieldOfColumn(logical);
    if (!f.isEmpty())
        clickTitle(f);
}

void DataGrid::clickTitle(const QString& field) {
    if (!hasTitleButton(field))
        return;
    // A handler may close the window and destroy the grid with it, so no member is touched after
    // the signal until this is checked.
    QPointer<DataGrid> self(this);
    // Taken before the signal, since the handler may change the markers itself. Whatever it sets
    // is overwritten below: a title that stood at First goes to Second, and one at None or Second
    // goes to First.
    const SortMarker before = sortMarker(field);
    // The handler reads the marker as it stood before the click.
    emit titleClicked(field);
    if (!self)
        return;
    for (auto& s : m_columns)
        s.marker = SortMarker::None;
    m_columns[norm(field)].marker = before == SortMarker::First ? SortMarker::Second : SortMarker::First;
    m_header->viewport()->update();
}

void DataGrid::setFitColumnsToWidth(bool on) {
    m_fit = on;
    applyColumns();
}

void DataGrid::setCellStyler(CellStyler styler) {
    m_styler = std::move(styler);
    viewport()->update();
}

void DataGrid::followDataset(int row) {
    // Set while currentChanged is moving the dataset: the grid already stands on the new row and
    // need not follow.
    if (m_syncing || !m_source)
        return;
    // setCurrentIndex below calls currentChanged, which would otherwise try to move the dataset
    // again.
    QScopedValueRollback guard(m_syncing, true);
    // Without a current row, as in an empty dataset, the grid shows neither a selection nor a
    // current cell.
    if (row < 0 || row >= m_source->rowCount()) {
        if (selectionModel())
            selectionModel()->clear();
        return;
    }
    // Keeps the cashier's column when the row changes. If there is none or it is hidden, takes the
    // first visible one from the left, by place on screen and not by model order.
    int col = currentIndex().isValid() ? currentIndex().column() : -1;
    if (col < 0 || isColumnHidden(col)) {
        col = 0;
        for (int v = 0; v < m_header->count(); ++v) {
            const int l = m_header->logicalIndex(v);
            if (!m_header->isSectionHidden(l)) {
                col = l;
                break;
            }
        }
    }
    const QModelIndex idx = m_source->index(row, col);
    if (currentIndex() != idx)
        setCurrentIndex(idx);
    scrollTo(idx);
}

bool DataGrid::onUntouchedNewRow() const {
    const Dataset* ds = m_source ? m_source->dataset() : nullptr;
    if (!ds || !ds->isActive() || ds->state() != DatasetState::Insert)
        return false;
    for (int i = 0; i < ds->fieldCount(); ++i) {
        const Field& f = ds->fieldAt(i);
        if (f.kind() == FieldKind::Data && !f.isNull())
            return false;
    }
    return true;
}

void DataGrid::keyPressEvent(QKeyEvent* event) {
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (m_appendRows && ds && ds->isActive() && plain && !isEditing()) {
        // The cashier stays in her column while rows come and go.
        const int column = currentIndex().isValid() ? currentIndex().column() : -1;
        const auto keepColumn = [&] {
            if (column >= 0 && m_source->currentRow() >= 0)
                setCurrentIndex(m_source->index(m_source->currentRow(), column));
        };
        if (event->key() == Qt::Key_Down && !m_readOnly && !ds->isReadOnly() &&
            m_source->currentRow() == m_source->rowCount() - 1) {
            // A new row nothing was typed into is not followed by another.
            if (!onUntouchedNewRow()) {
                widgetguard::run([&] { ds->append(); });
                keepColumn();
            }
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape && ds->state() == DatasetState::Insert) {
            widgetguard::run([&] { ds->cancel(); });
            keepColumn();
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void DataGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (m_syncing || !m_source || !current.isValid() || current.row() == m_source->currentRow())
        return;
    // Leaving a new row before anything was typed drops it, as Escape does.
    const bool dropNewRow = onUntouchedNewRow() && current.row() != m_source->currentRow();
    const int row = current.row();
    {
        QScopedValueRollback guard(m_syncing, true);
        if (dropNewRow)
            widgetguard::run([&] { m_source->dataset()->cancel(); });
        widgetguard::run([&] { m_source->setCurrentRow(row); });
    }
    if (dropNewRow) {
        followDataset(m_source->currentRow());
        if (m_source->currentRow() >= 0)
            setCurrentIndex(m_source->index(m_source->currentRow(), current.column()));
        return;
    }
    // A move the dataset refused (a failed post) puts the grid back.
    if (m_source->currentRow() != row) {
        QPointer<DataGrid> self(this);
        QMetaObject::invokeMethod(
            this, [self] {
                if (self && self->m_source)
                    self->followDataset(self->m_source->currentRow());
            },
            Qt::QueuedConnection);
    }
}
