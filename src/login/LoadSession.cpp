#include "LoadSession.h"

#include "DM_Smeta.h"
#include "LoginTarget.h"
#include "ServerProcedures.h"

namespace {

// First row of sql run in ADOQ_Exec: the named field, or the first column
// when field is empty. No row reads as null.
QVariant firstValue(Dataset& exec, const QString& sql, const QString& field = {})
{
    exec.close();
    exec.setSql(sql);
    exec.open();
    QVariant v;
    if (!exec.isEmpty()) {
        exec.first();
        v = field.isEmpty() ? exec.fieldAt(0).value() : exec.fieldByName(field).value();
    }
    exec.close();
    return v;
}

// A missing row or a null reads as 0.
int asInt(const QVariant& v) { return v.isNull() ? 0 : v.toInt(); }

} // namespace

void loadSession(TDM_Smeta& dm, LoginTarget& mainWindow)
{
    Connection& con = *dm.ADOCon;
    const SqlDialect& sql = con.dialect();
    const int userId = mainWindow.currentUserId();
    const QString user = QString::number(userId);
    Dataset& exec = *dm.ADOQ_Exec;

    // Cash desk. A cashier without a ZKR_USER row cannot work here.
    const QVariant kassa = firstValue(exec, sql.selectTop(1,
        QStringLiteral("id_kassa FROM ZKR_USER WHERE id_zkr_user = ") + user));
    if (kassa.isNull())
        throw DbError(QStringLiteral("Для пользователя %1 не найдена касса в ZKR_USER").arg(userId));
    dm.CurrentKassaId = kassa.toInt();
    const QString desk = QString::number(dm.CurrentKassaId);

    // All students (10^5 at a university) arrive on a second connection,
    // started first so that it reads while the rest of the session loads:
    // the tuition page is usable meanwhile, and the boxes of this list wait
    // for it at first use.
    dm.openInBackground(dm.ADOQ_Grid2);

    dm.ADOQ_kassa->close();
    dm.ADOQ_kassa->setParam(QStringLiteral("id_ZKR_user"), user);
    dm.ADOQ_kassa->open();

    dm.ADOT_Shet->setSql(QStringLiteral("SELECT * FROM shet where id_kassa = ") + desk);
    dm.ADOT_Shet->open();
    dm.ADOT_Shet->setSort(QStringLiteral("shet"));

    dm.ADOQ_Faculty->setSql(con.procedures().facultiesForUserSql());
    dm.ADOQ_Faculty->setParam(QStringLiteral("id_user"), userId);
    dm.ADOQ_Faculty->open();

    dm.ADOT_a_year->open();
    dm.ADOT_Rate->open();
    dm.ADOQ_slushatel2->open();

    dm.ADOT_Teacher->open();
    dm.ADOT_Teacher->setSort(QStringLiteral("t_fio"));

    // Hidden targets never appear in any selector of the session.
    dm.ADOT_Uslugi_2->setSql(QStringLiteral("SELECT * FROM uslugi where id_kassa = ") + desk);
    dm.ADOT_Uslugi_2->open();
    dm.ADOT_Uslugi_2->setSort(QStringLiteral("Uslugi"));
    dm.ADOT_Uslugi_2->setFilter(QStringLiteral("is_visible = 1"));
    dm.ADOT_Uslugi_2->setFiltered(true);

    dm.ADOQ_Update_Spec->setSql(QStringLiteral(
        " SELECT specialityRR.id_speciality, specialityRR.p25_2 FROM specialityRR, KasFak, ZKR_User "
        " WHERE (specialityRR.id_faculty = KasFak.id_faculty) AND (KasFak.id_kassa = ZKR_User.id_kassa)"
        " GROUP BY specialityRR.id_speciality, specialityRR.p25_2  ORDER BY specialityRR.p25_2"));
    dm.ADOQ_Update_Spec->open();

    dm.ADOQ_Speciality->open();
    dm.ADOT_V_Opl->open();

    exec.close();
    exec.setSql(sql.selectTop(1,
        QStringLiteral("Def_Uslug.* From Def_Uslug Where Def_Uslug.id_kassa = ") + desk));
    exec.open();
    const bool haveDefaults = !exec.isEmpty();
    if (haveDefaults)
        exec.first();
    dm.DefIncomeUslug = haveDefaults ? asInt(exec.fieldByName(QStringLiteral("f2")).value()) : 0;
    dm.DefExpenseUslug = haveDefaults ? asInt(exec.fieldByName(QStringLiteral("f3_1")).value()) : 0;
    dm.DefRefundUslug = haveDefaults ? asInt(exec.fieldByName(QStringLiteral("f3_2")).value()) : 0;
    exec.close();

    // Row 34: may the cashier type an order number, or only take the proposed one.
    switch (dm.OrderNumberTyping()) {
    case 0: mainWindow.setOrderNumberReadOnly(true); break;
    case 1: mainWindow.setOrderNumberReadOnly(false); break;
    default: break;
    }
    // Row 40: are expenses booked to a faculty.
    switch (dm.ExpenseFaculty()) {
    case 0: mainWindow.setExpenseFacultyVisible(false); break;
    case 1: mainWindow.setExpenseFacultyVisible(true); break;
    default: break;
    }
}
