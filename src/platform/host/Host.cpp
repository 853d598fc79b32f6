/*
 * Answers questions about the workstation through one process-wide Host. instance() returns the
 * host set in g_host, or a SystemHost built on first use when none is set. A FakeHost puts itself
 * there for its lifetime and records the requests made of it. g_host does not own its object, so
 * an installed host must stay alive until it is replaced.
 */
#include "Host.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QWidget>
#include <QWindow>

namespace {
Host* g_host = nullptr;
}

Host& Host::instance()
{
    static SystemHost real;
    return g_host ? *g_host : real;
}

void Host::setInstance(Host* host)
{
    g_host = host;
}

QString SystemHost::computerName() const
{
    return QSysInfo::machineHostName().left(255);
}

QString SystemHost::localIpAddress() const
{
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // Both flags must be set: an interface can be up with no link running.
        if ((iface.flags() & wanted) != wanted || (iface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            const QHostAddress a = entry.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                return a.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

QDateTime SystemHost::buildDateTime() const
{
    QString program = QCoreApplication::applicationFilePath();
    QDateTime t = program.isEmpty() ? QDateTime() : QFileInfo(program).lastModified();
    // __DATE__ pads a one-digit day with a space ("Sep  5 2024"). simplified() reduces that to one
    // space, which the "d" in the format needs.
    if (!t.isValid())  // no program file to look at: when this part was compiled
        t = QLocale::c().toDateTime(QStringLiteral(__DATE__ " " __TIME__).simplified(),
                                    QStringLiteral("MMM d yyyy HH:mm:ss"));
    // Drops the milliseconds that a file time may carry.
    t.setTime(QTime(t.time().hour(), t.time().minute(), t.time().second()));
    return t;
}

bool SystemHost::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool SystemHost::startSystemMove(QWidget* window)
{
    if (!window)
        return false;
    // windowHandle() is null until the native window has been created, and the move is then
    // reported as not started.
    QWindow* handle = window->window()->windowHandle();
    return handle && handle->startSystemMove();
}

FakeHost::FakeHost()
    : m_previous(g_host)
{
    Host::setInstance(this);
}

FakeHost::~FakeHost()
{
    // Puts the earlier host back only while this one is still current, so a host installed later
    // is not displaced.
    if (g_host == this)
        Host::setInstance(m_previous);
}

bool FakeHost::openUrl(const QUrl& url)
{
    m_urls.append(url);
    return m_openResult;
}

bool FakeHost::startSystemMove(QWidget* window)
{
    m_moves.append(window ? window->window()->objectName() : QString());
    return window != nullptr;
}
