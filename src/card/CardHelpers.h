#pragma once
#include <QFont>
#include <QLabel>

// The captions of the card's windows: bold, in the window's font or in
// family when one is given.
inline QLabel* boldLabel(const QString& text, QWidget* parent, const QString& family = {})
{
    auto* l = new QLabel(text, parent);
    QFont f = family.isEmpty() ? l->font() : QFont(family);
    f.setBold(true);
    l->setFont(f);
    return l;
}
