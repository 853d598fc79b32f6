#pragma once

class QWidget;

// How the program ends and waits while a window is up. The login may end the
// program on its own (version too old, no first connection); tests install a
// RecordingProgramControl so that nothing sleeps or exits.
class ProgramControl {
public:
    virtual ~ProgramControl() = default;

    // Blocks for ms milliseconds after letting window repaint.
    virtual void wait(int ms, QWidget* window) = 0;
    // Ends the process at once; does not return in the real program.
    virtual void halt() = 0;

    static ProgramControl& instance();
    static void setInstance(ProgramControl* control);

    // The application was asked to terminate: the message loop must not run
    // and the main window must never be shown.
    // exitCode: the process's exit code; not 0 when the end is a failure
    // (a later plain request keeps it).
    static void requestTermination(int exitCode = 0);
    static bool terminationRequested();
    static int exitCode();
    // The main window may be shown when the message loop runs; set by a
    // successful login.
    static void setShowMainForm(bool show);
    static bool showMainForm();
    // Back to the state at program start (tests).
    static void resetState();
};

class SystemProgramControl : public ProgramControl {
public:
    void wait(int ms, QWidget* window) override;
    void halt() override;
};

// For tests: installs itself for its lifetime, records waits and halts.
class RecordingProgramControl : public ProgramControl {
public:
    RecordingProgramControl();
    ~RecordingProgramControl() override;
    RecordingProgramControl(const RecordingProgramControl&) = delete;
    RecordingProgramControl& operator=(const RecordingProgramControl&) = delete;

    void wait(int ms, QWidget*) override { m_waited += ms; }
    void halt() override { ++m_halts; }

    int waitedMs() const { return m_waited; }
    int halts() const { return m_halts; }

private:
    ProgramControl* m_previous = nullptr;
    int m_waited = 0;
    int m_halts = 0;
};
