/*
 * An event filter on the application object sees events before their receivers, turns a plain
 * Enter on a focused push button into a click and makes focus gained without the mouse visible.
 */
#include "ButtonKeys.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace {

class ButtonKeys : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t != QEvent::KeyPress && t != QEvent::FocusIn)
            return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button)
            return false;
        if (t == QEvent::FocusIn) {
            // The style draws the focus only after a focus change by keyboard;
            // a click is the one way of getting the focus that needs no mark.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
                button->window()->setAttribute(Qt::WA_KeyboardFocusChange);
                button->update();
            }
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Keypad Enter carries KeypadModifier, so that one is masked out; a held key clicks once,
        // as repeats are refused.
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !button->hasFocus() ||
            !button->isEnabled() || key->isAutoRepeat())
            return false;
        button->click();
        // Swallowed, or a dialog could also press its default button.
        return true;
    }
};

} // namespace

void installButtonKeys()
{
    static QPointer<ButtonKeys> installed;
    // The pointer clears itself when the application dies, so a new one gets its own filter.
    if (!qApp || installed)
        return;
    installed = new ButtonKeys(qApp);
    qApp->installEventFilter(installed);
}
