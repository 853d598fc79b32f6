/*
 * Fits run-time text into report boxes that were laid out in advance. One function sets a floor
 * for the type size of the report's text elements; the other measures a column of rows and, when
 * some value does not fit, moves the boxes and sets smaller fonts on the elements themselves. Its
 * result stays on them, so a second call starts from the fonts and boxes the first one left.
 */
#include "OrderLayout.h"

#include "Report.h"
#include "ReportPainter.h"

#include <algorithm>

namespace {

constexpr double kGapMm = 0.6;

bool printed(const FlowRow& row) { return row.value && row.value->isPrinted(); }

} // namespace

void allowShrinking(Report& report, double minPt)
{
    for (const ReportElement* e : report.allElements())
        if (e->kind() == ReportElement::Kind::Label || e->kind() == ReportElement::Kind::DataLabel)
            report.element(e->name())->setMinimumPointSize(minPt);
}

void fitRows(const std::vector<FlowRow>& rows, double topMm, double bottomMm, double minPt)
{
    bool all = true;
    for (const FlowRow& row : rows)
        if (printed(row) && !textFits(*row.value, row.value->font()))
            all = false;
    if (all)
        return;

    // The starting sizes are taken before the loop overwrites the fonts, so each pass shrinks from
    // them and not from the last pass. The 0 only keeps the index of a row without a value.
    std::vector<double> basePt;
    for (const FlowRow& row : rows)
        basePt.push_back(row.value ? row.value->font().pointSizeF() : 0);

    // With 10 pt type and a floor of 6 the passes try 10, 9.5, 9 and so on; the ninth has the rows
    // at 6 and ends the loop whatever the height.
    for (double step = 0;; step += 0.5) {
        double y = topMm;
        bool smallest = true;
        for (size_t i = 0; i < rows.size(); ++i) {
            const FlowRow& row = rows[i];
            if (!printed(row))
                continue;
            QFont font = row.value->font();
            const double pt = std::max(minPt, basePt[i] - step);
            smallest = smallest && pt <= minPt;
            font.setPointSizeF(pt);
            row.value->setFont(font);
            // At least one line, so an empty value keeps its caption's row.
            ReportElement probe = *row.value;
            // The binding is removed so that this one letter is measured and not the text the
            // binding would supply.
            probe.setText(QStringLiteral("Й"));
            probe.unbind();
            const double height = std::max(textHeightMm(*row.value, font), textHeightMm(probe, font));
            QRectF r = row.value->rectMm();
            r.moveTop(y);
            r.setHeight(height);
            row.value->setRectMm(r);
            if (row.caption) {
                QRectF c = row.caption->rectMm();
                c.moveTop(y);
                row.caption->setRectMm(c);
            }
            double rowHeight = height;
            if (row.caption)
                rowHeight = std::max(rowHeight, textHeightMm(*row.caption, row.caption->font()));
            y += rowHeight + kGapMm;
        }
        // y already holds the gap after the last row, which needs no room.
        if (y - kGapMm <= bottomMm)
            return;
        if (smallest) {
            // Still too long at the smallest type: the rows keep inside the
            // block, so what is cut there is reported as not fitting.
            for (const FlowRow& row : rows) {
                if (!printed(row) || row.value->rectMm().bottom() <= bottomMm)
                    continue;
                QRectF r = row.value->rectMm();
                r.setBottom(std::max(r.top(), bottomMm));
                row.value->setRectMm(r);
            }
            return;
        }
    }
}
