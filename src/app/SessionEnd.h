#pragma once

class Connection;
class QWidget;

// Closing the main window ends the session: the connection is closed then,
// whatever datasets other windows left open. There is no log-out.
void endSessionOnClose(QWidget& mainWindow, Connection& connection);
