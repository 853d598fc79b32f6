#pragma once
#include "Connection.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <stdexcept>

// What zkr-admin does, without its command line. Every check says in Russian
// what is wrong; AdminError::Input marks wrong input (exit code 2), Failure
// an operation that could not be done (exit code 1).
class AdminError : public std::runtime_error {
public:
    enum Kind { Input, Failure };
    AdminError(Kind kind, const QString& text) : std::runtime_error(text.toStdString()), m_kind(kind), m_text(text) {}
    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }

private:
    Kind m_kind;
    QString m_text;
};

namespace admin {

// HOST:PORT/DB (HOST may be a socket folder; PORT defaults to 5432).
struct PgAddress {
    QString host;
    int port = 5432;
    QString database;
    // HOST:PORT,HOST:PORT…/DB: a primary and its standbys (host and port
    // above are then the first); adminInfo() asks for whichever is primary.
    QList<ServerAddress> servers;
    static PgAddress parse(const QString& text);
    // Connected as the administrator: ZKR_PG_USER or PGUSER (default
    // "postgres"), password PGPASSWORD.
    ConnectionInfo adminInfo() const;
    ConnectionInfo adminInfo(const QString& database) const;
    // The settings file's server field: "pg:HOST:PORT", a socket folder
    // becoming 127.0.0.1.
    QString serverField() const;
};

// The folder of the schema scripts: `option` when given, else ZKR_SCHEMA_DIR,
// else share/zkr-kassa/schema beside the program's bin folder, else
// db/schema of ZKR_SOURCE_DIR. Throws when none holds sqlite.sql.
QString schemaDir(const QString& option);
QString readScript(const QString& dir, const QString& name);

// Checks; each returns what is wrong, or an empty text.
QString checkLogin(const QString& login);
QString checkPersonName(const QString& name);   // "Фамилия И.О."
QString checkPassword(const QString& password);
QString checkDeskName(const QString& name);

struct InitOptions {
    QString desk = QStringLiteral("Главная касса");
    QString institution;          // Vuz row, when given
    QString accountant;           // Kassa.glavBuh
    QString cashier;              // Kassa.kasir
    QString head;                 // Kassa.rukov
    QString techLogin = QStringLiteral("zkr_tech");
};

// DIR/zkr.sqlite with the schema and the first desk, and DIR/ZKR pointing at
// it. Refuses a folder that already holds either.
void initSqlite(const QString& dir, const InitOptions& options, const QString& schemaFolder, QTextStream& out);
// The schema, the first desk, the groups zkr_gate and zkr_cashier and the
// technical role in database address.database (created when missing); with
// settingsDir also DIR/ZKR. Refuses a database that already holds the schema.
void initPostgres(const PgAddress& address, const QString& settingsDir, const InitOptions& options,
                  const QString& schemaFolder, QTextStream& out);

// Who runs the command, for the audit rows.
struct Actor {
    QString user;      // the operating-system account
    QString computer;
};
Actor currentActor();

// Cashiers. The password is set as given and must be changed at the first
// login (the administrator knows it). On PostgreSQL each cashier gets a login
// role of its own, member of zkr_cashier. A senior (the chief accountant)
// may reopen closed days: ZKR_User.senior, and on PostgreSQL also zkr_senior.
int addUser(Connection& c, const QString& login, const QString& name, int desk, bool terminal,
            const QString& password, const Actor& actor, bool senior = false);
void setPassword(Connection& c, const QString& login, const QString& password, const Actor& actor);
void hideUser(Connection& c, const QString& login, const Actor& actor);
QStringList listUsers(Connection& c);

int addDesk(Connection& c, const QString& name, const QString& cashier, const QString& accountant,
            const QString& head, const Actor& actor);
QStringList listDesks(Connection& c);

// The ledger's accounts of the money side, by kind: "cash" (the cash box),
// "terminal" (the terminal's transit account), "bank". Each set is audited.
void setLedgerAccount(Connection& c, const QString& kind, const QString& account, const Actor& actor);
QStringList listLedgerAccounts(Connection& c);

// One table's figures after a migration.
struct TableFigures {
    QString table;
    qint64 sourceRows = 0;
    qint64 targetRows = 0;
    QString sourceChecksum;
    QString targetChecksum;
    bool agrees() const { return sourceRows == targetRows && sourceChecksum == targetChecksum; }
};
// Copies every table of the SQLite file into the initialised, empty
// PostgreSQL database in one transaction, keys and sequences kept, the
// cashiers' roles made; commits only when every table's count and checksum
// agree. Throws otherwise (nothing is left written).
QVector<TableFigures> migrate(const QString& sqliteFile, const PgAddress& target, QTextStream& out);

} // namespace admin
