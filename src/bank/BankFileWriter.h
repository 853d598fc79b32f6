#pragma once
#include "BankStatement.h"

#include <QByteArray>
#include <QList>

// Statement files as banks write them, for the demo, the tests and the
// benchmark: what the readers of BankStatement.h read back line for line.
// Lines keep their order; each statement's account, number and days are
// its own.
// Indented for people to read, or compact as banks' systems write large ones.
QByteArray writeCamt053(const QList<ParsedStatement>& statements, bool indented = true);
// One message per statement; information lines cut at 65 characters, the
// rest on continuation lines.
QByteArray writeMt940(const QList<ParsedStatement>& statements);
// One file per statement; Windows-1251 as the format has it, or UTF-8.
QByteArray writeOneC(const ParsedStatement& statement, bool windows1251);
// The columns the layout names, a heading row per skipped line.
QByteArray writeCsv(const ParsedStatement& statement, const CsvLayout& layout);
