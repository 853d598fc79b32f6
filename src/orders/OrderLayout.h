#pragma once
#include <vector>

class Report;
class ReportElement;

// A cash order shows every text whole: a value that outgrows its box gets
// the further lines it needs inside the frame, and a smaller font when the
// frame has no more room.

// One row of a column that grows downward: the caption (or none) stands
// beside the first line of its value.
struct FlowRow {
    ReportElement* caption = nullptr;
    ReportElement* value = nullptr;
};

// Every run-time text of the report may shrink to minPt where its box is
// too small for it.
void allowShrinking(Report& report, double minPt);

// Keeps the rows in their designed boxes while every value fits there.
// Otherwise stacks them from topMm, each as tall as its text needs, and
// steps all their fonts down by half a point until the rows end above
// bottomMm (or minPt is reached). Rows whose value is not printed are left
// as they are.
void fitRows(const std::vector<FlowRow>& rows, double topMm, double bottomMm, double minPt);
