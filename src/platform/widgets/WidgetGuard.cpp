/*
 * Runs a callback through the installed guard, or through defaultGuard when none is set, and turns
 * any exception into a false result.
 */
#include "WidgetGuard.h"
#include "DbError.h"

#include <QDebug>

namespace widgetguard {
namespace {

bool defaultGuard(const std::function<void()>& body) {
    // AbortAction has an empty handler and falls through to the false at the end, so callers still
    // learn that the body did not finish.
    try {
        body();
        return true;
    } catch (const AbortAction&) {
    } catch (const DbError& e) {
        qWarning().noquote() << "widgets:" << e.text();
    } catch (const std::exception& e) {
        qWarning().noquote() << "widgets:" << e.what();
    } catch (...) {
        qWarning() << "widgets: unknown error";
    }
    return false;
}

// A function-local static is built on first use, so setGuard works even during static
// initialisation.
Guard& current() {
    static Guard g;
    return g;
}

} // namespace

void setGuard(Guard guard) { current() = std::move(guard); }

bool run(const std::function<void()>& body) {
    const Guard& g = current();
    if (!g)
        return defaultGuard(body);
    // The installed guard may itself let something through; never out of a slot.
    try {
        return g(body);
    } catch (...) {
        return false;
    }
}

} // namespace widgetguard
