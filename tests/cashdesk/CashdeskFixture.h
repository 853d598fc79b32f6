#pragma once
// The main window on a fresh demo database with the seams scripted: the
// clock stands still, message boxes and modal windows are answered by the
// test, and previewed orders are captured.
#include "Clock.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "OplataRec.h"
#include "Prompter.h"
#include "ReportPreview.h"
#include "SearchLookupBox.h"
#include "MainWindow.h"
#include "TestSupport.h"
#include "WidgetGuard.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include "DbControls.h"
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>
#include <memory>

namespace cashdesk_test {

// The _pg builds of these suites run on PostgreSQL only.
#ifdef ZKR_CASHDESK_PG
inline constexpr bool kOnPostgres = true;
#else
inline constexpr bool kOnPostgres = false;
#endif

using testsupport::typeText;

inline void pressEnter(QWidget* w, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QTest::keyClick(w, Qt::Key_Return, m);
}

struct Session {
    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<ScriptedPrompter> prompter;
    std::unique_ptr<ScriptedModalRunner> runner;
    std::unique_ptr<ScopedCapturingPreview> preview;
    std::unique_ptr<TDM_Smeta> dm;
    std::unique_ptr<Connection> fixtureDb; // see testsupport::fixtureConnection
    std::unique_ptr<TForm1> form;
    QString dir;
    // When it names a database (a test's own servers), start() opens it
    // instead of a fresh demo.
    ConnectionInfo database;

    Connection& db() { return fixtureDb ? *fixtureDb : *dm->ADOCon; }
    bool postgres() const { return dm && dm->ADOCon->dialect().backend() == Backend::PostgreSQL; }
    QVariant scalar(const QString& sql, const QVariantMap& p = {}) { return db().scalar(sql, p); }
    int count(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt(); }

    // Opens the demo database as cashier 1 (ivanova, cash desk 1) on the
    // given day; extra SQL runs before the session is loaded.
    void start(const QDateTime& now, const QStringList& setupSql = {}, int userId = 1,
               const QString& login = QStringLiteral("ivanova"))
    {
        clock = std::make_unique<FakeClock>(now);
        prompter = std::make_unique<ScriptedPrompter>();
        runner = std::make_unique<ScriptedModalRunner>();
        preview = std::make_unique<ScopedCapturingPreview>();
        widgetguard::setGuard(guard);
        dm = std::make_unique<TDM_Smeta>();
        DM_Smeta = dm.get();
        dm->ADOCon->setClock([] { return Clock::instance().now(); });
        if (!database.database.isEmpty())
            dm->ADOCon->open(database);
        else {
#ifdef ZKR_CASHDESK_PG
        dm->ADOCon->open(testsupport::pgFreshDatabase());
        fixtureDb = testsupport::fixtureConnection(*dm->ADOCon);
#else
        dir = testsupport::freshDemoDir();
        dm->ADOCon->open(testsupport::sqliteInfo(dir));
#endif
        }
        for (const QString& s : setupSql)
            db().exec(s);
        form = std::make_unique<TForm1>(false);
        form->CurrentUserId = userId;
        form->CurrentLogin = login;
        loadSession(*dm, *form);
        form->show();
        QApplication::setActiveWindow(form.get());
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        prompter->clear();
    }

    void stop()
    {
        form.reset();
        fixtureDb.reset();
        if (dm)
            dm->ADOCon->close();
        DM_Smeta = nullptr;
        dm.reset();
        preview.reset();
        runner.reset();
        prompter.reset();
        clock.reset();
        widgetguard::setGuard({});
    }
};

// Chooses the item with this key as the cashier would (click in the list).
inline bool pick(LookupBox* box, const QVariant& key)
{
    const int row = box->listModel()->rowOfKey(key);
    if (row < 0)
        return false;
    box->choose(row);
    return true;
}

} // namespace cashdesk_test

#define PICK(box, key) QVERIFY2(cashdesk_test::pick(box, key), qPrintable(QStringLiteral("no item %1 in %2").arg(QVariant(key).toString(), (box)->objectName())))
