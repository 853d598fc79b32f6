#include "ReportPainter.h"
#include "Report.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTextLayout>

#include <memory>
#include <vector>

namespace {

const char* const kTimes = "Times New Roman";
const char* const kLiberationSerif = "Liberation Serif";

// Line breaks in stored texts are carriage returns.
QString withLineBreaks(QString s)
{
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// A wrapped text keeps to its box: as many whole lines as fit, never a line
// cut through at the bottom edge; a longer text simply stops there.
// Paragraphs break at line breaks.
void drawWrapped(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment alignment)
{
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WordWrap);
    const double tolerance = 0.5; // device pixels of rounding

    std::vector<std::unique_ptr<QTextLayout>> layouts; // own the lines below
    std::vector<QTextLine> lines;
    double y = 0;
    bool full = false;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        auto layout = std::make_unique<QTextLayout>(paragraph, painter.font(), painter.device());
        layout->setTextOption(option);
        layout->beginLayout();
        for (;;) {
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(box.width());
            if (y + line.height() > box.height() + tolerance) {
                full = true;
                break;
            }
            line.setPosition(QPointF(0, y));
            lines.push_back(line);
            y += line.height();
        }
        layout->endLayout();
        layouts.push_back(std::move(layout));
        if (full)
            break;
    }

    double top = box.top();
    if (alignment & Qt::AlignBottom)
        top = box.bottom() - y;
    else if (alignment & Qt::AlignVCenter)
        top = box.top() + (box.height() - y) / 2;
    painter.save();
    painter.setClipRect(box);
    for (const QTextLine& line : lines)
        line.draw(&painter, QPointF(box.left(), top));
    painter.restore();
}

} // namespace

bool ensureReportFonts()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        QFont::insertSubstitution(QString::fromLatin1(kTimes), QString::fromLatin1(kLiberationSerif));
    }
    return QFontDatabase::families().contains(QString::fromLatin1(kLiberationSerif));
}

QString resolvedReportFontFamily()
{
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

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    for (const ReportElement* e : report.elements()) {
        if (!e->isEnabled())
            continue;
        const QRectF r = toDevice(e->rectMm());
        switch (e->kind()) {
        case ReportElement::Kind::Rectangle:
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
        case ReportElement::Kind::FixedLabel:
        case ReportElement::Kind::Label:
        case ReportElement::Kind::DataLabel: {
            painter.setPen(Qt::black);
            painter.setFont(e->font());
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
    printer.setPageLayout(report.page().pageLayout());
    printer.setFullPage(true);
    printer.setCopyCount(report.page().copies);
    printer.setDocName(report.name());
}

QImage renderReportToImage(const Report& report, int dpi)
{
    const QSizeF mm = report.page().paperSizeMm();
    QImage image(qRound(mm.width() / 25.4 * dpi), qRound(mm.height() / 25.4 * dpi), QImage::Format_RGB32);
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintReport(painter, report);
    painter.end();
    return image;
}

bool renderReportToPdf(const Report& report, const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QPdfWriter writer(&file);
    writer.setResolution(600);
    writer.setTitle(report.name());
    writer.setCreator(QStringLiteral("ZKR 10 Касса"));
    QPageLayout layout = report.page().pageLayout();
    layout.setMode(QPageLayout::FullPageMode);
    writer.setPageLayout(layout);
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    paintReport(painter, report);
    painter.end();
    file.close();
    return file.error() == QFileDevice::NoError;
}
