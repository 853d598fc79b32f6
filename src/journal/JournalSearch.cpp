// The journal's search fields: each mode hands what the page holds to the
// search service, which reads the lists.
#include "TForm3.h"
#include "JournalSearchService.h"

#include "DataGrid.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "Prompter.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

namespace {

std::optional<QString> ticked(const QLineEdit* edit)
{
    return edit->isEnabled() ? std::optional<QString>(edit->text()) : std::nullopt;
}

QVariant chosen(const LookupBox* box) { return box->hasValue() ? box->keyValue() : QVariant(); }

} // namespace

journal::SearchInput TForm3::searchInput(journal::Family family, journal::Mode mode) const
{
    journal::SearchInput in;
    in.family = family;
    in.mode = mode;
    in.incomeSort = IncomeSort;
    in.expenseSort = ExpenseSort;
    in.incomeDesc = IncomeDesc;
    in.expenseDesc = ExpenseDesc;
    switch (family) {
    case journal::Family::Others:
        in.orderNumber = LabeledEdit1->text();
        in.surname = ticked(LabeledEdit2);
        in.firstName = ticked(LabeledEdit3);
        in.patronymic = ticked(LabeledEdit4);
        in.key = mode == journal::Mode::Speciality ? chosen(DBLookupComboboxEh1)
                 : mode == journal::Mode::Target   ? chosen(DBLookupComboboxEh2)
                                                   : QVariant();
        in.day = DateTimePicker1->date();
        break;
    case journal::Family::Abiturient:
        in.namePart = Ab_Student_FIO_Edt->text();
        in.day = DateTimePicker2->date();
        break;
    case journal::Family::Listener:
        in.namePart = Edit1->text();
        in.day = DateTimePicker3->date();
        break;
    }
    return in;
}

void TForm3::runSearch(journal::Family family, journal::Mode mode)
{
    const journal::SearchInput in = searchInput(family, mode);
    switch (journal::SearchService::refusal(in)) {
    case journal::Refusal::NothingToSearchBy:
        return;
    case journal::Refusal::NoSurname:
        Prompter::instance().notify(QStringLiteral("Введите фамилию или её начало: без неё поиск по ФИО не выполняется."));
        return;
    case journal::Refusal::None:
        break;
    }
    // The lists are read anew: a change pending in them is asked about first.
    if (!CheckUnsaved())
        return;
    if (!m_search || !m_search->serves(*DM_Smeta))
        m_search = std::make_unique<journal::SearchService>(*DM_Smeta);
    m_search->run(in);
}

void TForm3::runOthersMode(journal::Mode m) { runSearch(journal::Family::Others, m); }

void TForm3::OrderSearch() { guard([&] { runOthersMode(journal::Mode::Order); }); }
void TForm3::NameSearch() { guard([&] { runOthersMode(journal::Mode::Name); }); }
void TForm3::SpecialitySearch() { guard([&] { runOthersMode(journal::Mode::Speciality); }); }
void TForm3::TargetSearch() { guard([&] { runOthersMode(journal::Mode::Target); }); }
void TForm3::DateSearch() { guard([&] { runOthersMode(journal::Mode::Date); }); }

void TForm3::AbiturientNameSearch() { guard([&] { runSearch(journal::Family::Abiturient, journal::Mode::Name); }); }
void TForm3::AbiturientDateSearch() { guard([&] { runSearch(journal::Family::Abiturient, journal::Mode::Date); }); }

void TForm3::SpeedButton1Click()
{
    if (RadioButton6->isChecked())
        AbiturientNameSearch();
    else if (RadioButton7->isChecked())
        AbiturientDateSearch();
}

void TForm3::SpeedButton4Click()
{
    guard([&] {
        if (RadioButton9->isChecked())
            runSearch(journal::Family::Listener, journal::Mode::Name);
        else if (RadioButton10->isChecked())
            runSearch(journal::Family::Listener, journal::Mode::Date);
    });
}

void TForm3::SpeedButton3Click()
{
    QWidget* w = focusWidget();
    if (w && w->parentWidget() && qobject_cast<LookupBox*>(w->parentWidget()))
        w = w->parentWidget();   // the editable box's own line edit
    if (!w)
        return;
    QWidget* box = w->parentWidget();
    if (box != GroupBox1 && box != GroupBox2 && box != GroupBox3 && box != GroupBox4 && box != GroupBox5)
        return;
    if (w == LabeledEdit1) OrderSearch();
    else if (w == LabeledEdit2 || w == LabeledEdit3 || w == LabeledEdit4) NameSearch();
    else if (w == DBLookupComboboxEh1) SpecialitySearch();
    else if (w == DBLookupComboboxEh2) TargetSearch();
    else if (w == DateTimePicker1) DateSearch();
}

// --------------------------------------------------------------- sorting

namespace {
// The list's sort expression for a sortable title of the income grid.
QString incomeSortOf(const QString& field)
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("fio"), QStringLiteral("s_fio")},
        {QStringLiteral("speciality"), QStringLiteral("Speciality")},
        {QStringLiteral("p104"), QStringLiteral("p104")},
        {QStringLiteral("p104_1"), QStringLiteral("p104_1")},
        {QStringLiteral("v_opl"), QStringLiteral("v_opl")},
        {QStringLiteral("p102"), QStringLiteral("p102")},
        {QStringLiteral("p103"), QStringLiteral("p103")},
        {QStringLiteral("year"), QStringLiteral("Year")},
    };
    return map.value(field.toLower());
}
} // namespace

void TForm3::rerunCurrentSearch()
{
    const int page = PageControl2->currentIndex();
    if (page == 0) {
        if (RadioButton1->isChecked()) runOthersMode(journal::Mode::Order);
        else if (RadioButton3->isChecked()) runOthersMode(journal::Mode::Speciality);
        else if (RadioButton4->isChecked()) runOthersMode(journal::Mode::Target);
        else if (RadioButton5->isChecked()) runOthersMode(journal::Mode::Date);
        else if (RadioButton2->isChecked()) runOthersMode(journal::Mode::Name);
    } else if (page == 1) {
        if (RadioButton6->isChecked()) AbiturientNameSearch();
        else if (RadioButton7->isChecked()) AbiturientDateSearch();
    }
}

void TForm3::DBGridEh1TitleBtnClick(const QString& field)
{
    guard([&] {
        const QString sort = incomeSortOf(field);
        if (sort.isEmpty())
            return;
        // Asked before the order changes: a change whose post fails keeps the list as it is.
        if (PageControl2->currentIndex() != 2 && !CheckUnsaved())
            return;
        // The marker still shows its state from before this click.
        const bool desc = DBGridEh1->sortMarker(field) == SortMarker::First;
        IncomeSort = sort;
        (incomeTabActive() ? IncomeDesc : ExpenseDesc) = desc;
        rerunCurrentSearch();
    });
}

void TForm3::DBGridEh3TitleBtnClick(const QString& field)
{
    guard([&] {
        if (field.compare(QLatin1String("FIO"), Qt::CaseInsensitive) != 0)
            return;
        if (PageControl2->currentIndex() != 2 && !CheckUnsaved())
            return;
        const bool desc = DBGridEh3->sortMarker(field) == SortMarker::First;
        ExpenseSort = QStringLiteral("s_fio.s_fio");
        (incomeTabActive() ? IncomeDesc : ExpenseDesc) = desc;
        rerunCurrentSearch();
    });
}
