/*
 * Shows a report in Qt's print preview and lets the user save it as a PDF from the same window.
 * Callers reach it through a process-wide instance that can be replaced; the capturing replacement
 * opens no window and stores a snapshot instead. The signal handlers hold the report and the
 * dialog by reference, which works because exec() blocks until the dialog is closed.
 */
#include "ReportPreview.h"
#include "ReportPainter.h"

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>

namespace {
ReportPreview* g_instance = nullptr;
}

ReportPreview& ReportPreview::instance()
{
    // Constructed on the first call even when a replacement is installed, and kept until the
    // program exits.
    static DialogReportPreview dialog;
    return g_instance ? *g_instance : dialog;
}

void ReportPreview::setInstance(ReportPreview* preview)
{
    g_instance = preview;
}

QString proposedPdfFileName(const Report& report)
{
    // Trimmed first, so a name of blanks alone falls back to the default. "Акт 1/2" gives "Акт
    // 1_2.pdf".
    QString name = report.documentName().trimmed();
    for (QChar& c : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(c) || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return (name.isEmpty() ? QStringLiteral("Документ") : name) + QStringLiteral(".pdf");
}

void DialogReportPreview::preview(const Report& report, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, report);

    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Предварительный просмотр"));
    // The dialog asks again whenever its pages must be laid out anew, so each request gets its own
    // painter, which ends the document when it goes out of scope.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&report](QPrinter* p) {
        QPainter painter(p);
        paintReport(painter, report);
    });

    // Without a tool bar the preview still opens, only without the PDF action and the size set
    // here.
    if (QToolBar* bar = dialog.findChild<QToolBar*>()) {
        bar->addSeparator();
        QAction* savePdf = bar->addAction(QStringLiteral("Сохранить в PDF"));
        savePdf->setObjectName(QStringLiteral("SavePdfAction"));
        QObject::connect(savePdf, &QAction::triggered, &dialog, [&report, &dialog] {
            const QString file = QFileDialog::getSaveFileName(&dialog, QStringLiteral("Сохранить в PDF"),
                                                              proposedPdfFileName(report),
                                                              QStringLiteral("PDF (*.pdf)"));
            // An empty name means the file dialog was cancelled.
            if (file.isEmpty())
                return;
            if (!renderReportToPdf(report, file))
                QMessageBox::critical(&dialog, QStringLiteral("Ошибка"),
                                      QStringLiteral("Не удалось записать файл ") + file);
        });
        // Wide enough for the whole tool bar: no action hides behind "»".
        QSize size(std::max(800, bar->sizeHint().width() + 24), 640);
        if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableSize());
        dialog.resize(size);
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

void CapturingReportPreview::preview(const Report& report, QWidget*)
{
    reports.append(report.snapshot());
}
