/*
 * Edits the transfer on which ADOQ_PayTransfer stands: the constructor builds the fields and
 * FormCreate copies the row into them, then Button1Click checks the input and writes it back.
 * ADOQ_Payment2V must stand on the payment that the transfer belongs to, because the limit is
 * worked out from it. The dataset enters edit mode only after all checks pass, so cancelling
 * leaves nothing to undo.
 */
#include "TransferEdit.h"

#include "Amount.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "Prompter.h"
#include "PaymentTransfer.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TForm23::TForm23(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form23"));
    setWindowTitle(QStringLiteral("Изменить"));
    resize(429, 280);
    TDM_Smeta& dm = *DM_Smeta;
    // The key is the field whose value is stored in the transfer row; the shown field is what the
    // user reads in the list.
    auto make = [this](const QString& name, DataSource* s, const QString& key, const QString& shown) {
        auto* b = new LookupBox(this);
        b->setObjectName(name);
        b->setSource(s, key, shown);
        return b;
    };
    DBLookupComboBox1 = make(QStringLiteral("DBLookupComboBox1"), dm.DS_adot_a_year2, QStringLiteral("id_a_year"), QStringLiteral("p32"));
    DBLookupComboBox2 = make(QStringLiteral("DBLookupComboBox2"), dm.DS_Rate, QStringLiteral("id_rate"), QStringLiteral("p22"));
    DBLookupComboBox3 = make(QStringLiteral("DBLookupComboBox3"), dm.DS_p102NewSpec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"));
    // Much wider than the dialog itself, so that long speciality names can be read in the open
    // list.
    DBLookupComboBox3->setDropDownWidth(888);
    DBLookupComboboxEh2 = make(QStringLiteral("DBLookupComboboxEh2"), dm.DS_v_opl_transf, QStringLiteral("id_v_opl"), QStringLiteral("p105"));
    DBLookupComboBox4 = make(QStringLiteral("DBLookupComboBox4"), dm.DS_Group2, QStringLiteral("id_group"), QStringLiteral("p20"));
    Edit1 = new QLineEdit(QStringLiteral("0"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Without this, Enter pressed in the amount field could trigger the button and save.
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);

    auto* g = new QGridLayout(this);
    int r = 0;
    for (auto [caption, w] : {std::pair<const char*, QWidget*>{"Учебный год:", DBLookupComboBox1},
                              {"Курс:", DBLookupComboBox2}, {"Специальность:", DBLookupComboBox3},
                              {"Вид оплаты:", DBLookupComboboxEh2}, {"Группа:", DBLookupComboBox4}, {"Сумма:", Edit1}}) {
        // The captions are plain char strings holding Cyrillic text, hence fromUtf8. The row
        // number grows only after the second cell, so a caption and its field share a row; after
        // six pairs r is 6 and the buttons take that row.
        g->addWidget(new QLabel(QString::fromUtf8(caption), this), r, 0);
        g->addWidget(w, r++, 1);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    g->addLayout(buttons, r, 0, 1, 2);

    connect(DBLookupComboBox3, &LookupBox::chosen, this, [this] { DBLookupComboBox3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // Comes last because it writes into controls created above.
    FormCreate();
}

void TForm23::FormCreate()
{
    guard([&] {
        Dataset& t = *DM_Smeta->ADOQ_PayTransfer;
        DBLookupComboBox1->setKeyValue(t[QStringLiteral("id_NewYear")].value());
        DBLookupComboBox2->setKeyValue(t[QStringLiteral("id_newRate")].value());
        DBLookupComboBox3->setKeyValue(t[QStringLiteral("id_newSpecP102")].value());
        // A null amount is shown as "0", other amounts with at most two decimals.
        Edit1->setText(t[QStringLiteral("p102NewSpec")].isNull() ? QStringLiteral("0")
                                                                 : Field::formatNumber(t[QStringLiteral("p102NewSpec")].asFloat(), QStringLiteral("0.##")));
        DBLookupComboboxEh2->setKeyValue(t[QStringLiteral("id_v_opl")].value());
        // The group list depends on the speciality, so it is loaded before the row's group is set;
        // otherwise the key would be looked up in the groups of another speciality.
        loadGroupsOfSpeciality(t[QStringLiteral("id_newSpecP102")].value());
        DBLookupComboBox4->setKeyValue(t[QStringLiteral("id_newGroup")].value());
    });
}

void TForm23::DBLookupComboBox3Click()
{
    // A different speciality has different groups, so the list is reloaded from the value just
    // chosen.
    guard([&] { loadGroupsOfSpeciality(DBLookupComboBox3->keyValue()); });
}

void TForm23::Button1Click()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        const double amount = parseAmount(Edit1->text());
        // A rejected amount leaves the dialog open with the row untouched.
        if (!transferAmountPositive(amount))
            return;
        const double p102 = (*dm.ADOQ_Payment2V)[QStringLiteral("p102")].asFloat();
        // The changed row with every other transfer of the payment, real and virtual.
        Dataset& row = *dm.ADOQ_PayTransfer;
        // The total already includes this row's stored amount, so that is taken out before the new
        // one is tested. With a payment of 10000 and transfers of 7000, of which this row holds
        // 2000, others is 5000 and the new amount is tested next to those 5000 against 10000. The
        // old amount must be read before the row is edited.
        const double others = transferredOut((*dm.ADOQ_Payment2V)[QStringLiteral("id_payment")].asInteger()) -
                              row[QStringLiteral("p102NewSpec")].asFloat();
        if (!transferWithinPayment(amount, others, p102)) {
            showTransferLimit(p102);
            return;
        }
        // Year, course, speciality and group are required; if one is empty, nothing is saved and
        // the dialog stays open. The type of payment is not part of this check.
        for (LookupBox* b : {DBLookupComboBox1, DBLookupComboBox2, DBLookupComboBox3, DBLookupComboBox4})
            if (!b->hasValue())
                return;
        Dataset& t = *dm.ADOQ_PayTransfer;
        t.edit();
        t[QStringLiteral("id_NewYear")] = DBLookupComboBox1->keyValue();
        t[QStringLiteral("id_newRate")] = DBLookupComboBox2->keyValue();
        t[QStringLiteral("id_newSpecP102")] = DBLookupComboBox3->keyValue();
        t[QStringLiteral("p102NewSpec")] = amount;
        t[QStringLiteral("id_newGroup")] = DBLookupComboBox4->keyValue();
        t[QStringLiteral("id_v_opl")] = DBLookupComboboxEh2->keyValue();
        try {
            t.post();
        } catch (...) {
            // A refused row must not stay half-changed in the grid.
            t.cancel();
            // Passed on to guard, which also skips accept, so the dialog stays open with the
            // user's input.
            throw;
        }
        // Reached only after a successful post, so an accepted result means the row was saved.
        accept();
    });
}

void TForm23::Button2Click() { reject(); }
