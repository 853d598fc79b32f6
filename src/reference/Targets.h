#pragma once
#include <QDialog>

class DataGrid;
class Navigator;

// "Целевые назначения": the cash desk's targets of payment with their
// percentages and account.
class TUslugi_Form : public QDialog {
    Q_OBJECT
public:
    explicit TUslugi_Form(QWidget* parent = nullptr);
    ~TUslugi_Form() override;

    DataGrid* DBGridEh1 = nullptr;   // targets of payment (DS_Uslugi_2)
    Navigator* DBNavigator = nullptr;

    // A change still pending is posted before the window closes; when that
    // fails the error is shown and the window stays open.
    void done(int result) override;
};

extern TUslugi_Form* Uslugi_Form;
