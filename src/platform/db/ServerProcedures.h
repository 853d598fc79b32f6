#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>

class Connection;
enum class Backend;

// The database's own procedures, one implementation per backend: a stored
// procedure on SQL Server, a function on PostgreSQL, client-side statements
// on SQLite. Row-returning procedures are given as query text so that a
// Dataset can open them like any other query.
class ServerProcedures {
public:
    explicit ServerProcedures(Connection& c) : m_c(c) {}
    virtual ~ServerProcedures() = default;

    // GET_USER with its nine arguments in order (argument 3 may be null).
    // Returns the first row: shifted SQL login, shifted SQL password, user key,
    // password state, message, newest version. Throws DbError when refused.
    virtual QVariantList getUser(const QVariantList& args) = 0;

    // Query text, parameter :id_user; columns id_faculty, "p23-1", "p23-2".
    virtual QString facultiesForUserSql() const = 0;
    // Query text, parameters :date (text dd.mm.yyyy), :id_user, :income (1/0),
    // :id_v_opl; at most one row whose first column is the last number issued.
    virtual QString getNumSql() const = 0;
    // Query text, parameters :date, :id_user, :income, :list (1/0); column p104.
    virtual QString getThreeNumsSql() const = 0;

    virtual void doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear) = 0;
    virtual QDateTime serverNow() = 0;

    static std::unique_ptr<ServerProcedures> create(Backend b, Connection& c);

protected:
    Connection& m_c;
};
