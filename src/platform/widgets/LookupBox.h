#pragma once
#include "DataSource.h"

#include <QAbstractListModel>
#include <QComboBox>
#include <QHash>
#include <QPointer>
#include <QVector>

#include <vector>

class QCompleter;

// The texts and keys of one list (a data source read by key, display and
// search field), read from the dataset once and shared by every box bound to
// the same list. Integer keys are held as integers found by binary search;
// string texts of a dataset's own field are read from it on demand, others
// are held (sharing the dataset's strings). Dropped on every reset of the
// source and read again on first use.
class LookupListCache : public QObject {
    Q_OBJECT
public:
    // The cache of that list, made on first request; a child of the source.
    static LookupListCache* of(DataSource* source, const QString& keyField, const QString& displayField,
                               const QString& searchField);

    int size() const { ensure(); return m_n; }
    QVariant keyAt(int row) const;
    QString textAt(int row) const;
    QString searchAt(int row) const;
    // textAt or searchAt as a variant; the row is one of size().
    QVariant textValue(int row, bool search) const;
    int rowOfKey(const QVariant& key) const;

signals:
    void aboutToReset();
    void wasReset();
    void rowsChanged(int first, int last);

private:
    LookupListCache(DataSource* source, const QString& keyField, const QString& displayField,
                    const QString& searchField);
    void invalidate();
    void ensure() const;
    void refreshRows(int first, int last);
    QString readText(int row, const Field* f) const;
    // Where a text field lives: its index when read on demand, -1 when held.
    static int liveIndex(const Field* f);
    QString liveText(int row, int fieldIndex) const;
    QVariant rawKey(int row) const;
    void indexKeys() const;
    // A key as an integer of this list, false when it cannot equal one.
    static bool asInteger(const QVariant& key, qint64* out);

    DataSource* m_source;
    QString m_keyField, m_displayField, m_searchField;

    mutable bool m_built = false;
    mutable int m_n = 0;
    mutable bool m_intKeys = false;
    mutable int m_keyType = QMetaType::UnknownType;   // type the integer keys are handed out as
    mutable std::vector<qint64> m_ints;                 // integer keys
    mutable std::vector<bool> m_null;                   // integer keys that are null
    mutable bool m_keysOrdered = false;                 // every row has a key, in key order
    mutable qint64 m_firstKey = 0;                      // key of m_rowAt[0]
    mutable std::vector<int> m_rowAt;                   // otherwise, keys close together: row of each key, or -1
    mutable std::vector<int> m_order;                   // otherwise rows with a key, by key then row
    mutable std::vector<QVariant> m_keys;               // keys of any other kind
    mutable QHash<QString, int> m_rowOfKey;
    mutable int m_textIndex = -1;                       // display field read on demand, or -1
    mutable std::vector<QString> m_texts;               // display texts when not read on demand
    mutable bool m_ownSearch = false;                   // search field differs from the display field
    mutable int m_searchIndex = -1;
    mutable std::vector<QString> m_search;

    friend class LookupListModel;
};

// One row per row of a data source: the display field's text, the key
// field's raw value under DataRole::Key, and the search field's text under
// DataRole::Search, all from the list's shared cache.
class LookupListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LookupListModel(QObject* parent = nullptr);
    void setSource(DataSource* source, const QString& keyField, const QString& displayField,
                   const QString& searchField = {});
    DataSource* source() const { return m_source; }
    QString keyField() const { return m_keyField; }
    QString displayField() const { return m_displayField; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    QVariant keyAt(int row) const;
    QString textAt(int row) const;
    // Row whose key equals key, -1 when none (hash lookup).
    int rowOfKey(const QVariant& key) const;

    // Keys compare as the dataset compares them: 5, 5.0 and "5" are one key.
    static QString keyText(const QVariant& key);

    // A list still arriving (read on another connection) is waited for: code
    // reading keys and texts, and a box opened or typed in, needs its rows.
    void settleList() const;

private:
    void connectSource();

    QPointer<DataSource> m_source;
    QPointer<LookupListCache> m_cache;
    QString m_keyField, m_displayField, m_searchField;
    QVector<QMetaObject::Connection> m_links;
};

// Lookup combo box bound to a list through a data source, by key field and
// display field. The box holds a key; choosing an item (by the cashier, or by
// code setting the key) moves the list's dataset to that row, so later steps
// read the item's other columns there.
//
// A key set by code that matches no row still counts as the box's value (it
// shows empty text); when the list is reopened, filtered or sorted the box
// keeps its key if the key is still in the list and becomes empty otherwise.
//
// Editable with a contains-match completer: the cashier types part of a name
// («ива» finds «Иванов»), arrows or clicks an offered item, or presses Enter
// to take the first one offered. Built for lists of 10^5 rows: no measuring of
// items, uniform item sizes, keys found through a hash.
class LookupBox : public QComboBox {
    Q_OBJECT
public:
    explicit LookupBox(QWidget* parent = nullptr);

    void setSource(DataSource* source, const QString& keyField, const QString& displayField);
    DataSource* source() const { return m_model->source(); }
    QString keyField() const { return m_model->keyField(); }
    QString displayField() const { return m_model->displayField(); }
    // Field whose text the typed part is matched against (default: display field).
    void setSearchField(const QString& field);

    QVariant keyValue() const { return m_key; }
    // Sets the key (null clears); moves the list's dataset to its row. Not a choice: no chosen().
    void setKeyValue(const QVariant& key);
    bool hasValue() const { return !m_key.isNull() && m_key.isValid(); }
    // The key matches a row of the list.
    bool isKeyInList() const { return m_row >= 0; }
    // Row of the key in the list, -1 when none.
    int keyRow() const { return m_row; }
    // Clears the key: no item is shown. Hides QComboBox::clear(), which would empty the list.
    void clear() { setKeyValue(QVariant()); }
    void clearValue() { setKeyValue(QVariant()); }
    // Text of the chosen item, empty without one.
    QString displayText() const;

    // Items shown at once in the drop-down lists.
    void setDropDownRows(int rows);
    // Minimum width of the drop-down lists in pixels (0: the box's width).
    void setDropDownWidth(int width);
    int dropDownWidth() const { return m_dropDownWidth; }

    // When on, the box shows whatever row the list's dataset moves to (as a
    // grid does). Off by default: boxes sharing one list keep their own keys.
    void setFollowsDataset(bool on) { m_follow = on; }
    bool followsDataset() const { return m_follow; }

    // Takes the item at a list row as the cashier's choice (what a click does).
    void choose(int row);

    QCompleter* searchCompleter() const { return m_completer; }
    LookupListModel* listModel() const { return m_model; }

    void showPopup() override;

signals:
    // The cashier chose an item (click, Enter, arrow keys); the dataset already stands on it.
    void chosen();
    // The key changed, by the cashier or by code.
    void keyChanged(const QVariant& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Lists from this many rows give back their views' layout when the box is left.
    static constexpr int kReleasedLayoutRows = 10000;
    void applyKey(const QVariant& key, int row, bool moveDataset);
    void showRow(int row);
    void moveDataset(int row);
    void onListReset();
    void onDatasetMoved(int row);
    void restoreText();
    int firstOffered() const;

    LookupListModel* m_model;
    QCompleter* m_completer;
    QVariant m_key;
    int m_row = -1;
    int m_dropDownWidth = 0;
    bool m_follow = false;
    bool m_syncing = false;   // the box itself is moving the dataset or its index
    QMetaObject::Connection m_rowLink;
};
