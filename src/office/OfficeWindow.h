#pragma once
#include "OfficeCharts.h"
#include "OfficeReport.h"

#include <QDialog>
#include <QList>

class Connection;
class QChartView;
class QDateEdit;
class QLabel;
class QPushButton;
class QTabWidget;
class QTableWidget;

// "Сводка по кассам": every desk over a day or a period in one table (the
// chief accountant's view; a cashier sees her own desk), and the period in
// charts. Printed and saved with its charts; the table also as .xlsx.
// Modal, through the modal runner; every message through the Prompter.
class OfficeWindow : public QDialog {
    Q_OBJECT
public:
    OfficeWindow(Connection& c, int userId, const QString& login, QWidget* parent = nullptr);
    ~OfficeWindow() override;

    QLabel* Rights_Label = nullptr;
    QDateEdit* From_Edit = nullptr;
    QDateEdit* To_Edit = nullptr;
    QPushButton* ShowBtn = nullptr;
    QTabWidget* Pages = nullptr;
    QTableWidget* Office_Grid = nullptr;
    QLabel* Open_Label = nullptr;
    QList<QChartView*> Chart_Views;     // in the order of charts()
    QPushButton* PrintBtn = nullptr;
    QPushButton* PdfBtn = nullptr;
    QPushButton* PngBtn = nullptr;
    QPushButton* XlsxBtn = nullptr;
    QPushButton* CloseBtn = nullptr;

    static QList<OfficeChart> charts();

    void ShowBtnClick();
    void PrintBtnClick();
    void PdfBtnClick();
    void PngBtnClick();
    void XlsxBtnClick();

    // What the buttons write, without their file dialogs.
    bool savePdf(const QString& file);
    // The chart of the page shown (every chart, numbered, from the table's page).
    bool savePng(const QString& file);
    bool saveXlsx(const QString& file);

    const OfficeSummary& summary() const { return m_summary; }
    const OfficeChartData& chartData() const { return m_charts; }
    QList<int> desks() const { return m_desks; }

private:
    void fillGrid();
    void fillCharts();
    void pageChanged(int index);
    QList<Report> pages();
    Connection& m_c;
    int m_userId;
    QString m_login;
    QList<int> m_desks;
    OfficeSummary m_summary;
    OfficeChartData m_charts;
};
