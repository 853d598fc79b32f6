#pragma once
// Small steps the main window's handlers share.
#include "Dataset.h"
#include "LookupBox.h"

#include <QString>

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
