#pragma once
#include "UpdateHistory.h"

#include <QString>

class Dataset;

// The journal's side of the change history: the description template, the
// three handlers that turn descriptions into ZKR_LOG rows and run them, and
// the deletion of a listed row together with its audit row. The journal
// window owns one and hands its history object to the data module.
class JournalAudit {
public:
    JournalAudit();
    JournalAudit(const JournalAudit&) = delete;
    JournalAudit& operator=(const JournalAudit&) = delete;

    TADOUpdateHistoryExec* history() { return &m_history; }

    // Поле "<?>" изменило значение "<old>" на "<new>".
    static QString changeTemplate();
    // Computer name (at most 100 characters), a backslash, the local IP.
    QString workstation() const;

    // The three handlers the history object calls.
    void fieldChanged(const QString& description, Dataset* dataset, SqlLines& lines, const QString& keyFieldName,
                      const QString& tableName);
    void rowDeleted(const QString& description, Dataset* dataset, SqlLines& lines, const QString& keyFieldName,
                    const QString& tableName);
    void flush(SqlLines& lines);

    // Deletes the current row of list ("Payment"/"id_payment" or
    // "Expense"/"id_expense") and writes its audit row; both commit together
    // or neither does. The list still shows the row afterwards; the caller
    // reopens it. False when the list has no current row with a key.
    bool deleteCurrentRow(Dataset* list, const QString& tableName, const QString& keyFieldName);

private:
    SqlStatement logStatement(const QString& tableName, const QVariant& rowId, const QString& descr) const;

    TADOUpdateHistoryExec m_history;
    QString m_computerName;   // read once, as the journal does at creation
};
