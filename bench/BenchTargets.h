#pragma once
// What the benchmarks are pointed at: a server database named on the command
// line, or the scale-1 demo file, made once and reused.
#include "Connection.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

namespace bench {

// "pg:HOST:PORT/DB" as a PostgreSQL connection (user ZKR_PG_USER, else
// postgres); nothing for any other text.
inline std::optional<ConnectionInfo> pgTarget(const QString& target)
{
    if (!target.startsWith(QLatin1String("pg:")))
        return std::nullopt;
    const QString rest = target.mid(3);
    const int slash = int(rest.lastIndexOf(QLatin1Char('/')));
    const int colon = int(rest.lastIndexOf(QLatin1Char(':'), slash));
    ConnectionInfo info;
    info.backend = Backend::PostgreSQL;
    info.host = rest.left(colon);
    info.port = rest.mid(colon + 1, slash - colon - 1).toInt();
    info.database = rest.mid(slash + 1);
    info.userName = qEnvironmentVariable("ZKR_PG_USER", QStringLiteral("postgres"));
    return info;
}

// The folder of a scale-1 demo: `dir`, or a folder in `temp` when it is
// empty; made there by zkr-demo (`demoExe`) when it holds no zkr.sqlite.
inline QString scaleOneDemo(const QString& dir, const QTemporaryDir& temp, const QString& demoExe)
{
    const QString folder = dir.isEmpty() ? temp.path() + QStringLiteral("/demo") : QDir(dir).absolutePath();
    if (!QFileInfo::exists(folder + QStringLiteral("/zkr.sqlite"))) {
        std::printf("making the demo (zkr-demo --scale 1 %s) ...\n", qPrintable(folder));
        std::fflush(stdout);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(demoExe, {QStringLiteral("--scale"), QStringLiteral("1"), folder});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            qFatal("zkr-demo failed");
    }
    return folder;
}

} // namespace bench
