#pragma once
#include <QList>
#include <QString>
#include <QVariantMap>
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
// record them until the change has really been stored.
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
    void beforePostHook(Dataset& ds);
    void afterPostHook(Dataset& ds);
    void beforeDeleteHook(Dataset& ds);
    void afterDeleteHook(Dataset& ds);
    void errorHook();
    // A handler being replaced while it runs would free the code it runs in:
    // while a hook runs, giving the handlers back waits until it returns.
    template <class F> void inHook(F&& body);
    void restoreHandlers();

    std::function<void(Dataset&)> m_beforePost, m_afterPost, m_beforeDelete, m_afterDelete;
    std::function<void(Dataset&, const class DbError&)> m_editError, m_postError;
    Dataset* m_hooked = nullptr;   // dataset whose handlers are ours
    bool m_hookedBeforePost = false;
    int m_hookDepth = 0;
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
