#pragma once
#include "Connection.h"
#include "ServerProcedures.h"

#include <QString>
#include <QVariantList>

// The implementations of the database's procedures, created by
// ServerProcedures::create(): the program's own statements on SQLite, the
// server's calls elsewhere. Declared here so tests can check the SQL texts.

class SqliteProcedures : public ServerProcedures {
public:
    using ServerProcedures::ServerProcedures;
    QVariantList getUser(const QVariantList& args) override;
    QString facultiesForUserSql() const override;
    QString getNumSql() const override;
    QString getThreeNumsSql() const override;
    void doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear) override;
    QString orderPrintSql() const override;
    QString closeDaySql() const override;
    QString reopenDaySql() const override;
    QString bankConfirmSql() const override;
    QDateTime serverNow() override;
};

// A server's procedures: the same calls over the backend's table of texts.
class StoredProcedures : public ServerProcedures {
public:
    StoredProcedures(Connection& c, const ProcedureTexts& texts) : ServerProcedures(c), m_t(texts) {}
    QVariantList getUser(const QVariantList& args) override;
    QString facultiesForUserSql() const override;
    QString getNumSql() const override;
    QString getThreeNumsSql() const override;
    void doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear) override;
    QString orderPrintSql() const override;
    QString closeDaySql() const override;
    QString reopenDaySql() const override;
    QString bankConfirmSql() const override;
    QDateTime serverNow() override;

protected:
    const ProcedureTexts& m_t;
};

// One server's procedures by name, for reading its texts without a server.
class PostgresProcedures : public StoredProcedures {
public:
    explicit PostgresProcedures(Connection& c);
    static QString getUserSql();
    static QString doAutoReceptedSql();
};

class MssqlProcedures : public StoredProcedures {
public:
    explicit MssqlProcedures(Connection& c);
    static QString getUserSql();
    static QString doAutoReceptedSql();
};

// Parameters :a1..:a9 of the GET_USER call, argument 3 normalised.
QVariantMap getUserParams(const QVariantList& args);
// First row of a GET_USER result, six columns.
QVariantList getUserAnswer(const ResultSet& r);
