// zkr-report's order register and debtors list on the scale-1 demo, each
// beside the same statement run bare, medians of runs taken in turns.
//
// register month: `zkr-report register` for October 2026 (PDF and CSV);
//   bare: the register's own statement (CashBook::orderStatement) written
//   to CSV by sqlite3 or psql.
// register month MB, register year MB: zkr-report's peak resident memory
//   for the month and for the year 2026, read as the child's high-water
//   mark (wait4).
// debtors: `zkr-report debtors` for 2026-2027 (PDF and CSV); bare: the
//   list's own statement (CashBook::debtorStatement) to CSV the same way.
//
// usage: bench_reports [DIR | pg:HOST:PORT/DB]
//   DIR holding zkr.sqlite from `zkr-demo --scale 1 DIR` is copied and the
//   copy worked on; any other DIR is made with zkr-demo first. On a server
//   zkr-report logs in through the demo's technical login, and the bare
//   side runs as the same cashier's role (zkr_ivanova).
#include "BenchTargets.h"
#include "BenchTiming.h"
#include "CashBook.h"
#include "Connection.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    double ms = 0;
    double mb = 0;   // the child's peak resident memory
    int code = -1;
};

// Runs a program with `input` on its standard input and its output to
// `out`; the child's own high-water mark comes from wait4.
Run child(const QString& program, const QStringList& args, const QByteArray& input, const QString& out,
          const QMap<QString, QString>& env = {})
{
    int pipeIn[2];
    if (pipe(pipeIn) != 0)
        qFatal("pipe failed");
    std::vector<QByteArray> argBytes{program.toLocal8Bit()};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeIn[0], 0);
        close(pipeIn[1]);
        const int fd = open(out.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            dup2(fd, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        for (auto it = env.begin(); it != env.end(); ++it)
            setenv(it.key().toLocal8Bit().constData(), it.value().toLocal8Bit().constData(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeIn[0]);
    if (!input.isEmpty() && write(pipeIn[1], input.constData(), size_t(input.size())) != input.size())
        qFatal("cannot write to the child");
    close(pipeIn[1]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run r;
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.mb = double(usage.ru_maxrss) / 1024.0;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

QString sqlLiteral(const QVariant& v, Backend backend)
{
    if (v.typeId() == QMetaType::QDateTime) {
        const QString t = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        return backend == Backend::SQLite ? QLatin1Char('\'') + t + QLatin1Char('\'')
                                          : QStringLiteral("TIMESTAMP '%1'").arg(t);
    }
    if (v.typeId() == QMetaType::QString)
        return QLatin1Char('\'') + v.toString().replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    return v.toString();
}

// The statement with its parameters written in, longest names first.
QString bound(QString sql, const QVariantMap& params, Backend backend)
{
    QStringList names = params.keys();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& n : names)
        sql.replace(QLatin1Char(':') + n, sqlLiteral(params.value(n), backend));
    return sql;
}

struct Target {
    Backend backend = Backend::SQLite;
    QString settings;     // the settings file zkr-report logs in with
    QString sqliteFile;
    QString host;
    int port = 0;
    QString database;
    ConnectionInfo info;  // the bench's own connection, for the statements
};

Target target(const QString& arg, QTemporaryDir& temp)
{
    Target t;
    if (const auto pg = bench::pgTarget(arg)) {
        t.backend = Backend::PostgreSQL;
        t.host = pg->host;
        t.port = pg->port;
        t.database = pg->database;
        TFirstConnectInfo info;
        info.UserName = QStringLiteral("zkr_tech");
        info.Password = QStringLiteral("Tech2026gate");
        info.Server = QStringLiteral("pg:%1:%2").arg(t.host).arg(t.port);
        info.Catalog = t.database;
        t.settings = temp.path() + QStringLiteral("/ZKR");
        SettingsFile::write(t.settings, info);
        t.info.backend = Backend::PostgreSQL;
        t.info.host = t.host;
        t.info.port = t.port;
        t.info.database = t.database;
        t.info.userName = QStringLiteral("zkr_ivanova");
        t.info.password = QStringLiteral("Iv2026sql");
        return t;
    }
    const QString dir = bench::scaleOneDemo(arg, temp, QStringLiteral(ZKR_DEMO_EXE));
    const QString copy = temp.path() + QStringLiteral("/db");
    QDir().mkpath(copy);
    if (!QFile::copy(dir + QStringLiteral("/zkr.sqlite"), copy + QStringLiteral("/zkr.sqlite")) ||
        !QFile::copy(dir + QStringLiteral("/ZKR"), copy + QStringLiteral("/ZKR")))
        qFatal("cannot copy the demo");
    t.settings = copy + QStringLiteral("/ZKR");
    t.sqliteFile = copy + QStringLiteral("/zkr.sqlite");
    t.info.backend = Backend::SQLite;
    t.info.database = t.sqliteFile;
    return t;
}

// The statement to CSV by the database's own client.
Run bare(const Target& t, const QString& sql, const QString& out)
{
    if (t.backend == Backend::SQLite)
        return child(QStringLiteral("sqlite3"), {QStringLiteral("-csv"), t.sqliteFile, sql}, {}, out);
    return child(QStringLiteral("psql"),
                 {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), t.host, QStringLiteral("-p"),
                  QString::number(t.port), QStringLiteral("-U"), t.info.userName, QStringLiteral("-d"), t.database,
                  QStringLiteral("--csv"), QStringLiteral("-c"), sql},
                 {}, out, {{QStringLiteral("PGPASSWORD"), t.info.password}});
}

Run ours(const Target& t, const QStringList& command, const QString& dir)
{
    return child(QStringLiteral(ZKR_REPORT_EXE),
                 QStringList{QStringLiteral("--settings"), t.settings, QStringLiteral("--login"), QStringLiteral("ivanova")} +
                     command + QStringList{QStringLiteral("--pdf"), dir + QStringLiteral("/out.pdf"), QStringLiteral("--csv"),
                                           dir + QStringLiteral("/out.csv")},
                 "ivanova1\n", dir + QStringLiteral("/stdout.txt"));
}

struct Pair {
    double ours = 0, bare = 0, mb = 0;
};

// Runs of each side in turns (the first side alternating), medians; the
// peak memory is the largest of our runs.
Pair interleaved(int runs, const std::function<Run()>& oursRun, const std::function<Run()>& bareRun)
{
    std::vector<double> o, b;
    double mb = 0;
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool isOurs = (side == 0) == (i % 2 == 0);
            const Run r = isOurs ? oursRun() : bareRun();
            if (r.code != 0)
                qFatal("%s run failed with exit code %d", isOurs ? "zkr-report" : "the bare", r.code);
            (isOurs ? o : b).push_back(r.ms);
            if (isOurs)
                mb = std::max(mb, r.mb);
        }
    }
    return {bench::median(o), bench::median(b), mb};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/bench_reports-XXXXXX"));
    const Target t = target(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), temp);
    const QString out = temp.path();
    Connection c;
    c.open(t.info);
    CashBook book(c);
    const char* bareName = t.backend == Backend::SQLite ? "sqlite3" : "psql";
    const char* backend = t.backend == Backend::SQLite ? "sqlite" : "postgresql";
    const int kassa = c.scalar(QStringLiteral("SELECT id_kassa FROM ZKR_User WHERE ZKR_login = 'ivanova'")).toInt();
    const int user = c.scalar(QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = 'ivanova'")).toInt();
    auto range = [&](const QDate& from, const QDate& to) {
        return QVariantMap{{QStringLiteral("kassa"), kassa}, {QStringLiteral("from"), from.startOfDay()},
                           {QStringLiteral("to"), to.addDays(1).startOfDay()}};
    };
    const QDate monthFrom(2026, 10, 1), monthTo(2026, 10, 31);
    const QString monthSql = bound(book.orderStatement(), range(monthFrom, monthTo), t.backend);
    const qint64 monthRows = book.orderCount(kassa, monthFrom, monthTo);
    const QString year = QStringLiteral("2026-2027");
    const QString debtorSql =
        bound(book.debtorStatement(false), {{QStringLiteral("u"), user}, {QStringLiteral("y"), year}}, t.backend);
    c.close();
    const int runs = 5;

    const Pair month = interleaved(
        runs,
        [&] {
            return ours(t, {QStringLiteral("register"), QStringLiteral("--from"), QStringLiteral("01.10.2026"),
                            QStringLiteral("--to"), QStringLiteral("31.10.2026")},
                        out);
        },
        [&] { return bare(t, monthSql, out + QStringLiteral("/bare.csv")); });
    std::printf("register month ratio %5.2f (ours %8.1f ms, bare %8.1f ms; %lld orders, PDF and CSV; bare: the register's "
                "statement to CSV by %s; %s, medians of %d interleaved runs)\n",
                month.bare > 0 ? month.ours / month.bare : 0.0, month.ours, month.bare, static_cast<long long>(monthRows),
                bareName, backend, runs);
    std::printf("register month MB %6.1f (zkr-report's peak resident memory, the highest of its runs; %s)\n", month.mb,
                backend);
    std::fflush(stdout);

    const Run yearRun = ours(t, {QStringLiteral("register"), QStringLiteral("--from"), QStringLiteral("01.01.2026"),
                                 QStringLiteral("--to"), QStringLiteral("31.12.2026")},
                             out);
    if (yearRun.code != 0)
        qFatal("zkr-report failed on the year with exit code %d", yearRun.code);
    std::printf("register year MB %6.1f (zkr-report's peak resident memory for 2026, %.1f s; %s)\n", yearRun.mb,
                yearRun.ms / 1000.0, backend);
    std::fflush(stdout);

    const Pair debtors = interleaved(
        runs, [&] { return ours(t, {QStringLiteral("debtors"), QStringLiteral("--year"), year}, out); },
        [&] { return bare(t, debtorSql, out + QStringLiteral("/bare.csv")); });
    std::printf("debtors ratio %5.2f (ours %8.1f ms, bare %8.1f ms; %s, PDF and CSV; bare: the list's statement to CSV "
                "by %s; %s, medians of %d interleaved runs)\n",
                debtors.bare > 0 ? debtors.ours / debtors.bare : 0.0, debtors.ours, debtors.bare, qPrintable(year),
                bareName, backend, runs);
    std::printf("debtors MB %6.1f (zkr-report's peak resident memory, the highest of its runs; %s)\n", debtors.mb, backend);
    return 0;
}
