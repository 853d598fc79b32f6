#include "JournalAudit.h"

#include "DM_Smeta.h"
#include "Host.h"

JournalAudit::JournalAudit() : m_computerName(Host::instance().computerName().left(100)) {
    m_history.Template = changeTemplate();
    // The lambdas capture this, so the history calls back into the very object built here; a
    // copied history would still point at the first one.
    m_history.OnFieldChanged = [this](const QString& d, Dataset* ds, SqlLines& l, const QString& k, const QString& t) {
        fieldChanged(d, ds, l, k, t);
    };
    m_history.OnRowDeleted = [this](const QString& d, Dataset* ds, SqlLines& l, const QString& k, const QString& t) {
        rowDeleted(d, ds, l, k, t);
    };
    m_history.OnFlush = [this](SqlLines& l) { flush(l); };
}

QString JournalAudit::changeTemplate() {
    return QStringLiteral("Поле \"<?>\" изменило значение \"<old>\" на \"<new>\".");
}

QString JournalAudit::workstation() const {
    return m_computerName + QLatin1Char('\\') + Host::instance().localIpAddress();
}

SqlStatement JournalAudit::logStatement(const QString& tableName, const QVariant& rowId, const QString& descr) const {
    SqlStatement s;
    // The column name table is an SQL keyword, hence the double quotes around it.
    s.sql = QStringLiteral("INSERT INTO ZKR_LOG (\"table\", row_id, descr, ZKR_User, comp) "
                           "VALUES (:table, :row_id, :descr, :zkr_user, :comp)");
    s.params.insert(QStringLiteral("table"), tableName);
    s.params.insert(QStringLiteral("row_id"), rowId);
    s.params.insert(QStringLiteral("descr"), descr);
    s.params.insert(QStringLiteral("zkr_user"), DM_Smeta ? DM_Smeta->CurrentLogin() : QString());
    s.params.insert(QStringLiteral("comp"), workstation());
    return s;
}

// Descriptions are built as they would sit inside a quoted SQL literal; the
// values travel as parameters, so what is bound is what that literal stores.
void JournalAudit::fieldChanged(const QString& description, Dataset* dataset, SqlLines& lines,
                                const QString& keyFieldName, const QString& tableName) {
    lines.append(logStatement(tableName, dataset->fieldByName(keyFieldName).value(), SqlLiteralContent(description)));
}

void JournalAudit::rowDeleted(const QString& description, Dataset* dataset, SqlLines& lines,
                              const QString& keyFieldName, const QString& tableName) {
    const Field& key = dataset->fieldByName(keyFieldName);
    const QString descr = QStringLiteral("Запись с уникальным номером - ") + QuoteSql(key.asString()) +
                          QStringLiteral(" была удалена - ") + SqlLiteralContent(description) + QLatin1Char('.');
    lines.append(logStatement(tableName, key.value(), descr));
}

void JournalAudit::flush(SqlLines& lines) {
    Connection* con = DM_Smeta->ADOCon;
    DM_Smeta->ADOQ_Exec->close();
    // No transaction is opened here: a failing statement throws past the remaining lines and the
    // Detach, so undoing and detaching are left to the caller, as deleteCurrentRow does.
    for (const SqlStatement& s : std::as_const(lines))
        con->exec(s.sql, s.params);
    m_history.Detach();
}

bool JournalAudit::deleteCurrentRow(Dataset* list, const QString& tableName, const QString& keyFieldName) {
    if (!list || !list->isActive() || list->isEmpty())
        return false;
    const QVariant key = list->fieldByName(keyFieldName).value();
    if (key.isNull() || !key.isValid())
        return false;
    Connection* con = DM_Smeta->ADOCon;
    Transaction tx(*con);
    DM_Smeta->ADOQ_Exec->close();
    const int deleted = con->deleteRow(tableName, keyFieldName, key.toLongLong());
    // Another desk may have deleted it since the list was read: log nothing then.
    if (deleted == 0)
        throw DbError(QStringLiteral("Row cannot be located for deleting. Some values may have been changed since it was last read."));
    m_history.Detach();
    m_history.Attach(list, tableName, false, false, keyFieldName);
    try {
        m_history.LogDeletedRow();
        m_history.FlushLines();
    } catch (...) {
        m_history.Detach();
        throw;
    }
    m_history.Detach();
    tx.commit();
    return true;
}
