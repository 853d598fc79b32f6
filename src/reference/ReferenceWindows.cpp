/*
 * Opens the reference windows modally and supplies the parts they are built from: a styled grid, a
 * navigator, the layout of one over the other, centring, and posting a pending edit before
 * closing.
 */
#include "ReferenceWindows.h"

#include "DataGrid.h"
#include "ErrorGuard.h"
#include "ModalRunner.h"
#include "Navigator.h"
#include "SpecialityVisibility.h"
#include "Accounts.h"
#include "Targets.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The window lives on the stack, so it is destroyed when exec returns and each call starts with a
// newly built one.
template <class Window>
void runModal()
{
    Window window;
    ModalRunner::instance().exec(window);
}

} // namespace

void showTargetsWindow() { runModal<TUslugi_Form>(); }
void showAccountsWindow() { runModal<TForm7>(); }
void showSpecialitiesWindow() { runModal<TForm11>(); }

namespace reference {

DataGrid* makeGrid(QWidget* parent, DataSource* source, const QList<GridColumn>& columns)
{
    auto* grid = new DataGrid(parent);
    grid->setObjectName(QStringLiteral("DBGridEh1"));
    QFont font(QStringLiteral("Courier New"));
    // If Courier New is not installed, the hint makes Qt look for another typewriter-style font.
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(10);
    grid->setFont(font);
    QFont title = font;
    title.setBold(true);
    grid->horizontalHeader()->setFont(title);
    // Row height comes from the grid's own font plus 6 pixels, so the font has to be set before
    // this line.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    grid->setDataSource(source);
    grid->setColumns(columns);
    return grid;
}

Navigator* makeNavigator(QWidget* parent, DataSource* source, const QList<NavButton>& buttons)
{
    auto* nav = new Navigator(parent);
    nav->setObjectName(QStringLiteral("DBNavigator"));
    nav->setButtons(buttons);
    nav->setDataSource(source);
    return nav;
}

void layOutGridOverNavigator(QWidget* window, DataGrid* grid, Navigator* navigator)
{
    auto* v = new QVBoxLayout(window);
    v->setContentsMargins(0, 0, 0, 2);
    // The stretch of 1 gives the grid all spare height, while the stretch in the bottom row pushes
    // the navigator to the right edge.
    v->addWidget(grid, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(navigator);
    v->addLayout(bottom);
}

// Centres within the area left free by taskbars. For 900 by 385 the corner is the screen's centre
// less (450, 192), as the halves are whole numbers. Without a screen only the size is set.
void placeCentred(QWidget* window, int width, int height)
{
    window->resize(width, height);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(width / 2, height / 2));
}

// Returns true when nothing is pending, which includes a null source or one without a dataset.
// Otherwise the guard's result tells the caller whether the post succeeded and closing may go on.
bool postPending(DataSource* source)
{
    Dataset* ds = source ? source->dataset() : nullptr;
    if (!ds || (ds->state() != DatasetState::Edit && ds->state() != DatasetState::Insert))
        return true;
    return guard([&] { ds->post(); });
}

} // namespace reference
