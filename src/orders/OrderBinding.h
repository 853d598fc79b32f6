#pragma once
#include <QString>

class Dataset;
class ReportElement;

// Binds a report label to a dataset field: it shows the field of the
// dataset's current row when drawn, and nothing when the dataset is closed,
// empty or lacks the field (a preview must never fail while painting).
void bindToField(ReportElement* label, Dataset* dataset, const QString& field);
