/*
 * Gives each order a number within its slot and writes the row under it. insertOrder builds the
 * slot from the row, takeOrderNumber locks, checks the wanted number and moves past the highest if
 * it is used, and the row is then inserted. All of this must run in one open transaction, since
 * the lock has to last until the row is committed.
 */
#include "OrderNumbers.h"

#include "Connection.h"
#include "DbError.h"

#include <QDateTime>

namespace {

// Shared by the taken check and the max query so both look at the same rows; its placeholders must
// match the keys in orderSlotParams.
QString slotCondition(const Connection& c, const OrderSlot& slot)
{
    return QStringLiteral(" FROM %1 WHERE %2 AND id_v_opl = :v_opl")
        .arg(slot.table, c.dialect().orderSlotCondition(QStringLiteral(":login"), QStringLiteral(":day")));
}

} // namespace

QVariantMap orderSlotParams(const Connection& c, const OrderSlot& slot)
{
    return {{QStringLiteral("login"), slot.login},
            {QStringLiteral("day"), c.dialect().orderDayValue(slot.day)},
            {QStringLiteral("v_opl"), slot.paymentType}};
}

QString orderNumberCheckSql(const Connection& c, const OrderSlot& slot)
{
    return QStringLiteral("SELECT count(*)") + slotCondition(c, slot) + QStringLiteral(" AND p104 = :num");
}

namespace {

// QVariantMap keys are case-sensitive: writing P104 into a row that holds p104 would add a second
// entry for one column, so the row's own spelling is returned.
QString columnKey(const QVariantMap& row, const QString& column)
{
    for (auto it = row.cbegin(); it != row.cend(); ++it)
        if (it.key().compare(column, Qt::CaseInsensitive) == 0)
            return it.key();
    return column;
}

} // namespace

bool orderNumberTaken(Connection& c, const OrderSlot& slot, int number, const QString& keyColumn,
                      const QVariant& exceptKey)
{
    if (slot.paymentType.isNull() || !slot.day.isValid())
        return false;
    QString sql = orderNumberCheckSql(c, slot);
    QVariantMap params = orderSlotParams(c, slot);
    params.insert(QStringLiteral("num"), number);
    if (!keyColumn.isEmpty() && !exceptKey.isNull()) {
        sql += QStringLiteral(" AND %1 <> :except").arg(keyColumn);
        params.insert(QStringLiteral("except"), exceptKey);
    }
    return c.scalar(sql, params).toInt() > 0;
}

int takeOrderNumber(Connection& c, int userId, const OrderSlot& slot, int wanted)
{
    if (!c.inTransaction())
        throw DbError(QStringLiteral("An order number is taken inside the posting transaction"));
    // The lock comes before the check; otherwise two desks could both find the same number free.
    // An empty string means the dialect has no statement to run.
    if (const QString lock = c.dialect().orderNumberLock(userId); !lock.isEmpty())
        c.exec(lock);
    if (!orderNumberTaken(c, slot, wanted))
        return wanted;
    const QVariant last = c.scalar(QStringLiteral("SELECT max(p104)") + slotCondition(c, slot), orderSlotParams(c, slot));
    // Gaps are not filled: with 1, 2 and 5 used and 2 wanted, the result is 6.
    return last.isNull() ? 1 : last.toInt() + 1;
}

PostedOrder insertOrder(Connection& c, int userId, const QString& table, QVariantMap& row, const QString& keyColumn)
{
    PostedOrder order;
    const QString numberKey = columnKey(row, QStringLiteral("P104"));
    order.shown = row.value(numberKey);
    order.used = order.shown;
    // A row without a number is inserted as it is, with no lock or check, and moved() stays false.
    if (!order.shown.isNull()) {
        const OrderSlot slot{table, row.value(columnKey(row, QStringLiteral("ZKR_USER"))).toString(),
                             row.value(columnKey(row, QStringLiteral("P103"))).toDateTime().date(),
                             row.value(columnKey(row, QStringLiteral("id_v_opl")))};
        order.used = takeOrderNumber(c, userId, slot, order.shown.toInt());
        row.insert(numberKey, order.used);
    }
    order.key = c.insert(table, row, keyColumn);
    return order;
}

QString orderNumberMovedText(int wanted, int used)
{
    return QStringLiteral("Номер %1 уже занят, ордер записан под номером %2.").arg(wanted).arg(used);
}
