#pragma once
#include "Connection.h"
#include "ServerProcedures.h"

#include <QString>
#include <QVariantList>

// One implementation of the database's procedures per backend; created by
// ServerProcedures::create(). Declared here so tests can check the SQL texts.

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

class PostgresProcedures : public ServerProcedures {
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
    static QString getUserSql();
    static QString doAutoReceptedSql();
};

class MssqlProcedures : public ServerProcedures {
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
    static QString getUserSql();
    static QString doAutoReceptedSql();
};

// Parameters :a1..:a9 of the GET_USER call, argument 3 normalised.
QVariantMap getUserParams(const QVariantList& args);
// First row of a GET_USER result, six columns.
QVariantList getUserAnswer(const ResultSet& r);
