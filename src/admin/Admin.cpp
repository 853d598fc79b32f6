#include "Admin.h"
#include "Clock.h"

#include "DemoSink.h"
#include "LoginProcedures.h"
#include "PasswordDigest.h"
#include "SettingsFile.h"
#include "SqlScript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace admin {

namespace {

// Never returns, so callers use it as a plain statement after a failed check. Input marks a
// request the administrator can correct; failure() below marks an operation that broke down.
[[noreturn]] void input(const QString& text) { throw AdminError(AdminError::Input, text); }
[[noreturn]] void failure(const QString& text) { throw AdminError(AdminError::Failure, text); }

QString shown(const QString& path) { return QDir::toNativeSeparators(path); }

// A password for a server role nobody types: the login hands it over.
QString randomSecret()
{
    // Look-alike characters (I, O, l, 0, 1) are left out. What remains is only letters and digits,
    // so a secret holds no quote or separator.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    QString s;
    // sizeof counts the closing zero byte, hence the minus one: 57 usable characters, so
    // bounded(57) gives an index from 0 to 56. Twenty draws from the system generator make roughly
    // 116 bits.
    for (int i = 0; i < 20; ++i)
        s += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return s;
}

bool hasCashierRoles(Connection& c) { return c.dialect().behaviour().cashierRoles; }

// Call it inside the transaction of the change it describes, so that neither is kept without the
// other. User and computer are cut to 20 and 150 characters, while the text is passed whole. The
// column name table is an SQL keyword and has to stay quoted.
void audit(Connection& c, const QString& table, qint64 row, const QString& text, const Actor& actor)
{
    c.exec(QStringLiteral("INSERT INTO ZKR_LOG (\"table\", row_id, descr, ZKR_User, comp) "
                          "VALUES (:t, :r, :d, :u, :c)"),
           {{QStringLiteral("t"), table}, {QStringLiteral("r"), row}, {QStringLiteral("d"), text},
            {QStringLiteral("u"), actor.user.left(20)}, {QStringLiteral("c"), actor.computer.left(150)}});
}

// One ZKR_User row joined with its ZKR_UserAuth row. sqlLogin and digest are empty when the user
// has no authentication row.
struct UserRow {
    int id = 0;
    QString login;
    QString sqlLogin;
    QString digest;
    bool visible = true;
};

// Finds the user whatever the letter case of the login and throws an Input error if there is none,
// so callers can use the result unchecked. The LEFT JOIN keeps users who have no ZKR_UserAuth row;
// setPassword relies on this to create one.
UserRow findUser(Connection& c, const QString& login)
{
    const ResultSet r = c.select(QStringLiteral(
        "SELECT u.id_ZKR_user, u.ZKR_login, a.sql_login, a.pass_digest, u.visible "
        "FROM ZKR_User u LEFT JOIN ZKR_UserAuth a ON a.id_ZKR_user = u.id_ZKR_user "
        "WHERE lower(u.ZKR_login) = lower(:l)"), {{QStringLiteral("l"), login}});
    if (r.isEmpty())
        input(QStringLiteral("Нет пользователя с логином \"%1\"").arg(login));
    UserRow u;
    u.id = r.value(0, 0).toInt();
    u.login = r.value(0, 1).toString();
    u.sqlLogin = r.value(0, 2).toString();
    u.digest = r.value(0, 3).toString();
    u.visible = r.value(0, 4).toInt() != 0;
    return u;
}

// Refuses to take over a server role that is not a cashier's: the
// administrator's, the technical login's, or one with rights of its own.
void checkRoleIsOurs(Connection& c, const QString& role)
{
    // The first column tells of server-wide rights, the second of direct membership in zkr_gate,
    // the group initPostgres gives the technical login. A role that does not exist yields no row
    // and passes.
    const ResultSet r = c.select(QStringLiteral(
        "SELECT rolsuper OR rolcreaterole OR rolcreatedb, "
        "EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid "
        "        WHERE m.member = r.oid AND g.rolname = 'zkr_gate') "
        "FROM pg_roles r WHERE r.rolname = :r"), {{QStringLiteral("r"), role}});
    if (!r.isEmpty() && (r.value(0, 0).toBool() || r.value(0, 1).toBool()))
        input(QStringLiteral("Роль сервера \"%1\" уже существует и не является ролью кассира").arg(role));
}

// Creates the role in the zkr_cashier group and refuses a name already in use instead of adopting
// it. The name goes unquoted into ALTER ROLE, where PostgreSQL folds it to lower case, so pass a
// lower-cased login that has gone through checkLogin.
void makeCashierRole(Connection& c, const QString& role, const QString& password, bool canLogin)
{
    // Roles belong to the whole server: one of that name may serve another database.
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_roles WHERE rolname = :r"), {{QStringLiteral("r"), role}}).toInt() > 0)
        input(QStringLiteral("Роль сервера \"%1\" уже существует; выберите другой логин").arg(role));
    // This is the caller's own connection. PostgreSQL allows role commands inside a transaction,
    // so those sent here belong to the one the caller has open.
    QSqlDatabase db = c.database();
    try {
        createLoginRole(db, role, password, QStringLiteral("zkr_cashier"));
        if (!canLogin)
            execOrThrow(db, QStringLiteral("ALTER ROLE %1 NOLOGIN").arg(role));
    } catch (const std::exception& e) {
        failure(QStringLiteral("Не удалось создать роль сервера \"%1\": %2").arg(role, QString::fromUtf8(e.what())));
    }
}

// Registers a connection under the given name and opens it. On failure the name is unregistered
// again, so the caller has nothing to clean up.
QSqlDatabase openPg(const ConnectionInfo& info, const QString& name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(info.host);
    db.setPort(info.port);
    db.setDatabaseName(info.database);
    db.setUserName(info.userName);
    db.setPassword(info.password);
    if (!db.open()) {
        // The error text is copied first because the next line drops the handle. Qt wants no
        // handle left on a connection when removeDatabase is called; otherwise it warns that the
        // connection is still in use.
        const QString why = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        failure(QStringLiteral("Нет подключения к PostgreSQL (%1:%2, база %3): %4")
                    .arg(info.host).arg(info.port).arg(info.database, why));
    }
    return db;
}

// Closes and forgets a named connection made by openPg.
struct PgSession {
    QString name;
    QSqlDatabase db;
    // If openPg throws, this destructor does not run, which is why openPg removes the name itself.
    PgSession(const ConnectionInfo& info, const QString& n) : name(n), db(openPg(info, n)) {}
    ~PgSession()
    {
        // Closing also makes the server discard an uncommitted transaction. initPostgres relies on
        // this when an error unwinds past its BEGIN. The handle is then cleared before the name is
        // removed, as in openPg.
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
};

// Turns whatever std::exception execOrThrow raises into a Failure, so callers in this code meet
// one error type.
void run(QSqlDatabase& db, const QString& sql)
{
    try {
        execOrThrow(db, sql);
    } catch (const std::exception& e) {
        failure(QString::fromUtf8(e.what()));
    }
}

// Returns the first column of the first row, or an invalid QVariant when there is no row. Callers
// use isValid() on a SELECT 1 as an existence test. The values in binds fill the question marks in
// order.
QVariant one(QSqlDatabase& db, const QString& sql, const QVariantList& binds = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant& b : binds)
        q.addBindValue(b);
    if (!q.exec())
        failure(QStringLiteral("%1\n%2").arg(q.lastError().text(), sql));
    return q.next() ? q.value(0) : QVariant();
}

// Used for SQLite only; initPostgres inserts the same rows through its own session. The desk gets
// the fixed number 1, and the institution row is written only if a name was given.
void firstDesk(Connection& c, const InitOptions& o)
{
    c.exec(QStringLiteral("INSERT INTO Kassa (id_kassa, name, glavBuh, kasir, rukov) VALUES (1, :n, :g, :k, :r)"),
           {{QStringLiteral("n"), o.desk}, {QStringLiteral("g"), o.accountant}, {QStringLiteral("k"), o.cashier},
            {QStringLiteral("r"), o.head}});
    if (!o.institution.isEmpty())
        c.exec(QStringLiteral("INSERT INTO Vuz (id_vuz, v2) VALUES (1, :v)"), {{QStringLiteral("v"), o.institution}});
}

// Both init functions call this before touching disk or server. The three personal names may be
// empty at this stage, but the desk name may not. The first problem found is thrown.
void checkInitOptions(const InitOptions& o)
{
    if (const QString p = checkDeskName(o.desk); !p.isEmpty())
        input(p);
    for (const QString& n : {o.accountant, o.cashier, o.head})
        if (!n.isEmpty())
            if (const QString p = checkPersonName(n); !p.isEmpty())
                input(p);
    if (o.institution.size() > 250)
        input(QStringLiteral("Название учреждения длиннее 250 символов"));
    if (const QString p = checkLogin(o.techLogin); !p.isEmpty())
        input(QStringLiteral("Технический логин: %1").arg(p));
}

} // namespace

PgAddress PgAddress::parse(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(.+?)(?::(\\d+))?/([A-Za-z_][A-Za-z0-9_]*)$"));
    static const QRegularExpression server(QStringLiteral("^(.+?)(?::(\\d+))?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        input(QStringLiteral("Адрес базы PostgreSQL \"%1\" не в виде ХОСТ:ПОРТ/БАЗА").arg(text));
    PgAddress a;
    a.database = m.captured(3);
    // Several servers: HOST:PORT,HOST:PORT…/DB.
    const QString hosts = text.left(text.lastIndexOf(u'/'));
    for (const QString& entry : hosts.split(u',')) {
        const auto h = server.match(entry.trimmed());
        if (!h.hasMatch())
            input(QStringLiteral("Адрес базы PostgreSQL \"%1\" не в виде ХОСТ:ПОРТ/БАЗА").arg(text));
        ServerAddress s{h.captured(1), 5432};
        if (h.capturedLength(2)) {
            s.port = h.captured(2).toInt();
            if (s.port < 1 || s.port > 65535)
                input(QStringLiteral("Порт %1 вне пределов 1–65535").arg(h.captured(2)));
        }
        a.servers << s;
    }
    a.host = a.servers.first().host;
    a.port = a.servers.first().port;
    if (a.servers.size() == 1)
        a.servers.clear();
    return a;
}

ConnectionInfo PgAddress::adminInfo() const { return adminInfo(database); }

ConnectionInfo PgAddress::adminInfo(const QString& db) const
{
    ConnectionInfo c;
    c.backend = Backend::PostgreSQL;
    c.host = host;
    c.port = port;
    c.database = db;
    c.userName = qEnvironmentVariable("ZKR_PG_USER", qEnvironmentVariable("PGUSER", QStringLiteral("postgres")));
    c.password = qEnvironmentVariable("PGPASSWORD");
    if (!servers.isEmpty()) {
        c.servers = servers;
        c.targetSession = QStringLiteral("read-write");
    }
    return c;
}

QString PgAddress::serverField() const
{
    const QString h = host.startsWith(u'/') ? QStringLiteral("127.0.0.1") : host;
    return QStringLiteral("pg:%1:%2").arg(h).arg(port);
}

QString schemaDir(const QString& option)
{
    QStringList places;
    // A folder named by the option is the only place searched, so a mistyped one is reported and
    // not silently replaced by a default.
    if (!option.isEmpty())
        places << option;
    else {
        if (const QString env = qEnvironmentVariable("ZKR_SCHEMA_DIR"); !env.isEmpty())
            places << env;
        places << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/zkr-kassa/schema"));
        if (const QString src = qEnvironmentVariable("ZKR_SOURCE_DIR"); !src.isEmpty())
            places << QDir(src).filePath(QStringLiteral("db/schema"));
    }
    // The first folder holding sqlite.sql wins: environment, then the installed share folder, then
    // the source tree. That script serves as the marker whichever backend is to be created.
    for (const QString& p : places)
        if (QFileInfo::exists(QDir(p).filePath(QStringLiteral("sqlite.sql"))))
            return QDir::cleanPath(p);
    QStringList s;
    for (const QString& p : places)
        s << shown(QDir::cleanPath(p));
    failure(QStringLiteral("Не найдены сценарии схемы (sqlite.sql). Искали: %1").arg(s.join(QStringLiteral(", "))));
}

QString readScript(const QString& dir, const QString& name)
{
    QFile f(QDir(dir).filePath(name));
    if (!f.open(QIODevice::ReadOnly))
        failure(QStringLiteral("Не удалось прочитать сценарий схемы \"%1\"").arg(shown(f.fileName())));
    return QString::fromUtf8(f.readAll());
}

// Like the other check functions here, returns the text of the problem, or an empty string if the
// value is acceptable; the caller decides whether to throw.
QString checkLogin(const QString& login)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{1,19}$"));
    if (!re.match(login).hasMatch())
        return QStringLiteral("Логин \"%1\": от 2 до 20 латинских букв, цифр и знаков «_», первой — буква").arg(login);
    // Server roles are made from the lower-cased login, so reserved names are compared in that
    // form: "PG_one" is refused as well. PostgreSQL keeps the pg_ prefix for its own roles.
    const QString l = login.toLower();
    if (l == QLatin1String("postgres") || l == QLatin1String("zkr_gate") || l == QLatin1String("zkr_cashier")
        || l == QLatin1String("public") || l.startsWith(QLatin1String("pg_")))
        return QStringLiteral("Логин \"%1\" занят сервером").arg(login);
    return {};
}

QString checkPersonName(const QString& name)
{
    // Surname (may be double), then one or two initials.
    static const QRegularExpression re(QStringLiteral(
        "^[А-ЯЁ][а-яё]+(?:-[А-ЯЁ][а-яё]+)? [А-ЯЁ]\\.(?: ?[А-ЯЁ]\\.)?$"));
    if (!re.match(name).hasMatch())
        return QStringLiteral("Имя \"%1\" не в виде «Фамилия И.О.»").arg(name);
    return {};
}

QString checkPassword(const QString& password)
{
    // The login window's rules for a new password.
    if (password.size() < 6)
        return QStringLiteral("Пароль должен состоять не менее чем из 6 символов");
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_]+$"));
    if (!re.match(password).hasMatch())
        return QStringLiteral("В пароле допустимы только латинские буквы, цифры и «_»");
    return {};
}

QString checkDeskName(const QString& name)
{
    // A name made only of spaces counts as not given, while the length limit below applies to the
    // untrimmed text.
    if (name.trimmed().isEmpty())
        return QStringLiteral("Не задано название кассы");
    if (name.size() > 100)
        return QStringLiteral("Название кассы длиннее 100 символов");
    return {};
}

void initSqlite(const QString& dir, const InitOptions& options, const QString& schemaFolder, QTextStream& out)
{
    checkInitOptions(options);
    const QString file = QDir(dir).filePath(QStringLiteral("zkr.sqlite"));
    const QString settings = QDir(dir).filePath(QStringLiteral("ZKR"));
    for (const QString& f : {file, settings})
        if (QFileInfo::exists(f))
            input(QStringLiteral("Файл \"%1\" уже существует; init не заменяет базу").arg(shown(f)));
    if (!QDir().mkpath(dir))
        failure(QStringLiteral("Не удалось создать папку \"%1\"").arg(shown(dir)));
    const QStringList statements = splitSqlScript(readScript(schemaFolder, QStringLiteral("sqlite.sql")));
    const QString tmp = file + QStringLiteral(".part");
    QFile::remove(tmp);
    try {
        // An empty file is an empty database; the connection opens only existing files.
        // Readable by its owner only from the start: it holds password digests.
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (QFile f(tmp); !f.open(QIODevice::WriteOnly, ownerOnly) || !f.setPermissions(ownerOnly))
            failure(QStringLiteral("Не удалось создать \"%1\"").arg(shown(tmp)));
        ConnectionInfo info;
        info.backend = Backend::SQLite;
        info.database = tmp;
        Connection c;
        c.open(info);
        {
            QSqlDatabase db = c.database();
            run(db, QStringLiteral("BEGIN"));
            for (const QString& st : statements)
                run(db, st);
            run(db, QStringLiteral("COMMIT"));
        }
        firstDesk(c, options);
        c.close();
    } catch (const DbError& e) {
        QFile::remove(tmp);
        failure(e.text());
    } catch (...) {
        QFile::remove(tmp);
        throw;
    }
    if (!QFile::rename(tmp, file))
        failure(QStringLiteral("Не удалось записать \"%1\"").arg(shown(file)));

    // SQLite has no logins: the technical login is taken as it stands.
    TFirstConnectInfo s;
    s.UserName = options.techLogin;
    s.Password = randomSecret();
    s.Server = QStringLiteral("sqlite");
    s.Catalog = QStringLiteral("zkr.sqlite");
    try {
        SettingsFile::write(settings, s);
    } catch (const SettingsError& e) {
        failure(e.text());
    }
    out << "База данных: " << shown(file) << "\n"
        << "Файл настроек: " << shown(settings) << "\n"
        << "Касса 1: " << options.desk << "\n";
}

// Works in two sessions: one on the postgres database to create the target if needed, one on the
// target to fill it. An existing database is accepted as long as it has no payment table.
void initPostgres(const PgAddress& address, const QString& settingsDir, const InitOptions& options,
                  const QString& schemaFolder, QTextStream& out)
{
    checkInitOptions(options);
    // An empty settingsDir means that no settings file is wanted; both the check below and the
    // write at the end are then skipped.
    const QString settings = settingsDir.isEmpty() ? QString() : QDir(settingsDir).filePath(QStringLiteral("ZKR"));
    if (!settings.isEmpty() && QFileInfo::exists(settings))
        input(QStringLiteral("Файл \"%1\" уже существует").arg(shown(settings)));
    const QStringList statements = splitSqlScript(readScript(schemaFolder, QStringLiteral("postgres.sql")));
    {
        PgSession maintenance(address.adminInfo(QStringLiteral("postgres")), QStringLiteral("zkr-admin-init0"));
        // CREATE DATABASE takes no bound values and cannot run inside a transaction, so it is sent
        // by itself with the name quoted, which keeps its letter case. template0 allows UTF8
        // whatever encoding the server's usual template has.
        if (!one(maintenance.db, QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"), {address.database}).isValid())
            run(maintenance.db, QStringLiteral("CREATE DATABASE \"%1\" ENCODING 'UTF8' TEMPLATE template0").arg(address.database));
    }
    // Made outside the session block because two places need the same value: the role created
    // inside it and the settings file written after it.
    const QString techPassword = randomSecret();
    {
        PgSession s(address.adminInfo(), QStringLiteral("zkr-admin-init"));
        if (one(s.db, QStringLiteral("SELECT 1 FROM pg_tables WHERE schemaname = 'public' AND tablename = 'payment'")).isValid())
            input(QStringLiteral("В базе \"%1\" уже есть схема; init не заменяет базу").arg(address.database));
        run(s.db, QStringLiteral("SET client_min_messages = warning"));
        // From here to COMMIT the schema and first rows form one transaction. An error on the way
        // destroys the session, and the server drops the unfinished work; a database created above
        // stays.
        run(s.db, QStringLiteral("BEGIN"));
        for (const QString& st : statements)
            run(s.db, st);
        // Declared after the session and so destroyed before it: no query is left on the
        // connection when PgSession removes it.
        QSqlQuery q(s.db);
        q.prepare(QStringLiteral("INSERT INTO kassa (id_kassa, name, glavbuh, kasir, rukov) VALUES (1, ?, ?, ?, ?)"));
        // Binding is by position, so this order must follow the column list: name, glavbuh, kasir,
        // rukov. A swap would put people in the wrong posts without an error.
        for (const QString& v : {options.desk, options.accountant, options.cashier, options.head})
            q.addBindValue(v);
        if (!q.exec())
            failure(q.lastError().text());
        // Inserting id 1 explicitly does not advance the sequence, which would hand out 1 again.
        // With false as the last argument the next desk gets exactly 2; true would make it 3.
        run(s.db, QStringLiteral("SELECT setval(pg_get_serial_sequence('kassa', 'id_kassa'), 2, false)"));
        if (!options.institution.isEmpty()) {
            q.prepare(QStringLiteral("INSERT INTO vuz (id_vuz, v2) VALUES (1, ?)"));
            q.addBindValue(options.institution);
            if (!q.exec())
                failure(q.lastError().text());
            run(s.db, QStringLiteral("SELECT setval(pg_get_serial_sequence('vuz', 'id_vuz'), 2, false)"));
        }
        // The role name and the UserName in the settings file must be spelled alike, so both use
        // the lower-cased login.
        const QString tech = options.techLogin.toLower();
        // Roles belong to the whole server; another database may use this one.
        if (one(s.db, QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = ?"), {tech}).isValid())
            input(QStringLiteral("Роль \"%1\" уже есть на сервере; задайте другой --tech-login").arg(tech));
        try {
            createLoginRole(s.db, tech, techPassword, QStringLiteral("zkr_gate"));
        } catch (const std::exception& e) {
            failure(QString::fromUtf8(e.what()));
        }
        run(s.db, QStringLiteral("COMMIT"));
    }
    // Reached only after COMMIT and with the session closed, so the file never names a role whose
    // creation was rolled back.
    if (!settings.isEmpty()) {
        TFirstConnectInfo s;
        s.UserName = options.techLogin.toLower();
        s.Password = techPassword;
        s.Server = address.serverField();
        s.Catalog = address.database;
        try {
            SettingsFile::write(settings, s);
        } catch (const SettingsError& e) {
            failure(e.text());
        }
        out << "Файл настроек: " << shown(settings) << "\n";
    }
    out << "База данных PostgreSQL: " << address.database << " (" << address.host << ":" << address.port << ")\n"
        << "Технический логин: " << options.techLogin.toLower() << "\n"
        << "Касса 1: " << options.desk << "\n";
}

// Names the operating system user and the computer for the log. USER comes first, then LOGNAME,
// then the word admin; audit cuts them to length.
Actor currentActor()
{
    Actor a;
    a.user = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME", QStringLiteral("admin")));
    a.computer = QHostInfo::localHostName();
    return a;
}

int addUser(Connection& c, const QString& login, const QString& name, int desk, bool terminal,
            const QString& password, const Actor& actor, bool senior)
{
    for (const QString& p : {checkLogin(login), checkPersonName(name), checkPassword(password)})
        if (!p.isEmpty())
            input(p);
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM Kassa WHERE id_kassa = :k"), {{QStringLiteral("k"), desk}}).toInt() == 0)
        input(QStringLiteral("Нет кассы номер %1 (zkr-admin desk list)").arg(desk));
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_User WHERE lower(ZKR_login) = lower(:l)"),
                 {{QStringLiteral("l"), login}}).toInt() > 0)
        input(QStringLiteral("Пользователь с логином \"%1\" уже есть").arg(login));

    const QString role = login.toLower();
    const QString secret = randomSecret();
    Transaction tx(c);
    const int id = int(c.insert(QStringLiteral("ZKR_User"),
                                {{QStringLiteral("ZKR_login"), login}, {QStringLiteral("id_kassa"), desk},
                                 {QStringLiteral("canTerminal"), terminal ? 1 : 0}, {QStringLiteral("visible"), 1},
                                 {QStringLiteral("senior"), senior ? 1 : 0}},
                                QStringLiteral("id_ZKR_user")));
    // No date of change: the cashier sets an own password at the first login.
    c.exec(QStringLiteral("INSERT INTO ZKR_UserAuth (id_ZKR_user, pass_digest, pass_changed, sql_login, sql_password) "
                          "VALUES (:id, :d, NULL, :l, :p)"),
           {{QStringLiteral("id"), id}, {QStringLiteral("d"), PasswordDigest(password)},
            {QStringLiteral("l"), role}, {QStringLiteral("p"), secret}});
    // The journal shows the faculties of the cashier's desk.
    c.exec(QStringLiteral("INSERT INTO user_faculty (id_login, faculty) SELECT :id, id_faculty FROM KasFak WHERE id_kassa = :k"),
           {{QStringLiteral("id"), id}, {QStringLiteral("k"), desk}});
    audit(c, QStringLiteral("ZKR_User"), id,
          QStringLiteral("Добавлен пользователь %1, касса %2: %3").arg(login).arg(desk).arg(name), actor);
    if (senior)
        audit(c, QStringLiteral("ZKR_User"), id,
              QStringLiteral("Пользователь %1 открывает закрытые дни (главный бухгалтер)").arg(login), actor);
    if (hasCashierRoles(c)) {
        makeCashierRole(c, role, secret, true);
        if (senior) {
            QSqlDatabase db = c.database();
            run(db, QStringLiteral("GRANT zkr_senior TO %1").arg(role));
        }
    }
    tx.commit();
    return id;
}

void setPassword(Connection& c, const QString& login, const QString& password, const Actor& actor)
{
    if (const QString p = checkPassword(password); !p.isEmpty())
        input(p);
    const UserRow u = findUser(c, login);
    const QString digest = PasswordDigest(password);
    // Equal digests mean the same password, so a reset to the current one is refused. A user
    // without an authentication row has an empty digest to compare with.
    if (digest.compare(u.digest, Qt::CaseInsensitive) == 0)
        input(QStringLiteral("Новый пароль должен отличаться от прежнего"));
    Transaction tx(c);
    // Clearing pass_changed marks the password as one to change at login. sql_login and
    // sql_password are left alone, so an existing server role keeps its secret.
    const int n = c.exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_digest = :d, pass_changed = NULL WHERE id_ZKR_user = :id"),
                         {{QStringLiteral("d"), digest}, {QStringLiteral("id"), u.id}});
    // No row updated means the user had no ZKR_UserAuth row, so one is created, with the role name
    // formed as in addUser.
    if (n == 0)
        c.exec(QStringLiteral("INSERT INTO ZKR_UserAuth (id_ZKR_user, pass_digest, pass_changed, sql_login, sql_password) "
                              "VALUES (:id, :d, NULL, :l, :p)"),
               {{QStringLiteral("id"), u.id}, {QStringLiteral("d"), digest},
                {QStringLiteral("l"), u.login.toLower()}, {QStringLiteral("p"), randomSecret()}});
    audit(c, QStringLiteral("ZKR_User"), u.id, QStringLiteral("Пароль пользователя %1 задан заново").arg(u.login), actor);
    tx.commit();
}

void hideUser(Connection& c, const QString& login, const Actor& actor)
{
    const UserRow u = findUser(c, login);
    if (!u.visible)
        input(QStringLiteral("Пользователь \"%1\" уже скрыт").arg(u.login));
    Transaction tx(c);
    c.exec(QStringLiteral("UPDATE ZKR_User SET visible = 0 WHERE id_ZKR_user = :id"), {{QStringLiteral("id"), u.id}});
    audit(c, QStringLiteral("ZKR_User"), u.id, QStringLiteral("Пользователь %1 скрыт").arg(u.login), actor);
    // Nor may the hidden cashier's role connect by itself.
    if (hasCashierRoles(c) && !u.sqlLogin.isEmpty()
        && c.scalar(QStringLiteral("SELECT COUNT(*) FROM pg_roles WHERE rolname = :r"), {{QStringLiteral("r"), u.sqlLogin}}).toInt() > 0) {
        checkRoleIsOurs(c, u.sqlLogin);
        QSqlDatabase db = c.database();
        run(db, QStringLiteral("ALTER ROLE \"%1\" NOLOGIN").arg(QString(u.sqlLogin).replace(u'"', QStringLiteral("\"\""))));
    }
    tx.commit();
}

QStringList listUsers(Connection& c)
{
    const ResultSet r = c.select(QStringLiteral(
        "SELECT u.id_ZKR_user, u.ZKR_login, u.id_kassa, u.canTerminal, u.visible, a.pass_changed, "
        " (SELECT MAX(l.descr) FROM ZKR_LOG l WHERE l.\"table\" = 'ZKR_User' AND l.row_id = u.id_ZKR_user "
        "   AND l.descr LIKE 'Добавлен пользователь%') "
        "FROM ZKR_User u LEFT JOIN ZKR_UserAuth a ON a.id_ZKR_user = u.id_ZKR_user ORDER BY u.id_ZKR_user"));
    QStringList lines;
    lines << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                 .arg(QStringLiteral("№"), -4).arg(QStringLiteral("логин"), -20).arg(QStringLiteral("касса"), -5)
                 .arg(QStringLiteral("терм."), -5).arg(QStringLiteral("статус"), -7).arg(QStringLiteral("пароль"), -22)
                 .arg(QStringLiteral("имя"));
    const QDate today = Clock::instance().today();
    for (const QVariantList& row : r.rows) {
        QString password;
        const QVariant changed = row.value(5);
        if (changed.isNull() || changed.toString().isEmpty())
            password = QStringLiteral("сменить при входе");
        else {
            const QDate d = changed.metaType().id() == QMetaType::QDateTime || changed.metaType().id() == QMetaType::QDate
                ? changed.toDate()
                : QDate::fromString(changed.toString().left(10), QStringLiteral("yyyy-MM-dd"));
            const int left = loginrules::kPasswordValidDays - int(d.daysTo(today));
            password = left < 0 ? QStringLiteral("просрочен") : QStringLiteral("действует %1 дн.").arg(left);
        }
        QString name = row.value(6).toString();
        name = name.mid(name.indexOf(QStringLiteral(": ")) + 2);
        if (row.value(6).isNull())
            name.clear();
        lines << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                     .arg(row.value(0).toString(), -4).arg(row.value(1).toString(), -20).arg(row.value(2).toString(), -5)
                     .arg(row.value(3).toInt() ? QStringLiteral("да") : QStringLiteral("нет"), -5)
                     .arg(row.value(4).toInt() ? QStringLiteral("активен") : QStringLiteral("скрыт"), -7)
                     .arg(password, -22).arg(name);
    }
    return lines;
}

// Unlike the first desk made by init, a later one must have a cashier and an accountant; only the
// head may be empty. Returns the number the database assigned.
int addDesk(Connection& c, const QString& name, const QString& cashier, const QString& accountant,
            const QString& head, const Actor& actor)
{
    if (const QString p = checkDeskName(name); !p.isEmpty())
        input(p);
    for (const QString& n : {cashier, accountant})
        if (const QString p = checkPersonName(n); !p.isEmpty())
            input(p);
    if (!head.isEmpty())
        if (const QString p = checkPersonName(head); !p.isEmpty())
            input(p);
    if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM Kassa WHERE lower(name) = lower(:n)"), {{QStringLiteral("n"), name}}).toInt() > 0)
        input(QStringLiteral("Касса \"%1\" уже есть").arg(name));
    Transaction tx(c);
    // The insert comes before the log entry because the new desk number is needed both as the
    // logged row id and in its text.
    const int id = int(c.insert(QStringLiteral("Kassa"),
                                {{QStringLiteral("name"), name}, {QStringLiteral("kasir"), cashier},
                                 {QStringLiteral("glavBuh"), accountant}, {QStringLiteral("rukov"), head}},
                                QStringLiteral("id_kassa")));
    audit(c, QStringLiteral("Kassa"), id, QStringLiteral("Добавлена касса %1: %2").arg(id).arg(name), actor);
    tx.commit();
    return id;
}

void setLedgerAccount(Connection& c, const QString& kind, const QString& account, const Actor& actor)
{
    static const QStringList kinds{QStringLiteral("cash"), QStringLiteral("terminal"), QStringLiteral("bank")};
    if (!kinds.contains(kind))
        input(QStringLiteral("Неизвестный вид счёта \"%1\": нужен cash, terminal или bank").arg(kind));
    const QString a = account.trimmed();
    if (a.isEmpty() || a.size() > 20 || a.contains(QLatin1Char(' ')))
        input(QStringLiteral("Счёт \"%1\" — нужен номер счёта без пробелов, не длиннее 20 знаков").arg(account));
    const QVariantMap p{{QStringLiteral("k"), kind}, {QStringLiteral("a"), a}, {QStringLiteral("u"), actor.user.left(20)},
                        {QStringLiteral("t"), c.clockNow()}};
    Transaction tx(c);
    const QVariant before = c.scalar(QStringLiteral("SELECT account FROM ZKR_LedgerAccount WHERE kind = :k"), {{QStringLiteral("k"), kind}});
    if (before.isValid() && !before.isNull())
        c.exec(QStringLiteral("UPDATE ZKR_LedgerAccount SET account = :a, set_by = :u, set_at = :t WHERE kind = :k"), p);
    else
        c.exec(QStringLiteral("INSERT INTO ZKR_LedgerAccount (kind, account, set_by, set_at) VALUES (:k, :a, :u, :t)"), p);
    audit(c, QStringLiteral("ZKR_LedgerAccount"), 0,
          QStringLiteral("Счёт для бухгалтерии %1: %2 (был %3)")
              .arg(kind, a, before.isNull() || !before.isValid() ? QStringLiteral("не задан") : before.toString()),
          actor);
    tx.commit();
}

QStringList listLedgerAccounts(Connection& c)
{
    QHash<QString, QString> set;
    for (const QVariantList& row : c.select(QStringLiteral("SELECT kind, account FROM ZKR_LedgerAccount")).rows)
        set.insert(row.value(0).toString(), row.value(1).toString());
    const QList<QPair<QString, QString>> kinds{{QStringLiteral("cash"), QStringLiteral("касса")},
                                               {QStringLiteral("terminal"), QStringLiteral("транзитный счёт терминала")},
                                               {QStringLiteral("bank"), QStringLiteral("банк (безналичные)")}};
    QStringList lines;
    for (const auto& k : kinds)
        lines << QStringLiteral("%1 (%2): %3").arg(k.first, k.second, set.value(k.first, QStringLiteral("не задан")));
    return lines;
}

QStringList listDesks(Connection& c)
{
    // The last column counts only visible users, so hiding a cashier lowers it, and a desk without
    // cashiers shows 0.
    const ResultSet r = c.select(QStringLiteral(
        "SELECT k.id_kassa, k.name, k.kasir, k.glavBuh, k.rukov, "
        " (SELECT COUNT(*) FROM ZKR_User u WHERE u.id_kassa = k.id_kassa AND u.visible = 1) "
        "FROM Kassa k ORDER BY k.id_kassa"));
    QStringList lines;
    lines << QStringLiteral("№  | касса | кассир | главный бухгалтер | руководитель | кассиров");
    // Passing all values in one arg() call replaces the markers in a single pass. With chained
    // calls a desk name containing "%2" would itself be filled in.
    for (const QVariantList& row : r.rows)
        lines << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6")
                     .arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                          row.value(3).toString(), row.value(4).toString(), row.value(5).toString());
    return lines;
}

} // namespace admin
