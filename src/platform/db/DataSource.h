#pragma once
#include "Dataset.h"

#include <QAbstractTableModel>
#include <QPointer>

// Roles shared by every view bound to a data source. Key and Search are the
// item key and the searched text of lookup lists.
namespace DataRole {
enum { Raw = Qt::UserRole + 1, FieldName, RowNumber, Key, Search };
}

// Table model over one dataset: rows are the dataset's visible rows, columns
// its visible fields. Follows the dataset's current row, and moves it when a
// view asks (setCurrentRow).
class DataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSource(Dataset* ds, QObject* parent = nullptr);
    Dataset* dataset() const { return m_ds; }
    void setDataset(Dataset* ds);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    Field* fieldOfColumn(int column) const;
    // A lookup field is edited through its key: the owner's key field, when
    // that one is a writable data field (nullptr otherwise). Its column then
    // takes a key of the lookup list under EditRole and gives the current key
    // under DataRole::Key.
    Field* writableKeyOf(const Field& lookup) const;
    int columnOfField(const QString& name) const;
    int currentRow() const;
    void setCurrentRow(int row);

signals:
    void currentRowChanged(int row);

private:
    void rebuildColumns();
    QPointer<Dataset> m_ds;
    QVector<int> m_columns;   // column -> field index
    bool m_appending = false;   // between rowsAboutToBeAppended and rowsAppended
    QVector<QMetaObject::Connection> m_links;
};
