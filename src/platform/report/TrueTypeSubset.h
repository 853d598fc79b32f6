#pragma once
#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QRawFont;

// The tables of one TrueType face a PDF needs, read once per face for the
// life of the program (faces are not taken away while it runs).
struct TrueTypeFace {
    QByteArray head, hhea, maxp, loca, glyf, hmtx, cvt, fpgm, prep, os2, name, post;
    QString postScriptName;
    int unitsPerEm = 1000;
    int glyphCount = 0;
    int hMetricCount = 0;
    bool longLoca = false;
    // Font units.
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int ascent = 0, descent = 0, capHeight = 0;
    double italicAngle = 0;
    bool fixedPitch = false;
    // The font's embedding permission (OS/2 fsType); 0, installable, when
    // the face has no OS/2 table.
    quint16 fsType = 0;

    // Whether a subset of these outlines may go into a document: not a
    // restricted licence, nor a face that forbids subsetting or allows
    // bitmaps only. A face that may not is drawn as shapes instead.
    static bool subsetMayBeEmbedded(quint16 fsType);

    // Null when the font is not TrueType outlines (no glyf/loca) or its
    // tables are damaged.
    static std::shared_ptr<const TrueTypeFace> of(const QRawFont& font);

    // Advance of a glyph in font units.
    int advance(quint32 glyph) const;
    // The glyph ids its composite parts name (none for a simple glyph).
    std::vector<quint32> components(quint32 glyph) const;
    // A TrueType font program of these glyphs only, numbered in the order
    // given: glyphs[i] becomes glyph i (glyphs[0] should be 0, .notdef).
    // Every part a composite names must be in the list.
    QByteArray subset(const std::vector<quint32>& glyphs) const;

private:
    // Byte range of a glyph's outline in glyf; empty for none or out of range.
    bool glyphRange(quint32 glyph, quint32& begin, quint32& end) const;
};
