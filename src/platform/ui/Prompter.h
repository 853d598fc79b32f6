#pragma once
#include <QFlags>
#include <QList>
#include <QQueue>
#include <QString>

// None: a plain box with no icon.
enum class PromptIcon { Information, Warning, Error, Question, None };

// Every message box of the program goes through the process-wide Prompter,
// so tests can answer questions and read back what the cashier was shown.
class Prompter {
public:
    // A box's buttons and the answer, free of any widget toolkit so the data
    // layer can ask. The bits rise in the order a box lists its buttons.
    enum Button : unsigned {
        NoButton = 0,
        Ok = 0x01,
        Yes = 0x02,
        No = 0x04,
        Abort = 0x08,
        Retry = 0x10,
        Ignore = 0x20,
        Cancel = 0x40,
    };
    Q_DECLARE_FLAGS(Buttons, Button)

    virtual ~Prompter() = default;

    // Shows one box and returns the button chosen. defaultButton NoButton
    // means the first of buttons.
    virtual Button message(const QString& caption, PromptIcon icon, const QString& text,
                           Buttons buttons = Ok, Button defaultButton = NoButton) = 0;
    // The same box with the driver's own text behind a "Подробнее" button
    // (nothing more when details is empty). Unless a prompter shows them,
    // the details are left out.
    virtual Button messageWithDetails(const QString& caption, PromptIcon icon, const QString& text,
                                      const QString& details, Buttons buttons = Ok, Button defaultButton = NoButton);

    // "Уведомление", warning icon, OK: input problems.
    void notify(const QString& text);
    // "Ошибка", error icon, OK: failures; a database's own words, when they
    // say more than the text, behind "Подробнее".
    void error(const QString& text, const QString& details = {});
    // A question; the answer is one of buttons.
    Button ask(const QString& text, const QString& caption,
               Buttons buttons = Buttons(Yes) | No, Button defaultButton = NoButton);

    // The real prompter unless a test installed another; nullptr restores it.
    static Prompter& instance();
    static void setInstance(Prompter* prompter);
};
Q_DECLARE_OPERATORS_FOR_FLAGS(Prompter::Buttons)

// Message boxes on screen (QMessageBox, modal to the active window); the
// buttons map to the box's own.
class MessageBoxPrompter : public Prompter {
public:
    Button message(const QString& caption, PromptIcon icon, const QString& text, Buttons buttons,
                   Button defaultButton) override;
    Button messageWithDetails(const QString& caption, PromptIcon icon, const QString& text, const QString& details,
                              Buttons buttons, Button defaultButton) override;
};

// The caption of the button that shows a box's details.
QString detailsButtonText();

// One message as the cashier would have seen it, with the answer given.
struct PromptRecord {
    QString caption;
    PromptIcon icon = PromptIcon::Information;
    QString text;
    Prompter::Buttons buttons;
    Prompter::Button answer = Prompter::NoButton;
    bool scripted = false;  // answered from the queue
    QString details;        // behind the box's "Подробнее"
};

// For tests: installs itself for its lifetime, records every message and
// answers questions from a queue. Only boxes with a choice (more than one
// button) take an answer from the queue, so an unexpected notice cannot eat
// the answer meant for a question. A question with the queue empty gets the
// default answer (when it is one of its buttons, else the box's default).
class ScriptedPrompter : public Prompter {
public:
    ScriptedPrompter();
    ~ScriptedPrompter() override;
    ScriptedPrompter(const ScriptedPrompter&) = delete;
    ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

    Button message(const QString& caption, PromptIcon icon, const QString& text, Buttons buttons,
                   Button defaultButton) override;
    Button messageWithDetails(const QString& caption, PromptIcon icon, const QString& text, const QString& details,
                              Buttons buttons, Button defaultButton) override;

    void enqueue(Button answer) { m_answers.enqueue(answer); }
    void setDefaultAnswer(Button answer) { m_defaultAnswer = answer; }
    int pendingAnswers() const { return m_answers.size(); }

    const QList<PromptRecord>& messages() const { return m_messages; }
    QStringList texts() const;
    PromptRecord last() const { return m_messages.isEmpty() ? PromptRecord{} : m_messages.last(); }
    void clear() { m_messages.clear(); m_answers.clear(); }

private:
    Prompter* m_previous = nullptr;
    QQueue<Button> m_answers;
    Button m_defaultAnswer = NoButton;
    QList<PromptRecord> m_messages;
};

const char* promptIconName(PromptIcon icon);
