#include "DataSource.h"

#include <utility>

DataSource::DataSource(Dataset* ds, QObject* parent) : QAbstractTableModel(parent) { setDataset(ds); }

void DataSource::setDataset(Dataset* ds) {
    beginResetModel();
    for (const auto& c : std::as_const(m_links))
        disconnect(c);
    m_links.clear();
    m_ds = ds;
    rebuildColumns();
    endResetModel();
    if (!ds)
        return;
    auto full = [this] {
        beginResetModel();
        rebuildColumns();
        endResetModel();
        emit currentRowChanged(currentRow());
    };
    m_links << connect(ds, &Dataset::opened, this, full);
    m_links << connect(ds, &Dataset::closed, this, full);
    m_links << connect(ds, &Dataset::reset, this, full);
    m_links << connect(ds, &Dataset::currentChanged, this, [this](int row) { emit currentRowChanged(row); });
    m_links << connect(ds, &Dataset::rowChanged, this, [this](int row) {
        if (row >= 0 && row < rowCount() && columnCount() > 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    // The rest of a long list: the rows shown, an open editor and the
    // selection stay as they are.
    m_links << connect(ds, &Dataset::rowsAboutToBeAppended, this, [this](int first, int last) {
        m_appending = !m_columns.isEmpty();
        if (m_appending)
            beginInsertRows({}, first, last);
    });
    m_links << connect(ds, &Dataset::rowsAppended, this, [this] {
        if (std::exchange(m_appending, false))
            endInsertRows();
    });
    // Inserts and removals are rare and single; a reset keeps views simple and right.
    m_links << connect(ds, &Dataset::rowInserted, this, full);
    m_links << connect(ds, &Dataset::rowRemoved, this, full);
    m_links << connect(ds, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_columns.clear();
        endResetModel();
    });
}

void DataSource::rebuildColumns() {
    m_columns.clear();
    if (!m_ds)
        return;
    // With fields 0, 1 and 2 and field 1 hidden, m_columns becomes {0, 2}, so column 1 shows field
    // 2.
    for (int i = 0; i < m_ds->fieldCount(); ++i)
        if (m_ds->fieldAt(i).isVisible())
            m_columns << i;
}

int DataSource::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_ds || m_columns.isEmpty())
        return 0;
    return m_ds->recordCount();
}

int DataSource::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_ds)
        return 0;
    return int(m_columns.size());
}

Field* DataSource::fieldOfColumn(int column) const {
    if (!m_ds || column < 0 || column >= m_columns.size())
        return nullptr;
    return &m_ds->fieldAt(m_columns[column]);
}

Field* DataSource::writableKeyOf(const Field& lookup) const {
    if (!m_ds || m_ds->isReadOnly() || lookup.kind() != FieldKind::Lookup || !lookup.def().lookupDataset)
        return nullptr;
    Field* key = m_ds->findField(lookup.def().keyField);
    return key && key->kind() == FieldKind::Data && !key->isReadOnly() ? key : nullptr;
}

int DataSource::columnOfField(const QString& name) const {
    if (!m_ds)
        return -1;
    Field* f = m_ds->findField(name);
    // A hidden field is found but is not in m_columns, so it gives -1 just as an unknown name
    // does.
    return f ? int(m_columns.indexOf(f->index())) : -1;
}

QVariant DataSource::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || !m_ds || !checkIndex(idx, CheckIndexOption::IndexIsValid))
        return {};
    const int fi = m_columns[idx.column()];
    const Field& f = m_ds->fieldAt(fi);
    switch (role) {
    case Qt::DisplayRole: {
        const QVariant v = m_ds->valueAt(idx.row(), fi);
        if (v.typeId() == QMetaType::Bool)
            return QVariant();   // shown as a check box
        return f.formatValue(v);
    }
    case Qt::CheckStateRole:
        if (f.type() == FieldType::Boolean) {
            return m_ds->valueAt(idx.row(), fi).toBool() ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case Qt::EditRole:
    case DataRole::Raw:
        return m_ds->valueAt(idx.row(), fi);
    case DataRole::FieldName:
        return f.name();
    case DataRole::Key:
        if (f.kind() == FieldKind::Lookup) {
            if (const Field* key = m_ds->findField(f.def().keyField))
                return m_ds->valueAt(idx.row(), key->index());
        }
        return {};
    case DataRole::RowNumber:
        return idx.row();
    case Qt::TextAlignmentRole:
        // An alignment set on the field wins over the default for numbers.
        if (f.alignment())
            return int(f.alignment());
        if (f.type() == FieldType::Integer || f.type() == FieldType::Float)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant DataSource::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal) {
        Field* f = fieldOfColumn(section);
        if (!f)
            return {};
        if (role == Qt::DisplayRole)
            return f->displayLabel();
        if (role == DataRole::FieldName)
            return f->name();
        return {};
    }
    if (role == Qt::DisplayRole)
        return section + 1;
    return {};
}

Qt::ItemFlags DataSource::flags(const QModelIndex& idx) const {
    if (!idx.isValid() || !checkIndex(idx, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    Qt::ItemFlags fl = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const Field* f = fieldOfColumn(idx.column());
    if (f && f->kind() == FieldKind::Lookup && writableKeyOf(*f))
        fl |= Qt::ItemIsEditable;
    // A Boolean field needs the editable flag besides the check-box one, since setData tests for
    // editable whatever the role.
    if (f && f->kind() == FieldKind::Data && !f->isReadOnly() && !m_ds->isReadOnly()) {
        fl |= Qt::ItemIsEditable;
        if (f->type() == FieldType::Boolean)
            fl |= Qt::ItemIsUserCheckable;
    }
    return fl;
}

bool DataSource::setData(const QModelIndex& idx, const QVariant& value, int role) {
    if (!idx.isValid() || !(flags(idx) & Qt::ItemIsEditable))
        return false;
    Field* f = fieldOfColumn(idx.column());
    // Values are written to the dataset's current row, so the edited row is made current first.
    // The move posts an unfinished edit of the row being left, which can throw.
    if (idx.row() != m_ds->recNo())
        m_ds->moveTo(idx.row());
    if (f->kind() == FieldKind::Lookup) {
        if (role != Qt::EditRole)
            return false;
        // The key is not null here, because flags() marks a lookup editable only when
        // writableKeyOf finds one.
        writableKeyOf(*f)->setValue(value);   // the whole row is reported changed
        return true;
    }
    if (role == Qt::CheckStateRole)
        f->setValue(value.toInt() == Qt::Checked);
    else if (role == Qt::EditRole)
        f->setValue(value);
    else
        return false;
    emit dataChanged(idx, idx);
    return true;
}

int DataSource::currentRow() const { return m_ds && m_ds->isActive() ? m_ds->recNo() : -1; }

void DataSource::setCurrentRow(int row) {
    // Asking for the row that is already current does nothing, which ends the echo when a view
    // answers currentRowChanged by setting the same row.
    if (!m_ds || !m_ds->isActive() || row == m_ds->recNo() || row < 0 || row >= m_ds->recordCount())
        return;
    m_ds->moveTo(row);
}
