#pragma once
#include <QList>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <functional>

class Dataset;
class Field;

// One statement collected for a post or a delete, its values bound as
// parameters.
struct SqlStatement {
    QString sql;
    QVariantMap params;
};
using SqlLines = QList<SqlStatement>;

// Change history of one dataset: compares new and old field values before a
// post, describes a row about to be deleted, and keeps the statements that
// record them until the change has really been stored. Attach adds its
// handlers to the dataset's events ahead of the dataset's own, which keep
// running after them; Detach takes away only its own.
class TADOUpdateHistoryExec {
public:
    using FieldChangedEvent = std::function<void(const QString& description, Dataset* dataset, SqlLines& lines,
                                                 const QString& keyFieldName, const QString& tableName)>;
    using RowDeletedEvent = FieldChangedEvent;
    using FlushEvent = std::function<void(SqlLines& lines)>;

    TADOUpdateHistoryExec() = default;
    ~TADOUpdateHistoryExec();
    TADOUpdateHistoryExec(const TADOUpdateHistoryExec&) = delete;
    TADOUpdateHistoryExec& operator=(const TADOUpdateHistoryExec&) = delete;

    void Attach(Dataset* dataSet, const QString& tableName, bool chainBeforeDelete, bool hookBeforePost,
                const QString& keyFieldName);
    void Detach();
    void LogChanges();
    void LogDeletedRow();
    void FlushLines();

    Dataset* DataSet = nullptr;
    QString TableName;
    QString KeyFieldName;
    SqlLines Lines;
    // Field-change description with the markers "<?>", "<old>", "<new>".
    QString Template;
    bool BeforePostHooked = true;
    bool ChainBeforeDelete = false;

    FieldChangedEvent OnFieldChanged;
    RowDeletedEvent OnRowDeleted;
    FlushEvent OnFlush;

private:
    void describeChanges(Dataset& ds);
    void describeDeletedRow(Dataset& ds);
    void flush();
    void removeHooks();

    // The dataset our handlers are added to, and their tokens there.
    Dataset* m_hooked = nullptr;
    std::uint64_t m_beforePost = 0, m_afterPost = 0, m_beforeDelete = 0, m_afterDelete = 0;
    std::uint64_t m_editError = 0, m_postError = 0;
};

// The text between single quotes, nothing doubled.
QString QuoteSql(const QString& text);
// For a quoted value inside a quoted SQL literal: two single quotes each side.
QString QuoteSqlNested(const QString& text);
// The field's current value for a deleted-row description: NULL when empty;
// floats and date-times nested-quoted; texts nested-quoted with quotes doubled;
// other values bare.
QString FieldSqlLiteral(const Field& field);
// Old (oldValue true) or current value for a change description: NULL when
// empty; date-times as dates; texts with single quotes doubled.
QString FieldHistoryText(const Field& field, bool oldValue);
// What the server stores for a fragment written inside a single-quoted
// literal: every doubled single quote read as one. Audit values are bound as
// parameters, so they are stored in this form.
QString SqlLiteralContent(const QString& fragment);
// A field's value as text, the way Field::asString renders its current one.
QString FieldValueText(const Field& field, const QVariant& value);
