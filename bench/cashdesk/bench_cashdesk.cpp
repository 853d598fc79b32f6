// The main window on a university-sized demo (about 200,000 students), each
// step against the bare work doing the same: the session load, the cascade
// faculty -> year -> speciality -> course -> group, opening the student
// boxes' lists, a three-letter search in the 200k box and setting keys.
//
// "bare" is a forward-only QSqlQuery running the same statements and holding
// every value (for searches and keys also a plain scan of the texts in
// memory), or, for opening a list, an editable QComboBox over a
// QStringListModel of the same texts. Every figure is the best of a few runs
// in this one process; "ratio" is ours / bare.
//
// usage: bench_cashdesk [DIR]
//   DIR holding zkr.sqlite from `zkr-demo --scale 1 DIR` is reused; any other
//   DIR is made with it (about 100 s, 700 MB); without DIR a temporary folder
//   is made and removed afterwards.
#include "Clock.h"
#include "DM_Smeta.h"
#include "LoadSession.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "Prompter.h"
#include "SearchLookupBox.h"
#include "TForm1.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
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

namespace {

double elapsedMs(const std::function<void()>& f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

double best(int runs, const std::function<void()>& f)
{
    double b = 1e18;
    for (int i = 0; i < runs; ++i)
        b = std::min(b, elapsedMs(f));
    return b;
}

void line(const char* measure, double ours, double bare, const char* bareWhat)
{
    std::printf("%-44s ours %9.1f ms   bare %9.1f ms   ratio %6.2f   (bare: %s)\n", measure, ours, bare,
                bare > 0 ? ours / bare : 0.0, bareWhat);
}

void plain(const char* measure, double ms) { std::printf("%-44s ours %9.1f ms\n", measure, ms); }

void settle() { QApplication::processEvents(); }

// Runs the dataset's statement with its parameters, forward-only, holding
// every value: what opening it has to do at the least.
qint64 bareOpen(Connection& con, const Dataset& ds)
{
    QSqlQuery q(con.database());
    q.setForwardOnly(true);
    if (!q.prepare(ds.sql()))
        qFatal("bare prepare failed for %s: %s", qPrintable(ds.objectName()), qPrintable(q.lastError().text()));
    static const QRegularExpression name(QStringLiteral(":@?([A-Za-z_][A-Za-z0-9_]*)"));
    for (auto it = name.globalMatch(ds.sql()); it.hasNext();) {
        const auto m = it.next();
        q.bindValue(m.captured(0), ds.param(m.captured(1)));
    }
    if (!q.exec())
        qFatal("bare query failed for %s: %s", qPrintable(ds.objectName()), qPrintable(q.lastError().text()));
    const int n = q.record().count();
    QVector<QVariantList> held;
    while (q.next()) {
        QVariantList r;
        r.reserve(n);
        for (int i = 0; i < n; ++i)
            r << q.value(i);
        held << r;
    }
    return held.size();
}

qint64 bareSelect(Connection& con, const QString& sql)
{
    QSqlQuery q(con.database());
    q.setForwardOnly(true);
    if (!q.exec(sql))
        qFatal("bare query failed: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
    const int n = q.record().count();
    QVector<QVariantList> held;
    while (q.next()) {
        QVariantList r;
        for (int i = 0; i < n; ++i)
            r << q.value(i);
        held << r;
    }
    return held.size();
}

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
    box.showPopup();
    settle();
    box.hidePopup();
    settle();
}

QString demoDirFrom(int argc, char** argv, std::unique_ptr<QTemporaryDir>& temp)
{
    QString dir;
    if (argc > 1) {
        dir = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    } else {
        temp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/bench_cashdesk-XXXXXX"));
        dir = temp->path();
    }
    if (QFileInfo::exists(dir + QStringLiteral("/zkr.sqlite"))) {
        std::printf("reusing the demo in %s\n", qPrintable(dir));
        return dir;
    }
    std::printf("making the demo (zkr-demo --scale 1 %s) ...\n", qPrintable(dir));
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    const double ms = elapsedMs([&] {
        p.start(QStringLiteral(ZKR_DEMO_EXE), {QStringLiteral("--scale"), QStringLiteral("1"), dir});
        if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qFatal("zkr-demo failed");
    });
    std::printf("demo made in %.0f s\n", ms / 1000);
    return dir;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform's notes on raise() and keyboard grabs are noise here.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (!msg.startsWith(QLatin1String("This plugin does not support")))
            std::fprintf(stderr, "%s%s\n", type >= QtCriticalMsg ? "error: " : "", qPrintable(msg));
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::unique_ptr<QTemporaryDir> temp;
    const QString dir = demoDirFrom(argc, argv, temp);

    // The seams as the tests set them: a fixed day (the server date of SQLite
    // follows it), message boxes recorded instead of shown.
    FakeClock clock(QDateTime(QDate(2026, 10, 15), QTime(10, 20)));
    ScriptedPrompter prompter;
    ScriptedModalRunner runner;

    TDM_Smeta dm;
    DM_Smeta = &dm;
    dm.ADOCon->setClock([] { return Clock::instance().now(); });
    ConnectionInfo info;
    info.backend = Backend::SQLite;
    info.database = dir + QStringLiteral("/zkr.sqlite");
    dm.ADOCon->open(info);
    Connection& con = *dm.ADOCon;
    std::printf("students %lld, payments %lld\n",
                con.scalar(QStringLiteral("SELECT COUNT(*) FROM Student")).toLongLong(),
                con.scalar(QStringLiteral("SELECT COUNT(*) FROM payment")).toLongLong());

    // The window without the real login: cashier 1 (ivanova, cash desk 1).
    TForm1 form(false);
    form.CurrentUserId = 1;
    form.CurrentLogin = QStringLiteral("ivanova");

    // ---------------------------------------------------------- session load
    const QList<Dataset*> lists = {dm.ADOQ_kassa,  dm.ADOT_Shet,       dm.ADOQ_Faculty,     dm.ADOT_a_year,
                                   dm.ADOT_Rate,   dm.ADOQ_Grid2,      dm.ADOQ_slushatel2,  dm.ADOT_Teacher,
                                   dm.ADOT_Uslugi_2, dm.ADOQ_Update_Spec, dm.ADOQ_Speciality, dm.ADOT_V_Opl};
    const double firstLoad = elapsedMs([&] { loadSession(dm, form); });
    // An open dataset is not opened again: close the lists before each run.
    const double loadOurs = best(3, [&] {
        for (Dataset* ds : lists)
            ds->close();
        loadSession(dm, form);
    });
    const double loadBare = best(3, [&] {
        for (Dataset* ds : lists)
            bareOpen(con, *ds);
    });
    auto reopenGrid2 = [&] {
        dm.ADOQ_Grid2->close();
        dm.ADOQ_Grid2->open();
        settle();
    };
    const double grid2Ours = best(3, reopenGrid2);
    // The same with the window's two 200k boxes unbound: the dataset alone.
    form.Student_2_Lookup->setSource(nullptr, {}, {});
    form.Expense_StudentComboBox->setSource(nullptr, {}, {});
    const double grid2Alone = best(3, reopenGrid2);
    form.Student_2_Lookup->setSource(dm.DS_Grid2, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    form.Expense_StudentComboBox->setSource(dm.DS_Grid2, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    reopenGrid2();
    const double grid2Bare = best(3, [&] { bareOpen(con, *dm.ADOQ_Grid2); });
    std::printf("\nADOQ_Grid2 holds %d students\n", dm.ADOQ_Grid2->recordCount());
    plain("session load, first", firstLoad);
    line("session load", loadOurs, loadBare, "the 12 lists' SELECTs");
    line("  of it ADOQ_Grid2 (200k students)", grid2Ours, grid2Bare, "its SELECT");
    line("  ADOQ_Grid2 alone, its boxes unbound", grid2Alone, grid2Bare, "its SELECT");

    form.show();
    QApplication::setActiveWindow(&form);
    form.activateWindow();
    if (!QTest::qWaitForWindowActive(&form))
        std::printf("note: the window did not become active\n");
    settle();

    // ---------------------------------------------------------- cascade
    // The biggest group of faculty 1 in the current year.
    const ResultSet pickRow = con.select(QStringLiteral(
        "SELECT gp.id_speciality, gp.id_rate, gp.id_group, COUNT(*) AS n FROM Groups_payment gp "
        "JOIN specialityRR s ON s.id_speciality = gp.id_speciality "
        "JOIN movement_t m ON m.id_group = gp.id_group AND m.id_rate = gp.id_rate "
        "JOIN a_year y ON y.id_a_year = gp.id_a_year "
        "WHERE s.id_faculty = 1 AND s.visible = 1 AND y.sh_year = 26 "
        "GROUP BY gp.id_speciality, gp.id_rate, gp.id_group ORDER BY n DESC, gp.id_group LIMIT 1"));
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
    double facultyMs = 1e18, specMs = 1e18, courseMs = 1e18, groupMs = 1e18;
    for (int run = 0; run < 3; ++run) {
        facultyMs = std::min(facultyMs, elapsedMs([&] { choose(form.Faculty_Lookup, 1); }));
        specMs = std::min(specMs, elapsedMs([&] { choose(form.Speciality_Lookup, speciality); }));
        courseMs = std::min(courseMs, elapsedMs([&] { choose(form.Rate_ComboBox, rate); }));
        groupMs = std::min(groupMs, elapsedMs([&] { choose(form.Group_ComboBox, group); }));
    }
    const QString year = QString::number(form.Year_Lookup->keyValue().toLongLong());
    const QString facultySql[] = {
        QStringLiteral("SELECT DISTINCT id_speciality, p25_2, id_faculty, max_rate_id FROM specialityRR "
                       "WHERE visible = 1 AND id_faculty = 1 ORDER BY p25_2"),
        QStringLiteral("SELECT * FROM group_slushatel WHERE id_faculty = 1")};
    const QString groupsSql =
        QStringLiteral("SELECT DISTINCT Groups_payment.p20 AS gr, Groups_payment.id_group, \"group\".p20 "
                       "FROM Groups_payment INNER JOIN \"group\" ON Groups_payment.id_group = \"group\".id_group "
                       "WHERE Groups_payment.id_rate = %1 AND Groups_payment.id_a_year = %2 "
                       "AND Groups_payment.id_speciality = %3 ORDER BY Groups_payment.p20")
            .arg(rate.toString(), year, speciality.toString());
    const double facultyBare = best(3, [&] {
        for (const QString& s : facultySql)
            bareSelect(con, s);
    });
    // Grid1 stands on the chosen group now: its statement and parameters.
    const double studentsBare = best(3, [&] { bareOpen(con, *dm.ADOQ_Grid1); });
    const double groupsBare = best(3, [&] { bareSelect(con, groupsSql); });
    std::printf("\ncascade: faculty 1, speciality %s, course %s, group %s with %d students\n",
                qPrintable(speciality.toString()), qPrintable(rate.toString()), qPrintable(group.toString()),
                dm.ADOQ_Grid1->recordCount());
    line("faculty (year, specialities, listener groups)", facultyMs, facultyBare, "the two SELECTs");
    plain("speciality (no query)", specMs);
    line("course (groups, first group's students)", courseMs, groupsBare + studentsBare,
         "groups + students SELECT");
    line("group (its students)", groupMs, studentsBare, "the students SELECT");
    line("whole cascade", facultyMs + specMs + courseMs + groupMs,
         facultyBare + groupsBare + 2 * studentsBare, "all its SELECTs");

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

    auto popupOf = [&](QComboBox& box, int page) {
        form.PageControl1->setCurrentIndex(page);
        box.setEnabled(true);
        settle();
        box.setFocus();
        const double first = elapsedMs([&] { openClose(box); });
        const double again = best(5, [&] { openClose(box); });
        return std::make_pair(first, again);
    };
    QStringListModel smallTexts, bigTexts(texts);
    {
        QStringList t;
        for (int r = 0; r < form.Student_Lookup->listModel()->rowCount(); ++r)
            t << form.Student_Lookup->listModel()->textAt(r);
        smallTexts.setStringList(t);
    }
    auto bareBox = [](QStringListModel& model) {
        auto* b = new QComboBox;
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
    const auto groupPopup = popupOf(*form.Student_Lookup, 0);
    const auto incomePopup = popupOf(*form.Student_2_Lookup, 1);
    const auto expensePopup = popupOf(*form.Expense_StudentComboBox, 2);
    auto bareSmall = bareBox(smallTexts);
    auto bareBig = bareBox(bigTexts);
    const double bareSmallFirst = elapsedMs([&] { openClose(*bareSmall); });
    const double bareSmallAgain = best(5, [&] { openClose(*bareSmall); });
    const double bareBigFirst = elapsedMs([&] { openClose(*bareBig); });
    const double bareBigAgain = best(5, [&] { openClose(*bareBig); });
    std::printf("\nlists (first open after the session load, then best of 5)\n");
    line("Student_Lookup first open (group)", groupPopup.first, bareSmallFirst, "plain combo, same texts");
    line("Student_Lookup open", groupPopup.second, bareSmallAgain, "plain combo, same texts");
    line("Student_2_Lookup first open (200k)", incomePopup.first, bareBigFirst, "plain combo, same texts");
    line("Student_2_Lookup open (200k)", incomePopup.second, bareBigAgain, "plain combo, same texts");
    line("Expense_StudentComboBox first open (200k)", expensePopup.first, bareBigFirst, "plain combo, same texts");
    line("Expense_StudentComboBox open (200k)", expensePopup.second, bareBigAgain, "plain combo, same texts");
    bareSmall.reset();
    bareBig.reset();

    // ---------------------------------------------------------- search
    form.PageControl1->setCurrentIndex(1);
    SearchLookupBox* big = form.Student_2_Lookup;
    big->setEnabled(true);
    big->setFocus();
    settle();
    const QString typed = QStringLiteral("ива");
    double perKey[3] = {1e18, 1e18, 1e18};
    int offered = 0;
    for (int run = 0; run < 3; ++run) {
        big->lineEdit()->clear();
        big->searchCompleter()->popup()->hide();
        settle();
        for (int i = 0; i < typed.size(); ++i)
            perKey[i] = std::min(perKey[i], elapsedMs([&] { typeText(big, typed.at(i)); }));
        offered = big->searchCompleter()->completionCount();
        big->searchCompleter()->popup()->hide();
        settle();
    }
    int bareFound = 0;
    const double scanBare = best(3, [&] {
        for (int i = 1; i <= typed.size(); ++i) {
            const QString part = typed.left(i);
            bareFound = 0;
            for (const QString& t : std::as_const(texts))
                if (t.contains(part, Qt::CaseInsensitive))
                    ++bareFound;
        }
    });
    const double likeBare = best(3, [&] {
        for (int i = 1; i <= typed.size(); ++i)
            bareSelect(con, QStringLiteral("SELECT id_student, s_fio FROM s_fio WHERE s_fio LIKE '%%1%'")
                                .arg(typed.left(i)));
    });
    const double typingOurs = perKey[0] + perKey[1] + perKey[2];
    std::printf("\nsearch \"%s\" in Student_2_Lookup (200k): %d offered (plain scan finds %d)\n", qPrintable(typed),
                offered, bareFound);
    std::printf("  per key: %.1f, %.1f, %.1f ms\n", perKey[0], perKey[1], perKey[2]);
    line("typing 3 letters", typingOurs, scanBare, "contains() over the texts per key");
    line("typing 3 letters", typingOurs, likeBare, "LIKE '%..%' SELECT per key");

    // ---------------------------------------------------------- keys
    big->lineEdit()->clear();
    settle();
    QVector<qint64> picks;
    QRandomGenerator rng(7);
    for (int i = 0; i < 200; ++i)
        picks << keys[int(rng.bounded(quint32(keys.size())))];
    const double keysOurs = best(3, [&] {
        for (qint64 k : picks)
            big->setKeyValue(k);
    });
    const double keysScan = best(3, [&] {
        for (qint64 k : picks) {
            int row = -1;
            for (int r = 0; r < keys.size(); ++r)
                if (keys[r] == k) {
                    row = r;
                    break;
                }
            Q_UNUSED(row);
        }
    });
    const double keysSql = best(3, [&] {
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
    line("200 keys", keysOurs, keysScan, "linear scan of the keys");
    line("200 keys", keysOurs, keysSql, "SELECT by key, prepared");

    // The tuition page's hand-off: set the student's key and run its handler.
    form.PageControl1->setCurrentIndex(0);
    settle();
    LookupListModel* groupModel = form.Student_Lookup->listModel();
    const int n = groupModel->rowCount();
    const double handOff = best(3, [&] {
        for (int r = 0; r < n; ++r) {
            form.Student_Lookup->setKeyValue(groupModel->keyAt(r));
            form.Student_LookupClick();
        }
    });
    plain(qPrintable(QStringLiteral("Student_Lookup key + handler, per student (of %1)").arg(n)), handOff / qMax(1, n));

    if (!prompter.messages().isEmpty())
        std::printf("\nmessages shown: %s\n", qPrintable(prompter.texts().join(QStringLiteral(" | "))));
    form.hide();
    return 0;
}
