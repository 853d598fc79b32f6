#include "GridFindDialog.h"
#include "DataGrid.h"
#include "WidgetGuard.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

GridFindDialog::GridFindDialog(DataGrid* grid)
    : QDialog(grid, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_grid(grid) {
    setObjectName(QStringLiteral("GridFindDialog"));
    setWindowTitle(QStringLiteral("Поиск в таблице"));
    setModal(false);
    auto* root = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    Column = new QComboBox(this);
    Column->setObjectName(QStringLiteral("Column"));
    Column->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Text = new QLineEdit(this);
    Text->setObjectName(QStringLiteral("Text"));
    Text->setMinimumWidth(260);
    form->addRow(QStringLiteral("&Столбец:"), Column);
    form->addRow(QStringLiteral("&Текст:"), Text);
    root->addLayout(form);
    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    root->addWidget(Status);
    auto* buttons = new QHBoxLayout;
    NextBtn = new QPushButton(QStringLiteral("Найти &далее"), this);
    NextBtn->setObjectName(QStringLiteral("NextBtn"));
    NextBtn->setDefault(true);
    PreviousBtn = new QPushButton(QStringLiteral("Найти &ранее"), this);
    PreviousBtn->setObjectName(QStringLiteral("PreviousBtn"));
    CloseBtn = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    CloseBtn->setAutoDefault(false);
    buttons->addStretch(1);
    for (QPushButton* b : {NextBtn, PreviousBtn, CloseBtn})
        buttons->addWidget(b);
    root->addLayout(buttons);
    connect(NextBtn, &QPushButton::clicked, this, [this] { find(true); });
    connect(PreviousBtn, &QPushButton::clicked, this, [this] { find(false); });
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::close);
    connect(Text, &QLineEdit::textChanged, Status, &QLabel::clear);
    connect(Column, &QComboBox::currentIndexChanged, Status, &QLabel::clear);
}

GridFindDialog* GridFindDialog::showFor(DataGrid* grid) {
    auto* dialog = grid->findChild<GridFindDialog*>(QString(), Qt::FindDirectChildrenOnly);
    const bool first = !dialog;
    if (first)
        dialog = new GridFindDialog(grid);
    dialog->fillColumns();
    if (first) {
        // Above the grid's rows, not over them: the row found stays in sight.
        dialog->adjustSize();
        const QRect window = grid->window()->frameGeometry();
        dialog->move(window.center().x() - dialog->width() / 2, window.top() + 40);
    }
    dialog->Status->clear();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->Text->setFocus();
    dialog->Text->selectAll();
    return dialog;
}

void GridFindDialog::fillColumns() {
    const QString chosen = Column->currentData().toString();
    Column->clear();
    Column->addItem(QStringLiteral("Все столбцы"), QString());
    if (!m_grid)
        return;
    for (const QString& field : m_grid->columnFields())
        Column->addItem(m_grid->columnTitle(field).replace(QLatin1Char('|'), QStringLiteral(": ")), field);
    Column->setCurrentIndex(qMax(0, Column->findData(chosen)));
}

bool GridFindDialog::find(bool forward) {
    Status->clear();
    const QString text = Text->text();
    if (!m_grid || !m_grid->model() || text.isEmpty())
        return false;
    // A long list still being read is searched whole.
    if (DataSource* source = m_grid->dataSource(); source && source->dataset())
        if (!widgetguard::run([&] { source->dataset()->settleRest(); }))
            return false;
    QList<int> columns;
    const QString field = Column->currentData().toString();
    if (field.isEmpty()) {
        for (const QString& f : m_grid->columnFields())
            columns << m_grid->columnOfField(f);
    } else if (m_grid->isColumnVisible(field)) {
        columns << m_grid->columnOfField(field);
    }
    QAbstractItemModel* model = m_grid->model();
    const int rows = model->rowCount();
    const int current = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : (forward ? -1 : rows);
    for (int row = current + (forward ? 1 : -1); row >= 0 && row < rows; row += forward ? 1 : -1)
        for (int column : std::as_const(columns)) {
            const QModelIndex index = model->index(row, column);
            if (!m_grid->shownText(index).contains(text, Qt::CaseInsensitive))
                continue;
            m_grid->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            m_grid->scrollTo(index);
            return true;
        }
    Status->setText(QStringLiteral("Не найдено: «%1»").arg(text));
    return false;
}
