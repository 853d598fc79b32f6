#pragma once
#include <QDialog>
#include <QList>
#include <QQueue>
#include <QString>
#include <QWidget>
#include <functional>

// Every modal window of the program is run through the process-wide
// ModalRunner, so a test can fill in and close a window synchronously
// instead of racing a nested event loop with timers.
//
// A plain QWidget shown modally ends when it is hidden or closed; its result
// is its integer property "modalResult" (0 when unset).
class ModalRunner {
public:
    virtual ~ModalRunner() = default;

    virtual int exec(QDialog& dialog) = 0;
    virtual int exec(QWidget& window) = 0;

    // The real runner unless a test installed another; nullptr restores it.
    static ModalRunner& instance();
    static void setInstance(ModalRunner* runner);

    static int widgetResult(const QWidget& window);
    static void setWidgetResult(QWidget& window, int result);
};

// Runs the window's own modal loop.
class EventLoopModalRunner : public ModalRunner {
public:
    int exec(QDialog& dialog) override;
    int exec(QWidget& window) override;
};

// What a scripted runner saw of one modal window.
struct ModalRecord {
    QString className;
    QString objectName;
    QString title;
    int result = 0;
    bool scripted = false;
};

// For tests: installs itself for its lifetime. Each exec takes the next
// callback from the queue and calls it with the window, already shown
// (offscreen under the test platform). The callback may click, type and read
// the window and returns the result code. If the window closed itself during
// the callback (a handler called accept() or done()), its own result stands,
// as exec() would have returned it; otherwise the runner closes it with the
// callback's code. A window with no callback left closes with the default
// result (Rejected unless set). Callbacks may open further modal windows.
class ScriptedModalRunner : public ModalRunner {
public:
    using Callback = std::function<int(QWidget&)>;

    ScriptedModalRunner();
    ~ScriptedModalRunner() override;
    ScriptedModalRunner(const ScriptedModalRunner&) = delete;
    ScriptedModalRunner& operator=(const ScriptedModalRunner&) = delete;

    int exec(QDialog& dialog) override;
    int exec(QWidget& window) override;

    void enqueue(Callback callback) { m_callbacks.enqueue(std::move(callback)); }
    // A callback for a window of type T; any other window is a mismatch:
    // recorded in mismatches() and closed with the default result.
    template <class T>
    void expect(std::function<int(T&)> callback)
    {
        enqueue([this, callback = std::move(callback)](QWidget& w) {
            if (T* t = qobject_cast<T*>(&w))
                return callback(*t);
            m_mismatches << QString::fromLatin1(w.metaObject()->className());
            return m_defaultResult;
        });
    }
    void setDefaultResult(int result) { m_defaultResult = result; }
    int pendingCallbacks() const { return m_callbacks.size(); }

    const QList<ModalRecord>& windows() const { return m_windows; }
    const QStringList& mismatches() const { return m_mismatches; }
    void clear() { m_callbacks.clear(); m_windows.clear(); m_mismatches.clear(); }

private:
    int run(QWidget& window, QDialog* dialog);

    ModalRunner* m_previous = nullptr;
    QQueue<Callback> m_callbacks;
    int m_defaultResult = QDialog::Rejected;
    QList<ModalRecord> m_windows;
    QStringList m_mismatches;
};
