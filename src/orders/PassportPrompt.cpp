#include "PassportPrompt.h"
#include "PassportLine.h"

#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "MainWindowFacts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>

TForm18* Form18 = nullptr;

namespace {

constexpr int kWindowWidth = 278;
constexpr int kWindowHeight = 80;
constexpr int kFieldWidth = 257;

// Entering the field by Tab keeps the caret where it is instead of
// selecting the whole line, so a keystroke never wipes the proposal.
class NoSelectLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // Caret and selection are read before the base class runs, since it may select the whole
        // text. Only a selection made by that call is undone; one that was there before stays.
        const int caret = cursorPosition();
        const bool hadSelection = hasSelectedText();
        QLineEdit::focusInEvent(event);
        if (!hadSelection && hasSelectedText()) {
            deselect();
            setCursorPosition(caret);
        }
    }
};

} // namespace

TForm18::TForm18(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form18"));
    setWindowTitle(QStringLiteral("Паспортные данные"));
    setFixedSize(kWindowWidth, kWindowHeight);

    Edit1 = new NoSelectLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(10, 10, kFieldWidth, 24);
    Edit1->installEventFilter(this);

    Button1 = new QPushButton(QStringLiteral("Готово"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    QFont bold = Button1->font();
    bold.setBold(true);
    Button1->setFont(bold);
    Button1->setGeometry(98, 44, 82, 26);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    Form18 = this;
}

TForm18::~TForm18()
{
    // Cleared only by the instance it points to, so the end of an older dialog leaves the pointer
    // to a newer one alone.
    if (Form18 == this)
        Form18 = nullptr;
}

QString TForm18::teacherPassportSql(int idTeacher) { return ::teacherPassportSql(idTeacher); }
QString TForm18::studentPassportSql(int idStudent) { return ::studentPassportSql(idStudent); }
QString TForm18::abiturientPassportSql(int idAbiturient) { return ::abiturientPassportSql(idAbiturient); }

void TForm18::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored; filling again then would overwrite the user's corrections.
    if (!event->spontaneous())
        FormShow();
}

void TForm18::FormShow()
{
    guard([this] { readPassport(); });
    fitLine();
    // Centred on the main window (the parent or the active window), else on the screen.
    const QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    if (over == this)
        over = nullptr;
    const QRect area = over ? over->frameGeometry()
                            : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid())
        move(area.center() - rect().center());
    Button1->setFocus();
}

void TForm18::fitLine()
{
    // The whole proposed line stands in the field (and a little room to
    // type on): the window widens for a long one, never past the screen.
    QStyleOptionFrame option;
    option.initFrom(Edit1);
    const QRect text = Edit1->style()->subElementRect(QStyle::SE_LineEditContents, &option, Edit1);
    const int chrome = Edit1->width() - text.width() + 2 * 2;   // frame, and the edit's own side margins
    const int want = Edit1->fontMetrics().horizontalAdvance(Edit1->text() + QStringLiteral("  ")) + chrome;
    const int limit = screen() ? screen()->availableGeometry().width() - 40 : want;
    const int fieldWidth = qBound(kFieldWidth, want, qMax(kFieldWidth, limit));
    const int windowWidth = fieldWidth + (kWindowWidth - kFieldWidth);
    setFixedSize(windowWidth, kWindowHeight);
    Edit1->setGeometry(10, 10, fieldWidth, 24);
    Button1->move((windowWidth - Button1->width()) / 2, Button1->y());
}

void TForm18::readPassport()
{
    QString sql;
    if (FromMainWindow != 0) {
        using Kind = MainWindowFacts::ExpenseRecipient;
        const MainWindowFacts* facts = MainWindowFacts::instance();
        const Kind kind = facts ? facts->expenseRecipient() : Kind::None;
        const QVariant key = facts ? facts->expenseRecipientKey(kind) : QVariant();
        if (!key.isNull() && key.isValid()) {
            const int id = key.toInt();
            if (kind == Kind::Teacher)
                sql = teacherPassportSql(id);
            else if (kind == Kind::Student)
                sql = studentPassportSql(id);
            else if (kind == Kind::Abiturient)
                sql = abiturientPassportSql(id);
        }
    } else {
        sql = journalExpensePassportSql(*DM_Smeta);
    }
    if (sql.isEmpty())
        return;

    Edit1->setText(passportLine(*DM_Smeta, sql));
    Edit1->setCursorPosition(0);
}

void TForm18::Button1Click()
{
    accept();
}

void TForm18::Edit1KeyPress(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        Button1Click();
}

bool TForm18::eventFilter(QObject* watched, QEvent* event)
{
    // Enter is handled here and swallowed. Passed on, it would also reach the dialog, whose
    // default button would accept a second time.
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Edit1KeyPress(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
