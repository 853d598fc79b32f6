#pragma once
// Small steps the main window's handlers share.
#include "Dataset.h"
#include "LookupBox.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

// The entry boxes of the income and the expense page.
inline const QColor kMoneyGreen(192, 220, 192);
inline const QColor kExpense(252, 210, 160);

inline void paint(QWidget* w, const QColor& base, const QColor& text = QColor())
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::Button, base);
    if (text.isValid()) {
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::ButtonText, text);
    }
    w->setPalette(p);
    w->setAutoFillBackground(false);
}

// Keys held by the program go into SQL text as integers.
inline QString keyText(const LookupBox* b) { return QString::number(b->keyValue().toLongLong()); }

// A key column of a row: the chosen key, or null when nothing is chosen.
inline QVariant keyOf(const LookupBox* b) { return b->hasValue() ? QVariant(b->keyValue().toInt()) : QVariant(); }

// Boxes share lists; the chosen item's row is made current again before
// its other columns are read.
inline void resync(LookupBox* b)
{
    if (b->hasValue())
        b->setKeyValue(b->keyValue());
}

inline void clearAndDisable(LookupBox* b)
{
    b->clear();
    b->setEnabled(false);
}

inline void requery(Dataset* ds, const QString& sql)
{
    ds->setSql(sql);   // closes it
    ds->open();
}

// The study year starting in startYear (the a_year row whose sh_year is its
// last two digits), or null after telling the cashier it is missing: no
// other row stands in for it, so nothing is posted against a wrong year.
QVariant studyYearStarting(Dataset* years, int startYear);
