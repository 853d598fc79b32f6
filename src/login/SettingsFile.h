#pragma once
#include "Connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <stdexcept>

// The decoded connection settings. During the second stage of the login
// UserName and Password become the cashier's own SQL login.
struct TFirstConnectInfo {
    QString UserName;
    QString Password;
    QString Catalog;
    QString Server;
    bool operator==(const TFirstConnectInfo&) const = default;
};

// A settings file that cannot be read or written; the text names the file.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString& text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// Our shift of the stored texts, unless the workstation's INI file says otherwise.
constexpr int DefaultTextShift = 7;

// Stored texts keep every character code lowered by the shift (8-bit,
// wrapping); UnshiftText adds it back. Texts are taken as Windows-1251 bytes.
QByteArray UnshiftBytes(const QByteArray& bytes, int shift = DefaultTextShift);
QByteArray ShiftBytes(const QByteArray& bytes, int shift = DefaultTextShift);
QString UnshiftText(const QString& text, int shift = DefaultTextShift);
QString ShiftText(const QString& text, int shift = DefaultTextShift);

// Settings of this workstation, in the INI file beside the settings file
// ("ZKR.ini" beside "ZKR"); every key has a default.
struct WorkstationSettings {
    int shift = DefaultTextShift;                       // Settings/Shift
    QString odbcDriver = QStringLiteral("FreeTDS");     // Odbc/Driver
    int loginTimeoutSeconds = 15;                       // Odbc/LoginTimeout
    QString reportServer = QStringLiteral("http://localhost");  // Reports/Server
    bool markCopies = true;                             // Orders/MarkCopies
    // Database/Name: the database field in full when it is longer than the
    // settings file's 20 bytes (a SQLite file's path); it then stands for
    // the file's field. Empty: the file's field holds.
    QString databaseName;
    // Database/Servers: PostgreSQL's servers as "host:port,host:port…" (a
    // primary and its standbys, in the order to try); they stand for the
    // file's server field, which must then say "pg:". Empty: the file's.
    QList<ServerAddress> servers;

    static QString iniPathFor(const QString& settingsFile);
    // Defaults for a missing file or key; a shift outside 0..255 is an error.
    static WorkstationSettings read(const QString& settingsFile);
};

// The 84-byte settings file: login, password (20 bytes each), their two
// length bytes, server, database (20 bytes each), their two length bytes.
// Each text is stored shifted; only the first 84 bytes count.
class SettingsFile {
public:
    static constexpr int Size = 84;
    static constexpr int TextSize = 20;

    // Reads with the shift of the workstation's INI file.
    static TFirstConnectInfo read(const QString& path);
    static TFirstConnectInfo read(const QString& path, int shift);
    // Writes with mode 0600, creating the folder if needed. A text longer than
    // 20 bytes or with characters outside Windows-1251 is refused and nothing
    // is written.
    static void write(const QString& path, const TFirstConnectInfo& info);
    static void write(const QString& path, const TFirstConnectInfo& info, int shift);

    static TFirstConnectInfo decode(const QByteArray& bytes, const QString& path, int shift);
    static QByteArray encode(const TFirstConnectInfo& info, const QString& path, int shift);

    // Data/ZKR in the program's folder.
    static QString defaultPath();
    // Where the settings file is looked for, in order: "--settings FILE" (or
    // "--settings=FILE") in arguments, else the environment's ZKR_SETTINGS —
    // either of them alone; otherwise the user's file under the XDG config
    // folder (~/.config/zkr/ZKR), /etc/zkr/ZKR, then defaultPath().
    static QStringList searchPaths(const QStringList& arguments);
    // The first of searchPaths() that exists, else the last of them.
    static QString resolvePath(const QStringList& arguments);
    // As resolvePath(), but when no file exists throws an error that names
    // every place looked at.
    static QString locate(const QStringList& arguments);
};

// How to connect for these settings. The server field picks the backend:
// "sqlite" — the database field is a file, relative to the settings file's
// folder or absolute; "pg:HOST" or "pg:HOST:PORT" (HOST may be "[v6]" or a
// socket folder) — PostgreSQL; anything else — SQL Server through ODBC.
ConnectionInfo connectionInfoFor(const TFirstConnectInfo& info, const QString& settingsPath,
                                 const WorkstationSettings& workstation);
// "host:port,host:port…" (a host may be "[v6]" or a socket folder; no
// port: 5432). Throws SettingsError naming `where` for a wrong entry.
QList<ServerAddress> parseServerList(const QString& text, const QString& where);
// The same list written back ("host:port,…").
QString serverListText(const QList<ServerAddress>& servers);
// Readable name of the backend for messages.
QString backendName(Backend backend);
