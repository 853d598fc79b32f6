/*
 * Describes field changes and deleted rows of one dataset as text and hands the resulting
 * statements on once the dataset reports the change stored. Attach puts handlers on the dataset's
 * events. The before-event handlers clear the shared Lines and pass each description to a
 * callback, which may add statements to it; the after-event handlers send Lines to OnFlush.
 * LogChanges, LogDeletedRow and FlushLines follow the same steps for callers outside the events,
 * describing first and flushing later. A failed edit or post detaches the object, and nothing more
 * is logged until the next Attach.
 */
#include "UpdateHistory.h"

#include "Dataset.h"
#include "DbError.h"

namespace {

bool isDateTime(const Field& f) { return f.type() == FieldType::DateTime || f.type() == FieldType::Date; }
bool isText(const Field& f) { return f.type() == FieldType::String || f.type() == FieldType::WideString; }

QString doubledQuotes(QString s) { return s.replace(QLatin1Char('\''), QStringLiteral("''")); }

// Null equals null and differs from every value.
bool sameVariant(const QVariant& a, const QVariant& b) {
    // An invalid variant counts as null too. Null against 0 is therefore a change, while null
    // against invalid is not.
    const bool an = a.isNull() || !a.isValid();
    const bool bn = b.isNull() || !b.isValid();
    if (an || bn)
        return an == bn;
    return a == b;
}

QString historyText(const Field& f, const QVariant& v) {
    // The value comes separately from the field because the old and the new value go through the
    // same formatting. Null and an empty string both come out as NULL.
    const QString text = FieldValueText(f, v);
    if (text.isEmpty())
        return QStringLiteral("NULL");
    // Only the date is kept, so a change from 09:00 to 14:30 on one day shows the same text on
    // both sides.
    if (isDateTime(f))
        return Field::convertTo(FieldType::DateTime, v).toDateTime().date().toString(QStringLiteral("dd.MM.yyyy"));
    if (isText(f))
        return doubledQuotes(text);
    return text;
}

} // namespace

QString QuoteSql(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

QString QuoteSqlNested(const QString& text) { return QStringLiteral("''") + text + QStringLiteral("''"); }

QString FieldValueText(const Field& field, const QVariant& v) {
    if (v.isNull() || !v.isValid())
        return {};
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime dt = v.toDateTime();
        // Midnight is taken as "no time given" and leaves the date alone; any other time is
        // written out after it.
        return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("dd.MM.yyyy"))
                                         : dt.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    }
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 comes out as 0,3. The
    // decimal sign is a comma whatever the locale.
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    Q_UNUSED(field);
    return v.toString();
}

QString FieldSqlLiteral(const Field& field) {
    const QString text = FieldValueText(field, field.value());
    if (text.isEmpty())
        return QStringLiteral("NULL");
    // A float needs the quotes because its text may hold a decimal comma: 12.5 becomes ''12,5''.
    if (field.type() == FieldType::Float || isDateTime(field))
        return QuoteSqlNested(text);
    // Inner quotes are doubled before the outer pairs go on, so the text it's becomes ''it''s''.
    if (isText(field))
        return QuoteSqlNested(doubledQuotes(text));
    return text;
}

QString FieldHistoryText(const Field& field, bool oldValue) {
    return historyText(field, oldValue ? field.oldValue() : field.value());
}

QString SqlLiteralContent(const QString& fragment) {
    QString s = fragment;
    // Pairs are read left to right without overlap: it''s becomes it's, and four quotes in a row
    // become two.
    return s.replace(QStringLiteral("''"), QStringLiteral("'"));
}

// ------------------------------------------------------------------ history

TADOUpdateHistoryExec::~TADOUpdateHistoryExec() { Detach(); }

void TADOUpdateHistoryExec::Attach(Dataset* dataSet, const QString& tableName, bool chainBeforeDelete,
                                   bool hookBeforePost, const QString& keyFieldName) {
    // Old handlers must go first, since the tokens needed to remove them are overwritten below.
    // The handlers capture this object, and the dataset has to outlive the attachment because
    // removeHooks calls into it.
    removeHooks();
    DataSet = dataSet;
    TableName = tableName;
    KeyFieldName = keyFieldName;
    ChainBeforeDelete = chainBeforeDelete;
    BeforePostHooked = hookBeforePost;
    if (!dataSet)
        return;
    m_hooked = dataSet;
    // Ahead of the dataset's own handlers: the changes are described before
    // its before-post stamps the row, and flushed before its after-post runs.
    if (hookBeforePost)
        m_beforePost = dataSet->beforePost.addFirst([this](Dataset& d) { describeChanges(d); });
    // Lines is emptied after the flush because a post from the insert state adds no description
    // and does not clear it; the lines of this post would otherwise be sent again.
    m_afterPost = dataSet->afterPost.addFirst([this](Dataset&) {
        flush();
        Lines.clear();
    });
    m_beforeDelete = dataSet->beforeDelete.addFirst([this](Dataset& d) { describeDeletedRow(d); });
    m_afterDelete = dataSet->afterDelete.addFirst([this](Dataset&) { flush(); });
    m_editError = dataSet->onEditError.addFirst([this](Dataset&, const DbError&) { Detach(); });
    m_postError = dataSet->onPostError.addFirst([this](Dataset&, const DbError&) { Detach(); });
}

void TADOUpdateHistoryExec::removeHooks() {
    // Uses m_hooked and not the public DataSet, which callers can reassign. It is nulled first, so
    // a second call does nothing.
    Dataset* ds = m_hooked;
    m_hooked = nullptr;
    if (!ds)
        return;
    ds->beforePost.remove(m_beforePost);
    ds->afterPost.remove(m_afterPost);
    ds->beforeDelete.remove(m_beforeDelete);
    ds->afterDelete.remove(m_afterDelete);
    ds->onEditError.remove(m_editError);
    ds->onPostError.remove(m_postError);
    m_beforePost = m_afterPost = m_beforeDelete = m_afterDelete = m_editError = m_postError = 0;
}

void TADOUpdateHistoryExec::Detach() {
    // Lines, the names and the callbacks stay as they are; only the link to the dataset ends.
    DataSet = nullptr;
    removeHooks();
}

// Called outside the dataset's events, these run its own handler themselves
// where the flags ask for it, as the events would after the history's.
void TADOUpdateHistoryExec::LogChanges() {
    if (!DataSet)
        return;
    Dataset& ds = *DataSet;
    // The handler is copied before the description runs, because a callback may call Detach and
    // clear DataSet.
    const auto own = BeforePostHooked ? ds.beforePost.ownerHandler() : Dataset::Event::Handler();
    describeChanges(ds);
    if (own)
        own(ds);
}

void TADOUpdateHistoryExec::LogDeletedRow() {
    if (!DataSet)
        return;
    Dataset& ds = *DataSet;
    const auto own = ChainBeforeDelete ? ds.beforeDelete.ownerHandler() : Dataset::Event::Handler();
    describeDeletedRow(ds);
    if (own)
        own(ds);
}

void TADOUpdateHistoryExec::FlushLines() {
    if (!DataSet)
        return;
    Dataset& ds = *DataSet;
    // No flag is asked here: the dataset's own after-delete handler runs whenever there is one,
    // even if Lines was empty.
    const auto own = ds.afterDelete.ownerHandler();
    flush();
    if (own)
        own(ds);
}

void TADOUpdateHistoryExec::flush() {
    if (!Lines.isEmpty() && OnFlush)
        OnFlush(Lines);
}

void TADOUpdateHistoryExec::describeChanges(Dataset& ds) {
    // Only an edited row has old values to compare; an inserted row is not described.
    if (!OnFieldChanged || ds.state() != DatasetState::Edit || ds.fieldCount() == 0)
        return;
    Lines.clear();
    for (int i = 0; i < ds.fieldCount(); ++i) {
        const Field& f = ds.fieldAt(i);
        // Fields of other kinds, such as calculated or lookup ones, are left out of the history.
        if (f.kind() != FieldKind::Data)
            continue;
        if (sameVariant(f.value(), f.oldValue()))
            continue;
        QString descr;
        if (!Template.isEmpty()) {
            descr = Template;
            descr.replace(QStringLiteral("<?>"), f.name());
            descr.replace(QStringLiteral("<old>"), FieldHistoryText(f, true));
            descr.replace(QStringLiteral("<new>"), FieldHistoryText(f, false));
        } else {
            descr = QStringLiteral("The field \"") + f.name() + QStringLiteral("\" has been changed from \"") +
                    FieldHistoryText(f, true) + QStringLiteral("\" on \"") + FieldHistoryText(f, false) +
                    QStringLiteral("\".");
        }
        OnFieldChanged(descr, &ds, Lines, KeyFieldName, TableName);
    }
}

void TADOUpdateHistoryExec::describeDeletedRow(Dataset& ds) {
    const int n = ds.fieldCount();
    if (n == 0)
        return;
    // Cleared even when no OnRowDeleted is set, so lines of an earlier change are not flushed with
    // this delete.
    Lines.clear();
    QString built;
    // The last field is handled after the loop because it takes no separator. A row with id 5 and
    // name it's gives (id[5], name[''it''s'']).
    for (int i = 0; i < n - 1; ++i) {
        const Field& f = ds.fieldAt(i);
        if (f.kind() == FieldKind::Data)
            built += f.name() + QLatin1Char('[') + FieldSqlLiteral(f) + QStringLiteral("], ");
    }
    // If the last field is not a data field, the two characters of the trailing separator are cut
    // off. With no data fields at all there is nothing to cut and the result is ().
    const Field& last = ds.fieldAt(n - 1);
    if (last.kind() == FieldKind::Data)
        built += last.name() + QLatin1Char('[') + FieldSqlLiteral(last) + QLatin1Char(']');
    else
        built.chop(2);
    if (OnRowDeleted)
        OnRowDeleted(QLatin1Char('(') + built + QLatin1Char(')'), &ds, Lines, KeyFieldName, TableName);
}
