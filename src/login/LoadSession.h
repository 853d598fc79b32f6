#pragma once

class LoginTarget;
class TDM_Smeta;

// Runs once right after the cashier's own connection has opened: the cash
// desk and its defaults, the shared lists the main window shows from its
// first moment, and the two institution switches. Needs the connection open
// and the main window's CurrentUserId set; database errors propagate.
void loadSession(TDM_Smeta& dm, LoginTarget& mainWindow);
