#include "SettingsFile.h"

#include "Cp1251.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QtEndian>

namespace {

// Place of one text in the file: where its bytes start, where its length byte lies, and its
// Russian name for error messages. The name is a UTF-8 literal, hence the fromUtf8() calls where
// it is used.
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

// Maps a slot index to the matching member; the order here must stay that of kSlots, or texts land
// in the wrong fields. The pointer leads into the caller's info, and i must be 0 to 3.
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
        // An open error covers both a missing file and a refused one, so the file's existence
        // decides the wording.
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

// Adds by to every byte modulo 256, so a shift by n and then by -n restores the input. With 7,
// byte 0xFB becomes 0x102 and is masked to 0x02; with -7, 0x02 becomes -5 and is masked back to
// 0xFB. The cast to unsigned keeps codes above 0x7F from counting as negative.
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
    // QSettings hands an unquoted value with commas back as a list.
    const QString servers = s.value(QStringLiteral("Database/Servers")).toStringList().join(u',').trimmed();
    if (!servers.isEmpty())
        ws.servers = parseServerList(servers, QStringLiteral("Настройки рабочего места \"%1\": Database/Servers").arg(shown(ini)));
    return ws;
}

TFirstConnectInfo SettingsFile::decode(const QByteArray& bytes, const QString& path, int shift)
{
    // Only a short file is refused; the slots all lie within the first Size bytes, so longer input
    // does no harm to the indexing below.
    if (bytes.size() < Size)
        throw SettingsError(QStringLiteral("Файл настроек \"%1\" слишком короткий: %2 байт, нужно %3")
                                .arg(shown(path)).arg(bytes.size()).arg(Size));
    TFirstConnectInfo info;
    for (int i = 0; i < 4; ++i) {
        const Slot& s = kSlots[i];
        // The length must be read as unsigned: a byte 0xC8 is 200 and is refused below, while as a
        // signed char it would be -56 and slip past the check. For the password, a 6 at offset 41
        // selects bytes 20 to 25.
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
    // A file that ends early is not a read error; decode() refuses it by its size.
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
    // mkpath() also succeeds when the folder is already there.
    if (!QDir().mkpath(fi.absolutePath()))
        throw SettingsError(QStringLiteral("Не удалось создать папку файла настроек \"%1\"").arg(shown(path)));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile f(path);
    // Created 0600 from the start, so the password is never readable by others.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly))
        throw SettingsError(QStringLiteral("Не удалось записать файл настроек \"%1\": %2").arg(shown(path), reason(f)));
    // The mode passed to open() counts only for a newly created file, so an existing one is
    // narrowed here, before the password is written. flush() brings out errors that the write
    // buffer would otherwise hide until close().
    if (!f.setPermissions(ownerOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
        // The reason is taken before close(), which can change the file's error state.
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
    // Index 0 is the program's own name. A final "--settings" with no value after it is passed
    // over, and the search goes on as if it were not given.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == option && i + 1 < arguments.size())
            return {arguments[i + 1]};
        // The option has 10 characters, so for "--settings=/a/ZKR" mid(11) yields "/a/ZKR".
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
    // searchPaths() returns at least one entry, so last() is valid. A path given by option or
    // environment is the sole entry and comes back even if missing, so that a later read fails
    // naming that very file.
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

namespace {

// "HOST" or "HOST:PORT", HOST may be "[v6]" or a socket folder; `whole` is
// the text as written, for the message.
ServerAddress parseAddress(const QString& text, const QString& whole, const QString& where)
{
    ServerAddress a;
    QString rest = text.trimmed();
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(u'[')) {
        const auto close = rest.indexOf(u']');
        if (close < 0)
            throw SettingsError(QStringLiteral("%1: не закрыта скобка \"[\" в имени сервера \"%2\"").arg(where, whole));
        a.host = rest.mid(1, close - 1);
        rest = rest.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                throw SettingsError(QStringLiteral("%1: неверное имя сервера \"%2\"").arg(where, whole));
            portText = rest.mid(1);
            hasPort = true;
        }
    } else {
        const auto colon = rest.indexOf(u':');
        a.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            hasPort = true;
        }
    }
    if (a.host.isEmpty())
        throw SettingsError(QStringLiteral("%1: в имени сервера \"%2\" нет адреса").arg(where, whole));
    if (hasPort) {
        bool ok = false;
        a.port = portText.toInt(&ok);
        if (!ok || a.port < 1 || a.port > 65535)
            throw SettingsError(QStringLiteral("%1: неверный порт \"%2\" в имени сервера \"%3\"").arg(where, portText, whole));
    }
    return a;
}

} // namespace

QList<ServerAddress> parseServerList(const QString& text, const QString& where)
{
    QList<ServerAddress> list;
    for (const QString& entry : text.split(u','))
        list << parseAddress(entry, text, where);
    return list;
}

QString serverListText(const QList<ServerAddress>& servers)
{
    QStringList parts;
    for (const ServerAddress& s : servers) {
        const QString host = s.host.contains(u':') ? QStringLiteral("[%1]").arg(s.host) : s.host;
        parts << (s.port > 0 ? QStringLiteral("%1:%2").arg(host).arg(s.port) : host);
    }
    return parts.join(u',');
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

    const bool postgres = server.startsWith(QLatin1String("pg:"), Qt::CaseInsensitive);
    if (!workstation.servers.isEmpty() && !postgres)
        throw SettingsError(QStringLiteral("Настройки рабочего места \"%1\": Database/Servers — только для PostgreSQL, "
                                           "а в файле настроек \"%2\" сервер «%3»")
                                .arg(shown(WorkstationSettings::iniPathFor(settingsPath)), shown(settingsPath), server));

    if (server.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        c.backend = Backend::SQLite;
        if (database.isEmpty())
            throw SettingsError(QStringLiteral("Файл настроек \"%1\": не указан файл базы данных SQLite").arg(shown(settingsPath)));
        c.database = QDir::cleanPath(QFileInfo(settingsPath).absoluteDir().absoluteFilePath(database));
        return c;
    }

    if (postgres) {
        c.backend = Backend::PostgreSQL;
        const ServerAddress a = parseAddress(server.mid(3), server, QStringLiteral("Файл настроек \"%1\"").arg(shown(settingsPath)));
        c.host = a.host;
        c.port = a.port;
        if (!workstation.servers.isEmpty()) {
            // The INI's list stands for the file's one server; the desk
            // writes, so it needs whichever of them is the primary now.
            c.servers = workstation.servers;
            c.host = c.servers.first().host;
            c.port = c.servers.first().port;
            c.targetSession = QStringLiteral("read-write");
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
    // Reached only by a value that matches none of the cases above.
    return {};
}
