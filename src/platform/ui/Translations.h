#pragma once

// Qt's own texts (standard buttons, the print preview and print dialogs,
// the file dialog, edit menus) in Russian. Call once the application
// exists; false when the translations are not installed.
bool installRussianTranslations();
