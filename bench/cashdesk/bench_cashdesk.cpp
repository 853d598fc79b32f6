// The main window on a university-sized demo (about 200,000 students) and on
// a small one (scale 0.05), each step against the bare work doing the same:
// the login to a ready window, its peak memory, the cascade faculty -> year
// -> speciality -> course -> group, opening the student boxes' lists, typing
// in the 200k box and setting keys.
//
// login (ours): open the connection, make the data module and the main
//   window, run the session load, show the window and let it settle: the
//   window is usable then. "ready" adds what the two 200k boxes read on their
//   first use (their shared list of texts and keys).
// login (bare): open a connection and run the session load's own statements
//   one after another, forward-only, holding every value.
// memory: VmHWM of a fresh process that logs in and opens and types in both
//   200k boxes.
// lists, typing, keys (bare): a plain editable QComboBox over the same texts
//   (a QStringListModel), with the same contains-completer for typing and a
//   hash of key to row for setting keys.
// Every ratio is ours / bare, each side the median of 7 runs taken in turns
// in this one process; growth is ours at scale 1 / ours at scale 0.05.
//
// usage: bench_cashdesk [SMALL BIG]
//   SMALL, BIG: folders holding zkr.sqlite from `zkr-demo --scale 0.05 DIR` and
//   `zkr-demo --scale 1 DIR` (reused; a folder without one is made, about
//   100 s and 2.5 GB for scale 1); without them temporary folders are made.
//   With ZKR_PG_HOST (and ZKR_PG_PORT, ZKR_PG_USER) naming a cluster, the same
//   runs on PostgreSQL databases ZKR_BENCH_PG_SMALL and ZKR_BENCH_PG_BIG
//   (default zkr_bench_s005, zkr_bench_s1), loaded by zkr-demo when missing.
#include "BenchTiming.h"
#include "Clock.h"
#include "DM_Smeta.h"
#include "LoadSession.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "SearchLookupBox.h"
#include "ServerProcedures.h"
#include "SqlDialect.h"
#include "MainWindow.h"
#include "TestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringListModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// An odd count makes the median one real sample, the fourth of seven once sorted, not a mean of
// two. In interleaved() it also means ours goes first in four rounds and bare in three.
constexpr int kRuns = 7;
// About 16.67 ms, the time one picture has at 60 per second. frameNote() measures a step against
// it.
constexpr double kFrameMs = 1000.0 / 60;

using bench::elapsedMs;
using bench::interleaved;
using bench::median;
using bench::medianOf;
using Pair = bench::Medians;

// A bare time of zero prints the ratio 0.00 instead of dividing, so 0.00 means there was nothing
// to compare with, not that ours took no time.
void line(const char* measure, double ours, double bare, const char* bareWhat)
{
    std::printf("%-46s ours %9.1f ms   bare %9.1f ms   ratio %6.2f   (bare: %s)\n", measure, ours, bare,
                bare > 0 ? ours / bare : 0.0, bareWhat);
}

void plain(const char* measure, double ms) { std::printf("%-46s ours %9.1f ms\n", measure, ms); }

const char* frameNote(double ms) { return ms < kFrameMs ? "under a frame" : "over a frame (16.7 ms)"; }

// Handles the events that are already pending. Called inside a timed step, it makes the repaints
// and queued work which that step caused count as part of it.
void settle() { QApplication::processEvents(); }

// A statement of the session load with its parameters.
struct Statement {
    QString sql;
    QVariantMap params;
};

// Runs a statement forward-only, holding every value in one array: what
// reading it has to do at the least.
qint64 bareRun(Connection& con, const Statement& st)
{
    QSqlQuery q(con.database());
    q.setForwardOnly(true);
    QStringList names;
    const QString sql = Connection::toPositional(st.sql, &names);
    if (!q.prepare(sql))
        qFatal("bare prepare failed: %s\n%s", qPrintable(q.lastError().text()), qPrintable(st.sql));
    for (int i = 0; i < names.size(); ++i)
        q.bindValue(i, st.params.value(names[i]));
    if (!q.exec())
        qFatal("bare query failed: %s\n%s", qPrintable(q.lastError().text()), qPrintable(st.sql));
    const int n = q.record().count();
    QVector<QVariant> held;
    qint64 rows = 0;
    while (q.next()) {
        ++rows;
        for (int i = 0; i < n; ++i)
            held.append(q.value(i));
    }
    return rows;
}

qint64 bareSelect(Connection& con, const QString& sql, const QVariantMap& params = {})
{
    return bareRun(con, {sql, params});
}

// Sends each letter straight to the widget as a press and release. Key_unknown is enough because
// the letter travels in the event's text. Settling after each one lets the search for "и" finish
// before "в" arrives, so no two letters are handled as one.
void typeText(QWidget* w, const QString& text)
{
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        settle();
    }
}

// Opens and closes the box's list once.
void openClose(QComboBox& box)
{
    // Both the opening and the closing are settled, so painting the list and taking it down again
    // are inside the time of a caller that measures this.
    box.showPopup();
    settle();
    box.hidePopup();
    settle();
}

// ------------------------------------------------------------------ targets

struct Target {
    QString backend;   // "sqlite" or "pgsql"
    QString scale;     // "0.05" or "1"
    ConnectionInfo info;
    // Packs the target into one command line argument for the memory child, and infoOf() unpacks
    // it. Only the backend and the database go across; the child takes the remaining PostgreSQL
    // settings from pgDemoInfo() itself.
    QString where() const
    {
        return (info.backend == Backend::SQLite ? QStringLiteral("sqlite:") : QStringLiteral("pg:")) + info.database;
    }
};

// The reverse of Target::where(). Change the two prefixes in both places together.
ConnectionInfo infoOf(const QString& where)
{
    ConnectionInfo info;
    if (where.startsWith(QLatin1String("pg:"))) {
        info = testsupport::pgDemoInfo();
        info.database = where.mid(3);
    } else {
        info.backend = Backend::SQLite;
        // Cuts at the first colon only, so a path with a colon of its own survives:
        // "sqlite:C:/demo/zkr.sqlite" gives "C:/demo/zkr.sqlite". Text with no colon gives index
        // -1, hence mid(0), and is taken whole as the path.
        info.database = where.mid(where.indexOf(QLatin1Char(':')) + 1);
    }
    return info;
}

void runDemo(const QStringList& args)
{
    std::printf("making the demo (zkr-demo %s) ...\n", qPrintable(args.join(QLatin1Char(' '))));
    // The child writes to the same output, so this line has to leave our buffer first or it could
    // appear after the child's own messages.
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    const double ms = elapsedMs([&] {
        p.start(QStringLiteral(ZKR_DEMO_EXE), args);
        // -1 waits without a limit, because the default of 30 seconds is too short for the large
        // scale. A program that cannot be started also ends here, as the wait then returns false.
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qFatal("zkr-demo failed");
    });
    std::printf("demo made in %.0f s\n", ms / 1000);
}

// The presence of the file alone decides on reuse. The scale matters only when the demo has to be
// made; a file already there is not checked against it.
QString sqliteDemo(const QString& dir, const QString& scale)
{
    const QString file = dir + QStringLiteral("/zkr.sqlite");
    if (QFileInfo::exists(file))
        std::printf("reusing the demo in %s\n", qPrintable(dir));
    else
        runDemo({QStringLiteral("--scale"), scale, dir});
    return file;
}

// The database on the cluster, loaded with zkr-demo when it is missing.
QString pgDemo(const QString& database, const QString& scale)
{
    ConnectionInfo admin = testsupport::pgDemoInfo();
    // The wanted database may not exist yet, and CREATE DATABASE has to be issued from a
    // connection to some other one, so this uses the server's standard maintenance database.
    admin.database = QStringLiteral("postgres");
    Connection c;
    c.open(admin);
    // The query yields 1 when the name is in the catalogue and no row otherwise, so a null result
    // means the database has to be created.
    if (!c.scalar(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = :d"), {{QStringLiteral("d"), database}})
             .isNull()) {
        std::printf("reusing the database %s\n", qPrintable(database));
        return database;
    }
    // A database name is an identifier and cannot be a bound parameter, so it goes into the text.
    // PostgreSQL refuses this statement inside a transaction, which is why no begin() surrounds
    // it.
    c.exec(QStringLiteral("CREATE DATABASE %1").arg(database));
    c.close();
    const ConnectionInfo i = testsupport::pgDemoInfo();
    runDemo({QStringLiteral("--pg"), QStringLiteral("%1:%2/%3").arg(i.host).arg(i.port).arg(database),
             QStringLiteral("--scale"), scale});
    return database;
}

// ------------------------------------------------------------------ login

// The seams as the tests set them: a fixed day (the server date of SQLite
// follows it), message boxes recorded instead of shown.
struct Seams {
    // The date falls in the academic year 2026-2027, the one the cascade in windowSteps() looks
    // for with sh_year = 26. Moving the clock to another year means changing that query too. Both
    // main() and memoryChild() create the seams before their first Session.
    FakeClock clock{QDateTime(QDate(2026, 10, 15), QTime(10, 20))};
    ScriptedPrompter prompter;
    ScriptedModalRunner runner;
};

// A logged-in main window: cashier 1 (ivanova, cash desk 1) without the login window.
struct Session {
    // The window works on the data module, so the module is created first and destroyed last.
    std::unique_ptr<TDM_Smeta> dm;
    std::unique_ptr<TForm1> form;
    // Both are counted from the same start, so readyMs contains usableMs: 300 ms usable and 120 ms
    // more for the lists gives 420 ms ready.
    double usableMs = 0, readyMs = 0;

    // The constructor is itself the measured login. The order of its steps matters: the module and
    // its open connection come first, then the window and the user, then the load that needs them
    // all.
    explicit Session(const ConnectionInfo& info)
    {
        QElapsedTimer t;
        t.start();
        dm = std::make_unique<TDM_Smeta>();
        // Set before the window is built, so that code reaching the module through the global
        // pointer finds this session's and not one already destroyed.
        DM_Smeta = dm.get();
        dm->ADOCon->setClock([] { return Clock::instance().now(); });
        dm->ADOCon->open(info);
        form = std::make_unique<TForm1>(false);
        // Stands in for what the login window would fill in, and must precede loadSession(). The
        // first statement in loginStatements() names the same user id, so the two have to agree.
        form->CurrentUserId = 1;
        form->CurrentLogin = QStringLiteral("ivanova");
        loadSession(*dm, *form);
        form->show();
        settle();
        usableMs = double(t.nsecsElapsed()) / 1e6;
        // What the two 200k boxes read on first use.
        for (LookupBox* b : {static_cast<LookupBox*>(form->Student_2_Lookup),
                             static_cast<LookupBox*>(form->Expense_StudentComboBox)}) {
            // One text and one search by key are asked of each box, so that what the model puts
            // off until first use, for its texts or for its keys, falls inside readyMs.
            b->listModel()->textAt(0);
            b->listModel()->rowOfKey(b->listModel()->keyAt(0));
        }
        readyMs = double(t.nsecsElapsed()) / 1e6;
    }
    ~Session()
    {
        // Spelled out so that the order does not hang on how the members are declared: the window
        // goes while its data module still exists.
        form.reset();
        dm.reset();
    }
};

// The session load's statements, from a session that ran it.
std::vector<Statement> loginStatements(const ConnectionInfo& info)
{
    Session s(info);
    TDM_Smeta& dm = *s.dm;
    const SqlDialect& d = dm.ADOCon->dialect();
    const QString desk = QString::number(dm.CurrentKassaId);
    std::vector<Statement> out;
    auto both = [&](const Statement& st) { out.push_back(st); };
    both({d.selectTop(1, QStringLiteral("id_kassa FROM ZKR_USER WHERE id_zkr_user = 1")), {}});
    const QList<Dataset*> lists = {dm.ADOQ_kassa,  dm.ADOT_Shet,       dm.ADOQ_Faculty,     dm.ADOT_a_year,
                                   dm.ADOT_Rate,   dm.ADOQ_Grid2,      dm.ADOQ_slushatel2,  dm.ADOT_Teacher,
                                   dm.ADOT_Uslugi_2, dm.ADOQ_Update_Spec, dm.ADOQ_Speciality, dm.ADOT_V_Opl};
    static const QRegularExpression name(QStringLiteral(":@?([A-Za-z_][A-Za-z0-9_]*)"));
    for (Dataset* ds : lists) {
        Statement st{ds->sql(), {}};
        for (auto it = name.globalMatch(ds->sql()); it.hasNext();) {
            const QString p = it.next().captured(1);
            st.params.insert(p, ds->param(p));
        }
        out.push_back(st);
    }
    both({d.selectTop(1, QStringLiteral("Def_Uslug.* From Def_Uslug Where Def_Uslug.id_kassa = ") + desk), {}});
    both({d.selectTop(1, QStringLiteral("* FROM VuzDefaults WHERE id_vuz_defaults=34")), {}});
    both({d.selectTop(1, QStringLiteral("* FROM VuzDefaults WHERE id_vuz_defaults=40")), {}});
    return out;
}

// Opens a connection of its own inside the timed call, because our login pays for connecting too.
// It closes when the function returns.
void bareLogin(const ConnectionInfo& info, const std::vector<Statement>& statements)
{
    Connection c;
    c.open(info);
    for (const Statement& st : statements)
        bareRun(c, st);
}

struct LoginFigures {
    double usable = 0, ready = 0, bare = 0;
};

// Ours and bare in turns, the first side alternating; a session is closed
// (its rows freed) before the next run of either side.
LoginFigures measureLogin(const Target& t)
{
    const std::vector<Statement> st = loginStatements(t.info);
    std::vector<double> usable, ready, bare;
    for (int i = 0; i < kRuns; ++i) {
        auto ours = [&] {
            {
                Session s(t.info);
                usable.push_back(s.usableMs);
                ready.push_back(s.readyMs);
            }
            settle();
        };
        auto plainRun = [&] { bare.push_back(elapsedMs([&] { bareLogin(t.info, st); })); };
        if (i % 2 == 0) {
            ours();
            plainRun();
        } else {
            plainRun();
            ours();
        }
    }
    return {median(usable), median(ready), median(bare)};
}

// Gives the peak resident memory of this process in kB, as Linux reports it, or -1 where the file
// or the entry is absent.
long vmHwmKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:"))
            return l.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// In a fresh process: log in, open and type in both 200k boxes; print the peak.
int memoryChild(const QString& where)
{
    Seams seams;
    Session s(infoOf(where));
    // The peak can only rise, so it has to be read here, before the boxes are used, to tell the
    // login's share from the rest.
    const long atLogin = vmHwmKb();
    // The tab pages match the order of the boxes in the loop: page 1 holds Student_2_Lookup and
    // page 2 Expense_StudentComboBox. Reordering one means reordering the other.
    int page = 1;
    for (SearchLookupBox* b : {s.form->Student_2_Lookup, s.form->Expense_StudentComboBox}) {
        s.form->PageControl1->setCurrentIndex(page++);
        // A widget that is disabled or on a hidden page does not take the focus, so the page and
        // this come before setFocus().
        b->setEnabled(true);
        settle();
        b->setFocus();
        openClose(*b);
        b->lineEdit()->clear();
        typeText(b, QStringLiteral("ива"));
        // An open popup would stay in front and catch the keys meant for the next box.
        b->searchCompleter()->popup()->hide();
        settle();
    }
    // measureMemory() parses this line: two numbers in kB with a single blank between them, and
    // nothing may be printed after it.
    std::printf("%ld %ld\n", atLogin, vmHwmKb());
    return 0;
}

struct Memory {
    // -1 stands for not measured, which is what a failed child leaves.
    double loginMb = -1, usedMb = -1;
};

// Starts this same program again, because a peak never falls and this process has already been
// through many logins. A failing child costs only the memory figures; the benchmark goes on.
Memory measureMemory(const Target& t)
{
    QProcess p;
    // Keeps the child's messages on stderr out of the output that is parsed for numbers.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-child"), t.where()});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::printf("memory child failed: %s\n", p.readAllStandardError().constData());
        return {};
    }
    // Only the last line counts, so anything printed earlier does no harm. "204800 307200" becomes
    // 200 MB at the login and 300 MB after use.
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    return {parts.value(0).toDouble() / 1024, parts.value(1).toDouble() / 1024};
}

// ------------------------------------------------------------------ the window's steps

void windowSteps(const Target& t)
{
    Session s(t.info);
    TDM_Smeta& dm = *s.dm;
    TForm1& form = *s.form;
    Connection& con = *dm.ADOCon;
    QApplication::setActiveWindow(&form);
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        std::printf("note: the window did not become active\n");
    settle();

    // ---------------------------------------------------------- cascade
    // The biggest group of faculty 1 in the current year.
    const ResultSet pickRow = con.select(con.dialect().selectTop(1, QStringLiteral(
        "gp.id_speciality, gp.id_rate, gp.id_group, COUNT(*) AS n FROM Groups_payment gp "
        "JOIN specialityRR s ON s.id_speciality = gp.id_speciality "
        "JOIN movement_t m ON m.id_group = gp.id_group AND m.id_rate = gp.id_rate "
        "JOIN a_year y ON y.id_a_year = gp.id_a_year "
        "WHERE s.id_faculty = 1 AND s.visible = 1 AND y.sh_year = 26 "
        "GROUP BY gp.id_speciality, gp.id_rate, gp.id_group ORDER BY n DESC, gp.id_group")));
    if (pickRow.isEmpty())
        qFatal("no group of faculty 1 in 2026-2027");
    const QVariant speciality = pickRow.value(0, 0), rate = pickRow.value(0, 1), group = pickRow.value(0, 2);

    auto choose = [](LookupBox* box, const QVariant& key) {
        const int row = box->listModel()->rowOfKey(key);
        if (row < 0)
            qFatal("no item %s in %s", qPrintable(key.toString()), qPrintable(box->objectName()));
        box->choose(row);
        settle();
    };
    const QString facultySql[] = {
        QStringLiteral("SELECT DISTINCT id_speciality, p25_2, id_faculty, max_rate_id FROM specialityRR "
                       "WHERE visible = 1 AND id_faculty = 1 ORDER BY p25_2"),
        QStringLiteral("SELECT * FROM group_slushatel WHERE id_faculty = 1")};
    std::vector<double> fo, fb, so, co, cb, go, gb;
    for (int run = 0; run < kRuns; ++run) {
        fo.push_back(elapsedMs([&] { choose(form.Faculty_Lookup, 1); }));
        fb.push_back(elapsedMs([&] {
            for (const QString& q : facultySql)
                bareSelect(con, q);
        }));
        so.push_back(elapsedMs([&] { choose(form.Speciality_Lookup, speciality); }));
        const QString year = QString::number(form.Year_Lookup->keyValue().toLongLong());
        const QString groupsSql =
            QStringLiteral("SELECT DISTINCT Groups_payment.p20 AS gr, Groups_payment.id_group, \"group\".p20 "
                           "FROM Groups_payment INNER JOIN \"group\" ON Groups_payment.id_group = \"group\".id_group "
                           "WHERE Groups_payment.id_rate = %1 AND Groups_payment.id_a_year = %2 "
                           "AND Groups_payment.id_speciality = %3 ORDER BY Groups_payment.p20")
                .arg(rate.toString(), year, speciality.toString());
        co.push_back(elapsedMs([&] { choose(form.Rate_ComboBox, rate); }));
        const Statement students{dm.ADOQ_Grid1->sql(),
                                 {{QStringLiteral("id_rate"), dm.ADOQ_Grid1->param(QStringLiteral("id_rate"))},
                                  {QStringLiteral("id_group"), dm.ADOQ_Grid1->param(QStringLiteral("id_group"))}}};
        cb.push_back(elapsedMs([&] {
            bareSelect(con, groupsSql);
            bareRun(con, students);
        }));
        go.push_back(elapsedMs([&] { choose(form.Group_ComboBox, group); }));
        const Statement chosen{dm.ADOQ_Grid1->sql(),
                               {{QStringLiteral("id_rate"), dm.ADOQ_Grid1->param(QStringLiteral("id_rate"))},
                                {QStringLiteral("id_group"), dm.ADOQ_Grid1->param(QStringLiteral("id_group"))}}};
        gb.push_back(elapsedMs([&] { bareRun(con, chosen); }));
    }
    const double facultyMs = median(fo), specMs = median(so), courseMs = median(co), groupMs = median(go);
    std::printf("\ncascade: faculty 1, speciality %s, course %s, group %s with %d students\n",
                qPrintable(speciality.toString()), qPrintable(rate.toString()), qPrintable(group.toString()),
                dm.ADOQ_Grid1->recordCount());
    line("faculty (year, specialities, listener groups)", facultyMs, median(fb), "the two SELECTs");
    std::printf("%-46s %s\n", "", frameNote(facultyMs));
    plain("speciality (no query)", specMs);
    std::printf("%-46s %s\n", "", frameNote(specMs));
    line("course (groups, first group's students)", courseMs, median(cb), "groups + students SELECT");
    std::printf("%-46s %s\n", "", frameNote(courseMs));
    line("group (its students)", groupMs, median(gb), "the students SELECT");
    std::printf("%-46s %s\n", "", frameNote(groupMs));
    line("whole cascade", facultyMs + specMs + courseMs + groupMs, median(fb) + median(cb) + median(gb),
         "all its SELECTs");

    // ---------------------------------------------------------- lists
    // Texts of the 200k list, for the bare widgets and scans.
    LookupListModel* bigModel = form.Student_2_Lookup->listModel();
    QStringList texts;
    QVector<qint64> keys;
    texts.reserve(bigModel->rowCount());
    for (int r = 0; r < bigModel->rowCount(); ++r) {
        texts << bigModel->textAt(r);
        keys << bigModel->keyAt(r).toLongLong();
    }
    QStringListModel smallTexts, bigTexts(texts);
    {
        QStringList tl;
        for (int r = 0; r < form.Student_Lookup->listModel()->rowCount(); ++r)
            tl << form.Student_Lookup->listModel()->textAt(r);
        smallTexts.setStringList(tl);
    }
    // A plain combo set up for a long list, as design notes ask of any.
    auto bareBox = [](QStringListModel& model, QWidget* parent = nullptr) {
        auto* b = new QComboBox(parent);
        b->setEditable(true);
        b->setInsertPolicy(QComboBox::NoInsert);
        b->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        b->setMinimumContentsLength(12);
        if (auto* lv = qobject_cast<QListView*>(b->view()))
            lv->setUniformItemSizes(true);
        b->setModel(&model);
        b->setMaxVisibleItems(16);
        b->show();
        settle();
        return std::unique_ptr<QComboBox>(b);
    };
    // A box of its own for each first open: a list once opened is laid out already.
    auto bareSmall = bareBox(smallTexts);
    auto bareIncome = bareBox(bigTexts);
    auto bareExpense = bareBox(bigTexts);
    auto firstAndAgain = [&](QComboBox& ours, int page, QComboBox& bare) {
        form.PageControl1->setCurrentIndex(page);
        ours.setEnabled(true);
        settle();
        ours.setFocus();
        const double firstOurs = elapsedMs([&] { openClose(ours); });
        const double firstBare = elapsedMs([&] { openClose(bare); });
        form.activateWindow();
        ours.setFocus();
        const Pair again = interleaved(kRuns, [&] { openClose(ours); }, [&] { openClose(bare); });
        return std::make_pair(Pair{firstOurs, firstBare}, again);
    };
    const auto groupPopup = firstAndAgain(*form.Student_Lookup, 0, *bareSmall);
    const auto incomePopup = firstAndAgain(*form.Student_2_Lookup, 1, *bareIncome);
    const auto expensePopup = firstAndAgain(*form.Expense_StudentComboBox, 2, *bareExpense);
    std::printf("\nlists (first open after the login, then the median of %d in turns)\n", kRuns);
    line("Student_Lookup first open (group)", groupPopup.first.ours, groupPopup.first.bare, "plain combo, same texts");
    line("Student_Lookup open", groupPopup.second.ours, groupPopup.second.bare, "plain combo, same texts");
    line("Student_2_Lookup first open (200k)", incomePopup.first.ours, incomePopup.first.bare, "plain combo, same texts");
    line("Student_2_Lookup open (200k)", incomePopup.second.ours, incomePopup.second.bare, "plain combo, same texts");
    line("Expense_StudentComboBox first open (200k)", expensePopup.first.ours, expensePopup.first.bare,
         "plain combo, same texts");
    line("Expense_StudentComboBox open (200k)", expensePopup.second.ours, expensePopup.second.bare,
         "plain combo, same texts");
    bareSmall.reset();
    bareIncome.reset();
    bareExpense.reset();

    // ---------------------------------------------------------- typing
    // Bare: the plain combo with the completer ours has (contains, case-insensitive,
    // unsorted), on the same page of the same window, so focus moves between them only.
    auto bareTyping = bareBox(bigTexts, form.TabSheet2);
    {
        auto* c = new QCompleter(&bigTexts, bareTyping.get());
        c->setCompletionMode(QCompleter::PopupCompletion);
        c->setFilterMode(Qt::MatchContains);
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setModelSorting(QCompleter::UnsortedModel);
        c->setMaxVisibleItems(16);
        bareTyping->setCompleter(c);
        if (auto* lv = qobject_cast<QListView*>(c->popup()))
            lv->setUniformItemSizes(true);
    }
    form.PageControl1->setCurrentIndex(1);
    SearchLookupBox* big = form.Student_2_Lookup;
    big->setEnabled(true);
    bareTyping->move(big->x(), big->y() + 2 * big->height());
    bareTyping->resize(big->size());
    bareTyping->raise();
    form.activateWindow();
    settle();
    const QString typed = QStringLiteral("ива");
    std::vector<double> perKey[3], bareKey[3];
    int offered = 0, bareOffered = 0;
    auto typeInto = [&](QComboBox& box, std::vector<double>* times, int* count) {
        box.setFocus();
        box.lineEdit()->clear();
        box.completer()->popup()->hide();
        settle();
        for (int i = 0; i < typed.size(); ++i)
            times[i].push_back(elapsedMs([&] { typeText(&box, typed.at(i)); }));
        *count = box.completer()->completionCount();
        box.completer()->popup()->hide();
        settle();
    };
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) {
            typeInto(*big, perKey, &offered);
            typeInto(*bareTyping, bareKey, &bareOffered);
        } else {
            typeInto(*bareTyping, bareKey, &bareOffered);
            typeInto(*big, perKey, &offered);
        }
    }
    bareTyping.reset();
    const double k0 = median(perKey[0]), k1 = median(perKey[1]), k2 = median(perKey[2]);
    const double typingOurs = k0 + k1 + k2;
    const double typingBare = median(bareKey[0]) + median(bareKey[1]) + median(bareKey[2]);
    std::printf("\ntyping \"%s\" in Student_2_Lookup (200k): %d offered (the plain combo offers %d)\n",
                qPrintable(typed), offered, bareOffered);
    std::printf("  per key: %.1f, %.1f, %.1f ms (%s)\n", k0, k1, k2, frameNote(std::max({k0, k1, k2})));
    line("typing 3 letters", typingOurs, typingBare, "plain combo, same texts and completer");

    // ---------------------------------------------------------- keys
    form.activateWindow();
    big->setFocus();
    big->lineEdit()->clear();
    settle();
    QVector<qint64> picks;
    QRandomGenerator rng(7);
    for (int i = 0; i < 200; ++i)
        picks << keys[int(rng.bounded(quint32(keys.size())))];
    QHash<qint64, int> rowOfKey;
    rowOfKey.reserve(keys.size());
    for (int r = keys.size() - 1; r >= 0; --r)
        rowOfKey.insert(keys[r], r);
    auto bareKeys = bareBox(bigTexts);
    Dataset& all = *dm.ADOQ_Grid2;
    const Pair keysHash = interleaved(
        kRuns,
        [&] {
            for (qint64 k : picks)
                big->setKeyValue(k);
        },
        [&] {
            for (qint64 k : picks) {
                const int row = rowOfKey.value(k, -1);
                bareKeys->setCurrentIndex(row);
                all.moveTo(row);
            }
        });
    bareKeys.reset();
    const Pair keysSql = interleaved(
        kRuns,
        [&] {
            for (qint64 k : picks)
                big->setKeyValue(k);
        },
        [&] {
            QSqlQuery q(con.database());
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT s_fio, id_student FROM s_fio WHERE id_student = ?"));
            for (qint64 k : picks) {
                q.bindValue(0, k);
                q.exec();
                while (q.next())
                    q.value(0);
            }
        });
    std::printf("\nsetting a key in Student_2_Lookup (200k), 200 random keys\n");
    line("200 keys", keysHash.ours, keysHash.bare, "plain combo: hash of key to row, its index, the list's row");
    line("200 keys", keysSql.ours, keysSql.bare, "SELECT by key, prepared");

    // The tuition page's hand-off: set the student's key and run its handler.
    form.PageControl1->setCurrentIndex(0);
    settle();
    LookupListModel* groupModel = form.Student_Lookup->listModel();
    const int n = groupModel->rowCount();
    const double handOff = medianOf(kRuns, [&] {
        for (int r = 0; r < n; ++r) {
            form.Student_Lookup->setKeyValue(groupModel->keyAt(r));
            form.Student_LookupClick();
        }
    });
    plain(qPrintable(QStringLiteral("Student_Lookup key + handler, per student (of %1)").arg(n)), handOff / qMax(1, n));
    form.hide();
}

// ------------------------------------------------------------------ one backend

void runBackend(const Target& small, const Target& big)
{
    std::printf("\n==================== %s ====================\n", qPrintable(big.backend));
    {
        Connection c;
        c.open(big.info);
        std::printf("scale 1: students %lld, payments %lld\n",
                    c.scalar(QStringLiteral("SELECT COUNT(*) FROM Student")).toLongLong(),
                    c.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toLongLong());
    }
    const LoginFigures s = measureLogin(small);
    const LoginFigures b = measureLogin(big);
    const Memory m = measureMemory(big);
    const Memory ms = measureMemory(small);
    std::printf("\nlogin, median of %d in turns (ours: connect, data module, main window, session load, shown)\n",
                kRuns);
    for (const auto& [scale, f] : {std::pair{"0.05", s}, std::pair{"1", b}}) {
        std::printf("scale %-4s usable %8.1f ms   ready %8.1f ms   bare %8.1f ms (the session load's statements)\n",
                    scale, f.usable, f.ready, f.bare);
    }
    std::printf("login ready ms %.1f   (%s, scale 1: both 200k boxes filled; goal 300)\n", b.ready,
                qPrintable(big.backend));
    std::printf("login ratio %.2f   (%s, scale 1: ready %.1f ms / bare %.1f ms, the session load's own statements "
                "on one connection; goal 2)\n",
                b.ready / b.bare, qPrintable(big.backend), b.ready, b.bare);
    std::printf("login growth %.2f   (%s: usable at scale 1 %.1f ms / at scale 0.05 %.1f ms; goal 2)\n",
                b.usable / s.usable, qPrintable(big.backend), b.usable, s.usable);
    std::printf("login ready growth %.2f   (%s: ready at scale 1 %.1f ms / at scale 0.05 %.1f ms; bare %.2f)\n",
                b.ready / s.ready, qPrintable(big.backend), b.ready, s.ready, b.bare / s.bare);
    std::printf("memory MB %.1f   (%s, scale 1: VmHWM after the login and using both 200k boxes; %.1f MB at the "
                "login; scale 0.05: %.1f MB)\n",
                m.usedMb, qPrintable(big.backend), m.loginMb, ms.usedMb);
    std::fflush(stdout);
    windowSteps(big);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform's notes on raise() and keyboard grabs are noise here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (!msg.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s%s\n", type >= QtCriticalMsg ? "error: " : "", qPrintable(msg));
    });
    // Must happen before QApplication is created, which loads the platform plugin. A value already
    // set in the environment is kept, so the windows can be watched on a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // Tested ahead of the folders, since this call also has three arguments. The child leaves
        // here, before any demo is made.
        if (args.size() == 3 && args[1] == QLatin1String("--memory-child"))
            return memoryChild(args[2]);

        // Owns the temporary folders and removes them with the demos when it goes out of scope, so
        // it has to live until the last run is over. With given folders it stays empty and nothing
        // is removed.
        std::unique_ptr<QTemporaryDir> temp;
        QString smallDir, bigDir;
        // Both folders are needed. With only one given, the temporary ones are used.
        if (args.size() >= 3) {
            smallDir = QDir(args[1]).absolutePath();
            bigDir = QDir(args[2]).absolutePath();
        } else {
            temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_cashdesk-XXXXXX"));
            smallDir = temp->filePath(QStringLiteral("s005"));
            bigDir = temp->filePath(QStringLiteral("s1"));
        }
        Seams seams;
        Target small{QStringLiteral("sqlite"), QStringLiteral("0.05"), {}};
        small.info.backend = Backend::SQLite;
        small.info.database = sqliteDemo(smallDir, small.scale);
        Target big{QStringLiteral("sqlite"), QStringLiteral("1"), {}};
        big.info.backend = Backend::SQLite;
        big.info.database = sqliteDemo(bigDir, big.scale);
        runBackend(small, big);

        // The databases are looked for or loaded only when a cluster is available; without one the
        // SQLite figures still stand and the exit code is 0.
        if (testsupport::havePostgres()) {
            Target ps{QStringLiteral("pgsql"), QStringLiteral("0.05"), testsupport::pgDemoInfo()};
            ps.info.database = pgDemo(qEnvironmentVariable("ZKR_BENCH_PG_SMALL", QStringLiteral("zkr_bench_s005")),
                                      ps.scale);
            Target pb{QStringLiteral("pgsql"), QStringLiteral("1"), testsupport::pgDemoInfo()};
            pb.info.database = pgDemo(qEnvironmentVariable("ZKR_BENCH_PG_BIG", QStringLiteral("zkr_bench_s1")),
                                      pb.scale);
            runBackend(ps, pb);
        } else {
            std::printf("\npgsql: skipped, no cluster (ZKR_PG_HOST)\n");
        }
    } catch (const DbError& e) {
        // Prints the statement along with the message and ends with code 2. In the memory child
        // this text goes to stderr, which measureMemory() shows.
        std::fprintf(stderr, "%s\n%s\n", qPrintable(e.text()), qPrintable(e.sql()));
        return 2;
    }
    return 0;
}
