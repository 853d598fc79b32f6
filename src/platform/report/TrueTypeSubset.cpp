#include "TrueTypeSubset.h"

#include <QHash>
#include <QMutex>
#include <QRawFont>

#include <algorithm>
#include <vector>

namespace {

// Big-endian: the bytes 01 F4 read as 500. A read outside the table gives 0, so parsers of short
// tables see zeros.
quint16 u16(const QByteArray& t, int at)
{
    if (at < 0 || at + 2 > t.size())
        return 0;
    const auto* p = reinterpret_cast<const uchar*>(t.constData()) + at;
    return quint16((p[0] << 8) | p[1]);
}

qint16 s16(const QByteArray& t, int at)
{
    return qint16(u16(t, at));
}

quint32 u32(const QByteArray& t, int at)
{
    return (quint32(u16(t, at)) << 16) | u16(t, at + 2);
}

// Overwrites in place, so both bytes must already exist in t; append16 is the one that grows the
// array.
void put16(QByteArray& t, int at, quint16 v)
{
    t[at] = char(v >> 8);
    t[at + 1] = char(v & 0xff);
}

void put32(QByteArray& t, int at, quint32 v)
{
    put16(t, at, quint16(v >> 16));
    put16(t, at + 2, quint16(v & 0xffff));
}

void append16(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

void append32(QByteArray& out, quint32 v)
{
    append16(out, quint16(v >> 16));
    append16(out, quint16(v & 0xffff));
}

// Sums big-endian 32-bit words, wrapping on overflow. A short tail is filled with zero bytes, so
// 00 00 00 01 02 gives 1 + 0x02000000 = 0x02000001. The sum therefore equals that of the padded
// table subset writes.
quint32 checksum(const QByteArray& t)
{
    quint32 sum = 0;
    const int whole = t.size() & ~3;
    for (int i = 0; i < whole; i += 4)
        sum += u32(t, i);
    if (whole < t.size()) {
        quint32 last = 0;
        for (int i = whole; i < whole + 4; ++i)
            last = (last << 8) | (i < t.size() ? uchar(t[i]) : 0);
        sum += last;
    }
    return sum;
}

// Reads exactly four characters, which is why "cvt " needs its trailing blank. "head" gives
// 0x68656164.
quint32 tag(const char* s)
{
    return (quint32(uchar(s[0])) << 24) | (quint32(uchar(s[1])) << 16) | (quint32(uchar(s[2])) << 8) | uchar(s[3]);
}

// nameID 6 from the name table: Windows Unicode first, then Macintosh Roman.
QString nameFromTable(const QByteArray& name)
{
    const int count = u16(name, 2);
    const int strings = u16(name, 4);
    QString mac;
    for (int i = 0; i < count; ++i) {
        // Records of 12 bytes follow a 6-byte header, so record 2 starts at byte 30.
        const int r = 6 + i * 12;
        const int platform = u16(name, r), encoding = u16(name, r + 2), id = u16(name, r + 6);
        const int length = u16(name, r + 8), offset = strings + u16(name, r + 10);
        if (id != 6 || offset + length > name.size())
            continue;
        if (platform == 3 && (encoding == 1 || encoding == 0)) {
            QString s;
            // Windows names are big-endian UTF-16, two bytes per unit. The first match returns at
            // once, while a Macintosh name is only kept in case no Windows one follows.
            for (int k = 0; k + 1 < length; k += 2)
                s.append(QChar(u16(name, offset + k)));
            return s;
        }
        if (platform == 1 && mac.isEmpty())
            mac = QString::fromLatin1(name.constData() + offset, length);
    }
    return mac;
}

// A PDF name may hold only regular characters.
QString cleanName(const QString& s)
{
    // Unfit characters are dropped, not replaced: "PT Sans" becomes "PTSans", and a name wholly in
    // Cyrillic becomes empty.
    QString out;
    for (QChar c : s)
        if (c.unicode() > 32 && c.unicode() < 127 && !QStringLiteral("()<>[]{}/%#").contains(c))
            out.append(c);
    return out;
}

} // namespace

bool TrueTypeFace::subsetMayBeEmbedded(quint16 fsType)
{
    // Bits 0-3 are the usage level: 2 alone is "restricted licence", no
    // embedding at all; 0 (installable), 4 (preview and print) and 8
    // (editable) allow it. 0x100: no subsetting; 0x200: bitmaps only.
    if ((fsType & 0x000f) == 0x0002)
        return false;
    return (fsType & 0x0300) == 0;
}

std::shared_ptr<const TrueTypeFace> TrueTypeFace::of(const QRawFont& font)
{
    if (!font.isValid())
        return nullptr;
    const QByteArray head = font.fontTable("head");
    // Family and style can be shared by two files; their head tables (dates,
    // checksum) tell them apart.
    const QString key = font.familyName() + QLatin1Char('\n') + font.styleName() + QLatin1Char('\n') +
                        QString::number(font.weight()) + QLatin1Char('\n') + QString::number(int(font.style())) +
                        QLatin1Char('\n') + QString::fromLatin1(head.toHex());
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const TrueTypeFace>> faces;
    QMutexLocker lock(&mutex);
    if (auto it = faces.constFind(key); it != faces.constEnd())
        return *it;

    auto face = std::make_shared<TrueTypeFace>();
    face->head = head;
    face->hhea = font.fontTable("hhea");
    face->maxp = font.fontTable("maxp");
    face->loca = font.fontTable("loca");
    face->glyf = font.fontTable("glyf");
    face->hmtx = font.fontTable("hmtx");
    face->cvt = font.fontTable("cvt ");
    face->fpgm = font.fontTable("fpgm");
    face->prep = font.fontTable("prep");
    face->os2 = font.fontTable("OS/2");
    face->name = font.fontTable("name");
    face->post = font.fontTable("post");
    std::shared_ptr<const TrueTypeFace> result;
    if (head.size() >= 54 && face->hhea.size() >= 36 && face->maxp.size() >= 6 && !face->loca.isEmpty() &&
        !face->glyf.isEmpty() && !face->hmtx.isEmpty()) {
        face->unitsPerEm = std::max<int>(16, u16(head, 18));
        face->xMin = s16(head, 36);
        face->yMin = s16(head, 38);
        face->xMax = s16(head, 40);
        face->yMax = s16(head, 42);
        face->longLoca = s16(head, 50) == 1;
        face->glyphCount = u16(face->maxp, 4);
        face->ascent = s16(face->hhea, 4);
        face->descent = s16(face->hhea, 6);
        face->hMetricCount = u16(face->hhea, 34);
        const QByteArray& os2 = face->os2;
        face->capHeight = u16(os2, 0) >= 2 && os2.size() >= 90 ? s16(os2, 88) : face->ascent;
        face->fsType = u16(os2, 8);
        const QByteArray& post = face->post;
        face->italicAngle = post.size() >= 16 ? double(qint32(u32(post, 4))) / 65536.0 : 0;
        face->fixedPitch = post.size() >= 16 && u32(post, 12) != 0;
        face->postScriptName = cleanName(nameFromTable(face->name));
        if (face->postScriptName.isEmpty())
            face->postScriptName = cleanName(font.familyName() + QLatin1Char('-') + font.styleName());
        const int locaEntries = face->loca.size() / (face->longLoca ? 4 : 2);
        if (face->glyphCount > 0 && locaEntries > face->glyphCount && face->hMetricCount > 0 &&
            face->hmtx.size() >= face->hMetricCount * 4)
            result = face;
    }
    faces.insert(key, result);
    return result;
}

int TrueTypeFace::advance(quint32 glyph) const
{
    // Glyphs past the last full metric share its advance: with 3 metrics, glyph 10 uses entry 2.
    const int i = int(std::min<quint32>(glyph, quint32(hMetricCount - 1)));
    return u16(hmtx, i * 4);
}

bool TrueTypeFace::glyphRange(quint32 glyph, quint32& begin, quint32& end) const
{
    if (glyph >= quint32(glyphCount))
        return false;
    if (longLoca) {
        begin = u32(loca, int(glyph) * 4);
        end = u32(loca, int(glyph) * 4 + 4);
    } else {
        // The short format stores half the offset, so an entry of 150 means byte 300.
        begin = quint32(u16(loca, int(glyph) * 2)) * 2;
        end = quint32(u16(loca, int(glyph) * 2 + 2)) * 2;
    }
    // Equal offsets mean a glyph without an outline, such as a blank. Reversed offsets or an end
    // beyond glyf also count as none.
    return begin < end && end <= quint32(glyf.size());
}

// Where a composite's parts name their glyphs: offsets into the glyph's data.
static std::vector<int> componentOffsets(const QByteArray& glyf, quint32 begin, quint32 end)
{
    std::vector<int> at;
    // A negative contour count marks a composite. Its parts follow the 10-byte header of count and
    // bounding box.
    if (end - begin < 10 || s16(glyf, int(begin)) >= 0)
        return at;
    int p = int(begin) + 10;
    for (;;) {
        if (p + 4 > int(end))
            return at;
        // Each part holds flags, a glyph id, two arguments (words if 0x0001 is set, else bytes)
        // and an optional scale of 2, 4 or 8 bytes. 0x0020 says another part follows. Flags 0x0021
        // thus put the next part 8 bytes on, and 0x0029 puts it 10 bytes on.
        const quint16 flags = u16(glyf, p);
        at.push_back(p + 2 - int(begin));
        p += 4 + ((flags & 0x0001) ? 4 : 2);
        if (flags & 0x0008)
            p += 2;
        else if (flags & 0x0040)
            p += 4;
        else if (flags & 0x0080)
            p += 8;
        if (!(flags & 0x0020))
            return at;
    }
}

std::vector<quint32> TrueTypeFace::components(quint32 glyph) const
{
    std::vector<quint32> out;
    quint32 begin = 0, end = 0;
    if (!glyphRange(glyph, begin, end))
        return out;
    // Lists one level only. A part can itself be composite, so a caller has to repeat this for the
    // ids it gets.
    for (int at : componentOffsets(glyf, begin, end))
        out.push_back(u16(glyf, int(begin) + at));
    return out;
}

QByteArray TrueTypeFace::subset(const std::vector<quint32>& glyphs) const
{
    // Maps old ids to positions in the list, to renumber the parts of composites.
    QHash<quint32, quint16> newId;
    for (size_t i = 0; i < glyphs.size(); ++i)
        newId.insert(glyphs[i], quint16(i));
    const int count = int(glyphs.size());
    QByteArray newGlyf, newLoca, newHmtx;
    newLoca.reserve((count + 1) * 4);
    newHmtx.reserve(count * 4);
    for (quint32 g : glyphs) {
        // Recorded before the outline is appended, so a glyph skipped below gets equal start and
        // end offsets, which is how loca marks an empty one.
        append32(newLoca, quint32(newGlyf.size()));
        const int i = int(std::min<quint32>(g, quint32(hMetricCount - 1)));
        append16(newHmtx, u16(hmtx, i * 4));
        // Past the full metrics, hmtx holds only 2-byte side bearings: with 3 metrics, glyph 5 has
        // its bearing at 3 * 4 + 2 * 2 = 16.
        append16(newHmtx, g < quint32(hMetricCount) ? u16(hmtx, int(g) * 4 + 2)
                                                    : u16(hmtx, hMetricCount * 4 + int(g - quint32(hMetricCount)) * 2));
        quint32 begin = 0, end = 0;
        if (!glyphRange(g, begin, end))
            continue;
        QByteArray data = glyf.mid(int(begin), int(end - begin));
        // The offsets are relative to the glyph's start, so those found in the original also fit
        // the copy.
        for (int at : componentOffsets(glyf, begin, end))
            put16(data, at, newId.value(u16(glyf, int(begin) + at), 0));
        newGlyf.append(data);
        while (newGlyf.size() % 4)
            newGlyf.append('\0');
    }
    append32(newLoca, quint32(newGlyf.size()));

    // The adjustment must be zero while the checksums of head and of the whole font are taken.
    QByteArray newHead = head;
    put32(newHead, 8, 0); // checkSumAdjustment, set below
    put16(newHead, 50, 1); // long offsets in loca
    QByteArray newHhea = hhea;
    // Each glyph was given a full advance and bearing pair above, so the metric count equals the
    // glyph count.
    put16(newHhea, 34, quint16(count));
    QByteArray newMaxp = maxp;
    put16(newMaxp, 4, quint16(count));
    // Glyph names would follow the old numbering: version 3 has none.
    QByteArray newPost = post.left(32);
    // Version 3 consists of the 32-byte header alone; a shorter table is left out.
    if (newPost.size() == 32)
        put32(newPost, 0, 0x00030000);
    else
        newPost.clear();

    struct Table {
        quint32 tag;
        const QByteArray* data;
    };
    // Sorted by tag, as the directory must be. OS/2, name and post are
    // not needed to draw; readers that make a system font of it want them.
    std::vector<Table> tables = {{tag("OS/2"), &os2},    {tag("cvt "), &cvt},     {tag("fpgm"), &fpgm},
                                 {tag("glyf"), &newGlyf}, {tag("head"), &newHead}, {tag("hhea"), &newHhea},
                                 {tag("hmtx"), &newHmtx}, {tag("loca"), &newLoca}, {tag("maxp"), &newMaxp},
                                 {tag("name"), &name},    {tag("post"), &newPost}, {tag("prep"), &prep}};
    // Tables the font lacks, such as cvt or fpgm, get no directory entry.
    tables.erase(std::remove_if(tables.begin(), tables.end(), [](const Table& t) { return t.data->isEmpty(); }),
                 tables.end());
    const int n = int(tables.size());
    int power = 1, log2 = 0;
    // Finds the largest power of two not above n for the directory's search fields: 12 tables give
    // 8 and 3, written as 128, 3 and 64.
    while (power * 2 <= n) {
        power *= 2;
        ++log2;
    }
    QByteArray out;
    append32(out, 0x00010000);
    append16(out, quint16(n));
    append16(out, quint16(power * 16));
    append16(out, quint16(log2));
    append16(out, quint16(n * 16 - power * 16));
    // Table data starts after the 12-byte header and 16 bytes per entry: at 204 for 12 tables.
    quint32 offset = quint32(12 + 16 * n);
    int headOffset = 0;
    for (const Table& t : tables) {
        append32(out, t.tag);
        append32(out, checksum(*t.data));
        append32(out, offset);
        append32(out, quint32(t.data->size()));
        if (t.tag == tag("head"))
            headOffset = int(offset);
        // Rounds up to match the padding written below: 54 bytes take 56. The directory still
        // records the unpadded length.
        offset += (quint32(t.data->size()) + 3) & ~3u;
    }
    for (const Table& t : tables) {
        out.append(*t.data);
        while (out.size() % 4)
            out.append('\0');
    }
    // Must come last, as it depends on all the bytes: it makes the checksum of the finished font
    // 0xB1B0AFBA.
    put32(out, headOffset + 8, 0xB1B0AFBAu - checksum(out));
    return out;
}
