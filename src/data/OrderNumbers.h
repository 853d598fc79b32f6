#pragma once
#include <QDate>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class Connection;

// Where an order number counts: one cashier, one day, one direction (the
// table: payment for receipts, Expense for expenses) and one payment type.
// The database's unique index on the same columns forbids a second order
// with the same number.
struct OrderSlot {
    QString table;
    QString login;          // ZKR_USER of the order
    QDate day;              // the day of p103
    QVariant paymentType;   // id_v_opl; null is outside every slot
};

// Whether an order of the slot holds the number; the row whose keyColumn
// is exceptKey (the one being corrected) does not count.
bool orderNumberTaken(Connection& c, const OrderSlot& slot, int number, const QString& keyColumn = {},
                      const QVariant& exceptKey = {});

// The statement orderNumberTaken runs (its :num is the number), with its
// parameters; written so that the unique order-number index serves it.
QString orderNumberCheckSql(const Connection& c, const OrderSlot& slot);
QVariantMap orderSlotParams(const Connection& c, const OrderSlot& slot);

// Inside the posting transaction, before the order's row is written: the
// number to write it under, the wanted one when free, else the one after the
// slot's highest. Until the transaction ends every other desk numbering for
// this user waits.
int takeOrderNumber(Connection& c, int userId, const OrderSlot& slot, int wanted);

// An order row as posted: its key, the number it was shown with and the one
// it went under.
struct PostedOrder {
    qint64 key = 0;
    QVariant shown;
    QVariant used;
    bool moved() const { return shown != used; }
};

// Inside the posting transaction: writes the order row (column names in any
// letter case; P104 the number shown, ZKR_USER, P103 and id_v_opl its slot)
// under the number takeOrderNumber gives, and puts that number into row.
PostedOrder insertOrder(Connection& c, int userId, const QString& table, QVariantMap& row, const QString& keyColumn);

// What the cashier is told when the order went under another number.
QString orderNumberMovedText(int wanted, int used);
