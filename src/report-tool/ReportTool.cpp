#include "ReportTool.h"

#include "BankCommands.h"
#include "CashBook.h"
#include "CashBookReports.h"
#include "Connection.h"
#include "EmbeddedDatabase.h"
#include "Host.h"
#include "Ledger.h"
#include "LoginProcedures.h"
#include "OfficeReport.h"
#include "OrderProof.h"
#include "OrderReprint.h"
#include "PasswordDigest.h"
#include "ServerProcedures.h"
#include "SettingsFile.h"
#include "XlsxTableWriter.h"

#include <QHash>
#include <QTextStream>
#include <tuple>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace reporttool {

namespace {

// Compared with column 5 of the GET_USER answer: a server that asks for 8 lets this tool in, one
// that asks for 9 refuses it.
constexpr int kProgramVersion = 8;

const QString kUsage = QStringLiteral(
    "Использование: zkr-report [--settings ФАЙЛ] [--standby] --login ЛОГИН КОМАНДА [параметры] --pdf ФАЙЛ.pdf\n"
    "Пароль читается со стандартного ввода. Таблицы пишутся в --pdf, --csv и --xlsx (хотя бы в один из них).\n"
    "--standby: отчёт читается с резервного сервера PostgreSQL (Database/Servers в настройках рабочего места),\n"
    "  если он отвечает, иначе с основного; только cashbook, register, totals, gaps, debtors, card.\n"
    "  cashbook --date ДД.ММ.ГГГГ\n"
    "  register --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ [--csv ФАЙЛ.csv] [--xlsx ФАЙЛ.xlsx]\n"
    "  totals   --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ [--csv ФАЙЛ.csv] [--xlsx ФАЙЛ.xlsx]\n"
    "  gaps     --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ [--csv ФАЙЛ.csv] [--xlsx ФАЙЛ.xlsx]\n"
    "  debtors  --year НАЗВАНИЕ [--faculty КОД] [--csv ФАЙЛ.csv] [--xlsx ФАЙЛ.xlsx]\n"
    "  office   --date ДД.ММ.ГГГГ | --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ [--csv ФАЙЛ.csv] [--xlsx ФАЙЛ.xlsx]\n"
    "           (сводка по кассам; код выхода 1, пока не закрыт какой-нибудь день периода)\n"
    "  ledger   --date ДД.ММ.ГГГГ | --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ --csv ФАЙЛ.csv | --xlsx ФАЙЛ.xlsx [--again]\n"
    "           (проводки для бухгалтерии; выгруженный день — ещё раз только с --again; без --pdf)\n"
    "  card     --student КОД [--movement]\n"
    "  order    --payment КОД | --expense КОД\n"
    "  verify   \"ТЕКСТ\"  (текст QR-кода ордера; без --pdf)\n"
    "  bank-import ФАЙЛ [--format camt|mt940|1c|csv] [--bank БАНК]  (выписка банка; без --pdf)\n"
    "  reconcile --from ДД.ММ.ГГГГ --to ДД.ММ.ГГГГ [--desk КАССА] [--csv ФАЙЛ.csv] [--xlsx ФАЙЛ.xlsx]  (сверка терминала; без --pdf)\n"
    "  bank-pending [--csv ФАЙЛ.csv]  (оплаты студентов из банка, ждущие подтверждения; без --pdf)\n"
    "Коды выхода verify: 0 — ордер подлинный, 6 — ордер изменён (на бумаге или после печати), 7 — ордер неизвестен.\n"
    "Коды выхода bank-import: 0 — загружено, 8 — файл не принят. reconcile: 0 — всё сверено, 9 — есть несверенное.\n"
    "ledger: 10 — выгрузка не сделана (нет права, не задан счёт, день уже выгружен).");

// Thrown by value to leave any depth of the command with an exit code and a message. It is not a
// std::exception, so run needs a handler of its own for it.
struct Failure {
    int code;
    QString text;
};

// A missing option and an impossible date both end as Usage. For example, 31.02.2024 has the right
// form but gives an invalid QDate and is refused.
QDate dateOption(const QHash<QString, QString>& o, const QString& name)
{
    if (!o.contains(name))
        throw Failure{Usage, QStringLiteral("Не указан параметр --%1.").arg(name)};
    const QDate d = QDate::fromString(o.value(name), QStringLiteral("dd.MM.yyyy"));
    if (!d.isValid())
        throw Failure{Usage, QStringLiteral("Неверная дата \"%1\": нужна дата вида ДД.ММ.ГГГГ.").arg(o.value(name))};
    return d;
}

} // namespace

// Two stages, as in the login window: the technical login may only run
// GET_USER; the answer names the cashier's own SQL login.
int logIn(Connection& con, const QString& settingsPath, const QString& login, const QString& password, bool standby)
{
    const WorkstationSettings ws = WorkstationSettings::read(settingsPath);
    TFirstConnectInfo info = SettingsFile::read(settingsPath, ws.shift);
    const ConnectionInfo technical = connectionInfoFor(info, settingsPath, ws);
    // As the login window: a wrong file is told as such and left untouched.
    if (SqlDialect::behaviourOf(technical.backend).fileDatabase)
        if (const QString problem = embeddedDatabaseProblem(technical.database); !problem.isEmpty())
            throw Failure{DatabaseError, problem};
    try {
        con.open(technical);
    } catch (const DbError& e) {
        QString text = e.text();
        if (!info.UserName.isEmpty())
            text.remove(info.UserName);
        throw Failure{DatabaseError, QStringLiteral("Нет соединения с базой данных: ") + text};
    }
    QVariantList row;
    try {
        row = con.procedures().getUser({login, PasswordDigest(password), QVariant(QMetaType(QMetaType::QString)),
                                        QStringLiteral("ZKR 10"), Host::instance().localIpAddress(),
                                        Host::instance().computerName().left(255), login, QStringLiteral("0"),
                                        QStringLiteral("4")});
    } catch (const DbError& e) {
        // Not a refusal: the login could not be checked at all.
        if (e.kind() == DbErrorKind::Busy)
            throw Failure{DatabaseError, QStringLiteral("База данных занята: другая касса сейчас записывает в неё, "
                                                        "вход не проверен. Повторите немного позже.")};
        throw Failure{DatabaseError, QStringLiteral("Вход не проверен: ") + e.text()};
    }
    if (row.size() < 6)
        throw Failure{LoginRefused, QStringLiteral("Неверно ввели логин или пароль.")};
    if (row.value(5).toInt() > kProgramVersion)
        throw Failure{LoginRefused, QStringLiteral("Скачайте новую версию с портала ZKR !")};
    if (!row.value(4).toString().isEmpty())
        throw Failure{LoginRefused, row.value(4).toString()};
    if (row.value(3).toInt() < 0)
        throw Failure{LoginRefused, QStringLiteral("Срок действия пароля истёк: смените пароль в окне входа.")};
    info.UserName = UnshiftText(row.value(0).toString(), ws.shift);
    info.Password = UnshiftText(row.value(1).toString(), ws.shift);
    const int userId = row.value(2).toInt();
    con.close();
    // The login itself is written down on the primary (GET_USER logs every
    // attempt); only the report's reading goes to a standby.
    ConnectionInfo cashier = connectionInfoFor(info, settingsPath, ws);
    if (standby)
        cashier.targetSession = QStringLiteral("prefer-standby");
    try {
        con.open(cashier);
    } catch (const DbError& e) {
        throw Failure{LoginRefused, e.text()};
    }
    for (const QString& statement : con.dialect().sessionSetup())
        con.exec(statement);
    return userId;
}

namespace {

// Every table goes out the same way: each of --csv, --xlsx and --pdf given.
void writeOutputs(const TableDocument& doc, const QHash<QString, QString>& o)
{
    if (o.contains(QStringLiteral("csv")) && !writeCsv(doc.csvRows(), o.value(QStringLiteral("csv"))))
        throw Failure{WriteFailed, QStringLiteral("Не удалось записать файл %1").arg(o.value(QStringLiteral("csv")))};
    if (o.contains(QStringLiteral("xlsx")) && !writeTableXlsx(doc, o.value(QStringLiteral("xlsx"))))
        throw Failure{WriteFailed, QStringLiteral("Не удалось записать файл %1").arg(o.value(QStringLiteral("xlsx")))};
    if (o.contains(QStringLiteral("pdf")) && !writePagesToPdf(doc.pages(), o.value(QStringLiteral("pdf"))))
        throw Failure{WriteFailed, QStringLiteral("Не удалось записать файл %1").arg(o.value(QStringLiteral("pdf")))};
}

// --date D, or --from and --to.
QPair<QDate, QDate> periodOption(const QHash<QString, QString>& o)
{
    if (o.contains(QStringLiteral("date"))) {
        if (o.contains(QStringLiteral("from")) || o.contains(QStringLiteral("to")))
            throw Failure{Usage, QStringLiteral("Укажите либо --date, либо --from и --to.")};
        const QDate d = dateOption(o, QStringLiteral("date"));
        return {d, d};
    }
    const QDate from = dateOption(o, QStringLiteral("from")), to = dateOption(o, QStringLiteral("to"));
    if (to < from)
        throw Failure{Usage, QStringLiteral("Дата --to раньше даты --from.")};
    return {from, to};
}

// The ledger of the range: refused to anyone but the chief accountant, and
// for a day exported before unless `again` (then what changed is told).
void runLedger(Connection& con, const QString& login, const QDate& from, const QDate& to, bool again,
               const QHash<QString, QString>& o, QTextStream& out)
{
    if (!CashBook(con).isSenior(login))
        throw Failure{LedgerRefused, QStringLiteral("Проводки для бухгалтерии выгружает главный бухгалтер.")};
    Ledger ledger(con);
    QList<LedgerEntry> entries;
    try {
        entries = ledger.entries(visibleDesks(con, login), from, to);
    } catch (const CashBookError& e) {
        throw Failure{LedgerRefused, e.text()};
    }
    QList<QDate> days;
    for (QDate d = from; d <= to; d = d.addDays(1))
        days << d;
    QStringList refused;
    for (const QDate& d : days) {
        const auto last = ledger.lastExport(d);
        if (!last)
            continue;
        const QString when = QStringLiteral("%1 выгружен %2, %3 (версия %4)")
                                 .arg(d.toString(QStringLiteral("dd.MM.yyyy")), last->at.toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                      last->by)
                                 .arg(last->version);
        if (!again) {
            refused << QStringLiteral("День ") + when + QLatin1Char('.');
            continue;
        }
        const QStringList changes = ledger.changesSince(d, entries);
        out << QStringLiteral("День ") << when << QStringLiteral("; с тех пор ")
            << (changes.isEmpty() ? QStringLiteral("ничего не изменилось.") : QStringLiteral("изменилось:")) << Qt::endl;
        for (const QString& c : changes)
            out << QStringLiteral("  ") << c << Qt::endl;
    }
    if (!refused.isEmpty())
        throw Failure{LedgerRefused, refused.join(QLatin1Char('\n'))
                                         + QStringLiteral("\nПовторная выгрузка — с --again. Ничего не записано.")};
    writeOutputs(ledgerTable(from, to, entries), o);
    QList<QDate> marked;
    for (const QDate& d : days)
        marked << d;
    try {
        ledger.markExported(marked, entries, login);
    } catch (const DbError& e) {
        throw Failure{LedgerRefused, QStringLiteral("Файл записан, но выгрузка не отмечена: ") + e.text()};
    }
    qint64 in = 0, outSum = 0;
    for (const LedgerEntry& e : entries)
        (e.receipt ? in : outSum) += e.amount;
    out << QStringLiteral("Проводок: %1; приход %2, расход %3, оборот %4.")
               .arg(entries.size())
               .arg(formatTyiyn(in), formatTyiyn(outSum), formatTyiyn(in + outSum))
        << Qt::endl;
}

// How far a long report has come, on the terminal only: a file or pipe
// that stderr goes to gets messages, not a running count.
ReportProgress terminalProgress()
{
    if (!isatty(STDERR_FILENO))
        return {};
    return [](qint64 rows, qint64 total) {
        if (total >= 0)
            std::fprintf(stderr, "\rСтрок: %lld из %lld", static_cast<long long>(rows), static_cast<long long>(total));
        else
            std::fprintf(stderr, "\rСтрок: %lld", static_cast<long long>(rows));
        std::fflush(stderr);
        return true;
    };
}

// A long table read and written as it comes: PDF pages and CSV rows go
// out together, each file put in place only when it is whole.
void streamOutputs(const std::function<StreamEnd(TableSink&, const ReportProgress&)>& produce,
                   const QHash<QString, QString>& o)
{
    TableSinks sinks;
    std::unique_ptr<CsvTableSink> csv;
    if (o.contains(QStringLiteral("csv"))) {
        csv = std::make_unique<CsvTableSink>(o.value(QStringLiteral("csv")));
        sinks.add(csv.get());
    }
    std::unique_ptr<XlsxTableSink> xlsx;
    if (o.contains(QStringLiteral("xlsx"))) {
        xlsx = std::make_unique<XlsxTableSink>(o.value(QStringLiteral("xlsx")));
        sinks.add(xlsx.get());
    }
    std::unique_ptr<PdfTableSink> pdf;
    if (o.contains(QStringLiteral("pdf"))) {
        pdf = std::make_unique<PdfTableSink>(o.value(QStringLiteral("pdf")));
        sinks.add(pdf.get());
    }
    const ReportProgress progress = terminalProgress();
    const StreamEnd end = produce(sinks, progress);
    if (progress)
        std::fprintf(stderr, "\n");
    if (end != StreamEnd::Done)
        throw Failure{WriteFailed, QStringLiteral("Не удалось записать файл %1").arg(sinks.failedTarget())};
}

int runCommand(const QStringList& args, QTextStream& in, QTextStream& out)
{
    QHash<QString, QString> o;
    QString command;
    QString verifyText;
    bool hasVerifyText = false;
    static const QStringList valued{QStringLiteral("settings"), QStringLiteral("login"), QStringLiteral("pdf"),
                                    QStringLiteral("csv"), QStringLiteral("date"), QStringLiteral("from"),
                                    QStringLiteral("to"), QStringLiteral("year"), QStringLiteral("faculty"),
                                    QStringLiteral("student"), QStringLiteral("payment"), QStringLiteral("expense"),
                                    QStringLiteral("format"), QStringLiteral("bank"), QStringLiteral("desk"),
                                    QStringLiteral("xlsx")};
    static const QStringList flags{QStringLiteral("movement"), QStringLiteral("again"), QStringLiteral("standby")};
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        if (a.startsWith(QLatin1String("--"))) {
            QString name = a.mid(2), value;
            const int eq = int(name.indexOf(QLatin1Char('=')));
            if (eq > 0) {
                value = name.mid(eq + 1);
                name = name.left(eq);
            } else if (valued.contains(name)) {
                if (i + 1 >= args.size())
                    throw Failure{Usage, QStringLiteral("Не задано значение параметра --%1.").arg(name)};
                value = args[++i];
            }
            if (!valued.contains(name) && !flags.contains(name))
                throw Failure{Usage, QStringLiteral("Неизвестный параметр %1.\n").arg(a) + kUsage};
            o.insert(name, value);
        } else if (command.isEmpty()) {
            command = a;
        } else if ((command == QLatin1String("verify") || command == QLatin1String("bank-import")) && !hasVerifyText) {
            verifyText = a;
            hasVerifyText = true;
        } else {
            throw Failure{Usage, QStringLiteral("Лишний аргумент %1.\n").arg(a) + kUsage};
        }
    }
    static const QStringList commands{QStringLiteral("cashbook"), QStringLiteral("register"), QStringLiteral("totals"),
                                      QStringLiteral("gaps"), QStringLiteral("debtors"), QStringLiteral("card"),
                                      QStringLiteral("order"), QStringLiteral("verify"), QStringLiteral("bank-import"),
                                      QStringLiteral("reconcile"), QStringLiteral("bank-pending"),
                                      QStringLiteral("office"), QStringLiteral("ledger")};
    if (!commands.contains(command))
        throw Failure{Usage, (command.isEmpty() ? QStringLiteral("Не указана команда.\n")
                                                : QStringLiteral("Неизвестная команда %1.\n").arg(command))
                                 + kUsage};
    if (o.value(QStringLiteral("login")).isEmpty())
        throw Failure{Usage, QStringLiteral("Не указан --login.\n") + kUsage};
    // The other commands write (the print log, the bank's rows) or must
    // answer from the primary's print log (verify).
    static const QStringList readOnly{QStringLiteral("cashbook"), QStringLiteral("register"), QStringLiteral("totals"),
                                      QStringLiteral("gaps"), QStringLiteral("debtors"), QStringLiteral("card")};
    const bool standby = o.contains(QStringLiteral("standby"));
    if (standby && !readOnly.contains(command))
        throw Failure{Usage, QStringLiteral("--standby — только для отчётов (%1): команда %2 записывает в базу "
                                            "или должна видеть основной сервер.")
                                 .arg(readOnly.join(QStringLiteral(", ")), command)};
    const bool bank = command.startsWith(QLatin1String("bank-")) || command == QLatin1String("reconcile");
    if (command == QLatin1String("verify")) {
        if (verifyText.trimmed().isEmpty())
            throw Failure{Usage, QStringLiteral("Не указан текст QR-кода ордера.\n") + kUsage};
    } else if (bank) {
        const QString why = bankcommands::checkArguments(command, verifyText, o);
        if (!why.isEmpty())
            throw Failure{Usage, why};
    } else if (command == QLatin1String("ledger")) {
        if (o.value(QStringLiteral("csv")).isEmpty() && o.value(QStringLiteral("xlsx")).isEmpty())
            throw Failure{Usage, QStringLiteral("Укажите --csv ФАЙЛ.csv или --xlsx ФАЙЛ.xlsx.\n") + kUsage};
    } else if (o.value(QStringLiteral("pdf")).isEmpty()) {
        // A table may go to a spreadsheet alone.
        static const QStringList tables{QStringLiteral("register"), QStringLiteral("totals"), QStringLiteral("gaps"),
                                        QStringLiteral("debtors"), QStringLiteral("office")};
        if (!tables.contains(command) || (o.value(QStringLiteral("csv")).isEmpty() && o.value(QStringLiteral("xlsx")).isEmpty()))
            throw Failure{Usage, QStringLiteral("Не указан --pdf.\n") + kUsage};
    }
    // Check every date before asking for the password.
    QDate from, to, day;
    if (command == QLatin1String("cashbook")) {
        day = dateOption(o, QStringLiteral("date"));
    } else if (command == QLatin1String("order")) {
        if (o.contains(QStringLiteral("payment")) == o.contains(QStringLiteral("expense")))
            throw Failure{Usage, QStringLiteral("Укажите --payment КОД или --expense КОД.")};
        bool ok = false;
        const QString key = o.value(o.contains(QStringLiteral("payment")) ? QStringLiteral("payment") : QStringLiteral("expense"));
        if (key.toLongLong(&ok) <= 0 || !ok)
            throw Failure{Usage, QStringLiteral("Неверный код ордера \"%1\".").arg(key)};
    } else if (command == QLatin1String("card")) {
        bool ok = false;
        if (o.value(QStringLiteral("student")).toInt(&ok) <= 0 || !ok)
            throw Failure{Usage, QStringLiteral("Неверный код студента \"%1\".").arg(o.value(QStringLiteral("student")))};
    } else if (command == QLatin1String("verify") || bank) {
        // Checked above.
    } else if (command == QLatin1String("office") || command == QLatin1String("ledger")) {
        std::tie(from, to) = periodOption(o);
    } else if (command != QLatin1String("debtors")) {
        from = dateOption(o, QStringLiteral("from"));
        to = dateOption(o, QStringLiteral("to"));
        if (to < from)
            throw Failure{Usage, QStringLiteral("Дата --to раньше даты --from.")};
    } else if (o.value(QStringLiteral("year")).trimmed().isEmpty()) {
        throw Failure{Usage, QStringLiteral("Не указан --year.")};
    }
    int faculty = 0;
    if (o.contains(QStringLiteral("faculty"))) {
        bool ok = false;
        faculty = o.value(QStringLiteral("faculty")).toInt(&ok);
        if (!ok || faculty <= 0)
            throw Failure{Usage, QStringLiteral("Неверный код факультета \"%1\".").arg(o.value(QStringLiteral("faculty")))};
    }

    const QString password = in.readLine();
    QStringList settingsArgs{args.value(0)};
    if (o.contains(QStringLiteral("settings")))
        settingsArgs << QStringLiteral("--settings") << o.value(QStringLiteral("settings"));
    if (command == QLatin1String("order")) {
        const bool receipt = o.contains(QStringLiteral("payment"));
        int code = Ok;
        const QString why = reprintOrder(SettingsFile::resolvePath(settingsArgs), o.value(QStringLiteral("login")), password,
                                         receipt, o.value(receipt ? QStringLiteral("payment") : QStringLiteral("expense")).toLongLong(),
                                         o.value(QStringLiteral("pdf")), &code);
        if (code != Ok)
            throw Failure{code, why};
        return Ok;
    }
    Connection con;
    const QString settingsPath = SettingsFile::resolvePath(settingsArgs);
    if (standby) {
        const WorkstationSettings ws = WorkstationSettings::read(settingsPath);
        if (ws.servers.size() < 2)
            throw Failure{Usage, QStringLiteral("--standby: в настройках рабочего места \"%1\" не названы серверы "
                                                "(Database/Servers=ОСНОВНОЙ:ПОРТ,РЕЗЕРВНЫЙ:ПОРТ).")
                                     .arg(WorkstationSettings::iniPathFor(settingsPath))};
    }
    const int userId = logIn(con, settingsPath, o.value(QStringLiteral("login")), password, standby);
    if (standby)
        out << (con.scalar(QStringLiteral("SELECT pg_is_in_recovery()")).toBool()
                    ? QStringLiteral("Отчёт читается с резервного сервера %1.").arg(con.serverInUse())
                    : QStringLiteral("Резервный сервер не ответил: отчёт читается с основного %1.").arg(con.serverInUse()))
            << Qt::endl;
    if (bank) {
        const bankcommands::Answer a = bankcommands::run(con, command, verifyText, o, o.value(QStringLiteral("login")), out);
        con.close();
        if (a.code != Ok)
            throw Failure{a.code, a.text};
        return Ok;
    }
    if (command == QLatin1String("verify")) {
        const Verification v = verifyOrderText(con, verifyText);
        out << v.message << Qt::endl;
        con.close();
        return v.verdict == Verdict::Genuine ? Ok : v.verdict == Verdict::Unknown ? Unknown : Altered;
    }
    if (command == QLatin1String("ledger")) {
        runLedger(con, o.value(QStringLiteral("login")), from, to, o.contains(QStringLiteral("again")), o, out);
        con.close();
        return Ok;
    }
    if (command == QLatin1String("office")) {
        const OfficeSummary s = officeSummary(con, visibleDesks(con, o.value(QStringLiteral("login"))), from, to);
        writeOutputs(officeTable(s), o);
        con.close();
        if (!s.allClosed())
            throw Failure{Usage, QStringLiteral("Не все дни периода закрыты:\n") + s.openDesks().join(QLatin1Char('\n'))};
        return Ok;
    }
    const QVariant k = con.scalar(QStringLiteral("SELECT id_kassa FROM ZKR_User WHERE id_ZKR_user = :u"),
                                  {{QStringLiteral("u"), userId}});
    if (k.isNull())
        throw Failure{NotFound, QStringLiteral("Для пользователя не найдена касса.")};
    const int kassa = k.toInt();
    const QString kassaName = con.scalar(QStringLiteral("SELECT name FROM Kassa WHERE id_kassa = :k"),
                                         {{QStringLiteral("k"), kassa}}).toString().trimmed();
    CashBook book(con);
    if (command == QLatin1String("cashbook")) {
        if (!writePagesToPdf(cashBookSheetPages(book.sheet(kassa, day)), o.value(QStringLiteral("pdf"))))
            throw Failure{WriteFailed, QStringLiteral("Не удалось записать файл %1").arg(o.value(QStringLiteral("pdf")))};
    } else if (command == QLatin1String("register")) {
        streamOutputs([&](TableSink& sink, const ReportProgress& progress) {
            return streamOrderRegister(book, kassa, kassaName, from, to, sink, progress);
        }, o);
    } else if (command == QLatin1String("totals")) {
        writeOutputs(dayTotals(kassaName, from, to, book.totals(kassa, from, to)), o);
    } else if (command == QLatin1String("gaps")) {
        writeOutputs(numberGaps(kassaName, from, to, book.gaps(kassa, from, to)), o);
    } else if (command == QLatin1String("card")) {
        const int student = o.value(QStringLiteral("student")).toInt();
        try {
            writeOutputs(o.contains(QStringLiteral("movement")) ? studentMovement(con, student)
                                                                 : studentRecordCard(con, userId, student),
                         o);
        } catch (const CashBookError& e) {
            throw Failure{NotFound, e.text()};
        }
    } else {
        const QString year = o.value(QStringLiteral("year")).trimmed();
        if (con.scalar(QStringLiteral("SELECT COUNT(*) FROM a_year WHERE p32 = :y"), {{QStringLiteral("y"), year}}).toInt() == 0)
            throw Failure{NotFound, QStringLiteral("Учебный год \"%1\" не найден.").arg(year)};
        if (faculty > 0
            && con.scalar(QStringLiteral("SELECT COUNT(*) FROM faculty WHERE id_faculty = :f"), {{QStringLiteral("f"), faculty}})
                       .toInt()
                   == 0)
            throw Failure{NotFound, QStringLiteral("Факультет с кодом %1 не найден.").arg(faculty)};
        streamOutputs([&](TableSink& sink, const ReportProgress& progress) {
            return streamDebtorList(book, userId, year, faculty, sink, progress);
        }, o);
    }
    con.close();
    return Ok;
}

} // namespace

// Without a separate output stream the answer of verify goes to err together with the messages.
int run(const QStringList& arguments, QTextStream& in, QTextStream& err) { return run(arguments, in, err, err); }

int run(const QStringList& arguments, QTextStream& in, QTextStream& out, QTextStream& err)
{
    // Help wins wherever it stands in the arguments, before any check or password. It is written
    // to the process's standard output, not to the out parameter.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        QTextStream(stdout) << kUsage << Qt::endl;
        return 0;
    }
    installLoginProcedures();
    try {
        return runCommand(arguments, in, out);
    } catch (const Failure& f) {
        // DbError is caught apart from std::exception below so that its own text is shown with a
        // prefix. Other exceptions also end with the DatabaseError code.
        err << f.text << Qt::endl;
        return f.code;
    } catch (const DbError& e) {
        err << QStringLiteral("Ошибка базы данных: ") << e.text() << Qt::endl;
        return DatabaseError;
    } catch (const std::exception& e) {
        err << QString::fromLocal8Bit(e.what()) << Qt::endl;
        return DatabaseError;
    }
}

} // namespace reporttool
