#pragma once
#include <QString>

// What an embedded database file is opened for: the desk's work (it must be
// writable, and its folder too, for the journal beside it) or only reading
// (a backup's source, a migration's).
enum class EmbeddedUse { Desk, Reading };

// What keeps an embedded database file from serving, said for the cashier
// or the administrator; empty when it is a ZKR database that can be used so.
// Looks without creating or changing anything: no file, no -wal or -shm
// beside it. The login window and every tool ask it before opening a file.
QString embeddedDatabaseProblem(const QString& path, EmbeddedUse use = EmbeddedUse::Desk);
