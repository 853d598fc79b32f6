/*
 * Gives the label a callback that reads the field afresh on each call, through a weak pointer, so
 * the dataset may be destroyed before the label.
 */
#include "OrderBinding.h"

#include "Dataset.h"
#include "Report.h"

#include <QPointer>

void bindToField(ReportElement* label, Dataset* dataset, const QString& field)
{
    if (!label)
        return;
    QPointer<Dataset> ds(dataset);
    label->bindTo(
        [ds, field]() -> QString {
            if (!ds || !ds->isActive() || ds->isEmpty())
                return QString();
            const Field* f = ds->findField(field);
            return f ? f->asString() : QString();
        },
        field);
}
