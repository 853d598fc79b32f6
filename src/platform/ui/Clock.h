#pragma once
#include <QDateTime>

// The workstation's now, and the only place the program reads the system
// clock. A test's clock is followed by the server too: SQLite's GETDATE()
// reads it, and the servers' zkr_now() is told it on every connection.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    QDate today() const { return now().date(); }
    // True for a clock a test set; the servers then take their time from it.
    virtual bool pinned() const { return false; }

    // The system clock unless a test installed another; nullptr restores it.
    static Clock& instance();
    static void setInstance(Clock* clock);
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// For tests: installs itself for its lifetime and stands still until set or
// advanced.
class FakeClock : public Clock {
public:
    explicit FakeClock(const QDateTime& start = QDateTime(QDate(2024, 9, 2), QTime(10, 0)));
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    QDateTime now() const override { return m_now; }
    bool pinned() const override { return true; }
    void set(const QDateTime& now) { m_now = now; }
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    Clock* m_previous = nullptr;
    QDateTime m_now;
};
