#include "SearchLookupBox.h"

#include <QLineEdit>
#include <QTimer>

SearchLookupBox::SearchLookupBox(QWidget* parent) : LookupBox(parent) {
    connect(this, &LookupBox::keyChanged, this, &SearchLookupBox::changed);
}

void SearchLookupBox::focusInEvent(QFocusEvent* event) {
    LookupBox::focusInEvent(event);
    // Typing starts a new search rather than editing the shown name.
    if (QLineEdit* le = lineEdit())
        QTimer::singleShot(0, le, &QLineEdit::selectAll);
}
