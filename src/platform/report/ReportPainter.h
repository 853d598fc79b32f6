#pragma once
#include <QImage>
#include <QString>

class QPainter;
class QPrinter;
class Report;

// Times New Roman is drawn with Liberation Serif (same metrics), so orders
// keep their layout. Installs the substitution once; true when the face is
// really there.
bool ensureReportFonts();
// Family the report's text font resolves to on this machine.
QString resolvedReportFontFamily();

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
