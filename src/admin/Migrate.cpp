#include "Admin.h"

#include "DemoSink.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>


namespace admin {

namespace {

[[noreturn]] void input(const QString& text) { throw AdminError(AdminError::Input, text); }
[[noreturn]] void failure(const QString& text) { throw AdminError(AdminError::Failure, text); }

// Rows the target's init wrote (login settings, the first desk, the
// institution) are replaced by the source's; any other row means the target
// is in use.
// Tables whose rows init or the schema script itself writes; the source's rows replace them.
const QSet<QString> kInitTables = {QStringLiteral("zkr_loginsettings"), QStringLiteral("kassa"),
                                   QStringLiteral("vuz"), QStringLiteral("vuzdefaults"),
                                   QStringLiteral("zkr_cashdenomination"),
                                   // The source's order key, so its printed codes still verify.
                                   QStringLiteral("zkr_orderkey"),
                                   // The embedded file's switch (off): a moved desk keeps the server's own clock.
                                   QStringLiteral("zkr_testclock")};

// Doubling keeps a name such as a"b in one piece as "a""b". Quoting also stops PostgreSQL from
// folding case, so server names must be passed in their real spelling.
QString quoted(const QString& name) { return QLatin1Char('"') + QString(name).replace(u'"', QStringLiteral("\"\"")) + QLatin1Char('"'); }

// Runs one statement or throws Failure with the start of its text. Values are bound by position,
// in the order of the ? marks, and the query comes back standing before its first row.
QSqlQuery exec(QSqlDatabase& db, const QString& sql, const QVariantList& binds = {})
{
    QSqlQuery q(db);
    // Rows are read once, front to back, and not cached. On PostgreSQL this means a result must be
    // read to its end before another statement runs on the same connection, or the remaining rows
    // are lost.
    q.setForwardOnly(true);
    // Statements without values run as they stand (the server cannot prepare SET, ALTER).
    const bool ok = binds.isEmpty() ? q.exec(sql) : [&] {
        if (!q.prepare(sql))
            return false;
        for (const QVariant& b : binds)
            q.addBindValue(b);
        return q.exec();
    }();
    if (!ok)
        failure(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql.left(400)));
    return q;
}

// How a value is compared. The kind comes from the server column and is applied to both sides,
// because a SQLite column may hold values of another type than it declares.
enum class Kind { Integer, Float, Date, Timestamp, Json, Text };

// Expects the spellings of information_schema's data_type. Booleans join the integers so that true
// compares equal to a stored 1; the prefix test takes timestamps with and without time zone. A
// type not listed here, such as uuid, is compared as plain text.
Kind kindOf(const QString& pgType)
{
    if (pgType == QLatin1String("integer") || pgType == QLatin1String("smallint") || pgType == QLatin1String("bigint")
        || pgType == QLatin1String("boolean"))
        return Kind::Integer;
    if (pgType == QLatin1String("double precision") || pgType == QLatin1String("real") || pgType == QLatin1String("numeric"))
        return Kind::Float;
    if (pgType == QLatin1String("date"))
        return Kind::Date;
    if (pgType.startsWith(QLatin1String("timestamp")))
        return Kind::Timestamp;
    if (pgType == QLatin1String("jsonb") || pgType == QLatin1String("json"))
        return Kind::Json;
    return Kind::Text;
}

// Accepts real date values as well as text, since the two drivers may deliver the same column
// differently. A date alone means midnight. Text that fits none of the patterns as a whole gives
// an invalid QDateTime, which callers must test for.
QDateTime parseDateTime(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    if (v.metaType().id() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    const QString s = v.toString().trimmed();
    for (const char* f : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm",
                          "yyyy-MM-dd"}) {
        const QDateTime dt = QDateTime::fromString(s, QLatin1String(f));
        if (dt.isValid())
            return dt;
    }
    return {};
}

// One value as the same text on both sides, by the target column's type.
QString canonical(const QVariant& v, Kind kind)
{
    // A text value \N cannot be mistaken for this mark, because the Text case puts an apostrophe
    // in front.
    if (v.isNull())
        return QStringLiteral("\\N");
    bool ok = true;
    switch (kind) {
    case Kind::Integer: {
        if (v.metaType().id() == QMetaType::Bool)
            return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        const qlonglong n = v.toLongLong(&ok);
        if (ok)
            return QString::number(n);
        // Text such as "12.0" is no integer to toLongLong, but as a double it has no fraction and
        // becomes 12. "12.5" fails this test too and ends in the ? form below.
        const double d = v.toDouble(&ok);
        if (ok && d == double(qlonglong(d)))
            return QString::number(qlonglong(d));
        break;
    }
    case Kind::Float: {
        const double d = v.toDouble(&ok);
        // Fifteen significant digits drop the rounding noise of doubles: 0.1 + 0.2 and 0.3 both
        // give 0.3. A difference beyond the fifteenth digit therefore does not show.
        if (ok)
            return QString::number(d, 'g', 15);
        break;
    }
    case Kind::Date:
    case Kind::Timestamp: {
        const QDateTime dt = parseDateTime(v);
        // Whole seconds only, the same precision migrate writes; a fraction in the source is
        // dropped on both sides. For a date column the time is dropped as well.
        if (dt.isValid())
            return kind == Kind::Date ? dt.date().toString(Qt::ISODate)
                                      : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        ok = false;
        break;
    }
    case Kind::Json: {
        // jsonb keeps its own key order and spacing; compare the parsed value.
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        // Qt keeps object keys sorted, so {"b":1,"a":2} and {"a":2,"b":1} print alike.
        if (!doc.isNull())
            return QStringLiteral("{") + QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
        ok = false;
        break;
    }
    case Kind::Text:
        return QStringLiteral("'") + v.toString();
    }
    // A value that does not read as its kind still enters the checksum as its raw text, marked so
    // that it cannot equal a converted one.
    return QStringLiteral("?") + v.toString();
}

struct Table {
    QString source;            // name in the SQLite file
    QString target;            // lower-case name on the server
    QStringList columns;       // source names
    QStringList targetColumns; // lower case
    QVector<Kind> kinds;
    QVector<int> key;          // positions of the primary key's columns, in key order
};

// The statement that reads a table for its figures, in key order. Keys are
// numbers, which both engines order alike; a table without a key is
// ordered by every column, texts bytewise on both sides.
QString figuresSql(const Table& t, bool source)
{
    QStringList cols, order;
    for (int i = 0; i < t.columns.size(); ++i)
        cols << quoted(source ? t.columns[i] : t.targetColumns[i]);
    QVector<int> by = t.key;
    if (by.isEmpty())
        for (int i = 0; i < t.columns.size(); ++i)
            by << i;
    for (const int i : by)
        order << (!source && t.key.isEmpty() && t.kinds[i] == Kind::Text ? cols[i] + QStringLiteral(" COLLATE \"C\"")
                                                                          : cols[i]);
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
        .arg(cols.join(u','), quoted(source ? t.source : t.target), order.join(u','));
}

// Count and MD5 over the rows' canonical texts in key order, read as a
// stream: only the row at hand is held, whatever the table's size.
QPair<qint64, QString> figures(QSqlDatabase& db, const QString& sql, const QVector<Kind>& kinds)
{
    QSqlQuery q = exec(db, sql);
    QCryptographicHash md5(QCryptographicHash::Md5);
    qint64 rows = 0;
    QString row;
    while (q.next()) {
        row.clear();
        for (int i = 0; i < kinds.size(); ++i) {
            if (i > 0)
                row += QChar(0x1f);
            row += canonical(q.value(i), kinds[i]);
        }
        md5.addData(row.toUtf8());
        md5.addData(QByteArrayView("\x1e"));
        ++rows;
    }
    if (q.lastError().isValid())
        failure(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql.left(400)));
    return {rows, QString::fromLatin1(md5.result().toHex())};
}

// Parents before children, by the server's foreign keys.
QStringList loadOrder(QSqlDatabase& pg, const QStringList& tables)
{
    QHash<QString, QSet<QString>> parents;
    QSqlQuery q = exec(pg, QStringLiteral(
        "SELECT a.relname, b.relname FROM pg_constraint c "
        "JOIN pg_class a ON a.oid = c.conrelid JOIN pg_class b ON b.oid = c.confrelid "
        "WHERE c.contype = 'f' AND c.connamespace = 'public'::regnamespace"));
    // A table that refers to itself is left out of its own parents; otherwise it would wait for
    // itself and look like a cycle.
    while (q.next())
        if (q.value(0).toString() != q.value(1).toString())
            parents[q.value(0).toString()].insert(q.value(1).toString());
    QStringList order, left = tables;
    // Each pass places the tables whose parents are no longer waiting. With [child, parent] the
    // first pass places only parent and the second child; with [parent, child] one pass does both,
    // as a placed table leaves the list at once.
    while (!left.isEmpty()) {
        bool moved = false;
        for (qsizetype i = 0; i < left.size();) {
            const QString t = left[i];
            bool ready = true;
            // Only parents still in the list hold a table back. One that is not among the given
            // tables does not block it.
            for (const QString& p : parents.value(t))
                if (left.contains(p))
                    ready = false;
            if (ready) {
                order << t;
                left.removeAt(i);
                moved = true;
            } else {
                ++i;
            }
        }
        if (!moved) {   // a cycle: keep the catalogue's order for the rest
            order << left;
            break;
        }
    }
    return order;
}

// Cleans up on every way out of migrate. It is declared there ahead of the queries, so they are
// destroyed first and no longer use the connections when these close.
struct Sessions {
    QSqlDatabase src, pg;
    bool pgInTransaction = false;
    ~Sessions()
    {
        if (pgInTransaction)
            pg.rollback();
        // The name is read before the handle is reset, and the handle is reset before
        // removeDatabase, which wants no QSqlDatabase object still using the connection.
        for (QSqlDatabase* d : {&src, &pg}) {
            const QString name = d->connectionName();
            d->close();
            *d = QSqlDatabase();
            if (!name.isEmpty())
                QSqlDatabase::removeDatabase(name);
        }
    }
};

} // namespace

QVector<TableFigures> migrate(const QString& sqliteFile, const PgAddress& target, QTextStream& out)
{
    if (!QFileInfo(sqliteFile).isFile())
        input(QStringLiteral("Нет файла базы данных \"%1\"").arg(sqliteFile));
    Sessions s;
    s.src = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("zkr-admin-migrate-src"));
    s.src.setDatabaseName(sqliteFile);
    s.src.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
    if (!s.src.open())
        failure(QStringLiteral("Не удалось открыть \"%1\": %2").arg(sqliteFile, s.src.lastError().text()));
    const ConnectionInfo info = target.adminInfo();
    s.pg = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("zkr-admin-migrate-pg"));
    s.pg.setHostName(info.host);
    s.pg.setPort(info.port);
    s.pg.setDatabaseName(info.database);
    s.pg.setUserName(info.userName);
    s.pg.setPassword(info.password);
    if (!s.pg.open())
        failure(QStringLiteral("Нет подключения к PostgreSQL (%1:%2, база %3): %4")
                    .arg(info.host).arg(info.port).arg(info.database, s.pg.lastError().text()));

    // One snapshot of the source for the whole copy, even while cashiers work.
    exec(s.src, QStringLiteral("BEGIN"));
    QStringList sourceTables;
    {
        QSqlQuery q = exec(s.src, QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
        while (q.next())
            sourceTables << q.value(0).toString();
    }
    if (!sourceTables.contains(QStringLiteral("payment"), Qt::CaseInsensitive))
        input(QStringLiteral("\"%1\" не похожа на базу кассы: нет таблицы payment").arg(sqliteFile));

    // Target tables and their columns' types.
    QHash<QString, QHash<QString, QString>> targetColumns;
    {
        QSqlQuery q = exec(s.pg, QStringLiteral(
            "SELECT c.table_name, c.column_name, c.data_type FROM information_schema.columns c "
            "JOIN information_schema.tables t ON t.table_schema = c.table_schema AND t.table_name = c.table_name "
            "WHERE c.table_schema = 'public' AND t.table_type = 'BASE TABLE'"));
        while (q.next())
            targetColumns[q.value(0).toString()][q.value(1).toString()] = q.value(2).toString();
    }
    if (!targetColumns.contains(QStringLiteral("payment")))
        input(QStringLiteral("В базе \"%1\" нет схемы кассы; сначала zkr-admin init --pg").arg(target.database));

    QHash<QString, Table> tables;
    for (const QString& name : sourceTables) {
        Table t;
        t.source = name;
        t.target = name.toLower();
        if (!targetColumns.contains(t.target))
            failure(QStringLiteral("В базе PostgreSQL нет таблицы %1").arg(t.target));
        QSqlQuery q = exec(s.src, QStringLiteral("SELECT name, pk FROM pragma_table_info(?) ORDER BY cid"), {name});
        QMap<int, int> keyParts;   // place in the key -> column
        while (q.next()) {
            const QString col = q.value(0).toString();
            const QString type = targetColumns[t.target].value(col.toLower());
            if (type.isEmpty())
                failure(QStringLiteral("В таблице %1 базы PostgreSQL нет столбца %2").arg(t.target, col.toLower()));
            if (q.value(1).toInt() > 0)
                keyParts.insert(q.value(1).toInt(), int(t.columns.size()));
            t.columns << col;
            t.targetColumns << col.toLower();
            t.kinds << kindOf(type);
        }
        t.key = keyParts.values().toVector();
        tables.insert(t.target, t);
    }

    // Refuse a database in use; from here on everything is one transaction.
    if (!s.pg.transaction())
        failure(s.pg.lastError().text());
    s.pgInTransaction = true;
    exec(s.pg, QStringLiteral("SET LOCAL client_min_messages = warning"));
    for (auto it = targetColumns.begin(); it != targetColumns.end(); ++it) {
        if (kInitTables.contains(it.key()))
            continue;
        QSqlQuery q = exec(s.pg, QStringLiteral("SELECT EXISTS (SELECT 1 FROM %1)").arg(quoted(it.key())));
        if (q.next() && q.value(0).toBool())
            input(QStringLiteral("База \"%1\" не пуста (таблица %2); migrate переносит только в пустую базу")
                      .arg(target.database, it.key()));
    }

    const QStringList order = loadOrder(s.pg, tables.keys());
    // Deleting children first.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (kInitTables.contains(*it))
            exec(s.pg, QStringLiteral("DELETE FROM %1").arg(quoted(*it)));
    // The rows arrive as they were; the server's own triggers (history,
    // stamps) would record or change them again. Key checks stay on.
    for (const QString& t : order)
        exec(s.pg, QStringLiteral("ALTER TABLE %1 DISABLE TRIGGER USER").arg(quoted(t)));

    constexpr int kBatch = 200;
    for (const QString& name : order) {
        const Table& t = tables[name];
        QStringList srcCols, dstCols;
        for (int i = 0; i < t.columns.size(); ++i) {
            srcCols << quoted(t.columns[i]);
            dstCols << quoted(t.targetColumns[i]);
        }
        const QString row = QStringLiteral("(") + QStringList(t.columns.size(), QStringLiteral("?")).join(u',') + u')';
        const QString head = QStringLiteral("INSERT INTO %1 (%2) OVERRIDING SYSTEM VALUE VALUES ").arg(quoted(t.target), dstCols.join(u','));
        QSqlQuery q = exec(s.src, QStringLiteral("SELECT %1 FROM %2").arg(srcCols.join(u','), quoted(t.source)));
        QVariantList binds;
        int pending = 0;
        auto flush = [&] {
            if (pending == 0)
                return;
            exec(s.pg, head + QStringList(pending, row).join(u','), binds);
            binds.clear();
            pending = 0;
        };
        while (q.next()) {
            for (int i = 0; i < t.columns.size(); ++i) {
                QVariant v = q.value(i);
                // Text that names no moment would fail the cast; keep it null-safe
                // and let the server say what is wrong with anything else.
                if ((t.kinds[i] == Kind::Date || t.kinds[i] == Kind::Timestamp) && !v.isNull()) {
                    const QDateTime dt = parseDateTime(v);
                    if (dt.isValid())
                        v = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                }
                binds << v;
            }
            if (++pending == kBatch)
                flush();
        }
        flush();
    }
    for (const QString& t : order)
        exec(s.pg, QStringLiteral("ALTER TABLE %1 ENABLE TRIGGER USER").arg(quoted(t)));

    // Every identity moves past the copied keys.
    {
        QSqlQuery q = exec(s.pg, QStringLiteral(
            "SELECT table_name, column_name FROM information_schema.columns "
            "WHERE table_schema = 'public' AND is_identity = 'YES'"));
        QStringList resets;
        while (q.next())
            resets << QStringLiteral("SELECT setval(pg_get_serial_sequence('%1', '%2'), "
                                     "COALESCE((SELECT MAX(%3) FROM %4), 0) + 1, false)")
                          .arg(quoted(q.value(0).toString()).replace(u'\'', QStringLiteral("''")),
                               q.value(1).toString(), quoted(q.value(1).toString()), quoted(q.value(0).toString()));
        for (const QString& r : resets)
            exec(s.pg, r);
    }

    // The cashiers' own logins.
    {
        QSqlQuery q = exec(s.src, QStringLiteral(
            "SELECT a.sql_login, a.sql_password, u.visible, u.senior FROM ZKR_UserAuth a "
            "JOIN ZKR_User u ON u.id_ZKR_user = a.id_ZKR_user WHERE COALESCE(a.sql_login, '') <> ''"));
        while (q.next()) {
            const QString role = q.value(0).toString();
            if (checkLogin(role).size() || role != role.toLower())
                failure(QStringLiteral("SQL-логин \"%1\" не годится для роли PostgreSQL").arg(role));
            QSqlQuery r = exec(s.pg, QStringLiteral(
                "SELECT rolsuper OR rolcreaterole OR rolcreatedb OR EXISTS (SELECT 1 FROM pg_auth_members m "
                "JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = p.oid AND g.rolname = 'zkr_gate') "
                "FROM pg_roles p WHERE p.rolname = ?"), {role});
            const bool exists = r.next();
            if (exists && r.value(0).toBool())
                failure(QStringLiteral("Роль сервера \"%1\" уже существует и не является ролью кассира").arg(role));
            // Roles belong to the whole server. One that another database
            // lets in stays that database's alone; one that none does is
            // taken over, with the password the moved database hands out.
            if (exists) {
                QSqlQuery elsewhere = exec(s.pg, QStringLiteral(
                    "SELECT d.datname FROM pg_database d, aclexplode(d.datacl) a "
                    "WHERE a.grantee = (SELECT oid FROM pg_roles WHERE rolname = ?) "
                    "AND a.privilege_type = 'CONNECT' AND d.datname <> current_database() "
                    "ORDER BY d.datname LIMIT 1"), {role});
                if (elsewhere.next())
                    input(QStringLiteral("Роль сервера \"%1\" уже служит базе \"%2\": кассиры двух баз не делят роли. "
                                         "Задайте в переносимой базе другой SQL-логин или удалите ту базу")
                              .arg(role, elsewhere.value(0).toString()));
                out << QStringLiteral("Роль %1 уже была на сервере, но ни одной базе не служила: теперь она этой базы\n")
                           .arg(role);
            }
            try {
                createLoginRole(s.pg, role, q.value(1).toString(), QStringLiteral("zkr_cashier"));
                if (q.value(2).toInt() == 0)
                    execOrThrow(s.pg, QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(role));
                // The chief accountant reopens closed days there too.
                if (q.value(3).toInt() == 1)
                    execOrThrow(s.pg, QStringLiteral("GRANT zkr_senior TO %1").arg(role));
            } catch (const std::exception& e) {
                failure(QString::fromUtf8(e.what()));
            }
        }
    }

    // Compare before committing: a disagreement leaves nothing behind.
    QVector<TableFigures> result;
    bool allAgree = true;
    QStringList names = tables.keys();
    names.sort();
    for (const QString& name : names) {
        const Table& t = tables[name];
        TableFigures f;
        f.table = t.target;
        const auto a = figures(s.src, figuresSql(t, true), t.kinds);
        const auto b = figures(s.pg, figuresSql(t, false), t.kinds);
        f.sourceRows = a.first;
        f.sourceChecksum = a.second;
        f.targetRows = b.first;
        f.targetChecksum = b.second;
        allAgree = allAgree && f.agrees();
        result << f;
        out << QStringLiteral("%1 %2 %3  %4  %5\n")
                   .arg(f.table, -28).arg(f.sourceRows, 8).arg(f.targetRows, 8).arg(f.sourceChecksum)
                   .arg(f.agrees() ? QStringLiteral("совпадает") : QStringLiteral("РАСХОЖДЕНИЕ (") + f.targetChecksum + u')');
    }
    out.flush();
    if (!allAgree)
        failure(QStringLiteral("Данные в PostgreSQL не совпали с исходными; перенос отменён"));
    // The embedded file hashes its own text of each row; the server hashes
    // the moved rows its way and seals the moved closes again over them, so
    // that zkr_verify_history() checks them from the first row.
    exec(s.pg, QStringLiteral("UPDATE zkr_rowhistory h SET row_hash = zkr_history_digest(h)"));
    exec(s.pg, QStringLiteral("SELECT zkr_reseal_history()"));
    s.pgInTransaction = false;
    if (!s.pg.commit())
        failure(QStringLiteral("Перенос не записан: %1").arg(s.pg.lastError().text()));
    exec(s.src, QStringLiteral("COMMIT"));
    // Fresh statistics for the planner: the tables were empty a moment ago.
    exec(s.pg, QStringLiteral("ANALYZE"));
    return result;
}

} // namespace admin
