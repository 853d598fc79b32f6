#include "DormitoryDates.h"

#include "DM_Smeta.h"
#include "DataGrid.h"
#include "ErrorGuard.h"
#include "Navigator.h"
#include "Prompter.h"
#include "WidgetGuard.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Dates typed as day.month.year; an empty cell is no date. A text that is
// not a date is refused with the standard message and the cell keeps its value.
// Tab or Enter on a text that is not a date leaves the editor open on it,
// so the next date typed still goes into this cell and not the next one.
class DateCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* editor = qobject_cast<QLineEdit*>(object);
        if (editor && m_refusing && (event->type() == QEvent::FocusOut || event->type() == QEvent::Hide))
            return true;   // the message box takes the focus for a moment
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool leaves = key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
                                key == Qt::Key_Enter;
            const QString text = editor->text().trimmed();
            if (leaves && !text.isEmpty() && !parse(text).isValid()) {
                {
                    QScopedValueRollback refusing(m_refusing, true);
                    refuse(text);
                }
                editor->setFocus();
                editor->selectAll();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return new QLineEdit(parent);
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        static_cast<QLineEdit*>(editor)->setText(index.data(Qt::DisplayRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        const QString text = static_cast<QLineEdit*>(editor)->text().trimmed();
        if (text.isEmpty()) {
            widgetguard::run([&] { model->setData(index, QVariant(QMetaType(QMetaType::QDateTime)), Qt::EditRole); });
            return;
        }
        const QDate d = parse(text);
        if (!d.isValid()) {
            refuse(text);
            return;
        }
        widgetguard::run([&] { model->setData(index, QDateTime(d, QTime(0, 0)), Qt::EditRole); });
    }

private:
    static QDate parse(const QString& text)
    {
        const QDate d = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
        return d.isValid() ? d : QDate::fromString(text, QStringLiteral("d.M.yyyy"));
    }
    static void refuse(const QString& text)
    {
        Prompter::instance().error(QStringLiteral("'%1' не является допустимой датой").arg(text));
    }

    bool m_refusing = false;
};

} // namespace

TForm26::TForm26(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form26"));
    setWindowTitle(QStringLiteral("Добавление даты заселения/выселения"));
    resize(327, 492);
    TDM_Smeta& dm = *DM_Smeta;

    auto* root = new QVBoxLayout(this);
    RzPanel1 = new QLabel(this);
    RzPanel1->setObjectName(QStringLiteral("RzPanel1"));
    RzPanel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    RzPanel1->setAlignment(Qt::AlignCenter);
    RzPanel1->setWordWrap(true);
    RzPanel1->setMinimumHeight(36);
    root->addWidget(RzPanel1);

    // Shown as day.month.year in the grid and its editors.
    for (const char* f : {"dateEntered", "dateOut"})
        if (Field* field = dm.ADOQ_T_ResidentSettlings->findField(QString::fromLatin1(f)))
            field->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    DBGridEh1 = new DataGrid(this);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->setDataSource(dm.DS_T_ResidentSettlings);
    DBGridEh1->setColumns({{QStringLiteral("dateEntered"), QStringLiteral("Дата|Заселение")},
                           {QStringLiteral("dateOut"), QStringLiteral("Дата|Выселение")}});
    DBGridEh1->verticalHeader()->setDefaultSectionSize(24);
    auto* dates = new DateCellDelegate(DBGridEh1);
    for (const char* f : {"dateEntered", "dateOut"})
        DBGridEh1->setItemDelegateForColumn(DBGridEh1->columnOfField(QString::fromLatin1(f)), dates);
    DBGridEh1->setFitColumnsToWidth(true);
    DBGridEh1->setStyleSheet(QStringLiteral("QHeaderView::section { background: rgb(240, 239, 230); }"));
    root->addWidget(DBGridEh1, 1);

    RzDBNavigator1 = new Navigator(this);
    RzDBNavigator1->setObjectName(QStringLiteral("RzDBNavigator1"));
    RzDBNavigator1->setDataSource(dm.DS_T_ResidentSettlings);
    RzDBNavigator1->setButtons({NavButton::Insert, NavButton::Delete, NavButton::Post});
    RzDBNavigator1->setConfirmDelete([] {
        return Prompter::instance().ask(QStringLiteral("Удалить запись?"), QStringLiteral("Подтверждение"),
                                        Prompter::Ok | Prompter::Cancel) == Prompter::Ok;
    });
    root->addWidget(RzDBNavigator1);
}

void TForm26::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm26::FormShow()
{
    guard([&] {
        TDM_Smeta& dm = *DM_Smeta;
        Dataset& l = *dm.ADOQ_Lookup;
        if (!l.isActive() || l.isEmpty())
            return;
        RzPanel1->setText(l[QStringLiteral("s_fio")].asString());
        Dataset& t = *dm.ADOQ_T_ResidentSettlings;
        t.close();
        // A stay without a check-in date comes first on every server.
        t.setSql(QStringLiteral("SELECT * FROM T_ResidentSettlings WHERE id_student = ") +
                 QString::number(l[QStringLiteral("id_student")].asInteger()) +
                 QStringLiteral(" ORDER BY CASE WHEN dateEntered IS NULL THEN 0 ELSE 1 END, dateEntered"));
        t.open();
    });
}

void TForm26::FormClose()
{
    Dataset& t = *DM_Smeta->ADOQ_T_ResidentSettlings;
    if (t.state() != DatasetState::Edit && t.state() != DatasetState::Insert)
        return;
    // Dates typed and not yet posted are written, as leaving the row would;
    // a row inserted and left empty is dropped.
    if (t.state() == DatasetState::Insert && !t.isModified())
        t.cancel();
    else
        t.post();
}

void TForm26::done(int result)
{
    // A row the server refuses keeps the window open, in edit.
    if (!guard([&] { FormClose(); }))
        return;
    QDialog::done(result);
}
