#pragma once
#include "Connection.h"

#include <QString>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace testsupport {

// The day the fixtures' demo data is made around (zkr-demo --today; the
// test cluster's demo too). Tests pin their clock near it, never on today.
inline const QDate kDemoDay{2026, 12, 20};

// The demo database, made once per test executable by zkr-demo (ZKR_DEMO),
// then copied afresh for each test case. Returns the folder holding
// zkr.sqlite and the settings file ZKR.
QString freshDemoDir();
ConnectionInfo sqliteInfo(const QString& demoDir);

// PostgreSQL cluster of ./test.sh (ZKR_PG_HOST, ZKR_PG_PORT, ZKR_PG_USER,
// ZKR_PG_DB); empty when this run has none.
bool havePostgres();
// A run as a cashier's own login (ZKR_PG_ROLE set): only PostgreSQL's rights
// are on trial there.
bool cashierRun();
// A new database cloned from the loaded demo database, for one test case,
// connected as the cluster's superuser. In a cashier's run it connects as
// the SQL role of the demo cashier `login` (as get_user would hand it out),
// ZKR_PG_ROLE's when no login is given.
ConnectionInfo pgFreshDatabase(const QString& login = QString());
// Whether `login` is a demo cashier who may log in with an SQL role of her
// own; a cashier's run cannot work as any other.
bool hasCashierRole(const QString& login);
// Info of the loaded demo database itself (read-only use).
ConnectionInfo pgDemoInfo();
// With ZKR_PG_ROLE set, pgFreshDatabase connects as that cashier role; this
// gives the same database as the superuser, for fixtures outside the program.
ConnectionInfo pgSuperuser(const ConnectionInfo& database);
// The fixtures' own connection beside the program's: with ZKR_PG_ROLE set, the
// superuser on the program's database (fixtures write what no cashier may);
// otherwise none, and fixtures use the program's connection.
std::unique_ptr<Connection> fixtureConnection(const Connection& program);

// Under libfaketime (scripts/test-dates.sh) the server's own timers (lock,
// statement and idle timeouts) do not fire on time; tests of them skip there.
bool serverTimersFaked();
#define ZKR_SKIP_WITH_FAKED_SERVER_TIMERS()                                                \
    do {                                                                                 \
        if (testsupport::serverTimersFaked())                                            \
            QSKIP("the server's timeouts do not fire under libfaketime");                \
    } while (false)

// Repository file (ZKR_SOURCE_DIR/relative).
QString sourcePath(const QString& relative);

// What `qpdf --check` finds wrong with a PDF (its output), empty when the
// file is sound: a structure readers forgive can still break another reader.
QString pdfStructureFaults(const QString& pdf);

// Types text one character at a time (keyClicks asserts on Cyrillic).
void typeText(QWidget* w, const QString& text);

// A table's rows once per backend: rows(backend, row-name prefix) with
// "sqlite" and "pgsql" ("pgsql" alone in a cashier's run); the test skips the
// PostgreSQL ones without the cluster (ZKR_SKIP_ROW_WITHOUT_BACKEND).
void addBackendRows(const std::function<void(const QString& backend, const char* prefix)>& rows);
// A table with the one column "backend" and a row per backend.
void addBackendColumn();

} // namespace testsupport

// First in initTestCase of a program that runs on PostgreSQL only (and of one
// with backend rows in a cashier's run): without the cluster the whole program
// skips with this one message, which zkr_add_test's SKIP_REGULAR_EXPRESSION
// turns into "skipped" in ctest (not "passed").
#define ZKR_SKIP_WITHOUT_POSTGRES()                                \
    do {                                                           \
        if (!testsupport::havePostgres())                          \
            QSKIP("no PostgreSQL cluster in this run");            \
    } while (false)

// A data row of addBackendRows whose backend this run does not have.
#define ZKR_SKIP_ROW_WITHOUT_BACKEND(backend)                                      \
    do {                                                                         \
        if ((backend) == QLatin1String("pgsql") && !testsupport::havePostgres()) \
            QSKIP("no PostgreSQL cluster in this run");                          \
    } while (false)

// Verifies a statement, printing the database error and the statement on failure.
#define ZKR_VERIFY_DB(statement)                                                        \
    do {                                                                                \
        try {                                                                           \
            statement;                                                                  \
        } catch (const DbError& e) {                                                    \
            QFAIL(qPrintable(QStringLiteral("DbError: %1\nDetail: %2\nSQL: %3").arg(e.text(), e.detail(), e.sql()))); \
        }                                                                               \
    } while (false)
