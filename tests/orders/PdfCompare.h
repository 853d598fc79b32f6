#pragma once
// Our PDF writer held against Qt's: the same painting through both, their
// pages rendered by pdftoppm and their texts read by pdftotext.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

using Painting = std::function<void(QPainter&, QPagedPaintDevice&)>;

// Paints through the writer given (ours or Qt's) at 600 dpi, the paper's
// top-left corner the origin, as reports are written.
template <class Writer>
bool writePainting(const Painting& paint, QPageLayout layout, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Writer writer(&file);
    writer.setResolution(600);
    layout.setMode(QPageLayout::FullPageMode);
    writer.setPageLayout(layout);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setRenderHint(QPainter::Antialiasing, true);
    paint(painter, writer);
    painter.end();
    return file.error() == QFileDevice::NoError;
}

inline QList<QImage> rasterizedPages(const QString& pdf, int dpi)
{
    QTemporaryDir dir;
    QProcess ppm;
    ppm.start("pdftoppm", {"-r", QString::number(dpi), "-gray", "-png", pdf, dir.filePath("page")});
    // A warning from poppler is a fault in the file, even when it renders.
    if (!ppm.waitForFinished(60000) || ppm.exitCode() != 0 || !ppm.readAllStandardError().isEmpty())
        return {};
    QList<QImage> pages;
    // page-1.png or page-01.png…: as many digits as the last page number has
    const QStringList names = QDir(dir.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    for (const QString& name : names)
        pages << QImage(dir.filePath(name)).convertToFormat(QImage::Format_Grayscale8);
    return pages;
}

// Each pixel the mean of its 3×3 neighbourhood: two renderers' anti-aliased
// edges agree within that, a stem out of place by a pixel does not.
inline QImage softened(const QImage& gray)
{
    QImage out(gray.size(), QImage::Format_Grayscale8);
    const int w = gray.width(), h = gray.height();
    for (int y = 0; y < h; ++y) {
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                if (y + dy < 0 || y + dy >= h)
                    continue;
                const uchar* row = gray.constScanLine(y + dy);
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < w) {
                        sum += row[x + dx];
                        ++n;
                    }
            }
            o[x] = uchar(sum / n);
        }
    }
    return out;
}

// Of the pixels inked on either page (darker than mid-grey), the share that
// differ by more than a quarter of the grey scale once both are softened.
inline double differingShare(const QImage& first, const QImage& second)
{
    if (first.size() != second.size() || first.isNull())
        return 1;
    const QImage a = softened(first), b = softened(second);
    qint64 differing = 0, inked = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        const uchar* p0 = first.constScanLine(y);
        const uchar* q0 = second.constScanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            inked += p0[x] < 128 || q0[x] < 128;
            differing += std::abs(int(p[x]) - int(q[x])) > 64;
        }
    }
    return inked ? double(differing) / double(inked) : 0;
}

inline QString pdfRawText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Empty when the two files look and read alike, else what differs.
inline QString pdfDifference(const QString& ours, const QString& qts, int dpi = 150, double share = 0.005)
{
    const QString a = pdfRawText(ours), b = pdfRawText(qts);
    if (a != b)
        return QStringLiteral("text differs:\n%1\n-- against --\n%2").arg(a, b);
    const QList<QImage> mine = rasterizedPages(ours, dpi), theirs = rasterizedPages(qts, dpi);
    if (mine.isEmpty() || mine.size() != theirs.size())
        return QStringLiteral("pages: %1 against %2 (or pdftoppm complained)").arg(mine.size()).arg(theirs.size());
    for (int i = 0; i < mine.size(); ++i) {
        const double d = differingShare(mine[i], theirs[i]);
        if (d >= share)
            return QStringLiteral("page %1: %2 of the inked pixels differ").arg(i + 1).arg(d);
    }
    return QString();
}
