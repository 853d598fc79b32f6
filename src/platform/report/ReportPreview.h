#pragma once
#include "Report.h"

#include <QList>

class QWidget;

// Shows a report modally; the cashier prints from there. Windows call
// ReportPreview::instance().preview(...); tests install a capturing one.
class ReportPreview {
public:
    virtual ~ReportPreview() = default;
    // Returns when the preview has been closed.
    virtual void preview(const Report& report, QWidget* parent = nullptr) = 0;

    // The process-wide preview; the print preview dialog unless replaced.
    static ReportPreview& instance();
    // Not owned; nullptr restores the print preview dialog.
    static void setInstance(ReportPreview* preview);
};

// The file name "save as PDF" proposes: the document's name, with the
// characters a file name cannot hold replaced by "_", and ".pdf".
QString proposedPdfFileName(const Report& report);

// Where a PDF is saved: the folder the cashier saved into last in this
// session, else her Documents folder (else her home).
QString pdfFolder();
void rememberPdfFolder(const QString& file);
// "Сохранить в PDF": asks for the file, proposing proposedName in
// pdfFolder(); empty when the cashier cancelled. ".pdf" is added when
// she left it off; the folder is remembered.
QString askPdfFileName(QWidget* parent, const QString& proposedName);

// Qt's print preview dialog, modal, with a "save as PDF" action. Printing
// and saving go through the report's output (Report::output); painting the
// preview does not.
class DialogReportPreview : public ReportPreview {
public:
    void preview(const Report& report, QWidget* parent = nullptr) override;
};

// Records each previewed report (its values frozen at that moment). As the
// cashier does, it prints each one once: the report goes through its output
// and is recorded as it went out; with `printing` off it is only looked at
// and recorded as the preview showed it.
class CapturingReportPreview : public ReportPreview {
public:
    void preview(const Report& report, QWidget* parent = nullptr) override;

    bool printing = true;
    QList<Report> reports;
    const Report& last() const { return reports.last(); }
    void clear() { reports.clear(); }
};

// Installs a capturing preview for the lifetime of the object.
class ScopedCapturingPreview : public CapturingReportPreview {
public:
    ScopedCapturingPreview() { ReportPreview::setInstance(this); }
    ~ScopedCapturingPreview() override { ReportPreview::setInstance(nullptr); }
    ScopedCapturingPreview(const ScopedCapturingPreview&) = delete;
    ScopedCapturingPreview& operator=(const ScopedCapturingPreview&) = delete;
};
