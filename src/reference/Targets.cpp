/*
 * Builds a modal window that edits the targets of payment in a grid with a navigator, both bound
 * to the same source in DM_Smeta. A cell styler rewrites the text of the two percentage columns
 * for display. Closing passes through done, which posts a pending row first and lets the dialog
 * close only if that worked.
 */
#include "Targets.h"

#include "DM_Smeta.h"
#include "DataGrid.h"
#include "Navigator.h"
#include "ReferenceWindows.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

TUslugi_Form* Uslugi_Form = nullptr;

TUslugi_Form::TUslugi_Form(QWidget* parent) : QDialog(parent)
{
    Uslugi_Form = this;
    setObjectName(QStringLiteral("Uslugi_Form"));
    setWindowTitle(QStringLiteral("Целевые назначения"));

    DataSource* src = DM_Smeta ? DM_Smeta->DS_Uslugi_2 : nullptr;
    DBGridEh1 = reference::makeGrid(this, src,
                                    {{QStringLiteral("uslugi"), QStringLiteral("Целевое назначение"), 300},
                                     {QStringLiteral("proc1"), QStringLiteral("Процент 1"), 72},
                                     {QStringLiteral("Shet"), QStringLiteral("Счёт 1"), 222},
                                     {QStringLiteral("proc2"), QStringLiteral("Процент 2"), 72},
                                     {QStringLiteral("Shet2__"), QStringLiteral("Счёт 2"), 190, true},
                                     {QStringLiteral("is_visible"), QStringLiteral("Показывать"), 80}});
    // The percentages show at most two decimals; the field itself keeps the
    // format the other windows use.
    DBGridEh1->setCellStyler([this](int row, const QString& field, QStyleOptionViewItem& option) {
        // The styler is called for the other columns too; they return here with their text
        // untouched. The names are compared without regard to case.
        if (field.compare(QLatin1String("proc1"), Qt::CaseInsensitive) != 0 &&
            field.compare(QLatin1String("proc2"), Qt::CaseInsensitive) != 0)
            return;
        const Dataset* ds = DBGridEh1->dataSource()->dataset();
        const QVariant v = ds->valueAt(row, field);
        option.text = v.isNull() ? QString() : Field::formatNumber(v.toDouble(), QStringLiteral("0.##"));
    });
    DBNavigator = reference::makeNavigator(this, src,
                                           {NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last,
                                            NavButton::Insert, NavButton::Delete, NavButton::Edit, NavButton::Post,
                                            NavButton::Cancel});

    reference::layOutGridOverNavigator(this, DBGridEh1, DBNavigator);
    reference::placeCentred(this, 952, 403);
}

TUslugi_Form::~TUslugi_Form()
{
    if (Uslugi_Form == this)
        Uslugi_Form = nullptr;
}

void TUslugi_Form::done(int result)
{
    // QDialog sends accept, reject and the window's close button through done, so this one check
    // covers them. Returning without the base call keeps the window open with the row still in
    // edit.
    if (!reference::postPending(DBGridEh1->dataSource()))
        return;
    QDialog::done(result);
}
