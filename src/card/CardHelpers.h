#pragma once
// Small pieces the card's windows share.
#include "Amount.h"
#include "Dataset.h"

#include <QFont>
#include <QLabel>
#include <algorithm>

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

// A special payment as it is written: an empty field is 0, and a percentage
// of the price list lies between 0 and 100 (a fixed sum is not bounded).
inline int boundedPrivilege(const QString& text, bool percent)
{
    const QString t = text.trimmed();
    const int value = t.isEmpty() ? 0 : parseInteger(t);
    return percent ? std::clamp(value, 0, 100) : value;
}
