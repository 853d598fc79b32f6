#pragma once
#include "Field.h"

#include <QSqlRecord>
#include <QVariant>
#include <QVariantMap>
#include <QVector>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class Connection;

// Where each field's values are kept: its place in a row of the values, or
// -1 - its integer column. A data or calculated integer field holds an int
// or nothing in every row (Field::convert), 8 bytes a row where a value
// takes 32.
struct RowLayout {
    QVector<int> slot;
    qsizetype stride = 0;   // values a row
    int ints = 0;           // integer columns
    static RowLayout of(const std::vector<std::unique_ptr<Field>>& fields);
};

// A query's result read whole, as the server gave it (on any thread and
// connection), for a dataset to open with later.
struct FetchedResult {
    QSqlRecord record;
    QVector<QVariant> cells;   // row after row, width values each
    qsizetype width = 0;
    qsizetype rows = 0;
    qsizetype rowCount() const { return rows; }
    // Rows hold a dataset's declared fields, converted and laid out as the
    // dataset keeps them (RowLayout): integer fields in ints, the others in cells.
    bool inFieldOrder = false;
    std::vector<std::vector<qint64>> ints;
    static FetchedResult fetch(Connection& c, const QString& sql, const QVariantMap& params);
};

// The rows of an open dataset: one array of values for all rows, row after
// row (a vector per row costs more than its values), and an array of its own
// for each integer field. A text held only as the start of another field's
// text in the same row (shareText) is a mark there, read back as a copy.
class DatasetRows {
public:
    static constexpr qint64 kNoInt = std::numeric_limits<qint64>::min();   // the integer field holds nothing
    static qint64 intCell(const QVariant& v) { return v.isValid() ? qint64(v.toInt()) : kNoInt; }
    // A value read from the server as a field of this type keeps it. Text
    // date-times are converted on first read: building a local QDateTime
    // costs microseconds, and most rows are never read.
    static QVariant kept(const Field& f, const QVariant& v);
    // The columns of rec holding each data field (-1 for the others); throws
    // when one is missing.
    static QVector<int> columnsOf(const std::vector<std::unique_ptr<Field>>& fields, const QSqlRecord& rec,
                                  const QString& dataset);

    // Empty, laid out for these fields.
    void reset(const std::vector<std::unique_ptr<Field>>& fields);
    const RowLayout& layout() const { return m_layout; }
    int count() const { return m_count; }
    bool inIntColumn(int fi) const { return m_layout.slot[fi] < 0; }

    // A cell as held: a shared text is a mark there, read through stored().
    QVariant& cell(int raw, int fi) const { return m_cells[qsizetype(raw) * m_layout.stride + m_layout.slot[fi]]; }
    QVariant stored(int raw, int fi) const;
    bool isSharedMark(const QVariant& v) const;
    // Writes a value as it is: no shared text is given its own.
    void put(int raw, int fi, const QVariant& v) const {
        if (inIntColumn(fi))
            m_ints[size_t(-1 - m_layout.slot[fi])][raw] = intCell(v);
        else
            cell(raw, fi) = v;
    }
    // Writes a value, first giving its own text to any field sharing the old one.
    void set(int raw, int fi, const QVariant& v);
    QVector<QVariant> rowValues(int raw, int fieldCount) const;
    void setRowValues(int raw, const QVector<QVariant>& values) const;

    void appendEmpty();
    void insertEmpty(int raw);
    void remove(int raw);
    // freeWhenIdle: the values' memory goes once the program is idle, not now.
    void clear(bool freeWhenIdle);

    // Appends one row: value(column) for each data field whose column is given.
    template <class Value>
    void appendRead(const std::vector<std::unique_ptr<Field>>& fields, const QVector<int>& columnOf, Value&& value);
    void squeeze();
    // Rows read elsewhere and laid out as ours: taken as they are, appended
    // to any rows here.
    void adopt(FetchedResult&& r);

    // field -> the field whose text starts with it, by index, while open.
    void setSharing(QVector<std::pair<int, int>> sharing) { m_sharing = std::move(sharing); }
    bool sharesTexts() const { return !m_sharing.isEmpty(); }
    void shareRow(int raw);

    // The rows of a whole result read again after the first rows were shown:
    // the rows shown take what it has for them, the rows they lacked follow
    // in its order. keyField (-1 none) matches rows; without one the
    // result's first rows are the rows shown. insertedRaw (-1 none) is a new
    // row not yet in the result. A failure leaves the rows as they were.
    struct Merge {
        int firstAdded = 0;        // raw rows firstAdded.. are new
        QVector<int> changed;      // rows shown that the result has otherwise
        bool whole = false;        // every row was replaced: all need their calculated fields
    };
    Merge merge(FetchedResult&& rows, const std::vector<std::unique_ptr<Field>>& fields, int keyField,
                int insertedRaw, const QString& dataset);

    template <class Row>
    static void readInto(const RowLayout& l, const std::vector<std::unique_ptr<Field>>& fields,
                         const QVector<int>& columnOf, QVariant* values, std::vector<qint64>* ints, Row&& value);

private:
    RowLayout m_layout;
    mutable QVector<QVariant> m_cells;
    mutable std::vector<std::vector<qint64>> m_ints;   // the integer fields' columns
    int m_count = 0;
    QVector<std::pair<int, int>> m_sharing;
};

template <class Row>
void DatasetRows::readInto(const RowLayout& l, const std::vector<std::unique_ptr<Field>>& fields,
                           const QVector<int>& columnOf, QVariant* values, std::vector<qint64>* ints, Row&& value) {
    const int nf = int(fields.size());
    for (int i = 0; i < nf; ++i) {
        const int c = columnOf[i];
        const int slot = l.slot[i];
        if (c < 0) {
            if (slot < 0)
                ints[-1 - slot].push_back(kNoInt);
            continue;
        }
        const Field& f = *fields[size_t(i)];
        const QVariant v = value(c);
        if (slot < 0)
            ints[-1 - slot].push_back(intCell(f.convert(v)));
        else
            values[slot] = kept(f, v);
    }
}

template <class Value>
void DatasetRows::appendRead(const std::vector<std::unique_ptr<Field>>& fields, const QVector<int>& columnOf,
                             Value&& value) {
    const qsizetype at = m_cells.size();
    m_cells.resize(at + m_layout.stride);
    ++m_count;
    readInto(m_layout, fields, columnOf, m_cells.data() + at, m_ints.data(), value);
}
