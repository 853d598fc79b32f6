#pragma once
#include "Connection.h"

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The background reader of one connection: a thread of its own with its own
// connection to the same database, opened on its first read and kept for the
// reads that follow (reopened when the owner's connection moves to another
// database, closed when the owner's closes, and let go with the thread once
// no read has come for a quarter of a second). Reads run one after another in the order
// asked. Owned by the connection; going, it finishes the read under way.
class DatasetReader : public QObject {
    Q_OBJECT
public:
    // A read: connection() gives the reader's connection, opening it if need
    // be, and throws DbError when it cannot.
    using Job = std::function<void(const std::function<Connection&()>& connection)>;
    // The reader of c, made on first use.
    static DatasetReader& of(Connection& c);
    ~DatasetReader() override;

    // Runs job on the reader's thread; throws std::system_error when no
    // thread can be started. A job tells its own outcome (a
    // promise, a queued call); one the reader, going, never started runs on
    // the reader's owner's thread with a connection() that throws.
    void post(Job job);
private:
    explicit DatasetReader(Connection& owner);
    void run();

    Connection& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    struct Entry {
        ConnectionInfo info;
        Job job;   // empty: close the connection
    };
    std::deque<Entry> m_jobs;
    bool m_stop = false;
    bool m_running = false;   // a thread is serving the queue
    std::thread m_thread;
};
