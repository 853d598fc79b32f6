#include "Connection.h"
#include "DriverErrors.h"
#include "LikePattern.h"
#include "ServerProcedures.h"
#include "Clock.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QThread>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include "Collation.h"

#include <QRegularExpression>
#include <QVarLengthArray>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <climits>
#include <cstring>
#include <utility>

namespace {

QAtomicInt connectionCounter;

// Process settings that reading large results relies on, made before main
// while the program has no other thread, for every program that reads a
// database.
// - With TZ unset glibc checks the zone file again on every conversion from
//   local time: a stat() for each date-time read from a server, a third of
//   reading a list of 20,000 payments. TZ naming that same file keeps the
//   zone and lets glibc keep what it read.
// - One malloc arena for every thread: a list read on a second thread and
//   partly freed on the main one (texts shared, values converted) then
//   leaves its pages to the heap the main thread reuses, not to a second
//   arena that keeps them resident.
[[maybe_unused]] const bool processPrepared = [] {
#ifdef Q_OS_LINUX
    if (!qEnvironmentVariableIsSet("TZ") && QFileInfo::exists(QStringLiteral("/etc/localtime")))
        qputenv("TZ", ":/etc/localtime");
#endif
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
    return true;
}();

// Brace-quotes an ODBC connection-string value; "}" is doubled inside.
QString odbcValue(const QString& v) {
    QString s = v;
    s.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + s + QLatin1Char('}');
}

// A query that only reads and may be sent again after a lost connection.
// Anything that could write (a CTE with INSERT, SELECT ... FOR UPDATE, a
// procedure called through Connection::call) is sent once only.
bool isPlainRead(const QString& sql) {
    const QString upper = sql.trimmed().toUpper();
    if (!upper.startsWith(QLatin1String("SELECT")) && !upper.startsWith(QLatin1String("WITH")))
        return false;
    static const QRegularExpression writes(QStringLiteral("\\b(INSERT|UPDATE|DELETE|MERGE|EXEC|CALL|INTO)\\b"));
    return !writes.match(upper).hasMatch();
}

std::function<void(bool)>& busyIndicator() {
    static std::function<void(bool)> f;
    return f;
}

// The indicator is a widget: only the user-interface thread shows it (a list
// read on a second connection waits quietly).
bool showsBusy() {
    return busyIndicator() && QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

const QElapsedTimer& monotonic() {
    static const QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
    return t;
}

int sqliteBusy(void* self, int count) { return static_cast<Connection*>(self)->busyWait(count); }

QString notOpenText() { return QStringLiteral("Нет соединения с базой данных."); }

QString lostWriteText() {
    return QStringLiteral("Связь с сервером базы данных прервалась, соединение восстановлено. "
                          "Запись могла не сохраниться: проверьте её и при необходимости нажмите ещё раз.");
}

QString doomedText() { return QStringLiteral("Запись отменена: часть операции не выполнена."); }

// The QPSQL driver appends its connect options to the conninfo it builds
// (";" becomes a space) and takes one integer port: several servers' ports
// go here, one per host, and libpq tries the hosts in turn.
QString postgresOptions(const ConnectionInfo& info) {
    QStringList o{QStringLiteral("connect_timeout=%1").arg(qMax(1, info.loginTimeoutSeconds))};
    if (!info.servers.isEmpty()) {
        QStringList ports;
        for (const ServerAddress& s : info.servers)
            ports << QString::number(s.port > 0 ? s.port : 5432);
        o << QStringLiteral("port=") + ports.join(QLatin1Char(','));
    }
    if (!info.targetSession.isEmpty())
        o << QStringLiteral("target_session_attrs=") + info.targetSession;
    return o.join(QLatin1Char(' '));
}

PGconn* pgHandle(const QSqlDatabase& db) {
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "pg_conn*") != 0)   // the driver names libpq's struct
        return nullptr;
    return *static_cast<PGconn* const*>(v.data());
}

// --- SQLite functions: what the institution's server has and SQLite lacks ---

QString argText(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t ? QString::fromUtf8(reinterpret_cast<const char*>(t), sqlite3_value_bytes(v)) : QString();
}

void resultText(sqlite3_context* ctx, const QString& s) {
    const QByteArray b = s.toUtf8();
    sqlite3_result_text(ctx, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}

// The connection's clock, or the program's one on a connection opened
// elsewhere (the demo loader).
QDateTime sqliteNow(sqlite3_context* ctx) {
    auto* c = static_cast<Connection*>(sqlite3_user_data(ctx));
    return c ? c->clockNow() : Clock::instance().now();
}

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, sqliteDateTimeText(sqliteNow(ctx)));
}

// What the servers' zkr_now() answers, to the millisecond (the history's stamps).
void fnZkrNow(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, sqliteNow(ctx).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

// The lower-case hex sha256 of a text's UTF-8 bytes, as the servers' own
// (the history's row hashes and seals); null stays null.
void fnSha256(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const unsigned char* t = sqlite3_value_text(argv[0]);
    const QByteArray d = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(t), sqlite3_value_bytes(argv[0])), QCryptographicHash::Sha256).toHex();
    sqlite3_result_text(ctx, d.constData(), int(d.size()), SQLITE_TRANSIENT);
}

// The seal of the history, fed row by row: the sha256 of the first
// argument's text (the head before) and then, for each row, "," and its
// hash, as the servers hash the joined text; null over no row. Fed in the
// order of the rows, without ever holding their joined text.
void fnSha256ChainStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto** state = static_cast<QCryptographicHash**>(sqlite3_aggregate_context(ctx, sizeof(QCryptographicHash*)));
    if (!state)
        return sqlite3_result_error_nomem(ctx);
    if (!*state) {
        *state = new QCryptographicHash(QCryptographicHash::Sha256);
        (*state)->addData(QByteArrayView(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])),
                                         sqlite3_value_bytes(argv[0])));
    }
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return;
    (*state)->addData(QByteArrayView(","));
    (*state)->addData(QByteArrayView(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])), sqlite3_value_bytes(argv[1])));
}

void fnSha256ChainFinal(sqlite3_context* ctx) {
    auto** state = static_cast<QCryptographicHash**>(sqlite3_aggregate_context(ctx, 0));
    if (!state || !*state)
        return sqlite3_result_null(ctx);
    const QByteArray d = (*state)->result().toHex();
    delete *state;
    *state = nullptr;
    sqlite3_result_text(ctx, d.constData(), int(d.size()), SQLITE_TRANSIENT);
}

// What the schema's triggers call; every connection that writes needs them.
int registerClockFunctions(sqlite3* h, Connection* c) {
    int rc = sqlite3_create_function_v2(h, "GETDATE", 0, SQLITE_UTF8, c, fnGetDate, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "zkr_now", 0, SQLITE_UTF8, c, fnZkrNow, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "zkr_sha256", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fnSha256,
                                     nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "zkr_sha256_chain", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                     fnSha256ChainStep, fnSha256ChainFinal, nullptr);
    return rc;
}

sqlite3* sqliteHandle(const QSqlDatabase& db) {
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        throw DbError(QStringLiteral("SQLite driver handle is not available"));
    sqlite3* h = *static_cast<sqlite3* const*>(v.data());
    if (!h)
        throw DbError(QStringLiteral("SQLite connection is not open"));
    return h;
}

// The arguments' UTF-8 texts joined as they are: a list of names calls it
// several times a row, and a round trip through QString cost more than the
// rest of the row.
void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    QVarLengthArray<std::pair<const unsigned char*, int>, 8> parts;
    qsizetype total = 0;
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        const unsigned char* t = sqlite3_value_text(argv[i]);
        const int n = sqlite3_value_bytes(argv[i]);
        if (!t || n <= 0)
            continue;
        parts.append({t, n});
        total += n;
    }
    if (total > INT_MAX) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    auto* out = static_cast<char*>(sqlite3_malloc64(sqlite3_uint64(total) + 1));
    if (!out) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    char* at = out;
    for (const auto& [t, n] : parts) {
        std::memcpy(at, t, size_t(n));
        at += n;
    }
    *at = '\0';
    sqlite3_result_text(ctx, out, int(total), sqlite3_free);
}

void fnUpper(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    resultText(ctx, argText(argv[0]).toUpper());
}

void fnLower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    resultText(ctx, argText(argv[0]).toLower());
}

// LIKE with % and _, comparing case-folded Unicode characters. The pattern
// is compiled once per statement and kept as the argument's auxiliary data.
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    QChar esc;
    if (argc == 3) {
        const QString e = argText(argv[2]);
        if (e.size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        esc = e[0];
    }
    auto* cached = static_cast<LikePattern*>(sqlite3_get_auxdata(ctx, 0));
    if (cached && cached->escape() == esc) {
        sqlite3_result_int(ctx, cached->matches(argText(argv[1])) ? 1 : 0);
        return;
    }
    auto* pattern = new LikePattern(argText(argv[0]), esc);
    sqlite3_result_int(ctx, pattern->matches(argText(argv[1])) ? 1 : 0);
    // May free the pattern at once when SQLite cannot keep it.
    sqlite3_set_auxdata(ctx, 0, pattern, [](void* p) { delete static_cast<LikePattern*>(p); });
}

int collateRussian(void*, int la, const void* a, int lb, const void* b) {
    const QString sa = QString::fromUtf8(static_cast<const char*>(a), la);
    const QString sb = QString::fromUtf8(static_cast<const char*>(b), lb);
    return russianCompare(sa, sb);
}

// An ODBC handle from a driver or result (SQLHANDLE is void*).
SQLHANDLE odbcHandle(const QVariant& v) {
    if (!v.isValid() || (qstrcmp(v.typeName(), "void*") != 0 && qstrcmp(v.typeName(), "SQLHANDLE") != 0))
        return nullptr;
    return *static_cast<SQLHANDLE const*>(v.data());
}

// ODBC: the statement's SQLSTATE is of class 08, or the driver manager
// reports the connection dead.
bool odbcConnectionLost(const QSqlDatabase& db, const QSqlQuery* q) {
    if (q && q->result()) {
        if (SQLHANDLE st = odbcHandle(q->result()->handle())) {
            SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, i, state, &native, nullptr, 0, &len)); ++i)
                if (state[0] == '0' && state[1] == '8')
                    return true;
        }
    }
    if (SQLHANDLE dbc = db.driver() ? odbcHandle(db.driver()->handle()) : nullptr) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
            return dead == SQL_CD_TRUE;
    }
    return false;
}

} // namespace

QVariant ResultSet::value(int row, const QString& column) const {
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return rows.value(row).value(i);
    throw DbError(QStringLiteral("Column '%1' not found").arg(column));
}

Connection::Connection(QObject* parent) : QObject(parent) {
    m_name = QStringLiteral("zkr_connection_%1").arg(connectionCounter.fetchAndAddRelaxed(1));
}

Connection::~Connection() { close(); }

void Connection::open(const ConnectionInfo& info) {
    close();
    m_info = info;
    m_dialect = SqlDialect::create(info.backend);
    switch (info.backend) {
    case Backend::SQLite:
        openSqlite();
        break;
    case Backend::PostgreSQL: {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setDatabaseName(info.database);
        m_db.setUserName(info.userName);
        m_db.setPassword(info.password);
        m_db.setConnectOptions(postgresOptions(info));
        if (info.servers.isEmpty()) {
            m_db.setHostName(info.host);
            if (info.port > 0)
                m_db.setPort(info.port);
        } else {
            QStringList hosts;
            for (const ServerAddress& s : info.servers)
                hosts << s.host;
            // The driver quotes the host whole; libpq splits it at the commas.
            m_db.setHostName(hosts.join(QLatin1Char(',')));
        }
        if (!m_db.open()) {
            const QSqlError e = m_db.lastError();
            close();
            failOpen(info, e);
        }
        break;
    }
    case Backend::SqlServer: {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        m_db.setDatabaseName(odbcConnectionString(info));
        // Without it a server that accepts and never answers blocks for minutes.
        m_db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1")
                                   .arg(qMax(1, info.loginTimeoutSeconds)));
        if (!m_db.open()) {
            const QSqlError e = m_db.lastError();
            close();
            failOpen(info, e);
        }
        break;
    }
    }
    m_procs = ServerProcedures::create(info.backend, *this);
    try {
        runSessionSetup();
    } catch (...) {
        close();
        throw;
    }
    emit connectedChanged(true);
}

void Connection::runSessionSetup() {
    for (const QString& s : m_dialect->sessionSetup())
        exec(s);
}

void Connection::openSqlite() {
    const QFileInfo fi(m_info.database);
    if (m_info.database.isEmpty() || !fi.exists())
        throw DbError(QStringLiteral("Файл базы данных не найден: %1").arg(m_info.database));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    // Read-write, never create: a mistyped or vanished file must not turn
    // into a new empty database.
    m_db.setDatabaseName(QUrl::fromLocalFile(fi.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                         QStringLiteral("?mode=rw"));
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    if (!m_db.open()) {
        const QSqlError e = m_db.lastError();
        const ConnectionInfo info = m_info;
        close();
        failOpen(info, e);
    }
    try {
        registerSqliteFunctions();
        // Check that this really is a database before going on.
        scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        scalar(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    } catch (const DbError& e) {
        const QString file = m_info.database;
        close();
        throw DbError(QStringLiteral("%1: %2").arg(file, e.text()), e.sql(), e.kind(), e.detail());
    }
}

void Connection::registerSqliteFunctions() {
    sqlite3* h = sqliteHandle(m_db);
    const int flags = SQLITE_UTF8;
    int rc = registerClockFunctions(h, this);
    rc |= sqlite3_create_function_v2(h, "concat", -1, flags | SQLITE_DETERMINISTIC, nullptr, fnConcat, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "like", 2, flags | SQLITE_DETERMINISTIC, nullptr, fnLike, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "like", 3, flags | SQLITE_DETERMINISTIC, nullptr, fnLike, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "upper", 1, flags | SQLITE_DETERMINISTIC, nullptr, fnUpper, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "lower", 1, flags | SQLITE_DETERMINISTIC, nullptr, fnLower, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_collation_v2(h, "russian", SQLITE_UTF8, nullptr, collateRussian, nullptr);
    // Waits for another workstation's write lock, telling the UI it waits.
    rc |= sqlite3_busy_handler(h, sqliteBusy, this);
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("Cannot register SQLite functions: %1").arg(QString::fromUtf8(sqlite3_errmsg(h))));
}

void Connection::close() {
    const bool wasOpen = isOpen();
    m_procs.reset();
    dropStatements();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    m_txDepth = 0;
    m_txStarted = false;
    m_txFailed = false;
    m_txLost = false;
    m_lost = false;
    m_fileLost = false;
    m_columnsCache.clear();
    if (wasOpen)
        emit connectedChanged(false);
}

QString Connection::serverInUse() const {
    PGconn* pg = pgHandle(m_db);
    if (!pg || PQstatus(pg) != CONNECTION_OK)
        return {};
    return QStringLiteral("%1:%2").arg(QString::fromLocal8Bit(PQhost(pg)), QString::fromLocal8Bit(PQport(pg)));
}

// A connection that broke and could not be reopened yet still counts as
// open: the next statement tries again.
bool Connection::isOpen() const { return m_db.isValid() && (m_db.isOpen() || m_lost); }

const SqlDialect& Connection::dialect() const {
    if (!m_dialect)
        throw DbError(notOpenText(), {}, DbErrorKind::ConnectionLost);
    return *m_dialect;
}

ServerProcedures& Connection::procedures() {
    if (!m_procs)
        throw DbError(notOpenText(), {}, DbErrorKind::ConnectionLost);
    return *m_procs;
}

void Connection::setBusyIndicator(std::function<void(bool)> indicator) { busyIndicator() = std::move(indicator); }

int Connection::busyWait(int count) {
    const qint64 now = monotonic().elapsed();
    if (count == 0) {
        m_waitStart = now;
        if (!m_waiting) {
            m_waiting = true;
            if (showsBusy())
                busyIndicator()(true);
        }
    }
    if (now - m_waitStart >= m_info.busyTimeoutMs)
        return 0;
    sqlite3_sleep(10);
    return 1;
}

void Connection::endBusyWait() {
    if (!m_waiting)
        return;
    m_waiting = false;
    if (showsBusy())
        busyIndicator()(false);
}

// Told by the driver, never by the message: a connection error, SQLSTATE
// class 08, the server shutting down (57P01-57P03), or libpq's own status.
bool Connection::connectionLost(const QSqlError& e, const QSqlQuery* q) const {
    if (m_info.backend == Backend::SQLite)
        return false;
    if (e.type() == QSqlError::ConnectionError)
        return true;
    const QStringList codes = e.nativeErrorCode().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString code : codes) {
        code = code.trimmed();
        if (code.startsWith(QLatin1String("08")) || code == QLatin1String("57P01") ||
            code == QLatin1String("57P02") || code == QLatin1String("57P03"))
            return true;
    }
    if (PGconn* pg = pgHandle(m_db)) {
        // A server that went away without a word (killed, its machine gone)
        // leaves an error without SQLSTATE, and libpq may still call the
        // connection fine until it reads the end of the stream.
        if (PQstatus(pg) == CONNECTION_OK && codes.isEmpty())
            PQconsumeInput(pg);
        return PQstatus(pg) == CONNECTION_BAD;
    }
    if (m_info.backend == Backend::SqlServer)
        return odbcConnectionLost(m_db, q);
    return false;
}

// Opens again with the session's own login and runs the session set-up again.
void Connection::reconnect() {
    // A connection that breaks again during its own set-up is not chased.
    if (m_reconnecting)
        throw DbError(QStringLiteral("Нет связи с сервером базы данных.\nПроверьте сеть и нажмите ещё раз."), {},
                      DbErrorKind::ConnectionLost);
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(m_reconnecting);
    dropStatements();
    m_db.close();
    if (!m_db.open()) {
        m_lost = true;
        const DbError e = drivererrors::reconnectError(m_db.lastError());
        logDetail(e);
        throw e;
    }
    m_lost = false;
    try {
        if (m_info.backend == Backend::SQLite)
            registerSqliteFunctions();
        runSessionSetup();
    } catch (const DbError& e) {
        m_db.close();
        m_lost = true;
        throw DbError(e.text(), e.sql(), DbErrorKind::ConnectionLost, e.detail());
    }
}

void Connection::fail(const QSqlError& e, const QString& sql) {
    const DbError error = drivererrors::statementError(m_info.backend, e, sql);
    logDetail(error);
    throw error;
}

void Connection::failOpen(const ConnectionInfo& info, const QSqlError& e) {
    const DbError error = drivererrors::openError(info, e);
    logDetail(error);
    throw error;
}

// The driver's own words stay in the log when the cashier is shown ours.
void Connection::logDetail(const DbError& e) {
    if (e.detail().isEmpty() || e.detail() == e.text())
        return;
    if (e.sql().isEmpty())
        qWarning().noquote() << "База данных:" << e.detail();
    else
        qWarning().noquote() << "База данных:" << e.detail() << "| запрос:" << e.sql().left(300).simplified();
}

// SQLite goes on writing into a file deleted, moved or replaced under it,
// and every such write is lost with the old file: asked before each
// transaction (an autocommit statement is one, BEGIN and COMMIT end one).
// Once it has happened the session writes nothing more.
void Connection::checkFileInPlace() {
    if (m_fileLost)
        throw DbError(drivererrors::fileLostText(m_info.database), {}, DbErrorKind::FileLost);
    if (!m_db.isOpen())
        return;
    int moved = 0;
    if (sqlite3_file_control(sqliteHandle(m_db), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || !moved)
        return;
    m_fileLost = true;
    qWarning().noquote() << "База данных:" << m_info.database << "удалён, перемещён или заменён под открытым соединением";
    throw DbError(drivererrors::fileLostText(m_info.database), {}, DbErrorKind::FileLost);
}

QString Connection::odbcConnectionString(const ConnectionInfo& info) {
    // Qt would append UID/PWD unquoted; the whole string is ours.
    return QStringLiteral("DRIVER=%1;SERVER=%2;DATABASE=%3;UID=%4;PWD=%5;")
        .arg(odbcValue(info.odbcDriver), odbcValue(info.host), odbcValue(info.database), odbcValue(info.userName),
             odbcValue(info.password));
}

QString Connection::toPositional(const QString& sql, QStringList* names) {
    QString out;
    out.reserve(sql.size());
    const int n = int(sql.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            out += c;
            ++i;
            while (i < n) {
                out += sql[i];
                if (sql[i] == close) {
                    if (close != QLatin1Char(']') && i + 1 < n && sql[i + 1] == close) {
                        out += sql[++i];
                    } else {
                        break;
                    }
                }
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                out += sql[i++];
            if (i < n)
                out += sql[i];
            continue;
        }
        if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql[i + 1] == QLatin1Char(':')) {   // PostgreSQL cast
                out += QLatin1String("::");
                ++i;
                continue;
            }
            int j = i + 1;
            if (j < n && sql[j] == QLatin1Char('@'))
                ++j;
            const int start = j;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_')))
                ++j;
            if (j > start && !sql[start].isDigit()) {
                if (names)
                    names->append(sql.mid(start, j - start));
                out += QLatin1Char('?');
                i = j - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Prepares, binds and runs; false with q.lastError() set when the server refused.
bool Connection::tryExec(QSqlQuery& q, const QString& sql, const QVariantMap& params) {
    QStringList names;
    const QString positional = toPositional(sql, &names);
    q.setForwardOnly(true);
    if (names.isEmpty())
        return q.exec(positional);
    if (!q.prepare(positional))
        return false;
    bindNamed(q, names, sql, params);
    return q.exec();
}

void Connection::bindNamed(QSqlQuery& q, const QStringList& names, const QString& sql, const QVariantMap& params) {
    // Names as the statement spells them are the common case: bound without
    // folding every name (a bulk insert binds hundreds a statement).
    // Parameters named in the order the statement uses them are met in step
    // with the map's own order: one comparison each.
    QList<QVariantMap::const_iterator> exact;
    exact.reserve(names.size());
    auto next = params.constBegin();
    for (const QString& name : names) {
        auto it = next != params.constEnd() && next.key() == name ? next : params.constFind(name);
        if (it == params.constEnd())
            break;
        exact << it;
        next = ++it;
    }
    if (exact.size() == names.size()) {
        for (int i = 0; i < names.size(); ++i) {
            const QVariant& v = exact[i].value();
            if (v.typeId() == QMetaType::QString)
                if (const QString problem = drivererrors::controlCharacterProblem(v.toString()); !problem.isEmpty())
                    throw DbError(problem, sql);
            q.bindValue(i, m_dialect->bindValue(v));
        }
        return;
    }
    QHash<QString, QVariant> lower;
    for (auto it = params.begin(); it != params.end(); ++it) {
        QString k = it.key().toLower();
        if (k.startsWith(QLatin1Char(':')))
            k.remove(0, 1);
        if (k.startsWith(QLatin1Char('@')))
            k.remove(0, 1);
        lower.insert(k, it.value());
    }
    for (int i = 0; i < names.size(); ++i) {
        const auto it = lower.constFind(names[i].toLower());
        if (it == lower.constEnd())
            throw DbError(QStringLiteral("Parameter '%1' has no value").arg(names[i]), sql);
        if (it.value().typeId() == QMetaType::QString)
            if (const QString problem = drivererrors::controlCharacterProblem(it.value().toString()); !problem.isEmpty())
                throw DbError(problem, sql);
        q.bindValue(i, m_dialect->bindValue(it.value()));
    }
}

void Connection::afterFailure(const QSqlError& e, const QSqlQuery* q, const QString& sql, Retry retry) {
    if (!connectionLost(e, q))
        fail(e, sql);
    const bool inTx = m_txDepth > 0;
    if (inTx) {
        m_txStarted = false;
        m_txLost = true;
    }
    reconnect();
    // A write may have reached the server before the break: never resend it.
    if (inTx || retry == Retry::Never)
        throw DbError(lostWriteText(), sql, DbErrorKind::ConnectionLost);
}

QSqlQuery Connection::prepareAndExec(const QString& sql, const QVariantMap& params, Retry retry) {
    if (!isOpen())
        throw DbError(notOpenText(), sql, DbErrorKind::ConnectionLost);
    // The server forgot the transaction with the old connection.
    if (m_txLost)
        throw DbError(lostWriteText(), sql, DbErrorKind::ConnectionLost);
    if (m_lost)
        reconnect();
    if (m_info.backend == Backend::SQLite && (m_txDepth == 0 || m_fileLost))
        checkFileInPlace();
    syncServerClock();
    QSqlQuery q(m_db);
    const bool ok = tryExec(q, sql, params);
    endBusyWait();
    if (ok)
        return q;
    afterFailure(q.lastError(), &q, sql, retry);
    QSqlQuery again(m_db);
    const bool okAgain = tryExec(again, sql, params);
    endBusyWait();
    if (!okAgain)
        fail(again.lastError(), sql);
    return again;
}

// The posting's statements run many times a session: kept prepared, each
// later run is one round trip to a server instead of three (prepare,
// execute, deallocate). Only statements with parameters, whose text does not
// change with the values; the set is bounded against texts built with them.
template <class Use>
auto Connection::withStatement(const QString& sql, const QVariantMap& params, Retry retry, Use use) {
    if (!isOpen() || m_txLost || m_lost || !sql.contains(QLatin1Char(':'))) {
        QSqlQuery q = prepareAndExec(sql, params, retry);
        return use(q);
    }
    if (m_info.backend == Backend::SQLite && (m_txDepth == 0 || m_fileLost))
        checkFileInPlace();
    syncServerClock();
    std::shared_ptr<Statement> st = m_statements.value(sql);
    if (!st) {
        auto fresh = std::make_shared<Statement>();
        const QString positional = toPositional(sql, &fresh->names);
        if (fresh->names.isEmpty()) {
            QSqlQuery q = prepareAndExec(sql, params, retry);
            return use(q);
        }
        fresh->query = QSqlQuery(m_db);
        fresh->query.setForwardOnly(true);
        if (!fresh->query.prepare(positional)) {
            endBusyWait();
            afterFailure(fresh->query.lastError(), &fresh->query, sql, retry);
            QSqlQuery q = prepareAndExec(sql, params, retry);
            return use(q);
        }
        if (m_statements.size() >= 64)
            m_statements.clear();
        m_statements.insert(sql, fresh);
        st = fresh;
    }
    QSqlQuery& q = st->query;
    bindNamed(q, st->names, sql, params);
    const bool ok = q.exec();
    endBusyWait();
    if (!ok) {
        const QSqlError e = q.lastError();
        m_statements.remove(sql);
        afterFailure(e, &q, sql, retry);
        QSqlQuery again = prepareAndExec(sql, params, retry);
        return use(again);
    }
    struct Finish {
        QSqlQuery& q;
        ~Finish() { q.finish(); }   // SQLite: a read left open would hold its lock
    } finish{q};
    return use(q);
}

void Connection::dropStatements() {
    m_statements.clear();
    m_serverClock.clear();   // a new session starts with the server's own clock
}

QSqlQuery Connection::run(const QString& sql, const QVariantMap& params) {
    return prepareAndExec(sql, params, isPlainRead(sql) ? Retry::ReadOnce : Retry::Never);
}

int Connection::exec(const QString& sql, const QVariantMap& params) {
    return withStatement(sql, params, Retry::Never, [](QSqlQuery& q) { return q.numRowsAffected(); });
}

namespace {

ResultSet readAll(QSqlQuery& q, const QString& sql, Backend backend) {
    ResultSet rs;
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i)
        rs.columns << rec.fieldName(i);
    while (q.next()) {
        QVariantList row;
        row.reserve(rec.count());
        for (int i = 0; i < rec.count(); ++i)
            row << q.value(i);
        rs.rows << row;
    }
    if (q.lastError().isValid())
        throw drivererrors::statementError(backend, q.lastError(), sql);
    return rs;
}

} // namespace

ResultSet Connection::select(const QString& sql, const QVariantMap& params) {
    QSqlQuery q = prepareAndExec(sql, params, isPlainRead(sql) ? Retry::ReadOnce : Retry::Never);
    return readAll(q, sql, m_info.backend);
}

ResultSet Connection::call(const QString& sql, const QVariantMap& params) {
    QSqlQuery q = prepareAndExec(sql, params, Retry::Never);
    return readAll(q, sql, m_info.backend);
}

QVariant Connection::scalar(const QString& sql, const QVariantMap& params) {
    return withStatement(sql, params, isPlainRead(sql) ? Retry::ReadOnce : Retry::Never, [&](QSqlQuery& q) {
        if (q.next())
            return q.value(0);
        if (q.lastError().isValid())
            throw drivererrors::statementError(m_info.backend, q.lastError(), sql);
        return QVariant();
    });
}

qint64 Connection::insert(const QString& table, const QVariantMap& values, const QString& keyColumn) {
    QStringList cols, ph;
    QVariantMap params;
    int i = 0;
    for (auto it = values.begin(); it != values.end(); ++it, ++i) {
        cols << dialect().identifier(it.key());
        const QString p = QStringLiteral("v%1").arg(i);
        ph << QLatin1Char(':') + p;
        params.insert(p, it.value());
    }
    const QString sql =
        dialect().insertReturning(table, cols, ph, keyColumn.isEmpty() ? keyColumn : dialect().identifier(keyColumn));
    struct Key {
        bool returned = false;
        QVariant value;
    };
    const Key key = withStatement(sql, params, Retry::Never, [](QSqlQuery& q) {
        if (q.isSelect() && q.next())
            return Key{true, q.value(0)};
        return Key{false, q.lastInsertId()};
    });
    if (key.returned)
        return key.value.toLongLong();
    const QString li = dialect().lastIdentity();
    if (!li.isEmpty())
        return (key.value.isValid() ? key.value : scalar(li)).toLongLong();
    throw DbError(QStringLiteral("The new row's key was not returned"), sql);
}

int Connection::deleteRow(const QString& table, const QString& keyColumn, const QVariant& key) {
    const QVariantMap params{{QStringLiteral("key"), key}};
    if (const QString call = dialect().serverDeletion(table); !call.isEmpty())
        return this->call(call, params).value(0, 0).toInt();
    return exec(QStringLiteral("DELETE FROM %1 WHERE %2 = :key").arg(table, dialect().identifier(keyColumn)), params);
}

void Connection::begin() {
    if (!isOpen())
        throw DbError(notOpenText(), {}, DbErrorKind::ConnectionLost);
    if (m_txDepth == 0) {
        m_txFailed = false;
        m_txLost = false;
        // Nothing has happened yet, so a lost connection may take BEGIN again.
        prepareAndExec(m_dialect->beginWrite(), {}, Retry::ReadOnce);
        m_txStarted = true;
    }
    ++m_txDepth;
}

void Connection::commit() {
    if (m_txDepth <= 0)
        throw DbError(QStringLiteral("No transaction is active"));
    if (--m_txDepth > 0)
        return;
    forgetClockToldInTransaction();
    const bool started = m_txStarted;
    m_txStarted = false;
    if (m_txLost || !started) {
        m_txLost = false;
        throw DbError(lostWriteText(), QStringLiteral("COMMIT"), DbErrorKind::ConnectionLost);
    }
    // PostgreSQL answers COMMIT of a transaction aborted by a failed
    // statement with a silent ROLLBACK; ask it first.
    const PGconn* pg = pgHandle(m_db);
    if (m_txFailed || (pg && PQtransactionStatus(pg) == PQTRANS_INERROR)) {
        m_txFailed = false;
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
        throw DbError(doomedText(), QStringLiteral("COMMIT"));
    }
    try {
        prepareAndExec(QStringLiteral("COMMIT"), {}, Retry::Never);
    } catch (const DbError& e) {
        if (e.kind() != DbErrorKind::ConnectionLost) {
            QSqlQuery r(m_db);
            r.exec(QStringLiteral("ROLLBACK"));
        }
        throw;
    }
}

void Connection::rollback() {
    if (m_txDepth <= 0)
        return;
    if (--m_txDepth > 0) {
        m_txFailed = true;
        return;
    }
    forgetClockToldInTransaction();
    const bool started = m_txStarted;
    m_txStarted = false;
    m_txFailed = false;
    m_txLost = false;
    if (!started)
        return;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("ROLLBACK"))) {
        // The server drops the transaction with the connection anyway.
        if (connectionLost(q.lastError(), &q)) {
            m_lost = true;
            return;
        }
        throw drivererrors::statementError(m_info.backend, q.lastError(), QStringLiteral("ROLLBACK"));
    }
}

void Connection::setClock(std::function<QDateTime()> now) { m_clock = std::move(now); }

QDateTime Connection::clockNow() const { return m_clock ? m_clock() : Clock::instance().now(); }

bool Connection::clockPinned() const { return m_clock || Clock::instance().pinned(); }

void registerSqliteClock(const QSqlDatabase& db) {
    sqlite3* h = sqliteHandle(db);
    if (registerClockFunctions(h, nullptr) != SQLITE_OK)
        throw DbError(QStringLiteral("Cannot register SQLite functions: %1").arg(QString::fromUtf8(sqlite3_errmsg(h))));
}

void Connection::syncServerClock() {
    if (m_syncingClock || m_dialect->pinNow().isEmpty())
        return;
    const QString want = clockPinned() ? clockNow().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) : QString();
    if (want == m_serverClock)
        return;
    m_syncingClock = true;
    try {
        prepareAndExec(m_dialect->pinNow(), {{QStringLiteral("t"), want}}, Retry::ReadOnce);
    } catch (...) {
        m_syncingClock = false;
        throw;
    }
    m_syncingClock = false;
    m_serverClock = want;
    if (m_txDepth > 0)
        m_clockToldInTx = true;
}

// A setting made inside a transaction goes with its rollback; whichever way
// it ended, the next statement tells the session again.
void Connection::forgetClockToldInTransaction() {
    if (std::exchange(m_clockToldInTx, false))
        m_serverClock = QStringLiteral("?");
}

QStringList Connection::tableColumns(const QString& table) {
    const QString key = table.toLower();
    auto it = m_columnsCache.constFind(key);
    if (it != m_columnsCache.constEnd())
        return *it;
    QSqlQuery q = prepareAndExec(dialect().selectTop(0, QStringLiteral("* FROM ") + table), {}, Retry::ReadOnce);
    const QSqlRecord rec = q.record();
    QStringList cols;
    for (int i = 0; i < rec.count(); ++i)
        cols << rec.fieldName(i).toLower();
    m_columnsCache.insert(key, cols);
    return cols;
}
