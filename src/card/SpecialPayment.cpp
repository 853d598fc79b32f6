#include "SpecialPayment.h"

#include "Amount.h"
#include "CardHelpers.h"
#include "DM_Smeta.h"
#include "DbControls.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "Prompter.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

TForm113::TForm113(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form113"));
    setWindowTitle(QStringLiteral("Особая оплата"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(389, 262);
    TDM_Smeta& dm = *DM_Smeta;

    DBText1 = new DbLabel(this);
    DBText1->setObjectName(QStringLiteral("DBText1"));
    DBText1->setDataSource(dm.DS_lookup, QStringLiteral("s_fio"));
    DBText1->setAlignment(Qt::AlignCenter);
    QFont f = DBText1->font();
    f.setBold(true);
    DBText1->setFont(f);
    DBLookupComboBox2 = new LookupBox(this);
    DBLookupComboBox2->setObjectName(QStringLiteral("DBLookupComboBox2"));
    DBLookupComboBox2->setSource(dm.DS_movemntGroup, QStringLiteral("id_group"), QStringLiteral("p20"));
    DBLookupComboBox1 = new LookupBox(this);
    DBLookupComboBox1->setObjectName(QStringLiteral("DBLookupComboBox1"));
    DBLookupComboBox1->setSource(dm.DS_movement_t, QStringLiteral("id_rate"), QStringLiteral("p22"));
    DBLookupComboBox1->setEnabled(false);
    // The filter supplies the focus events: entering this box settles pending changes, and leaving
    // DBEdit1 takes over its value.
    DBLookupComboBox1->installEventFilter(this);
    DBEdit1 = new DbEdit(this);
    DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    DBEdit1->setDataSource(dm.DS_movement_t, QStringLiteral("percent_privilege"));
    // Nine digits at most give 999999999, which still fits a 32-bit int.
    DBEdit1->setMaxLength(9);
    DBEdit1->installEventFilter(this);
    RadioButton1 = new QRadioButton(QStringLiteral("Льгота в процентах (от прейскуранта)"), this);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(QStringLiteral("Определенная сумма"), this);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    for (QRadioButton* r : {RadioButton1, RadioButton2}) {
        r->setFont(f);
        r->setCursor(Qt::PointingHandCursor);
    }
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("Убрать льготу"));
    SpeedButton1->setFont(f);
    DBMemo1 = new QPlainTextEdit(this);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    // The memo is a plain Qt widget without a field of its own. This link reports changes of the
    // field to showComment, while DBMemo1Change writes in the other direction.
    m_comment = new FieldLink(this);
    m_comment->bind(dm.DS_movement_t, QStringLiteral("privilege_coment"));
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("Сохранить"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Отмена"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);
    BitBtn2->hide();

    auto* g = new QGridLayout(this);
    g->addWidget(DBText1, 0, 0, 1, 2);
    g->addWidget(boldLabel(QStringLiteral("Группа:"), this), 1, 0);
    g->addWidget(DBLookupComboBox2, 1, 1);
    g->addWidget(boldLabel(QStringLiteral("Курс:"), this), 2, 0);
    g->addWidget(DBLookupComboBox1, 2, 1);
    g->addWidget(boldLabel(QStringLiteral("Особая оплата:"), this), 3, 0);
    g->addWidget(DBEdit1, 3, 1);
    g->addWidget(RadioButton1, 4, 0, 1, 2);
    g->addWidget(RadioButton2, 5, 0, 1, 2);
    g->addWidget(SpeedButton1, 6, 1, Qt::AlignRight);
    g->addWidget(boldLabel(QStringLiteral("Комментарий:"), this), 7, 0);
    g->addWidget(DBMemo1, 7, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    g->addLayout(buttons, 8, 0, 1, 2);

    connect(DBLookupComboBox2, &LookupBox::chosen, this, [this] { DBLookupComboBox2Click(); });
    connect(DBLookupComboBox1, &LookupBox::chosen, this, [this] { DBLookupComboBox1Click(); });
    connect(RadioButton1, &QRadioButton::clicked, this, [this] { RadioButton1Click(); });
    connect(RadioButton2, &QRadioButton::clicked, this, [this] { RadioButton2Click(); });
    // textEdited fires for the user's typing only, so the setText in DBEdit1Exit does not come
    // back here as a new change.
    connect(DBEdit1, &QLineEdit::textEdited, this, [this] { DBEdit1Change(); });
    connect(DBMemo1, &QPlainTextEdit::textChanged, this, [this] { DBMemo1Change(); });
    connect(m_comment, &FieldLink::changed, this, [this] { showComment(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    // Must stay last: it calls the click handlers, which use the widgets created above.
    FormCreate();
}

// Tells whether there is a row to read or edit. The handlers ask this first, since the dataset may
// be closed or hold no row for the chosen group.
bool TForm113::rowOpen() const
{
    const Dataset& m = *DM_Smeta->ADOQ_movement_t;
    return m.isActive() && !m.isEmpty();
}

void TForm113::showComment()
{
    if (m_showingComment)
        return;
    const QString text = m_comment->text();
    // Equal text is left alone, because setPlainText would reset the cursor and the undo history.
    if (DBMemo1->toPlainText() == text)
        return;
    // setPlainText emits textChanged before it returns. With the flag up DBMemo1Change ignores it,
    // so merely showing a row does not put it into edit state.
    m_showingComment = true;
    DBMemo1->setPlainText(text);
    m_showingComment = false;
}

void TForm113::FormCreate()
{
    guard([&] {
        Dataset& years = *DM_Smeta->ADOQ_Payment1V;
        const bool have = years.isActive() && !years.isEmpty();
        // The group goes first, because its handler clears the course box; a course set earlier
        // would be lost. The handlers are called by hand to load the rows for the preset keys.
        DBLookupComboBox2->setKeyValue(have ? years[QStringLiteral("id_group")].value() : QVariant());
        DBLookupComboBox2Click();
        DBLookupComboBox1->setKeyValue(have ? years[QStringLiteral("id_rate")].value() : QVariant());
        DBLookupComboBox1Click();
        BitBtn1->setEnabled(false);
    });
}

void TForm113::DBLookupComboBox2Click()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        const bool chosen = DBLookupComboBox2->hasValue();
        DBLookupComboBox1->setEnabled(chosen);
        // The old course belonged to the previous group's rows, so it is dropped before they are
        // replaced.
        DBLookupComboBox1->clearValue();
        if (chosen) {
            // Both parameters are set between close and open, so the query runs once with the new
            // group and student together.
            dm.ADOQ_movement_t->close();
            dm.ADOQ_movement_t->setParam(QStringLiteral("id_group"), DBLookupComboBox2->keyValue());
            dm.ADOQ_movement_t->setParam(QStringLiteral("id_student"), (*dm.ADOQ_Lookup)[QStringLiteral("id_student")].value());
            dm.ADOQ_movement_t->open();
            showComment();
        }
        BitBtn1->setEnabled(false);
    });
}

void TForm113::DBLookupComboBox1Click()
{
    guard([&] {
        if (DM_Smeta->ADOQ_movement_t->isActive() && rowOpen()) {
            const Field& kind = (*DM_Smeta->ADOQ_movement_t)[QStringLiteral("priv_var")];
            if (!kind.isNull()) {
                (kind.asInteger() != 0 ? RadioButton2 : RadioButton1)->setChecked(true);
            } else {
                // A row without a kind is treated as a percentage. The handler has to be called
                // explicitly and puts 0 into priv_var.
                RadioButton1->setChecked(true);
                RadioButton1Click();
            }
        }
        // RadioButton1Click may have just enabled the button, but a default filled in by the
        // window does not count as a change by the user.
        BitBtn1->setEnabled(false);
    });
}

void TForm113::DBLookupComboBox1Enter()
{
    guard([&] {
        // An enabled button means the user changed something, so it is saved before the course can
        // change. With the button disabled, an open edit can still remain from the default kind
        // set in DBLookupComboBox1Click.
        if (BitBtn1->isEnabled()) {
            save();
            return;
        }
        // Choosing another course moves the row; what was not saved is dropped
        // rather than written by the move.
        Dataset& m = *DM_Smeta->ADOQ_movement_t;
        if (m.state() == DatasetState::Edit || m.state() == DatasetState::Insert)
            m.cancel();
    });
}

void TForm113::RadioButton1Click()
{
    guard([&] {
        BitBtn1->setEnabled(true);
        if (!rowOpen())
            return;
        Dataset& m = *DM_Smeta->ADOQ_movement_t;
        m.edit();
        m[QStringLiteral("priv_var")] = 0;
        // Switching to percent brings the present value into 0 to 100 at once: a fixed sum of 5000
        // becomes 100.
        DBEdit1Exit();
    });
}

// The value is left as it is, since the limit of 100 applies only to percentages.
void TForm113::RadioButton2Click()
{
    guard([&] {
        if (!rowOpen())
            return;
        BitBtn1->setEnabled(true);
        Dataset& m = *DM_Smeta->ADOQ_movement_t;
        m.edit();
        m[QStringLiteral("priv_var")] = 1;
    });
}

void TForm113::DBEdit1Change()
{
    guard([&] {
        BitBtn1->setEnabled(true);
        // Typing a value on a row without a kind makes it a percentage. This happens on the first
        // keystroke only, because priv_var is no longer null afterwards.
        if (rowOpen() && (*DM_Smeta->ADOQ_movement_t)[QStringLiteral("priv_var")].isNull()) {
            RadioButton1->setChecked(true);
            RadioButton1Click();
        }
    });
}

void TForm113::DBEdit1Exit()
{
    guard([&] {
        if (!rowOpen())
            return;
        Dataset& m = *DM_Smeta->ADOQ_movement_t;
        const int value = boundedPrivilege(DBEdit1->text(), RadioButton1->isChecked());
        const QString shown = QString::number(value);
        if (DBEdit1->text() != shown || m[QStringLiteral("percent_privilege")].isNull() ||
            m[QStringLiteral("percent_privilege")].asInteger() != value) {
            m.edit();
            m[QStringLiteral("percent_privilege")] = value;
            DBEdit1->setText(shown);
        }
    });
}

void TForm113::DBMemo1Change()
{
    if (m_showingComment)
        return;
    guard([&] {
        BitBtn1->setEnabled(true);
        if (!rowOpen())
            return;
        // Writing the field can make m_comment report a change. The flag stops showComment from
        // resetting the memo while the user types in it.
        m_showingComment = true;
        Dataset& m = *DM_Smeta->ADOQ_movement_t;
        m.edit();
        m[QStringLiteral("privilege_coment")] = DBMemo1->toPlainText();
        m_showingComment = false;
    });
    // Repeated outside guard in case the write throws before the reset inside. A flag left set
    // would silence both this handler and showComment.
    m_showingComment = false;
}

void TForm113::save()
{
    // Spaces, tabs and line breaks alone count as no comment. The check precedes disabling the
    // button, so after a refusal the user can fill in the comment and save again.
    if (DBMemo1->toPlainText().simplified().remove(QLatin1Char(' ')).isEmpty()) {
        Prompter::instance().notify(QStringLiteral("Пожалуйста, заполните комментарий!"));
        return;
    }
    BitBtn1->setEnabled(false);
    if (!rowOpen())
        return;
    Dataset& m = *DM_Smeta->ADOQ_movement_t;
    m.edit();
    m.post();
}

void TForm113::BitBtn1Click()
{
    guard([&] {
        // The value typed last counts even when the field was not left.
        if (DBEdit1->hasFocus())
            DBEdit1Exit();
        save();
    });
}

// Removes the privilege and stores that at once. It posts by itself instead of calling save(),
// which would refuse the emptied comment.
void TForm113::SpeedButton1Click()
{
    guard([&] {
        RadioButton1->setChecked(true);
        RadioButton1Click();
        if (!rowOpen())
            return;
        Dataset& m = *DM_Smeta->ADOQ_movement_t;
        m.edit();
        m[QStringLiteral("percent_privilege")] = 0;
        // Has to follow RadioButton1Click, which sets the kind to 0. Null marks the row as having
        // no privilege chosen, the state DBEdit1Change tests for.
        m[QStringLiteral("priv_var")] = QVariant();
        m[QStringLiteral("privilege_coment")] = QString();
        m.post();
        // RadioButton1Click enabled the button, but after the post there is nothing left to save.
        BitBtn1->setEnabled(false);
    });
}

bool TForm113::eventFilter(QObject* watched, QEvent* event)
{
    // Qt sends FocusOut to the old widget before FocusIn to the new one. Going from the value
    // straight to the course box therefore puts the value on the row before DBLookupComboBox1Enter
    // saves it.
    if (watched == DBEdit1 && event->type() == QEvent::FocusOut)
        DBEdit1Exit();
    else if (watched == DBLookupComboBox1 && event->type() == QEvent::FocusIn)
        DBLookupComboBox1Enter();
    return QDialog::eventFilter(watched, event);
}

// Cancels an open edit so that the shared dataset is not left in edit state for the windows that
// use it next.
void TForm113::FormClose()
{
    Dataset& m = *DM_Smeta->ADOQ_movement_t;
    if (m.state() == DatasetState::Edit || m.state() == DatasetState::Insert)
        m.cancel();
}

void TForm113::done(int result)
{
    // Runs before the dialog finishes, whichever way it is closed.
    FormClose();
    QDialog::done(result);
}
