#include "Connection.h"
#include "ServerProcedures.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <sqlite3.h>

#include "Dataset.h"

namespace {

QAtomicInt connectionCounter;

QString errorText(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

// Brace-quotes an ODBC connection-string value; "}" is doubled inside.
QString odbcValue(const QString& v) {
    QString s = v;
    s.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + s + QLatin1Char('}');
}

bool isWriteStatement(const QString& sql) {
    const QString head = sql.trimmed().left(8).toUpper();
    return !(head.startsWith(QLatin1String("SELECT")) || head.startsWith(QLatin1String("WITH")) ||
             head.startsWith(QLatin1String("PRAGMA")) || head.startsWith(QLatin1String("SET ")) ||
             head.startsWith(QLatin1String("EXEC")));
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

void fnGetDate(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* c = static_cast<Connection*>(sqlite3_user_data(ctx));
    resultText(ctx, sqliteDateTimeText(c->clockNow()));
}

void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    QString s;
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL)
            s += argText(argv[i]);
    resultText(ctx, s);
}

void fnUpper(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    resultText(ctx, argText(argv[0]).toUpper());
}

void fnLower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) { sqlite3_result_null(ctx); return; }
    resultText(ctx, argText(argv[0]).toLower());
}

// LIKE with % and _, comparing case-folded Unicode characters.
bool likeMatch(const QString& pat, int pi, const QString& str, int si, QChar esc) {
    while (pi < pat.size()) {
        QChar p = pat[pi];
        if (!esc.isNull() && p == esc && pi + 1 < pat.size()) {
            if (si >= str.size() || pat[pi + 1] != str[si])
                return false;
            pi += 2; ++si;
            continue;
        }
        if (p == QLatin1Char('%')) {
            while (pi < pat.size() && pat[pi] == QLatin1Char('%'))
                ++pi;
            if (pi == pat.size())
                return true;
            for (int k = si; k <= str.size(); ++k)
                if (likeMatch(pat, pi, str, k, esc))
                    return true;
            return false;
        }
        if (si >= str.size())
            return false;
        if (p != QLatin1Char('_') && p != str[si])
            return false;
        ++pi; ++si;
    }
    return si == str.size();
}

void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QString pat = argText(argv[0]).toCaseFolded();
    const QString str = argText(argv[1]).toCaseFolded();
    QChar esc;
    if (argc == 3) {
        const QString e = argText(argv[2]);
        if (e.size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        esc = e[0].toCaseFolded();
    }
    sqlite3_result_int(ctx, likeMatch(pat, 0, str, 0, esc) ? 1 : 0);
}

int collateRussian(void*, int la, const void* a, int lb, const void* b) {
    const QString sa = QString::fromUtf8(static_cast<const char*>(a), la);
    const QString sb = QString::fromUtf8(static_cast<const char*>(b), lb);
    return russianCompare(sa, sb);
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
        m_db.setHostName(info.host);
        if (info.port > 0)
            m_db.setPort(info.port);
        m_db.setDatabaseName(info.database);
        m_db.setUserName(info.userName);
        m_db.setPassword(info.password);
        m_db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(qMax(1, info.loginTimeoutSeconds)));
        if (!m_db.open()) {
            const QString t = errorText(m_db.lastError());
            close();
            throw DbError(t);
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
            const QString t = errorText(m_db.lastError());
            close();
            throw DbError(t);
        }
        break;
    }
    }
    m_procs = ServerProcedures::create(info.backend, *this);
    try {
        for (const QString& s : m_dialect->sessionSetup())
            exec(s);
    } catch (...) {
        close();
        throw;
    }
    emit connectedChanged(true);
}

void Connection::openSqlite() {
    const QFileInfo fi(m_info.database);
    if (m_info.database.isEmpty() || !fi.exists())
        throw DbError(QStringLiteral("Database file not found: %1").arg(m_info.database));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(m_info.database);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!m_db.open()) {
        const QString t = errorText(m_db.lastError());
        close();
        throw DbError(t);
    }
    try {
        registerSqliteFunctions();
        // Check that this really is a database before going on.
        scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        scalar(QStringLiteral("PRAGMA journal_mode=WAL"));
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    } catch (const DbError& e) {
        close();
        throw DbError(QStringLiteral("%1: %2").arg(m_info.database, e.text()));
    }
}

void Connection::registerSqliteFunctions() {
    const QVariant v = m_db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        throw DbError(QStringLiteral("SQLite driver handle is not available"));
    sqlite3* h = *static_cast<sqlite3* const*>(v.data());
    if (!h)
        throw DbError(QStringLiteral("SQLite connection is not open"));
    const int flags = SQLITE_UTF8;
    int rc = sqlite3_create_function_v2(h, "GETDATE", 0, flags, this, fnGetDate, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "concat", -1, flags | SQLITE_DETERMINISTIC, nullptr, fnConcat, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "like", 2, flags | SQLITE_DETERMINISTIC, nullptr, fnLike, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "like", 3, flags | SQLITE_DETERMINISTIC, nullptr, fnLike, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "upper", 1, flags | SQLITE_DETERMINISTIC, nullptr, fnUpper, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_function_v2(h, "lower", 1, flags | SQLITE_DETERMINISTIC, nullptr, fnLower, nullptr, nullptr, nullptr);
    rc |= sqlite3_create_collation_v2(h, "russian", SQLITE_UTF8, nullptr, collateRussian, nullptr);
    if (rc != SQLITE_OK)
        throw DbError(QStringLiteral("Cannot register SQLite functions: %1").arg(QString::fromUtf8(sqlite3_errmsg(h))));
}

void Connection::close() {
    const bool wasOpen = m_db.isValid() && m_db.isOpen();
    m_procs.reset();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    m_txDepth = 0;
    m_txStarted = false;
    m_txFailed = false;
    m_columnsCache.clear();
    if (wasOpen)
        emit connectedChanged(false);
}

bool Connection::isOpen() const { return m_db.isValid() && m_db.isOpen(); }

const SqlDialect& Connection::dialect() const {
    if (!m_dialect)
        throw DbError(QStringLiteral("Connection is not open"));
    return *m_dialect;
}

ServerProcedures& Connection::procedures() {
    if (!m_procs)
        throw DbError(QStringLiteral("Connection is not open"));
    return *m_procs;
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

QSqlQuery Connection::prepareAndExec(const QString& sql, const QVariantMap& params) {
    if (!isOpen())
        throw DbError(QStringLiteral("Connection is not open"), sql);
    if (m_txDepth > 0 && !m_txStarted && isWriteStatement(sql)) {
        QSqlQuery b(m_db);
        if (!b.exec(m_dialect->beginWrite()))
            throw DbError(errorText(b.lastError()), m_dialect->beginWrite());
        m_txStarted = true;
    }
    QStringList names;
    const QString positional = toPositional(sql, &names);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (names.isEmpty()) {
        if (!q.exec(positional))
            throw DbError(errorText(q.lastError()), sql);
        return q;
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
    if (!q.prepare(positional))
        throw DbError(errorText(q.lastError()), sql);
    for (int i = 0; i < names.size(); ++i) {
        const auto it = lower.constFind(names[i].toLower());
        if (it == lower.constEnd())
            throw DbError(QStringLiteral("Parameter '%1' has no value").arg(names[i]), sql);
        q.bindValue(i, m_dialect->bindValue(it.value()));
    }
    if (!q.exec())
        throw DbError(errorText(q.lastError()), sql);
    return q;
}

QSqlQuery Connection::run(const QString& sql, const QVariantMap& params) { return prepareAndExec(sql, params); }

int Connection::exec(const QString& sql, const QVariantMap& params) {
    QSqlQuery q = prepareAndExec(sql, params);
    return q.numRowsAffected();
}

ResultSet Connection::select(const QString& sql, const QVariantMap& params) {
    QSqlQuery q = prepareAndExec(sql, params);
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
        throw DbError(errorText(q.lastError()), sql);
    return rs;
}

QVariant Connection::scalar(const QString& sql, const QVariantMap& params) {
    QSqlQuery q = prepareAndExec(sql, params);
    if (q.next())
        return q.value(0);
    if (q.lastError().isValid())
        throw DbError(errorText(q.lastError()), sql);
    return {};
}

qint64 Connection::insert(const QString& table, const QVariantMap& values, const QString& keyColumn) {
    QStringList cols, ph;
    QVariantMap params;
    int i = 0;
    for (auto it = values.begin(); it != values.end(); ++it, ++i) {
        const QString col = it.key();
        cols << (col.contains(QLatin1Char('-')) || col.compare(QLatin1String("group"), Qt::CaseInsensitive) == 0 ||
                         col.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0
                     ? dialect().quoteIdentifier(col)
                     : col);
        const QString p = QStringLiteral("v%1").arg(i);
        ph << QLatin1Char(':') + p;
        params.insert(p, it.value());
    }
    const QString sql = dialect().insertReturning(table, cols, ph, keyColumn);
    QSqlQuery q = prepareAndExec(sql, params);
    if (q.isSelect() && q.next())
        return q.value(0).toLongLong();
    const QString li = dialect().lastIdentity();
    if (!li.isEmpty()) {
        QVariant id = q.lastInsertId();
        if (!id.isValid())
            id = scalar(li);
        return id.toLongLong();
    }
    throw DbError(QStringLiteral("The new row's key was not returned"), sql);
}

void Connection::begin() {
    if (!isOpen())
        throw DbError(QStringLiteral("Connection is not open"));
    if (m_txDepth == 0) {
        m_txStarted = false;
        m_txFailed = false;
    }
    ++m_txDepth;
}

void Connection::commit() {
    if (m_txDepth <= 0)
        throw DbError(QStringLiteral("No transaction is active"));
    if (--m_txDepth > 0)
        return;
    if (!m_txStarted)
        return;
    m_txStarted = false;
    QSqlQuery q(m_db);
    if (m_txFailed) {
        q.exec(QStringLiteral("ROLLBACK"));
        throw DbError(QStringLiteral("The transaction was rolled back"));
    }
    if (!q.exec(QStringLiteral("COMMIT"))) {
        const QString t = errorText(q.lastError());
        QSqlQuery r(m_db);
        r.exec(QStringLiteral("ROLLBACK"));
        throw DbError(t, QStringLiteral("COMMIT"));
    }
}

void Connection::rollback() {
    if (m_txDepth <= 0)
        return;
    if (--m_txDepth > 0) {
        m_txFailed = true;
        return;
    }
    if (!m_txStarted)
        return;
    m_txStarted = false;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("ROLLBACK")))
        throw DbError(errorText(q.lastError()), QStringLiteral("ROLLBACK"));
}

void Connection::setClock(std::function<QDateTime()> now) { m_clock = std::move(now); }

QDateTime Connection::clockNow() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

QStringList Connection::tableColumns(const QString& table) {
    const QString key = table.toLower();
    auto it = m_columnsCache.constFind(key);
    if (it != m_columnsCache.constEnd())
        return *it;
    QSqlQuery q = prepareAndExec(dialect().selectTop(0, QStringLiteral("* FROM ") + table), {});
    const QSqlRecord rec = q.record();
    QStringList cols;
    for (int i = 0; i < rec.count(); ++i)
        cols << rec.fieldName(i).toLower();
    m_columnsCache.insert(key, cols);
    return cols;
}
