#pragma once
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QFont;
class QPaintDevice;
class QPainter;
class QPrinter;
class Report;
class ReportElement;

// Times New Roman is drawn with Liberation Serif (same metrics), so orders
// keep their layout. Installs the substitution once; true when the face is
// really there.
bool ensureReportFonts();
// Family the report's text font resolves to on this machine.
QString resolvedReportFontFamily();

// The device texts are measured on when no painter is at hand: the
// resolution of print and PDF, with the metrics they draw with.
QPaintDevice* printMeasureDevice();
// Whether the element's whole text fits its box in that font on that device
// (every line within the width, all lines within the height).
bool textFits(const ReportElement& e, const QFont& font, QPaintDevice* device = printMeasureDevice());
// The font the element is drawn with on that device: its own, or the largest
// smaller step down to its minimum size at which the text fits.
QFont fittedFont(const ReportElement& e, QPaintDevice* device = printMeasureDevice());
// Height in millimetres the element's text takes at its box's width.
double textHeightMm(const ReportElement& e, const QFont& font, QPaintDevice* device = printMeasureDevice());
// Names of the printed text elements whose text does not fit their box even
// at their smallest font, measured at the print resolution.
QStringList overflowingElements(const Report& report);

// Draws the report on the painter's device. The device's origin must be the
// paper's top-left corner (full-page mode); millimetres are converted with
// the device's logical resolution, so a QImage needs its dots per metre set.
void paintReport(QPainter& painter, const Report& report);

// Puts the report's paper, orientation and full-page mode on a printer.
void setUpPrinter(QPrinter& printer, const Report& report);

// The whole page as an image at the given resolution (white background).
QImage renderReportToImage(const Report& report, int dpi = 150);
// Writes the report as a one-page PDF; false when the file cannot be written.
bool renderReportToPdf(const Report& report, const QString& fileName);
// Writes the reports as the pages of one PDF, each on its own paper, titled
// with the first one's document name; false when there are none or the file
// cannot be written.
bool renderReportsToPdf(const QList<const Report*>& pages, const QString& fileName);

// A PDF written page by page: each page goes to the file as it is added,
// so a long report never sits whole in memory. What a page can only show
// at the end (its number of the count) is drawn by commit(). The file is
// in place once commit() answers true; cancel() or a failure leave the old
// file, or none.
class ReportPdfStream {
public:
    explicit ReportPdfStream(const QString& fileName);
    ~ReportPdfStream();
    ReportPdfStream(const ReportPdfStream&) = delete;
    ReportPdfStream& operator=(const ReportPdfStream&) = delete;

    // Titled with the first page's document name.
    bool addPage(const Report& page);
    int pageCount() const { return m_pages; }
    // late(i, n) gives what page i (from 1) of n shows beyond what it was
    // added with, on the same paper; none when empty.
    using LateElements = std::function<Report(int page, int pages)>;
    bool commit(const LateElements& late = {});
    void cancel();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    int m_pages = 0;
    bool m_failed = false;
};
