#pragma once
#include <QDialog>

class DataGrid;
class Navigator;

// "Счёт": the cash desk's accounts, edited in a grid.
class TForm7 : public QDialog {
    Q_OBJECT
public:
    explicit TForm7(QWidget* parent = nullptr);
    ~TForm7() override;

    DataGrid* DBGridEh1 = nullptr;   // accounts of the cash desk (DS_Shet)
    Navigator* DBNavigator = nullptr;

    // A change still pending is posted before the window closes; when that
    // fails the error is shown and the window stays open.
    void done(int result) override;
};

extern TForm7* Form7;
