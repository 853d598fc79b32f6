#include "NextYearPayment.h"

#include "DM_Smeta.h"
#include "LookupBox.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

TForm19* Form19 = nullptr;

TForm19::TForm19(QWidget* parent) : QDialog(parent)
{
    Form19 = this;
    setObjectName(QStringLiteral("Form19"));
    setWindowTitle(QStringLiteral("Оплата на следующий год"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* g = new QGridLayout(this);
    Label3 = new QLabel(QStringLiteral("Остаток суммы можно перевести на другой учебный год:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);
    Label1 = new QLabel(QStringLiteral("Сумма:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    QPalette p = Edit1->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    Edit1->setPalette(p);
    Label2 = new QLabel(QStringLiteral("На учебный год:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Year_Lookup = new LookupBox(this);
    Year_Lookup->setObjectName(QStringLiteral("Year_Lookup"));
    Year_Lookup->setDropDownRows(14);
    Label4 = new QLabel(QStringLiteral("Вы хотите перевести остаток суммы на другой год?"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setWordWrap(true);
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogYesButton), QStringLiteral("Да"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFocusPolicy(Qt::ClickFocus);
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogNoButton), QStringLiteral("Нет"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setFocusPolicy(Qt::ClickFocus);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    g->addWidget(Label3, 0, 0, 1, 2);
    g->addWidget(Label1, 1, 0);
    g->addWidget(Edit1, 1, 1);
    g->addWidget(Label2, 2, 0);
    g->addWidget(Year_Lookup, 2, 1);
    g->addWidget(Label4, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    g->addLayout(buttons, 4, 0, 1, 2);
    setMinimumWidth(340);

    if (DM_Smeta) {
        DM_Smeta->ADOT_a_year2->open();
        Year_Lookup->setSource(DM_Smeta->DS_adot_a_year2, QStringLiteral("id_a_year"), QStringLiteral("p32"));
    }
    setFixedSize(sizeHint());
}

TForm19::~TForm19()
{
    if (DM_Smeta)
        DM_Smeta->ADOT_a_year2->close();
    if (Form19 == this)
        Form19 = nullptr;
}
