#include "Prompter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

Prompter* g_prompter = nullptr;

// A box placed by the program, not by the window manager (which puts a
// dialog Qt only centred where it finds room, often the top-left corner):
// over the window it belongs to, else in the middle of the screen.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (event->spontaneous())
            return;
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        const QRect over = owner ? owner->frameGeometry() : screen() ? screen()->availableGeometry() : QRect();
        if (over.isValid())
            move(over.center() - QPoint(width() / 2, height() / 2));
    }
};

Prompter::Button firstButton(Prompter::Buttons buttons)
{
    // Lowest flag first: Ok, Yes, No, Abort, Retry, Ignore, Cancel — the order
    // in which such boxes list their buttons.
    const auto bits = uint(buttons.toInt());
    if (bits == 0)
        return Prompter::NoButton;
    // A number and its two's complement share only the lowest set bit: 6 (binary 110) gives 2
    // (binary 010).
    return Prompter::Button(bits & (~bits + 1));
}

int buttonCount(Prompter::Buttons buttons)
{
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per button: 1011, 1010, 1000, 0
    // makes three.
    for (uint bits = uint(buttons.toInt()); bits; bits &= bits - 1)
        ++n;
    return n;
}

// Used for both directions, so a button needs one row here. A flag without a row would be left out
// of the box.
constexpr struct {
    Prompter::Button ours;
    QMessageBox::StandardButton box;
} kBoxButtons[] = {
    {Prompter::Ok, QMessageBox::Ok},         {Prompter::Yes, QMessageBox::Yes},
    {Prompter::No, QMessageBox::No},         {Prompter::Abort, QMessageBox::Abort},
    {Prompter::Retry, QMessageBox::Retry},   {Prompter::Ignore, QMessageBox::Ignore},
    {Prompter::Cancel, QMessageBox::Cancel},
};

QMessageBox::StandardButton toBox(Prompter::Button button)
{
    for (const auto& b : kBoxButtons)
        if (button == b.ours)
            return b.box;
    return QMessageBox::NoButton;
}

QMessageBox::StandardButtons toBox(Prompter::Buttons buttons)
{
    QMessageBox::StandardButtons out;
    for (const auto& b : kBoxButtons)
        if (buttons & b.ours)
            out |= b.box;
    return out;
}

Prompter::Button fromBox(int answer)
{
    for (const auto& b : kBoxButtons)
        if (answer == b.box)
            return b.ours;
    // An answer without a row becomes NoButton, which message() handles as a box closed without a
    // choice.
    return Prompter::NoButton;
}

} // namespace

void Prompter::notify(const QString& text)
{
    message(QStringLiteral("Уведомление"), PromptIcon::Warning, text, Ok);
}

void Prompter::error(const QString& text, const QString& details)
{
    messageWithDetails(QStringLiteral("Ошибка"), PromptIcon::Error, text, details == text ? QString() : details, Ok);
}

Prompter::Button Prompter::ask(const QString& text, const QString& caption, Buttons buttons,
                               Button defaultButton)
{
    return message(caption, PromptIcon::Question, text, buttons, defaultButton);
}

Prompter::Button Prompter::messageWithDetails(const QString& caption, PromptIcon icon, const QString& text,
                                              const QString&, Buttons buttons, Button defaultButton)
{
    return message(caption, icon, text, buttons, defaultButton);
}

QString detailsButtonText()
{
    return QStringLiteral("Подробнее");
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
    return messageWithDetails(caption, icon, text, QString(), buttons, defaultButton);
}

Prompter::Button MessageBoxPrompter::messageWithDetails(const QString& caption, PromptIcon icon,
                                                        const QString& text, const QString& details,
                                                        Buttons buttons, Button defaultButton)
{
    static const QMessageBox::Icon icons[] = {QMessageBox::Information, QMessageBox::Warning,
                                              QMessageBox::Critical, QMessageBox::Question,
                                              QMessageBox::NoIcon};
    if (buttons == NoButton)
        buttons = Ok;
    // The texts break lines with a bare "\r"; a label only breaks on "\n".
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));

    // Over the window the cashier works in; a modal one counts too while the
    // window system has not yet told which is active.
    QWidget* over = QApplication::activeWindow();
    if (!over)
        over = QApplication::activeModalWidget();
    CentredMessageBox box(icons[int(icon)], caption, shown, toBox(buttons), over);
    box.setDefaultButton(toBox(defaultButton != NoButton ? defaultButton : firstButton(buttons)));
    if (!details.isEmpty()) {
        // Qt's own button toggles between "show" and "hide" after its click
        // is handled; ours keeps one name, set again once Qt's is done.
        box.setDetailedText(details);
        for (QAbstractButton* b : box.buttons()) {
            if (box.buttonRole(b) != QMessageBox::ActionRole)
                continue;
            b->setText(detailsButtonText());
            QObject::connect(b, &QAbstractButton::clicked, b, [b] { b->setText(detailsButtonText()); },
                             Qt::QueuedConnection);
        }
    }
    const Button answer = fromBox(box.exec());
    if (buttons & answer)
        return answer;
    // Closed without a button of its own: count it as the refusing one.
    for (Button refusal : {Cancel, No, Abort})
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
    // Puts the earlier prompter back only if this one is still installed.
    if (g_prompter == this)
        Prompter::setInstance(m_previous);
}

Prompter::Button ScriptedPrompter::message(const QString& caption, PromptIcon icon,
                                           const QString& text, Buttons buttons,
                                           Button defaultButton)
{
    return messageWithDetails(caption, icon, text, QString(), buttons, defaultButton);
}

Prompter::Button ScriptedPrompter::messageWithDetails(const QString& caption, PromptIcon icon,
                                                      const QString& text, const QString& details,
                                                      Buttons buttons, Button defaultButton)
{
    if (buttons == NoButton)
        buttons = Ok;
    PromptRecord r{caption, icon, text, buttons, NoButton, false, details};
    if (buttonCount(buttons) == 1) {
        r.answer = firstButton(buttons);
    } else if (!m_answers.isEmpty()) {
        r.answer = m_answers.dequeue();
        r.scripted = true;
        if (!(buttons & r.answer))
            qWarning("ScriptedPrompter: scripted answer %#x is not a button of \"%s\"", uint(r.answer),
                     qPrintable(text));
    } else if (m_defaultAnswer != NoButton && (buttons & m_defaultAnswer)) {
        r.answer = m_defaultAnswer;
    } else {
        r.answer = defaultButton != NoButton ? defaultButton : firstButton(buttons);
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
    // Reached only by a value outside the cases above. With no default label, compilers can warn
    // when a new enumerator lacks a case.
    return "?";
}
