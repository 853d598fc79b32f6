#include "GroupSpecialPayment.h"

#include "Amount.h"
#include "CardHelpers.h"
#include "CheckListBox.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "LookupBox.h"
#include "ProgressWindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <memory>

namespace {
// These captions also hold the state of Button1: its click handler compares the button's text with
// kSelectAll to decide whether to tick or untick.
const QString kSelectAll = QStringLiteral("Выбрать всех");
const QString kUnselect = QStringLiteral("Убрать выбор");
} // namespace

TForm24::TForm24(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form24"));
    setWindowTitle(QStringLiteral("Особая оплата на группу"));
    resize(700, 575);
    setMinimumSize(700, 575);
    TDM_Smeta& dm = *DM_Smeta;

    auto* root = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    Button1 = new QPushButton(kSelectAll, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    CheckListBox1 = new CheckListBox(this);
    CheckListBox1->setObjectName(QStringLiteral("CheckListBox1"));
    CheckListBox1->setStyleSheet(QStringLiteral("QListWidget { background: rgb(236, 255, 236); }"));
    left->addWidget(Button1);
    left->addWidget(CheckListBox1, 1);
    root->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    auto* g = new QGridLayout;
    auto make = [this](const QString& name, DataSource* s, const QString& key, const QString& shown) {
        auto* b = new LookupBox(this);
        b->setObjectName(name);
        b->setSource(s, key, shown);
        return b;
    };
    DBLookupComboBox1 = make(QStringLiteral("DBLookupComboBox1"), dm.DS_FacultyF24, QStringLiteral("id_faculty"), QStringLiteral("p23-1"));
    DBLookupComboBox4 = make(QStringLiteral("DBLookupComboBox4"), dm.DS_Yearf24, QStringLiteral("id_a_year"), QStringLiteral("p32"));
    DBLookupComboBox2 = make(QStringLiteral("DBLookupComboBox2"), dm.DS_RateF24, QStringLiteral("id_rate"), QStringLiteral("p22"));
    DBLookupComboBox3 = make(QStringLiteral("DBLookupComboBox3"), dm.DS_GroupF24, QStringLiteral("id_group"), QStringLiteral("p20"));
    g->addWidget(boldLabel(QStringLiteral("Факультет:"), this), 0, 0);
    g->addWidget(DBLookupComboBox1, 0, 1);
    g->addWidget(boldLabel(QStringLiteral("Учебный год:"), this), 1, 0);
    g->addWidget(DBLookupComboBox4, 1, 1);
    g->addWidget(boldLabel(QStringLiteral("Курс:"), this), 2, 0);
    g->addWidget(DBLookupComboBox2, 2, 1);
    g->addWidget(boldLabel(QStringLiteral("Группа:"), this), 3, 0);
    g->addWidget(DBLookupComboBox3, 3, 1);
    g->setColumnStretch(1, 1);
    right->addLayout(g);
    right->addStretch(1);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel2"));
    panel->setAutoFillBackground(true);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, QColor(211, 211, 211));
    panel->setPalette(p);
    auto* pg = new QGridLayout(panel);
    Edit1 = new QLineEdit(QStringLiteral("0"), panel);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    RadioButton1 = new QRadioButton(QStringLiteral("Льгота в процентах (от прейскуранта)"), panel);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("Определенная сумма"), panel);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    QFont bf = RadioButton1->font();
    bf.setBold(true);
    RadioButton1->setFont(bf);
    RadioButton2->setFont(bf);
    Memo1 = new QPlainTextEdit(panel);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Button2 = new QPushButton(QStringLiteral("Сохранить"), panel);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button3 = new QPushButton(QStringLiteral("Отмена"), panel);
    Button3->setObjectName(QStringLiteral("Button3"));
    for (QPushButton* b : {Button2, Button3}) {
        b->setFont(bf);
        b->setAutoDefault(false);
    }
    Label7 = new QLabel(QStringLiteral("--"), panel);
    Label7->setObjectName(QStringLiteral("Label7"));
    pg->addWidget(boldLabel(QStringLiteral("Особая оплата:"), panel), 0, 0);
    pg->addWidget(Edit1, 0, 1);
    pg->addWidget(RadioButton1, 1, 0, 1, 2);
    pg->addWidget(RadioButton2, 2, 0, 1, 2);
    pg->addWidget(boldLabel(QStringLiteral("Комментарий:"), panel), 3, 0);
    pg->addWidget(Memo1, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button2);
    buttons->addWidget(Button3);
    pg->addLayout(buttons, 4, 0, 1, 2);
    pg->addWidget(Label7, 5, 0, 1, 2);
    right->addWidget(panel);
    root->addLayout(right, 1);

    DBLookupComboBox4->setEnabled(false);
    DBLookupComboBox2->setEnabled(false);
    DBLookupComboBox3->setEnabled(false);

    connect(DBLookupComboBox1, &LookupBox::chosen, this, [this] { DBLookupComboBox1Click(); });
    connect(DBLookupComboBox4, &LookupBox::chosen, this, [this] { DBLookupComboBox4Click(); });
    connect(DBLookupComboBox2, &LookupBox::chosen, this, [this] { DBLookupComboBox2Click(); });
    connect(DBLookupComboBox3, &LookupBox::chosen, this, [this] { DBLookupComboBox3Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // Bounded as for one student, when the field is left and when the kind
    // changes to a percentage.
    connect(Edit1, &QLineEdit::editingFinished, this, [this] { Edit1Exit(); });
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Edit1Exit();
    });

    FormCreate();
}

TForm24::~TForm24()
{
    // The data module may already be gone and its pointer null when this window is destroyed;
    // there is nothing left to close then.
    if (!DM_Smeta)
        return;
    for (Dataset* ds : {DM_Smeta->ADOQ_FacultyF24, DM_Smeta->ADOQ_YearF24, DM_Smeta->ADOQ_RateF24,
                        DM_Smeta->ADOQ_GroupF24, DM_Smeta->ADOQ_studentF24})
        ds->close();
}

// Offers the faculties that KasFak links to the current cash desk. The desk's id is written into
// the SQL when the window is created, so a later change of desk would not show here.
void TForm24::FormCreate()
{
    guard([&] {
        Dataset& f = *DM_Smeta->ADOQ_FacultyF24;
        f.close();
        f.setSql(QStringLiteral("SELECT id_faculty, \"p23-1\" FROM faculty WHERE id_faculty IN (SELECT id_faculty FROM KasFak "
                                "WHERE id_kassa=") +
                 QString::number(DM_Smeta->CurrentKassaId) + QStringLiteral(") ORDER BY \"p23-1\""));
        f.open();
    });
}

// A new faculty makes the year, course, group and student list below it invalid, so all four are
// emptied before the years are read again. Without a faculty the year lookup is switched off as
// well.
void TForm24::DBLookupComboBox1Click()
{
    guard([&] {
        DBLookupComboBox3->clearValue();
        DBLookupComboBox2->clearValue();
        DBLookupComboBox4->clearValue();
        DBLookupComboBox3->setEnabled(false);
        DBLookupComboBox2->setEnabled(false);
        CheckListBox1->clearEntries();
        if (!DBLookupComboBox1->hasValue()) {
            DBLookupComboBox4->setEnabled(false);
            return;
        }
        DM_Smeta->ADOQ_YearF24->close();
        DM_Smeta->ADOQ_YearF24->open();
        DBLookupComboBox4->setEnabled(true);
    });
}

// Does the same one level down: course, group and students are dropped, and the courses are
// reopened if a year is chosen.
void TForm24::DBLookupComboBox4Click()
{
    guard([&] {
        DBLookupComboBox3->clearValue();
        DBLookupComboBox2->clearValue();
        DBLookupComboBox3->setEnabled(false);
        CheckListBox1->clearEntries();
        if (!DBLookupComboBox4->hasValue()) {
            DBLookupComboBox2->setEnabled(false);
            return;
        }
        DM_Smeta->ADOQ_RateF24->close();
        DM_Smeta->ADOQ_RateF24->open();
        DBLookupComboBox2->setEnabled(true);
    });
}

// The groups depend on all three choices above, so the query is built anew each time. With faculty
// 3, course 2 and year 7 it keeps the g_r_y rows where id_faculty = 3, id_rate = 2 and id_a_year =
// 7. The keys pass through toInt(), so nothing but whole numbers enters the SQL text.
void TForm24::DBLookupComboBox2Click()
{
    guard([&] {
        DBLookupComboBox3->clearValue();
        CheckListBox1->clearEntries();
        if (!DBLookupComboBox2->hasValue()) {
            DBLookupComboBox3->setEnabled(false);
            return;
        }
        Dataset& g = *DM_Smeta->ADOQ_GroupF24;
        g.close();
        g.setSql(QStringLiteral("SELECT \"group\".id_group, p20 FROM g_r_y INNER JOIN \"group\" ON g_r_y.id_group = \"group\".id_group "
                                "INNER JOIN faculty ON faculty.id_faculty = \"group\".id_faculty WHERE (faculty.id_faculty = ") +
                 QString::number(DBLookupComboBox1->keyValue().toInt()) + QStringLiteral(") AND (g_r_y.id_rate = ") +
                 QString::number(DBLookupComboBox2->keyValue().toInt()) + QStringLiteral(") AND (g_r_y.id_a_year = ") +
                 QString::number(DBLookupComboBox4->keyValue().toInt()) + QStringLiteral(") ORDER BY p20"));
        g.open();
        DBLookupComboBox3->setEnabled(true);
    });
}

void TForm24::DBLookupComboBox3Click()
{
    guard([&] {
        CheckListBox1->clearEntries();
        Dataset& s = *DM_Smeta->ADOQ_studentF24;
        // Closed before the check, so that clearing the group leaves neither ticks nor student
        // rows behind.
        s.close();
        if (!DBLookupComboBox3->hasValue())
            return;
        // id_movement is the key the rows are written back by. A student
        // without a citizenship is listed too, with empty brackets.
        s.setSql(QStringLiteral(
                     "SELECT movement_t.id_movement, movement_t.id_student, s_fio.s_fio AS s_fio1, "
                     "CONCAT(s_fio.s_fio, ' [', COALESCE(Citizenship.Citizenship, ''), ']') AS s_fio, "
                     "movement_t.priv_var, movement_t.privilege_coment, movement_t.percent_privilege "
                     "FROM movement_t INNER JOIN s_fio ON s_fio.id_student = movement_t.id_student "
                     "INNER JOIN \"group\" ON \"group\".id_group = movement_t.id_group "
                     "INNER JOIN Student ON Student.id_student = movement_t.id_student "
                     "LEFT JOIN Citizenship ON Citizenship.IDCitizenship = Student.Citizenship "
                     "WHERE movement_t.id_group = ") +
                 QString::number(DBLookupComboBox3->keyValue().toInt()) + QStringLiteral(" AND movement_t.id_rate = ") +
                 QString::number(DBLookupComboBox2->keyValue().toInt()) + QStringLiteral(" ORDER BY s_fio.s_fio") +
                 DM_Smeta->ADOCon->dialect().nameCollation() + QStringLiteral(", movement_t.id_movement"));
        s.open();
        // Entries are added in row order, so entry i stands for row i of the dataset; Button2Click
        // depends on this. Students with the same name keep a fixed order because the query sorts
        // by id_movement last.
        for (int row = 0; row < s.recordCount(); ++row)
            CheckListBox1->addEntry(s.valueAt(row, QStringLiteral("s_fio")).toString(),
                                    s.valueAt(row, QStringLiteral("id_movement")));
    });
}

void TForm24::Edit1Exit()
{
    guard([&] {
        const QString shown = QString::number(boundedPrivilege(Edit1->text(), RadioButton1->isChecked()));
        if (Edit1->text() != shown)
            Edit1->setText(shown);
    });
}

void TForm24::Button1Click()
{
    if (CheckListBox1->count() == 0)
        return;
    // Read before the caption changes. With three entries the first click ticks all three and
    // turns the caption to kUnselect; the second unticks them and turns it back.
    const bool all = Button1->text() == kSelectAll;
    CheckListBox1->setAllChecked(all);
    Button1->setText(all ? kUnselect : kSelectAll);
}

void TForm24::Button2Click()
{
    guard([&] {
        Label7->setText(QStringLiteral("Количество записанных особых оплат:"));
        if (CheckListBox1->count() == 0)
            return;
        // Every ticked student gets the value the field shows.
        const int value = boundedPrivilege(Edit1->text(), RadioButton1->isChecked());
        Edit1->setText(QString::number(value));
        Dataset& s = *DM_Smeta->ADOQ_studentF24;
        auto progress = std::make_unique<TForm25>(this);
        progress->ProgressBar1->setMaximum(CheckListBox1->checkedCount());
        progress->ProgressBar1->setValue(0);
        const QWidget* host = QApplication::activeWindow() ? QApplication::activeWindow() : this;
        progress->move(host->geometry().center() - QPoint(progress->width() / 2, progress->height() / 2));
        progress->show();
        int written = 0;
        s.first();
        for (int i = 0; i < CheckListBox1->count() && !s.eof(); ++i) {
            if (CheckListBox1->isChecked(i)) {
                s.edit();
                try {
                    s[QStringLiteral("percent_privilege")] = value;
                    s[QStringLiteral("priv_var")] = RadioButton1->isChecked() ? 0 : 1;
                    s[QStringLiteral("privilege_coment")] = Memo1->toPlainText();
                    s.post();
                } catch (...) {
                    // The rows before stay written; this one is not left half-changed.
                    s.cancel();
                    throw;
                }
                ++written;
                progress->ProgressBar1->setValue(progress->ProgressBar1->value() + 1);
            }
            s.next();
        }
        Label7->setText(Label7->text() + QLatin1Char(' ') + QString::number(written));
    });
}

// Closes the window without undoing anything: rows saved earlier by Button2Click are already
// posted.
void TForm24::Button3Click() { reject(); }
