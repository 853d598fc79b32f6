#pragma once
#include <QGlyphRun>
#include <QPdfWriter>

#include <functional>
#include <memory>
#include <optional>

class ReportPdfEngine;

// A PDF writer for reports: the device measures like QPdfWriter (resolution,
// page layout, font metrics), so text fits as it was measured, but its pages
// are written by our own engine, which embeds each face as a subset of the
// glyphs drawn and maps them back to text from what was drawn. QPdfWriter's
// engine spends most of a small report's time building, for every face, a
// reverse map of all 65,536 BMP code points and reloading each glyph hinted.
//
// The engine draws what reports draw: solid pens and brushes, lines,
// rectangles, paths and polygons, images, text (with fallback faces), clip
// paths and regions, transforms. Gradients and patterns fill with their
// colour; translucency is drawn opaque.
class ReportPdfWriter : public QPdfWriter {
public:
    explicit ReportPdfWriter(QIODevice* device);
    ~ReportPdfWriter() override;

    // Starts the next page with the page layout set now.
    bool newPage() override;

    // A text that fits its box on one line, the line's glyphs placed from
    // the box's top-left corner: layout() gives them (QTextLine::glyphRuns)
    // the first time a text, font, box size and alignment come, or nothing
    // when the text does not fit so; false then, and the painter draws it.
    bool drawLine(const QPointF& boxTopLeft, const QString& text, const QFont& font, const QSizeF& box,
                  Qt::Alignment alignment, const QColor& color, const std::function<std::optional<QGlyphRun>()>& layout);
    // A black outline with a flat-capped pen `width` pixels wide, as
    // QPainter::drawRect draws it with no brush: a table's boxes.
    void strokeRect(const QRectF& rect, double width);

    // Each page goes to the device as soon as the next one starts (or the
    // painter ends); the file keeps only what its end needs: the pages'
    // object numbers, the faces' glyphs and the images.
    //
    // A place on the current page whose drawing comes later, once what it
    // shows is known (the page count of a long report written page by
    // page): its number, or -1 when no page is being drawn.
    int reserveLater();
    // What the painter draws from here until endLater() goes into that
    // place, whatever page is being drawn now; before the painter ends.
    bool beginLater(int place);
    void endLater();

protected:
    QPaintEngine* paintEngine() const override;

private:
    std::unique_ptr<ReportPdfEngine> m_engine;
};
