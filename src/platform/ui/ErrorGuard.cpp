#include "ErrorGuard.h"

#include "Amount.h"
#include "DbError.h"
#include "Prompter.h"

#include <QGuiApplication>

QString errorText(const std::exception_ptr& error)
{
    // Rethrowing lets the catch clauses sort the error by type. ConversionError must come before
    // std::exception, its base, or its own text would not be used.
    try {
        std::rethrow_exception(error);
    } catch (const AbortAction&) {
        return {};
    } catch (const DbError& e) {
        return e.text();
    } catch (const ConversionError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString errorDetails(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DbError& e) {
        return e.detail() == e.text() ? QString() : e.detail();
    } catch (...) {
        return {};
    }
}

void showError(const std::exception_ptr& error)
{
    const QString text = errorText(error);
    if (text.isEmpty()) {
        try {
            std::rethrow_exception(error);
        } catch (const AbortAction&) {
            return;
        } catch (...) {
        }
    }
    Prompter::instance().messageWithDetails(QGuiApplication::applicationDisplayName(), PromptIcon::Error, text,
                                            errorDetails(error), Prompter::Ok);
}

bool guard(const std::function<void()>& body)
{
    std::exception_ptr error;
    try {
        body();
        return true;
    } catch (...) {
        error = std::current_exception();
    }
    // Shown outside the catch block: the box runs an event loop, and handlers
    // called from it must not meet a half-handled exception.
    try {
        showError(error);
    } catch (...) {
        qWarning("guard: the error box itself failed");
    }
    return false;
}
