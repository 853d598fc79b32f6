#pragma once
#include <QString>

class Field;
class QLineEdit;

// Text editors take no more characters than their field holds (its declared
// size); a pasted text that does not fit is cut to the size and the cashier
// is told, since a silently shortened name or payer would be printed so.
namespace fieldcap {

// Caps edit at field's size when it is a text field with a size; otherwise
// lifts the cap. Safe to call again whenever the field may have changed.
void apply(QLineEdit* edit, const Field* field);

// The message shown when a pasted text was cut to size characters.
QString tooLongText(int size);

} // namespace fieldcap
