#include "Report.h"
#include "ReportPainter.h"
#include "ReportPreview.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

namespace {

// A small report with one element of every kind, 10 mm margins.
Report sampleReport()
{
    Report r(QStringLiteral("sample"));
    r.page().marginsMm = QMarginsF(10, 10, 10, 10);
    r.addRectangle("Frame", QRectF(0, 0, 190, 128), 0.3);
    r.addFixedLabel("Caption", QRectF(5, 5, 60, 6), QStringLiteral("Итого  к оплате:"), reportFont(10, true));
    ReportElement* value = r.addLabel("Value", QRectF(70, 5, 40, 6), reportFont(10, true), Qt::AlignRight | Qt::AlignTop);
    value->setText(QStringLiteral("   1250,00"));
    r.addHorizontalRule("Rule", 0, 20, 190);
    r.addVerticalRule("Column", 120, 0, 20);
    ReportElement* bound = r.addDataLabel("Bound", QRectF(5, 30, 100, 6), reportFont(10));
    bound->bindField("p23-2");
    r.setFieldValues({{"p23-2", QStringLiteral("Экономический факультет")}});
    ReportElement* wrapped = r.addLabel("Wrapped", QRectF(5, 40, 50, 12), reportFont(10), Qt::AlignLeft | Qt::AlignTop, true);
    wrapped->setText(QStringLiteral("первая строка\rвторая"));
    ReportElement* hidden = r.addLabel("Hidden", QRectF(5, 60, 100, 6), reportFont(10));
    hidden->setText(QStringLiteral("НЕВИДИМАЯ"));
    hidden->setEnabled(false);
    ReportElement* out = r.addLabel("Out", QRectF(5, 70, 100, 6), reportFont(10));
    out->setText(QStringLiteral("ИЗЪЯТАЯ"));
    r.takeOut(out);
    return r;
}

// Count of dark pixels inside a rectangle given in millimetres from the paper's corner.
int inkIn(const QImage& img, const QRectF& mm, int dpi)
{
    const double k = dpi / 25.4;
    const QRect px = QRectF(mm.x() * k, mm.y() * k, mm.width() * k, mm.height() * k).toAlignedRect() & img.rect();
    int n = 0;
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                ++n;
    return n;
}

QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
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
    void capturingPreviewRecordsFrozenReport();
    void dialogPreviewPaintsAndOffersPdf();
};

void TestReport::timesNewRomanIsLiberationSerif()
{
    QVERIFY2(ensureReportFonts(),
             "Liberation Serif is missing: install fonts-liberation2, or printed orders lose their layout");
    QCOMPARE(resolvedReportFontFamily(), QStringLiteral("Liberation Serif"));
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
    QCOMPARE(r.elements().size(), r.allElements().size() - 1);
    QCOMPARE(r.element("Caption")->text(), QStringLiteral("Итого  к оплате:")); // blanks kept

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

    e->bindTo([&source] { return source; }, QStringLiteral("name"));
    QCOMPARE(e->displayText(), QStringLiteral("Касса №1"));
    source = QStringLiteral("Касса №2"); // read when drawn, not when bound
    QCOMPARE(e->displayText(), QStringLiteral("Касса №2"));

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
    QCOMPARE(img.size(), QSize(827, 583)); // A5 landscape at 100 dpi
    QCOMPARE(img.dotsPerMeterX(), qRound(dpi / 0.0254));

    // Margins hold no ink; the frame starts 10 mm in.
    QCOMPARE(inkIn(img, QRectF(0, 0, 9, 148), dpi), 0);
    QCOMPARE(inkIn(img, QRectF(0, 0, 210, 9), dpi), 0);
    QVERIFY(inkIn(img, QRectF(9.5, 30, 1, 60), dpi) > 0);
    // Texts where they were placed; disabled and taken-out ones nowhere.
    QVERIFY(inkIn(img, QRectF(15, 15, 40, 6), dpi) > 20);
    QVERIFY(inkIn(img, QRectF(90, 15, 30, 6), dpi) > 20); // right-aligned value
    QVERIFY(inkIn(img, QRectF(15, 56, 40, 6), dpi) > 20); // second line after "\r"
    QCOMPARE(inkIn(img, QRectF(15, 70, 100, 16), dpi), 0);

    // Font size follows the resolution: a 10 pt cap height is about 2.3 mm.
    const QImage fine = renderReportToImage(sampleReport(), 300);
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
    const double capMm = (bottom - top + 1) / k;
    QVERIFY2(capMm > 2.0 && capMm < 2.7, qPrintable(QString::number(capMm)));
}

void TestReport::wrappedTextPrintsWholeLinesOnly()
{
    // A box of 9 mm holds two lines of 8 pt (about 3.2 mm each); the third
    // line of a long text must not show its upper half at the box's foot.
    Report r;
    r.page().marginsMm = QMarginsF(10, 10, 10, 10);
    ReportElement* e = r.addLabel("Long", QRectF(0, 0, 50, 9), reportFont(8, true), Qt::AlignLeft | Qt::AlignTop, true);
    e->setText(QStringLiteral("Оплата за обучение по договору № 245 от 01.09.2024 за первый и второй семестр учебного года"));
    ReportElement* right = r.addLabel("Right", QRectF(60, 0, 50, 9), reportFont(8), Qt::AlignRight | Qt::AlignTop, true);
    right->setText(QStringLiteral("одна\rдве"));
    const int dpi = 300;
    const QImage img = renderReportToImage(r, dpi);
    QVERIFY(inkIn(img, QRectF(10, 10, 50, 3), dpi) > 100);      // first line
    QVERIFY(inkIn(img, QRectF(10, 13.3, 50, 3), dpi) > 100);    // second line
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
    QTest::newRow("order") << "ПКО 9 от 20.12.2026" << "ПКО 9 от 20.12.2026.pdf";
    QTest::newRow("characters a file name cannot hold") << "РКО 12/3: \"A\"" << "РКО 12_3_ _A_.pdf";
}

void TestReport::proposedPdfFileName()
{
    QFETCH(QString, documentName);
    QFETCH(QString, file);
    Report r = sampleReport();
    r.setDocumentName(documentName);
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
    QTest::addColumn<double>("minPt");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<double>("drawnPt");

    const QString sum = QStringLiteral("9999999999,99");
    const QString words = QStringLiteral("ДЕВЯТЬСОТ ВОСЕМЬДЕСЯТ СЕМЬ ТЫСЯЧ ШЕСТЬСОТ ПЯТЬДЕСЯТ ЧЕТЫРЕ  СОМА 32 т.");
    QTest::newRow("one line fits") << sum << QSizeF(40, 5) << false << 0.0 << true << 10.0;
    QTest::newRow("one line too wide") << sum << QSizeF(18, 5) << false << 0.0 << false << 10.0;
    QTest::newRow("one line shrinks") << sum << QSizeF(18, 5) << false << 6.0 << true << 8.0;
    QTest::newRow("too wide even at the minimum") << sum << QSizeF(8, 5) << false << 6.0 << false << 6.0;
    QTest::newRow("wrapped fits its lines") << words << QSizeF(60, 13) << true << 0.0 << true << 10.0;
    QTest::newRow("wrapped too many lines") << words << QSizeF(60, 8.5) << true << 0.0 << false << 10.0;
    QTest::newRow("wrapped shrinks") << words << QSizeF(60, 8.5) << true << 6.0 << true << 7.0;
    QTest::newRow("line break adds a line") << "ПЕРВАЯ\rВТОРАЯ" << QSizeF(60, 5) << true << 0.0 << false << 10.0;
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
    r.addFixedLabel("Caption", QRectF(0, 0, 40, 6), QStringLiteral("Итого к оплате:"), reportFont(10, true));
    ReportElement* e = r.addLabel("Value", QRectF(QPointF(50, 0), boxMm), reportFont(10, true), Qt::AlignLeft | Qt::AlignTop, wrap);
    e->setText(text);
    e->setMinimumPointSize(minPt);
    QCOMPARE(overflowingElements(r), fits ? QStringList() : QStringList{"Value"});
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
}

void TestReport::capturingPreviewRecordsFrozenReport()
{
    QString value = QStringLiteral("до");
    {
        ScopedCapturingPreview capture;
        Report r = sampleReport();
        r.element("Bound")->bindTo([&value] { return value; });
        ReportPreview::instance().preview(r);
        value = QStringLiteral("после");
        QCOMPARE(capture.reports.size(), 1);
        QCOMPARE(capture.last().element("Bound")->displayText(), QStringLiteral("до"));
        QVERIFY(!capture.last().contains("Out"));
    }
    QVERIFY(dynamic_cast<DialogReportPreview*>(&ReportPreview::instance()));
}

void TestReport::dialogPreviewPaintsAndOffersPdf()
{
    bool sawDialog = false, sawPdfAction = false, modal = false;
    int pages = 0;
    QPageLayout layout;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        modal = dlg->isModal();
        if (auto* w = dlg->findChild<QPrintPreviewWidget*>()) {
            w->updatePreview();
            pages = w->pageCount();
        }
        sawPdfAction = dlg->findChild<QAction*>("SavePdfAction") != nullptr;
        if (dlg->printer())
            layout = dlg->printer()->pageLayout();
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

QTEST_MAIN(TestReport)
#include "tst_report.moc"
