#pragma once

class Connection;
class QWidget;

// Closing the main window ends the session: the connection is closed then,
// whatever datasets other windows left open. There is no log-out. On SQLite
// the day's copy of the database is written then (Backup/Daily in the
// workstation INI, on by default; the last Backup/Keep = 30 copies are kept
// in "backup" beside the database).
void endSessionOnClose(QWidget& mainWindow, Connection& connection);
