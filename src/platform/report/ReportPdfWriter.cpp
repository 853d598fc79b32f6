#include "ReportPdfWriter.h"
#include "Clock.h"
#include "TrueTypeSubset.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QImage>
#include <QMap>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QRawFont>
#include <QTextLayout>

#include <libdeflate.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace {

// Streams are deflated at the fastest level, with libdeflate: a report's
// streams are small, the file is written while the cashier waits, and zlib
// took three times as long for them.
QByteArray deflate(const QByteArray& data)
{
    // One compressor for each thread, reused from call to call and released when the thread ends.
    struct Compressor {
        libdeflate_compressor* c = libdeflate_alloc_compressor(1);
        ~Compressor() { libdeflate_free_compressor(c); }
    };
    thread_local Compressor compressor;
    if (!compressor.c)
        qFatal("libdeflate: out of memory");
    // Sized for the worst case, so the compressor cannot run out of room. The zlib wrapping is
    // what the FlateDecode filter expects.
    QByteArray out(qsizetype(libdeflate_zlib_compress_bound(compressor.c, size_t(data.size()))), Qt::Uninitialized);
    const size_t n = libdeflate_zlib_compress(compressor.c, data.constData(), size_t(data.size()), out.data(),
                                              size_t(out.size()));
    out.truncate(qsizetype(n));
    return out;
}

// A number to three decimals, trailing zeros dropped: written for every
// point of every page, so by hand rather than through a general formatter.
void num(QByteArray& out, double v)
{
    if (!std::isfinite(v) || std::abs(v) < 0.0005)
        v = 0;
    char buf[48];
    char* end = buf + sizeof buf;
    char* p = end;
    const bool negative = v < 0;
    const double scaled = std::abs(v) * 1000.0;
    if (scaled >= 9e15) {
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
        out.append(buf, int(r.ptr - buf));
        out.append(' ');
        return;
    }
    auto n = static_cast<unsigned long long>(std::llround(scaled));
    unsigned frac = unsigned(n % 1000);
    n /= 1000;
    if (frac != 0) {
        int digits = 3;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        for (int i = 0; i < digits; ++i) {
            *--p = char('0' + frac % 10);
            frac /= 10;
        }
        *--p = '.';
    }
    do {
        *--p = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (negative)
        *--p = '-';
    out.append(p, int(end - p));
    out.append(' ');
}

// Writes the low 16 bits as four digits, 0x41 as "0041". Glyph codes in the text operators and in
// the CMap rely on this fixed length.
void hex4(QByteArray& out, quint32 v)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(digits[(v >> 12) & 15]);
    out.append(digits[(v >> 8) & 15]);
    out.append(digits[(v >> 4) & 15]);
    out.append(digits[v & 15]);
}

// A text string as UTF-16BE hex with its byte order mark.
QByteArray textString(const QString& s)
{
    QByteArray out("<FEFF");
    // Goes by UTF-16 units, so a character outside the basic plane comes out as its surrogate
    // pair, as UTF-16BE needs.
    for (QChar c : s)
        hex4(out, c.unicode());
    out.append('>');
    return out;
}

QByteArray pdfDate(const QDateTime& t)
{
    // Minutes from UTC, split into hours and minutes with the sign written apart: 180 gives
    // +03'00' and -210 gives -03'30'.
    const int offset = t.offsetFromUtc() / 60;
    QByteArray out = "(D:" + t.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    out += offset == 0 ? QByteArray("Z") : QByteArray(offset > 0 ? "+" : "-") +
                                               QByteArray::number(std::abs(offset) / 60).rightJustified(2, '0') + "'" +
                                               QByteArray::number(std::abs(offset) % 60).rightJustified(2, '0') + "'";
    return out + ")";
}

// A face as this file uses it: its glyphs are numbered afresh in the order
// they are first drawn, so the subset's tables hold only them.
struct FontUse {
    std::shared_ptr<const TrueTypeFace> face;
    int index = 0;
    // The position in this list is the new glyph number, and ids is the way back; the two grow
    // together.
    std::vector<quint32> glyphs;          // the face's glyph id by ours
    QHash<quint32, quint16> ids;          // ours by the face's
    std::map<quint16, QString> unicode;   // our glyph → the text it stands for

    quint16 id(quint32 glyph)
    {
        if (auto it = ids.constFind(glyph); it != ids.constEnd())
            return *it;
        // A composite glyph is registered before its parts are visited, so a part already seen
        // ends the recursion. The parts need numbers too, because the composite's outline refers
        // to them in the subset.
        const auto mine = quint16(glyphs.size());
        glyphs.push_back(glyph);
        ids.insert(glyph, mine);
        for (quint32 part : face->components(glyph))
            id(part);
        return mine;
    }

    // The text a drawn glyph stands for; the first one drawn wins.
    void maps(quint32 glyph, const QString& text)
    {
        // A glyph that was not given a number is passed over, so the map holds no entry for
        // something the subset lacks.
        const auto it = ids.constFind(glyph);
        if (it != ids.constEnd() && !unicode.count(*it))
            unicode[*it] = text;
    }
};

// One picture as it will stand in the file. The index is both its place in m_images and the number
// in its /Im name; a non-empty alpha gives it a second object.
struct ImageUse {
    int index = 0;
    QByteArray data; // deflated samples
    QByteArray alpha; // deflated soft mask, or empty
    int width = 0, height = 0;
    bool gray = false;
    int bits = 8;
    bool inverted = false; // 0 is white
    bool interpolate = false;
};

struct Page {
    QSizeF points;
    double scale = 1; // points per device pixel
    QByteArray content; // until the page ends; then written out
    bool open = false;
};

// A place on a page drawn after the page went out (a form of its own the
// page calls): what only the end of the file knows, such as the page count.
struct Later {
    int object = 0;
    QSizeF pixels;      // the page in device pixels
    QByteArray content; // while it is drawn
    bool written = false;
};

} // namespace

class ReportPdfEngine : public QPaintEngine {
public:
    ReportPdfEngine(QPdfWriter* writer, QIODevice* out)
        : QPaintEngine(QPaintEngine::AllFeatures), m_writer(writer), m_out(out)
    {
    }

    bool begin(QPaintDevice*) override
    {
        if (!m_out->isOpen() && !m_out->open(QIODevice::WriteOnly))
            return false;
        if (!m_out->isWritable())
            return false;
        forgetFile();
        m_file = Writer();
        m_file.device = m_out;
        // 1.5: marked content with /ActualText is of that version.
        m_file.out.append("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
        m_nextObject = kFirstFreeObject;
        m_matrix = QTransform();
        m_clip.reset();
        m_clipEnabled = false;
        startPage();
        return true;
    }

    bool end() override
    {
        // Finishing the page gives its content an object number, which writeFile needs for the
        // page's dictionary.
        finishPage();
        const bool ok = writeFile();
        forgetFile();
        return ok;
    }

    bool newPage()
    {
        // Outside begin and end there is no open page to finish and no file to add to.
        if (!isActive())
            return false;
        finishPage();
        startPage();
        return true;
    }

    int reserveLater()
    {
        if (!isActive() || !m_page.open)
            return -1;
        Later later;
        later.object = m_nextObject++;
        later.pixels = m_page.points / m_page.scale;
        const int n = int(m_later.size());
        m_later.push_back(later);
        m_page.content.append("/L" + QByteArray::number(n) + " Do\n");
        return n;
    }

    bool beginLater(int n)
    {
        if (!isActive() || n < 0 || n >= int(m_later.size()) || m_drawingLater >= 0)
            return false;
        m_drawingLater = n;
        m_pageStyle = {m_strokeColor, m_fillColor, m_lineStyle};
        // The form starts in the state the page had where it calls it.
        forgetStyle();
        return true;
    }

    void endLater()
    {
        if (m_drawingLater < 0)
            return;
        Later& later = m_later[size_t(m_drawingLater)];
        QByteArray dict = " /Type /XObject /Subtype /Form /BBox [0 0 ";
        num(dict, later.pixels.width());
        num(dict, later.pixels.height());
        dict.append("] /Resources " + ref(resources));
        m_file.stream(later.object, dict, deflate(later.content), true);
        later.content = QByteArray();
        later.written = true;
        m_drawingLater = -1;
        std::tie(m_strokeColor, m_fillColor, m_lineStyle) = m_pageStyle;
        if (m_file.out.size() > (1 << 18))
            m_file.flush();
    }

    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState& state) override
    {
        const DirtyFlags flags = state.state();
        // The transform is taken over before the clip, because setClip maps the new clip path
        // through m_matrix.
        if (flags & DirtyTransform)
            m_matrix = state.transform();
        if (flags & DirtyPen)
            m_pen = state.pen();
        if (flags & DirtyBrush)
            m_brush = state.brush();
        if (flags & DirtyHints)
            m_hints = state.renderHints();
        bool clipChanged = false;
        if (flags & DirtyClipEnabled) {
            m_clipEnabled = state.isClipEnabled();
            clipChanged = true;
        }
        if (flags & DirtyClipPath) {
            setClip(state.clipOperation(), state.clipPath());
            clipChanged = true;
        }
        if (flags & DirtyClipRegion) {
            QPainterPath path;
            path.addRegion(state.clipRegion());
            setClip(state.clipOperation(), path);
            clipChanged = true;
        }
        // Written once after the flags are handled, so a change of both path and enabled state
        // restarts the clip a single time.
        if (clipChanged)
            writeClip();
    }

    using QPaintEngine::drawLines;
    using QPaintEngine::drawPolygon;
    using QPaintEngine::drawRects;

    void drawLines(const QLineF* lines, int count) override
    {
        if (!hasPen())
            return;
        beginOp();
        setStroke();
        // The lines join one path that is stroked once at the end, so the pen's settings are
        // written at most once for the whole batch.
        for (int i = 0; i < count; ++i) {
            point(lines[i].p1());
            c().append("m ");
            point(lines[i].p2());
            c().append("l\n");
        }
        c().append("S\n");
        endOp();
    }

    void drawRects(const QRectF* rects, int count) override
    {
        const bool fill = hasBrush(), stroke = hasPen();
        if (!fill && !stroke)
            return;
        beginOp();
        if (fill)
            setFill(m_brush.color());
        if (stroke)
            setStroke();
        for (int i = 0; i < count; ++i) {
            // The corner used as the start has to be the top left one, also for a rectangle given
            // with negative width or height.
            const QRectF r = rects[i].normalized();
            point(r.topLeft());
            num(c(), r.width());
            num(c(), r.height());
            c().append("re\n");
        }
        // B fills and strokes, f fills, S strokes; the early return has ruled out the case with
        // neither.
        c().append(fill && stroke ? "B\n" : fill ? "f\n" : "S\n");
        endOp();
    }

    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override
    {
        if (count < 2)
            return;
        QPainterPath path(points[0]);
        for (int i = 1; i < count; ++i)
            path.lineTo(points[i]);
        // A polyline stays open, and the flag passed to paintPath below keeps it unfilled even
        // when a brush is set.
        if (mode != PolylineMode)
            path.closeSubpath();
        path.setFillRule(mode == WindingMode ? Qt::WindingFill : Qt::OddEvenFill);
        paintPath(path, mode != PolylineMode);
    }

    void drawPath(const QPainterPath& path) override { paintPath(path, true); }

    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF& sr) override
    {
        drawImage(r, pm.toImage(), sr, Qt::AutoColor);
    }

    void drawImage(const QRectF& r, const QImage& image, const QRectF& sr, Qt::ImageConversionFlags) override
    {
        if (image.isNull() || r.isEmpty())
            return;
        // The reference points into m_images and holds until another image is added, so it is used
        // up within this call.
        const ImageUse& use = imageOf(image, sr);
        beginOp();
        c().append("q ");
        // The image space's unit square, its first row at the top.
        num(c(), r.width());
        // A rectangle at 10, 20 of size 30 by 40 gives the matrix 30 0 0 -40 10 60. The top of the
        // unit square then lands at 60 - 40 = 20, the upper edge in the y-down page space.
        c().append("0 0 ");
        num(c(), -r.height());
        point(QPointF(r.left(), r.bottom()));
        c().append("cm /Im" + QByteArray::number(use.index) + " Do Q\n");
        endOp();
    }

    void drawTextItem(const QPointF& p, const QTextItem& item) override
    {
        if (!hasPen())
            return;
        drawText(p, item.font(), item.text(), item.width(), item.renderFlags() & QTextItem::RightToLeft, m_pen.color());
    }

    // A line of a box that fits it, from the box's top-left corner: laid
    // out once per text, font, box and alignment, then written from the
    // text object made the first time (only its place changes).
    bool drawLine(const QPointF& boxTopLeft, const QString& text, const QFont& font, const QSizeF& box,
                  Qt::Alignment alignment, const QColor& color, const std::function<std::optional<QGlyphRun>()>& layout)
    {
        const LineKey key{text, font.family(), int(std::lround(font.pointSizeF() * 10)),
                          (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (int(alignment) << 2),
                          (qint64(std::lround(box.width() * 10)) << 32) | qint64(std::lround(box.height() * 10))};
        auto it = m_lines.constFind(key);
        if (it == m_lines.constEnd()) {
            if (m_lines.size() >= 20000)
                m_lines.clear();
            it = m_lines.insert(key, prepareLine(text, layout()));
        }
        const PreparedLine& line = *it;
        if (line.font < 0)
            return false;
        beginOp();
        setFill(color);
        QByteArray& out = c();
        if (!line.exact)
            out.append("/Span <</ActualText " + textString(text) + ">> BDC\n");
        out.append(line.head);
        point(boxTopLeft + line.start);
        out.append(line.body);
        if (!line.exact)
            out.append("EMC\n");
        endOp();
        return true;
    }

    // A black rectangle's outline with a flat-capped pen of that width, as
    // the painter would draw it; the pen's style is written once for a run
    // of them.
    void strokeRect(const QRectF& rect, double width)
    {
        if (!m_matrix.isIdentity()) {
            const QPen pen = m_pen;
            const QBrush brush = m_brush;
            m_pen = QPen(Qt::black);
            m_pen.setWidthF(width);
            m_pen.setCapStyle(Qt::FlatCap);
            m_brush = QBrush();
            drawRects(&rect, 1);
            m_pen = pen;
            m_brush = brush;
            return;
        }
        if (m_directStroke != width) {
            const QPen pen = m_pen;
            m_pen = QPen(Qt::black);
            m_pen.setWidthF(width);
            m_pen.setCapStyle(Qt::FlatCap);
            setStroke();
            m_pen = pen;
            m_directStroke = width;
        }
        const QRectF r = rect.normalized();
        point(r.topLeft());
        num(c(), r.width());
        num(c(), r.height());
        c().append("re\nS\n");
    }

    // A piece of text from its baseline's start, as wide as the painter
    // laid it out.
    void drawText(const QPointF& p, const QFont& itemFont, const QString& text, double width, bool rightToLeft,
                  const QColor& color)
    {
        if (text.isEmpty())
            return;
        if (!rightToLeft && drawPlain(p, itemFont, text, width, color))
            return;
        const Shaped& shaped = shapedOf(itemFont, rightToLeft, text);
        const QPointF origin = p - QPointF(0, shaped.ascent);
        beginOp();
        setFill(color);
        QByteArray& out = c();
        const qsizetype spanAt = out.size();
        for (const Shaped::Run& run : shaped.runs) {
            if (run.font < 0) {
                // No TrueType outlines to embed: drawn as shapes.
                QPainterPath path;
                for (qsizetype i = 0; i < run.glyphs.size(); ++i)
                    path.addPath(run.raw.pathForGlyph(run.glyphs[i]).translated(origin + run.positions[i]));
                const QBrush brush = m_brush;
                const QPen pen = m_pen;
                m_brush = QBrush(color);
                m_pen = QPen(Qt::NoPen);
                paintPath(path, true, false);
                m_brush = brush;
                m_pen = pen;
                continue;
            }
            FontUse& font = m_fonts[size_t(run.font)];
            writeGlyphs(font, run.raw.pixelSize(), run.glyphs, run.positions, origin);
            for (qsizetype i = 0; i < text.size() && i < run.nominal.size(); ++i)
                if (run.nominal[i] && run.glyphs.contains(run.nominal[i]))
                    font.maps(run.nominal[i], text.mid(i, 1));
        }
        if (!shaped.exact) {
            // Ligatures, fallback or shapes: the reader gets the text itself.
            out.insert(spanAt, "/Span <</ActualText " + textString(text) + ">> BDC\n");
            out.append("EMC\n");
        }
        endOp();
    }

private:
    struct LineKey {
        QString text, family;
        int tenthsOfPoint = 0;
        int style = 0;    // bold, italic, alignment
        qint64 box = 0;   // width and height in tenths of a pixel
        bool operator==(const LineKey& o) const
        {
            return tenthsOfPoint == o.tenthsOfPoint && style == o.style && box == o.box && text == o.text &&
                   family == o.family;
        }
        friend size_t qHash(const LineKey& k, size_t seed = 0) { return qHashMulti(seed, k.text, k.tenthsOfPoint, k.style, k.box); }
    };
    // A one-line text object: "BT /F Tf 1 0 0 -1 ", then its place, then
    // "Tm [glyphs] TJ ET".
    struct PreparedLine {
        int font = -1; // none: the painter draws it
        QPointF start;
        QByteArray head, body;
        bool exact = true;
    };

    PreparedLine prepareLine(const QString& text, const std::optional<QGlyphRun>& run)
    {
        PreparedLine line;
        if (!run || run->glyphIndexes().isEmpty())
            return line;
        const QRawFont raw = run->rawFont();
        FontUse* use = fontOf(raw);
        if (!use)
            return line;
        const QList<quint32> glyphs = run->glyphIndexes();
        const QList<QPointF> positions = run->positions();
        for (const QPointF& p : positions)
            if (std::abs(p.y() - positions.front().y()) > 0.001)
                return line;
        const QList<quint32> nominal = raw.glyphIndexesForString(text);
        // The same text object writeGlyphs makes, placed at the first glyph.
        const double pixelSize = raw.pixelSize();
        const double perUnit = 1000.0 / use->face->unitsPerEm;
        line.head = "BT /F" + QByteArray::number(use->index) + ' ';
        num(line.head, pixelSize);
        line.head.append("Tf\n1 0 0 -1 ");
        line.body = "Tm [";
        double penX = positions.front().x();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const quint16 mine = use->id(glyphs[i]);
            if (i > 0) {
                const double gap = (penX - positions[i].x()) * 1000.0 / pixelSize;
                if (std::abs(gap) > 0.05) {
                    line.body.append(' ');
                    num(line.body, gap);
                }
            }
            line.body.append('<');
            hex4(line.body, mine);
            line.body.append('>');
            penX = positions[i].x() + std::round(use->face->advance(glyphs[i]) * perUnit) * pixelSize / 1000.0;
        }
        line.body.append("] TJ ET\n");
        for (qsizetype i = 0; i < text.size() && i < nominal.size(); ++i)
            if (nominal[i] && glyphs.contains(nominal[i]))
                use->maps(nominal[i], text.mid(i, 1));
        line.exact = nominal == glyphs && text.size() == glyphs.size();
        line.start = positions.front();
        line.font = use->index;
        return line;
    }

    QByteArray& c() { return m_drawingLater >= 0 ? m_later[size_t(m_drawingLater)].content : m_page.content; }

    // What one file gathered, let go when it is written.
    void forgetFile()
    {
        m_page = Page();
        m_pageObjects.clear();
        m_later.clear();
        m_drawingLater = -1;
        m_fonts.clear();
        m_images.clear();
        m_imageKeys.clear();
        m_plainFonts.clear();
        m_fontByFace.clear();
        m_shaped.clear();
        m_lines.clear();
        m_lastPlain = nullptr;
    }

    // A piece of text shaped again on this device: the same font, size and
    // text give the glyphs and advances the painter laid out. A long report
    // repeats its pieces (a register's columns), so they are kept a while.
    struct Shaped {
        struct Run {
            QRawFont raw;
            int font = -1; // in m_fonts, or none: drawn as shapes
            QList<quint32> glyphs;
            QList<QPointF> positions; // from the line's top-left
            QList<quint32> nominal;   // the face's glyph for each character
        };
        QList<Run> runs;
        double ascent = 0;
        bool exact = true; // one glyph a character, all in one embedded face
    };

    const Shaped& shapedOf(const QFont& font, bool rightToLeft, const QString& text)
    {
        const QString key = font.key() + (rightToLeft ? QLatin1String("\x1fr\x1f") : QLatin1String("\x1f")) + text;
        if (auto it = m_shaped.constFind(key); it != m_shaped.constEnd())
            return *it;
        if (m_shaped.size() >= 4096)
            m_shaped.clear();
        Shaped shaped;
        QTextLayout layout(text, font, paintDevice());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        if (rightToLeft)
            option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        if (line.isValid()) {
            shaped.ascent = line.ascent();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            shaped.exact = runs.size() == 1;
            for (const QGlyphRun& glyphRun : runs) {
                Shaped::Run run;
                run.raw = glyphRun.rawFont();
                run.glyphs = glyphRun.glyphIndexes();
                run.positions = glyphRun.positions();
                if (FontUse* use = fontOf(run.raw)) {
                    run.font = use->index;
                    run.nominal = run.raw.glyphIndexesForString(text);
                    if (run.nominal != run.glyphs || text.size() != run.glyphs.size())
                        shaped.exact = false;
                } else {
                    shaped.exact = false;
                }
                shaped.runs.append(run);
            }
        }
        return *m_shaped.insert(key, shaped);
    }

    // Most pieces of a report's text are plain: a glyph a character from the
    // font's own face, no kerning, advances adding up to the width the
    // painter gave the piece. Those are placed from the face's advances
    // without shaping them again (a third of a long register's time).
    bool drawPlain(const QPointF& p, const QFont& font, const QString& text, double width, const QColor& color)
    {
        // A table's cells come in few fonts: the last one is kept at hand
        // (a font's key is costly to make for every piece).
        if (!m_lastPlain || !(font == m_lastPlainFont)) {
            const QString key = font.key();
            auto found = m_plainFonts.find(key);
            if (found == m_plainFonts.end()) {
                PlainFont plain;
                plain.raw = QRawFont::fromFont(font);
                if (FontUse* use = plain.raw.isValid() ? fontOf(plain.raw) : nullptr)
                    plain.font = use->index;
                found = m_plainFonts.insert(key, plain);
            }
            m_lastPlainFont = font;
            m_lastPlain = &*found;
        }
        const PlainFont* it = m_lastPlain;
        if (it->font < 0)
            return false;
        const QList<quint32> glyphs = it->raw.glyphIndexesForString(text);
        if (glyphs.size() != text.size() || glyphs.contains(0))
            return false;
        const QList<QPointF> advances = it->raw.advancesForGlyphIndexes(glyphs);
        QList<QPointF> positions;
        positions.reserve(glyphs.size());
        double x = 0;
        for (const QPointF& a : advances) {
            positions.append(QPointF(x, 0));
            x += a.x();
        }
        if (std::abs(x - width) > 0.02)
            return false;
        FontUse& use = m_fonts[size_t(it->font)];
        beginOp();
        setFill(color);
        writeGlyphs(use, it->raw.pixelSize(), glyphs, positions, p);
        for (qsizetype i = 0; i < text.size(); ++i)
            use.maps(glyphs[i], text.mid(i, 1));
        endOp();
        return true;
    }

    bool hasPen() const { return m_pen.style() != Qt::NoPen && m_pen.brush().style() != Qt::NoBrush; }
    bool hasBrush() const { return m_brush.style() != Qt::NoBrush; }

    void point(const QPointF& p)
    {
        num(c(), p.x());
        num(c(), p.y());
    }

    void startPage()
    {
        Page& page = m_page;
        page = Page();
        const QPageLayout layout = m_writer->pageLayout();
        page.points = layout.fullRect(QPageLayout::Point).size();
        page.scale = 72.0 / std::max(1, m_writer->resolution());
        page.open = true;
        // Device pixels from the paper's top-left corner, y down.
        QByteArray& out = page.content;
        out.append("q ");
        num(out, page.scale);
        out.append("0 0 ");
        num(out, -page.scale);
        out.append("0 ");
        num(out, page.points.height());
        out.append("cm\nq\n");
        forgetStyle();
        writeClipPath();
    }

    void finishPage()
    {
        endLater();
        Page& page = m_page;
        if (!page.open)
            return;
        page.open = false;
        page.content.append("Q\nQ\n");
        // The page goes out whole now: its content and its own object; the
        // file keeps only the page's number for the page tree.
        const int contentObject = m_nextObject++;
        m_file.stream(contentObject, QByteArray(), deflate(page.content), true);
        page.content = QByteArray();
        const int pageObject = m_nextObject++;
        QByteArray box;
        num(box, 0);
        num(box, 0);
        num(box, page.points.width());
        num(box, page.points.height());
        m_file.dictionary(pageObject, "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [" + box.trimmed() +
                                          "] /Resources " + ref(resources) + " /Contents " + ref(contentObject) + " >>");
        m_pageObjects.push_back(pageObject);
        if (m_file.out.size() > (1 << 18))
            m_file.flush();
    }

    void forgetStyle()
    {
        m_directStroke.reset();
        m_strokeColor.reset();
        m_fillColor.reset();
        m_lineStyle.clear();
    }

    // Operations under a transform other than the identity get it as a
    // matrix of their own; pens scale with it, as the painter means.
    void beginOp()
    {
        // Goes in pairs with endOp and is not nested, since a single flag records whether a matrix
        // is open.
        m_opTransformed = !m_matrix.isIdentity();
        if (!m_opTransformed)
            return;
        c().append("q ");
        matrix(m_matrix);
        c().append("cm\n");
    }

    void endOp()
    {
        if (!m_opTransformed)
            return;
        c().append("Q\n");
        m_opTransformed = false;
        // Q brings back the colours from before beginOp, so what was set in between no longer
        // counts.
        forgetStyle();
    }

    void matrix(const QTransform& m)
    {
        // Both Qt and PDF multiply row vectors, so the six values go over in this order without
        // transposing.
        num(c(), m.m11());
        num(c(), m.m12());
        num(c(), m.m21());
        num(c(), m.m22());
        num(c(), m.dx());
        num(c(), m.dy());
    }

    void color(const QColor& color, const char* gray, const char* rgb)
    {
        const QColor rgbColor = color.toRgb();
        // Equal parts take the short grey operator: black becomes "0 g" instead of "0 0 0 rg".
        if (rgbColor.red() == rgbColor.green() && rgbColor.green() == rgbColor.blue()) {
            num(c(), rgbColor.redF());
            c().append(gray);
        } else {
            num(c(), rgbColor.redF());
            num(c(), rgbColor.greenF());
            num(c(), rgbColor.blueF());
            c().append(rgb);
        }
    }

    void setFill(const QColor& col)
    {
        const QRgb v = col.rgb();
        // Text in one colour thus writes that colour once, not for every piece.
        if (m_fillColor == v)
            return;
        m_fillColor = v;
        color(col, "g\n", "rg\n");
    }

    void setStroke()
    {
        m_directStroke.reset();
        const QRgb v = m_pen.color().rgb();
        if (m_strokeColor != v) {
            m_strokeColor = v;
            color(m_pen.color(), "G\n", "RG\n");
        }
        QByteArray style;
        const double width = m_pen.widthF();
        // A cosmetic pen keeps its width in device pixels (at least one)
        // whatever the transform; the stroke is drawn under it, so undo its scale.
        double w = width;
        if (m_pen.isCosmetic()) {
            const double det = std::abs(m_matrix.m11() * m_matrix.m22() - m_matrix.m12() * m_matrix.m21());
            w = std::max(width, 1.0) / (m_opTransformed && det > 1e-12 ? std::sqrt(det) : 1.0);
        }
        num(style, w);
        style.append("w ");
        style.append(m_pen.capStyle() == Qt::FlatCap ? "0" : m_pen.capStyle() == Qt::RoundCap ? "1" : "2");
        style.append(" J ");
        style.append(m_pen.joinStyle() == Qt::MiterJoin || m_pen.joinStyle() == Qt::SvgMiterJoin ? "0"
                     : m_pen.joinStyle() == Qt::RoundJoin                                    ? "1"
                                                                                             : "2");
        style.append(" j ");
        if (m_pen.joinStyle() == Qt::MiterJoin || m_pen.joinStyle() == Qt::SvgMiterJoin) {
            num(style, std::max(1.0, m_pen.miterLimit()));
            style.append("M ");
        }
        style.append('[');
        if (m_pen.style() != Qt::SolidLine) {
            const double unit = std::max(w, 1.0);
            for (double d : m_pen.dashPattern())
                num(style, d * unit);
        }
        style.append("] ");
        num(style, m_pen.style() != Qt::SolidLine ? m_pen.dashOffset() * std::max(w, 1.0) : 0);
        style.append("d\n");
        if (style != m_lineStyle) {
            m_lineStyle = style;
            c().append(style);
        }
    }

    void pathOps(const QPainterPath& path)
    {
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element& e = path.elementAt(i);
            switch (e.type) {
            case QPainterPath::MoveToElement:
                point(e);
                c().append("m\n");
                break;
            case QPainterPath::LineToElement:
                point(e);
                c().append("l\n");
                break;
            case QPainterPath::CurveToElement:
                point(e);
                // Qt stores a cubic curve as three elements, the first control point here and the
                // rest as data elements. They are read together, and the index then skips the two.
                point(path.elementAt(i + 1));
                point(path.elementAt(i + 2));
                c().append("c\n");
                i += 2;
                break;
            case QPainterPath::CurveToDataElement:
                break;
            }
        }
    }

    void paintPath(const QPainterPath& path, bool closedFill, bool wrap = true)
    {
        // closedFill is false for a polyline, which must not be filled whatever the brush.
        const bool fill = closedFill && hasBrush(), stroke = hasPen();
        if (path.isEmpty() || (!fill && !stroke))
            return;
        if (wrap)
            beginOp();
        if (fill)
            setFill(m_brush.color());
        if (stroke)
            setStroke();
        pathOps(path);
        const bool evenOdd = path.fillRule() == Qt::OddEvenFill;
        // The starred operators fill by the odd-even rule, the plain ones by winding.
        c().append(fill && stroke ? (evenOdd ? "B*\n" : "B\n") : fill ? (evenOdd ? "f*\n" : "f\n") : "S\n");
        if (wrap)
            endOp();
    }

    void setClip(Qt::ClipOperation op, const QPainterPath& logical)
    {
        // Kept in device pixels from the moment it is set, so a later transform does not move the
        // clip. It is also written outside an operation's own matrix for that reason.
        const QPainterPath path = m_matrix.map(logical);
        if (op == Qt::NoClip) {
            m_clip.reset();
        } else if (op == Qt::ReplaceClip || !m_clip) {
            // Also taken when there was no clip before, as there is nothing to intersect with.
            m_clip = path;
        } else {
            m_clip = m_clip->intersected(path);
        }
    }

    // A PDF clip only narrows within its saved state: start afresh.
    void writeClip()
    {
        // Q drops the old clip along with the colours set under it, and q opens a fresh level for
        // the new one. This fits just between operations, when no beginOp matrix is open.
        c().append("Q\nq\n");
        forgetStyle();
        writeClipPath();
    }

    void writeClipPath()
    {
        if (!m_clipEnabled || !m_clip)
            return;
        // An enabled clip without area hides everything, so a rectangle of no size is set instead
        // of leaving the clip out. The n ends the path without painting it.
        if (m_clip->isEmpty()) {
            c().append("0 0 0 0 re W n\n");
            return;
        }
        pathOps(*m_clip);
        c().append(m_clip->fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n");
    }

    // The pointer is into a vector and lasts until another font is added, so callers keep the
    // index instead. Null means the face cannot be embedded.
    FontUse* fontOf(const QRawFont& raw)
    {
        // A face is looked up once a file: by its names here, by its tables
        // across files.
        const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName() + QLatin1Char('\n') +
                            QString::number(raw.weight()) + QLatin1Char('\n') + QString::number(int(raw.style()));
        // Size is not in the key, so 8 and 10 point text of one face share a font. A face without
        // a usable font is stored as -1 and not tried again.
        if (auto known = m_fontByFace.constFind(key); known != m_fontByFace.constEnd())
            return *known < 0 ? nullptr : &m_fonts[size_t(*known)];
        FontUse* use = newFontUse(raw);
        m_fontByFace.insert(key, use ? use->index : -1);
        return use;
    }

    FontUse* newFontUse(const QRawFont& raw)
    {
        std::shared_ptr<const TrueTypeFace> face = TrueTypeFace::of(raw);
        // A face whose licence forbids embedding a subset is drawn as shapes.
        if (!face || !TrueTypeFace::subsetMayBeEmbedded(face->fsType))
            return nullptr;
        for (FontUse& f : m_fonts)
            if (f.face == face)
                return &f;
        FontUse use;
        use.face = face;
        use.index = int(m_fonts.size());
        use.id(0); // .notdef is always there
        m_fonts.push_back(std::move(use));
        return &m_fonts.back();
    }

    // One text object per run: glyph codes in TJ, each placed where the
    // layout put it (the gaps written where the advance differs).
    void writeGlyphs(FontUse& font, double pixelSize, const QList<quint32>& glyphs, const QList<QPointF>& positions,
                     const QPointF& origin)
    {
        if (glyphs.isEmpty() || pixelSize <= 0)
            return;
        QByteArray& out = c();
        out.append("BT /F" + QByteArray::number(font.index) + ' ');
        num(out, pixelSize);
        out.append("Tf\n");
        // Font units to thousandths of the font size: in a face of 2048 units an advance of 1024
        // becomes 500.
        const double perUnit = 1000.0 / font.face->unitsPerEm;
        bool open = false;
        double penX = 0, lineY = 0;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const quint32 g = glyphs[i];
            const quint16 mine = font.id(g);
            const QPointF at = origin + positions[i];
            // A glyph on another baseline needs a new text matrix, because TJ moves along the line
            // only.
            if (!open || std::abs(at.y() - lineY) > 0.001) {
                if (open)
                    out.append("] TJ\n");
                // Text space y up, drawn in our y-down space.
                out.append("1 0 0 -1 ");
                point(at);
                out.append("Tm [");
                open = true;
                lineY = at.y();
            } else {
                // TJ numbers move the pen back, in thousandths of the font size. At 20 pixels, a
                // pen at 50 and a glyph wanted at 49 give 50, and 50 / 1000 * 20 is the one pixel
                // back.
                const double gap = (penX - at.x()) * 1000.0 / pixelSize;
                if (std::abs(gap) > 0.05) {
                    out.append(' ');
                    num(out, gap);
                }
            }
            out.append('<');
            hex4(out, mine);
            out.append('>');
            // Advances are rounded exactly as for the /W widths in writeFile, so this follows
            // where a reader's pen will be. Changing the rounding in one place alone would shift
            // the text.
            penX = at.x() + std::round(font.face->advance(g) * perUnit) * pixelSize / 1000.0;
        }
        out.append("] TJ ET\n");
    }

    // A one-bit image in black and white (a code's modules) is taken as it
    // is: DeviceGray one bit a pixel, 1 white, or the other way round.
    static bool monoBits(const QImage& image, ImageUse& use)
    {
        // Each refusal comes before the first write to use, so the caller can go on with other
        // sample formats.
        if (image.format() != QImage::Format_Mono && image.format() != QImage::Format_MonoLSB)
            return false;
        // Brings the least-significant-bit-first format to the order PDF reads, where the first
        // pixel is the highest bit.
        const QImage mono = image.convertToFormat(QImage::Format_Mono);
        if (mono.colorCount() != 2)
            return false;
        const QRgb zero = mono.color(0) | 0xff000000u, one = mono.color(1) | 0xff000000u;
        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        if (!((zero == black && one == white) || (zero == white && one == black)))
            return false;
        use.gray = true;
        use.bits = 1;
        use.inverted = zero == white;
        // PDF rows end on a whole byte, QImage's on a multiple of four: 21 pixels take 3 bytes
        // here and 4 in the image, so rows are copied one at a time.
        const int packed = (mono.width() + 7) / 8;
        QByteArray raw;
        raw.reserve(packed * mono.height());
        for (int y = 0; y < mono.height(); ++y)
            raw.append(reinterpret_cast<const char*>(mono.constScanLine(y)), packed);
        use.data = deflate(raw);
        return true;
    }

    static bool blackAndWhite(const QImage& gray)
    {
        // Expects one byte a pixel and stops at the first shade between black and white.
        for (int y = 0; y < gray.height(); ++y) {
            const uchar* row = gray.constScanLine(y);
            for (int x = 0; x < gray.width(); ++x)
                if (row[x] != 0 && row[x] != 255)
                    return false;
        }
        return true;
    }

    const ImageUse& imageOf(const QImage& image, const QRectF& sr)
    {
        const bool smooth = m_hints & QPainter::SmoothPixmapTransform;
        // Widened to whole pixels, then kept within the image so no samples outside it are asked
        // for.
        const QRect source = sr.toAlignedRect().intersected(image.rect());
        // Smoothing belongs to the key because it is written into the image object: one picture
        // drawn both ways needs two objects.
        const QString key = QString::number(image.cacheKey()) + QLatin1Char(' ') + QString::number(source.x()) +
                            QLatin1Char(' ') + QString::number(source.y()) + QLatin1Char(' ') +
                            QString::number(source.width()) + QLatin1Char(' ') + QString::number(source.height()) +
                            (smooth ? QLatin1String(" s") : QLatin1String(""));
        if (auto it = m_imageKeys.constFind(key); it != m_imageKeys.constEnd())
            return m_images[size_t(*it)];
        const QImage part = source == image.rect() ? image : image.copy(source);
        ImageUse use;
        use.index = int(m_images.size());
        use.width = part.width();
        use.height = part.height();
        use.interpolate = smooth;
        // Three forms from small to large: one bit as it stands, one bit after finding nothing but
        // black and white, and finally eight bits in grey or RGB.
        if (!monoBits(part, use)) {
            use.gray = part.allGray();
            const QImage samples = part.convertToFormat(use.gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
            // Only black and white (a code's modules): one bit a pixel draws them the same.
            if (!(use.gray && blackAndWhite(samples) &&
                  monoBits(samples.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither), use))) {
                // Row padding is left out here too: 10 RGB pixels are 30 bytes, while the image
                // keeps 32 for them.
                const int rowBytes = use.width * (use.gray ? 1 : 3);
                QByteArray raw;
                raw.reserve(rowBytes * use.height);
                for (int y = 0; y < use.height; ++y)
                    raw.append(reinterpret_cast<const char*>(samples.constScanLine(y)), rowBytes);
                use.data = deflate(raw);
            }
        }
        if (part.hasAlphaChannel()) {
            const QImage alpha = part.convertToFormat(QImage::Format_Alpha8);
            QByteArray a;
            a.reserve(use.width * use.height);
            // An alpha channel that is 255 throughout is dropped, which saves the second object.
            bool opaque = true;
            for (int y = 0; y < use.height; ++y) {
                const char* row = reinterpret_cast<const char*>(alpha.constScanLine(y));
                a.append(row, use.width);
                for (int x = 0; x < use.width && opaque; ++x)
                    opaque = uchar(row[x]) == 255;
            }
            if (!opaque)
                use.alpha = deflate(a);
        }
        m_imageKeys.insert(key, use.index);
        m_images.push_back(std::move(use));
        // Valid until the next image is added, since the vector may then move its contents.
        return m_images.back();
    }

    // ------------------------------------------------------------ the file

    // The file as it is written: a page's content goes out when the page
    // ends, the rest (fonts, images, the page tree) when the painter ends.
    struct Writer {
        QIODevice* device = nullptr;
        QByteArray out;
        qint64 flushed = 0;
        bool failed = false;
        // Indexed by object number. Entry 0 stands for the head of the free list, which is no real
        // object.
        std::vector<qint64> offsets{0};

        void object(int n)
        {
            if (int(offsets.size()) <= n)
                offsets.resize(size_t(n) + 1, 0);
            // What has gone to the device plus what still waits gives the place in the file.
            // Objects may come in any number order, as gaps are filled with zero until their turn.
            offsets[size_t(n)] = flushed + out.size();
            out.append(QByteArray::number(n) + " 0 obj\n");
        }
        void flush()
        {
            if (out.isEmpty())
                return;
            // A short write is remembered and the work goes on; writeFile reports it at the end.
            if (device->write(out) != out.size())
                failed = true;
            flushed += out.size();
            out.clear();
        }
        void dictionary(int n, const QByteArray& body)
        {
            object(n);
            out.append(body);
            out.append("\nendobj\n");
        }
        void stream(int n, const QByteArray& dict, const QByteArray& data, bool deflated)
        {
            object(n);
            // dict holds the entries without the outer brackets, starting with a space. The length
            // is that of the data as stored, after compression.
            out.append("<<" + dict + " /Length " + QByteArray::number(data.size()) +
                       (deflated ? " /Filter /FlateDecode" : "") + ">>\nstream\n");
            out.append(data);
            out.append("\nendstream\nendobj\n");
        }
    };

    static QByteArray ref(int n) { return QByteArray::number(n) + " 0 R"; }

    // Subset fonts' names start with a tag of six capitals, here from the
    // glyphs they hold.
    static QByteArray subsetTag(const FontUse& f)
    {
        // Name and glyph numbers decide the tag, so the same subset gets the same one. A hash byte
        // of 200 gives 200 % 26 = 18, the letter S.
        QCryptographicHash hash(QCryptographicHash::Md5);
        hash.addData(f.face->postScriptName.toLatin1());
        for (quint32 g : f.glyphs)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&g), sizeof g));
        const QByteArray h = hash.result();
        QByteArray tag;
        for (int i = 0; i < 6; ++i)
            tag.append(char('A' + uchar(h[i]) % 26));
        return tag;
    }

    // Lets a reader copy and search the text, since the codes on the page are just glyph numbers.
    // If glyph 5 stands for "Ж", the line is <0005> <0416>.
    static QByteArray toUnicodeCMap(const FontUse& f)
    {
        QByteArray out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                         "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                         "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        auto it = f.unicode.begin();
        while (it != f.unicode.end()) {
            int n = 0;
            QByteArray block;
            // A block may hold at most 100 entries, so 250 glyphs are written as 100, 100 and 50.
            for (; it != f.unicode.end() && n < 100; ++it, ++n) {
                block.append('<');
                hex4(block, it->first);
                block.append("> <");
                for (QChar ch : it->second)
                    hex4(block, ch.unicode());
                block.append(">\n");
            }
            out.append(QByteArray::number(n) + " beginbfchar\n" + block + "endbfchar\n");
        }
        out.append("endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
        return out;
    }

    bool writeFile()
    {
        Writer& w = m_file;
        int next = m_nextObject;
        const int firstFont = next;
        next += 5 * int(m_fonts.size());
        const int firstImage = next;

        w.dictionary(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
        QByteArray kids;
        for (int page : m_pageObjects)
            kids.append(ref(page) + ' ');
        w.dictionary(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(m_pageObjects.size()) + " >>");
        const QDateTime now = Clock::instance().now();
        w.dictionary(info, "<< /Title " + textString(m_writer->title()) + " /Creator " + textString(m_writer->creator()) +
                               " /Producer " + textString(QStringLiteral("ZKR 10 Касса, Qt ") + QString::fromLatin1(qVersion())) +
                               " /CreationDate " + pdfDate(now) + " >>");

        // Image objects follow the fonts: one each, two with a soft mask.
        std::vector<int> imageObject;
        {
            int n = firstImage;
            for (const ImageUse& im : m_images) {
                imageObject.push_back(n);
                n += im.alpha.isEmpty() ? 1 : 2;
            }
        }
        QByteArray res = "<< /ProcSet [/PDF /Text /ImageB /ImageC]";
        if (!m_fonts.empty()) {
            res.append(" /Font <<");
            for (const FontUse& f : m_fonts)
                res.append(" /F" + QByteArray::number(f.index) + ' ' + ref(firstFont + 5 * f.index));
            res.append(" >>");
        }
        if (!m_images.empty() || !m_later.empty()) {
            res.append(" /XObject <<");
            for (const ImageUse& im : m_images)
                res.append(" /Im" + QByteArray::number(im.index) + ' ' + ref(imageObject[size_t(im.index)]));
            for (size_t i = 0; i < m_later.size(); ++i)
                res.append(" /L" + QByteArray::number(qsizetype(i)) + ' ' + ref(m_later[i].object));
            res.append(" >>");
        }
        res.append(" >>");
        w.dictionary(resources, res);

        for (const FontUse& f : m_fonts) {
            const int type0 = firstFont + 5 * f.index, cid = type0 + 1, descriptor = type0 + 2, file = type0 + 3,
                      toUnicode = type0 + 4;
            const TrueTypeFace& face = *f.face;
            const QByteArray name = "/" + subsetTag(f) + "+" + face.postScriptName.toLatin1();
            const double perUnit = 1000.0 / face.unitsPerEm;
            w.dictionary(type0, "<< /Type /Font /Subtype /Type0 /BaseFont " + name +
                                    " /Encoding /Identity-H /DescendantFonts [" + ref(cid) + "] /ToUnicode " +
                                    ref(toUnicode) + " >>");
            QByteArray widths = "0 [";
            for (quint32 g : f.glyphs)
                widths.append(QByteArray::number(std::lround(face.advance(g) * perUnit)) + ' ');
            widths.append(']');
            w.dictionary(cid, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + name +
                                  " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                                  " /FontDescriptor " +
                                  ref(descriptor) + " /CIDToGIDMap /Identity /W [" + widths.trimmed() + "] >>");
            QByteArray d = "<< /Type /FontDescriptor /FontName " + name + " /Flags " +
                           QByteArray::number(4 | (face.fixedPitch ? 1 : 0) | (face.italicAngle != 0 ? 64 : 0)) +
                           " /FontBBox [";
            num(d, face.xMin * perUnit);
            num(d, face.yMin * perUnit);
            num(d, face.xMax * perUnit);
            num(d, face.yMax * perUnit);
            d.append("] /ItalicAngle ");
            num(d, face.italicAngle);
            d.append("/Ascent ");
            num(d, face.ascent * perUnit);
            d.append("/Descent ");
            num(d, face.descent * perUnit);
            d.append("/CapHeight ");
            num(d, face.capHeight * perUnit);
            d.append("/StemV 80 /FontFile2 " + ref(file) + " >>");
            w.dictionary(descriptor, d);
            const QByteArray program = face.subset(f.glyphs);
            w.stream(file, " /Length1 " + QByteArray::number(program.size()), deflate(program), true);
            w.stream(toUnicode, QByteArray(), deflate(toUnicodeCMap(f)), true);
        }

        for (const ImageUse& im : m_images) {
            const int n = imageObject[size_t(im.index)];
            QByteArray dict = " /Type /XObject /Subtype /Image /Width " + QByteArray::number(im.width) + " /Height " +
                              QByteArray::number(im.height) + " /ColorSpace " +
                              (im.gray ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent " + QByteArray::number(im.bits) + " /Interpolate " +
                              (im.interpolate ? "true" : "false");
            if (im.inverted)
                dict.append(" /Decode [1 0]");
            if (!im.alpha.isEmpty())
                dict.append(" /SMask " + ref(n + 1));
            w.stream(n, dict, im.data, true);
            if (!im.alpha.isEmpty())
                w.stream(n + 1,
                         " /Type /XObject /Subtype /Image /Width " + QByteArray::number(im.width) + " /Height " +
                             QByteArray::number(im.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                         im.alpha, true);
        }

        // A place never drawn stays empty.
        for (const Later& later : m_later)
            if (!later.written)
                w.stream(later.object, " /Type /XObject /Subtype /Form /BBox [0 0 1 1]", QByteArray(), false);

        const qint64 xref = w.flushed + w.out.size();
        const int size = int(w.offsets.size());
        w.out.append("xref\n0 " + QByteArray::number(size) + "\n0000000000 65535 f \n");
        for (int i = 1; i < size; ++i)
            w.out.append(QByteArray::number(w.offsets[size_t(i)]).rightJustified(10, '0') + " 00000 n \n");
        const QByteArray id = QCryptographicHash::hash(m_writer->title().toUtf8() + now.toString(Qt::ISODateWithMs).toLatin1() +
                                                           QByteArray::number(xref),
                                                       QCryptographicHash::Md5)
                                  .toHex()
                                  .toUpper();
        w.out.append("trailer\n<< /Size " + QByteArray::number(size) + " /Root " + ref(catalog) + " /Info " + ref(info) +
                     " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
        w.flush();
        return !w.failed;
    }

    // Objects 1 to 4: catalog, page tree, document info, the shared resources.
    static constexpr int catalog = 1, pages = 2, info = 3, resources = 4, kFirstFreeObject = 5;

    QPdfWriter* m_writer;
    QIODevice* m_out;
    Writer m_file;
    int m_nextObject = kFirstFreeObject;
    Page m_page;                   // the page being drawn
    std::vector<int> m_pageObjects; // the pages written, in order
    std::vector<Later> m_later;
    int m_drawingLater = -1;
    std::tuple<std::optional<QRgb>, std::optional<QRgb>, QByteArray> m_pageStyle;
    std::vector<FontUse> m_fonts;
    std::vector<ImageUse> m_images;
    QHash<QString, int> m_imageKeys;
    struct PlainFont {
        QRawFont raw;
        int font = -1; // in m_fonts, or none: shaped every time
    };
    QHash<QString, PlainFont> m_plainFonts; // by QFont::key()
    QFont m_lastPlainFont;
    const PlainFont* m_lastPlain = nullptr;
    QHash<QString, int> m_fontByFace;       // m_fonts' index, -1 for none
    QHash<QString, Shaped> m_shaped;        // by font key and text
    QHash<LineKey, PreparedLine> m_lines;

    QTransform m_matrix;
    QPen m_pen;
    QBrush m_brush;
    QPainter::RenderHints m_hints;
    bool m_clipEnabled = false;
    // No value means no clip at all, while an empty path means that nothing may show.
    std::optional<QPainterPath> m_clip;
    // Set between beginOp and endOp when the operation has a matrix of its own.
    bool m_opTransformed = false;

    // What the content stream has set since its state was last restored.
    std::optional<QRgb> m_strokeColor, m_fillColor;
    QByteArray m_lineStyle;
    std::optional<double> m_directStroke; // the stroke style strokeRect set last, while it holds
};

ReportPdfWriter::ReportPdfWriter(QIODevice* device)
    : QPdfWriter(device), m_engine(std::make_unique<ReportPdfEngine>(this, device))
{
}

// Defined here because deleting the engine needs its full class, which exists in this source
// alone.
ReportPdfWriter::~ReportPdfWriter() = default;

bool ReportPdfWriter::newPage()
{
    // Goes to this engine instead of the base class's, so that the page break lands in the file
    // being written here.
    return m_engine->newPage();
}

void ReportPdfWriter::strokeRect(const QRectF& rect, double width)
{
    if (m_engine->isActive())
        m_engine->strokeRect(rect, width);
}

bool ReportPdfWriter::drawLine(const QPointF& boxTopLeft, const QString& text, const QFont& font, const QSizeF& box,
                               Qt::Alignment alignment, const QColor& color,
                               const std::function<std::optional<QGlyphRun>()>& layout)
{
    return m_engine->isActive() && m_engine->drawLine(boxTopLeft, text, font, box, alignment, color, layout);
}

int ReportPdfWriter::reserveLater()
{
    return m_engine->reserveLater();
}

bool ReportPdfWriter::beginLater(int place)
{
    return m_engine->beginLater(place);
}

void ReportPdfWriter::endLater()
{
    m_engine->endLater();
}

QPaintEngine* ReportPdfWriter::paintEngine() const
{
    // QPainter asks for this when it begins, and it is how the drawing reaches ReportPdfEngine
    // instead of Qt's engine.
    return m_engine.get();
}
