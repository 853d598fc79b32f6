/*
 * Keeps the program's end and main-window flags in file-level state and routes waits and halts
 * through one replaceable object. Callers go through instance(), which falls back to the real
 * implementation while no other is installed. The flags do not belong to either implementation, so
 * installing a recorder leaves them as they were; resetState() clears them.
 */
#include "ProgramControl.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>
#include <cstdlib>

namespace {
SystemProgramControl g_system;
ProgramControl* g_control = nullptr;
bool g_terminate = false;
bool g_showMain = false;
int g_exitCode = 0;
} // namespace

ProgramControl& ProgramControl::instance() { return g_control ? *g_control : g_system; }
void ProgramControl::setInstance(ProgramControl* control) { g_control = control; }

void ProgramControl::requestTermination(int exitCode)
{
    g_terminate = true;
    if (exitCode != 0)
        g_exitCode = exitCode;
}
int ProgramControl::exitCode() { return g_exitCode; }
bool ProgramControl::terminationRequested() { return g_terminate; }
void ProgramControl::setShowMainForm(bool show) { g_showMain = show; }
bool ProgramControl::showMainForm() { return g_showMain; }
void ProgramControl::resetState()
{
    g_terminate = false;
    g_showMain = false;
    g_exitCode = 0;
}

void SystemProgramControl::wait(int ms, QWidget* window)
{
    if (window)
        window->repaint();
    // User input stays queued, so no click or key is handled during the wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QThread::msleep(static_cast<unsigned long>(ms));
}

void SystemProgramControl::halt()
{
    // At once: no window may come up, no handler may run after this. The
    // program did not run: a failure to the caller.
    std::_Exit(1);
}

RecordingProgramControl::RecordingProgramControl()
    : m_previous(g_control)
{
    ProgramControl::setInstance(this);
}

RecordingProgramControl::~RecordingProgramControl()
{
    // Steps back only while still installed, so a control set later stays in place.
    if (g_control == this)
        ProgramControl::setInstance(m_previous);
}
