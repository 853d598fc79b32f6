#include "SessionEnd.h"

#include "Connection.h"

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
        if (event->type() == QEvent::Close && watched == parent() && m_connection)
            m_connection->close();
        return false;
    }

private:
    QPointer<Connection> m_connection;
};

} // namespace

void endSessionOnClose(QWidget& mainWindow, Connection& connection)
{
    new SessionEnd(mainWindow, connection);
}
