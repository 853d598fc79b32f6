#pragma once
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

// "Паспортные данные": proposes the recipient's passport line for the
// expense order's "Документ:" line; the cashier may correct it. The caller
// reads Edit1 after the window closes, however it was closed.
class TForm18 : public QDialog {
    Q_OBJECT
public:
    explicit TForm18(QWidget* parent = nullptr);
    ~TForm18() override;

    // Non-zero: the recipient chosen on the main window's expense page;
    // 0: the current row of the journal's expense list.
    int FromMainWindow = 0;

    QLineEdit* Edit1 = nullptr;       // the passport line
    QPushButton* Button1 = nullptr;   // "Готово"

    void FormShow();
    void Button1Click();
    void Edit1KeyPress(int key);

    // Query text for one kind of person, key written in as a number.
    static QString teacherPassportSql(int idTeacher);
    static QString studentPassportSql(int idStudent);
    static QString abiturientPassportSql(int idAbiturient);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readPassport();
    // Widens the field (and the window) to the line it proposes.
    void fitLine();
};

extern TForm18* Form18;
