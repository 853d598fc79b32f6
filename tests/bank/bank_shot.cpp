// Shows "Банк" on a demo database for screenshots:
// bank_shot DEMO_DIR [PAGE] [FILE...] — the files imported through the
// window first (as the chief accountant), then page PAGE (0, 1, 2) shown.
#include "BankWindow.h"
#include "Connection.h"
#include "ErrorGuard.h"
#include "Prompter.h"
#include "Translations.h"

#include <QApplication>
#include <QTabWidget>

namespace {
// The import's summary would stop the screenshot: it is only recorded.
class Quiet : public Prompter {
public:
    Button message(const QString&, PromptIcon, const QString& text, Buttons, Button) override
    {
        fprintf(stderr, "%s\n", qPrintable(text));
        return Yes;
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installRussianTranslations();
    QCoreApplication::setApplicationName(QStringLiteral("ZKR 10 Касса"));
    if (argc < 2)
        return 2;
    Connection c;
    ConnectionInfo ci;
    ci.backend = Backend::SQLite;
    ci.database = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/zkr.sqlite");
    c.open(ci);
    BankWindow w(c, 1, QStringLiteral("glavbuh"));
    QStringList files;
    for (int i = 3; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    Quiet quiet;
    Prompter::setInstance(&quiet);
    w.importFiles(files);
    Prompter::setInstance(nullptr);
    if (argc > 2)
        w.Pages->setCurrentIndex(QString::fromLocal8Bit(argv[2]).toInt());
    w.show();
    return app.exec();
}
