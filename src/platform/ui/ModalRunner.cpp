/*
 * Runs modal windows in a real event loop or, for tests, through queued callbacks. A plain widget
 * has no modal loop of its own, so the real runner makes it application-modal and spins a local
 * loop until it is hidden or destroyed. Its result travels in a dynamic property, while a dialog
 * keeps its own.
 */
#include "ModalRunner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>

namespace {

ModalRunner* g_runner = nullptr;
const char* const kResultProperty = "modalResult";

// Ends a loop when the watched window is hidden or destroyed.
class HideWatcher : public QObject {
public:
    HideWatcher(QWidget& w, QEventLoop& loop) : m_loop(loop)
    {
        w.installEventFilter(this);
        // Without this, a window destroyed during the loop could leave it waiting forever.
        connect(&w, &QObject::destroyed, &loop, &QEventLoop::quit);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide)
            m_loop.quit();
        // False lets the event go on to the window, which is only observed here.
        return false;
    }

private:
    QEventLoop& m_loop;
};

} // namespace

ModalRunner& ModalRunner::instance()
{
    static EventLoopModalRunner real;
    return g_runner ? *g_runner : real;
}

void ModalRunner::setInstance(ModalRunner* runner)
{
    g_runner = runner;
}

int ModalRunner::widgetResult(const QWidget& window)
{
    return window.property(kResultProperty).toInt();
}

void ModalRunner::setWidgetResult(QWidget& window, int result)
{
    window.setProperty(kResultProperty, result);
}

int EventLoopModalRunner::exec(QDialog& dialog)
{
    return dialog.exec();
}

int EventLoopModalRunner::exec(QWidget& window)
{
    // A dialog passed as a plain widget still gets its own loop and result code.
    if (auto* d = qobject_cast<QDialog*>(&window))
        return exec(*d);
    QPointer<QWidget> guard(&window);
    const Qt::WindowModality before = window.windowModality();
    const bool wasShown = window.isVisible();
    if (wasShown)
        window.hide();  // modality only takes effect on show
    window.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    HideWatcher watcher(window, loop);
    window.show();
    loop.exec(QEventLoop::DialogExec);
    // The window was destroyed during the loop, so neither its modality nor its result can be
    // touched.
    if (!guard)
        return 0;
    window.removeEventFilter(&watcher);
    window.setWindowModality(before);
    return widgetResult(window);
}

ScriptedModalRunner::ScriptedModalRunner()
    : m_previous(g_runner)
{
    ModalRunner::setInstance(this);
}

ScriptedModalRunner::~ScriptedModalRunner()
{
    // Restores only while still installed, so a runner set later is not displaced.
    if (g_runner == this)
        ModalRunner::setInstance(m_previous);
}

int ScriptedModalRunner::exec(QDialog& dialog)
{
    return run(dialog, &dialog);
}

int ScriptedModalRunner::exec(QWidget& window)
{
    return run(window, qobject_cast<QDialog*>(&window));
}

int ScriptedModalRunner::run(QWidget& window, QDialog* dialog)
{
    ModalRecord rec{QString::fromLatin1(window.metaObject()->className()), window.objectName(),
                    window.windowTitle(), m_defaultResult, false};
    // An index rather than a reference: a callback may open further windows, whose records can
    // make the list reallocate. Adding the record now also lists an outer window before its nested
    // ones.
    const int index = m_windows.size();
    m_windows.append(rec);

    QPointer<QWidget> alive(&window);
    if (dialog)
        dialog->setResult(0);
    else
        setWidgetResult(window, 0);
    window.show();
    // Lets handlers triggered by showing run before the callback sees the window; they may already
    // close or destroy it.
    QCoreApplication::processEvents();

    int result = m_defaultResult;
    // If the window is already gone, the callback stays queued for the next one.
    if (!m_callbacks.isEmpty() && alive) {
        Callback cb = m_callbacks.dequeue();
        result = cb(window);
        m_windows[index].scripted = true;
    }
    if (!alive) {
        m_windows[index].result = result;
        return result;
    }
    if (window.isVisible()) {
        if (dialog)
            dialog->done(result);  // emits finished/accepted/rejected as the real loop would
        else {
            // Set before hiding, so that code reacting to the hide can read it.
            setWidgetResult(window, result);
            window.hide();
        }
    } else {
        // The window closed itself, so its own result wins: if the callback clicks a button that
        // calls accept() and then returns 0, the result is still 1.
        result = dialog ? dialog->result() : widgetResult(window);
    }
    m_windows[index].result = result;
    return result;
}
