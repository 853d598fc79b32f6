// A bank statement of 50,000 lines imported and matched on the scale-1
// demo (about 200,000 students), against the same rows done bare.
//
// The statement is camt.053 of one account over a year: students' payments
// naming their personal number as people type it (plainly, in groups,
// Latin O for zeros, next to the payer's own number), some their contract,
// some neither. "ours" is BankImport on the file's bytes: reading the XML,
// the purpose rules, the look-up of lines imported before, the students
// matched and every line stored in one transaction. "bare" is prepared
// QSqlQuery inserts (as many lines a statement as ours sends) of the same rows, already parsed and each with its
// number already picked out and its key already made, into the same table
// (ZKR_BankLine, with its indexes) in one transaction, then the one join
// that matches those numbers to the students with a study period. Both
// start from empty bank tables; medians of interleaved runs; ratio = ours /
// bare. The statement is written twice, compact as banks' systems write it
// and indented, and as MT940.
//
// usage: bench_bank [DIR | pg:HOST:PORT/DB]
//   DIR holding zkr.sqlite from `zkr-demo --scale 1 DIR` is reused (a copy
//   is worked on); any other DIR is made with it. pg: a database made by
//   `zkr-demo --pg HOST:PORT/DB --scale 1`, worked on in place: its bank
//   tables must be empty, and are left so; the user is ZKR_PG_USER
//   (postgres).
#include "BankFileWriter.h"
#include "BankImport.h"
#include "BenchTargets.h"
#include "BenchTiming.h"
#include "Clock.h"
#include "Connection.h"
#include "PurposeRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

namespace {

constexpr int kLines = 50000;
const QString kAccount = QStringLiteral("1280016040185310");

struct Row {
    StatementLine line;
    QString number;   // what the bare side matches on
    QString key;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString target = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/bench_bank-XXXXXX"));
    ConnectionInfo info;
    if (const auto pg = bench::pgTarget(target)) {
        info = *pg;
    } else {
        const QString dir = bench::scaleOneDemo(target, temp, QStringLiteral(ZKR_DEMO_EXE));
        const QString file = temp.path() + QStringLiteral("/zkr.sqlite");
        if (!QFile::copy(dir + QStringLiteral("/zkr.sqlite"), file))
            qFatal("cannot copy the demo");
        info.backend = Backend::SQLite;
        info.database = file;
    }
    const bool sqlite = info.backend == Backend::SQLite;
    Connection c;
    c.open(info);
    if (!sqlite && c.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_BankStatement")).toLongLong() > 0)
        qFatal("the bank's tables of %s are not empty: give the bench a database of its own", qPrintable(info.database));
    const qint64 students = c.scalar(QStringLiteral("SELECT COUNT(*) FROM Student")).toLongLong();

    // The statement: students with a study period, paying over a year.
    const ResultSet who = c.select(QStringLiteral("SELECT s.id_student, s.idid FROM Student s WHERE EXISTS "
                                                  "(SELECT 1 FROM movement_t m WHERE m.id_student = s.id_student) "
                                                  "ORDER BY s.id_student"));
    std::mt19937 rng(50000u);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    QList<Row> rows;
    rows.reserve(kLines);
    ParsedStatement s;
    s.account = kAccount;
    s.from = QDate(2026, 1, 1);
    s.to = QDate(2026, 12, 31);
    for (int i = 0; i < kLines; ++i) {
        const int k = pick(int(who.rows.size()));
        const QString idid = who.value(k, 1).toString();
        const QString id = who.value(k, 0).toString();
        Row r;
        r.line.valueDate = s.from.addDays(i * 365 / kLines);
        r.line.amount = qint64(500 + pick(25000)) * 100;
        r.line.account = kAccount;
        r.line.counterparty = QStringLiteral("Плательщик %1").arg(i);
        r.line.counterAccount = QStringLiteral("10900001%1").arg(10000000 + i);
        r.line.bankRef = QStringLiteral("AT%1").arg(i, 8, 10, QLatin1Char('0'));
        switch (i % 10) {
        case 0: case 1: case 2: r.line.purpose = QStringLiteral("Оплата за обучение ПИН %1").arg(idid); break;
        case 3: r.line.purpose = QStringLiteral("оплата за обучение %1 %2 %3").arg(idid.left(5), idid.mid(5, 4), idid.mid(9)); break;
        case 4: r.line.purpose = QStringLiteral("QR-оплата. ПИН студента: %1").arg(QString(idid).replace(QLatin1Char('0'), QLatin1Char('O'))); break;
        case 5: r.line.purpose = QStringLiteral("за студента %1, плательщик ПИН 10101197500011").arg(idid); break;
        case 6: case 7: r.line.purpose = QStringLiteral("Контракт № %1/2024 за обучение").arg(id); break;
        default: r.line.purpose = QStringLiteral("Оплата за обучение сына за %1 семестр").arg(1 + i % 2); break;
        }
        const QStringList numbers = purpose::personalNumbers(r.line.purpose);
        r.number = numbers.isEmpty() ? QString() : numbers.first();
        r.key = BankImport::lineKey(r.line, 0);
        s.lines << r.line;
        rows << r;
    }
    const QByteArray indented = writeCamt053({s});
    const QByteArray compact = writeCamt053({s}, false);
    const QByteArray mt940 = writeMt940({s});
    std::printf("%lld students; a statement of %d lines: camt.053 %.1f MB compact, %.1f MB indented; MT940 %.1f MB\n",
                static_cast<long long>(students), kLines, compact.size() / 1e6, indented.size() / 1e6, mt940.size() / 1e6);

    auto reset = [&](bool) {
        c.exec(QStringLiteral("DELETE FROM ZKR_BankLine"));
        c.exec(QStringLiteral("DELETE FROM ZKR_BankStatement"));
    };
    int matched = 0;
    auto ours = [&](const QByteArray& bytes) {
        ImportRequest r;
        r.bytes = bytes;
        r.fileName = QStringLiteral("year.xml");
        r.login = QStringLiteral("glavbuh");
        const ImportResult result = BankImport(c).run(r);
        if (result.newLines != kLines)
            qFatal("the import stored %d lines", result.newLines);
        matched = result.studentMatched;
    };
    int bareMatched = 0;
    auto bare = [&] {
        QSqlDatabase& db = c.database();
        QSqlQuery q(db);
        if (!q.exec(c.dialect().beginWrite()))
            qFatal("begin");
        if (!q.exec(QStringLiteral("INSERT INTO ZKR_BankStatement (file_format, line_count, new_lines) VALUES ('camt', %1, %1)%2")
                        .arg(kLines)
                        .arg(sqlite ? QString() : QStringLiteral(" RETURNING id_bank_statement"))))
            qFatal("statement");
        const qint64 statement = sqlite ? q.lastInsertId().toLongLong() : (q.next() ? q.value(0).toLongLong() : 0);
        // As many lines a statement as the import sends: one on SQLite, 64
        // on a server (a round trip each otherwise), the last statement
        // taking what is left.
        const int perInsert = sqlite ? 1 : 64;
        const QString tuple = QStringLiteral("(?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 'unmatched', ?)");
        auto insertFor = [&](int lines) {
            QStringList tuples;
            for (int i = 0; i < lines; ++i)
                tuples << tuple;
            auto q = std::make_unique<QSqlQuery>(db);
            q->prepare(QStringLiteral("INSERT INTO ZKR_BankLine (id_bank_statement, line_no, line_key, value_date, amount, "
                                      "credit, account, counterparty, counter_account, purpose, bank_ref, student_state, "
                                      "match_note) VALUES ") + tuples.join(QLatin1Char(',')));
            return q;
        };
        std::unique_ptr<QSqlQuery> full = insertFor(perInsert), rest;
        int n = 0;
        for (qsizetype from = 0; from < rows.size(); from += perInsert) {
            const qsizetype to = std::min<qsizetype>(from + perInsert, rows.size());
            if (to - from < perInsert)
                rest = insertFor(int(to - from));
            QSqlQuery& ins = to - from < perInsert ? *rest : *full;
            for (qsizetype i = from; i < to; ++i) {
                const Row& r = rows[i];
                ins.addBindValue(statement);
                ins.addBindValue(++n);
                ins.addBindValue(r.key);
                if (sqlite)
                    ins.addBindValue(sqliteDateTimeText(r.line.valueDate.startOfDay()));
                else
                    ins.addBindValue(r.line.valueDate);
                ins.addBindValue(r.line.amount);
                ins.addBindValue(r.line.account);
                ins.addBindValue(r.line.counterparty);
                ins.addBindValue(r.line.counterAccount);
                ins.addBindValue(r.line.purpose);
                ins.addBindValue(r.line.bankRef);
                ins.addBindValue(r.number);
            }
            if (!ins.exec())
                qFatal("insert: %s", qPrintable(ins.lastError().text()));
        }
        QSqlQuery m(db);
        m.setForwardOnly(true);
        if (!m.exec(QStringLiteral("SELECT l.id_bank_line, s.id_student FROM ZKR_BankLine l JOIN Student s ON s.idid = l.match_note "
                                   "WHERE EXISTS (SELECT 1 FROM movement_t t WHERE t.id_student = s.id_student)")))
            qFatal("match");
        bareMatched = 0;
        while (m.next())
            ++bareMatched;
        if (!q.exec(QStringLiteral("COMMIT")))
            qFatal("commit");
    };
    for (const auto& [name, bytes] : {std::pair{"camt.053 compact", &compact}, std::pair{"camt.053 indented", &indented},
                                      std::pair{"MT940", &mt940}}) {
        const bench::Medians m = bench::interleaved(5, [&] { ours(*bytes); }, bare, reset);
        std::printf("matched %d of %d lines (bare join: %d)\n", matched, kLines, bareMatched);
        std::printf("bank import+match of %d lines (%s, %s)  ours %8.1f ms   bare %8.1f ms   ratio %5.2f\n", kLines, name,
                    sqlite ? "sqlite" : "pgsql", m.ours, m.bare, m.bare > 0 ? m.ours / m.bare : 0.0);
    }
    reset(true);
    c.close();
    return 0;
}
