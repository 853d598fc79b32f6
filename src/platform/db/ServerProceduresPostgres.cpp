#include "ServerProceduresImpl.h"

#include "Connection.h"

// PostgreSQL: the procedures are functions of the database (postgres.sql).

QString PostgresProcedures::getUserSql()
{
    // The columns are listed rather than starred, which fixes their order in the row whatever
    // order the function declares them in.
    return QStringLiteral(
        "SELECT sql_login, sql_password, id_user, pass_state, message, version "
        "FROM get_user(:a1, :a2, :a3, :a4, :a5, :a6, :a7, :a8, :a9)");
}

QString PostgresProcedures::doAutoReceptedSql()
{
    return QStringLiteral("SELECT doautorecepted(:id_abiturient, :id_speciality, :id_rate, :id_a_year)");
}

QVariantList PostgresProcedures::getUser(const QVariantList& args)
{
    return getUserAnswer(m_c.call(getUserSql(), getUserParams(args)));
}

QString PostgresProcedures::facultiesForUserSql() const
{
    return QStringLiteral("SELECT * FROM getfacultyfromkassaforuser(:id_user)");
}

QString PostgresProcedures::getNumSql() const
{
    return QStringLiteral("SELECT p104 FROM getnum(:date, :id_user, :income, :id_v_opl)");
}

QString PostgresProcedures::getThreeNumsSql() const
{
    return QStringLiteral("SELECT p104 FROM getthreenums(:date, :id_user, :income, :list)");
}

void PostgresProcedures::doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear)
{
    m_c.call(doAutoReceptedSql(),
               {{QStringLiteral("id_abiturient"), idAbiturient},
                {QStringLiteral("id_speciality"), idSpeciality},
                {QStringLiteral("id_rate"), idRate},
                {QStringLiteral("id_a_year"), idAYear}});
}

QDateTime PostgresProcedures::serverNow()
{
    return m_c.scalar(QStringLiteral("SELECT ") + m_c.dialect().now()).toDateTime();
}

QString PostgresProcedures::orderPrintSql() const
{
    return QStringLiteral("SELECT copy_no, order_text FROM zkr_order_print(:kind, :id, :source, :login)");
}

QString PostgresProcedures::closeDaySql() const
{
    return QStringLiteral("SELECT * FROM zkr_close_day(:kassa, CAST(:day AS date), CAST(:counted AS bigint), "
                          ":detail, :comment, :login)");
}

QString PostgresProcedures::reopenDaySql() const
{
    return QStringLiteral("SELECT zkr_reopen_day(:kassa, CAST(:day AS date), :reason, :senior, :digest, :login)");
}

QString PostgresProcedures::bankConfirmSql() const
{
    return QStringLiteral("SELECT zkr_bank_confirm(:line, :kassa, :faculty, :year, :speciality, :rate, :group, :uslug, "
                          ":v_opl, CAST(:at AS timestamp), :osnovanie, :primech, :login)");
}
