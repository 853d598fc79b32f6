#include "ReportPainter.h"
#include "WholeFile.h"
#include "Report.h"
#include "ReportPdfWriter.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTextLayout>
#include <QGlyphRun>
#include <QRawFont>
#include <optional>

#include <memory>
#include <vector>

namespace {

const char* const kTimes = "Times New Roman";
const char* const kLiberationSerif = "Liberation Serif";

// Line breaks in stored texts are carriage returns.
QString withLineBreaks(QString s)
{
    // The pair goes first: replacing the single return first would turn "a\r\nb" into two breaks
    // with an empty line between them.
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

QTextOption wrapOption(Qt::Alignment alignment)
{
    // Only the horizontal part is passed on; drawWrapped works out the vertical position from the
    // laid-out height.
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    // A word wider than the box breaks inside rather than running out of it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

const double kTolerance = 0.5; // device pixels of rounding

// Lines of a wrapped text laid out at the box's width; the layouts own them.
struct WrappedLines {
    // A QTextLine is a handle into its layout, so the layouts must live as long as the lines.
    // Holding them by pointer keeps their addresses when the vector grows.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    std::vector<QTextLine> lines;
    double height = 0;
    double widest = 0;
};

// Lays out at most as many lines as the height allows (unbounded with a
// negative height); `complete` tells whether the whole text got its lines.
WrappedLines layoutWrapped(const QString& text, const QFont& font, QPaintDevice* device, double width, double height,
                           Qt::Alignment alignment, bool* complete)
{
    WrappedLines out;
    const QTextOption option = wrapOption(alignment);
    bool full = false;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font, device);
        layout->setTextOption(option);
        layout->beginLayout();
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            // The width decides where the line breaks, so the line's height and natural width are
            // read after this.
            line.setLineWidth(width);
            // A line that would pass the box's bottom is laid out but not collected. In a box 100
            // pixels high with lines of 40, the third would end at 120, so two are kept.
            if (height >= 0 && out.height + line.height() > height + kTolerance) {
                full = true;
                break;
            }
            // Heights run on across paragraphs, so drawWrapped can draw the collected lines from
            // one common top.
            line.setPosition(QPointF(0, out.height));
            out.lines.push_back(line);
            out.height += line.height();
            out.widest = std::max(out.widest, line.naturalTextWidth());
        }
        layout->endLayout();
        out.layouts.push_back(std::move(layout));
        if (full)
            break;
    }
    if (complete)
        *complete = !full;
    return out;
}

// A wrapped text keeps to its box: as many whole lines as fit, never a line
// cut through at the bottom edge. Paragraphs break at line breaks.
void drawWrapped(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment alignment)
{
    // The painter must already carry the fitted font: paintReport sets it just before calling.
    const WrappedLines w =
        layoutWrapped(text, painter.font(), painter.device(), box.width(), box.height(), alignment, nullptr);
    // The height counts just the lines that were kept. With 80 pixels of lines in a box of 100,
    // centred text starts 10 below the top and bottom-aligned text 20 below.
    double top = box.top();
    if (alignment & Qt::AlignBottom)
        top = box.bottom() - w.height;
    else if (alignment & Qt::AlignVCenter)
        top = box.top() + (box.height() - w.height) / 2;
    // The clip is undone afterwards, otherwise it would also cut the element's frame, which
    // paintReport draws next along the edges of the box.
    painter.save();
    painter.setClipRect(box);
    for (const QTextLine& line : w.lines)
        line.draw(&painter, QPointF(box.left(), top));
    painter.restore();
}

QSizeF boxOnDevice(const ReportElement& e, QPaintDevice* device)
{
    return QSizeF(e.rectMm().width() * device->logicalDpiX() / 25.4, e.rectMm().height() * device->logicalDpiY() / 25.4);
}

// Width and height the text takes on the device (pixels).
QSizeF textExtent(const ReportElement& e, const QFont& font, QPaintDevice* device, bool* complete = nullptr)
{
    const QString text = withLineBreaks(e.displayText());
    if (complete)
        *complete = true;
    // No text takes no room; laid out or counted as a line it would be one line high and could
    // fail to fit a low box.
    if (text.isEmpty())
        return QSizeF(0, 0);
    if (e.wordWrap()) {
        // The negative height lifts the limit, so the result is what the whole text needs and
        // textFits can see that it is too tall.
        const WrappedLines w = layoutWrapped(text, font, device, boxOnDevice(e, device).width(), -1, e.alignment(), complete);
        return QSizeF(w.widest, w.height);
    }
    const QFontMetricsF fm(font, device);
    double widest = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    return QSizeF(widest, lines.size() * fm.height());
}

// A wrapped text that fits its box on one line at its own font: its
// glyphs as the layout placed them, from the box's top-left corner.
std::optional<QGlyphRun> oneLine(const QString& text, const QFont& font, QPaintDevice* device, const QSizeF& box,
                                 Qt::Alignment alignment)
{
    bool complete = false;
    const WrappedLines w = layoutWrapped(text, font, device, box.width(), -1, alignment, &complete);
    if (!complete || w.lines.size() != 1 || w.widest > box.width() + kTolerance || w.height > box.height() + kTolerance)
        return std::nullopt;
    double top = 0;
    if (alignment & Qt::AlignBottom)
        top = box.height() - w.height;
    else if (alignment & Qt::AlignVCenter)
        top = (box.height() - w.height) / 2;
    const QTextLine& line = w.lines.front();
    // Most lines are a glyph a character at the face's own advances (no
    // kerning or ligature met): placed from those without shaping the line
    // once more.
    // The face at this size, kept for the next line in the same font.
    thread_local QFont lastFont;
    thread_local QRawFont lastRaw;
    thread_local QPaintDevice* lastDevice = nullptr;
    if (lastDevice != device || !lastRaw.isValid() || !(lastFont == font)) {
        lastFont = font;
        lastDevice = device;
        lastRaw = QRawFont::fromFont(QFont(font, device));
    }
    const QRawFont raw = lastRaw;
    if (raw.isValid()) {
        const QList<quint32> glyphs = raw.glyphIndexesForString(text);
        if (glyphs.size() == text.size() && !glyphs.contains(0)) {
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            double x = 0;
            QList<QPointF> at;
            at.reserve(glyphs.size());
            // Where the line's alignment puts its start (cursorToX would
            // shape the line again to answer).
            const double room = line.width() - line.naturalTextWidth();
            const Qt::Alignment h = alignment & Qt::AlignHorizontal_Mask;
            const double offset = h & (Qt::AlignRight | Qt::AlignTrailing) ? room : h & Qt::AlignHCenter ? room / 2 : 0;
            const double left = line.x() + offset, baseline = top + line.ascent();
            for (const QPointF& a : advances) {
                at.append(QPointF(left + x, baseline));
                x += a.x();
            }
            if (std::abs(x - line.naturalTextWidth()) <= 0.02) {
                QGlyphRun run;
                run.setRawFont(raw);
                run.setGlyphIndexes(glyphs);
                run.setPositions(at);
                return run;
            }
        }
    }
    const QList<QGlyphRun> runs = line.glyphRuns();
    if (runs.size() != 1 || runs.front().glyphIndexes().isEmpty())
        return std::nullopt;
    QGlyphRun run = runs.front();
    QList<QPointF> at = run.positions();
    for (QPointF& p : at)
        p.ry() += top;
    run.setPositions(at);
    return run;
}

} // namespace

bool ensureReportFonts()
{
    static bool installed = false;
    // Fonts are not taken away while the program runs: once found, the face
    // is not looked up again for every text measured or font made.
    static bool present = false;
    if (!installed) {
        installed = true;
        QFont::insertSubstitution(QString::fromLatin1(kTimes), QString::fromLatin1(kLiberationSerif));
    }
    // A failed lookup is not remembered, so a face that appears later is found by a later call.
    if (!present)
        present = QFontDatabase::families().contains(QString::fromLatin1(kLiberationSerif));
    return present;
}

QPaintDevice* printMeasureDevice()
{
    // Never destroyed: texts may be measured until the program ends.
    static QPdfWriter* writer = [] {
        auto* buffer = new QBuffer;
        auto* w = new QPdfWriter(buffer);
        // The same resolution as in renderReportsToPdf, so a font size chosen by measuring here is
        // the one chosen when the PDF is painted.
        w->setResolution(600);
        return w;
    }();
    return writer;
}

bool textFits(const ReportElement& e, const QFont& font, QPaintDevice* device)
{
    ensureReportFonts();
    const QSizeF box = boxOnDevice(e, device);
    const QSizeF text = textExtent(e, font, device);
    return text.width() <= box.width() + kTolerance && text.height() <= box.height() + kTolerance;
}

// Tries sizes downwards, half a point at a time. From 10 points with a minimum of 8.2 it tests
// 9.5, 9 and 8.5 and then settles on 8.2 without a test, so a caller who must know whether the
// text fits has to ask textFits again.
QFont fittedFont(const ReportElement& e, QPaintDevice* device)
{
    QFont font = e.font();
    const double minimum = e.minimumPointSize();
    // A font sized in pixels reports a point size of -1 and so is returned unchanged here.
    if (minimum <= 0 || minimum >= font.pointSizeF() || textFits(e, font, device))
        return font;
    // The 0.01 lets the minimum itself be tested when the steps land on it, despite rounding.
    for (double pt = font.pointSizeF() - 0.5; pt > minimum - 0.01; pt -= 0.5) {
        font.setPointSizeF(pt);
        if (textFits(e, font, device))
            return font;
    }
    font.setPointSizeF(minimum);
    return font;
}

double textHeightMm(const ReportElement& e, const QFont& font, QPaintDevice* device)
{
    ensureReportFonts();
    return textExtent(e, font, device).height() * 25.4 / device->logicalDpiY();
}

QStringList overflowingElements(const Report& report)
{
    QStringList names;
    // The second fit test is needed because fittedFont returns the minimum size even when the text
    // is still too big at it.
    for (const ReportElement* e : report.elements())
        if (e->isText() && e->isEnabled() && !textFits(*e, fittedFont(*e)))
            names << e->name();
    return names;
}

QString resolvedReportFontFamily()
{
    // QFontInfo tells the face actually matched, where QFont would just repeat the family asked
    // for.
    return QFontInfo(reportFont(10)).family();
}

void paintReport(QPainter& painter, const Report& report)
{
    ensureReportFonts();
    QPaintDevice* device = painter.device();
    const double pxPerMmX = device->logicalDpiX() / 25.4;
    const double pxPerMmY = device->logicalDpiY() / 25.4;
    const QMarginsF& m = report.page().marginsMm;

    auto toDevice = [&](const QRectF& mm) {
        return QRectF((mm.x() + m.left()) * pxPerMmX, (mm.y() + m.top()) * pxPerMmY, mm.width() * pxPerMmX,
                      mm.height() * pxPerMmY);
    };
    auto penOf = [&](double widthMm) {
        QPen pen(Qt::black);
        pen.setWidthF(std::max(1.0, widthMm * pxPerMmX));
        pen.setCapStyle(Qt::FlatCap);
        return pen;
    };

    // Our PDF writer takes a fitting one-line text straight from its place.
    auto* pdf = painter.transform().isIdentity() ? dynamic_cast<ReportPdfWriter*>(device) : nullptr;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const ReportElement* e : report.elements()) {
        if (!e->isEnabled())
            continue;
        const QRectF r = toDevice(e->rectMm());
        switch (e->kind()) {
        case ReportElement::Kind::Rectangle:
            if (pdf) {
                pdf->strokeRect(r, std::max(1.0, e->penWidthMm() * pxPerMmX));
                break;
            }
            painter.setPen(penOf(e->penWidthMm()));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r);
            break;
        case ReportElement::Kind::HorizontalRule:
            painter.setPen(penOf(e->penWidthMm()));
            painter.drawLine(QLineF(r.left(), r.top(), r.right(), r.top()));
            break;
        case ReportElement::Kind::VerticalRule:
            painter.setPen(penOf(e->penWidthMm()));
            painter.drawLine(QLineF(r.left(), r.top(), r.left(), r.bottom()));
            break;
        case ReportElement::Kind::Image:
            if (!e->image().isNull()) {
                // Sharp module edges: a scanned code must not be smoothed.
                painter.save();
                painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
                painter.drawImage(r, e->image());
                painter.restore();
            }
            break;
        case ReportElement::Kind::FixedLabel:
        case ReportElement::Kind::Label:
        case ReportElement::Kind::DataLabel: {
            if (pdf && e->wordWrap() && !e->frame().any()) {
                const QString text = e->displayText();
                if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n'))) {
                    if (text.isEmpty())
                        break;
                    const QFont font = e->font();
                    const Qt::Alignment alignment = e->alignment();
                    if (pdf->drawLine(r.topLeft(), text, font, r.size(), alignment, e->textColor(),
                                      [&] { return oneLine(text, font, device, r.size(), alignment); }))
                        break;
                }
            }
            painter.setPen(e->textColor());
            painter.setFont(fittedFont(*e, device));
            if (e->wordWrap()) {
                drawWrapped(painter, r, withLineBreaks(e->displayText()), e->alignment());
            } else {
                const int flags = int(e->alignment()) | Qt::TextDontClip;
                painter.drawText(r, flags, withLineBreaks(e->displayText()));
            }
            const Frame f = e->frame();
            if (f.any()) {
                painter.setPen(penOf(f.widthMm));
                if (f.left)
                    painter.drawLine(r.topLeft(), r.bottomLeft());
                if (f.top)
                    painter.drawLine(r.topLeft(), r.topRight());
                if (f.right)
                    painter.drawLine(r.topRight(), r.bottomRight());
                if (f.bottom)
                    painter.drawLine(r.bottomLeft(), r.bottomRight());
            }
            break;
        }
        }
    }
    painter.restore();
}

void setUpPrinter(QPrinter& printer, const Report& report)
{
    // The layout carries a page mode of its own, so full-page mode is set after it.
    printer.setPageLayout(report.page().pageLayout());
    printer.setFullPage(true);
    printer.setCopyCount(report.page().copies);
    printer.setDocName(report.documentName());
}

QImage renderReportToImage(const Report& report, int dpi)
{
    const QSizeF mm = report.page().paperSizeMm();
    // A5 landscape, 210 by 148 mm, gives 1240 by 874 pixels at 150 dpi.
    QImage image(qRound(mm.width() / 25.4 * dpi), qRound(mm.height() / 25.4 * dpi), QImage::Format_RGB32);
    // paintReport scales by the resolution the image reports, so this must be set before the
    // painter starts.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintReport(painter, report);
    painter.end();
    return image;
}

bool renderReportsToPdf(const QList<const Report*>& pages, const QString& fileName)
{
    if (pages.isEmpty())
        return false;
    ensureReportFonts();
    // Written beside the target and renamed over it when whole: a full disk
    // or a failed page leaves the old file (or none), never half a PDF.
    WholeFile file(fileName);
    if (!file.open())
        return false;
    ReportPdfWriter writer(file.device());
    writer.setResolution(600);
    writer.setTitle(pages.first()->documentName());
    writer.setCreator(QStringLiteral("ZKR 10 Касса"));
    auto fullPage = [](const Report* r) {
        QPageLayout layout = r->page().pageLayout();
        layout.setMode(QPageLayout::FullPageMode);
        return layout;
    };
    writer.setPageLayout(fullPage(pages.first()));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageLayout(fullPage(pages[i]));
            writer.newPage();
        }
        paintReport(painter, *pages[i]);
    }
    // The file is written when the painter ends.
    const bool written = painter.end();
    if (!written) {
        file.cancel();
        return false;
    }
    return file.commit();
}

bool renderReportToPdf(const Report& report, const QString& fileName)
{
    return renderReportsToPdf({&report}, fileName);
}

struct ReportPdfStream::Parts {
    explicit Parts(const QString& name) : file(name) {}
    WholeFile file;
    std::unique_ptr<ReportPdfWriter> writer;
    QPainter painter;
    std::vector<int> later; // each page's late place
    bool done = false;

    static QPageLayout fullPageLayout(const Report& r)
    {
        QPageLayout layout = r.page().pageLayout();
        layout.setMode(QPageLayout::FullPageMode);
        return layout;
    }
};

ReportPdfStream::ReportPdfStream(const QString& fileName) : m_parts(std::make_unique<Parts>(fileName)) {}

ReportPdfStream::~ReportPdfStream()
{
    cancel();
}

bool ReportPdfStream::addPage(const Report& page)
{
    Parts& p = *m_parts;
    if (m_failed || p.done)
        return false;
    if (m_pages == 0) {
        ensureReportFonts();
        if (!p.file.open()) {
            m_failed = true;
            return false;
        }
        p.writer = std::make_unique<ReportPdfWriter>(p.file.device());
        p.writer->setResolution(600);
        p.writer->setTitle(page.documentName());
        p.writer->setCreator(QStringLiteral("ZKR 10 Касса"));
        p.writer->setPageLayout(Parts::fullPageLayout(page));
        if (!p.painter.begin(p.writer.get())) {
            m_failed = true;
            p.file.cancel();
            return false;
        }
    } else {
        p.writer->setPageLayout(Parts::fullPageLayout(page));
        p.writer->newPage();
    }
    paintReport(p.painter, page);
    p.later.push_back(p.writer->reserveLater());
    ++m_pages;
    return true;
}

bool ReportPdfStream::commit(const LateElements& late)
{
    Parts& p = *m_parts;
    if (m_failed || p.done || m_pages == 0)
        return false;
    if (late) {
        for (int i = 0; i < m_pages; ++i) {
            const Report extra = late(i + 1, m_pages);
            if (extra.elements().empty() || !p.writer->beginLater(p.later[size_t(i)]))
                continue;
            paintReport(p.painter, extra);
            p.writer->endLater();
        }
    }
    p.done = true;
    // The rest of the file is written when the painter ends.
    if (!p.painter.end()) {
        p.file.cancel();
        return false;
    }
    return p.file.commit();
}

void ReportPdfStream::cancel()
{
    Parts& p = *m_parts;
    if (p.done)
        return;
    p.done = true;
    if (p.painter.isActive())
        p.painter.end();
    if (m_pages > 0 || m_failed)
        p.file.cancel();
}
