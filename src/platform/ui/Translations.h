#pragma once

// Qt's own texts (standard buttons, the print preview and print dialogs,
// the file dialog, edit menus) in Russian, Qt's own dialogs rather than the
// desktop's, their file lists with Russian sizes, types and dates. Call once
// the application exists; false when the translations are not installed.
bool installRussianTranslations();
