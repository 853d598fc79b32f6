#pragma once
#include "DataSource.h"
#include "GroupHeaderView.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <functional>

// One column of a grid as a window declares it.
struct GridColumn {
    QString field;
    QString title;            // "A|B" for a two-level title; empty: the field's label
    int width = 0;            // 0: the default width
    bool readOnly = false;
    bool titleButton = false; // the title is a button carrying a sort marker
    Qt::Alignment alignment = {};   // empty: the data source's alignment
    bool visible = true;
};

// Grid over a data source. Columns are addressed by field name and keep
// their settings when the dataset is reopened. It follows the dataset's
// current row, and moving the grid's current row moves the dataset.
// Sorting belongs to the window (title buttons and sort markers): leave the
// view's own setSortingEnabled alone, switching it makes title clicks select.
class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);

    void setDataSource(DataSource* source);
    DataSource* dataSource() const { return m_source; }

    // Shows exactly these columns, in this order; fields not listed are hidden.
    void setColumns(const QList<GridColumn>& columns);
    QStringList columnFields() const;   // visible columns, in visual order

    int columnOfField(const QString& field) const;
    QString fieldOfColumn(int column) const;

    void setColumnTitle(const QString& field, const QString& title);
    QString columnTitle(const QString& field) const;
    using QTableView::columnWidth;
    using QTableView::setColumnWidth;
    void setColumnWidth(const QString& field, int width);
    int columnWidth(const QString& field) const;
    void setColumnVisible(const QString& field, bool visible);
    bool isColumnVisible(const QString& field) const;
    void setColumnAlignment(const QString& field, Qt::Alignment alignment);
    void setColumnColor(const QString& field, const QColor& background);

    // Read-only per column and for the whole grid; the dataset's own
    // read-only fields are refused too.
    void setColumnReadOnly(const QString& field, bool readOnly);
    bool isColumnReadOnly(const QString& field) const;
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    // Down on the last row appends a row to the dataset (its before-insert
    // may refuse, its after-insert may cancel); Escape, or leaving the new
    // row before anything is typed into it, drops it again. Off by default.
    void setAppendRows(bool on) { m_appendRows = on; }
    bool appendsRows() const { return m_appendRows; }
    // A cell editor is open.
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }

    // Title buttons and their sort markers. A click on a title button emits
    // titleClicked() while the marker still shows its old state, then
    // advances it (none to first, first to second, second to first) and
    // clears the markers of the other titles.
    void setTitleButton(const QString& field, bool on);
    bool hasTitleButton(const QString& field) const;
    SortMarker sortMarker(const QString& field) const;
    void setSortMarker(const QString& field, SortMarker marker);
    void clearSortMarkers();
    // What a click on the title does (also the mouse path).
    void clickTitle(const QString& field);

    // Columns share the grid's width.
    void setFitColumnsToWidth(bool on);
    // The width a column without a width of its own starts with: its title
    // and its values as they stand, a very long value not wholly.
    int naturalColumnWidth(int column) const;

    // Per-cell drawing: called before a cell is painted, may change font,
    // colours and alignment in the option.
    using CellStyler = std::function<void(int row, const QString& field, QStyleOptionViewItem& option)>;
    void setCellStyler(CellStyler styler);
    // The text a cell is painted with (after the styler).
    QString shownText(const QModelIndex& index) const;

    GroupHeaderView* groupHeader() const { return m_header; }

signals:
    void titleClicked(const QString& field);

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    friend class DataGridDelegate;
    struct ColumnSettings {
        QString title;
        int width = 0;
        bool readOnly = false;
        bool titleButton = false;
        bool hidden = false;
        bool hasVisible = false;
        Qt::Alignment alignment = {};
        QColor background;
        SortMarker marker = SortMarker::None;
    };
    static QString norm(const QString& field) { return field.toLower(); }
    ColumnSettings* settingsOf(int column);
    const ColumnSettings* settingsOf(int column) const;
    void applyColumns();
    void sizeColumns();
    void followDataset(int row);
    void onSectionClicked(int logical);
    // The dataset stands on a row appended here that nothing was typed into.
    bool onUntouchedNewRow() const;

    QPointer<DataSource> m_source;
    GroupHeaderView* m_header;
    QHash<QString, ColumnSettings> m_columns;   // by lower-case field name
    QStringList m_order;                        // setColumns order, lower-case
    bool m_restrictToOrder = false;
    bool m_readOnly = false;
    bool m_appendRows = false;
    bool m_fit = false;
    bool m_syncing = false;
    bool m_sizing = false;
    QSet<QString> m_userSized;                  // columns the cashier resized, lower-case
    CellStyler m_styler;
    QVector<QMetaObject::Connection> m_links;
};
