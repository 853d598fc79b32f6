#include "BankWindow.h"

#include "BankStatement.h"
#include "CashBook.h"
#include "Connection.h"
#include "ErrorGuard.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "PurposeRules.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

template <typename T> T* named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

QString ru(const QDate& d)
{
    return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

QTableWidgetItem* cell(const QString& text, Qt::Alignment align = Qt::AlignLeft, const QVariant& key = {})
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (key.isValid())
        item->setData(Qt::UserRole, key);
    return item;
}

QTableWidget* grid(QWidget* parent, const char* name, const QStringList& titles)
{
    auto* g = named(new QTableWidget(0, int(titles.size()), parent), name);
    g->setHorizontalHeaderLabels(titles);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::ExtendedSelection);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(22);
    g->horizontalHeader()->setStretchLastSection(true);
    return g;
}

} // namespace

// The lines of the statements in a view: a year's statement holds tens of
// thousands.
class StatementLinesModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setLines(QList<StoredLine> lines)
    {
        beginResetModel();
        m_lines = std::move(lines);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_lines.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 7; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        const StoredLine& l = m_lines[index.row()];
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(index.column() == 1 ? Qt::AlignRight | Qt::AlignVCenter
                                                                        : Qt::AlignLeft | Qt::AlignVCenter));
        if (role == Qt::UserRole)
            return l.id;
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0: return ru(l.valueDate);
        case 1: return formatTyiyn(l.amount);
        case 2: return l.credit ? QStringLiteral("приход") : QStringLiteral("расход");
        case 3: return l.counterparty;
        case 4: return l.purpose;
        case 5: return l.bankRef;
        default: return l.state;
        }
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        static const QStringList titles{QStringLiteral("Дата"), QStringLiteral("Сумма"), QStringLiteral("Направление"),
                                        QStringLiteral("Контрагент"), QStringLiteral("Назначение платежа"),
                                        QStringLiteral("Референс"), QStringLiteral("Состояние")};
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            return titles.value(section);
        return QAbstractTableModel::headerData(section, o, role);
    }

private:
    QList<StoredLine> m_lines;
};

template <typename F> void BankWindow::guard(F body)
{
    ::guard([&] {
        try {
            body();
        } catch (const BankError& e) {
            Prompter::instance().notify(e.text());
        }
    });
}

BankWindow::BankWindow(Connection& c, int kassa, const QString& login, QWidget* parent)
    : QDialog(parent), m_c(c), m_kassa(kassa), m_login(login)
{
    setObjectName(QStringLiteral("BankWindow"));
    setWindowTitle(QStringLiteral("Банк"));
    resize(1180, 660);
    setAcceptDrops(true);
    m_mayWrite = mayWriteBank(c, login);
    const QDate today = c.clockNow().date();

    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    ImportBtn = named(new QPushButton(QStringLiteral("Загрузить выписку…"), this), "ImportBtn");
    ImportBtn->setEnabled(m_mayWrite);
    Bank_Combo = named(new QComboBox(this), "Bank_Combo");
    Bank_Combo->addItem(QStringLiteral("формат по файлу"), QString());
    for (const QString& b : csvBanks(c))
        Bank_Combo->addItem(QStringLiteral("CSV: ") + b, b);
    Bank_Combo->setToolTip(QStringLiteral("Файл CSV читается так, как его пишет выбранный банк"));
    auto* dropHint = new QLabel(QStringLiteral("или перетащите файлы выписок в это окно"), this);
    dropHint->setStyleSheet(QStringLiteral("color: #606060;"));
    top->addWidget(ImportBtn);
    top->addWidget(Bank_Combo);
    top->addWidget(dropHint);
    top->addStretch(1);
    Rights_Label = named(new QLabel(this), "Rights_Label");
    if (!m_mayWrite) {
        Rights_Label->setText(QStringLiteral("Загружает выписки, сверяет и подтверждает оплаты главный бухгалтер: "
                                             "вам доступен просмотр."));
        Rights_Label->setStyleSheet(QStringLiteral("color: #a00000;"));
    } else if (!c.dialect().behaviour().roles) {
        Rights_Label->setText(QStringLiteral("База без ролей: подтверждать оплаты может любой кассир."));
        Rights_Label->setStyleSheet(QStringLiteral("color: #606060;"));
    }
    top->addWidget(Rights_Label);
    v->addLayout(top);
    auto* progress = new QHBoxLayout;
    Import_Progress = named(new QProgressBar(this), "Import_Progress");
    Import_Progress->setRange(0, 100);
    Import_Progress->hide();
    Import_Label = named(new QLabel(this), "Import_Label");
    // Long summaries of several files must not widen the window.
    Import_Label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    progress->addWidget(Import_Progress, 1);
    progress->addWidget(Import_Label, 2);
    v->addLayout(progress);

    Pages = named(new QTabWidget(this), "Pages");
    v->addWidget(Pages, 1);

    // --- the statements' lines
    auto* linesPage = new QWidget(Pages);
    auto* lv = new QVBoxLayout(linesPage);
    auto* lt = new QHBoxLayout;
    lt->addWidget(new QLabel(QStringLiteral("Выписка:"), linesPage));
    Statement_Combo = named(new QComboBox(linesPage), "Statement_Combo");
    Statement_Combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Statement_Combo->setMinimumContentsLength(60);
    lt->addWidget(Statement_Combo, 1);
    lv->addLayout(lt);
    Lines_Grid = named(new QTableView(linesPage), "Lines_Grid");
    m_lines = new StatementLinesModel(this);
    Lines_Grid->setModel(m_lines);
    Lines_Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Lines_Grid->verticalHeader()->hide();
    Lines_Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Lines_Grid->verticalHeader()->setDefaultSectionSize(22);
    Lines_Grid->horizontalHeader()->setStretchLastSection(true);
    for (auto [col, width] : {std::pair{0, 80}, std::pair{1, 90}, std::pair{2, 100}, std::pair{3, 180}, std::pair{4, 340},
                              std::pair{5, 120}})
        Lines_Grid->setColumnWidth(col, width);
    lv->addWidget(Lines_Grid, 1);
    Pages->addTab(linesPage, QStringLiteral("Строки выписок"));

    // --- terminal reconciliation
    auto* recPage = new QWidget(Pages);
    auto* rv = new QVBoxLayout(recPage);
    auto* rt = new QHBoxLayout;
    From_Edit = named(new QDateEdit(today.addDays(-30), recPage), "From_Edit");
    To_Edit = named(new QDateEdit(today, recPage), "To_Edit");
    for (QDateEdit* e : {From_Edit, To_Edit}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    Desk_Combo = named(new QComboBox(recPage), "Desk_Combo");
    Desk_Combo->addItem(QStringLiteral("Все кассы"), 0);
    for (const auto& r : c.select(QStringLiteral("SELECT id_kassa, name FROM Kassa ORDER BY id_kassa")).rows)
        Desk_Combo->addItem(r.value(1).toString().trimmed(), r.value(0).toInt());
    ReconcileBtn = named(new QPushButton(QStringLiteral("Сверить"), recPage), "ReconcileBtn");
    ManualBtn = named(new QPushButton(QStringLiteral("Сопоставить вручную…"), recPage), "ManualBtn");
    ManualBtn->setEnabled(m_mayWrite);
    rt->addWidget(new QLabel(QStringLiteral("С"), recPage));
    rt->addWidget(From_Edit);
    rt->addWidget(new QLabel(QStringLiteral("по"), recPage));
    rt->addWidget(To_Edit);
    rt->addWidget(Desk_Combo);
    rt->addWidget(ReconcileBtn);
    rt->addStretch(1);
    rt->addWidget(ManualBtn);
    rv->addLayout(rt);
    auto* split = new QSplitter(Qt::Vertical, recPage);
    Days_Grid = grid(split, "Days_Grid",
                     {QStringLiteral("Касса"), QStringLiteral("День"), QStringLiteral("По терминалу"), QStringLiteral("Ордеров"),
                      QStringLiteral("Сверка"), QStringLiteral("Зачислено"), QStringLiteral("Дата зачисления"),
                      QStringLiteral("Комиссия"), QStringLiteral("Кто"), QStringLiteral("Когда"), QStringLiteral("Причина")});
    Credits_Grid = grid(split, "Credits_Grid",
                        {QStringLiteral("Дата"), QStringLiteral("Сумма"), QStringLiteral("Эквайер"), QStringLiteral("Касса"),
                         QStringLiteral("Вид"), QStringLiteral("Референс"), QStringLiteral("Назначение платежа")});
    Credits_Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    for (auto [col, width] : {std::pair{0, 225}, std::pair{1, 85}, std::pair{2, 100}, std::pair{3, 60}, std::pair{4, 130},
                              std::pair{5, 100}, std::pair{6, 110}, std::pair{7, 90}, std::pair{8, 80}, std::pair{9, 115}})
        Days_Grid->setColumnWidth(col, width);
    for (auto [col, width] : {std::pair{0, 85}, std::pair{1, 100}, std::pair{2, 200}, std::pair{3, 200}, std::pair{4, 130},
                              std::pair{5, 130}})
        Credits_Grid->setColumnWidth(col, width);
    split->addWidget(Days_Grid);
    split->addWidget(Credits_Grid);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    rv->addWidget(split, 1);
    Reconcile_Label = named(new QLabel(recPage), "Reconcile_Label");
    rv->addWidget(Reconcile_Label);
    Pages->addTab(recPage, QStringLiteral("Сверка терминала"));

    // --- students' payments
    auto* payPage = new QWidget(Pages);
    auto* pv = new QVBoxLayout(payPage);
    Pending_Grid = grid(payPage, "Pending_Grid",
                        {QStringLiteral("Дата"), QStringLiteral("Сумма"), QStringLiteral("Плательщик"),
                         QStringLiteral("Назначение платежа"), QStringLiteral("Состояние"), QStringLiteral("Студент"),
                         QStringLiteral("Примечание")});
    for (auto [col, width] : {std::pair{0, 85}, std::pair{1, 90}, std::pair{2, 150}, std::pair{3, 330}, std::pair{4, 140},
                              std::pair{5, 250}})
        Pending_Grid->setColumnWidth(col, width);
    pv->addWidget(Pending_Grid, 1);
    auto* pb = new QHBoxLayout;
    ConfirmBtn = named(new QPushButton(QStringLiteral("Подтвердить"), payPage), "ConfirmBtn");
    AssignBtn = named(new QPushButton(QStringLiteral("Указать студента…"), payPage), "AssignBtn");
    SkipBtn = named(new QPushButton(QStringLiteral("Не оплата студента…"), payPage), "SkipBtn");
    for (QPushButton* b : {ConfirmBtn, AssignBtn, SkipBtn}) {
        b->setEnabled(m_mayWrite);
        pb->addWidget(b);
    }
    Pending_Label = named(new QLabel(payPage), "Pending_Label");
    pb->addWidget(Pending_Label, 1);
    pv->addLayout(pb);
    Pages->addTab(payPage, QStringLiteral("Оплаты студентов"));

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    CloseBtn = named(new QPushButton(QStringLiteral("Закрыть"), this), "CloseBtn");
    bottom->addWidget(CloseBtn);
    v->addLayout(bottom);

    connect(ImportBtn, &QPushButton::clicked, this, &BankWindow::ImportBtnClick);
    connect(Statement_Combo, &QComboBox::currentIndexChanged, this, &BankWindow::Statement_ComboChange);
    connect(ReconcileBtn, &QPushButton::clicked, this, &BankWindow::ReconcileBtnClick);
    connect(ManualBtn, &QPushButton::clicked, this, &BankWindow::ManualBtnClick);
    connect(ConfirmBtn, &QPushButton::clicked, this, &BankWindow::ConfirmBtnClick);
    connect(AssignBtn, &QPushButton::clicked, this, &BankWindow::AssignBtnClick);
    connect(SkipBtn, &QPushButton::clicked, this, &BankWindow::SkipBtnClick);
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);

    guard([&] {
        refreshStatements();
        refreshPending();
        // What matches is shown on opening; "Сверить" stores it.
        m_reconciliation = TerminalReconcile(m_c).reconcile(0, From_Edit->date(), To_Edit->date(), m_login, false);
        showReconciliation();
    });
}

BankWindow::~BankWindow() = default;

int BankWindow::lineRows() const
{
    return m_lines->rowCount();
}

void BankWindow::refreshStatements()
{
    const int current = Statement_Combo->currentData().toInt();
    QSignalBlocker block(Statement_Combo);
    Statement_Combo->clear();
    Statement_Combo->addItem(QStringLiteral("все выписки"), 0);
    for (const StoredStatement& s : storedStatements(m_c))
        Statement_Combo->addItem(QStringLiteral("%1–%2, %3, %4 (%5, новых строк %6 из %7)")
                                     .arg(ru(s.from), ru(s.to), s.account, s.fileName, s.format)
                                     .arg(s.newLines)
                                     .arg(s.lineCount),
                                 s.id);
    const int at = Statement_Combo->findData(current);
    Statement_Combo->setCurrentIndex(at < 0 ? 0 : at);
    m_lines->setLines(storedLines(m_c, Statement_Combo->currentData().toInt()));
}

void BankWindow::Statement_ComboChange()
{
    guard([&] { m_lines->setLines(storedLines(m_c, Statement_Combo->currentData().toInt())); });
}

void BankWindow::refreshPending()
{
    m_pending = StudentPayments(m_c).pending();
    Pending_Grid->setRowCount(0);
    Pending_Grid->setRowCount(int(m_pending.size()));
    qint64 matched = 0;
    int matchedCount = 0;
    for (int r = 0; r < m_pending.size(); ++r) {
        const BankPayment& p = m_pending[r];
        const bool isMatched = p.state == QLatin1String("matched");
        if (isMatched) {
            matched += p.amount;
            ++matchedCount;
        }
        Pending_Grid->setItem(r, 0, cell(ru(p.valueDate), Qt::AlignHCenter, p.idLine));
        Pending_Grid->setItem(r, 1, cell(formatTyiyn(p.amount), Qt::AlignRight));
        Pending_Grid->setItem(r, 2, cell(p.counterparty));
        Pending_Grid->setItem(r, 3, cell(p.purpose));
        Pending_Grid->setItem(r, 4, cell(isMatched ? QStringLiteral("ждёт подтверждения") : QStringLiteral("не сопоставлено")));
        Pending_Grid->setItem(r, 5, cell(p.student));
        Pending_Grid->setItem(r, 6, cell(p.note));
        if (!isMatched)
            for (int c = 0; c < Pending_Grid->columnCount(); ++c)
                Pending_Grid->item(r, c)->setForeground(QColor(0xa0, 0x40, 0x00));
    }
    Pending_Label->setText(QStringLiteral("Ждут подтверждения: %1 на %2 сом; не сопоставлено: %3.")
                               .arg(matchedCount)
                               .arg(formatTyiyn(matched))
                               .arg(m_pending.size() - matchedCount));
}

void BankWindow::showReconciliation()
{
    const Reconciliation& r = m_reconciliation;
    Days_Grid->setRowCount(0);
    Days_Grid->setRowCount(int(r.days.size()));
    int open = 0;
    for (int i = 0; i < r.days.size(); ++i) {
        const TerminalDay& d = r.days[i];
        if (!d.reconciled)
            ++open;
        const QString state = d.reconciled ? (d.stored ? QStringLiteral("сверено") : QStringLiteral("сверено (не сохранено)"))
                                           : QStringLiteral("не сверено");
        Days_Grid->setItem(i, 0, cell(d.kassaName, Qt::AlignLeft, d.kassa));
        Days_Grid->setItem(i, 1, cell(ru(d.day), Qt::AlignHCenter, d.day));
        Days_Grid->setItem(i, 2, cell(formatTyiyn(d.terminalSum), Qt::AlignRight));
        Days_Grid->setItem(i, 3, cell(QString::number(d.orders), Qt::AlignRight));
        Days_Grid->setItem(i, 4, cell(state, Qt::AlignHCenter));
        Days_Grid->setItem(i, 5, cell(d.reconciled ? formatTyiyn(d.creditSum) : QString(), Qt::AlignRight));
        Days_Grid->setItem(i, 6, cell(ru(d.creditDate), Qt::AlignHCenter));
        Days_Grid->setItem(i, 7, cell(d.reconciled ? formatTyiyn(d.fee) : QString(), Qt::AlignRight));
        Days_Grid->setItem(i, 8, cell(d.doneBy));
        Days_Grid->setItem(i, 9, cell(d.doneAt.isValid() ? d.doneAt.toString(QStringLiteral("dd.MM.yyyy HH:mm")) : QString()));
        Days_Grid->setItem(i, 10, cell(d.reason));
        Days_Grid->item(i, 4)->setForeground(d.reconciled ? QColor(0x00, 0x70, 0x00) : QColor(0xb0, 0x00, 0x00));
    }
    QHash<int, QString> names;
    for (int i = 1; i < Desk_Combo->count(); ++i)
        names.insert(Desk_Combo->itemData(i).toInt(), Desk_Combo->itemText(i));
    Credits_Grid->setRowCount(0);
    Credits_Grid->setRowCount(int(r.credits.size()));
    for (int i = 0; i < r.credits.size(); ++i) {
        const AcquirerCredit& c = r.credits[i];
        Credits_Grid->setItem(i, 0, cell(ru(c.valueDate), Qt::AlignHCenter, c.idLine));
        Credits_Grid->setItem(i, 1, cell(formatTyiyn(c.amount), Qt::AlignRight));
        Credits_Grid->setItem(i, 2, cell(c.acquirerName));
        Credits_Grid->setItem(i, 3, cell(c.kassa ? names.value(c.kassa) : QStringLiteral("не определена"), Qt::AlignLeft, c.kassa));
        Credits_Grid->setItem(i, 4, cell(c.card ? QStringLiteral("операция по карте") : QStringLiteral("зачисление")));
        Credits_Grid->setItem(i, 5, cell(c.bankRef));
        Credits_Grid->setItem(i, 6, cell(c.purpose));
    }
    Reconcile_Label->setText(r.days.isEmpty() && r.credits.isEmpty()
                                 ? QStringLiteral("За период оплат по терминалу нет.")
                                 : r.complete() ? QStringLiteral("Всё сверено.")
                                                : QStringLiteral("Не сверено дней: %1; зачислений без пары: %2.")
                                                      .arg(open)
                                                      .arg(r.credits.size()));
}

QList<int> BankWindow::selectedRows(QTableWidget* g) const
{
    QSet<int> rows;
    for (const QModelIndex& i : g->selectionModel()->selectedRows())
        rows.insert(i.row());
    QList<int> out(rows.begin(), rows.end());
    std::sort(out.begin(), out.end());
    return out;
}

void BankWindow::ImportBtnClick()
{
    guard([&] {
        QFileDialog dialog(this, QStringLiteral("Выписка банка"));
        dialog.setObjectName(QStringLiteral("StatementFileDialog"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilters({QStringLiteral("Выписки (*.xml *.sta *.940 *.mt940 *.txt *.csv)"),
                               QStringLiteral("Все файлы (*)")});
        if (ModalRunner::instance().exec(dialog) != QDialog::Accepted)
            return;
        importFiles(dialog.selectedFiles());
    });
}

void BankWindow::importFiles(const QStringList& paths)
{
    guard([&] {
        if (paths.isEmpty())
            return;
        QStringList report, brief;
        Import_Progress->setValue(0);
        Import_Progress->show();
        QDate first, last;
        for (const QString& path : paths) {
            const QString name = QFileInfo(path).fileName();
            try {
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly))
                    throw BankError(QStringLiteral("Не удалось открыть файл: %1").arg(f.errorString()));
                ImportRequest r;
                r.bytes = f.readAll();
                r.fileName = name;
                r.login = m_login;
                r.format = detectFormat(r.bytes);
                if (r.format == StatementFormat::Unknown)
                    r.bankName = Bank_Combo->currentData().toString();
                const ImportResult result = BankImport(m_c).run(r, [&](int percent, const QString& stage) {
                    Import_Progress->setValue(percent);
                    Import_Label->setText(QStringLiteral("%1: %2…").arg(name, stage));
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                });
                report << QStringLiteral("%1: %2").arg(name, result.summary());
                brief << QStringLiteral("%1: новых строк %2 из %3").arg(name).arg(result.newLines).arg(result.fileLines);
                for (const StoredStatement& s : storedStatements(m_c))
                    if (result.statementIds.contains(s.id)) {
                        if (!first.isValid() || s.from < first)
                            first = s.from;
                        if (!last.isValid() || s.to > last)
                            last = s.to;
                    }
            } catch (const BankError& e) {
                report << QStringLiteral("%1 не загружен. %2").arg(name, e.text());
                brief << QStringLiteral("%1: не загружен").arg(name);
            }
        }
        Import_Progress->hide();
        Import_Label->setText(brief.join(QStringLiteral("; ")));
        Import_Label->setToolTip(report.join(QLatin1Char('\n')));
        refreshStatements();
        refreshPending();
        // The credits of what came in are reconciled at once.
        if (first.isValid()) {
            if (first.addDays(-7) < From_Edit->date())
                From_Edit->setDate(first.addDays(-7));
            if (last > To_Edit->date())
                To_Edit->setDate(last);
        }
        m_reconciliation = TerminalReconcile(m_c).reconcile(Desk_Combo->currentData().toInt(), From_Edit->date(),
                                                            To_Edit->date(), m_login);
        showReconciliation();
        Prompter::instance().message(QStringLiteral("Банк"), PromptIcon::Information, report.join(QLatin1Char('\n')));
    });
}

void BankWindow::dragEnterEvent(QDragEnterEvent* e)
{
    if (m_mayWrite && e->mimeData()->hasUrls())
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) {
                e->acceptProposedAction();
                return;
            }
}

void BankWindow::dropEvent(QDropEvent* e)
{
    QStringList paths;
    for (const QUrl& u : e->mimeData()->urls())
        if (u.isLocalFile())
            paths << u.toLocalFile();
    e->acceptProposedAction();
    importFiles(paths);
}

void BankWindow::ReconcileBtnClick()
{
    guard([&] {
        if (To_Edit->date() < From_Edit->date()) {
            Prompter::instance().notify(QStringLiteral("Дата \"по\" раньше даты \"с\"."));
            return;
        }
        m_reconciliation = TerminalReconcile(m_c).reconcile(Desk_Combo->currentData().toInt(), From_Edit->date(),
                                                            To_Edit->date(), m_login);
        showReconciliation();
    });
}

void BankWindow::ManualBtnClick()
{
    guard([&] {
        QList<QDate> days;
        int desk = 0;
        for (int r : selectedRows(Days_Grid)) {
            const TerminalDay& d = m_reconciliation.days[r];
            if (d.reconciled)
                continue;
            if (desk != 0 && d.kassa != desk)
                throw BankError(QStringLiteral("Вручную сопоставляются дни одной кассы."));
            desk = d.kassa;
            days << d.day;
        }
        if (days.isEmpty())
            throw BankError(QStringLiteral("Выберите несверенные дни в верхней таблице (и зачисление в нижней, если оно есть)."));
        int line = 0;
        const QList<int> credit = selectedRows(Credits_Grid);
        if (!credit.isEmpty())
            line = m_reconciliation.credits[credit.first()].idLine;
        BankReasonDialog ask(QStringLiteral("Сопоставить вручную"),
                             line ? QStringLiteral("Причина, по которой зачисление покрывает выбранные дни:")
                                  : QStringLiteral("Причина, по которой дни сверены без зачисления:"),
                             this);
        if (ModalRunner::instance().exec(ask) != QDialog::Accepted)
            return;
        TerminalReconcile(m_c).matchByHand(desk, days, line, ask.reason(), m_login);
        m_reconciliation = TerminalReconcile(m_c).reconcile(Desk_Combo->currentData().toInt(), From_Edit->date(),
                                                            To_Edit->date(), m_login);
        showReconciliation();
    });
}

void BankWindow::ConfirmBtnClick()
{
    guard([&] {
        QList<BankPayment> chosen;
        qint64 sum = 0;
        for (int r : selectedRows(Pending_Grid))
            if (m_pending[r].state == QLatin1String("matched")) {
                chosen << m_pending[r];
                sum += m_pending[r].amount;
            }
        if (chosen.isEmpty())
            throw BankError(QStringLiteral("Выберите сопоставленные оплаты (\"ждёт подтверждения\")."));
        if (Prompter::instance().ask(QStringLiteral("Провести оплат из банка: %1 на сумму %2 сом?")
                                         .arg(chosen.size())
                                         .arg(formatTyiyn(sum)),
                                     QStringLiteral("Подтверждение"))
            != Prompter::Yes)
            return;
        QStringList failed;
        int posted = 0;
        for (const BankPayment& p : std::as_const(chosen)) {
            try {
                StudentPayments(m_c).confirm(p.idLine, m_login);
                ++posted;
            } catch (const BankError& e) {
                failed << QStringLiteral("%1 на %2: %3").arg(ru(p.valueDate), formatTyiyn(p.amount), e.text());
            }
        }
        refreshPending();
        refreshStatements();
        if (!failed.isEmpty())
            Prompter::instance().notify(QStringLiteral("Проведено: %1. Не проведены:\n%2").arg(posted).arg(failed.join(QLatin1Char('\n'))));
    });
}

void BankWindow::AssignBtnClick()
{
    guard([&] {
        const QList<int> rows = selectedRows(Pending_Grid);
        if (rows.size() != 1)
            throw BankError(QStringLiteral("Выберите одну строку, которой нужно указать студента."));
        const BankPayment& p = m_pending[rows.first()];
        const QStringList numbers = purpose::personalNumbers(p.purpose);
        StudentPickDialog pick(m_c, numbers.isEmpty() ? QString() : numbers.first(), this);
        if (ModalRunner::instance().exec(pick) != QDialog::Accepted || pick.student() == 0)
            return;
        StudentPayments(m_c).assign(p.idLine, pick.student(), m_login);
        refreshPending();
        refreshStatements();
    });
}

void BankWindow::SkipBtnClick()
{
    guard([&] {
        const QList<int> rows = selectedRows(Pending_Grid);
        if (rows.isEmpty())
            throw BankError(QStringLiteral("Выберите строки, которые не оплаты студентов."));
        BankReasonDialog ask(QStringLiteral("Не оплата студента"), QStringLiteral("Что это за поступление:"), this);
        if (ModalRunner::instance().exec(ask) != QDialog::Accepted)
            return;
        for (int r : rows)
            StudentPayments(m_c).skip(m_pending[r].idLine, ask.reason(), m_login);
        refreshPending();
        refreshStatements();
    });
}

// ---------------------------------------------------------------- dialogs

BankReasonDialog::BankReasonDialog(const QString& caption, const QString& label, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("BankReasonDialog"));
    setWindowTitle(caption);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(label, this));
    Reason_Edit = named(new QLineEdit(this), "Reason_Edit");
    Reason_Edit->setMaxLength(200);
    Reason_Edit->setMinimumWidth(420);
    v->addWidget(Reason_Edit);
    auto* b = new QHBoxLayout;
    b->addStretch(1);
    OkBtn = named(new QPushButton(QStringLiteral("ОК"), this), "OkBtn");
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    b->addWidget(OkBtn);
    b->addWidget(cancel);
    v->addLayout(b);
    OkBtn->setDefault(true);
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        if (reason().isEmpty()) {
            Prompter::instance().notify(QStringLiteral("Укажите причину."));
            return;
        }
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString BankReasonDialog::reason() const
{
    return Reason_Edit->text().trimmed();
}

StudentPickDialog::StudentPickDialog(Connection& c, const QString& hint, QWidget* parent) : QDialog(parent), m_c(c)
{
    setObjectName(QStringLiteral("StudentPickDialog"));
    setWindowTitle(QStringLiteral("Студент"));
    resize(560, 420);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Фамилия или личный номер:"), this));
    Search_Edit = named(new QLineEdit(hint, this), "Search_Edit");
    v->addWidget(Search_Edit);
    Students_List = named(new QListWidget(this), "Students_List");
    v->addWidget(Students_List, 1);
    auto* b = new QHBoxLayout;
    b->addStretch(1);
    OkBtn = named(new QPushButton(QStringLiteral("Выбрать"), this), "OkBtn");
    auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
    b->addWidget(OkBtn);
    b->addWidget(cancel);
    v->addLayout(b);
    connect(Search_Edit, &QLineEdit::returnPressed, this, [this] { ::guard([this] { search(); }); });
    connect(Students_List, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (!hint.isEmpty())
        ::guard([this] { search(); });
}

void StudentPickDialog::search()
{
    Students_List->clear();
    const QString text = Search_Edit->text().trimmed();
    if (text.isEmpty())
        return;
    const QString digits = purpose::fold(text).remove(QLatin1Char(' '));
    const bool number = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar ch) { return ch.isDigit(); });
    const QString where = number ? QStringLiteral("s.idid = :t")
                                 : m_c.dialect().likeCI(QStringLiteral("s.s_fio"), QStringLiteral(":t"));
    const ResultSet rs = m_c.select(
        m_c.dialect().selectTop(50, QStringLiteral("s.id_student, s.s_fio FROM s_fio s WHERE %1 AND EXISTS "
                                                   "(SELECT 1 FROM movement_t m WHERE m.id_student = s.id_student) "
                                                   "ORDER BY s.s_fio")
                                        .arg(where)),
        {{QStringLiteral("t"), number ? digits : text + QLatin1Char('%')}});
    for (const auto& r : rs.rows) {
        auto* item = new QListWidgetItem(r.value(1).toString().trimmed(), Students_List);
        item->setData(Qt::UserRole, r.value(0).toInt());
    }
    if (Students_List->count() > 0)
        Students_List->setCurrentRow(0);
}

int StudentPickDialog::student() const
{
    const QListWidgetItem* item = Students_List->currentItem();
    return item ? item->data(Qt::UserRole).toInt() : 0;
}
