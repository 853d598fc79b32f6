#pragma once
#include "CashBook.h"
#include "CashBookReports.h"

#include <QDialog>
#include <functional>

class Connection;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QTableWidget;

// "Кассовая книга": the desk's sheet of a day on screen, printing, closing
// and reopening the day, and the period lists. Modal, through the modal
// runner; every message through the Prompter.
class CashBookWindow : public QDialog {
    Q_OBJECT
public:
    CashBookWindow(Connection& c, int kassa, int userId, const QString& login, QWidget* parent = nullptr);

    QLabel* Kassa_Label = nullptr;
    QDateEdit* Day_Edit = nullptr;
    QLabel* State_Label = nullptr;
    QLabel* Changed_Label = nullptr;
    QTableWidget* Sheet_Grid = nullptr;
    QLabel* Totals_Label = nullptr;
    QDateEdit* From_Edit = nullptr;
    QDateEdit* To_Edit = nullptr;
    QComboBox* Year_Combo = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* CloseDayBtn = nullptr;
    QPushButton* OpenDayBtn = nullptr;
    QPushButton* RegisterBtn = nullptr;
    QPushButton* TotalsBtn = nullptr;
    QPushButton* GapsBtn = nullptr;
    QPushButton* DebtorsBtn = nullptr;

    void Day_EditChange();
    void PrintBtnClick();
    void CloseDayBtnClick();
    void OpenDayBtnClick();
    void RegisterBtnClick();
    void TotalsBtnClick();
    void GapsBtnClick();
    void DebtorsBtnClick();

    const Sheet& sheet() const { return m_sheet; }
    // The progress of a long list while it is made, or null.
    QProgressDialog* progress() const { return m_progress; }
    // Lists longer than this many rows go into a PDF file rather than the
    // preview (tests make it small).
    static void setPreviewRowLimit(int rows);

private:
    void makeLongList(const QString& title, const std::function<StreamEnd(TableSink&, const ReportProgress&)>& produce);
    QProgressDialog* m_progress = nullptr;
    void refresh();
    template <typename F> void guard(F body);
    Connection& m_c;
    CashBook m_book;
    int m_kassa;
    int m_userId;
    QString m_login;
    QString m_kassaName;
    Sheet m_sheet;
};

// Counting the box at the close: one sum or notes and coins, and the
// reason when the count differs from the book.
class CashCountDialog : public QDialog {
    Q_OBJECT
public:
    CashCountDialog(qint64 expected, const QList<int>& denominations, QWidget* parent = nullptr);

    QRadioButton* Sum_RBtn = nullptr;
    QRadioButton* Pieces_RBtn = nullptr;
    QLineEdit* Sum_Edit = nullptr;
    QTableWidget* Pieces_Grid = nullptr;
    QLabel* Counted_Label = nullptr;
    QPlainTextEdit* Comment_Edit = nullptr;
    QPushButton* OkBtn = nullptr;

    // nullopt while the typed figures are no amount.
    std::optional<CashCount> count() const;
    QString comment() const;
    void OkBtnClick();

private:
    void update();
    qint64 m_expected;
};

// "Открыть день": the reason, and a senior's login and password when the
// cashier is not one. OK tries the reopen; a refusal is told and the dialog
// stays open with what was typed (the password cleared).
class ReopenDayDialog : public QDialog {
    Q_OBJECT
public:
    ReopenDayDialog(const QDate& day, bool askSenior, QWidget* parent = nullptr);
    QLineEdit* Reason_Edit = nullptr;
    QLineEdit* SeniorLogin_Edit = nullptr;     // null when no senior is asked for
    QLineEdit* SeniorPassword_Edit = nullptr;
    QPushButton* OkBtn = nullptr;
    QString reason() const;
    QString seniorLogin() const;
    QString seniorPassword() const;
    // Runs on OK once the fields are filled; throws CashBookError to refuse.
    void setAttempt(std::function<void()> attempt) { m_attempt = std::move(attempt); }
    void OkBtnClick();

private:
    std::function<void()> m_attempt;
};

// One line of text asked for: the first balance.
class TextPromptDialog : public QDialog {
    Q_OBJECT
public:
    TextPromptDialog(const QString& caption, const QString& label, QWidget* parent = nullptr);
    QLineEdit* Text_Edit = nullptr;
    QPushButton* OkBtn = nullptr;
    QString text() const;
};
