#pragma once
#include <QDialog>
#include <QVariant>

class DataGrid;
class LookupBox;
class Navigator;
class QLabel;

// "Видимость специальностей": which specialities of a faculty are offered.
class TForm11 : public QDialog {
    Q_OBJECT
public:
    explicit TForm11(QWidget* parent = nullptr);
    // Saves a change still pending and closes the list.
    ~TForm11() override;

    Navigator* DBNavigator = nullptr;   // post, cancel
    QLabel* Label1 = nullptr;   // caption of Faculty_Lookup
    LookupBox* Faculty_Lookup = nullptr;
    DataGrid* DBGridEh1 = nullptr;   // the faculty's specialities and their visibility (DS_SpecialVisible)

    void Faculty_LookupClick();
    void FormDestroy();

private:
    QVariant m_faculty;   // the faculty whose rows the grid shows
};

extern TForm11* Form11;
