// The group "Произвести оплату:": type, amount, date, order numbers and
// grounds, each opening the next, and the proposal of the order number.
#include "MainWindow.h"

#include "DM_Smeta.h"
#include "LookupBox.h"
#include "ServerProcedures.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTextEdit>

namespace {

// RichEditChange applies this limit to the grounds and the note separately, counted in QString
// characters.
constexpr int kRichEditLimit = 200;

bool isEnter(const QKeyEvent* ke) { return ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter; }

// Enter on the numeric pad arrives with KeypadModifier set. Masking it out lets that key compare
// equal to NoModifier or ControlModifier, just like the main Enter.
Qt::KeyboardModifiers mods(const QKeyEvent* ke) { return ke->modifiers() & ~Qt::KeypadModifier; }

} // namespace

// Puts the group back to its closed state, where choosing a payment type is again the first step.
// Order_Edit2 is not touched here, so resetTuitionPage clears it itself.
void TForm1::ResetPaymentFields()
{
    Vid_Oplaty_ComboBox->setEnabled(false);
    Vid_Oplaty_ComboBox->clear();
    Oplata_Edit->setEnabled(false);
    Oplata_Edit->clear();
    DateTimePicker->setEnabled(false);
    setPickerNow();
    Order_Edit->setEnabled(false);
    Order_Edit->clear();
    // The grounds keep their text for the next payment.
    Osnovanie_RichEdit->setEnabled(false);
}

void TForm1::Vid_Oplaty_ComboBoxClick() { Oplata_Edit->setEnabled(Vid_Oplaty_ComboBox->hasValue()); }

// The date and the order number open together as soon as the amount has any text. Emptying the
// amount closes both again but leaves their contents alone.
void TForm1::Oplata_EditChange()
{
    const bool filled = !Oplata_Edit->text().isEmpty();
    DateTimePicker->setEnabled(filled);
    Order_Edit->setEnabled(filled);
}

// Filters one typed character through its reference argument: unchanged means accept, a different
// character means substitute, and a null QChar means swallow. paymentFieldKey relies on these
// three outcomes.
void TForm1::Oplata_EditKeyPress(QChar& key)
{
    const QChar backspace(8);
    if (key != backspace) {
        // A key typed over a selection replaces it: judge the text as it
        // stands once the selection is gone.
        QString text = Oplata_Edit->text();
        int caret = Oplata_Edit->cursorPosition();
        if (Oplata_Edit->hasSelectedText()) {
            caret = Oplata_Edit->selectionStart();
            text.remove(caret, Oplata_Edit->selectedText().length());
        }
        // With "12,34" the comma is at 2 and 5 - 2 - 1 = 2 decimals exist, so a digit at caret 5
        // is refused. At caret 1 it is still accepted, because the whole part may grow.
        const int comma = text.indexOf(QLatin1Char(','));
        // Two decimals typed after the caret's comma are enough.
        if (comma >= 0 && caret > comma && text.length() - comma - 1 == 2) {
            key = QChar();
            return;
        }
    }
    // A point is turned into the decimal comma here, before the digit check below could reject it.
    if (key == QLatin1Char('.'))
        key = QLatin1Char(',');
    else if (!(key == backspace || key == QLatin1Char(',') || (key >= QLatin1Char('0') && key <= QLatin1Char('9'))))
        key = QChar();
}

// Proposes an order number when the date is left, but only into an empty Order_Edit, so a number
// already entered survives. Enter on the date clears that field first in paymentFieldKey, which
// forces a new proposal.
void TForm1::DateTimePickerExit()
{
    handle([&] {
        if (!Order_Edit->text().isEmpty())
            return;
        ServerProcedures& procs = DM_Smeta->ADOCon->procedures();
        // Tab 2 is the expense tab, the one AddBtnClick sends to expensePosting, and asks with
        // income = 0. The other tabs ask with 1.
        const int income = PageControl1->currentIndex() == 2 ? 0 : 1;
        const QString date = DateTimePicker->date().toString(QStringLiteral("dd.MM.yyyy"));
        // Without a chosen type the parameter goes out as null rather than as key 0.
        const QVariant type =
            Vid_Oplaty_ComboBox->hasValue() ? QVariant(Vid_Oplaty_ComboBox->keyValue().toInt()) : QVariant();

        Dataset* ex = DM_Smeta->ADOQ_Exec;
        ex->close();
        ex->setSql(procs.getNumSql());
        ex->setParam(QStringLiteral("date"), date);
        ex->setParam(QStringLiteral("id_user"), CurrentUserId);
        ex->setParam(QStringLiteral("income"), income);
        ex->setParam(QStringLiteral("id_v_opl"), type);
        ex->open();
        // The query yields the last number taken, so 41 proposes 42. No row at all starts the
        // numbering at 1.
        const int number = ex->isEmpty() ? 1 : ex->fieldAt(0).asInteger() + 1;

        // Both lists run the same SQL with the same date, user and direction, and differ only in
        // the "list" parameter. Order2 gets 0 and is the one CheckBox4Click reads.
        auto openList = [&](Dataset* list, int which) {
            list->close();
            list->setSql(procs.getThreeNumsSql());
            list->setParam(QStringLiteral("date"), date);
            list->setParam(QStringLiteral("id_user"), CurrentUserId);
            list->setParam(QStringLiteral("income"), income);
            list->setParam(QStringLiteral("list"), which);
            list->open();
        };
        openList(DM_Smeta->ADOQ_Order1, 1);
        openList(DM_Smeta->ADOQ_Order2, 0);

        // Has to follow openList for ADOQ_Order2, since CheckBox4Click takes the second number
        // from that freshly opened list.
        if (PageControl1->currentIndex() == 0)
            CheckBox4Click();
        // Written last: if one of the queries throws, the field is still empty and leaving the
        // date again retries.
        Order_Edit->setText(QString::number(number));
    });
}

void TForm1::Order_EditChange()
{
    const bool filled = !Order_Edit->text().isEmpty();
    Osnovanie_RichEdit->setEnabled(filled);
    Primechanie_RichEdit->setEnabled(filled);
}

void TForm1::RichEditChange()
{
    for (QTextEdit* e : {Osnovanie_RichEdit, Primechanie_RichEdit}) {
        const QString text = e->toPlainText();
        if (text.length() > kRichEditLimit) {
            QSignalBlocker block(e);
            e->setPlainText(text.left(kRichEditLimit));
            e->moveCursor(QTextCursor::End);
        }
    }
    // Grounds kept from an earlier payment count once the cashier has them
    // in front of her again: the box is open.
    AddBtn->setEnabled(Osnovanie_RichEdit->isEnabled() && !Osnovanie_RichEdit->toPlainText().isEmpty());
}

// Ticked, it copies p104 from the last row of ADOQ_Order2 into the second number; unticked, it
// empties that field.
void TForm1::CheckBox4Click()
{
    handle([&] {
        Dataset* list = DM_Smeta->ADOQ_Order2;
        if (CheckBox4->isChecked()) {
            // orderPreamble closes this list during posting. While it is closed the field keeps
            // what it shows; an open but empty list blanks it instead.
            if (!list->isActive())
                return;
            QString last;
            if (!list->isEmpty()) {
                list->last();
                last = list->fieldByName(QStringLiteral("p104")).asString();
            }
            Order_Edit2->setText(last);
            Order_Edit2->deselect();
            Order_Edit2->setCursorPosition(last.length());
        } else {
            Order_Edit2->clear();
        }
    });
}

// Keys of the payment fields; true when the key was taken.
bool TForm1::paymentFieldKey(QWidget* w, QKeyEvent* ke)
{
    const bool movable = w == Vid_Oplaty_ComboBox || w == Oplata_Edit || w == DateTimePicker || w == Order_Edit2 ||
                         w == Order_Edit;
    if (movable && isEnter(ke)) {
        if (mods(ke) == Qt::NoModifier) {
            // Moving on with Enter always asks for a fresh number.
            if (w == DateTimePicker)
                Order_Edit->clear();
            moveInPaymentFields(w, true);
            return true;
        }
        if (mods(ke) == Qt::ControlModifier) {
            moveInPaymentFields(w, false);
            return true;
        }
        // Enter with Shift, Alt or a mixture is not ours and goes on to the widget.
        return false;
    }
    if (w == Order_Edit2 && ke->text() == QLatin1String(" "))
        return true;
    // Only typed characters are filtered; Delete, arrows and the like keep working.
    if (w == Oplata_Edit && !ke->text().isEmpty() && ke->text().at(0).isPrint() &&
        !(mods(ke) & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        // The key event cannot be altered, so a substituted character is inserted by hand and the
        // event is consumed. An accepted one returns false and the edit inserts it itself; doing
        // both would type it twice.
        QChar ch = ke->text().at(0);
        const QChar typed = ch;
        Oplata_EditKeyPress(ch);
        if (ch.isNull())
            return true;
        if (ch != typed) {
            Oplata_Edit->insert(QString(ch));
            return true;
        }
        return false;
    }
    if ((w == Osnovanie_RichEdit || w == Primechanie_RichEdit) && isEnter(ke)) {
        // Grounds and note stay one paragraph.
        if (mods(ke) == Qt::ControlModifier && AddBtn->isEnabled()) {
            // Ctrl+Enter goes from the grounds to the note on the expense tab and straight to the
            // button on the others. Plain Enter is just swallowed.
            if (w == Osnovanie_RichEdit && PageControl1->currentIndex() == 2)
                Primechanie_RichEdit->setFocus(Qt::TabFocusReason);
            else
                AddBtn->setFocus(Qt::TabFocusReason);
        }
        return true;
    }
    return false;
}

// Walks Qt's focus chain from the given widget to the nearest one that Tab could reach, and
// focuses it. Focus stays put when there is none.
void TForm1::moveInPaymentFields(QWidget* from, bool forward)
{
    QWidget* w = from;
    // The chain is circular, so returning to the start ends the search. The guard bounds the loop
    // should the start never come round again.
    for (int guard = 0; guard < 1000; ++guard) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == from)
            return;
        if (w->window() != this || w->focusProxy())
            continue;
        // TabFocus is one bit of the policy: StrongFocus and WheelFocus contain it and pass, while
        // ClickFocus and NoFocus do not.
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
            continue;
        if (!w->isEnabled() || !w->isVisible())
            continue;
        w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
}
