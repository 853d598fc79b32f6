#include "ServerProceduresImpl.h"

#include "Connection.h"

namespace {

const ProcedureTexts& textsOf(Backend b) { return *SqlDialect::behaviourOf(b).procedures; }

QString text(const char* t) { return QString::fromLatin1(t); }

} // namespace

QVariantList StoredProcedures::getUser(const QVariantList& args)
{
    return getUserAnswer(m_c.call(text(m_t.getUser), getUserParams(args)));
}

QString StoredProcedures::facultiesForUserSql() const { return text(m_t.facultiesForUser); }

QString StoredProcedures::getNumSql() const { return text(m_t.getNum); }

QString StoredProcedures::getThreeNumsSql() const { return text(m_t.getThreeNums); }

void StoredProcedures::doAutoRecepted(int idAbiturient, int idSpeciality, int idRate, int idAYear)
{
    const QVariantMap params{{QStringLiteral("id_abiturient"), idAbiturient},
                             {QStringLiteral("id_speciality"), idSpeciality},
                             {QStringLiteral("id_rate"), idRate},
                             {QStringLiteral("id_a_year"), idAYear}};
    if (m_t.doAutoReceptedIsCall)
        m_c.call(text(m_t.doAutoRecepted), params);
    else
        m_c.exec(text(m_t.doAutoRecepted), params);
}

QDateTime StoredProcedures::serverNow()
{
    return m_c.scalar(QStringLiteral("SELECT ") + m_c.dialect().now()).toDateTime();
}

QString StoredProcedures::orderPrintSql() const { return text(m_t.orderPrint); }

QString StoredProcedures::closeDaySql() const { return text(m_t.closeDay); }

QString StoredProcedures::reopenDaySql() const { return text(m_t.reopenDay); }

QString StoredProcedures::bankConfirmSql() const { return text(m_t.bankConfirm); }

PostgresProcedures::PostgresProcedures(Connection& c) : StoredProcedures(c, textsOf(Backend::PostgreSQL)) {}

QString PostgresProcedures::getUserSql() { return text(textsOf(Backend::PostgreSQL).getUser); }

QString PostgresProcedures::doAutoReceptedSql() { return text(textsOf(Backend::PostgreSQL).doAutoRecepted); }

MssqlProcedures::MssqlProcedures(Connection& c) : StoredProcedures(c, textsOf(Backend::SqlServer)) {}

QString MssqlProcedures::getUserSql() { return text(textsOf(Backend::SqlServer).getUser); }

QString MssqlProcedures::doAutoReceptedSql() { return text(textsOf(Backend::SqlServer).doAutoRecepted); }
