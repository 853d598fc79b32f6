#include "PassportLine.h"

#include "DM_Smeta.h"

namespace {

QString passportSql(const QString& columns, const QString& table, const QString& organColumn,
                    const QString& keyColumn, int key)
{
    const QString body = columns + QStringLiteral(", MVD_Pasport.CodeMVD, ") + table + QStringLiteral(".")
        + (table == QLatin1String("passport") ? QStringLiteral("D_given_p") : QStringLiteral("DateGivenPas"))
        + QStringLiteral(" FROM ") + table + QStringLiteral(" INNER JOIN MVD_Pasport ON ") + table
        + QLatin1Char('.') + organColumn + QStringLiteral(" = MVD_Pasport.IDMVD WHERE ") + table
        + QLatin1Char('.') + keyColumn + QStringLiteral(" = ") + QString::number(key);
    return DM_Smeta->ADOCon->dialect().selectTop(1, body);
}

} // namespace

QString teacherPassportSql(int idTeacher)
{
    return passportSql(QStringLiteral("passport.s_p, passport.n_p"), QStringLiteral("passport"),
                       QStringLiteral("id_passport_organ"), QStringLiteral("id_teacher"), idTeacher);
}

QString studentPassportSql(int idStudent)
{
    return passportSql(QStringLiteral("Student.SerialPas, Student.NumberPas"), QStringLiteral("Student"),
                       QStringLiteral("GivenPas"), QStringLiteral("id_student"), idStudent);
}

QString abiturientPassportSql(int idAbiturient)
{
    return passportSql(QStringLiteral("Abiturient.SerialPas, Abiturient.NumberPas"), QStringLiteral("Abiturient"),
                       QStringLiteral("GivenPas"), QStringLiteral("id_student"), idAbiturient);
}

QString journalExpensePassportSql(TDM_Smeta& dm)
{
    Dataset* expense = dm.ADOQ_Expense;
    if (!expense->isActive() || expense->isEmpty())
        return {};
    const Field& student = expense->fieldByName(QStringLiteral("id_student"));
    const Field& teacher = expense->fieldByName(QStringLiteral("id_teacher"));
    if (!student.isNull())
        return studentPassportSql(student.asInteger());
    if (!teacher.isNull())
        return teacherPassportSql(teacher.asInteger());
    return {};
}

QString passportLine(TDM_Smeta& dm, const QString& sql)
{
    if (sql.isEmpty())
        return {};
    Dataset q(dm.ADOCon, QStringLiteral("PassportQuery"));
    q.setSql(sql);
    q.open();
    if (q.isEmpty())
        return QString();
    const Field& code = q.fieldAt(2);
    const Field& given = q.fieldAt(3);
    if (code.isNull() || given.isNull())
        return QString();
    const QDateTime date = Field::convertTo(FieldType::DateTime, given.value()).toDateTime();
    if (!date.isValid())
        return QString();
    return q.fieldAt(0).asString() + q.fieldAt(1).asString() + QStringLiteral(" (") + code.asString()
        + QStringLiteral(") от ") + date.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" г.");
}
