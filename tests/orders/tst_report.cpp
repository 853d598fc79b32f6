#include "Report.h"
#include "ReportPainter.h"
#include "ReportPdfWriter.h"
#include "TrueTypeSubset.h"
#include "ReportPreview.h"
#include "PdfCompare.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRawFont>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

// Lets a Painting travel through QVariant, which the test table's addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(Painting)

namespace {

// A small report with one element of every kind, 10 mm margins.
Report sampleReport()
{
    Report r(QStringLiteral("sample"));
    r.page().marginsMm = QMarginsF(10, 10, 10, 10);
    // With 10 mm margins the 210 x 148 mm page leaves 190 x 128 mm, so this frame runs exactly
    // along the margins.
    r.addRectangle("Frame", QRectF(0, 0, 190, 128), 0.3);
    // The double blank is deliberate: the model must keep it, while pdfText() folds it to a single
    // one.
    r.addFixedLabel("Caption", QRectF(5, 5, 60, 6), QStringLiteral("Итого  к оплате:"), reportFont(10, true));
    ReportElement* value = r.addLabel("Value", QRectF(70, 5, 40, 6), reportFont(10, true), Qt::AlignRight | Qt::AlignTop);
    value->setText(QStringLiteral("   1250,00"));
    r.addHorizontalRule("Rule", 0, 20, 190);
    r.addVerticalRule("Column", 120, 0, 20);
    ReportElement* bound = r.addDataLabel("Bound", QRectF(5, 30, 100, 6), reportFont(10));
    bound->bindField("p23-2");
    r.setFieldValues({{"p23-2", QStringLiteral("Экономический факультет")}});
    // The carriage return is a line break of its own, so the text takes two lines even though the
    // wrapping alone might not need them.
    ReportElement* wrapped = r.addLabel("Wrapped", QRectF(5, 40, 50, 12), reportFont(10), Qt::AlignLeft | Qt::AlignTop, true);
    wrapped->setText(QStringLiteral("первая строка\rвторая"));
    ReportElement* hidden = r.addLabel("Hidden", QRectF(5, 60, 100, 6), reportFont(10));
    hidden->setText(QStringLiteral("НЕВИДИМАЯ"));
    // A disabled element stays in the report and merely doesn't print; one taken out also leaves
    // contains() and elements(), yet element() still finds it. The two tests of absence below need
    // both cases.
    hidden->setEnabled(false);
    ReportElement* out = r.addLabel("Out", QRectF(5, 70, 100, 6), reportFont(10));
    out->setText(QStringLiteral("ИЗЪЯТАЯ"));
    r.takeOut(out);
    return r;
}

// Count of dark pixels inside a rectangle given in millimetres from the paper's corner.
int inkIn(const QImage& img, const QRectF& mm, int dpi)
{
    // Pixels per millimetre: about 3.94 at 100 dpi and 11.81 at 300 dpi.
    const double k = dpi / 25.4;
    // Rounds outwards, so a pixel the rectangle merely touches counts: 0 to 9 mm at 100 dpi ends
    // at 35.4 and takes in pixels 0 to 35. Cutting to the image keeps pixel() within bounds, and a
    // rectangle wholly outside counts as 0.
    const QRect px = QRectF(mm.x() * k, mm.y() * k, mm.width() * k, mm.height() * k).toAlignedRect() & img.rect();
    int n = 0;
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                ++n;
    return n;
}

// Runs pdftotext with "-" as the output name, so the text arrives on standard output and no second
// file is needed.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Also false when the program could not be started; the empty result then makes the caller's
    // search for texts fail.
    if (!p.waitForFinished(30000))
        return QString();
    // Folds the padding that -layout adds, along with line breaks, into single blanks, so callers
    // can search without knowing the column positions.
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}


// A chequerboard of 5-pixel squares: at (0, 0) the sum is 0 and the background stays, at (5, 0) it
// is 1 and the pixel is coloured. The colour varies with x and y, so a flipped or shifted image
// shows; 59 * 4 = 236 and 39 * 6 = 234 stay within a byte.
QImage sampleImage(QImage::Format format, bool withAlpha)
{
    // Painted in a 32-bit format first, because setPixel() expects a palette index, not a colour,
    // in indexed formats; the conversion comes last.
    QImage image(60, 40, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(withAlpha ? Qt::transparent : Qt::white);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((x / 5 + y / 5) % 2)
                image.setPixel(x, y, withAlpha ? qRgba(0, 0, 200, 255) : qRgb(x * 4, y * 6, 120));
    return image.convertToFormat(format);
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void timesNewRomanIsLiberationSerif();
    void modelNamesAndTakesOut();
    void dataBindingAndSnapshot();
    void imageHasElementsAtTheirPlaces();
    void wrappedTextPrintsWholeLinesOnly();
    void proposedPdfFileName_data();
    void proposedPdfFileName();
    void textThatDoesNotFitIsReported_data();
    void textThatDoesNotFitIsReported();
    void pdfCarriesTheTexts();
    void pdfWriterDrawsAsQts_data();
    void embeddingFollowsTheFontsLicence_data();
    void embeddingFollowsTheFontsLicence();
    void pdfWriterDrawsAsQts();
    void fontSubsetKeepsOutlines();
    void capturingPreviewRecordsFrozenReport();
    void dialogPreviewPaintsAndOffersPdf();
    void dialogPrintsAndSavesThroughTheOutput();
    void pdfGoesToTheFolderUsedLast();
};

void TestReport::timesNewRomanIsLiberationSerif()
{
    QVERIFY2(ensureReportFonts(),
             "Liberation Serif is missing: install fonts-liberation2, or printed orders lose their layout");
    QCOMPARE(resolvedReportFontFamily(), QStringLiteral("Liberation Serif"));
    // QFontInfo tells which font was really matched, whereas QFont would just repeat the family
    // asked for and hide a substitution.
    QFontInfo bold(reportFont(10, true, true));
    QCOMPARE(bold.family(), QStringLiteral("Liberation Serif"));
    QVERIFY(bold.bold());
    QVERIFY(bold.italic());
}

void TestReport::modelNamesAndTakesOut()
{
    Report r = sampleReport();
    QVERIFY(r.element("Value"));
    QVERIFY(!r.element("Nothing"));
    QVERIFY(!r.contains("Out"));
    QVERIFY(r.element("Out")); // still addressable
    QVERIFY(!r.element("Out")->isPrinted());
    QVERIFY(r.contains("Hidden"));
    QVERIFY(!r.element("Hidden")->isPrinted());
    // The difference of one is "Out"; "Hidden" counts in both lists.
    QCOMPARE(r.elements().size(), r.allElements().size() - 1);
    QCOMPARE(r.element("Caption")->text(), QStringLiteral("Итого  к оплате:")); // blanks kept

    // sampleReport() sets no paper size, so this pins the default: A5 landscape.
    const QSizeF paper = r.page().paperSizeMm();
    QCOMPARE(paper, QSizeF(210, 148));
}

void TestReport::dataBindingAndSnapshot()
{
    Report r = sampleReport();
    QString source = QStringLiteral("Касса №1");
    ReportElement* e = r.element("Bound");
    QCOMPARE(e->displayText(), QStringLiteral("Экономический факультет"));
    QCOMPARE(e->binding(), QStringLiteral("p23-2"));

    // Replaces the field binding made in sampleReport(); the second argument is what binding()
    // returns from now on. The lambda holds a reference, so later changes to source show through.
    e->bindTo([&source] { return source; }, QStringLiteral("name"));
    QCOMPARE(e->displayText(), QStringLiteral("Касса №1"));
    source = QStringLiteral("Касса №2"); // read when drawn, not when bound
    QCOMPARE(e->displayText(), QStringLiteral("Касса №2"));

    // A snapshot fixes the text at the moment it is taken: source turns to "gone" afterwards, yet
    // the copy still shows the second value. It goes on reporting its binding name and that it is
    // bound.
    Report frozen = r.snapshot();
    source = QStringLiteral("gone");
    QCOMPARE(frozen.element("Bound")->displayText(), QStringLiteral("Касса №2"));
    QCOMPARE(frozen.element("Bound")->binding(), QStringLiteral("name"));
    QVERIFY(frozen.element("Bound")->isBound());

    // A copy is deep: changing it leaves the original alone.
    Report copy = r;
    copy.element("Value")->setText("x");
    copy.takeOut(copy.element("Caption"));
    QCOMPARE(r.element("Value")->text(), QStringLiteral("   1250,00"));
    QVERIFY(r.contains("Caption"));
}

void TestReport::imageHasElementsAtTheirPlaces()
{
    const int dpi = 100;
    const QImage img = renderReportToImage(sampleReport(), dpi);
    // 210 mm * 100 / 25.4 = 826.8 and 148 mm * 100 / 25.4 = 582.7, both rounded to the nearest
    // pixel.
    QCOMPARE(img.size(), QSize(827, 583)); // A5 landscape at 100 dpi
    QCOMPARE(img.dotsPerMeterX(), qRound(dpi / 0.0254));

    // Margins hold no ink; the frame starts 10 mm in.
    QCOMPARE(inkIn(img, QRectF(0, 0, 9, 148), dpi), 0);
    // Stops at 9 mm rather than 10 to leave room for the frame line's own width and for pixel
    // rounding.
    QCOMPARE(inkIn(img, QRectF(0, 0, 210, 9), dpi), 0);
    QVERIFY(inkIn(img, QRectF(9.5, 30, 1, 60), dpi) > 0);
    // Texts where they were placed; disabled and taken-out ones nowhere.
    QVERIFY(inkIn(img, QRectF(15, 15, 40, 6), dpi) > 20);
    // The box covers 80 to 120 mm on paper, being placed at 70 and 40 wide.
    QVERIFY(inkIn(img, QRectF(90, 15, 30, 6), dpi) > 20); // right-aligned value
    // The box starts at 50 mm on paper and a 10 pt line is about 4 mm high, so ink from 56 mm down
    // belongs to the second line.
    QVERIFY(inkIn(img, QRectF(15, 56, 40, 6), dpi) > 20); // second line after "\r"
    // One strip covers both absent texts: "Hidden" would lie at 70 to 76 mm and "Out" at 80 to 86
    // mm.
    QCOMPARE(inkIn(img, QRectF(15, 70, 100, 16), dpi), 0);

    // Font size follows the resolution: a 10 pt cap height is about 2.3 mm.
    const QImage fine = renderReportToImage(sampleReport(), 300);
    // First and last pixel row with ink in the caption's first letter; the 2 mm wide column keeps
    // most of its neighbours out of the measurement.
    int top = -1, bottom = -1;
    const double k = 300 / 25.4;
    for (int y = int(15 * k); y < int(21 * k); ++y) {
        bool ink = false;
        for (int x = int(15 * k); x < int(17 * k); ++x) // the "И"
            ink = ink || qGray(fine.pixel(x, y)) < 128;
        if (ink) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    // Both end rows count, hence the + 1: 27 rows / 11.81 = 2.29 mm. If no ink is found, both ends
    // stay -1 and the result is 0.08 mm, which fails the lower limit.
    const double capMm = (bottom - top + 1) / k;
    // A font still sized for 100 dpi would measure a third of this, about 0.8 mm.
    QVERIFY2(capMm > 2.0 && capMm < 2.7, qPrintable(QString::number(capMm)));
}

void TestReport::wrappedTextPrintsWholeLinesOnly()
{
    // A box of 9 mm holds two lines of 8 pt (about 3.2 mm each); the third
    // line of a long text must not show its upper half at the box's foot.
    Report r;
    r.page().marginsMm = QMarginsF(10, 10, 10, 10);
    // On paper the box runs from y = 10 to 19 mm. Two lines end near 16.4, and a third would reach
    // about 19.6, past the foot.
    ReportElement* e = r.addLabel("Long", QRectF(0, 0, 50, 9), reportFont(8, true), Qt::AlignLeft | Qt::AlignTop, true);
    e->setText(QStringLiteral("Оплата за обучение по договору № 245 от 01.09.2024 за первый и второй семестр учебного года"));
    // On paper this box spans x = 70 to 120 mm. Its words are short, so right alignment leaves ink
    // near 120 and none between 70 and 95, on both lines.
    ReportElement* right = r.addLabel("Right", QRectF(60, 0, 50, 9), reportFont(8), Qt::AlignRight | Qt::AlignTop, true);
    right->setText(QStringLiteral("одна\rдве"));
    const int dpi = 300;
    const QImage img = renderReportToImage(r, dpi);
    QVERIFY(inkIn(img, QRectF(10, 10, 50, 3), dpi) > 100);      // first line
    QVERIFY(inkIn(img, QRectF(10, 13.3, 50, 3), dpi) > 100);    // second line
    // Reaches slightly below the box's foot at 19 mm, so a third line spilling out of the box is
    // caught as well as a cut one.
    QCOMPARE(inkIn(img, QRectF(10, 16.8, 50, 2.5), dpi), 0);    // no cut third line
    // Alignment holds per line, line breaks start new lines.
    QVERIFY(inkIn(img, QRectF(110, 10, 10, 6.5), dpi) > 50);
    QCOMPARE(inkIn(img, QRectF(70, 10, 25, 6.5), dpi), 0);
}

void TestReport::proposedPdfFileName_data()
{
    QTest::addColumn<QString>("documentName");
    QTest::addColumn<QString>("file");
    QTest::newRow("unset: the report's name") << QString() << "sample.pdf";
    // The dots of the date survive: the extension is appended, not put in place of whatever
    // follows the last dot.
    QTest::newRow("order") << "ПКО 9 от 20.12.2026" << "ПКО 9 от 20.12.2026.pdf";
    // Slash, colon and each quotation mark become one underscore apiece, while blanks stay.
    QTest::newRow("characters a file name cannot hold") << "РКО 12/3: \"A\"" << "РКО 12_3_ _A_.pdf";
}

void TestReport::proposedPdfFileName()
{
    QFETCH(QString, documentName);
    QFETCH(QString, file);
    Report r = sampleReport();
    r.setDocumentName(documentName);
    // The leading :: is needed, since inside the class the plain name means this test slot and
    // hides the free function.
    QCOMPARE(::proposedPdfFileName(r), file);
    // The copy a preview keeps carries it along.
    QCOMPARE(::proposedPdfFileName(r.snapshot()), file);
}

// A text wider or taller than its box is reported, unless a smaller font
// step down to the element's minimum makes it fit; that step is the font
// it is drawn with.
void TestReport::textThatDoesNotFitIsReported_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSizeF>("boxMm");
    QTest::addColumn<bool>("wrap");
    // Smallest size the text may shrink to; the rows with 0 show that it then stays at 10 pt even
    // when it overflows.
    QTest::addColumn<double>("minPt");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<double>("drawnPt");

    const QString sum = QStringLiteral("9999999999,99");
    const QString words = QStringLiteral("ДЕВЯТЬСОТ ВОСЕМЬДЕСЯТ СЕМЬ ТЫСЯЧ ШЕСТЬСОТ ПЯТЬДЕСЯТ ЧЕТЫРЕ  СОМА 32 т.");
    QTest::newRow("one line fits") << sum << QSizeF(40, 5) << false << 0.0 << true << 10.0;
    // The next row has the same text and box but allows shrinking to 6 pt: here it is reported at
    // 10 pt, there it fits at 8 pt, so shrinking stops before the minimum.
    QTest::newRow("one line too wide") << sum << QSizeF(18, 5) << false << 0.0 << false << 10.0;
    QTest::newRow("one line shrinks") << sum << QSizeF(18, 5) << false << 6.0 << true << 8.0;
    // Even the minimum is too wide for 8 mm, so the text is both drawn at 6 pt and reported.
    QTest::newRow("too wide even at the minimum") << sum << QSizeF(8, 5) << false << 6.0 << false << 6.0;
    QTest::newRow("wrapped fits its lines") << words << QSizeF(60, 13) << true << 0.0 << true << 10.0;
    // A 10 pt line is about 4 mm high, so 13 mm holds three lines and 8.5 mm just two. Width is
    // the same in both rows, which leaves height as the cause.
    QTest::newRow("wrapped too many lines") << words << QSizeF(60, 8.5) << true << 0.0 << false << 10.0;
    QTest::newRow("wrapped shrinks") << words << QSizeF(60, 8.5) << true << 6.0 << true << 7.0;
    // Either word would fit the width; it is the second line, about 8 mm in total, that exceeds
    // the 5 mm of height.
    QTest::newRow("line break adds a line") << "ПЕРВАЯ\rВТОРАЯ" << QSizeF(60, 5) << true << 0.0 << false << 10.0;
    // No text fits any box, even one smaller than a single line.
    QTest::newRow("empty") << QString() << QSizeF(1, 1) << false << 0.0 << true << 10.0;
}

void TestReport::textThatDoesNotFitIsReported()
{
    QFETCH(QString, text);
    QFETCH(QSizeF, boxMm);
    QFETCH(bool, wrap);
    QFETCH(double, minPt);
    QFETCH(bool, fits);
    QFETCH(double, drawnPt);

    Report r(QStringLiteral("fit"));
    // A neighbour with room to spare: the whole list is compared below, so naming this element by
    // mistake fails the test too.
    r.addFixedLabel("Caption", QRectF(0, 0, 40, 6), QStringLiteral("Итого к оплате:"), reportFont(10, true));
    ReportElement* e = r.addLabel("Value", QRectF(QPointF(50, 0), boxMm), reportFont(10, true), Qt::AlignLeft | Qt::AlignTop, wrap);
    e->setText(text);
    e->setMinimumPointSize(minPt);
    QCOMPARE(overflowingElements(r), fits ? QStringList() : QStringList{"Value"});
    // Must agree with the overflow check, as this is the size the text gets on paper.
    QCOMPARE(fittedFont(*e).pointSizeF(), drawnPt);
    // Disabled or taken out, it prints nothing and cannot overflow.
    e->setEnabled(false);
    QVERIFY(overflowingElements(r).isEmpty());
}

void TestReport::pdfCarriesTheTexts()
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QFAIL("pdftotext is missing: install poppler-utils");
    QTemporaryDir dir;
    const QString pdf = dir.filePath("sample.pdf");
    QVERIFY(renderReportToPdf(sampleReport(), pdf));
    QCOMPARE(testsupport::pdfStructureFaults(pdf), QString());
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("Итого к оплате:")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("1250,00")));
    QVERIFY(text.contains(QStringLiteral("Экономический факультет")));
    QVERIFY(text.contains(QStringLiteral("первая строка")));
    QVERIFY(text.contains(QStringLiteral("вторая")));
    QVERIFY(!text.contains(QStringLiteral("НЕВИДИМАЯ")));
    QVERIFY(!text.contains(QStringLiteral("ИЗЪЯТАЯ")));

    QProcess fonts;
    fonts.start("pdffonts", {pdf});
    QVERIFY(fonts.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(fonts.readAllStandardOutput()).contains("LiberationSerif"));

    QVERIFY(!renderReportToPdf(sampleReport(), dir.filePath("no/such/folder/x.pdf")));
    // A disk that fills up while the file is written.
    if (QFile::exists("/dev/full"))
        QVERIFY(!renderReportToPdf(sampleReport(), "/dev/full"));
}

// Everything the report painter and the cash book draw, and what a painter
// may be asked besides, through our writer and through Qt's.
void TestReport::pdfWriterDrawsAsQts_data()
{
    QTest::addColumn<Painting>("paint");
    // Of the inked pixels, the share that may differ: Qt embeds outlines it
    // rebuilt from the hinted glyphs, we the face's own, which shows at the
    // edges of large scaled text.
    QTest::addColumn<double>("allowed");
    auto font = [](const char* family, double pt, bool bold = false, bool italic = false) {
        QFont f(QString::fromLatin1(family));
        f.setPointSizeF(pt);
        f.setBold(bold);
        f.setItalic(italic);
        return f;
    };
    QTest::newRow("faces, sizes, alignment, wrapping") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        p.setFont(font("Times New Roman", 10));
        p.drawText(QRectF(300, 300, 3000, 200), Qt::AlignLeft, QStringLiteral("Итого к оплате: 1250,00 сом — №  245 «Фонд»"));
        p.setFont(font("Times New Roman", 14, true));
        p.drawText(QRectF(300, 600, 4000, 300), Qt::AlignHCenter, QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № 1523"));
        p.setFont(font("Times New Roman", 9, false, true));
        p.drawText(QRectF(300, 1000, 1500, 900), Qt::AlignRight | Qt::TextWordWrap,
                   QStringLiteral("office affine fluffy Waffle AVATAR Tje: переводится на 2025-2026 уч.год. ") +
                       QStringLiteral("Оплата по заявлению родителей за второй семестр"));
        p.setFont(font("Times New Roman", 12, true, true));
        p.drawText(QPointF(2500, 1500), QStringLiteral("Сумма прописью: ОДНА ТЫСЯЧА"));
        p.setFont(font("Liberation Sans", 8));
        p.drawText(QPointF(2500, 1800), QStringLiteral("Arial as the cash book prints it 0123456789"));
        // The same pieces again elsewhere, as a register's columns repeat them.
        for (int row = 0; row < 3; ++row) {
            p.drawText(QPointF(300, 2300 + row * 150), QStringLiteral("приходный"));
            p.drawText(QPointF(1300, 2300 + row * 150), QStringLiteral("Оплата за обучение"));
            p.drawText(QPointF(2800, 2300 + row * 150), QString::number(1250 + row) + QStringLiteral(",00"));
        }
    }) << 0.005;
    // A table's cells through paintReport: on our writer a cell that fits
    // on one line is written from its layout's glyphs, on Qt's it is laid
    // out and drawn by the painter; a cell that must wrap or step its type
    // down takes the painter's way on both.
    QTest::newRow("table cells") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        Report table;
        table.page().marginsMm = QMarginsF(5, 5, 5, 5);
        const QStringList texts{QStringLiteral("01.10.2026"), QStringLiteral("AVATAR Tje office"),
                                QStringLiteral("Ромашка «Фонд» — 1250,00"), QStringLiteral("12 (ivanova)"),
                                QStringLiteral("Абдыкадырова Нургуль Бакытбековна, законный представитель студента")};
        const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < int(texts.size()); ++col) {
                const QRectF box(col * 36.0, row * 6.0, 36, 6);
                table.addRectangle(QStringLiteral("B%1_%2").arg(row).arg(col), box, 0.2);
                ReportElement* e = table.addLabel(QStringLiteral("T%1_%2").arg(row).arg(col), box.adjusted(1.2, 0.3, -1.2, -0.3),
                                                  reportFont(8.5, row % 2 == 1), aligns[(row + col) % 3] | Qt::AlignVCenter, true);
                e->setMinimumPointSize(6);
                e->setText(texts[(row + col) % texts.size()]);
            }
        paintReport(p, table);
    }) << 0.005;
    QTest::newRow("clipped, underlined") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        p.setFont(font("Times New Roman", 20));
        p.save();
        p.setClipRect(QRectF(400, 400, 1200, 150));
        p.drawText(QPointF(300, 560), QStringLiteral("Текст, обрезанный рамкой"));
        p.setClipRect(QRectF(1000, 300, 2000, 600), Qt::IntersectClip);
        p.fillRect(QRectF(0, 0, 4000, 4000), QColor(120, 120, 120));
        p.restore();
        QPainterPath round;
        round.addEllipse(QRectF(2000, 1200, 1500, 1000));
        p.setClipPath(round);
        p.fillRect(QRectF(1800, 1000, 2000, 1400), Qt::black);
        p.setClipping(false);
        QFont u = font("Times New Roman", 12);
        u.setUnderline(true);
        p.setFont(u);
        p.drawText(QPointF(300, 2800), QStringLiteral("Подчёркнутая строка"));
        u.setUnderline(false);
        u.setStrikeOut(true);
        p.setFont(u);
        p.drawText(QPointF(300, 3100), QStringLiteral("Зачёркнутая строка"));
    }) << 0.005;
    QTest::newRow("pens, brushes, colours, curves") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        QPen pen(Qt::black, 7);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawRect(QRectF(200, 200, 4000, 2800));
        p.drawLine(QLineF(200, 1000, 4200, 1000));
        pen.setColor(QColor(200, 0, 0));
        pen.setWidthF(25);
        pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.drawLine(QLineF(400, 1300, 4000, 1300));
        pen.setStyle(Qt::SolidLine);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setColor(QColor(0, 0, 180));
        p.setPen(pen);
        p.setBrush(QColor(0, 160, 0));
        p.drawEllipse(QRectF(500, 1600, 900, 700));
        const QPointF star[] = {{2000, 1600}, {2300, 2400}, {1600, 1900}, {2400, 1900}, {1700, 2400}};
        p.drawPolygon(star, 5, Qt::OddEvenFill);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(star, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 90, 90));
        p.drawRect(QRectF(3000, 1600, 800, 800));
        p.setPen(QPen(Qt::darkGreen, 0)); // cosmetic
        p.drawLine(QLineF(3000, 2600, 3800, 2700));
        p.setPen(QColor(150, 0, 150));
        p.setFont(font("Times New Roman", 16));
        p.drawText(QPointF(600, 2800), QStringLiteral("Цветной текст"));
    }) << 0.005;
    QTest::newRow("transformed") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        p.setFont(font("Times New Roman", 14, true));
        p.setPen(QPen(Qt::black, 10));
        p.translate(2400, 1700);
        p.rotate(-30);
        p.drawText(QPointF(-900, 0), QStringLiteral("Повёрнутая надпись"));
        p.drawRect(QRectF(-1000, -300, 2000, 500));
        p.resetTransform();
        p.scale(2, 1.5);
        p.drawLine(QLineF(100, 100, 600, 100));
        p.drawText(QPointF(100, 300), QStringLiteral("Растянутая"));
    }) << 0.02;
    QTest::newRow("images") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        p.drawImage(QRectF(200, 200, 1200, 800), sampleImage(QImage::Format_RGB32, false));
        p.drawImage(QRectF(1600, 200, 1200, 800), sampleImage(QImage::Format_Grayscale8, false));
        p.fillRect(QRectF(3000, 150, 1400, 900), QColor(230, 200, 0));
        p.drawImage(QRectF(3100, 200, 1200, 800), sampleImage(QImage::Format_ARGB32, true));
        QImage mono = sampleImage(QImage::Format_RGB32, false).convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        p.drawImage(QRectF(200, 1300, 1200, 800), mono);
        mono.setColor(0, qRgb(255, 255, 255));
        mono.setColor(1, qRgb(0, 0, 0));
        p.drawImage(QRectF(1600, 1300, 1200, 800), mono);
        // Part of an image, and a pixmap.
        p.drawImage(QRectF(3000, 1300, 600, 800), sampleImage(QImage::Format_RGB32, false), QRectF(0, 0, 30, 40));
        p.drawPixmap(QRectF(3700, 1300, 600, 400), QPixmap::fromImage(sampleImage(QImage::Format_RGB32, false)),
                     QRectF(0, 0, 60, 40));
    }) << 0.005;
    QTest::newRow("a face the font lacks") << Painting([=](QPainter& p, QPagedPaintDevice&) {
        p.setFont(font("Times New Roman", 16));
        p.drawText(QPointF(300, 800), QStringLiteral("Сверено ✓ ∑ ☐ ★ итог"));
    }) << 1.0; // Qt picks the face by the whole line's script, we by the piece's: only the text must agree
    QTest::newRow("pages of two sizes") << Painting([=](QPainter& p, QPagedPaintDevice& device) {
        p.setFont(font("Times New Roman", 12));
        p.drawText(QPointF(300, 500), QStringLiteral("Страница 1 из 2"));
        QPageLayout a4(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(), QPageLayout::Millimeter);
        a4.setMode(QPageLayout::FullPageMode);
        device.setPageLayout(a4);
        device.newPage();
        p.drawText(QPointF(300, 500), QStringLiteral("Страница 2 из 2"));
        // A one-pixel pen is not compared: we stroke it, Qt fills its outline,
        // and a viewer strokes at least a whole pixel of its own.
        p.setPen(QPen(Qt::black, 6));
        p.drawRect(QRectF(100, 100, 4700, 6800));
    }) << 0.005;
}

void TestReport::pdfWriterDrawsAsQts()
{
    QFETCH(Painting, paint);
    QFETCH(double, allowed);
    // Called before either file is written, so that both are painted with the same fonts
    // available.
    ensureReportFonts();
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.pdf"), qts = dir.filePath("qt.pdf");
    // A5 landscape, as orders are.
    QPageLayout a5(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF(), QPageLayout::Millimeter);
    // The same callable runs twice, each time on a fresh device, so a difference comes from the
    // writers alone.
    QVERIFY(writePainting<ReportPdfWriter>(paint, a5, ours));
    QVERIFY(writePainting<QPdfWriter>(paint, a5, qts));
    const QString difference = pdfDifference(ours, qts, 150, allowed);
    if (!difference.isEmpty()) { // both kept beside the test to be looked at
        // Blanks in the row's name become hyphens: "pages of two sizes" gives
        // pdfwriter-pages-of-two-sizes.
        const QString stem = QDir::current().filePath(QString("pdfwriter-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        // QFile::copy() refuses to overwrite, so the files of an earlier run must go first. The
        // copying has to precede the check below, which leaves the method on failure and takes the
        // temporary folder with it.
        QFile::remove(stem + ".pdf");
        QFile::remove(stem + "-qt.pdf");
        QFile::copy(ours, stem + ".pdf");
        QFile::copy(qts, stem + "-qt.pdf");
    }
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// The font program embedded for a PDF, loaded back as a font: every glyph
// drawn is there under its new number with its own outline and advance,
// composite letters (й, ё) with the parts they are made of.
void TestReport::fontSubsetKeepsOutlines()
{
    QVERIFY(ensureReportFonts());
    for (bool bold : {false, true}) {
        QFont font = reportFont(12, bold);
        const QRawFont face = QRawFont::fromFont(font);
        const std::shared_ptr<const TrueTypeFace> tables = TrueTypeFace::of(face);
        QVERIFY(tables);
        const QList<quint32> drawn = face.glyphIndexesForString(QStringLiteral("Йошкар-Ола, ёж, №5"));
        // A glyph's position in this list is its new number in the subset. Glyph 0 comes first
        // because TrueType reserves it for missing characters. Repeats are dropped, so the second
        // "а", comma and blank of the sample text add nothing.
        std::vector<quint32> glyphs{0};
        for (quint32 g : drawn)
            if (std::find(glyphs.begin(), glyphs.end(), g) == glyphs.end())
                glyphs.push_back(g);
        // Their parts, as the writer adds them.
        int parts = 0;
        // The size is read anew on each pass, so parts appended here are examined in turn and a
        // part made of further parts is followed to the end. Indexes are used because appending
        // may move the vector's storage.
        for (size_t i = 0; i < glyphs.size(); ++i)
            for (quint32 part : tables->components(glyphs[i]))
                if (std::find(glyphs.begin(), glyphs.end(), part) == glyphs.end()) {
                    glyphs.push_back(part);
                    ++parts;
                }
        // Without at least one composite letter the comparison below would pass while proving
        // nothing about them.
        QVERIFY2(parts > 0, "no composite glyph among the letters");
        // Loaded at the face's own pixel size, as outlines and advances can be compared only at
        // equal scale.
        const QRawFont subset(tables->subset(glyphs), face.pixelSize());
        QVERIFY(subset.isValid());
        for (size_t i = 0; i < glyphs.size(); ++i) {
            // Number i in the subset stands for glyphs[i] in the full face; the unequal indexes
            // are the renumbering under test.
            const QPainterPath mine = subset.pathForGlyph(quint32(i)), theirs = face.pathForGlyph(glyphs[i]);
            QCOMPARE(mine.elementCount(), theirs.elementCount());
            QCOMPARE(mine.boundingRect(), theirs.boundingRect());
            QCOMPARE(subset.advancesForGlyphIndexes({quint32(i)}), face.advancesForGlyphIndexes({glyphs[i]}));
        }
    }
}

// OS/2 fsType: a subset goes into the file only where the licence lets it.
void TestReport::embeddingFollowsTheFontsLicence_data()
{
    QTest::addColumn<int>("fsType");
    QTest::addColumn<bool>("embedded");
    QTest::newRow("installable") << 0x0000 << true;
    QTest::newRow("restricted licence") << 0x0002 << false;
    QTest::newRow("preview and print") << 0x0004 << true;
    QTest::newRow("editable") << 0x0008 << true;
    QTest::newRow("preview and print, no subsetting") << 0x0104 << false;
    QTest::newRow("editable, bitmaps only") << 0x0208 << false;
    QTest::newRow("restricted with an old editable bit") << 0x000a << true;
}

void TestReport::embeddingFollowsTheFontsLicence()
{
    QFETCH(int, fsType);
    QFETCH(bool, embedded);
    QCOMPARE(TrueTypeFace::subsetMayBeEmbedded(quint16(fsType)), embedded);
}

void TestReport::capturingPreviewRecordsFrozenReport()
{
    QString value = QStringLiteral("до");
    {
        // While this object lives, previews go to its list instead of a dialog. The inner block
        // ends its life, so that the last check can see the normal preview back in place.
        ScopedCapturingPreview capture;
        Report r = sampleReport();
        r.element("Bound")->bindTo([&value] { return value; });
        ReportPreview::instance().preview(r);
        // Changed after the preview was recorded: a capture that kept the live binding would now
        // show the new text.
        value = QStringLiteral("после");
        QCOMPARE(capture.reports.size(), 1);
        QCOMPARE(capture.last().element("Bound")->displayText(), QStringLiteral("до"));
        QVERIFY(!capture.last().contains("Out"));
    }
    // Casting the pointer gives null for another type, which fails the check, where casting a
    // reference would throw.
    QVERIFY(dynamic_cast<DialogReportPreview*>(&ReportPreview::instance()));
}

void TestReport::dialogPreviewPaintsAndOffersPdf()
{
    // Collected inside the timer and checked after the dialog has closed: a failing check in the
    // lambda would leave only the lambda, with the dialog still open.
    bool sawDialog = false, sawPdfAction = false, modal = false;
    int pages = 0;
    QPageLayout layout;
    // Must be armed before preview(), which blocks; the timer fires once the dialog's own event
    // loop runs. If no preview dialog is active by then, the flags stay false and the checks fail.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        modal = dlg->isModal();
        if (auto* w = dlg->findChild<QPrintPreviewWidget*>()) {
            // Makes the widget generate its pages now, so that pageCount() doesn't depend on
            // whether it has been painted yet.
            w->updatePreview();
            pages = w->pageCount();
        }
        sawPdfAction = dlg->findChild<QAction*>("SavePdfAction") != nullptr;
        if (dlg->printer())
            layout = dlg->printer()->pageLayout();
        // Comes last, since it ends the modal loop and lets preview() return.
        dlg->reject();
    });
    // A safety net so a failure cannot leave the modal loop running.
    QTimer::singleShot(10000, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    DialogReportPreview().preview(sampleReport());
    QVERIFY(sawDialog);
    QVERIFY(modal);
    QVERIFY(sawPdfAction);
    QCOMPARE(pages, 1);
    QCOMPARE(layout.orientation(), QPageLayout::Landscape);
    QCOMPARE(layout.pageSize().id(), QPageSize::A5);
}

// Painting the preview is no output; saving as PDF and printing each run the
// report's output once around the write, and a refused output writes nothing.
void TestReport::dialogPrintsAndSavesThroughTheOutput()
{
    QTemporaryDir dir;
    const QString saved = dir.filePath("saved.pdf"), refused = dir.filePath("refused.pdf"),
                  printed = dir.filePath("printed.pdf");
    Report report = sampleReport();
    QStringList outputs;
    bool refuse = false;
    report.setOutputHook([&](const std::function<bool()>& write) {
        outputs << (refuse ? "refused" : "out");
        return !refuse && write();
    });
    int previewOutputs = -1;
    bool printActionFound = false;
    // Answers the first modal dialog `respond` takes, once it is up.
    const auto answer = [](auto respond) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, respond] {
            if (!respond(QApplication::activeModalWidget()))
                return;
            poll->stop(); // deleteLater waits for the outer loop
            poll->deleteLater();
        });
        poll->start(20);
    };
    const auto saveAs = [&](const QString& file) {
        answer([file](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            if (!files)
                return false;
            // The name field as typed: selectFile leaves a name that is not there yet.
            auto* name = files->findChild<QLineEdit*>("fileNameEdit");
            if (!name)
                return false;
            name->setText(file);
            static_cast<QDialog*>(files)->accept(); // QFileDialog hides it
            return true;
        });
    };
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        if (auto* w = dlg->findChild<QPrintPreviewWidget*>())
            w->updatePreview();
        QApplication::processEvents();
        previewOutputs = int(outputs.size());
        QAction* save = dlg->findChild<QAction*>("SavePdfAction");
        saveAs(saved);
        save->trigger();
        refuse = true;
        saveAs(refused);
        save->trigger();
        refuse = false;
        QAction* print = dlg->findChild<QAction*>("PrintAction");
        printActionFound = print != nullptr;
        if (!print) {
            dlg->reject();
            return;
        }
        dlg->printer()->setOutputFormat(QPrinter::PdfFormat);
        dlg->printer()->setOutputFileName(printed);
        answer([](QWidget* w) {
            auto* ask = qobject_cast<QPrintDialog*>(w);
            if (ask)
                ask->accept();
            return ask != nullptr;
        });
        print->trigger();
    });
    // A safety net so a failure cannot leave the modal loops running.
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&safety] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            w->close();
            safety.start(100);
        }
    });
    safety.start(20000);
    DialogReportPreview().preview(report);
    QCOMPARE(previewOutputs, 0);
    QVERIFY(printActionFound);
    QCOMPARE(outputs, (QStringList{"out", "refused", "out"}));
    QVERIFY(QFileInfo(saved).size() > 1000);
    QVERIFY(!QFileInfo::exists(refused));
    QVERIFY(QFileInfo(printed).size() > 1000);
}

// A PDF, saved or printed to a file, is proposed under the order's whole
// name ("…04.01.2027.pdf", not "…04.01.pdf" as if ".2027" were an
// extension) in the cashier's Documents folder, then in the folder she
// saved into last; a name typed without ".pdf" gets it.
void TestReport::pdfGoesToTheFolderUsedLast()
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (!oldConfig.isEmpty())
            qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    const QString documents = home.filePath("Documents"), chosen = home.filePath("Ордера");
    QVERIFY(QDir().mkpath(documents) && QDir().mkpath(chosen));
    QCOMPARE(pdfFolder(), documents);

    Report report = sampleReport();
    report.setDocumentName(QStringLiteral("ПКО 2 от 04.01.2027"));
    const QString name = QStringLiteral("ПКО 2 от 04.01.2027.pdf");
    QString printFile, firstFolder, firstName, secondFolder;
    const auto answer = [](auto respond) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, respond] {
            if (!respond(QApplication::activeModalWidget()))
                return;
            poll->stop();
            poll->deleteLater();
        });
        poll->start(20);
    };
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        answer([&](QWidget* w) {
            auto* ask = qobject_cast<QPrintDialog*>(w);
            if (!ask)
                return false;
            if (auto* file = ask->findChild<QLineEdit*>("filename"))
                printFile = file->text();
            ask->reject();
            return true;
        });
        dlg->findChild<QAction*>("PrintAction")->trigger();
        QAction* save = dlg->findChild<QAction*>("SavePdfAction");
        answer([&](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            auto* edit = files ? files->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            if (!edit)
                return false;
            firstFolder = files->directory().absolutePath();
            firstName = edit->text();
            edit->setText(QDir(chosen).filePath("копия"));
            static_cast<QDialog*>(files)->accept();
            return true;
        });
        save->trigger();
        answer([&](QWidget* w) {
            auto* files = qobject_cast<QFileDialog*>(w);
            if (!files)
                return false;
            secondFolder = files->directory().absolutePath();
            files->reject();
            return true;
        });
        save->trigger();
        dlg->reject();
    });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&safety] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            w->close();
            safety.start(100);
        }
    });
    safety.start(20000);
    DialogReportPreview().preview(report);
    QCOMPARE(printFile, QDir(documents).filePath(name));
    QCOMPARE(firstFolder, documents);
    QCOMPARE(firstName, name);
    QVERIFY(QFileInfo(QDir(chosen).filePath("копия.pdf")).size() > 1000);
    QCOMPARE(secondFolder, chosen);
    QCOMPARE(pdfFolder(), chosen);
}

// Creates the application object that the fonts, pixmaps and dialog need, then runs the slots. The
// .moc include after it is required because a Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestReport)
#include "tst_report.moc"
