#include "ProgressWindow.h"

#include <QProgressBar>

TForm25* Form25 = nullptr;

TForm25::TForm25(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Form25"));
    setWindowTitle(QStringLiteral("ZKR 10"));
    setFixedSize(297, 19);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(0, 0, 297, 19);
    ProgressBar1->setTextVisible(false);
}
