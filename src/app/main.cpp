#include "CardHookup.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "ProgramControl.h"
#include "ReferenceWindows.h"
#include "SessionEnd.h"
#include "ErrorGuard.h"
#include "LoginProcedures.h"
#include "MainWindow.h"
#include "TForm3.h"
#include "ProgressWindow.h"
#include "Translations.h"
#include "WidgetGuard.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

// The main window class; its creation runs the login.
using MainForm = TForm1;

int main(int argc, char** argv)
{
    // Answered without a display, for installers and administrators.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zkr-kassa %s\n", ZKR_VERSION);
            return 0;
        }
    QApplication app(argc, argv);
    // The application title; the display name would be appended by Qt to
    // every window's caption ("Уведомление — ZKR 10 Касса").
    QCoreApplication::setApplicationName(QStringLiteral("ZKR 10 Касса"));
    installRussianTranslations();
    installLoginProcedures();
    // Data-bound widgets report errors in the same box as every handler.
    widgetguard::setGuard([](const std::function<void()>& body) { return guard(body); });
    // While another cash desk holds the write lock, the cashier sees a wait cursor.
    Connection::setBusyIndicator([](bool waiting) {
        if (waiting)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });

    // The toolbar's windows, opened modally from the main window.
    TForm1::ToolWindows tools;
    tools.journal = &TForm3::Execute;
    tools.targets = showTargetsWindow;
    tools.accounts = showAccountsWindow;
    tools.specialities = showSpecialitiesWindow;
    TForm1::setToolWindows(tools);

    DM_Smeta = new TDM_Smeta;
    auto* form1 = new MainForm;
    if (ProgramControl::terminationRequested() || !ProgramControl::showMainForm()) {
        // Ended at the login: nothing was shown and no session opened. Not 0
        // when the login ended on a failure (no usable database, no server).
        delete form1;
        delete DM_Smeta;
        DM_Smeta = nullptr;
        return ProgramControl::exitCode();
    }
    Form25 = new TForm25;
    installStudentCard();

    endSessionOnClose(*form1, *DM_Smeta->ADOCon);
    form1->show();
    const int rc = app.exec();
    DM_Smeta->ADOCon->close();
    delete Form25;
    delete form1;
    delete DM_Smeta;
    DM_Smeta = nullptr;
    return rc;
}
