// zkr-admin: sets up and runs a cash desk's database without SQL.
#include "Admin.h"
#include "Backup.h"
#include "EmbeddedDatabase.h"
#include "Import.h"
#include "Standby.h"
#include "LoginProcedures.h"
#include "SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// One stream for all output to stdout, so its text keeps its order. QTextStream buffers, so text
// may not appear until a flush; main flushes at the end.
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

const char* kHelp =
    "zkr-admin — база данных кассы без SQL.\n"
    "\n"
    "Использование:\n"
    "  zkr-admin init ПАПКА [--desk НАЗВАНИЕ] [--institution НАЗВАНИЕ] [--accountant \"Фамилия И.О.\"]\n"
    "                 [--cashier \"Фамилия И.О.\"] [--head \"Фамилия И.О.\"]\n"
    "      новая база SQLite ПАПКА/zkr.sqlite с первой кассой и файл настроек ПАПКА/ZKR\n"
    "  zkr-admin init --pg ХОСТ:ПОРТ/БАЗА [ПАПКА] [те же ключи] [--tech-login ЛОГИН]\n"
    "      схема, первая касса, группы zkr_gate и zkr_cashier и технический логин в PostgreSQL\n"
    "      (база создаётся, если её нет); с ПАПКОЙ — и файл настроек ПАПКА/ZKR\n"
    "  zkr-admin [ГДЕ] user add ЛОГИН --name \"Фамилия И.О.\" --desk N [--terminal] [--senior]\n"
    "  zkr-admin [ГДЕ] user password ЛОГИН\n"
    "  zkr-admin [ГДЕ] user hide ЛОГИН\n"
    "  zkr-admin [ГДЕ] user list\n"
    "      кассиры: пароль не короче 6 символов (латинские буквы, цифры, «_»), хранится только\n"
    "      его MD5; заданный администратором пароль кассир меняет при первом входе, дальше —\n"
    "      каждые 90 дней. На PostgreSQL у кассира своя роль в группе zkr_cashier.\n"
    "      --senior — главный бухгалтер: открывает закрытые дни (на PostgreSQL — и группа zkr_senior).\n"
    "  zkr-admin [ГДЕ] desk add НАЗВАНИЕ --cashier \"Фамилия И.О.\" --accountant \"Фамилия И.О.\"\n"
    "                 [--head \"Фамилия И.О.\"]\n"
    "  zkr-admin [ГДЕ] desk list\n"
    "  zkr-admin [ГДЕ] ledger-accounts [--cash СЧЁТ] [--terminal СЧЁТ] [--bank СЧЁТ]\n"
    "      счета для проводок бухгалтерии: касса, транзитный счёт оплат по терминалу и банк\n"
    "      (безналичные); без ключей — показывает заданные\n"
    "  zkr-admin [ГДЕ] backup ФАЙЛ [--force]\n"
    "      копия базы SQLite (можно во время работы кассиров), проверенная PRAGMA integrity_check:\n"
    "      повреждённую базу не копирует; существующий ФАЙЛ заменяет только с --force\n"
    "  zkr-admin [ГДЕ] restore ФАЙЛ [--force]\n"
    "      проверяет копию и восстанавливает базу SQLite из неё, когда базу не открыло ни одно\n"
    "      рабочее место; копию другого учреждения или кассы — только с --force; говорит, сколько\n"
    "      ордеров текущей базы нет в копии; прежний файл остаётся рядом (.before-restore-ДАТА)\n"
    "  zkr-admin [ГДЕ] import ВИД ФАЙЛ [--dry-run]\n"
    "      справочники и люди из файлов CSV (UTF-8 или Windows-1251, «;» или «,») и .xlsx, одной\n"
    "      транзакцией: при ошибке в любой строке не записывается ничего, ошибки — по строкам;\n"
    "      --dry-run только проверяет. Повторная загрузка обновляет записанное (людей — по ПИН).\n"
    "  zkr-admin import ВИД --template ФАЙЛ.csv   пустой шаблон вида (строка заголовков)\n"
    "      виды по порядку загрузки: paytypes faculties years specialities groups prices\n"
    "      targets defaults students applicants listeners employees (zkr-admin import --help)\n"
    "  zkr-admin [ГДЕ] standby check\n"
    "      основной и резервный серверы PostgreSQL (--pg ХОСТ:ПОРТ,ХОСТ:ПОРТ/БАЗА или Database/Servers\n"
    "      рядом с файлом настроек): кто основной, отставание, синхронна ли фиксация; код 0 — только\n"
    "      когда резервный получает WAL и синхронен\n"
    "  zkr-admin migrate --from ФАЙЛ.sqlite --to ХОСТ:ПОРТ/БАЗА\n"
    "      переносит все таблицы в пустую базу PostgreSQL после init --pg одной транзакцией,\n"
    "      сверяет число строк и контрольную сумму каждой таблицы\n"
    "\n"
    "ГДЕ — база, с которой работать:\n"
    "  --db ФАЙЛ.sqlite | --pg ХОСТ:ПОРТ[,ХОСТ:ПОРТ…]/БАЗА | --settings ФАЙЛ\n"
    "  без них — файл настроек рабочего места (ZKR_SETTINGS, ~/.config/zkr/ZKR, /etc/zkr/ZKR,\n"
    "  Data/ZKR в папке программы). На PostgreSQL zkr-admin подключается администратором:\n"
    "  ZKR_PG_USER или PGUSER (по умолчанию postgres), пароль PGPASSWORD.\n"
    "  --schema ПАПКА — папка сценариев схемы (по умолчанию share/zkr-kassa/schema).\n"
    "\n"
    "Пароль спрашивается дважды на терминале или читается одной строкой со стандартного ввода;\n"
    "в командной строке его не задают.\n"
    "Коды выхода: 0 — выполнено, 1 — не удалось, 2 — неверные параметры.\n";

// Reports a mistake in the arguments: the Input kind makes main return 2 instead of 1. As it never
// returns, callers can go on as if the check had passed, and runCommand can end with it without a
// return value.
[[noreturn]] void wrong(const QString& text) { throw AdminError(AdminError::Input, text); }

// Options with values and flags, taken out of the argument list.
struct Args {
    // Command words count too: "user add petrov --desk 2" gives user, add, petrov here and
    // "--desk" → "2" in values. Keys keep their dashes.
    QStringList positional;
    QHash<QString, QString> values;
    QSet<QString> flags;
};

Args parse(const QStringList& raw)
{
    static const QSet<QString> withValue = {"--db", "--pg", "--settings", "--schema", "--desk", "--institution",
                                            "--accountant", "--cashier", "--head", "--tech-login", "--name",
                                            "--from", "--to", "--template", "--cash", "--bank"};
    static const QSet<QString> flags = {"--terminal", "--senior", "--force", "--dry-run", "--help", "-h"};
    // ledger-accounts --terminal names an account; elsewhere it is the right.
    const bool accounts = raw.contains(QStringLiteral("ledger-accounts"));
    Args a;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QString& s = raw[i];
        if (accounts && s == QLatin1String("--terminal")) {
            if (i + 1 >= raw.size())
                wrong(QStringLiteral("После %1 нужно значение").arg(s));
            a.values[QStringLiteral("--terminal-account")] = raw[++i];
        } else if (withValue.contains(s)) {
            if (i + 1 >= raw.size())
                wrong(QStringLiteral("После %1 нужно значение").arg(s));
            if (a.values.contains(s))
                wrong(QStringLiteral("Ключ %1 задан дважды").arg(s));
            a.values[s] = raw[++i];
        } else if (flags.contains(s)) {
            a.flags.insert(s);
        } else if (s == QLatin1String("--password") || s.startsWith(QLatin1String("--password="))) {
            wrong(QStringLiteral("Пароль в командной строке не задают: его спросят или прочтут со стандартного ввода"));
        } else if (s.startsWith(QLatin1String("--"))) {
            wrong(QStringLiteral("Неизвестный ключ %1").arg(s));
        } else {
            a.positional << s;
        }
    }
    return a;
}

// Only the keys a command takes.
void allow(const Args& a, const QSet<QString>& keys)
{
    static const QSet<QString> global = {"--db", "--pg", "--settings", "--schema"};
    for (auto it = a.values.keyBegin(); it != a.values.keyEnd(); ++it)
        if (!keys.contains(*it) && !global.contains(*it))
            wrong(QStringLiteral("Ключ %1 здесь не применяется").arg(*it));
    for (const QString& flag :
         {QStringLiteral("--terminal"), QStringLiteral("--senior"), QStringLiteral("--force"), QStringLiteral("--dry-run")})
        if (a.flags.contains(flag) && !keys.contains(flag))
            wrong(QStringLiteral("Ключ %1 здесь не применяется").arg(flag));
}

// n includes the command words: "user add ЛОГИН" is 3, "desk list" is 2.
void argCount(const Args& a, qsizetype n, const QString& usage)
{
    if (a.positional.size() != n)
        wrong(QStringLiteral("Использование: zkr-admin %1").arg(usage));
}

// Reads one line from stdin, with the terminal's echo off unless echo is true. Input from a pipe
// or file leaves the terminal settings alone. An empty line gives an empty string; only end of
// input before any byte is an error.
QString readLine(bool echo)
{
    termios saved{};
    const bool tty = isatty(STDIN_FILENO);
    if (tty && !echo) {
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards what was typed before the prompt, so stray keys don't become
        // part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QByteArray line;
    char buf[256];
    bool any = false;
    // fgets delivers at most 255 bytes at a time, so a longer line arrives in pieces and is joined
    // until its newline. A last line without a newline ends the loop at end of input and is still
    // accepted.
    while (std::fgets(buf, sizeof buf, stdin)) {
        any = true;
        line += buf;
        if (line.endsWith('\n'))
            break;
    }
    // Restored before the check below can throw, or the shell would be left without echo. The
    // newline stands in for the Enter that wasn't shown.
    if (tty && !echo) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!any)
        wrong(QStringLiteral("Пароль не получен со стандартного ввода"));
    // Strips "\r\n" as well as "\n", so a password piped from a file with Windows line ends
    // matches the one typed by hand. Spaces are kept.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString askPassword()
{
    // Without a terminal there is nobody to prompt, so one line is read and not asked for again.
    if (!isatty(STDIN_FILENO))
        return readLine(false);
    // Prompts go to stderr, which keeps them out of redirected output. The flush is needed because
    // the stream would otherwise hold the text back while readLine waits for input.
    err() << "Пароль: ";
    err().flush();
    const QString first = readLine(false);
    err() << "Повторите пароль: ";
    err().flush();
    if (readLine(false) != first)
        wrong(QStringLiteral("Пароли не совпадают"));
    return first;
}

bool hasTarget(const Args& a)
{
    // The three bools add up as integers, and + binds tighter than >. The same sum in target,
    // compared with 1, finds a conflict.
    return a.values.contains("--db") + a.values.contains("--pg") + a.values.contains("--settings") > 0;
}

// The database to work on and, for SQLite, its file.
ConnectionInfo target(const Args& a, const QStringList& rawArguments)
{
    if (a.values.contains("--db") + a.values.contains("--pg") + a.values.contains("--settings") > 1)
        wrong(QStringLiteral("Задайте одно из --db, --pg, --settings"));
    if (a.values.contains("--db")) {
        ConnectionInfo c;
        c.backend = Backend::SQLite;
        c.database = QFileInfo(a.values["--db"]).absoluteFilePath();
        return c;
    }
    if (a.values.contains("--pg"))
        return admin::PgAddress::parse(a.values["--pg"]).adminInfo();
    const QString path = SettingsFile::locate(QStringList{rawArguments.value(0)}
                                              + (a.values.contains("--settings")
                                                     ? QStringList{"--settings", a.values["--settings"]}
                                                     : QStringList{}));
    const TFirstConnectInfo info = SettingsFile::read(path);
    ConnectionInfo c = connectionInfoFor(info, path, WorkstationSettings::read(path));
    if (c.backend == Backend::PostgreSQL) {
        admin::PgAddress p;
        p.host = c.host;
        p.port = c.port ? c.port : 5432;
        p.database = c.database;
        p.servers = c.servers;
        return p.adminInfo();
    }
    if (c.backend != Backend::SQLite)
        wrong(QStringLiteral("zkr-admin работает с SQLite и PostgreSQL; файл %1 указывает на SQL Server").arg(path));
    return c;
}

void openTarget(Connection& c, const ConnectionInfo& info)
{
    if (info.backend == Backend::SQLite) {
        if (!QFileInfo::exists(info.database))
            throw AdminError(AdminError::Failure, QStringLiteral("Нет файла базы данных \"%1\"").arg(info.database));
        // As the login window: a wrong file is told as such and left untouched.
        if (const QString problem = embeddedDatabaseProblem(info.database); !problem.isEmpty())
            throw AdminError(AdminError::Failure, problem);
    }
    c.open(info);
}

// Guards the commands that work on the database as a file. The command name is passed in only for
// the message.
QString sqliteFileOf(const ConnectionInfo& info, const QString& command)
{
    if (info.backend != Backend::SQLite)
        wrong(QStringLiteral("%1 — для встроенной базы SQLite; базу PostgreSQL копируют pg_dump").arg(command));
    return info.database;
}

QString kindNames()
{
    QStringList ids;
    for (const admin::ImportKind& k : admin::importKinds())
        ids << k.id;
    return ids.join(u' ');
}

int importCommand(const Args& a, const QStringList& raw)
{
    const QStringList& p = a.positional;
    allow(a, {"--template", "--dry-run"});
    const admin::ImportKind* kind = admin::importKind(p.value(1));
    if (!kind)
        wrong(QStringLiteral("%1 (виды: %2)")
                  .arg(p.size() < 2 ? QStringLiteral("Использование: zkr-admin import ВИД ФАЙЛ [--dry-run]")
                                    : QStringLiteral("Неизвестный вид «%1»").arg(p.value(1)),
                       kindNames()));
    if (a.values.contains("--template")) {
        if (p.size() != 2 || a.flags.contains("--dry-run") || hasTarget(a))
            wrong(QStringLiteral("Использование: zkr-admin import ВИД --template ФАЙЛ.csv"));
        admin::writeImportTemplate(*kind, a.values["--template"]);
        out() << "Шаблон «" << kind->title << "»: " << QDir::toNativeSeparators(a.values["--template"]) << "\n";
        return 0;
    }
    argCount(a, 3, QStringLiteral("import ВИД ФАЙЛ [--dry-run]"));
    const ConnectionInfo info = target(a, raw);
    Connection c;
    openTarget(c, info);
    // A large file takes a while: a terminal sees how far it got.
    const bool tty = isatty(STDERR_FILENO);
    const auto progress = [tty](qsizetype done, qsizetype total) {
        if (!tty)
            return;
        err() << "\rСтрок: " << done << " из " << total << (done == total ? "\r\033[K" : "");
        err().flush();
    };
    const bool dry = a.flags.contains("--dry-run");
    const admin::ImportResult r = admin::importFile(c, *kind, p[2], dry, admin::currentActor(), progress);
    for (const QString& line : admin::importReport(*kind, p[2], r, dry))
        out() << line << "\n";
    return r.problems.isEmpty() ? 0 : 2;
}

int runCommand(const Args& a, const QStringList& raw)
{
    const QStringList& p = a.positional;
    const QString cmd = p.value(0);
    const QString sub = p.value(1);
    if (cmd == QLatin1String("init")) {
        allow(a, {"--desk", "--institution", "--accountant", "--cashier", "--head", "--tech-login"});
        admin::InitOptions o;
        if (a.values.contains("--desk"))
            o.desk = a.values["--desk"];
        o.institution = a.values.value("--institution");
        o.accountant = a.values.value("--accountant");
        o.cashier = a.values.value("--cashier");
        o.head = a.values.value("--head");
        if (a.values.contains("--tech-login"))
            o.techLogin = a.values["--tech-login"];
        const QString schema = admin::schemaDir(a.values.value("--schema"));
        if (a.values.contains("--pg")) {
            if (p.size() > 2)
                wrong(QStringLiteral("Использование: zkr-admin init --pg ХОСТ:ПОРТ/БАЗА [ПАПКА]"));
            admin::initPostgres(admin::PgAddress::parse(a.values["--pg"]), p.value(1), o, schema, out());
        } else {
            if (a.values.contains("--db") || a.values.contains("--settings") || a.values.contains("--tech-login"))
                wrong(QStringLiteral("Использование: zkr-admin init ПАПКА | init --pg ХОСТ:ПОРТ/БАЗА [ПАПКА]"));
            argCount(a, 2, QStringLiteral("init ПАПКА"));
            admin::initSqlite(p[1], o, schema, out());
        }
        return 0;
    }
    if (cmd == QLatin1String("migrate")) {
        allow(a, {"--from", "--to"});
        if (p.size() != 1 || !a.values.contains("--from") || !a.values.contains("--to") || hasTarget(a))
            wrong(QStringLiteral("Использование: zkr-admin migrate --from ФАЙЛ.sqlite --to ХОСТ:ПОРТ/БАЗА"));
        if (const QString from = a.values["--from"]; QFileInfo::exists(from))
            if (const QString problem = embeddedDatabaseProblem(from, EmbeddedUse::Reading); !problem.isEmpty())
                wrong(problem);
        out() << QStringLiteral("%1 %2 %3  %4\n").arg(QStringLiteral("таблица"), -28).arg(QStringLiteral("SQLite"), 8)
                     .arg(QStringLiteral("PG"), 8).arg(QStringLiteral("контрольная сумма (MD5)"));
        const auto figures = admin::migrate(a.values["--from"], admin::PgAddress::parse(a.values["--to"]), out());
        qint64 rows = 0;
        for (const auto& f : figures)
            rows += f.targetRows;
        out() << "Перенесено таблиц: " << figures.size() << ", строк: " << rows << "; все суммы совпали.\n";
        return 0;
    }
    if (cmd == QLatin1String("backup") || cmd == QLatin1String("restore")) {
        allow(a, {"--force"});
        argCount(a, 2, cmd + QStringLiteral(" ФАЙЛ [--force]"));
        const QString db = sqliteFileOf(target(a, raw), cmd);
        const bool force = a.flags.contains("--force");
        if (cmd == QLatin1String("backup")) {
            if (const QString problem = embeddedDatabaseProblem(db, EmbeddedUse::Reading); !problem.isEmpty())
                throw AdminError(AdminError::Failure, problem);
            const backup::CopyResult r = backup::copyDatabase(db, p[1], backup::CopyOptions{force, backup::Check::Integrity});
            out() << "Копия: " << QDir::toNativeSeparators(p[1]) << "\n"
                  << QStringLiteral("Скопировано за %1 с, копия проверена (PRAGMA integrity_check) за %2 с.\n")
                         .arg(QString::number(r.copyMs / 1000.0, 'f', 1).replace(u'.', u','),
                              QString::number(r.checkMs / 1000.0, 'f', 1).replace(u'.', u','));
        } else {
            const backup::RestoreResult r = backup::restoreDatabase(
                p[1], db, admin::readScript(admin::schemaDir(a.values.value("--schema")), QStringLiteral("sqlite.sql")),
                force, out());
            out() << "Восстановлено: " << QDir::toNativeSeparators(db) << "\n";
            if (!r.kept.isEmpty())
                out() << "Прежний файл: " << QDir::toNativeSeparators(r.kept) << "\n";
        }
        return 0;
    }
    if (cmd == QLatin1String("import"))
        return importCommand(a, raw);
    if (cmd == QLatin1String("ledger-accounts")) {
        allow(a, {"--cash", "--terminal-account", "--bank"});
        argCount(a, 1, QStringLiteral("ledger-accounts [--cash СЧЁТ] [--terminal СЧЁТ] [--bank СЧЁТ]"));
        const ConnectionInfo info = target(a, raw);
        Connection c;
        openTarget(c, info);
        const admin::Actor actor = admin::currentActor();
        for (const auto& [key, kind] : {std::pair{"--cash", "cash"}, std::pair{"--terminal-account", "terminal"},
                                        std::pair{"--bank", "bank"}})
            if (a.values.contains(QString::fromLatin1(key)))
                admin::setLedgerAccount(c, QString::fromLatin1(kind), a.values.value(QString::fromLatin1(key)), actor);
        for (const QString& l : admin::listLedgerAccounts(c))
            out() << l << "\n";
        return 0;
    }
    if (cmd == QLatin1String("standby")) {
        allow(a, {});
        if (sub != QLatin1String("check") || p.size() != 2)
            wrong(QStringLiteral("Использование: zkr-admin [--pg ХОСТ:ПОРТ,ХОСТ:ПОРТ/БАЗА | --settings ФАЙЛ] standby check"));
        const ConnectionInfo info = target(a, raw);
        if (info.backend != Backend::PostgreSQL)
            wrong(QStringLiteral("standby check — для PostgreSQL; у встроенной базы SQLite резервного сервера нет"));
        const admin::StandbyState state = admin::checkStandby(admin::eachServer(info));
        for (const QString& line : state.lines)
            out() << line << "\n";
        return state.inSync ? 0 : 1;
    }
    if (cmd == QLatin1String("user") || cmd == QLatin1String("desk")) {
        const admin::Actor actor = admin::currentActor();
        if (cmd == QLatin1String("user") && sub == QLatin1String("add")) {
            allow(a, {"--name", "--desk", "--terminal", "--senior"});
            argCount(a, 3, QStringLiteral("user add ЛОГИН --name \"Фамилия И.О.\" --desk N [--terminal] [--senior]"));
            if (!a.values.contains("--name") || !a.values.contains("--desk"))
                wrong(QStringLiteral("user add требует --name \"Фамилия И.О.\" и --desk N"));
            bool ok = false;
            const int desk = a.values["--desk"].toInt(&ok);
            if (!ok || desk <= 0)
                wrong(QStringLiteral("Номер кассы \"%1\" — не целое положительное число").arg(a.values["--desk"]));
            // Everything that can be checked before the password is asked.
            for (const QString& problem : {admin::checkLogin(p[2]), admin::checkPersonName(a.values["--name"])})
                if (!problem.isEmpty())
                    wrong(problem);
            const ConnectionInfo info = target(a, raw);
            const QString password = askPassword();
            Connection c;
            openTarget(c, info);
            const int id = admin::addUser(c, p[2], a.values["--name"], desk, a.flags.contains("--terminal"), password, actor,
                                          a.flags.contains("--senior"));
            out() << "Добавлен пользователь " << p[2] << " (№ " << id << "); пароль меняется при первом входе.\n";
            return 0;
        }
        if (cmd == QLatin1String("user") && (sub == QLatin1String("password") || sub == QLatin1String("hide"))) {
            allow(a, {});
            argCount(a, 3, QStringLiteral("user %1 ЛОГИН").arg(sub));
            const ConnectionInfo info = target(a, raw);
            Connection c;
            openTarget(c, info);
            if (sub == QLatin1String("password")) {
                const QString password = askPassword();
                admin::setPassword(c, p[2], password, actor);
                out() << "Пароль пользователя " << p[2] << " задан; он меняется при первом входе.\n";
            } else {
                admin::hideUser(c, p[2], actor);
                out() << "Пользователь " << p[2] << " скрыт и больше не войдёт.\n";
            }
            return 0;
        }
        if (cmd == QLatin1String("desk") && sub == QLatin1String("add")) {
            allow(a, {"--cashier", "--accountant", "--head"});
            argCount(a, 3, QStringLiteral("desk add НАЗВАНИЕ --cashier \"Фамилия И.О.\" --accountant \"Фамилия И.О.\""));
            if (!a.values.contains("--cashier") || !a.values.contains("--accountant"))
                wrong(QStringLiteral("desk add требует --cashier и --accountant"));
            const ConnectionInfo info = target(a, raw);
            Connection c;
            openTarget(c, info);
            const int id = admin::addDesk(c, p[2], a.values["--cashier"], a.values["--accountant"],
                                          a.values.value("--head"), actor);
            out() << "Добавлена касса № " << id << ": " << p[2] << "\n";
            return 0;
        }
        if (sub == QLatin1String("list")) {
            allow(a, {});
            argCount(a, 2, cmd + QStringLiteral(" list"));
            const ConnectionInfo info = target(a, raw);
            Connection c;
            openTarget(c, info);
            const QStringList lines = cmd == QLatin1String("user") ? admin::listUsers(c) : admin::listDesks(c);
            for (const QString& l : lines)
                out() << l << "\n";
            return 0;
        }
    }
    wrong(cmd.isEmpty() ? QStringLiteral("Не задана команда (zkr-admin --help)")
                        : QStringLiteral("Неизвестная команда \"%1\" (zkr-admin --help)").arg(p.join(u' ')));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    installLoginProcedures();
    const QStringList raw = app.arguments();
    int rc = 1;
    try {
        const Args a = parse(raw.mid(1));
        if (a.flags.contains("--help") || a.flags.contains("-h")) {
            out() << kHelp;
            if (a.positional.value(0) == QLatin1String("import"))
                out() << "\nВиды импорта, их столбцы (* — обязательные) и что к ним нужно:\n" << admin::importKindsHelp();
            rc = 0;
        } else {
            rc = runCommand(a, raw);
        }
    } catch (const AdminError& e) {
        err() << "zkr-admin: " << e.text() << "\n";
        rc = e.kind() == AdminError::Input ? 2 : 1;
    } catch (const SettingsError& e) {
        err() << "zkr-admin: " << e.text() << "\n";
    } catch (const BackupError& e) {
        err() << "zkr-admin: " << e.text() << "\n";
        rc = e.kind() == BackupError::Refused ? 2 : 1;
    } catch (const DbError& e) {
        err() << "zkr-admin: " << e.text() << "\n";
    } catch (const std::exception& e) {
        err() << "zkr-admin: " << QString::fromUtf8(e.what()) << "\n";
    }
    out().flush();
    err().flush();
    return rc;
}
