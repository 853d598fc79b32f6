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
    {0, 40, "имя входа"},
    {20, 41, "пароль"},
    {62, 83, "имя базы данных"},
    {42, 82, "имя сервера"},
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

// The reason in Russian: the system's own text is English here.
QString reason(const QFile& f)
{
    switch (f.error()) {
    case QFileDevice::NoError:
        return QStringLiteral("неизвестная ошибка");
    case QFileDevice::OpenError:
        return f.exists() ? QStringLiteral("нет доступа") : QStringLiteral("файл не найден");
    case QFileDevice::PermissionsError:
        return QStringLiteral("нет доступа");
    case QFileDevice::ReadError:
        return QStringLiteral("ошибка чтения");
    case QFileDevice::WriteError:
        return QStringLiteral("ошибка записи");
    case QFileDevice::ResourceError:
        return QStringLiteral("нет места на диске");
    default:
        return QStringLiteral("ошибка ввода-вывода");
    }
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
        throw SettingsError(QStringLiteral("Не удалось прочитать настройки рабочего места \"%1\"").arg(shown(ini)));
    bool ok = true;
    ws.shift = s.value(QStringLiteral("Settings/Shift"), ws.shift).toInt(&ok);
    if (!ok || ws.shift < 0 || ws.shift > 255)
        throw SettingsError(QStringLiteral("Настройки рабочего места \"%1\": Settings/Shift должен быть числом от 0 до 255")
                                .arg(shown(ini)));
    ws.odbcDriver = s.value(QStringLiteral("Odbc/Driver"), ws.odbcDriver).toString();
    ws.loginTimeoutSeconds = s.value(QStringLiteral("Odbc/LoginTimeout"), ws.loginTimeoutSeconds).toInt(&ok);
    if (!ok || ws.loginTimeoutSeconds <= 0)
        throw SettingsError(QStringLiteral("Настройки рабочего места \"%1\": Odbc/LoginTimeout должен быть положительным числом секунд")
                                .arg(shown(ini)));
    ws.reportServer = s.value(QStringLiteral("Reports/Server"), ws.reportServer).toString();
    ws.markCopies = s.value(QStringLiteral("Orders/MarkCopies"), ws.markCopies).toBool();
    ws.databaseName = s.value(QStringLiteral("Database/Name")).toString().trimmed();
    return ws;
}

TFirstConnectInfo SettingsFile::decode(const QByteArray& bytes, const QString& path, int shift)
{
    if (bytes.size() < Size)
        throw SettingsError(QStringLiteral("Файл настроек \"%1\" слишком короткий: %2 байт, нужно %3")
                                .arg(shown(path)).arg(bytes.size()).arg(Size));
    TFirstConnectInfo info;
    for (int i = 0; i < 4; ++i) {
        const Slot& s = kSlots[i];
        const int length = static_cast<unsigned char>(bytes[s.lengthAt]);
        if (length > TextSize)
            throw SettingsError(QStringLiteral("Файл настроек \"%1\" повреждён: %2 длиной %3 байт, допустимо не более %4")
                                    .arg(shown(path), QString::fromUtf8(s.what)).arg(length).arg(TextSize));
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
            throw SettingsError(QStringLiteral("Файл настроек \"%1\": %2 содержит символы, которых нет в кодировке Windows-1251")
                                    .arg(shown(path), QString::fromUtf8(s.what)));
        if (bytes.size() > TextSize) {
            QString text = QStringLiteral("Файл настроек \"%1\": %2 длиной %3 байт, помещается не более %4")
                               .arg(shown(path), QString::fromUtf8(s.what)).arg(bytes.size()).arg(TextSize);
            // The file keeps its 84 bytes; a longer name lives beside it.
            if (field(copy, i) == &copy.Catalog)
                text += QStringLiteral(". Длинное имя запишите в настройки рабочего места \"%1\" — раздел [Database], "
                                       "ключ Name=%2, — а в файл настроек короткое (например, zkr.sqlite): "
                                       "значение из \"%1\" заменяет его.")
                            .arg(shown(WorkstationSettings::iniPathFor(path)), copy.Catalog);
            throw SettingsError(text);
        }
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
        throw SettingsError(QStringLiteral("Не удалось открыть файл настроек \"%1\": %2").arg(shown(path), reason(f)));
    const QByteArray bytes = f.read(Size);
    if (f.error() != QFileDevice::NoError)
        throw SettingsError(QStringLiteral("Не удалось прочитать файл настроек \"%1\": %2").arg(shown(path), reason(f)));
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
        throw SettingsError(QStringLiteral("Не удалось создать папку файла настроек \"%1\"").arg(shown(path)));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile f(path);
    // Created 0600 from the start, so the password is never readable by others.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw SettingsError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2").arg(shown(path), reason(f)));
    if (!f.setPermissions(ownerOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        const QString why = reason(f);
        f.close();
        throw SettingsError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2").arg(shown(path), why));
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
    // The INI's longer name stands for the file's 20 bytes.
    const QString database = workstation.databaseName.isEmpty() ? info.Catalog : workstation.databaseName;
    c.database = database;
    c.odbcDriver = workstation.odbcDriver;
    c.loginTimeoutSeconds = workstation.loginTimeoutSeconds;
    const QString server = info.Server.trimmed();

    if (server.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        c.backend = Backend::SQLite;
        if (database.isEmpty())
            throw SettingsError(QStringLiteral("Файл настроек \"%1\": не указан файл базы данных SQLite").arg(shown(settingsPath)));
        c.database = QDir::cleanPath(QFileInfo(settingsPath).absoluteDir().absoluteFilePath(database));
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
                throw SettingsError(QStringLiteral("Файл настроек \"%1\": не закрыта скобка \"[\" в имени сервера \"%2\"")
                                        .arg(shown(settingsPath), server));
            c.host = rest.mid(1, close - 1);
            rest = rest.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(u':'))
                    throw SettingsError(QStringLiteral("Файл настроек \"%1\": неверное имя сервера \"%2\"").arg(shown(settingsPath), server));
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
            throw SettingsError(QStringLiteral("Файл настроек \"%1\": в имени сервера \"%2\" нет адреса").arg(shown(settingsPath), server));
        if (hasPort) {
            bool ok = false;
            c.port = portText.toInt(&ok);
            if (!ok || c.port < 1 || c.port > 65535)
                throw SettingsError(QStringLiteral("Файл настроек \"%1\": неверный порт \"%2\" в имени сервера \"%3\"")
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
