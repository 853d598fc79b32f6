#pragma once
#include <QList>
#include <QString>

class DataGrid;
class DataSource;
class Navigator;
class QDialog;
class QWidget;
struct GridColumn;
enum class NavButton;

// The toolbar's reference windows: each is created, shown modally through the
// ModalRunner and destroyed when it closes.
void showTargetsWindow();        // TUslugi_Form
void showAccountsWindow();       // TForm7
void showSpecialitiesWindow();   // TForm11

namespace reference {

// The grid of a reference window: Courier New, bold titles.
DataGrid* makeGrid(QWidget* parent, DataSource* source, const QList<GridColumn>& columns);
Navigator* makeNavigator(QWidget* parent, DataSource* source, const QList<NavButton>& buttons);
// The grid filling the window, the navigator under it on the right.
void layOutGridOverNavigator(QWidget* window, DataGrid* grid, Navigator* navigator);
// Sizes the window and puts it in the middle of the desktop.
void placeCentred(QWidget* window, int width, int height);
// Posts a change still pending in the window's dataset; false (error shown)
// when the post failed and the row stays in edit.
bool postPending(DataSource* source);

} // namespace reference
