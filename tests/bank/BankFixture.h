#pragma once
// What the bank's tests share: the sample files, the layouts of the sample
// CSVs as a bank's row would hold them, and a demo database per case.
#include "BankImport.h"
#include "Connection.h"
#include "TestSupport.h"

#include <QFile>
#include <memory>

namespace bankfixture {

inline QByteArray sample(const QString& name)
{
    QFile f(testsupport::sourcePath(QStringLiteral("tests/bank/samples/") + name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing sample %s", qPrintable(name));
    return f.readAll();
}

inline const QString kBankCsv = QStringLiteral("Ала-Тоо Банк (тест)");
inline const QString kAcquirerCsv = QStringLiteral("Карта Процессинг (тест)");
inline const QString kAccount = QStringLiteral("1280016040185310");

// A demo database for one case: the program's connection (on PostgreSQL as
// ZKR_PG_ROLE in a run as a cashier's role) and the fixtures' own.
struct Db {
    std::unique_ptr<Connection> program;
    std::unique_ptr<Connection> admin;   // null: the program's serves
    Connection& c() { return *program; }
    Connection& fixture() { return admin ? *admin : *program; }

    void open(const QString& backend, const QDateTime& now)
    {
        program = std::make_unique<Connection>();
        program->open(backend == QLatin1String("pgsql") ? testsupport::pgFreshDatabase(QStringLiteral("glavbuh"))
                                                         : testsupport::sqliteInfo(testsupport::freshDemoDir()));
        program->setClock([now] { return now; });
        admin = testsupport::fixtureConnection(*program);
        if (admin)
            admin->setClock([now] { return now; });
        // The demo's acquirer (1, 1.8 %, account 1290000000009001) serves
        // terminal 10023456 at desk 1 and 10023457 at desk 2.
        fixture().exec(QStringLiteral(
                           "INSERT INTO ZKR_BankCsvFormat (bank_name, field_separator, file_encoding, skip_lines, "
                           "date_format, account, col_date, col_debit, col_amount, col_counterparty, "
                           "col_counter_account, col_purpose, col_reference) VALUES (:b, ';', 'Windows-1251', 2, "
                           "'dd.MM.yyyy', :a, 1, 3, 4, 5, 6, 7, 8)"),
                       {{QStringLiteral("b"), kBankCsv}, {QStringLiteral("a"), kAccount}});
        fixture().exec(QStringLiteral(
                           "INSERT INTO ZKR_BankCsvFormat (bank_name, field_separator, file_encoding, skip_lines, "
                           "date_format, account, col_date, col_time, col_terminal, col_amount, col_fee, "
                           "col_reference, col_purpose, card_transactions, id_bank_acquirer) VALUES (:b, ',', 'UTF-8', "
                           "1, 'dd.MM.yyyy', :a, 1, 2, 3, 4, 5, 6, 7, 1, 1)"),
                       {{QStringLiteral("b"), kAcquirerCsv}, {QStringLiteral("a"), kAccount}});
    }
    void close()
    {
        admin.reset();
        if (program)
            program->close();
        program.reset();
    }

    int count(const QString& table, const QString& where = QString())
    {
        return fixture()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(table, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where))
            .toInt();
    }
};

inline ImportResult importSample(Connection& c, const QString& file, const QString& bank = QString(),
                                 const QString& login = QStringLiteral("glavbuh"))
{
    ImportRequest r;
    r.bytes = sample(file);
    r.fileName = file;
    r.bankName = bank;
    r.login = login;
    return BankImport(c).run(r);
}

inline ImportResult importBytes(Connection& c, const QByteArray& bytes, const QString& name = QStringLiteral("выписка"),
                                const QString& login = QStringLiteral("glavbuh"))
{
    ImportRequest r;
    r.bytes = bytes;
    r.fileName = name;
    r.login = login;
    return BankImport(c).run(r);
}

} // namespace bankfixture
