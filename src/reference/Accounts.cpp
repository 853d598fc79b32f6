/*
 * Shows the accounts in an editable grid above a navigator, both bound to the same data source, so
 * the buttons act on the grid's dataset. The constructor publishes the window through Form7 and
 * the destructor withdraws it. Closing goes through done(), which first posts a pending change.
 */
#include "Accounts.h"

#include "DM_Smeta.h"
#include "DataGrid.h"
#include "Navigator.h"
#include "ReferenceWindows.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

TForm7* Form7 = nullptr;

TForm7::TForm7(QWidget* parent) : QDialog(parent)
{
    Form7 = this;
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Счёт"));

    // Without the data module the source is null, and the navigator's buttons stay disabled.
    DataSource* src = DM_Smeta ? DM_Smeta->DS_Shet : nullptr;
    DBGridEh1 = reference::makeGrid(this, src,
                                    {{QStringLiteral("shet"), QStringLiteral("Счёт 1"), 110},
                                     {QStringLiteral("n_shet"), QStringLiteral("Наименование счёта 1"), 300},
                                     {QStringLiteral("shet2"), QStringLiteral("Счёт 2"), 150},
                                     {QStringLiteral("n_shet2"), QStringLiteral("Наименование счёта 2"), 300}});
    DBNavigator = reference::makeNavigator(this, src,
                                           {NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last,
                                            NavButton::Insert, NavButton::Delete, NavButton::Edit, NavButton::Post,
                                            NavButton::Cancel});

    reference::layOutGridOverNavigator(this, DBGridEh1, DBNavigator);
    reference::placeCentred(this, 900, 385);
}

TForm7::~TForm7()
{
    // A later window may have replaced the pointer, so it is cleared only while it still refers to
    // this one.
    if (Form7 == this)
        Form7 = nullptr;
}

// QDialog brings accept, reject and the title bar's close button here, so returning early keeps
// the window open on each of those paths.
void TForm7::done(int result)
{
    if (!reference::postPending(DBGridEh1->dataSource()))
        return;
    QDialog::done(result);
}
