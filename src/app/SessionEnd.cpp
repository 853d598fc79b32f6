#include "SessionEnd.h"
#include "Clock.h"

#include "Backup.h"
#include "Connection.h"
#include "Prompter.h"
#include "SettingsFile.h"
#include "LoginWindow.h"

#include <QDate>
#include <QDebug>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace {

class SessionEnd : public QObject {
public:
    SessionEnd(QWidget& window, Connection& connection)
        : QObject(&window), m_connection(&connection)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && watched == parent() && m_connection) {
            const ConnectionInfo info = m_connection->info();
            const bool wasOpen = m_connection->isOpen();
            m_connection->close();
            if (wasOpen && SqlDialect::behaviourOf(info.backend).fileDatabase)
                dailyCopy(info.database);
        }
        return false;
    }

private:
    // The embedded database is copied when a session ends; the day's last
    // session leaves the day's copy. A failed copy never stops the closing,
    // but the cashier is told: a damaged database is not copied, and
    // nobody would notice otherwise.
    static void dailyCopy(const QString& database)
    {
        QString failure;
        try {
            const auto settings = backup::DailyCopySettings::read(WorkstationSettings::iniPathFor(TForm8::settingsPath()));
            if (settings.enabled)
                backup::dailyCopy(database, Clock::instance().today(), settings.keep);
        } catch (const BackupError& e) {
            failure = e.text();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure.isEmpty())
            return;
        qWarning().noquote() << "Ежедневная копия базы не сделана:" << failure;
        Prompter::instance().error(QStringLiteral("Ежедневная копия базы данных не сделана: %1\r"
                                                  "Сообщите администратору.").arg(failure));
    }

    // Becomes null if the connection is destroyed before the window, and the filter then does
    // nothing.
    QPointer<Connection> m_connection;
};

} // namespace

void endSessionOnClose(QWidget& mainWindow, Connection& connection)
{
    new SessionEnd(mainWindow, connection);
}
