#pragma once
#include <QDialog>
#include <QPointer>

class DataGrid;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The grid's find dialog: a text in one column or in any, looked for in
// the rows after the current one or before it; the row that holds it
// becomes the current row. Not modal: the cashier goes on in the grid
// while it stays open.
class GridFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit GridFindDialog(DataGrid* grid);

    // The grid's dialog (made on first use), shown with its columns as the
    // grid shows them now.
    static GridFindDialog* showFor(DataGrid* grid);

    QComboBox* Column = nullptr;   // "Все столбцы" or one of the grid's visible columns
    QLineEdit* Text = nullptr;
    QPushButton* NextBtn = nullptr;       // "Найти далее"
    QPushButton* PreviousBtn = nullptr;   // "Найти ранее"
    QPushButton* CloseBtn = nullptr;
    QLabel* Status = nullptr;   // says when nothing was found

    // Moves to the next (or previous) row holding the text; false when none does.
    bool find(bool forward);
    void fillColumns();

private:
    QPointer<DataGrid> m_grid;
};
