#pragma once
#include "Collation.h"
#include "Connection.h"
#include "DatasetEvent.h"
#include "DatasetRows.h"
#include "Field.h"

#include <QHash>
#include <QObject>
#include <QSqlRecord>
#include <QStringList>
#include <QVariantMap>
#include <QVector>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <vector>

class DatasetFilter;

enum class DatasetState { Inactive, Browse, Edit, Insert };

enum LocateOption { LocateCaseInsensitive = 1, LocatePartialKey = 2 };

// A query (or table) whose whole result is held in memory with a current
// row, as the windows expect of their datasets. Posting writes back to the
// declared update table: UPDATE of the changed columns only, INSERT with the
// identity read back, DELETE by key.
class Dataset : public QObject {
    Q_OBJECT
public:
    using Event = DatasetEvent<Dataset&>;
    using ErrorEvent = DatasetEvent<Dataset&, const DbError&>;

    Dataset(Connection* connection, const QString& name, QObject* parent = nullptr);
    ~Dataset() override;

    Connection* connection() const { return m_conn; }
    QString name() const { return objectName(); }

    // --- SQL and parameters ---
    void setSql(const QString& sql);   // closes the dataset
    QString sql() const { return m_sql; }
    // A whole table: SELECT * FROM table [ORDER BY orderBy]; also the update table.
    void setTable(const QString& table, const QString& keyField, const QString& orderBy = {});
    void setParam(const QString& name, const QVariant& value);
    QVariant param(const QString& name) const;
    const QVariantMap& params() const { return m_params; }
    void clearParams() { m_params.clear(); }
    // Where post writes; keyField is the identity (or primary key).
    void setUpdateTable(const QString& table, const QString& keyField);
    QString updateTable() const { return m_updateTable; }
    QString keyField() const { return m_keyField; }

    // --- declared fields (only these exist, in this order) ---
    Field& addField(const FieldDef& def);
    Field& addDataField(const QString& name, FieldType type, int size = 0, bool readOnly = false,
                        const QString& displayFormat = {});
    Field& addLookupField(const QString& name, const QString& keyField, Dataset* lookup,
                          const QString& lookupKey, const QString& lookupResult, int size = 0);
    Field& addCalculatedField(const QString& name, FieldType type, int size = 0);
    bool hasDeclaredFields() const { return m_declared; }
    // The text of a data field held only as the start of another field's
    // text (a calculated one made from it, as a name and the name with a
    // date), in the rows where it is that start: read back as a copy of it.
    // Saves one string a row where both are kept for every row.
    void shareText(const QString& field, const QString& within);

    // --- open / close ---
    void open();
    // Opens with rows fetched already (by FetchedResult::fetch with this dataset's SQL).
    void open(FetchedResult&& result);
    // This dataset's rows read on c, converted to its declared fields. May run
    // on another thread: it reads nothing of the dataset but those fields.
    FetchedResult fetchAhead(Connection& c, const QString& sql, const QVariantMap& params) const;
    // fetchAhead on a connection of its own to the same database, on another
    // thread; done runs on this dataset's thread once the rows are read or
    // the read failed. The dataset must outlive the read.
    std::future<FetchedResult> readElsewhere(const QString& sql, const QVariantMap& params, std::function<void()> done);
    // freeRowsWhenIdle: the rows' memory goes once the program is idle, not
    // now (for a window moving on from a long list to its next one).
    void close(bool freeRowsWhenIdle = false);
    // An open under way elsewhere (a list read on another connection):
    // finish(true) waits for it and opens the dataset with its rows,
    // finish(false) waits and drops them. open() and close() settle it first.
    void setPendingOpen(std::function<void(bool install)> finish);
    bool isOpenPending() const { return bool(m_pendingOpen); }
    void settlePendingOpen();   // opens with the pending rows now, waiting if need be
    // Opens with the rows of firstSql, the first `limit` rows of this
    // dataset's own query in its order, so a long list shows at once. When
    // there may be more, the whole result is read meanwhile on a connection
    // of its own and its other rows join the end of the list when it
    // arrives, without reopening (rowsAppended); whatever needs every row
    // (editing, locating, sorting, filtering, walking from the first or
    // last row) waits for it.
    void openFirstRows(const QString& firstSql, int limit);
    bool isReadingRest() const { return bool(m_rest); }
    QString firstRowsSql() const { return m_firstSql; }   // of the last openFirstRows since setSql
    void settleRest();   // the whole result now, waiting for it if need be
    void requery();   // close and open again, keeping the current key when possible
    bool isActive() const { return m_state != DatasetState::Inactive; }
    DatasetState state() const { return m_state; }

    // --- navigation over the visible (filtered, sorted) rows ---
    int recordCount() const;
    int recNo() const { return m_cur; }   // 0-based, -1 when empty
    void moveTo(int row);
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    bool isEmpty() const { return recordCount() == 0; }

    // --- fields ---
    int fieldCount() const { return int(m_fields.size()); }
    Field& fieldAt(int i) { return *m_fields[size_t(i)]; }
    const Field& fieldAt(int i) const { return *m_fields[size_t(i)]; }
    Field* findField(const QString& name) const;
    Field& fieldByName(const QString& name) const;   // throws DbError when missing
    Field& operator[](const QString& name) const { return fieldByName(name); }
    QStringList fieldNames() const;
    // Value of a field at a visible row without moving the cursor.
    QVariant valueAt(int row, int fieldIndex) const;
    QVariant valueAt(int row, const QString& field) const;

    // --- locate, sort, filter ---
    bool locate(const QString& fields, const QVariantList& values, int options = 0);
    bool locate(const QString& field, const QVariant& value, int options = 0) {
        return locate(field, QVariantList{value}, options);
    }
    // Value of resultField in the row whose keyField equals key (no move).
    QVariant lookup(const QString& keyField, const QVariant& key, const QString& resultField) const;
    void setSort(const QString& sort);   // "f1, f2 DESC"
    QString sort() const { return m_sort; }
    void setFilter(const QString& filter);   // "is_visible = 1 AND id_kassa = 2"
    QString filter() const { return m_filterText; }
    void setFiltered(bool on);
    bool isFiltered() const { return m_filtered; }
    void setFilterFunction(std::function<bool(const Dataset&, int rawRow)> f);

    // --- editing ---
    void edit();
    void append();
    void insert() { append(); }
    void post();
    void cancel();
    void deleteRow();
    bool isModified() const;
    bool canModify() const { return !m_readOnly; }
    void setReadOnly(bool ro) { m_readOnly = ro; }
    bool isReadOnly() const { return m_readOnly; }

    // Stops views following while code walks the rows; enable resets them.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

    // --- events (the owner's handler by assignment, others by add/remove;
    // a before-handler may throw AbortAction) ---
    Event beforeOpen, afterOpen, beforeClose, afterClose;
    Event beforeScroll, afterScroll;
    Event beforeInsert, afterInsert, beforeEdit, afterEdit;
    Event beforePost, afterPost, beforeCancel, afterCancel;
    Event beforeDelete, afterDelete;
    Event onCalcFields;
    ErrorEvent onPostError, onEditError, onDeleteError;

signals:
    void opened();
    void closed();
    void reset();                 // rows re-ordered, filtered or reloaded
    void currentChanged(int row);
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    // Rows first to last join the end of the visible rows (the rest of a
    // long list): told before and after they are there.
    void rowsAboutToBeAppended(int first, int last);
    void rowsAppended();
    void stateChanged(DatasetState state);

private:
    friend class Field;
    QVariant currentValue(int fieldIndex) const;
    QVariant currentOldValue(int fieldIndex) const;
    // As stored, before a text date-time is converted (lookups resolved).
    QVariant currentRawValue(int fieldIndex) const;
    void setCurrentValue(int fieldIndex, const QVariant& v);

    void shareTexts();   // the shared fields of this open, to the rows
    // Fills the rows from next() and value(column) of a result with these columns.
    void openRows(const QSqlRecord& rec, const std::function<bool()>& next,
                  const std::function<QVariant(int column)>& value);
    void finishOpen(bool sqliteDates);   // dates, lookups, calculated fields, view, signals
    std::function<void(bool)> m_pendingOpen;
    void openWith(const QString& sql);   // the checks of open, beforeOpen, then the rows of sql
    struct RestRead {
        std::future<FetchedResult> rows;
    };
    QString m_firstSql;
    bool m_freeLater = false;   // a close frees the rows once the program is idle
    std::shared_ptr<RestRead> m_rest;               // the whole result being read for the first rows shown
    std::vector<std::shared_ptr<RestRead>> m_readers;   // every such read still running: waited for at the end
    void startRest(const std::shared_ptr<RestRead>& rest);
    void restArrived(const std::shared_ptr<RestRead>& rest);
    void installRest(FetchedResult&& rows);
    void buildFieldsFromRecord(const QSqlRecord& rec, QVector<int>* columnOf);
    void rebuildView(int keepRaw = -1);
    void calcRow(int raw);
    int rawRow() const {
        if (m_inCalc)
            return m_calcRaw;
        return m_cur >= 0 && m_cur < m_view.size() ? m_view[m_cur] : -1;
    }
    QVariant rawValueAt(int raw, int fieldIndex) const;
    void setCursor(int row, bool fireScroll = true);
    void setState(DatasetState s);
    void checkActive() const;
    void checkBrowse() const;
    void writeRow();
    void invalidateLookupCache() const;
    bool rowPasses(int raw) const;
    QVariant sortValue(int raw, int key) const;
    // A lookup field's value for a raw row.
    QVariant lookupValue(int raw, const Field& f) const;
    void fireScroll();

    Connection* m_conn;
    QString m_sql;
    QVariantMap m_params;
    QString m_updateTable, m_keyField;

    std::vector<std::unique_ptr<Field>> m_fields;
    QHash<QString, int> m_fieldIndex;   // lower-case name -> index
    bool m_declared = false;

    QVariant materialized(int raw, int fieldIndex) const;

    DatasetRows m_rows;
    QVector<int> m_view;   // visible position -> raw row
    int m_cur = -1;
    bool m_eof = true, m_bof = true;
    DatasetState m_state = DatasetState::Inactive;
    QVector<QVariant> m_original;   // values before edit/insert of the current row
    int m_insertedRaw = -1;
    bool m_readOnly = false;
    bool m_inCalc = false;
    int m_calcRaw = -1;   // the row calculated fields are computed for
    int m_disableCount = 0;
    bool m_resetPending = false;

    QString m_sort;
    QString m_filterText;
    bool m_filtered = false;
    std::shared_ptr<DatasetFilter> m_filterTree;
    std::function<bool(const Dataset&, int)> m_filterFn;
    struct SortKey { int field; bool desc; };
    QVector<SortKey> m_sortKeys;

    QVector<std::pair<QString, QString>> m_shares;   // field, the field whose text starts with it

    mutable QHash<QString, QHash<QString, int>> m_lookupCache;   // key field -> key text -> raw row
};
