// Shows the real login window for a look at it (screenshots): optionally in
// password-change mode and with a status text. Not a test.
#include "DM_Smeta.h"
#include "LoginProcedures.h"
#include "LoginTarget.h"
#include "LoginWindow.h"
#include "Translations.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

namespace {
struct NoMainWindow : LoginTarget {
    int id = 0;
    void setCaption(const QString&) override {}
    void setCurrentUserId(int v) override { id = v; }
    void setCurrentLogin(const QString&) override {}
    int currentUserId() const override { return id; }
    void setOrderNumberReadOnly(bool) override {}
    void setExpenseFacultyVisible(bool) override {}
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installRussianTranslations();
    installLoginProcedures();
    TDM_Smeta dm;
    NoMainWindow main;
    TForm8 form(main);
    QString grabTo;
    const QStringList args = app.arguments();
    // Index 0 is the program name. A switch with a value takes the next argument through ++i and
    // is skipped when it comes last.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--change"))
            form.SpeedButton3->click();
        else if (args[i] == QLatin1String("--disable-change"))
            form.SpeedButton3->setEnabled(false);
        else if (args[i] == QLatin1String("--status") && i + 1 < args.size())
            form.setStatus(QString(args[++i]).replace(QLatin1String("\\r"), QLatin1String("\r")));
        else if (args[i] == QLatin1String("--grab") && i + 1 < args.size())
            grabTo = args[++i];
    }
    form.show();
    if (!grabTo.isEmpty()) {
        QTimer::singleShot(100, [&] {
            form.grab().save(grabTo);
            app.quit();
        });
        return app.exec();
    }
    return form.exec();
}
