#pragma once
// Small steps the main window's handlers share.
#include "Dataset.h"
#include "LookupBox.h"

#include <QString>

// Keys held by the program go into SQL text as integers.
inline QString keyText(const LookupBox* b) { return QString::number(b->keyValue().toLongLong()); }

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
