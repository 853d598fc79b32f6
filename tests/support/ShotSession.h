#pragma once
// The session the screenshot programs start from: demo cashier ivanova
// logged in on DEMO_DIR/zkr.sqlite, Qt's texts in Russian, the error guard set.
// Header-only: the shot programs link the window libraries, the test support
// library does not.
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "MainWindow.h"
#include "Translations.h"
#include "WidgetGuard.h"

#include <QCoreApplication>
#include <memory>

inline std::unique_ptr<TForm1> openShotSession(const char* demoDir)
{
    installRussianTranslations();
    QCoreApplication::setApplicationName(QStringLiteral("ZKR 10 Касса"));
    widgetguard::setGuard(guard);
    DM_Smeta = new TDM_Smeta;
    ConnectionInfo ci;
    ci.backend = Backend::SQLite;
    ci.database = QString::fromLocal8Bit(demoDir) + QStringLiteral("/zkr.sqlite");
    DM_Smeta->ADOCon->open(ci);
    auto form = std::make_unique<TForm1>(false);
    form->CurrentUserId = 1;
    form->CurrentLogin = QStringLiteral("ivanova");
    loadSession(*DM_Smeta, *form);
    return form;
}
