#pragma once
#include "LookupBox.h"

// Incremental-search lookup box: the cashier types part of a name, the rows
// whose text contains it are offered as they type, and a choice (click,
// arrows and Enter, or Enter alone for the first offered row) sets the key
// and fires chosen(). Like the searchable boxes it stands in for, it also
// reports every change of its key, whoever made it, through changed().
class SearchLookupBox : public LookupBox {
    Q_OBJECT
public:
    explicit SearchLookupBox(QWidget* parent = nullptr);

signals:
    // The key changed, by the cashier or by code setting it.
    void changed();

protected:
    void focusInEvent(QFocusEvent* event) override;
};
