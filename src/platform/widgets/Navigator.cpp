#include "Navigator.h"
#include "WidgetGuard.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QToolButton>

namespace {

struct ButtonLook {
    NavButton b;
    const char* name;
    QStyle::StandardPixmap icon;
    const char* text;   // shown when the style has no icon
    const char* hint;
};

// The order here is the default order on screen. Every NavButton needs an entry, because
// setButtons looks its widget up in m_buttons and uses the pointer unchecked.
const ButtonLook looks[] = {
    {NavButton::First, "First", QStyle::SP_MediaSkipBackward, "|<", "Первая запись"},
    {NavButton::Prior, "Prior", QStyle::SP_MediaSeekBackward, "<", "Предыдущая запись"},
    {NavButton::Next, "Next", QStyle::SP_MediaSeekForward, ">", "Следующая запись"},
    {NavButton::Last, "Last", QStyle::SP_MediaSkipForward, ">|", "Последняя запись"},
    {NavButton::Insert, "Insert", QStyle::SP_FileDialogNewFolder, "+", "Добавить запись"},
    {NavButton::Delete, "Delete", QStyle::SP_TrashIcon, "-", "Удалить запись"},
    {NavButton::Edit, "Edit", QStyle::SP_FileDialogDetailedView, "^", "Изменить запись"},
    {NavButton::Post, "Post", QStyle::SP_DialogApplyButton, "\u2713", "Сохранить изменения"},
    {NavButton::Cancel, "Cancel", QStyle::SP_DialogCancelButton, "x", "Отменить изменения"},
    {NavButton::Refresh, "Refresh", QStyle::SP_BrowserReload, "\u21bb", "Обновить данные"},
};

} // namespace

Navigator::Navigator(QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(1);
    for (const ButtonLook& l : looks) {
        auto* tb = new QToolButton(this);
        tb->setObjectName(QString::fromLatin1(l.name));
        const QIcon icon = style()->standardIcon(l.icon, nullptr, this);
        if (icon.isNull())
            tb->setText(QString::fromUtf8(l.text));
        else
            tb->setIcon(icon);
        tb->setToolTip(QString::fromUtf8(l.hint));
        // Clicking a button leaves the keyboard focus where it was, for instance in a grid cell.
        tb->setFocusPolicy(Qt::NoFocus);
        tb->setEnabled(false);
        const NavButton b = l.b;
        connect(tb, &QToolButton::clicked, this, [this, b] { run(b); });
        lay->addWidget(tb);
        m_buttons.insert(b, tb);
        m_shown << b;
    }
}

void Navigator::setButtons(const QList<NavButton>& buttons) {
    m_shown = buttons;
    auto* lay = static_cast<QHBoxLayout*>(layout());
    // All buttons leave the layout first, so that adding them back follows the caller's order:
    // {Next, First} puts Next on the left. Those not listed stay hidden but remain in m_buttons.
    for (QToolButton* tb : std::as_const(m_buttons)) {
        lay->removeWidget(tb);
        tb->hide();
    }
    for (NavButton b : buttons) {
        lay->addWidget(m_buttons[b]);
        m_buttons[b]->show();
    }
    updateButtons();
}

void Navigator::setDataSource(DataSource* source) {
    for (const auto& c : std::as_const(m_links))
        disconnect(c);
    m_links.clear();
    m_source = source;
    m_ds = dataset();
    if (source) {
        // The data source resets on open, close, sort and filter, and after inserts and deletes.
        m_links << connect(source, &QAbstractItemModel::modelReset, this, [this] {
            if (m_ds != dataset())
                setDataSource(m_source);
            else
                updateButtons();
        });
        m_links << connect(source, &QAbstractItemModel::rowsInserted, this, &Navigator::updateButtons);
        m_links << connect(source, &DataSource::currentRowChanged, this, &Navigator::updateButtons);
    }
    if (Dataset* ds = dataset())
        m_links << connect(ds, &Dataset::stateChanged, this, &Navigator::updateButtons);
    updateButtons();
}

// Rows count from 0. With 5 records and row 4, First and Prior are enabled while Next and Last are
// not. With no records, only Insert (if the dataset can be modified) and Refresh can be enabled
// outside an edit.
bool Navigator::isButtonEnabled(NavButton b) const {
    Dataset* ds = dataset();
    if (!ds || !ds->isActive() || !isEnabled())
        return false;
    const bool editing = ds->state() == DatasetState::Edit || ds->state() == DatasetState::Insert;
    const bool canModify = ds->canModify();
    const int n = ds->recordCount();
    const int row = ds->recNo();
    switch (b) {
    case NavButton::First:
    case NavButton::Prior:
        return n > 0 && row > 0;
    case NavButton::Next:
    case NavButton::Last:
        return n > 0 && row < n - 1;
    case NavButton::Insert:
        return canModify;
    case NavButton::Delete:
        return canModify && n > 0;
    case NavButton::Edit:
        return canModify && !editing && n > 0;
    case NavButton::Post:
    case NavButton::Cancel:
        return canModify && editing;
    case NavButton::Refresh:
        // Does not depend on canModify, so a read-only dataset can still be refreshed.
        return !editing;
    }
    return false;
}

void Navigator::updateButtons() {
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it)
        it.value()->setEnabled(isButtonEnabled(it.key()));
}

// Unlike run(), this checks that the button is both shown and enabled, so code can do no more than
// a user could with the mouse.
void Navigator::click(NavButton b) {
    if (m_shown.contains(b) && isButtonEnabled(b))
        run(b);
}

void Navigator::run(NavButton b) {
    Dataset* ds = dataset();
    if (!ds)
        return;
    // The action or the delete confirmation may lead to this navigator being destroyed, for
    // example when its window closes. The pointer then becomes null, and run() must return without
    // touching any member.
    QPointer<Navigator> self(this);
    widgetguard::run([&] {
        switch (b) {
        case NavButton::First: ds->first(); break;
        case NavButton::Prior: ds->prior(); break;
        case NavButton::Next: ds->next(); break;
        case NavButton::Last: ds->last(); break;
        case NavButton::Insert: ds->append(); break;
        case NavButton::Delete:
            // Asked inside the guard, so an exception thrown by the confirmation is handled like
            // one from the dataset.
            if (!m_confirm || m_confirm())
                ds->deleteRow();
            break;
        case NavButton::Edit: ds->edit(); break;
        case NavButton::Post: ds->post(); break;
        case NavButton::Cancel: ds->cancel(); break;
        case NavButton::Refresh: ds->requery(); break;
        }
    });
    if (!self)
        return;
    // Done before the signal, so receivers of clicked see the buttons in their new state.
    updateButtons();
    emit clicked(b);
}
