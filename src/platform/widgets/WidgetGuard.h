#pragma once
#include <functional>

// Data-bound widgets call the dataset from their own slots (moving the row,
// posting from a navigator). An exception must never leave a slot called by
// Qt, so those calls run through one guard that the program installs once:
// the window layer's guard(), which shows the standard error box.
namespace widgetguard {

using Guard = std::function<bool(const std::function<void()>& body)>;

// Replaces the guard; an empty one restores the default, which catches
// everything, stays silent for AbortAction and logs the rest with qWarning.
void setGuard(Guard guard);

// Runs body through the installed guard; true when it finished.
bool run(const std::function<void()>& body);

} // namespace widgetguard
