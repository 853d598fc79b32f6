#pragma once
#include <QWidget>

class QProgressBar;

// The small borderless progress window ("ZKR 10", 297 by 19). The program
// creates one at start-up and never shows it; long writes create and show
// their own.
class TForm25 : public QWidget {
    Q_OBJECT
public:
    explicit TForm25(QWidget* parent = nullptr);

    QProgressBar* ProgressBar1 = nullptr;
};

extern TForm25* Form25;
