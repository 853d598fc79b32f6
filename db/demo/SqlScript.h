#pragma once
#include <QString>
#include <QStringList>

// Splits a schema script into statements at semicolons that stand outside
// quotes ('...', "..."), comments and dollar-quoted bodies ($$...$$).
// Statements made only of comments are dropped.
QStringList splitSqlScript(const QString& script);

// True for CREATE INDEX statements (run after bulk loading, which is faster).
bool isCreateIndex(const QString& statement);
