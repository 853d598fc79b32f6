#include "OrderReprint.h"

#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "ModalRunner.h"
#include "OrderProof.h"
#include "Prompter.h"
#include "ReportPainter.h"
#include "ReportPreview.h"
#include "ReportTool.h"
#include "MainWindow.h"
#include "TForm3.h"
#include "WidgetGuard.h"

#include <QLineEdit>
#include <QTabWidget>
#include <memory>

namespace reporttool {

int logIn(Connection& con, const QString& settingsPath, const QString& login, const QString& password, bool standby = false);

namespace {

// The preview writes the order to the file: a print, through the report's output.
class PdfPreview : public ReportPreview {
public:
    explicit PdfPreview(const QString& file) : m_file(file) {}
    void preview(const Report& report, QWidget*) override
    {
        written = report.output([&] { return renderReportToPdf(report, m_file); });
    }
    bool written = false;

private:
    QString m_file;
};

// Message boxes are collected, never shown; questions get "No".
class CollectingPrompter : public Prompter {
public:
    Button message(const QString&, PromptIcon, const QString& text, Buttons, Button) override
    {
        texts << text;
        return Prompter::No;
    }
    QStringList texts;
};

} // namespace

QString reprintOrder(const QString& settingsPath, const QString& login, const QString& password, bool receipt,
                     qint64 id, const QString& pdf, int* code)
{
    widgetguard::setGuard(guard);
    auto dm = std::make_unique<TDM_Smeta>();
    DM_Smeta = dm.get();
    struct Reset {
        std::unique_ptr<TDM_Smeta>& dm;
        ~Reset()
        {
            dm.reset();
            DM_Smeta = nullptr;
            widgetguard::setGuard({});
        }
    } reset{dm};
    const int userId = logIn(*dm->ADOCon, settingsPath, login, password);
    Connection& c = *dm->ADOCon;
    const ResultSet row = c.select(receipt ? QStringLiteral("SELECT p104, p104_1 FROM payment WHERE id_payment = :id")
                                           : QStringLiteral("SELECT p104, p104_1 FROM Expense WHERE id_expense = :id"),
                                   {{QStringLiteral("id"), id}});
    if (row.isEmpty()) {
        *code = NotFound;
        return QStringLiteral("%1 с кодом %2 не найден.").arg(receipt ? QStringLiteral("Приходный ордер") : QStringLiteral("Расходный ордер")).arg(id);
    }
    const QString extra = row.value(0, 1).toString().trimmed();
    const QString number = extra.isEmpty() ? row.value(0, 0).toString() : extra;

    CollectingPrompter prompter;
    Prompter::setInstance(&prompter);
    ScriptedModalRunner runner;
    runner.setDefaultResult(QDialog::Accepted);   // the passport prompt as prefilled
    PdfPreview preview(pdf);
    ReportPreview::setInstance(&preview);
    struct Seams {
        ~Seams()
        {
            ReportPreview::setInstance(nullptr);
            Prompter::setInstance(nullptr);
        }
    } seams;

    const ScopedPrintSource source(PrintSource::ReportTool);
    TForm1 form(false);
    form.CurrentUserId = userId;
    form.CurrentLogin = login;
    loadSession(*dm, form);
    TForm3 journal(&form);
    journal.RadioButton1Click();
    journal.LabeledEdit1->setText(number);
    journal.OrderSearch();
    journal.PageControl1->setCurrentIndex(receipt ? 0 : 1);
    Dataset* list = receipt ? dm->ADOQ_Payment : dm->ADOQ_Expense;
    if (!list->isActive() || !list->locate(receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense"), id)) {
        *code = NotFound;
        return QStringLiteral("Ордер %1 не найден в журнале пользователя %2.").arg(number, login);
    }
    journal.PrintBtnClick();
    if (!preview.written) {
        *code = WriteFailed;
        return prompter.texts.isEmpty() ? QStringLiteral("Не удалось записать файл %1").arg(pdf) : prompter.texts.join('\n');
    }
    *code = Ok;
    return {};
}

} // namespace reporttool
