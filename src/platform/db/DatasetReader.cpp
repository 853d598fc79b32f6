#include "DatasetReader.h"

#include "DatasetRows.h"

#include <QSqlRecord>
#include <memory>

namespace {

constexpr std::chrono::milliseconds kLinger(250);

// Whether a connection opened with a reaches the database b names.
bool sameDatabase(const ConnectionInfo& a, const ConnectionInfo& b) {
    return a.backend == b.backend && a.host == b.host && a.port == b.port && a.servers == b.servers &&
           a.targetSession == b.targetSession && a.database == b.database && a.userName == b.userName &&
           a.password == b.password && a.odbcDriver == b.odbcDriver;
}

} // namespace

DatasetReader& DatasetReader::of(Connection& c) {
    if (auto* r = c.findChild<DatasetReader*>(QString(), Qt::FindDirectChildrenOnly))
        return *r;
    return *new DatasetReader(c);
}

DatasetReader::DatasetReader(Connection& owner) : QObject(&owner), m_owner(owner) {
    // Its connection goes with the owner's: a database closed here is not
    // held open (nor a file locked) by the reader.
    connect(&owner, &Connection::connectedChanged, this, [this](bool connected) {
        if (connected)
            return;
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back({ConnectionInfo(), Job()});
        m_wake.notify_one();
    });
}

DatasetReader::~DatasetReader() {
    std::deque<Entry> unrun;
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        unrun.swap(m_jobs);
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
    // The reads not started are told the connection is gone, as a read is.
    const std::function<Connection&()> none = []() -> Connection& {
        throw DbError(QStringLiteral("Connection is closed"));
    };
    for (Entry& e : unrun)
        if (e.job) {
            try {
                e.job(none);
            } catch (...) {
            }
        }
}

void DatasetReader::post(Job job) {
    const std::lock_guard lock(m_mutex);
    if (!m_running) {
        // The last thread let go after an idle spell: it touches nothing of ours now.
        if (m_thread.joinable())
            m_thread.join();
        m_thread = std::thread([this] { run(); });   // throws std::system_error
        m_running = true;
    }
    m_jobs.push_back({m_owner.info(), std::move(job)});
    m_wake.notify_one();
}

void DatasetReader::run() {
    std::unique_ptr<Connection> conn;
    ConnectionInfo opened;
    for (;;) {
        Entry e;
        {
            std::unique_lock lock(m_mutex);
            // Reads that follow each other share the thread and the
            // connection; an idle program holds neither.
            if (!m_wake.wait_for(lock, kLinger, [this] { return m_stop || !m_jobs.empty(); })) {
                m_running = false;
                break;
            }
            if (m_stop)
                break;
            e = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (!e.job) {
            conn.reset();
            continue;
        }
        const auto connection = [&]() -> Connection& {
            if (conn && !sameDatabase(opened, e.info))
                conn.reset();
            if (!conn) {
                auto c = std::make_unique<Connection>();
                c->open(e.info);
                conn = std::move(c);
                opened = e.info;
            }
            return *conn;
        };
        try {
            e.job(connection);
        } catch (...) {
            // A job tells its own outcome; one that throws still leaves the reader running.
        }
    }
    conn.reset();   // closed on the thread that opened it
}

FetchedResult FetchedResult::fetch(Connection& c, const QString& sql, const QVariantMap& params) {
    QSqlQuery q = c.run(sql, params);
    if (!q.isSelect())
        throw DbError(QStringLiteral("CommandText does not return a result set"), sql);
    FetchedResult r;
    r.record = q.record();
    const int n = r.record.count();
    r.width = n;
    while (q.next()) {
        ++r.rows;
        for (int i = 0; i < n; ++i)
            r.cells.append(q.value(i));
    }
    return r;
}
