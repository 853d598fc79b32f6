#pragma once
#include "Connection.h"
#include "ServerProcedures.h"

#include <QString>
#include <QVariantList>

// One implementation of the database's procedures per backend; created by
// ServerProcedures::create(). Declared here so tests can check the SQL texts.

namespace serverprocs {

// GET_USER answers the SQL login and password as the settings file stores
// texts: every Windows-1251 byte lowered by the shift, 8-bit wrap. The
// database keeps the shift (ZKR_LoginSettings.text_shift) and the newest
// version; on the servers their own GET_USER shifts.
QString shiftForWorkstation(const QString& plain, int shift);
// Argument 3 of GET_USER may arrive as a quoted literal ('ABC...') or "NULL".
QVariant newDigestArgument(const QVariant& v);
// Days a password stays valid after it was set.
constexpr int kPasswordValidDays = 90;

} // namespace serverprocs

class SqliteProcedures : public ServerProcedures {
public:
    using ServerProcedures::ServerProcedures;
    QVariantList getUser(const QVariantList& args) override;
    QString facultiesForUserSql() const override;
    QString getNumSql() const override;
    QString getThreeNumsSql() const override;
    void doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear) override;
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
    QDateTime serverNow() override;
    static QString getUserSql();
    static QString doAutoReceptedSql();
};

// Parameters :a1..:a9 of the GET_USER call, argument 3 normalised.
QVariantMap getUserParams(const QVariantList& args);
// First row of a GET_USER result, six columns.
QVariantList getUserAnswer(const ResultSet& r);
