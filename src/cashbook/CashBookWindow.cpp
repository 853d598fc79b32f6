#include "CashBookWindow.h"

#include "CashBookReports.h"
#include "Connection.h"
#include "ErrorGuard.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "ReportPreview.h"
#include "TerminalReconcile.h"

#include <QComboBox>
#include <QDateEdit>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QProgressDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <climits>
#include <memory>

namespace {

// Returns the same pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <typename T> T* named(T* w, const char* name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// The dialog's own button and "Отмена" at the right of its last row; the
// own one answers Enter.
QPushButton* addButtonRow(QDialog* dialog, QVBoxLayout* v, const QString& okText)
{
    auto* buttons = new QHBoxLayout;
    auto* ok = named(new QPushButton(okText, dialog), "OkBtn");
    auto* cancel = named(new QPushButton(QStringLiteral("Отмена"), dialog), "CancelBtn");
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return ok;
}

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QDateEdit* dateEdit(QWidget* parent, const char* name, const QDate& d)
{
    auto* e = named(new QDateEdit(d, parent), name);
    e->setCalendarPopup(true);
    e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    return e;
}

// The flags leave out Qt::ItemIsEditable, so the cell can be selected but not typed into. Vertical
// centring is added here, and callers pass just the horizontal part.
QTableWidgetItem* cell(const QString& text, Qt::Alignment align = Qt::AlignLeft, bool bold = false)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (bold) {
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
    }
    return item;
}

} // namespace

// A CashBookError is shown as its own text, and other exceptions go on to the global guard. The
// leading :: is needed there, because a plain guard would name this member. A return inside body
// leaves only the body, which is how handlers give up when a dialog is cancelled.
template <typename F> void CashBookWindow::guard(F body)
{
    ::guard([&] {
        try {
            body();
        } catch (const CashBookError& e) {
            Prompter::instance().notify(e.text());
        }
    });
}

CashBookWindow::CashBookWindow(Connection& c, int kassa, int userId, const QString& login, QWidget* parent)
    : QDialog(parent), m_c(c), m_book(c), m_kassa(kassa), m_userId(userId), m_login(login)
{
    setObjectName(QStringLiteral("CashBookWindow"));
    setWindowTitle(QStringLiteral("Кассовая книга"));
    resize(900, 620);
    const QDate today = c.clockNow().date();

    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    Kassa_Label = named(new QLabel(this), "Kassa_Label");
    m_kassaName = c.scalar(QStringLiteral("SELECT name FROM Kassa WHERE id_kassa = :k"), {{QStringLiteral("k"), kassa}})
                      .toString()
                      .trimmed();
    Kassa_Label->setText(QStringLiteral("Касса: ") + m_kassaName);
    QFont bold = Kassa_Label->font();
    bold.setBold(true);
    Kassa_Label->setFont(bold);
    Day_Edit = dateEdit(this, "Day_Edit", today);
    // The sheet is read once a whole date is in (Enter, leaving the box, the
    // calendar), not at every digit typed; days to come have no sheet.
    Day_Edit->setKeyboardTracking(false);
    Day_Edit->setMaximumDate(today);
    auto* dayLabel = new QLabel(QStringLiteral("Дата:"), this);
    dayLabel->setBuddy(Day_Edit);
    top->addWidget(Kassa_Label);
    top->addSpacing(20);
    top->addWidget(dayLabel);
    top->addWidget(Day_Edit);
    State_Label = named(new QLabel(this), "State_Label");
    top->addSpacing(20);
    top->addWidget(State_Label, 1);
    v->addLayout(top);
    Changed_Label = named(new QLabel(this), "Changed_Label");
    Changed_Label->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    Changed_Label->setWordWrap(true);
    Changed_Label->hide();
    v->addWidget(Changed_Label);

    Sheet_Grid = named(new QTableWidget(0, 5, this), "Sheet_Grid");
    Sheet_Grid->setHorizontalHeaderLabels({QStringLiteral("Номер (кассир)"), QStringLiteral("От кого получено или кому выдано"),
                                           QStringLiteral("Счет"), QStringLiteral("Приход"), QStringLiteral("Расход")});
    Sheet_Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Sheet_Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Sheet_Grid->verticalHeader()->hide();
    Sheet_Grid->verticalHeader()->setDefaultSectionSize(22);
    Sheet_Grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    Sheet_Grid->setColumnWidth(0, 150);
    Sheet_Grid->setColumnWidth(2, 90);
    Sheet_Grid->setColumnWidth(3, 110);
    Sheet_Grid->setColumnWidth(4, 110);
    v->addWidget(Sheet_Grid, 1);
    Totals_Label = named(new QLabel(this), "Totals_Label");
    v->addWidget(Totals_Label);

    auto* dayButtons = new QHBoxLayout;
    PrintBtn = named(new QPushButton(QStringLiteral("Печать"), this), "PrintBtn");
    CloseDayBtn = named(new QPushButton(QStringLiteral("Закрыть день"), this), "CloseDayBtn");
    OpenDayBtn = named(new QPushButton(QStringLiteral("Открыть день"), this), "OpenDayBtn");
    for (QPushButton* b : {PrintBtn, CloseDayBtn, OpenDayBtn})
        dayButtons->addWidget(b);
    dayButtons->addStretch(1);
    v->addLayout(dayButtons);

    auto* period = new QGroupBox(QStringLiteral("За период"), this);
    auto* g = new QGridLayout(period);
    From_Edit = dateEdit(period, "From_Edit", QDate(today.year(), today.month(), 1));
    To_Edit = dateEdit(period, "To_Edit", today);
    Year_Combo = named(new QComboBox(period), "Year_Combo");
    const ResultSet years = c.select(QStringLiteral("SELECT p32, u_god FROM a_year ORDER BY u_god"));
    for (const auto& r : years.rows) {
        Year_Combo->addItem(r.value(0).toString().trimmed());
        // The academic year that began last September (or this one).
        const int startYear = today.month() >= 9 ? today.year() : today.year() - 1;
        if (r.value(1).toInt() == startYear)
            Year_Combo->setCurrentIndex(Year_Combo->count() - 1);
    }
    RegisterBtn = named(new QPushButton(QStringLiteral("Реестр ордеров"), period), "RegisterBtn");
    TotalsBtn = named(new QPushButton(QStringLiteral("Итоги"), period), "TotalsBtn");
    GapsBtn = named(new QPushButton(QStringLiteral("Пропуски номеров"), period), "GapsBtn");
    DebtorsBtn = named(new QPushButton(QStringLiteral("Должники"), period), "DebtorsBtn");
    g->addWidget(new QLabel(QStringLiteral("с"), period), 0, 0);
    g->addWidget(From_Edit, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("по"), period), 0, 2);
    g->addWidget(To_Edit, 0, 3);
    g->addWidget(RegisterBtn, 0, 4);
    g->addWidget(TotalsBtn, 0, 5);
    g->addWidget(GapsBtn, 0, 6);
    g->addWidget(new QLabel(QStringLiteral("Учебный год:"), period), 1, 0, 1, 2, Qt::AlignRight);
    g->addWidget(Year_Combo, 1, 3);
    g->addWidget(DebtorsBtn, 1, 4);
    g->setColumnStretch(7, 1);
    v->addWidget(period);

    for (QPushButton* b : {PrintBtn, CloseDayBtn, OpenDayBtn, RegisterBtn, TotalsBtn, GapsBtn, DebtorsBtn})
        b->setAutoDefault(false);
    connect(Day_Edit, &QDateEdit::dateChanged, this, &CashBookWindow::Day_EditChange);
    connect(PrintBtn, &QPushButton::clicked, this, &CashBookWindow::PrintBtnClick);
    connect(CloseDayBtn, &QPushButton::clicked, this, &CashBookWindow::CloseDayBtnClick);
    connect(OpenDayBtn, &QPushButton::clicked, this, &CashBookWindow::OpenDayBtnClick);
    connect(RegisterBtn, &QPushButton::clicked, this, &CashBookWindow::RegisterBtnClick);
    connect(TotalsBtn, &QPushButton::clicked, this, &CashBookWindow::TotalsBtnClick);
    connect(GapsBtn, &QPushButton::clicked, this, &CashBookWindow::GapsBtnClick);
    connect(DebtorsBtn, &QPushButton::clicked, this, &CashBookWindow::DebtorsBtnClick);
    setTabOrder(Day_Edit, Sheet_Grid);
    guard([&] { refresh(); });
    Day_Edit->setFocus();
}

void CashBookWindow::refresh()
{
    m_sheet = m_book.sheet(m_kassa, Day_Edit->date());
    const Sheet& s = m_sheet;
    Sheet_Grid->setRowCount(0);
    auto addRow = [&](const QStringList& t, bool bold) {
        const int r = Sheet_Grid->rowCount();
        Sheet_Grid->insertRow(r);
        const Qt::Alignment align[] = {Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight};
        for (int c = 0; c < 5; ++c)
            Sheet_Grid->setItem(r, c, cell(t.value(c), align[c], bold));
    };
    addRow({QString(), QStringLiteral("Остаток на начало дня"), QString(),
            s.opening ? formatTyiyn(*s.opening) : QStringLiteral("не введён"), QString()},
           true);
    for (const CashOrder& o : s.rows)
        addRow({numberWithCashier(o), o.payer, o.account, o.receipt ? formatTyiyn(o.amount) : QString(),
                o.receipt ? QString() : formatTyiyn(o.amount)},
               false);
    addRow({QString(), QStringLiteral("Итого за день"), QString(), formatTyiyn(s.receipts), formatTyiyn(s.expenses)}, true);
    addRow({QString(), QStringLiteral("Остаток на конец дня"), QString(), s.opening ? formatTyiyn(s.closing()) : QString(),
            QString()},
           true);
    int in = 0, out = 0;
    for (const CashOrder& o : s.rows)
        ++(o.receipt ? in : out);
    Totals_Label->setText(QStringLiteral("Лист %1. Приходных ордеров: %2, расходных: %3.").arg(s.sheetNo).arg(in).arg(out));
    if (s.closed) {
        const StoredSheet& v = s.versions.last();
        // Terminal payments against the acquirer's credits (the window "Банк").
        const TerminalState terminal = TerminalReconcile::dayState(m_c, m_kassa, s.day);
        State_Label->setText(QStringLiteral("День закрыт %1 (%2), версия %3. Пересчитано %4, расхождение %5.%6")
                                 .arg(v.closedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm")), v.closedBy)
                                 .arg(v.version)
                                 .arg(formatTyiyn(v.counted), formatTyiyn(v.variance),
                                      terminal == TerminalState::Reconciled      ? QStringLiteral(" Терминал: сверено.")
                                      : terminal == TerminalState::NotReconciled ? QStringLiteral(" Терминал: не сверено.")
                                                                                 : QString()));
    } else if (!s.versions.isEmpty()) {
        const StoredSheet& v = s.versions.last();
        State_Label->setText(QStringLiteral("День открыт заново (%1, %2): %3")
                                 .arg(v.reopenedAt.toString(QStringLiteral("dd.MM.yyyy HH:mm")), v.reopenedBy,
                                      v.reopenReason));
    } else {
        State_Label->setText(QStringLiteral("День не закрыт."));
    }
    Changed_Label->setVisible(s.changedSinceClose());
    if (s.changedSinceClose())
        Changed_Label->setText(changedSinceCloseText(s));
    CloseDayBtn->setEnabled(!s.closed);
    OpenDayBtn->setEnabled(s.closed);
}

void CashBookWindow::Day_EditChange()
{
    guard([&] { refresh(); });
}

void CashBookWindow::PrintBtnClick()
{
    // Prints the sheet as it was last read, without a new read, so the paper matches the grid.
    guard([&] { previewPages(cashBookSheetPages(m_sheet), this); });
}

void CashBookWindow::CloseDayBtnClick()
{
    guard([&] {
        // Orders may have been posted since the grid was filled, and the count has to be compared
        // with the balance as it stands now.
        refresh();
        const QDate day = Day_Edit->date();
        // Without an opening balance there is no closing balance to hold the count against, so the
        // user is asked for it first.
        if (!m_sheet.opening) {
            TextPromptDialog ask(QStringLiteral("Остаток на начало дня"),
                                 QStringLiteral("Остаток кассы на начало %1 (вводится один раз), сом:").arg(ru(day)), this);
            if (ModalRunner::instance().exec(ask) != QDialog::Accepted)
                return;
            // Text that is not a sum ends the whole action. Nothing has been passed to the book by
            // then, and the user starts again from the button.
            const auto balance = parseTyiyn(ask.text());
            if (!balance) {
                Prompter::instance().notify(QStringLiteral("Введите сумму остатка, например 1500,00."));
                return;
            }
            m_book.enterFirstOpening(m_kassa, day, *balance, m_login);
            // m_sheet still lacks the balance just entered, and closing() below depends on it.
            // Cancelling the count after this point does not take the balance back.
            refresh();
        }
        CashCountDialog count(m_sheet.closing(), m_book.denominations(), this);
        if (ModalRunner::instance().exec(count) != QDialog::Accepted)
            return;
        // The dialog accepts only a readable count, so this test merely keeps an empty optional
        // from being used.
        const auto counted = count.count();
        if (!counted)
            return;
        // The count and the reason for a difference go to the book in one call. The read that
        // follows shows the new state and swaps the enabled button.
        m_book.closeDay(m_kassa, day, *counted, count.comment(), m_login);
        refresh();
    });
}

void CashBookWindow::OpenDayBtnClick()
{
    guard([&] {
        const QDate day = Day_Edit->date();
        ReopenDayDialog ask(day, !m_book.isSenior(m_login), this);
        ask.setAttempt([&] {
            m_book.reopenDay(m_kassa, day, ask.reason(), m_login, ask.seniorLogin(), ask.seniorPassword());
        });
        ModalRunner::instance().exec(ask);
        refresh();
    });
}

namespace {

int g_previewRowLimit = 3000;

// A list read row by row: up to the preview's limit its rows are kept and
// shown in the preview; past it the cashier names a PDF file and the rows
// go there as they come (the kept ones first), never all in memory.
class PreviewOrFileSink : public TableSink {
public:
    PreviewOrFileSink(QWidget* parent, int limit) : m_parent(parent), m_limit(limit) {}

    bool begin(const TableDocument& head) override { return m_kept.begin(head); }

    bool row(const TableRow& row) override
    {
        if (m_file)
            return m_file->row(row);
        m_kept.row(row);
        if (m_kept.document().rows.size() <= m_limit)
            return true;
        // Too long to preview: into a file.
        QFileDialog ask(m_parent, QStringLiteral("Сохранить в PDF"), pdfFolder(), QStringLiteral("PDF (*.pdf)"));
        ask.setObjectName(QStringLiteral("LongReportFileDialog"));
        ask.setAcceptMode(QFileDialog::AcceptSave);
        ask.setFileMode(QFileDialog::AnyFile);
        ask.setDefaultSuffix(QStringLiteral("pdf"));
        ask.setLabelText(QFileDialog::LookIn, QStringLiteral("Список длинный: он будет записан в файл PDF"));
        ask.selectFile(QDir(pdfFolder()).filePath(m_kept.document().name + QStringLiteral(".pdf")));
        if (ModalRunner::instance().exec(ask) != QDialog::Accepted || ask.selectedFiles().isEmpty()) {
            m_declined = true;
            return false;
        }
        m_fileName = ask.selectedFiles().constFirst();
        rememberPdfFolder(m_fileName);
        m_file = std::make_unique<PdfTableSink>(m_fileName);
        TableDocument kept = m_kept.document();
        m_kept.cancel();
        if (!m_file->begin(kept))
            return false;
        for (const TableRow& r : kept.rows)
            if (!m_file->row(r))
                return false;
        return true;
    }

    bool finish(const QStringList& footer) override
    {
        return m_file ? m_file->finish(footer) : m_kept.finish(footer);
    }

    void cancel() override
    {
        if (m_file)
            m_file->cancel();
        m_kept.cancel();
    }

    QString failedTarget() const override { return m_fileName; }
    bool declined() const { return m_declined; }
    bool wroteFile() const { return bool(m_file); }
    const TableDocument& kept() const { return m_kept.document(); }

private:
    QWidget* m_parent;
    qsizetype m_limit;
    TableDocumentSink m_kept;
    std::unique_ptr<PdfTableSink> m_file;
    QString m_fileName;
    bool m_declined = false;
};

} // namespace

void CashBookWindow::setPreviewRowLimit(int rows)
{
    g_previewRowLimit = rows;
}

// A list made while a progress bar shows how far it is; "Отмена" stops it
// and leaves no file behind.
void CashBookWindow::makeLongList(const QString& title,
                                  const std::function<StreamEnd(TableSink&, const ReportProgress&)>& produce)
{
    QProgressDialog progress(title, QStringLiteral("Отмена"), 0, 0, this);
    progress.setObjectName(QStringLiteral("ReportProgress"));
    progress.setWindowTitle(QStringLiteral("Кассовая книга"));
    progress.setWindowModality(Qt::WindowModal);
    // Shown here at once, before the first rows (a server may sort them all
    // first), and kept up to date by hand: the dialog's own timer would need
    // the event loop the reading holds.
    progress.setMinimumDuration(INT_MAX);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    m_progress = &progress;
    PreviewOrFileSink sink(this, g_previewRowLimit);
    const StreamEnd end = produce(sink, [&](qint64 rows, qint64 total) {
        if (total > 0) {
            progress.setMaximum(int(std::min<qint64>(total, INT_MAX)));
            progress.setValue(int(std::min<qint64>(rows, total)));
            progress.setLabelText(QStringLiteral("%1: строк %2 из %3").arg(title).arg(rows).arg(total));
        } else {
            progress.setLabelText(rows > 0 ? QStringLiteral("%1: строк %2").arg(title).arg(rows) : title);
        }
        if (!progress.isVisible())
            progress.show();
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    });
    m_progress = nullptr;
    progress.close();
    if (end == StreamEnd::Stopped || sink.declined())
        return;
    if (end == StreamEnd::Failed) {
        Prompter::instance().notify(QStringLiteral("Не удалось записать файл ") + sink.failedTarget());
        return;
    }
    if (sink.wroteFile())
        Prompter::instance().notify(QStringLiteral("%1 записан в файл %2").arg(title, sink.failedTarget()));
    else
        previewPages(sink.kept().pages(), this);
}

void CashBookWindow::RegisterBtnClick()
{
    guard([&] {
        const QDate from = From_Edit->date(), to = To_Edit->date();
        makeLongList(QStringLiteral("Реестр ордеров"), [&](TableSink& sink, const ReportProgress& progress) {
            return streamOrderRegister(m_book, m_kassa, m_kassaName, from, to, sink, progress);
        });
    });
}

void CashBookWindow::TotalsBtnClick()
{
    guard([&] {
        const QDate from = From_Edit->date(), to = To_Edit->date();
        previewPages(dayTotals(m_kassaName, from, to, m_book.totals(m_kassa, from, to)).pages(), this);
    });
}

void CashBookWindow::GapsBtnClick()
{
    guard([&] {
        const QDate from = From_Edit->date(), to = To_Edit->date();
        previewPages(numberGaps(m_kassaName, from, to, m_book.gaps(m_kassa, from, to)).pages(), this);
    });
}

void CashBookWindow::DebtorsBtnClick()
{
    guard([&] {
        const QString year = Year_Combo->currentText();
        makeLongList(QStringLiteral("Задолженность по оплате"), [&](TableSink& sink, const ReportProgress& progress) {
            return streamDebtorList(m_book, m_userId, year, 0, sink, progress);
        });
    });
}

// ---------------------------------------------------------------- count

CashCountDialog::CashCountDialog(qint64 expected, const QList<int>& denominations, QWidget* parent)
    : QDialog(parent), m_expected(expected)
{
    setObjectName(QStringLiteral("CashCountDialog"));
    setWindowTitle(QStringLiteral("Пересчёт кассы"));
    auto* v = new QVBoxLayout(this);
    auto* expectedLabel = new QLabel(QStringLiteral("Остаток на конец дня по книге: %1 сом").arg(formatTyiyn(expected)), this);
    expectedLabel->setObjectName(QStringLiteral("Expected_Label"));
    v->addWidget(expectedLabel);
    Sum_RBtn = named(new QRadioButton(QStringLiteral("Одной суммой:"), this), "Sum_RBtn");
    Sum_Edit = named(new QLineEdit(this), "Sum_Edit");
    auto* sumRow = new QHBoxLayout;
    sumRow->addWidget(Sum_RBtn);
    sumRow->addWidget(Sum_Edit, 1);
    v->addLayout(sumRow);
    Pieces_RBtn = named(new QRadioButton(QStringLiteral("По купюрам и монетам:"), this), "Pieces_RBtn");
    v->addWidget(Pieces_RBtn);
    Pieces_Grid = named(new QTableWidget(int(denominations.size()), 2, this), "Pieces_Grid");
    Pieces_Grid->setHorizontalHeaderLabels({QStringLiteral("Номинал, сом"), QStringLiteral("Количество")});
    Pieces_Grid->verticalHeader()->hide();
    Pieces_Grid->horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < denominations.size(); ++i) {
        auto* item = cell(formatTyiyn(denominations[i]), Qt::AlignRight);
        item->setData(Qt::UserRole, denominations[i]);
        Pieces_Grid->setItem(i, 0, item);
        auto* spin = new QSpinBox(Pieces_Grid);
        spin->setRange(0, 1000000);
        spin->setObjectName(QStringLiteral("Pieces_%1").arg(denominations[i]));
        Pieces_Grid->setCellWidget(i, 1, spin);
        connect(spin, &QSpinBox::valueChanged, this, [this] {
            Pieces_RBtn->setChecked(true);
            update();
        });
    }
    v->addWidget(Pieces_Grid, 1);
    Counted_Label = named(new QLabel(this), "Counted_Label");
    v->addWidget(Counted_Label);
    v->addWidget(new QLabel(QStringLiteral("Причина расхождения:"), this));
    Comment_Edit = named(new QPlainTextEdit(this), "Comment_Edit");
    Comment_Edit->setMaximumHeight(60);
    v->addWidget(Comment_Edit);
    OkBtn = addButtonRow(this, v, QStringLiteral("Закрыть день"));
    Sum_RBtn->setChecked(true);
    connect(Sum_Edit, &QLineEdit::textChanged, this, [this] {
        Sum_RBtn->setChecked(true);
        update();
    });
    connect(Sum_RBtn, &QRadioButton::toggled, this, &CashCountDialog::update);
    connect(OkBtn, &QPushButton::clicked, this, &CashCountDialog::OkBtnClick);
    resize(420, 560);
    update();
    Sum_Edit->setFocus();
}

// Gives nothing only when the single sum is chosen and its text cannot be read. Counting by pieces
// always gives a result: untouched rows mean zero pieces, so an empty cash desk can be counted
// too.
std::optional<CashCount> CashCountDialog::count() const
{
    CashCount c;
    if (Sum_RBtn->isChecked()) {
        c.sum = parseTyiyn(Sum_Edit->text());
        if (!c.sum)
            return std::nullopt;
        return c;
    }
    for (int i = 0; i < Pieces_Grid->rowCount(); ++i) {
        const auto* spin = qobject_cast<QSpinBox*>(Pieces_Grid->cellWidget(i, 1));
        // A pair holds the denomination in tyiyn and the number of pieces. Rows with zero pieces
        // are included.
        c.pieces << qMakePair(Pieces_Grid->item(i, 0)->data(Qt::UserRole).toLongLong(), spin ? spin->value() : 0);
    }
    return c;
}

QString CashCountDialog::comment() const
{
    // Trimmed, so a reason made of blanks alone counts as missing in OkBtnClick().
    return Comment_Edit->toPlainText().trimmed();
}

// The difference is counted minus expected. With 150000 tyiyn on the books and 148000 counted it
// is -2000, a shortage; a surplus comes out positive.
void CashCountDialog::update()
{
    const auto c = count();
    if (!c) {
        Counted_Label->setText(QStringLiteral("Пересчитано: —"));
        return;
    }
    Counted_Label->setText(QStringLiteral("Пересчитано: %1 сом, расхождение: %2 сом")
                               .arg(formatTyiyn(c->total()), formatTyiyn(c->total() - m_expected)));
}

void CashCountDialog::OkBtnClick()
{
    // Counts afresh from the widgets instead of relying on the label. When a check fails the
    // dialog stays open with everything typed, so the user can correct it.
    const auto c = count();
    if (!c) {
        Prompter::instance().notify(QStringLiteral("Введите пересчитанную сумму, например 1500,00."));
        return;
    }
    // The comparison is exact to the tyiyn. When the sums agree the reason may stay empty, though
    // one that was typed is still passed on.
    if (c->total() != m_expected && comment().isEmpty()) {
        Prompter::instance().notify(QStringLiteral("Пересчитанная сумма расходится с остатком на конец дня на %1. "
                                                   "Укажите причину расхождения.")
                                        .arg(formatTyiyn(c->total() - m_expected)));
        Comment_Edit->setFocus();
        return;
    }
    accept();
}

// ---------------------------------------------------------------- reopen

ReopenDayDialog::ReopenDayDialog(const QDate& day, bool askSenior, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ReopenDayDialog"));
    setWindowTitle(QStringLiteral("Открыть день"));
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Причина, по которой открывается день %1:").arg(ru(day)), this));
    Reason_Edit = named(new QLineEdit(this), "Reason_Edit");
    Reason_Edit->setMaxLength(250);
    v->addWidget(Reason_Edit);
    if (askSenior) {
        auto* box = new QGroupBox(QStringLiteral("Закрытый день открывает главный бухгалтер"), this);
        auto* g = new QGridLayout(box);
        SeniorLogin_Edit = named(new QLineEdit(box), "SeniorLogin_Edit");
        SeniorLogin_Edit->setMaxLength(20);
        SeniorPassword_Edit = named(new QLineEdit(box), "SeniorPassword_Edit");
        SeniorPassword_Edit->setEchoMode(QLineEdit::Password);
        auto* loginLabel = new QLabel(QStringLiteral("Логин:"), box);
        loginLabel->setBuddy(SeniorLogin_Edit);
        auto* passwordLabel = new QLabel(QStringLiteral("Пароль:"), box);
        passwordLabel->setBuddy(SeniorPassword_Edit);
        g->addWidget(loginLabel, 0, 0);
        g->addWidget(SeniorLogin_Edit, 0, 1);
        g->addWidget(passwordLabel, 1, 0);
        g->addWidget(SeniorPassword_Edit, 1, 1);
        v->addWidget(box);
    }
    OkBtn = addButtonRow(this, v, QStringLiteral("Открыть день"));
    connect(OkBtn, &QPushButton::clicked, this, &ReopenDayDialog::OkBtnClick);
    resize(460, askSenior ? 200 : 110);
    Reason_Edit->setFocus();
}

QString ReopenDayDialog::reason() const
{
    return Reason_Edit->text().trimmed();
}

QString ReopenDayDialog::seniorLogin() const
{
    return SeniorLogin_Edit ? SeniorLogin_Edit->text().trimmed() : QString();
}

QString ReopenDayDialog::seniorPassword() const
{
    return SeniorPassword_Edit ? SeniorPassword_Edit->text() : QString();
}

void ReopenDayDialog::OkBtnClick()
{
    if (reason().isEmpty()) {
        Prompter::instance().notify(QStringLiteral("Укажите причину, по которой открывается день."));
        Reason_Edit->setFocus();
        return;
    }
    if (SeniorLogin_Edit && (seniorLogin().isEmpty() || seniorPassword().isEmpty())) {
        Prompter::instance().notify(QStringLiteral("Введите логин и пароль главного бухгалтера."));
        (seniorLogin().isEmpty() ? SeniorLogin_Edit : SeniorPassword_Edit)->setFocus();
        return;
    }
    bool done = false;
    ::guard([&] {
        try {
            if (m_attempt)
                m_attempt();
            done = true;
        } catch (const CashBookError& e) {
            if (SeniorPassword_Edit) {
                SeniorPassword_Edit->clear();
                SeniorPassword_Edit->setFocus();
            }
            Prompter::instance().notify(e.text());
        }
    });
    if (done)
        accept();
}

// ---------------------------------------------------------------- prompt

TextPromptDialog::TextPromptDialog(const QString& caption, const QString& label, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TextPromptDialog"));
    setWindowTitle(caption);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(label, this));
    Text_Edit = named(new QLineEdit(this), "Text_Edit");
    v->addWidget(Text_Edit);
    OkBtn = addButtonRow(this, v, QStringLiteral("OK"));
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    resize(420, 110);
}

// Callers read this after exec() has returned, while the dialog object still exists. Blanks at
// both ends are cut off.
QString TextPromptDialog::text() const
{
    return Text_Edit->text().trimmed();
}
