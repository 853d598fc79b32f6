#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

// Facts about the workstation and the few things the program asks of the
// desktop. The process-wide instance is the real host unless a test
// installed a FakeHost.
class Host {
public:
    virtual ~Host() = default;

    // The computer's name, at most 255 characters.
    virtual QString computerName() const = 0;
    // The first IPv4 address of an interface that is up and not the
    // loopback; "127.0.0.1" when there is none.
    virtual QString localIpAddress() const = 0;
    // When the program file was built.
    virtual QDateTime buildDateTime() const = 0;
    // Opens a web address in the workstation's browser.
    virtual bool openUrl(const QUrl& url) = 0;
    // Lets the window system move the window under the mouse, as dragging a
    // title bar would; for borderless windows.
    virtual bool startSystemMove(QWidget* window) = 0;

    static Host& instance();
    static void setInstance(Host* host);
};

class SystemHost : public Host {
public:
    QString computerName() const override;
    QString localIpAddress() const override;
    // The program file's modification time, which the linker sets when it
    // writes the file: the link is the build's last step. A stamp compiled in
    // with __DATE__/__TIME__ would need a source rebuilt on every build and
    // would relink every program each time; the file time costs nothing.
    QDateTime buildDateTime() const override;
    bool openUrl(const QUrl& url) override;
    bool startSystemMove(QWidget* window) override;
};

// For tests: installs itself for its lifetime, returns the values set and
// records what was asked of the desktop.
class FakeHost : public Host {
public:
    FakeHost();
    ~FakeHost() override;
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    QString computerName() const override { return m_name; }
    QString localIpAddress() const override { return m_ip; }
    QDateTime buildDateTime() const override { return m_built; }
    bool openUrl(const QUrl& url) override;
    bool startSystemMove(QWidget* window) override;

    void setComputerName(const QString& name) { m_name = name; }
    void setLocalIpAddress(const QString& ip) { m_ip = ip; }
    void setBuildDateTime(const QDateTime& built) { m_built = built; }
    void setOpenUrlResult(bool ok) { m_openResult = ok; }

    const QList<QUrl>& openedUrls() const { return m_urls; }
    // objectName of each window whose move was started ("" when unnamed).
    const QStringList& movesStarted() const { return m_moves; }

private:
    Host* m_previous = nullptr;
    QString m_name = QStringLiteral("KASSA-TEST");
    QString m_ip = QStringLiteral("192.168.10.21");
    QDateTime m_built = QDateTime(QDate(2024, 8, 30), QTime(14, 5, 12));
    bool m_openResult = true;
    QList<QUrl> m_urls;
    QStringList m_moves;
};
