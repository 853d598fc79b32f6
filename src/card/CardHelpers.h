#pragma once
// Small pieces the card's windows share.
#include "Dataset.h"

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

// The study years (ADOQ_Payment1V) read again for fresh sums, back on the
// year the cashier stood on.
inline void reopenStudyYears(Dataset& years)
{
    const bool had = years.isActive() && !years.isEmpty();
    const QVariant group = had ? years[QStringLiteral("id_group")].value() : QVariant();
    const QVariant rate = had ? years[QStringLiteral("id_rate")].value() : QVariant();
    years.close();
    years.open();
    if (had)
        years.locate(QStringLiteral("id_group;id_rate"), {group, rate});
}
