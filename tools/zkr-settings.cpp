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

int usage(QTextStream& to = err())
{
    to << "zkr-settings — файл настроек подключения рабочего места (84 байта).\n"
             "\n"
             "Использование:\n"
             "  zkr-settings write ФАЙЛ --login ЛОГИН (--password ПАРОЛЬ | --password-stdin) --server СЕРВЕР\n"
             "                    --database БАЗА\n"
             "  zkr-settings show ФАЙЛ     что записано в файле (пароль не показывается)\n"
             "  zkr-settings check ФАЙЛ    проверяет файл, как его прочтёт рабочее место\n"
             "\n"
             "СЕРВЕР «sqlite»: БАЗА — файл базы данных рядом с ФАЙЛОМ (или полный путь к нему);\n"
             "«pg:ХОСТ[:ПОРТ]» — PostgreSQL; любой другой — SQL Server через ODBC.\n"
             "Каждый текст — не длиннее 20 байт в кодировке Windows-1251. Более длинное имя базы данных\n"
             "задаётся в настройках рабочего места рядом с файлом (ФАЙЛ.ini, раздел [Database], ключ Name)\n"
             "и заменяет имя из файла. Файл записывается с правами 0600 (читает только владелец).\n"
             "Коды выхода: 0 — выполнено, 1 — файл не записан или не читается, 2 — неверные параметры.\n";
    to.flush();
    return 2;
}

QString describe(const ConnectionInfo& c)
{
    switch (c.backend) {
    case Backend::SQLite:
        return QStringLiteral("SQLite, файл %1").arg(QDir::toNativeSeparators(c.database));
    case Backend::PostgreSQL:
        if (!c.servers.isEmpty())
            return QStringLiteral("PostgreSQL, серверы %1 (основной — тот, что принимает запись), база %2")
                .arg(serverListText(c.servers), c.database);
        return QStringLiteral("PostgreSQL, сервер %1, порт %2, база %3")
            .arg(c.host, c.port ? QString::number(c.port) : QStringLiteral("по умолчанию"), c.database);
    case Backend::SqlServer:
        return QStringLiteral("SQL Server через ODBC, драйвер %1, источник данных %2, каталог %3")
            .arg(c.odbcDriver, c.host, c.database);
    }
    return {};
}

int write(const QString& file, const QStringList& args)
{
    TFirstConnectInfo info;
    bool haveLogin = false, haveServer = false, haveDatabase = false, havePassword = false;
    bool passwordFromStdin = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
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
            err() << "zkr-settings: неизвестный ключ " << a << "\n";
            return usage();
        }
        if (!ok) {
            err() << "zkr-settings: после " << a << " нужно значение\n";
            return usage();
        }
    }
    if (passwordFromStdin) {
        if (havePassword) {
            err() << "zkr-settings: задайте --password или --password-stdin, но не оба\n";
            return usage();
        }
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            err() << "zkr-settings: не удалось прочитать пароль со стандартного ввода\n";
            return 1;
        }
        QByteArray line = in.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        info.Password = QString::fromUtf8(line);
        havePassword = true;
    }
    if (!haveLogin || !havePassword || !haveServer || !haveDatabase) {
        err() << "zkr-settings: для write нужны --login, пароль, --server и --database\n";
        return usage();
    }
    SettingsFile::write(file, info);
    // Read back what was written, as the workstation will.
    const TFirstConnectInfo back = SettingsFile::read(file);
    if (!(back == info)) {
        err() << "zkr-settings: " << file << " читается не так, как записан\n";
        return 1;
    }
    out() << "Записан " << QDir::toNativeSeparators(file) << "\n";
    return 0;
}

int show(const QString& file)
{
    const TFirstConnectInfo info = SettingsFile::read(file);
    const WorkstationSettings ws = WorkstationSettings::read(file);
    const QString ini = QDir::toNativeSeparators(WorkstationSettings::iniPathFor(file));
    out() << "файл:          " << QDir::toNativeSeparators(file) << "\n"
          << "логин:         " << info.UserName << "\n"
          << "пароль:        " << (info.Password.isEmpty() ? "(пустой)" : "(задан)") << "\n"
          << "сервер:        " << info.Server << "\n"
          << "база данных:   " << info.Catalog;
    if (!ws.databaseName.isEmpty())
        out() << " (вместо него из " << ini << ": " << ws.databaseName << ")";
    out() << "\n"
          << "подключение:   " << describe(connectionInfoFor(info, file, ws)) << "\n"
          << "рабочее место: " << ini
          << (QFile::exists(WorkstationSettings::iniPathFor(file)) ? "" : " (нет файла, всё по умолчанию)")
          << ", сдвиг " << ws.shift << "\n";
    return 0;
}

int check(const QString& file)
{
    const TFirstConnectInfo info = SettingsFile::read(file);
    out() << "В порядке: " << QDir::toNativeSeparators(file) << " (" << describe(connectionInfoFor(info, file, WorkstationSettings::read(file))) << ")\n";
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
