#pragma once
#include <QDialog>

class DataGrid;
class Navigator;
class QLabel;

// "Добавление даты заселения/выселения": the dormitory stays of the person
// selected in the card, edited in the grid and its navigator.
class TForm26 : public QDialog {
    Q_OBJECT
public:
    explicit TForm26(QWidget* parent = nullptr);

    QLabel* RzPanel1 = nullptr;   // the student's name
    DataGrid* DBGridEh1 = nullptr;   // dormitory dates (DS_T_ResidentSettlings)
    Navigator* RzDBNavigator1 = nullptr;   // insert, delete, post

    void FormShow();
    void FormClose();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
};
