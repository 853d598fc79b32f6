// Posting a tuition payment with its transfer to the next year, and the
// receipt and expense orders to PDF, on a university's data.
//
// posting: ours is the main window's transaction: the data module's
// connection, BEGIN, insertOrder (the order-number check in the cashier's
// slot, under the per-user lock where the backend has one, then the
// payment's row), the transfer's row through Connection::insert, COMMIT.
// bare: the same statements by hand, each prepared once and kept (ours
// keeps its own prepared): BEGIN, the numbering lock where the backend has
// one, the order-number check, the payment's INSERT and key, the transfer's
// INSERT, COMMIT.
// order pdf: ours builds the order window from OplataRec as posting leaves
// it (its own queries, the QR code) and writes the PDF; bare records the
// print and makes the QR code as the window does, and writes the same
// finished report (built once beforehand) to a PDF with the same painter.
//
// Every figure is the median of runs taken in turns (ours, bare, bare,
// ours, ...): 25 postings a side, 15 orders a side.
//
// usage: bench_orders SQLITE_FILE [PDF_DIR]
//   SQLITE_FILE: a demo database (zkr-demo --scale 1 DIR makes DIR/zkr.sqlite);
//   it is copied once into a temporary folder and the copy is posted into.
//   With ZKR_PG_HOST and friends set (scripts/pg-test-cluster.sh's env file)
//   also PostgreSQL, on a clone of ZKR_PG_DB (load it with
//   zkr-demo --pg HOST:PORT/DB --scale 1 and name it in ZKR_PG_DB).
//   PDF_DIR keeps the last receipt and expense order written (else a
//   temporary folder).
#include "Clock.h"
#include "BenchTiming.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "ExpenseOrder.h"
#include "OplataRec.h"
#include "OrderBinding.h"
#include "OrderNumbers.h"
#include "OrderProof.h"
#include "Prompter.h"
#include "ReceiptOrder.h"
#include "ReportPainter.h"
#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// These postings come after an untimed one on each side, so a run writes (1 + 25) * 2 = 52
// payments and as many transfers.
constexpr int kPosts = 25;
constexpr int kOrders = 15;
// Both sides write this text into osnovanie. It is how the counts after posting and the receipt's
// payment lookup find the benchmark's own rows, so the two INSERTs and those queries must keep
// using the same constant.
const QString kGrounds = QStringLiteral("bench_orders");

using bench::elapsedMs;
using bench::median;

// A student's tuition payment as the main window posts it, and its transfer.
struct Tuition {
    // Goes to insertOrder as the user who posts, while the login beside it is what the payment
    // rows store and what the number search filters on. The two must belong to the same ZKR_User
    // row.
    int userId = 0;
    QString login;
    int kassa = 0, faculty = 0, year = 0, uslug = 0, student = 0, speciality = 0, group = 0, rate = 0;
    // Equal to year when a_year has no row for the following year.
    int nextYear = 0;
    QDateTime when;
    // Shared by ours and bare: a posting on either side takes the number and moves it on by one,
    // so the two sides do not collide within the slot.
    int number = 0;   // the next free order number in the cashier's slot
};

// The body starts at the column list, without SELECT, because selectTop builds the statement and
// its row limit in the backend's dialect. Callers treat a null result as "no row".
QVariant one(Connection& c, const QString& body, const QVariantMap& params = {})
{
    return c.scalar(c.dialect().selectTop(1, body), params);
}

Tuition pickTuition(Connection& c)
{
    Tuition t;
    const ResultSet p = c.select(c.dialect().selectTop(
        1, QStringLiteral("id_student, id_speciality, id_group, id_rate, id_faculty, id_a_year, id_uslug, id_kassa "
                          "FROM payment WHERE id_student IS NOT NULL AND id_speciality IS NOT NULL AND id_group IS "
                          "NOT NULL AND id_rate IS NOT NULL AND id_uslug IS NOT NULL ORDER BY id_payment DESC")));
    if (p.isEmpty())
        throw DbError(QStringLiteral("no student's payment in the demo"));
    t.student = p.value(0, 0).toInt();
    t.speciality = p.value(0, 1).toInt();
    t.group = p.value(0, 2).toInt();
    t.rate = p.value(0, 3).toInt();
    t.faculty = p.value(0, 4).toInt();
    t.year = p.value(0, 5).toInt();
    t.uslug = p.value(0, 6).toInt();
    t.kassa = p.value(0, 7).toInt();
    const ResultSet u = c.select(
        c.dialect().selectTop(1, QStringLiteral("id_ZKR_user, ZKR_login FROM ZKR_User WHERE id_kassa = :k "
                                                "ORDER BY id_ZKR_user")),
        {{QStringLiteral("k"), t.kassa}});
    if (u.isEmpty())
        throw DbError(QStringLiteral("no cashier of the payment's desk"));
    t.userId = u.value(0, 0).toInt();
    t.login = u.value(0, 1).toString();
    const QVariant next = one(c, QStringLiteral("b.id_a_year FROM a_year a, a_year b WHERE a.id_a_year = :y AND "
                                                "b.u_god = a.u_god + 1"),
                              {{QStringLiteral("y"), t.year}});
    t.nextYear = next.isNull() ? t.year : next.toInt();
    t.when = Clock::instance().now().addSecs(-60);
    const QVariant last = c.scalar(QStringLiteral("SELECT max(p104) FROM payment WHERE lower(ZKR_USER) = lower(:l) "
                                                  "AND p103 >= :d0 AND p103 < :d1 AND id_v_opl = 1"),
                                   {{QStringLiteral("l"), t.login},
                                    {QStringLiteral("d0"), QDateTime(t.when.date(), QTime(0, 0))},
                                    {QStringLiteral("d1"), QDateTime(t.when.date().addDays(1), QTime(0, 0))}});
    t.number = last.isNull() ? 1 : last.toInt() + 1;
    return t;
}

// The remainder is what the transfer row carries into the next year. The printed texts "36000,00"
// and "6000,00 сом" further down repeat these two amounts by hand and must change with them.
constexpr double kAmount = 36000, kRemainder = 6000;

// The main window's transaction (the tuition page, a payment over the cost).
qint64 postOurs(Connection& c, Tuition& t)
{
    // The keys are column names, and the set matches the seventeen columns of the bare INSERT, so
    // both sides store the same payment.
    QVariantMap row;
    row.insert(QStringLiteral("P102"), kAmount);
    row.insert(QStringLiteral("id_kassa"), t.kassa);
    row.insert(QStringLiteral("osnovanie"), kGrounds);
    row.insert(QStringLiteral("id_faculty"), t.faculty);
    row.insert(QStringLiteral("id_a_year"), t.year);
    row.insert(QStringLiteral("id_uslug"), t.uslug);
    row.insert(QStringLiteral("id_v_opl"), 1);
    // The number moves on here, before the insert, so the caller's t.number is the next number to
    // use once this returns.
    row.insert(QStringLiteral("P104"), t.number++);
    row.insert(QStringLiteral("P104_1"), QVariant());
    row.insert(QStringLiteral("P103"), t.when);
    row.insert(QStringLiteral("id_oplata"), 1);
    row.insert(QStringLiteral("ZKR_User"), t.login);
    row.insert(QStringLiteral("ZKR_Update"), t.when.date());
    row.insert(QStringLiteral("id_student"), t.student);
    row.insert(QStringLiteral("id_speciality"), t.speciality);
    row.insert(QStringLiteral("id_group"), t.group);
    row.insert(QStringLiteral("id_rate"), t.rate);
    // Opened after the row is built and held across both inserts, so the payment and its transfer
    // are committed together. An exception from either insert leaves the function before commit.
    Transaction tx(c);
    // The transfer row refers to the payment by this key, so the payment has to go in first.
    const PostedOrder posted = insertOrder(c, t.userId, QStringLiteral("payment"), row, QStringLiteral("id_payment"));
    QVariantMap tr;
    tr.insert(QStringLiteral("id_payment"), posted.key);
    tr.insert(QStringLiteral("id_NewYear"), t.nextYear);
    tr.insert(QStringLiteral("id_newRate"), t.rate);
    tr.insert(QStringLiteral("id_newGroup"), t.group);
    tr.insert(QStringLiteral("id_newSpecP102"), t.speciality);
    tr.insert(QStringLiteral("p102NewSpec"), kRemainder);
    c.insert(QStringLiteral("PaymentTransfer"), tr, QStringLiteral("id_PaymentTransfer"));
    tx.commit();
    return posted.key;
}

// QSqlQuery reports failure by returning false, which is turned into a DbError here so that
// runBackend can print the text and the SQL. The query is taken by reference and its error read in
// the body, after prepare or exec has run.
void check(bool ok, const QSqlQuery& q)
{
    if (!ok)
        throw DbError(q.lastError().text(), q.lastQuery());
}

// The same statements by hand, each prepared once and kept, as ours keeps
// its own: BEGIN as ours begins a write, the numbering lock where the backend
// has one, the order-number check, the payment's INSERT, its key, the
// transfer's INSERT, COMMIT; the values bound as the schema stores them.
struct BarePosting {
    QSqlDatabase db;
    bool sqlite = false;
    QString begin;
    QSqlQuery lock, checkNumber, payment, transfer;
    QStringList checkNames;
    QVariantMap checkParams;

    BarePosting(Connection& c, const Tuition& t) : db(c.database()), sqlite(c.info().backend == Backend::SQLite),
        begin(c.dialect().beginWrite()), lock(db), checkNumber(db), payment(db), transfer(db)
    {
        if (const QString l = c.dialect().orderNumberLock(t.userId); !l.isEmpty())
            check(lock.prepare(l), lock);
        const OrderSlot slot{QStringLiteral("payment"), t.login, t.when.date(), 1};
        check(checkNumber.prepare(Connection::toPositional(orderNumberCheckSql(c, slot), &checkNames)), checkNumber);
        checkParams = orderSlotParams(c, slot);
        check(payment.prepare(QStringLiteral("INSERT INTO payment (P102, id_kassa, osnovanie, id_faculty, id_a_year, "
                                             "id_uslug, id_v_opl, P104, P104_1, P103, id_oplata, ZKR_User, ZKR_Update, "
                                             "id_student, id_speciality, id_group, id_rate) VALUES (?, ?, ?, ?, ?, ?, "
                                             "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") +
                              (sqlite ? QString() : QStringLiteral(" RETURNING id_payment"))),
              payment);
        check(transfer.prepare(QStringLiteral("INSERT INTO PaymentTransfer (id_payment, id_NewYear, id_newRate, "
                                              "id_newGroup, id_newSpecP102, p102NewSpec) VALUES (?, ?, ?, ?, ?, ?)")),
              transfer);
    }

    void exec(const QString& sql)
    {
        QSqlQuery q(db);
        check(q.exec(sql), q);
    }

    qint64 post(Tuition& t)
    {
        const QVariant when =
            sqlite ? QVariant(t.when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))) : QVariant(t.when);
        const QVariant day =
            sqlite ? QVariant(t.when.date().toString(QStringLiteral("yyyy-MM-dd"))) : QVariant(t.when.date());
        exec(begin);
        if (!lock.lastQuery().isEmpty()) {
            check(lock.exec(), lock);
            while (lock.next()) {
            }
        }
        const int number = t.number++;
        for (int i = 0; i < checkNames.size(); ++i)
            checkNumber.bindValue(i, checkNames[i] == QLatin1String("num") ? QVariant(number)
                                                                          : checkParams.value(checkNames[i]));
        check(checkNumber.exec(), checkNumber);
        if (checkNumber.next() && checkNumber.value(0).toInt() > 0)
            throw DbError(QStringLiteral("the number is taken"), checkNumber.lastQuery());
        checkNumber.finish();
        const QVariantList values = {kAmount, t.kassa,  kGrounds,  t.faculty, t.year,    t.uslug,
                                     1,       number,   QVariant(QMetaType(QMetaType::QString)),
                                     when,    1,        t.login,   day,       t.student, t.speciality,
                                     t.group, t.rate};
        for (int i = 0; i < values.size(); ++i)
            payment.bindValue(i, values[i]);
        check(payment.exec(), payment);
        qint64 key = 0;
        if (sqlite)
            key = payment.lastInsertId().toLongLong();
        else if (payment.next())
            key = payment.value(0).toLongLong();
        payment.finish();
        const QVariantList tv = {key, t.nextYear, t.rate, t.group, t.speciality, kRemainder};
        for (int i = 0; i < tv.size(); ++i)
            transfer.bindValue(i, tv[i]);
        check(transfer.exec(), transfer);
        exec(QStringLiteral("COMMIT"));
        return key;
    }
};

void benchPosting(Connection& c, Tuition& t)
{
    BarePosting bare(c, t);
    postOurs(c, t);   // the first statements of a session prepare more
    bare.post(t);
    std::vector<double> ours, bares;
    for (int i = 0; i < kPosts; ++i) {
        auto o = [&] { ours.push_back(elapsedMs([&] { postOurs(c, t); })); };
        auto b = [&] { bares.push_back(elapsedMs([&] { bare.post(t); })); };
        if (i % 2 == 0) {
            o();
            b();
        } else {
            b();
            o();
        }
    }
    const int payments = c.scalar(QStringLiteral("SELECT count(*) FROM payment WHERE osnovanie = :g"),
                                  {{QStringLiteral("g"), kGrounds}})
                             .toInt();
    const int transfers =
        c.scalar(QStringLiteral("SELECT count(*) FROM PaymentTransfer pt JOIN payment p ON p.id_payment = "
                                "pt.id_payment WHERE p.osnovanie = :g"),
                 {{QStringLiteral("g"), kGrounds}})
            .toInt();
    // Where the difference goes: the check that the shown number is free.
    const OrderSlot slot{QStringLiteral("payment"), t.login, t.when.date(), 1};
    std::vector<double> checks;
    for (int i = 0; i < 9; ++i)
        checks.push_back(elapsedMs([&] { orderNumberTaken(c, slot, t.number); }));
    const double mo = median(ours), mb = median(bares);
    std::printf("  posting ratio %.2f   (ours %.2f ms, bare %.2f ms: the same statements prepared once, in turns; "
                "median of %d postings a side; %d payments and %d transfers written)\n",
                mo / mb, mo, mb, kPosts, payments, transfers);
    std::printf("    of ours: the order-number check %.2f ms (median of 9, number %d)\n", median(checks), t.number);
    std::fflush(stdout);
}

// What posting leaves for the receipt order.
void receiptRecord(Connection& c, const Tuition& t, qint64 id)
{
    // The record is global and outlives a backend's run, so it is reset first and a second backend
    // does not inherit the expense order's values.
    OplataRec = TOplataRec();
    // t.number is already the next free number, so the last posted one is one less. Starting from
    // 42, the 52 postings use 42 to 93, t.number is 94 and the receipt shows 93.
    OplataRec.OrderNo = QString::number(t.number - 1);
    // The three sums agree with each other: 34285,71 + 1714,29 = 36000,00, and 1714,29 is 5 % of
    // 34285,71, the rate set below.
    OplataRec.Sum = QStringLiteral("  36000,00");
    OplataRec.Sum1 = QStringLiteral("  34285,71");
    OplataRec.Sum2 = QStringLiteral("   1714,29");
    OplataRec.VuzName = one(c, QStringLiteral("v2 FROM Vuz ORDER BY id_vuz")).toString();
    OplataRec.Usluga = QStringLiteral("Оплата за обучение (контракт)");
    OplataRec.Osnovanie = QStringLiteral("Договор № 245 от 01.09.2026");
    OplataRec.Payer = one(c, QStringLiteral("s_fio FROM s_fio WHERE id_student = :s"), {{QStringLiteral("s"), t.student}})
                          .toString();
    OplataRec.Proc1 = 5;
    OplataRec.Proc2 = 5;
    OplataRec.Shet1 = QStringLiteral("4402011100");
    OplataRec.Shet2 = QStringLiteral("4402011200");
    OplataRec.Shet2Name = QStringLiteral("Фонд развития");
    OplataRec.Primech = QStringLiteral("2 курс гр.ЭК-1-23 за 2026-2027 уч. год. \rМировая экономика");
    OplataRec.OrderDate = t.when;
    OplataRec.OrderId = id;
}

void expenseRecord(qint64 id)
{
    // Overwrites just the fields that differ from the receipt. Payer, order number, date and
    // accounts stay as receiptRecord left them, so that one has to run first.
    OplataRec.Sum = QStringLiteral("   1500,00");
    OplataRec.Sum1 = QStringLiteral("   1500,00");
    OplataRec.Sum2 = QStringLiteral("      0,00");
    OplataRec.Usluga = QStringLiteral("Возврат оплаты");
    OplataRec.Osnovanie = QStringLiteral("Возврат излишне уплаченной суммы\rпо заявлению от 20.12.2026");
    OplataRec.Primech.clear();
    OplataRec.OrderId = id;
}

void nextYearLine()
{
    // These are globals. The receipt's window maker sets them before it creates a window, so
    // repeated builds start from the same transfer line.
    NextYearTransfer = true;
    NextYearSum = QStringLiteral("6000,00 сом");
    NextYearName = QStringLiteral("2027-2028");
}

void open(Dataset* ds, const QString& sql)
{
    ds->close();
    ds->setSql(sql);
    ds->open();
}

struct OrderTimes {
    std::vector<double> build, pdf, bare;
};

// Ours: the order window made and written to PDF. Bare: what the window
// adds to the page done without it (proof, the order's print recorded and
// its QR code made, by proof()), and the finished report of `make`, built
// once beforehand, written to a PDF of its own by the same painter.
void benchOrder(const char* what, const std::function<std::unique_ptr<QWidget>(Report*&)>& make,
                const std::function<void()>& proof, const QString& pdf)
{
    const QString barePdf = pdf + QStringLiteral(".bare.pdf");
    Report* ready = nullptr;
    const std::unique_ptr<QWidget> readyWindow = make(ready);
    OrderTimes t;
    auto ours = [&] {
        Report* r = nullptr;
        QElapsedTimer clock;
        clock.start();
        const std::unique_ptr<QWidget> w = make(r);
        const double built = double(clock.nsecsElapsed()) / 1e6;
        if (!renderReportToPdf(*r, pdf))
            throw DbError(QStringLiteral("cannot write ") + pdf);
        t.build.push_back(built);
        t.pdf.push_back(double(clock.nsecsElapsed()) / 1e6 - built);
    };
    auto bare = [&] {
        t.bare.push_back(elapsedMs([&] {
            proof();
            if (!renderReportToPdf(*ready, barePdf))
                throw DbError(QStringLiteral("cannot write ") + barePdf);
        }));
    };
    ours();   // fonts and the PDF engine's first use
    bare();
    t = {};
    for (int i = 0; i < kOrders; ++i) {
        if (i % 2 == 0) {
            ours();
            bare();
        } else {
            bare();
            ours();
        }
    }
    std::vector<double> whole;
    for (size_t i = 0; i < t.build.size(); ++i)
        whole.push_back(t.build[i] + t.pdf[i]);
    const double mw = median(whole), mb = median(t.build), mp = median(t.pdf), mi = median(t.bare);
    std::printf("  order pdf ratio %.2f   (%s: ours %.1f ms = window %.1f + PDF %.1f; bare %.1f ms: the print recorded, "
                "the QR code made and the finished report written to PDF; median of %d a side in turns; %lld bytes)\n",
                mw / mi, what, mw, mb, mp, mi, kOrders, static_cast<long long>(QFile(pdf).size()));
    QFile::remove(barePdf);
    std::fflush(stdout);
}

void benchOrders(Connection& c, const Tuition& t, const QString& dir)
{
    const qint64 payment =
        c.scalar(QStringLiteral("SELECT max(id_payment) FROM payment WHERE osnovanie = :g"), {{QStringLiteral("g"), kGrounds}})
            .toLongLong();
    const qint64 expense = c.scalar(QStringLiteral("SELECT max(id_expense) FROM Expense")).toLongLong();
    DM_Smeta->CurrentKassaId = t.kassa;
    const QString f = QString::number(t.faculty);
    open(DM_Smeta->ADOQ_Faculty, QStringLiteral("SELECT id_faculty, \"p23-1\", \"p23-2\" FROM faculty WHERE id_faculty = ") + f);
    open(DM_Smeta->ADOQ_Groups, QStringLiteral("SELECT p20, id_group FROM \"group\" WHERE id_group = ") + QString::number(t.group));
    receiptRecord(c, t, payment);

    // Receipt: the faculty lines bound to the scratch query, as posting does.
    Dataset* ex = DM_Smeta->ADOQ_Exec;
    open(ex, c.dialect().selectTop(1, QStringLiteral("Faculty.\"p23-2\" FROM Faculty WHERE Faculty.id_faculty = ") + f));
    benchOrder(
        "receipt",
        [&](Report*& report) {
            nextYearLine();
            auto w = std::make_unique<TForm4>();
            if (w->QuickRep1.contains(QStringLiteral("QR_Faculty_lbl"))) {
                bindToField(w->QR_Faculty_lbl, ex, QStringLiteral("p23-2"));
                bindToField(w->QR_Faculty_lbl_left, ex, QStringLiteral("p23-2"));
            }
            const QImage code = qrCodeImage(
                recordOrderPrint(c, OrderKind::Receipt, OplataRec.OrderId, PrintSource::Window, QStringLiteral("bench"),
                                 Clock::instance().now())
                    .text);
            w->QR_Code->setImage(code);
            w->QR_Code_left->setImage(code);
            report = &w->QuickRep1;
            return std::unique_ptr<QWidget>(std::move(w));
        },
        [&] {
            qrCodeImage(recordOrderPrint(c, OrderKind::Receipt, OplataRec.OrderId, PrintSource::Window,
                                         QStringLiteral("bench"), Clock::instance().now())
                            .text);
        },
        dir + QStringLiteral("/receipt.pdf"));

    // Expense: the desk's name bound, the passport line set.
    expenseRecord(expense);
    open(ex, c.dialect().selectTop(1, QStringLiteral("Kassa.name FROM Kassa WHERE Kassa.id_kassa = ") +
                                          QString::number(t.kassa)));
    benchOrder(
        "expense",
        [&](Report*& report) {
            auto w = std::make_unique<TForm9>();
            bindToField(w->QR_Faculty_lbl, ex, QStringLiteral("name"));
            w->QRLabel10->setText(QString());
            w->QRLabel23->setText(QStringLiteral("Паспорт AN 1234567, выдан МКК 211031 05.03.2019"));
            w->QR_Code->setImage(qrCodeImage(recordOrderPrint(c, OrderKind::Expense, OplataRec.OrderId, PrintSource::Window,
                                                              QStringLiteral("bench"), Clock::instance().now())
                                                 .text));
            report = &w->QuickRep1;
            return std::unique_ptr<QWidget>(std::move(w));
        },
        [&] {
            qrCodeImage(recordOrderPrint(c, OrderKind::Expense, OplataRec.OrderId, PrintSource::Window,
                                         QStringLiteral("bench"), Clock::instance().now())
                            .text);
        },
        dir + QStringLiteral("/expense.pdf"));
}

// Runs the whole benchmark on one backend with its own data module. A DbError is printed and
// becomes false, so main can still go on to the next backend.
bool runBackend(const char* name, const ConnectionInfo& info, const QString& dir)
{
    auto dm = std::make_unique<TDM_Smeta>();
    // The order functions reach the datasets through this global, so it has to be set before they
    // run.
    DM_Smeta = dm.get();
    SessionHolder session;
    dm->MainWindow = &session;
    bool ok = true;
    try {
        Connection& c = *dm->ADOCon;
        c.open(info);
        Tuition t = pickTuition(c);
        // The session takes the same cashier as the postings, so the order windows and the posted
        // rows agree on who is logged in.
        session.CurrentUserId = t.userId;
        session.CurrentLogin = t.login;
        std::printf("  students %lld, payments %lld; posting as %s into the slot of %s from order %d\n",
                    static_cast<long long>(c.scalar(QStringLiteral("SELECT count(*) FROM Student")).toLongLong()),
                    static_cast<long long>(c.scalar(QStringLiteral("SELECT count(*) FROM payment")).toLongLong()),
                    qPrintable(t.login), qPrintable(t.when.date().toString(QStringLiteral("dd.MM.yyyy"))), t.number);
        benchPosting(c, t);
        benchOrders(c, t, dir);
        c.close();
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s: %s\n%s\n", name, qPrintable(e.text()), qPrintable(e.sql()));
        ok = false;
    }
    // The module points at the local session and the global points at the module. Both links are
    // cleared here so that neither is left on an object that has ended.
    dm->MainWindow = nullptr;
    dm.reset();
    DM_Smeta = nullptr;
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin on construction. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2 || !QFile::exists(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: bench_orders SQLITE_FILE [PDF_DIR]  (e.g. the zkr.sqlite of zkr-demo --scale 1)\n");
        return 2;
    }
    if (!ensureReportFonts())
        std::fprintf(stderr, "Liberation Serif is missing: orders are drawn with another face\n");
    ScriptedPrompter prompter;   // an error box would wait for a click
    QTemporaryDir dir;
    bool ok = true;

    // Posting writes into this copy, so the file given on the command line stays as it was and can
    // be used again.
    const QString copy = dir.filePath(QStringLiteral("zkr.sqlite"));
    QElapsedTimer t;
    t.start();
    if (!QFile::copy(QString::fromLocal8Bit(argv[1]), copy)) {
        std::fprintf(stderr, "cannot copy %s into %s\n", argv[1], qPrintable(dir.path()));
        return 1;
    }
    std::printf("sqlite: a copy of %s (%.1f s to copy)\n", argv[1], double(t.elapsed()) / 1000);
    ConnectionInfo sqlite;
    sqlite.database = copy;
    // Both backends write receipt.pdf and expense.pdf into this folder, so after a PostgreSQL run
    // its orders are the ones left there.
    const QString pdfDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.path();
    ok = runBackend("sqlite", sqlite, pdfDir) && ok;
    // Frees the space of the copied database before the PostgreSQL part starts, instead of when
    // the folder goes at exit.
    QFile::remove(copy);

    if (testsupport::havePostgres()) {
        t.restart();
        // This catches a failure to make the clone; errors of the benchmark itself are handled
        // inside runBackend.
        try {
            const ConnectionInfo pg = testsupport::pgFreshDatabase();
            std::printf("\npgsql: a clone of database %s (%.1f s to clone)\n",
                        qPrintable(testsupport::pgDemoInfo().database), double(t.elapsed()) / 1000);
            // The call stands left of && so that it runs even when SQLite has already failed; the
            // other way round it would be skipped.
            ok = runBackend("pgsql", pg, pdfDir) && ok;
        } catch (const DbError& e) {
            std::fprintf(stderr, "pgsql: %s\n", qPrintable(e.text()));
            ok = false;
        }
    } else {
        // A skipped backend leaves ok alone, so a run on SQLite only can still exit with 0.
        std::fprintf(stderr, "pgsql: skipped, no cluster (ZKR_PG_HOST)\n");
    }
    // Shows what the windows would have put into message boxes. It does not change the exit code.
    if (!prompter.messages().isEmpty())
        std::fprintf(stderr, "messages shown: %s\n", qPrintable(prompter.texts().join(QStringLiteral(" | "))));
    return ok ? 0 : 1;
}
