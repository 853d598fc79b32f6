// zkr-report: the cash book, order register, totals and lists as PDF/CSV.
#include "ReportTool.h"

#include <QApplication>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv)
{
    // Drawing text needs a platform; scripts run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return reporttool::run(app.arguments(), in, out, err);
}
