#include "DriverErrors.h"
#include "Connection.h"

#include <QDir>
#include <QRegularExpression>
#include <libpq-fe.h>
#include <sqlite3.h>

namespace drivererrors {

namespace {

QString busyText() {
    return QStringLiteral("Другая касса сейчас записывает в базу данных. Подождите немного и нажмите ещё раз.");
}

QString tooLongText() {
    return QStringLiteral("Сервер прервал запрос: он выполнялся дольше, чем разрешено. "
                          "Повторите позже или сузьте условия поиска.");
}

// What a cashier reads for each class of failure.
const QString kForeignKey = QStringLiteral(
    "Запись не сохранена: она ссылается на запись, которой нет в базе данных, или на неё саму ссылаются "
    "другие записи.");
const QString kDuplicate = QStringLiteral("Запись не сохранена: такая запись уже есть в базе данных.");
const QString kCheck = QStringLiteral(
    "Запись не сохранена: база данных не допускает такого значения (сумма должна быть больше нуля, текст — "
    "не длиннее поля).");
const QString kNotNull = QStringLiteral("Запись не сохранена: не заполнено обязательное поле.");
const QString kTooLong = QStringLiteral("Запись не сохранена: текст длиннее, чем помещается в поле базы данных.");
const QString kBadValue = QStringLiteral(
    "Запись не сохранена: значение не подходит к полю базы данных (неверное число, дата или символ).");
const QString kDiskFull = QStringLiteral(
    "Запись не сохранена: на диске с базой данных нет места. Освободите место на диске и повторите.");
const QString kReadOnly = QStringLiteral(
    "Запись не сохранена: база данных открыта только для чтения (нет права записи в файл базы данных или в "
    "его папку).");
const QString kServerReadOnly = QStringLiteral(
    "Запись не сохранена: сервер базы данных сейчас принимает только чтение (резервный сервер).");
const QString kDamaged = QStringLiteral(
    "Файл базы данных повреждён: данные в нём нельзя прочитать или записать. Сообщите администратору: базу "
    "нужно восстановить из копии.");
const QString kIo = QStringLiteral(
    "Ошибка чтения или записи файла базы данных (диск или сеть). Запись могла не сохраниться: сообщите "
    "администратору.");
const QString kCantOpen = QStringLiteral("Не удаётся открыть файл базы данных.");
const QString kNoMemory = QStringLiteral("Не хватило памяти для работы с базой данных.");
const QString kRights = QStringLiteral("Нет прав на это действие в базе данных.");
const QString kConcurrent = QStringLiteral(
    "Другая касса в это же время изменила те же данные. Запись не сохранена: повторите.");
const QString kServerResources = QStringLiteral(
    "Серверу базы данных не хватает ресурсов (места на диске, памяти или подключений). Запись не сохранена: "
    "сообщите администратору.");
const QString kLostConnection = QStringLiteral(
    "Связь с сервером базы данных прервалась. Проверьте сеть и нажмите ещё раз.");
const QString kLoginRefused = QStringLiteral("Сервер базы данных не принял имя входа или пароль.");
const QString kGeneric = QStringLiteral("Ошибка базы данных: запрос не выполнен.");

bool hasCyrillic(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF)
            return true;
    return false;
}

// The driver's native codes: SQLSTATEs on PostgreSQL, server error numbers
// on SQL Server, several joined with ";".
QStringList nativeCodes(const QSqlError& e) {
    QStringList out;
    for (const QString& c : e.nativeErrorCode().split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << c.trimmed();
    return out;
}

DbError worded(const QString& text, const QSqlError& e, const QString& sql, DbErrorKind kind = DbErrorKind::Statement) {
    return DbError(text, sql, kind, originalText(e));
}

// Ours: kept as the server gave it.
// A message of ours as the cashier reads it: without the server's "ERROR:",
// the driver's bracketed names, the lines the server adds (CONTEXT, DETAIL,
// HINT) and the error code the driver appends; the whole stays the detail.
QString ourWords(const QString& original) {
    QString t = original;
    for (const QString& cut : {QStringLiteral("\nCONTEXT:"), QStringLiteral("\nDETAIL:"), QStringLiteral("\nHINT:"),
                               QStringLiteral("\n("), QStringLiteral("\r\nCONTEXT:")}) {
        const qsizetype at = t.indexOf(cut);
        if (at >= 0)
            t.truncate(at);
    }
    static const QRegularExpression odbc(QStringLiteral("^(\\[[^\\]]*\\])+\\s*"));
    static const QRegularExpression prefix(QStringLiteral("^\\s*(ERROR|ОШИБКА):\\s*"));
    static const QRegularExpression code(QStringLiteral("\\s*\\([0-9A-Z]{5}\\)\\s*$"));
    t.remove(odbc);
    t.remove(prefix);
    t.remove(code);
    t = t.trimmed();
    return t.isEmpty() ? original : t;
}

DbError asGiven(const QSqlError& e, const QString& sql) {
    return DbError(ourWords(originalText(e)), sql, DbErrorKind::Statement, originalText(e));
}

DbError sqliteError(const QSqlError& e, const QString& sql) {
    const int extended = e.nativeErrorCode().toInt();
    switch (extended & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return worded(busyText(), e, sql, DbErrorKind::Busy);
    case SQLITE_CONSTRAINT:
        switch (extended) {
        case SQLITE_CONSTRAINT_TRIGGER: return asGiven(e, sql);   // RAISE in our schema's triggers
        case SQLITE_CONSTRAINT_FOREIGNKEY: return worded(kForeignKey, e, sql);
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY: return worded(kDuplicate, e, sql);
        case SQLITE_CONSTRAINT_NOTNULL: return worded(kNotNull, e, sql);
        default: return worded(kCheck, e, sql);
        }
    case SQLITE_FULL: return worded(kDiskFull, e, sql);
    case SQLITE_READONLY:
        if (extended == SQLITE_READONLY_DBMOVED)
            return worded(fileLostText(QString()), e, sql, DbErrorKind::FileLost);
        return worded(kReadOnly, e, sql);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return worded(kDamaged, e, sql);
    case SQLITE_IOERR: return worded(kIo, e, sql);
    case SQLITE_CANTOPEN: return worded(kCantOpen, e, sql);
    case SQLITE_NOMEM: return worded(kNoMemory, e, sql);
    case SQLITE_TOOBIG: return worded(kTooLong, e, sql);
    case SQLITE_MISMATCH: return worded(kBadValue, e, sql);
    default:
        break;
    }
    return hasCyrillic(originalText(e)) ? asGiven(e, sql) : worded(kGeneric, e, sql);
}

DbError postgresError(const QSqlError& e, const QString& sql) {
    const QStringList codes = nativeCodes(e);
    auto has = [&](const char* code) { return codes.contains(QLatin1String(code)); };
    auto inClass = [&](const char* cls) {
        for (const QString& c : codes)
            if (c.startsWith(QLatin1String(cls)))
                return true;
        return false;
    };
    // The role's lock_timeout ran out (lock_not_available): another session
    // holds what this statement needs, as SQLite's busy file.
    if (has("55P03"))
        return worded(busyText(), e, sql, DbErrorKind::Busy);
    // statement_timeout (query_canceled).
    if (has("57014"))
        return worded(tooLongText(), e, sql);
    // Our functions' RAISE.
    if (has("P0001") || has("P0002"))
        return asGiven(e, sql);
    // Before the test for our words: the server quotes the row's values.
    if (has("23503"))
        return worded(kForeignKey, e, sql);
    if (has("23505") || has("23P01"))
        return worded(kDuplicate, e, sql);
    if (has("23502"))
        return worded(kNotNull, e, sql);
    if (inClass("23"))
        return worded(kCheck, e, sql);
    if (has("22001"))
        return worded(kTooLong, e, sql);
    if (inClass("22"))
        return worded(kBadValue, e, sql);
    if (has("25006"))
        return worded(kServerReadOnly, e, sql);
    if (has("40001") || has("40P01"))
        return worded(kConcurrent, e, sql);
    if (inClass("53"))
        return worded(kServerResources, e, sql);
    if (has("XX001") || has("XX002"))
        return worded(kDamaged, e, sql);
    if (inClass("58"))
        return worded(kIo, e, sql);
    // A message of ours with a class of its own (a refusal as 42501).
    if (hasCyrillic(originalText(e)))
        return asGiven(e, sql);
    if (has("42501"))
        return worded(kRights, e, sql);
    if (inClass("28"))
        return worded(kLoginRefused, e, sql);
    if (inClass("08") || has("57P01") || has("57P02") || has("57P03"))
        return worded(kLostConnection, e, sql, DbErrorKind::ConnectionLost);
    return worded(kGeneric, e, sql);
}

DbError sqlServerError(const QSqlError& e, const QString& sql) {
    const QStringList codes = nativeCodes(e);
    auto has = [&](const char* code) { return codes.contains(QLatin1String(code)); };
    // SET LOCK_TIMEOUT ran out.
    if (has("1222"))
        return worded(busyText(), e, sql, DbErrorKind::Busy);
    // RAISERROR and THROW of our procedures number their messages from 50000.
    for (const QString& c : codes)
        if (c.toInt() >= 50000)
            return asGiven(e, sql);
    if (hasCyrillic(originalText(e)))
        return asGiven(e, sql);
    if (has("547"))
        return worded(kForeignKey, e, sql);
    if (has("2627") || has("2601"))
        return worded(kDuplicate, e, sql);
    if (has("515"))
        return worded(kNotNull, e, sql);
    if (has("8152") || has("2628"))
        return worded(kTooLong, e, sql);
    if (has("245") || has("241") || has("242") || has("8114"))
        return worded(kBadValue, e, sql);
    if (has("1105") || has("9002"))
        return worded(kServerResources, e, sql);
    if (has("229") || has("230") || has("262"))
        return worded(kRights, e, sql);
    if (has("1205"))
        return worded(kConcurrent, e, sql);
    if (has("3906"))
        return worded(kServerReadOnly, e, sql);
    if (has("824") || has("823"))
        return worded(kDamaged, e, sql);
    return worded(kGeneric, e, sql);
}

QString serverName(const QString& h, int port) {
    const QString host = h.startsWith(QLatin1Char('/')) ? QStringLiteral("localhost") : h;
    return port > 0 ? QStringLiteral("%1:%2").arg(host).arg(port) : host;
}

QString serverName(const ConnectionInfo& info) {
    if (info.servers.isEmpty())
        return serverName(info.host, info.port);
    QStringList names;
    for (const ServerAddress& s : info.servers)
        names << serverName(s.host, s.port > 0 ? s.port : 5432);
    return names.join(QStringLiteral(", "));
}

// Several servers, each answering, none of the kind asked for: the primary
// is gone and no standby has been promoted yet (or only standbys are named).
bool noneOfTheKindAsked(const ConnectionInfo& info) {
    if (info.servers.isEmpty() || info.targetSession.isEmpty())
        return false;
    QStringList hosts, ports;
    for (const ServerAddress& s : info.servers) {
        hosts << s.host;
        ports << QString::number(s.port > 0 ? s.port : 5432);
    }
    const QByteArray h = hosts.join(QLatin1Char(',')).toUtf8(), p = ports.join(QLatin1Char(',')).toUtf8(),
                     db = info.database.toUtf8(), user = info.userName.toUtf8(), pw = info.password.toUtf8(),
                     timeout = QByteArray::number(qMax(1, info.loginTimeoutSeconds));
    const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout", nullptr};
    const char* values[] = {h.constData(), p.constData(), db.constData(), user.constData(), pw.constData(),
                            timeout.constData(), nullptr};
    PGconn* any = PQconnectdbParams(keys, values, 0);
    const bool ok = PQstatus(any) == CONNECTION_OK;
    PQfinish(any);
    return ok;
}

} // namespace

QString originalText(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.driverText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

DbError statementError(Backend backend, const QSqlError& e, const QString& sql) {
    switch (backend) {
    case Backend::SQLite: return sqliteError(e, sql);
    case Backend::PostgreSQL: return postgresError(e, sql);
    case Backend::SqlServer: return sqlServerError(e, sql);
    }
    return worded(kGeneric, e, sql);
}

DbError openError(const ConnectionInfo& info, const QSqlError& e) {
    switch (info.backend) {
    case Backend::SQLite: {
        const DbError d = sqliteError(e, {});
        return DbError(QStringLiteral("%1 (%2)").arg(d.text(), QDir::toNativeSeparators(info.database)), {},
                       DbErrorKind::Statement, d.detail());
    }
    case Backend::PostgreSQL: {
        // Asked without logging in: is anybody there at all?
        const QString name = serverName(info);
        QByteArray host = info.host.toUtf8();
        QByteArray port = QByteArray::number(info.port > 0 ? info.port : 5432);
        if (!info.servers.isEmpty()) {
            QStringList hosts, ports;
            for (const ServerAddress& s : info.servers) {
                hosts << s.host;
                ports << QString::number(s.port > 0 ? s.port : 5432);
            }
            host = hosts.join(QLatin1Char(',')).toUtf8();
            port = ports.join(QLatin1Char(',')).toUtf8();
        }
        const QByteArray db = info.database.toUtf8();
        const QByteArray timeout = QByteArray::number(qMax(1, info.loginTimeoutSeconds));
        const char* keys[] = {"host", "port", "dbname", "connect_timeout", nullptr};
        const char* values[] = {host.constData(), port.constData(), db.constData(), timeout.constData(), nullptr};
        switch (PQpingParams(keys, values, 0)) {
        case PQPING_OK:
            if (noneOfTheKindAsked(info))
                return DbError(info.targetSession == QLatin1String("read-write")
                                   ? QStringLiteral("Ни один из серверов базы данных (%1) сейчас не принимает записи: "
                                                    "основной сервер недоступен, а резервный ещё не стал основным. "
                                                    "Сообщите администратору и повторите позже.").arg(name)
                                   : QStringLiteral("Ни один из серверов базы данных (%1) не подходит для этого "
                                                    "подключения.").arg(name),
                               {}, DbErrorKind::ConnectionLost, originalText(e));
            return DbError(QStringLiteral("Сервер базы данных %1 не принял подключение к базе «%2»: неверное имя "
                                          "входа или пароль, или нет права подключаться к этой базе.")
                               .arg(name, info.database),
                           {}, DbErrorKind::Statement, originalText(e));
        case PQPING_REJECT:
            return DbError(QStringLiteral("Сервер базы данных %1 сейчас не принимает подключений (запускается или "
                                          "останавливается). Повторите позже.")
                               .arg(name),
                           {}, DbErrorKind::ConnectionLost, originalText(e));
        case PQPING_NO_ATTEMPT:
            return DbError(QStringLiteral("Неверные параметры подключения к серверу базы данных %1: проверьте файл "
                                          "настроек.")
                               .arg(name),
                           {}, DbErrorKind::Statement, originalText(e));
        case PQPING_NO_RESPONSE:
        default:
            return DbError(QStringLiteral("Нет связи с сервером базы данных %1: сервер не отвечает или не запущен. "
                                          "Проверьте сеть и повторите.")
                               .arg(name),
                           {}, DbErrorKind::ConnectionLost, originalText(e));
        }
    }
    case Backend::SqlServer:
        return DbError(QStringLiteral("Не удалось подключиться к серверу базы данных %1: сервер не отвечает или не "
                                      "принял имя входа и пароль. Проверьте сеть и файл настроек.")
                           .arg(serverName(info)),
                       {}, DbErrorKind::ConnectionLost, originalText(e));
    }
    return DbError(kGeneric, {}, DbErrorKind::Statement, originalText(e));
}

DbError reconnectError(const QSqlError& e) {
    return DbError(QStringLiteral("Нет связи с сервером базы данных.\nПроверьте сеть и нажмите ещё раз."), {},
                   DbErrorKind::ConnectionLost, originalText(e));
}

QString controlCharacterProblem(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r')
            continue;
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("В тексте есть управляющий символ (код %1): такой символ нельзя записать в базу "
                                  "данных. Уберите его (он мог попасть при вставке из другой программы) и повторите.")
                .arg(QStringLiteral("U+%1").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper());
    }
    return {};
}

QString fileLostText(const QString& file) {
    const QString which = file.isEmpty() ? QString() : QStringLiteral(" «%1»").arg(QDir::toNativeSeparators(file));
    return QStringLiteral("Файл базы данных%1 удалён, перемещён или заменён другим, пока касса работала. Запись не "
                          "сохранена, и дальше записывать нельзя: закройте программу и сообщите администратору.")
        .arg(which);
}

} // namespace drivererrors
