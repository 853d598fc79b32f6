#include "ServerProceduresImpl.h"

#include "Connection.h"

// SQL Server: stored procedures of the database (mssql.sql), called with EXEC.

QString MssqlProcedures::getUserSql()
{
    return QStringLiteral("EXEC GET_USER :a1, :a2, :a3, :a4, :a5, :a6, :a7, :a8, :a9");
}

QString MssqlProcedures::doAutoReceptedSql()
{
    // Arguments go by parameter name, so their order may differ from the procedure's own. Each
    // placeholder must match a key bound in doAutoRecepted().
    return QStringLiteral("EXEC DoAutoRecepted @id_abiturient = :id_abiturient, "
                          "@id_speciality = :id_speciality, @id_rate = :id_rate, "
                          "@id_a_year = :id_a_year");
}

QVariantList MssqlProcedures::getUser(const QVariantList& args)
{
    return getUserAnswer(m_c.call(getUserSql(), getUserParams(args)));
}

QString MssqlProcedures::facultiesForUserSql() const
{
    return QStringLiteral("EXEC GetFacultyFromKassaForUser :id_user");
}

QString MssqlProcedures::getNumSql() const
{
    return QStringLiteral("EXEC GetNum :date, :id_user, :income, :id_v_opl");
}

QString MssqlProcedures::getThreeNumsSql() const
{
    return QStringLiteral("EXEC GetThreeNums :date, :id_user, :income, :list");
}

void MssqlProcedures::doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear)
{
    m_c.exec(doAutoReceptedSql(),
             {{QStringLiteral("id_abiturient"), idAbiturient},
              {QStringLiteral("id_speciality"), idSpeciality},
              {QStringLiteral("id_rate"), idRate},
              {QStringLiteral("id_a_year"), idAYear}});
}

QDateTime MssqlProcedures::serverNow()
{
    return m_c.scalar(QStringLiteral("SELECT ") + m_c.dialect().now()).toDateTime();
}

QString MssqlProcedures::orderPrintSql() const
{
    return QStringLiteral("EXEC zkr_order_print :kind, :id, :source, :login");
}

QString MssqlProcedures::closeDaySql() const
{
    return QStringLiteral("EXEC zkr_close_day :kassa, :day, :counted, :detail, :comment, :login");
}

QString MssqlProcedures::reopenDaySql() const
{
    return QStringLiteral("EXEC zkr_reopen_day :kassa, :day, :reason, :senior, :digest, :login");
}

QString MssqlProcedures::bankConfirmSql() const
{
    return QStringLiteral("EXEC zkr_bank_confirm :line, :kassa, :faculty, :year, :speciality, :rate, :group, :uslug, "
                          ":v_opl, :at, :osnovanie, :primech, :login");
}
