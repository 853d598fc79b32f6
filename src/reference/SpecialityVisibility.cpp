/*
 * Builds a modal window in which choosing a faculty opens the list of its specialities, each with
 * an editable visibility flag. A choice or a cleared choice goes through Faculty_LookupClick,
 * which posts a pending edit, closes the dataset and reopens it with the new faculty as parameter.
 * m_faculty holds the faculty of the rows now open, so a failed post can put the lookup back. The
 * dataset lives in DM_Smeta and not in the window, so the destructor posts and closes it.
 */
#include "SpecialityVisibility.h"

#include "DM_Smeta.h"
#include "DataGrid.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "Navigator.h"
#include "ReferenceWindows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

TForm11* Form11 = nullptr;

TForm11::TForm11(QWidget* parent) : QDialog(parent)
{
    Form11 = this;
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Видимость специальностей"));

    DataSource* src = DM_Smeta ? DM_Smeta->DS_SpecialVisible : nullptr;
    DBNavigator = reference::makeNavigator(this, src, {NavButton::Post, NavButton::Cancel});

    Label1 = new QLabel(QStringLiteral("Факультет или структурное подразделение:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Faculty_Lookup = new LookupBox(this);
    Faculty_Lookup->setObjectName(QStringLiteral("Faculty_Lookup"));
    Faculty_Lookup->setDropDownRows(14);
    if (DM_Smeta)
        Faculty_Lookup->setSource(DM_Smeta->DS_faculty, QStringLiteral("id_faculty"), QStringLiteral("p23-1"));
    connect(Faculty_Lookup, &LookupBox::chosen, this, &TForm11::Faculty_LookupClick);
    // Ctrl+N clears the choice, which empties the grid.
    auto* clearKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), Faculty_Lookup);
    // Ctrl+N works while the focus is in the lookup or one of its children, not from the grid.
    clearKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(clearKey, &QShortcut::activated, this, [this] {
        Faculty_Lookup->clearValue();
        Faculty_LookupClick();
    });

    DBGridEh1 = reference::makeGrid(this, src,
                                    {{QStringLiteral("p25_2"), QStringLiteral("Специальность"), 560},
                                     {QStringLiteral("Visible"), QStringLiteral("Видим"), 83}});
    DBGridEh1->setColumnReadOnly(QStringLiteral("p25_2"), true);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(6, 2, 6, 6);
    auto* top = new QHBoxLayout;
    top->addStretch(1);
    top->addWidget(DBNavigator);
    v->addLayout(top);
    v->addWidget(Label1);
    v->addWidget(Faculty_Lookup);
    v->addWidget(DBGridEh1, 1);
    reference::placeCentred(this, 670, 445);
}

TForm11::~TForm11()
{
    FormDestroy();
    if (Form11 == this)
        Form11 = nullptr;
}

void TForm11::Faculty_LookupClick()
{
    guard([&] {
        Dataset* ds = DM_Smeta->ADOQ_SpecialVisible;
        // A flag switched for the faculty shown so far is saved, not dropped
        // with the list; if that fails the list and its faculty stay.
        if (ds->state() == DatasetState::Edit) {
            try {
                ds->post();
            } catch (...) {
                // The lookup already shows the new choice here. It goes back to the faculty whose
                // rows are still open, and the rethrow skips the close below.
                Faculty_Lookup->setKeyValue(m_faculty);
                throw;
            }
        }
        ds->close();
        // Cleared before the reopening, so that an empty choice or a failing open leaves no
        // faculty recorded for a closed list.
        m_faculty = QVariant();
        if (!Faculty_Lookup->hasValue())
            return;
        ds->setParam(QStringLiteral("id_faculty"), Faculty_Lookup->keyValue());
        ds->open();
        m_faculty = Faculty_Lookup->keyValue();
    });
}

void TForm11::FormDestroy()
{
    if (!DM_Smeta)
        return;
    Dataset* ds = DM_Smeta->ADOQ_SpecialVisible;
    // Saves what is pending; an error here (also "not in edit") is of no use
    // to the cashier any more.
    try {
        // Called without a look at the state. Nothing may escape, because this runs from the
        // destructor, where a leaving exception would end the program.
        ds->post();
    } catch (...) {
    }
    // A separate try, so that a failed post does not skip the close.
    try {
        ds->close();
    } catch (...) {
    }
}
