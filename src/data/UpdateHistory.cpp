#include "UpdateHistory.h"

#include "Dataset.h"
#include "DbError.h"

namespace {

bool isDateTime(const Field& f) { return f.type() == FieldType::DateTime || f.type() == FieldType::Date; }
bool isText(const Field& f) { return f.type() == FieldType::String || f.type() == FieldType::WideString; }

QString doubledQuotes(QString s) { return s.replace(QLatin1Char('\''), QStringLiteral("''")); }

// Null equals null and differs from every value.
bool sameVariant(const QVariant& a, const QVariant& b) {
    const bool an = a.isNull() || !a.isValid();
    const bool bn = b.isNull() || !b.isValid();
    if (an || bn)
        return an == bn;
    return a == b;
}

QString historyText(const Field& f, const QVariant& v) {
    const QString text = FieldValueText(f, v);
    if (text.isEmpty())
        return QStringLiteral("NULL");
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
        return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("dd.MM.yyyy"))
                                         : dt.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    }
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
    if (field.type() == FieldType::Float || isDateTime(field))
        return QuoteSqlNested(text);
    if (isText(field))
        return QuoteSqlNested(doubledQuotes(text));
    return text;
}

QString FieldHistoryText(const Field& field, bool oldValue) {
    return historyText(field, oldValue ? field.oldValue() : field.value());
}

QString SqlLiteralContent(const QString& fragment) {
    QString s = fragment;
    return s.replace(QStringLiteral("''"), QStringLiteral("'"));
}

// ------------------------------------------------------------------ history

TADOUpdateHistoryExec::~TADOUpdateHistoryExec() {
    m_hookDepth = 0;
    Detach();
}

template <class F> void TADOUpdateHistoryExec::inHook(F&& body) {
    ++m_hookDepth;
    try {
        body();
    } catch (...) {
        if (--m_hookDepth == 0 && m_hooked && !DataSet)
            restoreHandlers();
        throw;
    }
    if (--m_hookDepth == 0 && m_hooked && !DataSet)
        restoreHandlers();
}

void TADOUpdateHistoryExec::Attach(Dataset* dataSet, const QString& tableName, bool chainBeforeDelete,
                                   bool hookBeforePost, const QString& keyFieldName) {
    if (m_hooked && !DataSet && m_hookDepth == 0)
        restoreHandlers();
    DataSet = dataSet;
    TableName = tableName;
    KeyFieldName = keyFieldName;
    ChainBeforeDelete = chainBeforeDelete;
    BeforePostHooked = hookBeforePost;
    if (!dataSet)
        return;
    m_beforePost = dataSet->beforePost;
    m_afterPost = dataSet->afterPost;
    m_beforeDelete = dataSet->beforeDelete;
    m_afterDelete = dataSet->afterDelete;
    m_editError = dataSet->onEditError;
    m_postError = dataSet->onPostError;
    m_hooked = dataSet;
    m_hookedBeforePost = hookBeforePost;
    if (hookBeforePost)
        dataSet->beforePost = [this](Dataset& d) { inHook([&] { beforePostHook(d); }); };
    dataSet->afterPost = [this](Dataset& d) { inHook([&] { afterPostHook(d); }); };
    dataSet->beforeDelete = [this](Dataset& d) { inHook([&] { beforeDeleteHook(d); }); };
    dataSet->afterDelete = [this](Dataset& d) { inHook([&] { afterDeleteHook(d); }); };
    dataSet->onEditError = [this](Dataset&, const DbError&) { inHook([&] { errorHook(); }); };
    dataSet->onPostError = [this](Dataset&, const DbError&) { inHook([&] { errorHook(); }); };
}

void TADOUpdateHistoryExec::restoreHandlers() {
    Dataset* ds = m_hooked;
    m_hooked = nullptr;
    if (!ds)
        return;
    // The before-post handler is given back only when it was replaced: the
    // data module attaches from inside that very handler.
    if (m_hookedBeforePost)
        ds->beforePost = m_beforePost;
    ds->afterPost = m_afterPost;
    ds->beforeDelete = m_beforeDelete;
    ds->afterDelete = m_afterDelete;
    ds->onEditError = m_editError;
    ds->onPostError = m_postError;
}

void TADOUpdateHistoryExec::Detach() {
    if (!DataSet && !m_hooked)
        return;
    DataSet = nullptr;
    if (m_hookDepth == 0)
        restoreHandlers();
}

void TADOUpdateHistoryExec::LogChanges() {
    if (DataSet)
        inHook([&] { beforePostHook(*DataSet); });
}

void TADOUpdateHistoryExec::LogDeletedRow() {
    if (DataSet)
        inHook([&] { beforeDeleteHook(*DataSet); });
}

void TADOUpdateHistoryExec::FlushLines() {
    if (DataSet)
        inHook([&] { afterDeleteHook(*DataSet); });
}

void TADOUpdateHistoryExec::beforePostHook(Dataset& ds) {
    const auto savedBeforePost = m_beforePost;
    const bool chain = BeforePostHooked;
    if (OnFieldChanged && ds.state() == DatasetState::Edit && ds.fieldCount() > 0) {
        Lines.clear();
        for (int i = 0; i < ds.fieldCount(); ++i) {
            const Field& f = ds.fieldAt(i);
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
    if (chain && savedBeforePost)
        savedBeforePost(ds);
}

void TADOUpdateHistoryExec::afterPostHook(Dataset& ds) {
    const auto savedAfterPost = m_afterPost;
    if (!Lines.isEmpty() && OnFlush)
        OnFlush(Lines);
    if (savedAfterPost)
        savedAfterPost(ds);
    Lines.clear();
}

void TADOUpdateHistoryExec::beforeDeleteHook(Dataset& ds) {
    const auto savedBeforeDelete = m_beforeDelete;
    const bool chain = ChainBeforeDelete;
    const int n = ds.fieldCount();
    if (n > 0) {
        Lines.clear();
        QString built;
        for (int i = 0; i < n - 1; ++i) {
            const Field& f = ds.fieldAt(i);
            if (f.kind() == FieldKind::Data)
                built += f.name() + QLatin1Char('[') + FieldSqlLiteral(f) + QStringLiteral("], ");
        }
        const Field& last = ds.fieldAt(n - 1);
        if (last.kind() == FieldKind::Data)
            built += last.name() + QLatin1Char('[') + FieldSqlLiteral(last) + QLatin1Char(']');
        else
            built.chop(2);
        if (OnRowDeleted)
            OnRowDeleted(QLatin1Char('(') + built + QLatin1Char(')'), &ds, Lines, KeyFieldName, TableName);
    }
    if (savedBeforeDelete && chain)
        savedBeforeDelete(ds);
}

void TADOUpdateHistoryExec::afterDeleteHook(Dataset& ds) {
    const auto savedAfterDelete = m_afterDelete;
    if (!Lines.isEmpty() && OnFlush)
        OnFlush(Lines);
    if (savedAfterDelete)
        savedAfterDelete(ds);
}

void TADOUpdateHistoryExec::errorHook() { Detach(); }
