#pragma once
#include "BankImport.h"
#include "StudentPayments.h"
#include "TerminalReconcile.h"

#include <QDialog>

class Connection;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class StatementLinesModel;

// "Банк": statements imported (from the file dialog or dropped on the
// window), their lines and how each stands, the terminal reconciliation of
// the desks, and the students' bank payments waiting for confirmation.
// Modal, through the modal runner; every message through the Prompter.
class BankWindow : public QDialog {
    Q_OBJECT
public:
    BankWindow(Connection& c, int kassa, const QString& login, QWidget* parent = nullptr);
    ~BankWindow() override;

    QLabel* Rights_Label = nullptr;
    QPushButton* ImportBtn = nullptr;
    QComboBox* Bank_Combo = nullptr;           // the layout of a CSV file
    QProgressBar* Import_Progress = nullptr;
    QLabel* Import_Label = nullptr;
    QTabWidget* Pages = nullptr;
    // "Строки выписок"
    QComboBox* Statement_Combo = nullptr;
    QTableView* Lines_Grid = nullptr;
    // "Сверка терминала"
    QDateEdit* From_Edit = nullptr;
    QDateEdit* To_Edit = nullptr;
    QComboBox* Desk_Combo = nullptr;
    QPushButton* ReconcileBtn = nullptr;
    QTableWidget* Days_Grid = nullptr;
    QTableWidget* Credits_Grid = nullptr;
    QPushButton* ManualBtn = nullptr;
    QLabel* Reconcile_Label = nullptr;
    // "Оплаты студентов"
    QTableWidget* Pending_Grid = nullptr;
    QPushButton* ConfirmBtn = nullptr;
    QPushButton* AssignBtn = nullptr;
    QPushButton* SkipBtn = nullptr;
    QLabel* Pending_Label = nullptr;
    QPushButton* CloseBtn = nullptr;

    void ImportBtnClick();
    // The dialog's and the drop's common end: each file imported in turn.
    void importFiles(const QStringList& paths);
    void Statement_ComboChange();
    void ReconcileBtnClick();
    void ManualBtnClick();
    void ConfirmBtnClick();
    void AssignBtnClick();
    void SkipBtnClick();

    const Reconciliation& reconciliation() const { return m_reconciliation; }
    const QList<BankPayment>& pendingPayments() const { return m_pending; }
    int lineRows() const;

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    template <typename F> void guard(F body);
    void refreshStatements();
    void refreshPending();
    void showReconciliation();
    QList<int> selectedRows(QTableWidget* grid) const;

    Connection& m_c;
    int m_kassa;
    QString m_login;
    bool m_mayWrite = false;
    StatementLinesModel* m_lines = nullptr;
    Reconciliation m_reconciliation;
    QList<BankPayment> m_pending;
};

// A reason asked for: manual matching, a line put aside.
class BankReasonDialog : public QDialog {
    Q_OBJECT
public:
    BankReasonDialog(const QString& caption, const QString& label, QWidget* parent = nullptr);
    QLineEdit* Reason_Edit = nullptr;
    QPushButton* OkBtn = nullptr;
    QString reason() const;
};

// A student looked for by name or personal number, to give a line by hand.
class StudentPickDialog : public QDialog {
    Q_OBJECT
public:
    StudentPickDialog(Connection& c, const QString& hint, QWidget* parent = nullptr);
    QLineEdit* Search_Edit = nullptr;
    QListWidget* Students_List = nullptr;
    QPushButton* OkBtn = nullptr;
    void search();
    int student() const;   // 0: none chosen

private:
    Connection& m_c;
};
