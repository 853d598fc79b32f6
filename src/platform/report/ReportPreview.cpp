#include "ReportPreview.h"
#include "ReportPainter.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QFileDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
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

namespace {
QString g_pdfFolder;   // for this session only: the workstation keeps no such state
}

QString pdfFolder()
{
    if (!g_pdfFolder.isEmpty() && QDir(g_pdfFolder).exists())
        return g_pdfFolder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
}

void rememberPdfFolder(const QString& file)
{
    if (!file.isEmpty())
        g_pdfFolder = QFileInfo(file).absolutePath();
}

QString askPdfFileName(QWidget* parent, const QString& proposedName)
{
    QFileDialog ask(parent, QStringLiteral("Сохранить в PDF"), pdfFolder(), QStringLiteral("PDF (*.pdf)"));
    ask.setAcceptMode(QFileDialog::AcceptSave);
    ask.setFileMode(QFileDialog::AnyFile);
    ask.setDefaultSuffix(QStringLiteral("pdf"));
    ask.selectFile(QDir(pdfFolder()).filePath(proposedName));
    if (ask.exec() != QDialog::Accepted || ask.selectedFiles().isEmpty())
        return {};
    const QString file = ask.selectedFiles().constFirst();
    rememberPdfFolder(file);
    return file;
}

void DialogReportPreview::preview(const Report& report, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    setUpPrinter(printer, report);

    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Предварительный просмотр"));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&report](QPrinter* p) {
        QPainter painter(p);
        paintReport(painter, report);
    });

    if (QToolBar* bar = dialog.findChild<QToolBar*>()) {
        // The dialog's own print action (its tool bar's last) would paint
        // the page behind the report's back: ours asks for the printer the
        // same way and prints through the report's output.
        QAction* print = bar->actions().isEmpty() ? nullptr : bar->actions().last();
        if (print && !print->isSeparator() && print->actionGroup()) {
            print->setObjectName(QStringLiteral("PrintAction"));
            QObject::disconnect(print, nullptr, &dialog, nullptr);
            QObject::connect(print, &QAction::triggered, &dialog, [&report, &dialog, &printer] {
                // Printed to a file, the page gets the name and folder "Сохранить в
                // PDF" proposes: Qt's dialog would take "04.01.2027" for a name
                // with the extension ".2027".
                const QString docName = printer.docName();
                printer.setDocName(proposedPdfFileName(report));
                QPrintDialog ask(&printer, &dialog);
                if (auto* file = ask.findChild<QLineEdit*>(QStringLiteral("filename")); file && printer.outputFileName().isEmpty())
                    file->setText(QDir(pdfFolder()).filePath(proposedPdfFileName(report)));
                const int answer = ask.exec();
                printer.setDocName(docName);
                if (answer != QDialog::Accepted)
                    return;
                if (printer.outputFormat() == QPrinter::PdfFormat)
                    rememberPdfFolder(printer.outputFileName());
                const bool printed = report.output([&] {
                    QPainter painter;
                    if (!painter.begin(&printer))
                        return false;
                    paintReport(painter, report);
                    return painter.end();
                });
                if (printed)
                    dialog.accept();
            });
        }
        bar->addSeparator();
        QAction* savePdf = bar->addAction(QStringLiteral("Сохранить в PDF"));
        savePdf->setObjectName(QStringLiteral("SavePdfAction"));
        QObject::connect(savePdf, &QAction::triggered, &dialog, [&report, &dialog] {
            const QString file = askPdfFileName(&dialog, proposedPdfFileName(report));
            if (file.isEmpty())
                return;
            // A hook that refuses has told why itself; a failed write is ours to tell.
            bool tried = false, written = false;
            report.output([&] {
                tried = true;
                written = renderReportToPdf(report, file);
                return written;
            });
            if (tried && !written)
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
    bool captured = false;
    if (printing)
        report.output([&] {
            reports.append(report.snapshot());
            captured = true;
            return true;
        });
    // Not printed, or the output refused: the page as the preview shows it.
    if (!captured)
        reports.append(report.snapshot());
}
