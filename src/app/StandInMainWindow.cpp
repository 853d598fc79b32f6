/*
 * Runs the login while the window is being constructed and shows a summary of the opened session
 * in one centred label. The login code hands its results back through the LoginTarget setters, and
 * FormCreate then reads them from the members.
 */
#include "StandInMainWindow.h"

#include "DM_Smeta.h"
#include "TForm8.h"

#include <QLabel>

StandInMainWindow::StandInMainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("ZKR 10 "));
    resize(720, 360);
    m_text = new QLabel(this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    setCentralWidget(m_text);
    FormCreate();
}

StandInMainWindow::~StandInMainWindow()
{
    // The pointer is cleared just when it still names this window, so another window registered
    // since is left alone.
    if (DM_Smeta && DM_Smeta->MainWindow == this)
        DM_Smeta->MainWindow = nullptr;
}

void StandInMainWindow::FormCreate()
{
    // Set before the login, so the data module already knows its main window while RunLogin works.
    DM_Smeta->MainWindow = this;
    if (!RunLogin(*this))
        return;   // the program ends before this window is shown
    const ConnectionInfo& ci = DM_Smeta->ADOCon->info();
    QString where;
    switch (ci.backend) {
    case Backend::SQLite: where = QStringLiteral("SQLite, файл %1").arg(ci.database); break;
    case Backend::PostgreSQL:
        where = QStringLiteral("PostgreSQL, база %1 на %2 под ролью %3").arg(ci.database, ci.host, ci.userName);
        break;
    case Backend::SqlServer:
        where = QStringLiteral("SQL Server, каталог %1 на %2 под логином %3").arg(ci.database, ci.host, ci.userName);
        break;
    }
    // Each arg call fills the lowest markers left, so the order matters: %1 and %2 together, then
    // the two ids, then %5 and %6.
    m_text->setText(QStringLiteral("Открыта база данных: %1\n\nКассир: %2 (id %3), касса %4\n"
                                   "Номер ордера: %5; факультет расхода: %6")
                        .arg(where, CurrentLogin)
                        .arg(CurrentUserId)
                        .arg(DM_Smeta->CurrentKassaId)
                        .arg(m_orderReadOnly ? QStringLiteral("только автоматически") : QStringLiteral("вводится"),
                             m_expenseFaculty ? QStringLiteral("выбирается") : QStringLiteral("не выбирается")));
}
