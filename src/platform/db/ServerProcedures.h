#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class Connection;
enum class Backend;

// The database's own procedures: a stored procedure on SQL Server, a
// function on PostgreSQL (their call texts in the dialect's behaviour
// table), client-side statements on SQLite. Row-returning procedures are given as query text so that a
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
    // Call text, parameters :kind ('P' or 'R'), :id, :source, :login; records
    // one print of an order and answers copy_no and order_text, the text its
    // code carries as the server signed and kept it. Run through
    // Connection::call (never resent). Empty on SQLite, where the program
    // holds the key and records the print itself.
    virtual QString orderPrintSql() const = 0;
    // Call texts run through Connection::call. Close: parameters :kassa,
    // :day, :counted (tyiyn), :detail, :comment, :login; the server counts
    // the sheet and answers the stored ZKR_CashDay row. Reopen: :kassa, :day,
    // :reason, :senior, :digest (a senior's login and password digest, or
    // null when the session is a senior's), :login. Empty on SQLite, where
    // the program counts the sheet and checks the senior itself.
    virtual QString closeDaySql() const = 0;
    virtual QString reopenDaySql() const = 0;
    // Call text run through Connection::call: posts a student's bank
    // payment of a statement line; parameters :line, :kassa, :faculty,
    // :year, :speciality, :rate, :group, :uslug, :v_opl, :at, :osnovanie,
    // :primech, :login; answers the new payment's key. Empty on SQLite,
    // where the program posts it itself.
    virtual QString bankConfirmSql() const = 0;
    virtual QDateTime serverNow() = 0;

    static std::unique_ptr<ServerProcedures> create(Backend b, Connection& c);

protected:
    Connection& m_c;
};

namespace serverprocs {
// Argument 3 of GET_USER may arrive as a quoted literal ('ABC...') or "NULL";
// answers the upper-case digest or a null text.
QVariant newDigestArgument(const QVariant& v);
} // namespace serverprocs

// Procedures SQLite lacks whose rules belong to a layer above this one (the
// login's GET_USER): that layer defines them at start-up, and they run as
// client statements on the connection they are called on.
namespace clientprocs {

using Procedure = std::function<QVariantList(Connection&, const QVariantList&)>;
// An empty procedure removes the name.
void define(const QString& name, Procedure procedure);
// Throws DbError when nothing is defined under the name.
QVariantList call(const QString& name, Connection& c, const QVariantList& args);

} // namespace clientprocs
