#pragma once
#include <QString>

class Connection;

namespace reporttool {

// The journal's reprint of one order, written to a PDF instead of the
// preview: the journal window (hidden) finds the order by its number and
// prints it as the cashier's reprint would, the passport line of an
// expense as the prompt prefills it. Empty when written, else why not.
QString reprintOrder(const QString& settingsPath, const QString& login, const QString& password, bool receipt,
                     qint64 id, const QString& pdf, int* code);

} // namespace reporttool
