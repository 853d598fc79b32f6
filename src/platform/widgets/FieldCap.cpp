#include "FieldCap.h"

#include "Field.h"
#include "Prompter.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVariant>
#include <QPointer>
#include <QTimer>

namespace {

// Tells a paste (the paste keys or the context menu) from typing: a key
// typed past the end is simply not taken, a pasted text cut short is reported.
class PasteWatch : public QObject {
public:
    explicit PasteWatch(QLineEdit* edit) : QObject(edit) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::inputRejected, this, [this, edit] {
            if (!m_pasting || edit->maxLength() <= 0)
                return;
            m_pasting = false;
            // After the editor has taken what fits, outside its own event.
            QPointer<QLineEdit> guarded(edit);
            QTimer::singleShot(0, this, [guarded] {
                if (guarded)
                    Prompter::instance().notify(fieldcap::tooLongText(guarded->maxLength()));
            });
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            m_pasting = static_cast<QKeyEvent*>(e)->matches(QKeySequence::Paste);
        else if (e->type() == QEvent::ContextMenu)
            m_pasting = true;
        return QObject::eventFilter(watched, e);
    }

private:
    bool m_pasting = false;
};

} // namespace

namespace fieldcap {

QString tooLongText(int size) {
    return QStringLiteral("Вставленный текст не помещается в поле: в нём не более %1 знаков. "
                          "Вставлены первые %1, проверьте текст.").arg(size);
}

void apply(QLineEdit* edit, const Field* field) {
    if (!edit)
        return;
    const bool text = field && (field->type() == FieldType::String || field->type() == FieldType::WideString);
    const int size = text && field->size() > 0 ? field->size() : 32767;   // QLineEdit's own default
    if (edit->maxLength() != size)
        edit->setMaxLength(size);
    static const char* const watched = "zkrPasteWatched";
    if (!edit->property(watched).toBool()) {
        edit->setProperty(watched, true);
        new PasteWatch(edit);
    }
}

} // namespace fieldcap
