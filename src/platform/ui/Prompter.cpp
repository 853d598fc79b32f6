#include "Prompter.h"

#include <QApplication>
#include <QPushButton>

namespace {

Prompter* g_prompter = nullptr;

QMessageBox::StandardButton firstButton(Prompter::Buttons buttons)
{
    // Lowest flag first: Ok, Yes, No, Abort, Retry, Ignore, Cancel — the order
    // in which such boxes list their buttons.
    const auto bits = uint(buttons.toInt());
    if (bits == 0)
        return QMessageBox::NoButton;
    return QMessageBox::StandardButton(bits & (~bits + 1));
}

int buttonCount(Prompter::Buttons buttons)
{
    int n = 0;
    for (uint bits = uint(buttons.toInt()); bits; bits &= bits - 1)
        ++n;
    return n;
}

} // namespace

void Prompter::notify(const QString& text)
{
    message(QStringLiteral("Уведомление"), PromptIcon::Warning, text, QMessageBox::Ok);
}

void Prompter::error(const QString& text)
{
    message(QStringLiteral("Ошибка"), PromptIcon::Error, text, QMessageBox::Ok);
}

Prompter::Button Prompter::ask(const QString& text, const QString& caption, Buttons buttons,
                               Button defaultButton)
{
    return message(caption, PromptIcon::Question, text, buttons, defaultButton);
}

Prompter& Prompter::instance()
{
    static MessageBoxPrompter real;
    return g_prompter ? *g_prompter : real;
}

void Prompter::setInstance(Prompter* prompter)
{
    g_prompter = prompter;
}

Prompter::Button MessageBoxPrompter::message(const QString& caption, PromptIcon icon,
                                             const QString& text, Buttons buttons,
                                             Button defaultButton)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question,
                                              QMessageBox::NoIcon};
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;
    // The texts break lines with a bare "\r"; a label only breaks on "\n".
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QMessageBox box(icons[int(icon)], caption, shown, buttons, QApplication::activeWindow());
    box.setDefaultButton(defaultButton != QMessageBox::NoButton ? defaultButton : firstButton(buttons));
    const int answer = box.exec();
    if (buttons & QMessageBox::StandardButton(answer))
        return QMessageBox::StandardButton(answer);
    // Closed without a button of its own: count it as the refusing one.
    for (Button refusal : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort})
        if (buttons & refusal)
            return refusal;
    return firstButton(buttons);
}

ScriptedPrompter::ScriptedPrompter()
    : m_previous(g_prompter)
{
    Prompter::setInstance(this);
}

ScriptedPrompter::~ScriptedPrompter()
{
    if (g_prompter == this)
        Prompter::setInstance(m_previous);
}

Prompter::Button ScriptedPrompter::message(const QString& caption, PromptIcon icon,
                                           const QString& text, Buttons buttons,
                                           Button defaultButton)
{
    if (buttons == QMessageBox::NoButton)
        buttons = QMessageBox::Ok;
    PromptRecord r{caption, icon, text, buttons, QMessageBox::NoButton, false};
    if (buttonCount(buttons) == 1) {
        r.answer = firstButton(buttons);
    } else if (!m_answers.isEmpty()) {
        r.answer = m_answers.dequeue();
        r.scripted = true;
        if (!(buttons & r.answer))
            qWarning("ScriptedPrompter: scripted answer %#x is not a button of \"%s\"", uint(r.answer),
                     qPrintable(text));
    } else if (m_defaultAnswer != QMessageBox::NoButton && (buttons & m_defaultAnswer)) {
        r.answer = m_defaultAnswer;
    } else {
        r.answer = defaultButton != QMessageBox::NoButton ? defaultButton : firstButton(buttons);
    }
    m_messages.append(r);
    return r.answer;
}

QStringList ScriptedPrompter::texts() const
{
    QStringList out;
    for (const auto& m : m_messages)
        out << m.text;
    return out;
}

const char* promptIconName(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Information: return "information";
    case PromptIcon::Warning: return "warning";
    case PromptIcon::Error: return "error";
    case PromptIcon::Question: return "question";
    case PromptIcon::None: return "none";
    }
    return "?";
}
