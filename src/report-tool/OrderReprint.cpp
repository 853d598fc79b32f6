#include "OrderReprint.h"

#include "DM_Smeta.h"
#include "DataHooks.h"
#include "ErrorGuard.h"
#include "LoadSession.h"
#include "LoginTarget.h"
#include "OrderProof.h"
#include "OrderReprintService.h"
#include "Report.h"
#include "ReportPainter.h"
#include "ReportTool.h"

#include <memory>

namespace reporttool {

int logIn(Connection& con, const QString& settingsPath, const QString& login, const QString& password, bool standby = false);

namespace {

// The session as the login would leave it, without a main window.
struct ToolSession : LoginTarget, SessionHolder {
    void setCaption(const QString&) override {}
    void setCurrentUserId(int id) override { CurrentUserId = id; }
    void setCurrentLogin(const QString& login) override { CurrentLogin = login; }
    int currentUserId() const override { return CurrentUserId; }
    void setOrderNumberReadOnly(bool) override {}
    void setExpenseFacultyVisible(bool) override {}
};

} // namespace

QString reprintOrder(const QString& settingsPath, const QString& login, const QString& password, bool receipt,
                     qint64 id, const QString& pdf, int* code)
{
    ToolSession session;
    auto dm = std::make_unique<TDM_Smeta>();
    DM_Smeta = dm.get();
    struct Reset {
        std::unique_ptr<TDM_Smeta>& dm;
        ~Reset()
        {
            dm.reset();
            DM_Smeta = nullptr;
        }
    } reset{dm};
    dm->MainWindow = &session;
    session.CurrentUserId = logIn(*dm->ADOCon, settingsPath, login, password);
    session.CurrentLogin = login;
    loadSession(*dm, session);

    const ScopedPrintSource source(PrintSource::ReportTool);
    bool written = false;
    QString number;
    QString failure;
    journal::ReprintService::Found found = journal::ReprintService::Found::Printed;
    try {
        found = journal::ReprintService(*dm).reprint(
            receipt, id, [&](const Report& report) { written = report.output([&] { return renderReportToPdf(report, pdf); }); },
            &number);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    switch (found) {
    case journal::ReprintService::Found::UnknownOrder:
        *code = NotFound;
        return QStringLiteral("%1 с кодом %2 не найден.").arg(receipt ? QStringLiteral("Приходный ордер") : QStringLiteral("Расходный ордер")).arg(id);
    case journal::ReprintService::Found::NotInJournal:
        *code = NotFound;
        return QStringLiteral("Ордер %1 не найден в журнале пользователя %2.").arg(number, login);
    case journal::ReprintService::Found::Printed:
        break;
    }
    if (!written) {
        *code = WriteFailed;
        return failure.isEmpty() ? QStringLiteral("Не удалось записать файл %1").arg(pdf) : failure;
    }
    *code = Ok;
    return {};
}

} // namespace reporttool
