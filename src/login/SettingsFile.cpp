#include "SettingsFile.h"

#include "Cp1251.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtEndian>

namespace {

struct Slot {
    int offset;
    int lengthAt;
    const char* what;
};
// In TFirstConnectInfo order: UserName, Password, Catalog, Server.
constexpr Slot kSlots[4] = {
    {0, 40, "login name"},
    {20, 41, "password"},
    {62, 83, "database name"},
    {42, 82, "server name"},
};

QString* field(TFirstConnectInfo& info, int i)
{
    QString* fields[] = {&info.UserName, &info.Password, &info.Catalog, &info.Server};
    return fields[i];
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QByteArray shifted(const QByteArray& bytes, int by)
{
    QByteArray out = bytes;
    for (char& c : out)
        c = char((static_cast<unsigned char>(c) + by) & 0xFF);
    return out;
}

} // namespace

QByteArray UnshiftBytes(const QByteArray& bytes, int shift)
{
    return shifted(bytes, shift);
}

QByteArray ShiftBytes(const QByteArray& bytes, int shift)
{
    return shifted(bytes, -shift);
}

QString UnshiftText(const QString& text, int shift)
{
    return fromCp1251(UnshiftBytes(toCp1251(text), shift));
}

QString ShiftText(const QString& text, int shift)
{
    return fromCp1251(ShiftBytes(toCp1251(text), shift));
}

QString WorkstationSettings::iniPathFor(const QString& settingsFile)
{
    return settingsFile + QStringLiteral(".ini");
}

WorkstationSettings WorkstationSettings::read(const QString& settingsFile)
{
    WorkstationSettings ws;
    const QString ini = iniPathFor(settingsFile);
    if (!QFileInfo::exists(ini))
        return ws;
    QSettings s(ini, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("Cannot read workstation settings \"%1\"").arg(shown(ini)));
    bool ok = true;
    ws.shift = s.value(QStringLiteral("Settings/Shift"), ws.shift).toInt(&ok);
    if (!ok || ws.shift < 0 || ws.shift > 255)
        throw SettingsError(QStringLiteral("Workstation settings \"%1\": Settings/Shift must be a number from 0 to 255")
                                .arg(shown(ini)));
    ws.odbcDriver = s.value(QStringLiteral("Odbc/Driver"), ws.odbcDriver).toString();
    ws.loginTimeoutSeconds = s.value(QStringLiteral("Odbc/LoginTimeout"), ws.loginTimeoutSeconds).toInt(&ok);
    if (!ok || ws.loginTimeoutSeconds <= 0)
        throw SettingsError(QStringLiteral("Workstation settings \"%1\": Odbc/LoginTimeout must be a positive number of seconds")
                                .arg(shown(ini)));
    ws.reportServer = s.value(QStringLiteral("Reports/Server"), ws.reportServer).toString();
    return ws;
}

TFirstConnectInfo SettingsFile::decode(const QByteArray& bytes, const QString& path, int shift)
{
    if (bytes.size() < Size)
        throw SettingsError(QStringLiteral("Settings file \"%1\" is too short: %2 bytes, %3 expected")
                                .arg(shown(path)).arg(bytes.size()).arg(Size));
    TFirstConnectInfo info;
    for (int i = 0; i < 4; ++i) {
        const Slot& s = kSlots[i];
        const int length = static_cast<unsigned char>(bytes[s.lengthAt]);
        if (length > TextSize)
            throw SettingsError(QStringLiteral("Settings file \"%1\" is damaged: the %2 is %3 bytes long, at most %4 allowed")
                                    .arg(shown(path), QLatin1String(s.what)).arg(length).arg(TextSize));
        *field(info, i) = fromCp1251(UnshiftBytes(bytes.mid(s.offset, length), shift));
    }
    return info;
}

QByteArray SettingsFile::encode(const TFirstConnectInfo& info, const QString& path, int shift)
{
    QByteArray out(Size, '\0');
    TFirstConnectInfo copy = info;
    for (int i = 0; i < 4; ++i) {
        const Slot& s = kSlots[i];
        bool ok = true;
        const QByteArray bytes = toCp1251(*field(copy, i), &ok);
        if (!ok)
            throw SettingsError(QStringLiteral("Settings file \"%1\": the %2 has characters that Windows-1251 cannot hold")
                                    .arg(shown(path), QLatin1String(s.what)));
        if (bytes.size() > TextSize)
            throw SettingsError(QStringLiteral("Settings file \"%1\": the %2 is %3 bytes long, at most %4 fit")
                                    .arg(shown(path), QLatin1String(s.what)).arg(bytes.size()).arg(TextSize));
        out.replace(s.offset, bytes.size(), ShiftBytes(bytes, shift));
        out[s.lengthAt] = char(bytes.size());
    }
    return out;
}

TFirstConnectInfo SettingsFile::read(const QString& path)
{
    return read(path, WorkstationSettings::read(path).shift);
}

TFirstConnectInfo SettingsFile::read(const QString& path, int shift)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw SettingsError(QStringLiteral("Cannot open settings file \"%1\": %2").arg(shown(path), f.errorString()));
    const QByteArray bytes = f.read(Size);
    if (f.error() != QFileDevice::NoError)
        throw SettingsError(QStringLiteral("Cannot read settings file \"%1\": %2").arg(shown(path), f.errorString()));
    return decode(bytes, path, shift);
}

void SettingsFile::write(const QString& path, const TFirstConnectInfo& info)
{
    write(path, info, WorkstationSettings::read(path).shift);
}

void SettingsFile::write(const QString& path, const TFirstConnectInfo& info, int shift)
{
    const QByteArray bytes = encode(info, path, shift);  // refuses before touching the file
    const QFileInfo fi(path);
    if (!QDir().mkpath(fi.absolutePath()))
        throw SettingsError(QStringLiteral("Cannot create the folder of settings file \"%1\"").arg(shown(path)));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile f(path);
    // Created 0600 from the start, so the password is never readable by others.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw SettingsError(QStringLiteral("Cannot write settings file \"%1\": %2").arg(shown(path), f.errorString()));
    if (!f.setPermissions(ownerOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        const QString why = f.errorString();
        f.close();
        throw SettingsError(QStringLiteral("Cannot write settings file \"%1\": %2").arg(shown(path), why));
    }
    f.close();
}

QString SettingsFile::defaultPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Data/ZKR"));
}

QStringList SettingsFile::searchPaths(const QStringList& arguments)
{
    const QString option = QStringLiteral("--settings");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == option && i + 1 < arguments.size())
            return {arguments[i + 1]};
        if (a.startsWith(option + u'='))
            return {a.mid(option.size() + 1)};
    }
    const QString env = qEnvironmentVariable("ZKR_SETTINGS");
    if (!env.isEmpty())
        return {env};
    // A relative XDG_CONFIG_HOME is to be ignored.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return {QDir::cleanPath(config + QStringLiteral("/zkr/ZKR")), QStringLiteral("/etc/zkr/ZKR"), defaultPath()};
}

QString SettingsFile::resolvePath(const QStringList& arguments)
{
    const QStringList paths = searchPaths(arguments);
    for (const QString& p : paths)
        if (QFileInfo::exists(p))
            return p;
    return paths.last();
}

QString SettingsFile::locate(const QStringList& arguments)
{
    const QStringList paths = searchPaths(arguments);
    for (const QString& p : paths)
        if (QFileInfo::exists(p))
            return p;
    QString text = QStringLiteral("Не найден файл настроек подключения. Искали:");
    for (const QString& p : paths)
        text += QStringLiteral("\n") + shown(p);
    throw SettingsError(text);
}

ConnectionInfo connectionInfoFor(const TFirstConnectInfo& info, const QString& settingsPath,
                                 const WorkstationSettings& workstation)
{
    ConnectionInfo c;
    c.userName = info.UserName;
    c.password = info.Password;
    c.database = info.Catalog;
    c.odbcDriver = workstation.odbcDriver;
    c.loginTimeoutSeconds = workstation.loginTimeoutSeconds;
    const QString server = info.Server.trimmed();

    if (server.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        c.backend = Backend::SQLite;
        if (info.Catalog.isEmpty())
            throw SettingsError(QStringLiteral("Settings file \"%1\": no database file for SQLite").arg(shown(settingsPath)));
        c.database = QDir::cleanPath(QFileInfo(settingsPath).absoluteDir().absoluteFilePath(info.Catalog));
        return c;
    }

    if (server.startsWith(QLatin1String("pg:"), Qt::CaseInsensitive)) {
        c.backend = Backend::PostgreSQL;
        QString rest = server.mid(3);
        QString portText;
        bool hasPort = false;
        if (rest.startsWith(u'[')) {
            const auto close = rest.indexOf(u']');
            if (close < 0)
                throw SettingsError(QStringLiteral("Settings file \"%1\": unclosed \"[\" in server \"%2\"")
                                        .arg(shown(settingsPath), server));
            c.host = rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(u':'))
                    throw SettingsError(QStringLiteral("Settings file \"%1\": bad server \"%2\"").arg(shown(settingsPath), server));
                portText = rest.mid(1);
                hasPort = true;
            }
        } else {
            const auto colon = rest.indexOf(u':');
            c.host = colon < 0 ? rest : rest.left(colon);
            if (colon >= 0) {
                portText = rest.mid(colon + 1);
                hasPort = true;
            }
        }
        if (c.host.isEmpty())
            throw SettingsError(QStringLiteral("Settings file \"%1\": no host in server \"%2\"").arg(shown(settingsPath), server));
        if (hasPort) {
            bool ok = false;
            c.port = portText.toInt(&ok);
            if (!ok || c.port < 1 || c.port > 65535)
                throw SettingsError(QStringLiteral("Settings file \"%1\": bad port \"%2\" in server \"%3\"")
                                        .arg(shown(settingsPath), portText, server));
        }
        return c;
    }

    c.backend = Backend::SqlServer;
    c.host = info.Server;
    return c;
}

QString backendName(Backend backend)
{
    switch (backend) {
    case Backend::SQLite: return QStringLiteral("SQLite");
    case Backend::PostgreSQL: return QStringLiteral("PostgreSQL");
    case Backend::SqlServer: return QStringLiteral("SQL Server (ODBC)");
    }
    return {};
}
