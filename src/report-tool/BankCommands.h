#pragma once
#include <QHash>
#include <QString>

class Connection;
class QTextStream;

// zkr-report's bank commands: bank-import FILE, reconcile, bank-pending.
namespace bankcommands {

struct Answer {
    int code = 0;       // reporttool::Exit
    QString text;       // the message for a code other than Ok
};

// What is wrong with the arguments, checked before the password is asked
// for; empty when they are fine.
QString checkArguments(const QString& command, const QString& file, const QHash<QString, QString>& options);
// Runs the command as login on a connection already logged in; lines go to out.
Answer run(Connection& c, const QString& command, const QString& file, const QHash<QString, QString>& options,
           const QString& login, QTextStream& out);

} // namespace bankcommands
