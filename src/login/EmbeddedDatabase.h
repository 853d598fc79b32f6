#pragma once
#include <QString>

// What keeps an embedded database file from serving the cash desk, said for
// the cashier; empty when it is a ZKR database that can be written. Looks
// without creating or changing anything: no file, no -wal or -shm beside it.
QString embeddedDatabaseProblem(const QString& path);
