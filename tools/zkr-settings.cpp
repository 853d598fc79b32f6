// Writes, shows and checks the workstation's connection settings file.
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// The stream is built on first use and then shared by every function here. It buffers, so text may
// wait until main flushes it at the end.
QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

// Returns 2, the exit code for a bad command line, so callers can print the text and leave with
// one return statement. Help passes out() instead and ignores the result.
int usage(QTextStream& to = err())
{
    to << "usage:\n"
             "  zkr-settings write FILE --login L (--password P | --password-stdin) --server S --database D\n"
             "  zkr-settings show FILE\n"
             "  zkr-settings check FILE\n"
             "\n"
             "Server \"sqlite\": the database is a file beside FILE (or absolute);\n"
             "\"pg:HOST[:PORT]\": PostgreSQL; anything else: SQL Server through ODBC.\n"
             "Every text is at most 20 bytes in Windows-1251. The file is written with mode 0600.\n";
    to.flush();
    return 2;
}

// Turns the resolved connection into one line for show. A PostgreSQL port of 0 means none was
// given and prints as "default".
QString describe(const ConnectionInfo& c)
{
    switch (c.backend) {
    case Backend::SQLite:
        return QStringLiteral("SQLite, file %1").arg(QDir::toNativeSeparators(c.database));
    case Backend::PostgreSQL:
        return QStringLiteral("PostgreSQL, host %1, port %2, database %3")
            .arg(c.host, c.port ? QString::number(c.port) : QStringLiteral("default"), c.database);
    case Backend::SqlServer:
        return QStringLiteral("SQL Server through ODBC, driver %1, data source %2, catalogue %3")
            .arg(c.odbcDriver, c.host, c.database);
    }
    // Reached only if backend holds a value outside the three cases above.
    return {};
}

// Collects the options, writes the file, then reads it back to compare. Returns 0 on success, 1 on
// a failed read or comparison and 2 on bad usage; a SettingsError passes through to main.
int write(const QString& file, const QStringList& args)
{
    TFirstConnectInfo info;
    bool haveLogin = false, haveServer = false, haveDatabase = false, havePassword = false;
    bool passwordFromStdin = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument as it stands and moves the loop's own index past it, even if it
        // begins with dashes: "--login --server x" stores "--server" as the login, and "x" is then
        // an unknown option. A repeated option overwrites the earlier value.
        auto value = [&](QString& target, bool& have) {
            if (i + 1 >= args.size())
                return false;
            target = args[++i];
            have = true;
            return true;
        };
        bool ok = true;
        if (a == QLatin1String("--login"))
            ok = value(info.UserName, haveLogin);
        else if (a == QLatin1String("--password"))
            ok = value(info.Password, havePassword);
        else if (a == QLatin1String("--password-stdin"))
            passwordFromStdin = true;
        else if (a == QLatin1String("--server"))
            ok = value(info.Server, haveServer);
        else if (a == QLatin1String("--database"))
            ok = value(info.Catalog, haveDatabase);
        else {
            err() << "zkr-settings: unknown option " << a << "\n";
            return usage();
        }
        if (!ok) {
            err() << "zkr-settings: " << a << " needs a value\n";
            return usage();
        }
    }
    // Handled after the loop so that the clash with --password is found whichever option comes
    // first.
    if (passwordFromStdin) {
        if (havePassword) {
            err() << "zkr-settings: give --password or --password-stdin, not both\n";
            return usage();
        }
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err() << "zkr-settings: cannot read the password from standard input\n";
            return 1;
        }
        // Only the first line counts. Its line ending is stripped, so "abc\r\n" gives "abc", while
        // spaces stay part of the password. Empty input gives an empty password, which still
        // counts as supplied.
        QByteArray line = in.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        info.Password = QString::fromUtf8(line);
        havePassword = true;
    }
    // The flags record that an option was present, not that its text is non-empty, so an explicit
    // empty value passes this test.
    if (!haveLogin || !havePassword || !haveServer || !haveDatabase) {
        err() << "zkr-settings: write needs --login, a password, --server and --database\n";
        return usage();
    }
    SettingsFile::write(file, info);
    // Read back what was written, as the workstation will.
    const TFirstConnectInfo back = SettingsFile::read(file);
    // A mismatch is reported through the exit code only; the file just written stays in place.
    if (!(back == info)) {
        err() << "zkr-settings: " << file << " does not read back as written\n";
        return 1;
    }
    out() << "written " << QDir::toNativeSeparators(file) << "\n";
    return 0;
}

// The password itself is never printed, only whether one is set.
int show(const QString& file)
{
    const TFirstConnectInfo info = SettingsFile::read(file);
    const WorkstationSettings ws = WorkstationSettings::read(file);
    out() << "file:      " << QDir::toNativeSeparators(file) << "\n"
          << "login:     " << info.UserName << "\n"
          << "password:  " << (info.Password.isEmpty() ? "(empty)" : "(set)") << "\n"
          << "server:    " << info.Server << "\n"
          << "database:  " << info.Catalog << "\n"
          << "backend:   " << describe(connectionInfoFor(info, file, ws)) << "\n"
          << "settings:  " << QDir::toNativeSeparators(WorkstationSettings::iniPathFor(file))
          << (QFile::exists(WorkstationSettings::iniPathFor(file)) ? "" : " (absent, defaults)")
          << ", shift " << ws.shift << "\n";
    return 0;
}

int check(const QString& file)
{
    const TFirstConnectInfo info = SettingsFile::read(file);
    // The result is dropped on purpose: the call is made for the SettingsError it may throw, which
    // keeps OK from being printed.
    connectionInfoFor(info, file, WorkstationSettings::read(file));
    out() << "OK " << QDir::toNativeSeparators(file) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        usage(out());
        return 0;
    }
    if (args.size() < 2)
        return usage();
    const QString command = args[0];
    const QString file = args[1];
    int rc = 2;
    try {
        // Tested before the argument count because write alone takes options; show and check
        // accept exactly a command and a file.
        if (command == QLatin1String("write"))
            rc = write(file, args.mid(2));
        else if (args.size() != 2)
            rc = usage();
        else if (command == QLatin1String("show"))
            rc = show(file);
        else if (command == QLatin1String("check"))
            rc = check(file);
        else
            rc = usage();
    } catch (const SettingsError& e) {
        err() << "zkr-settings: " << e.text() << "\n";
        rc = 1;
    }
    // Flushed in a fixed order, normal output before errors, instead of leaving it to the
    // destruction of the static streams.
    out().flush();
    err().flush();
    return rc;
}
