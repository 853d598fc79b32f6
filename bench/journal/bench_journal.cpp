// The journal's searches on two demo scales, the window against the same
// statements run bare on the same data.
//
// ours: the journal window of cashier 1 searching as the cashier does (by
// order number, by day, by the surname "Смирнов" and by the prefix "Ко"):
// "first rows" until its search returns with the first rows in both grids (a
// long list opens with its first rows; the rest is read meanwhile on another
// connection), "whole" until the whole lists are in as well.
// bare: the statements the window's two lists were given, read whole through
// a Connection of their own: for "first rows" the lists' first-rows
// statements (a list opened whole: its own), for "whole" the lists' own
// statements. Ours and bare are taken in turns, 9 runs, the program idling
// a moment between them (untimed); every figure is a median. ratio = ours / bare; growth = ours at the larger scale / ours at
// the smaller one.
//
// usage: bench_journal SMALL BIG
//   each a SQLite file (zkr-demo --scale 0.05 DIR / --scale 1 DIR) or pg:HOST:PORT/DB
#include "BenchTargets.h"
#include "BenchTiming.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "LoadSession.h"
#include "SqlDialect.h"
#include "MainWindow.h"
#include "TForm3.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QRadioButton>
#include <QDateTime>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Search {
    const char* name;   // as the lines name it
    std::function<void(TForm3&)> ask;   // the cashier's search in the window
};

std::vector<Search> searches(Connection& c)
{
    // One cashier's order: numbers restart for every cashier, day and kind of
    // payment, so the highest number the cashier sees, which only the
    // busiest day reaches, names one order at any scale.
    const qint64 number = c.scalar(QStringLiteral(
        "SELECT MAX(p104) FROM payment WHERE id_abiturient IS NULL AND id_faculty IN "
        "(SELECT faculty FROM user_faculty WHERE id_login = 1)")).toLongLong();
    const QDate day = c.scalar(QStringLiteral("SELECT MAX(p103) FROM payment WHERE id_faculty = 1")).toDateTime().date();
    auto byName = [](const QString& text) {
        return [text](TForm3& j) {
            j.RadioButton2->click();
            j.LabeledEdit2->setText(text);
            j.NameSearch();
        };
    };
    return {{"order",
             [number](TForm3& j) {
                 j.RadioButton1->click();
                 j.LabeledEdit1->setText(QString::number(number));
                 j.OrderSearch();
             }},
            {"date",
             [day](TForm3& j) {
                 j.RadioButton5->click();
                 j.DateTimePicker1->setDate(day);
                 j.DateSearch();
             }},
            {"name \"Смирнов\"", byName(QStringLiteral("Смирнов"))},
            {"name \"Ко\"", byName(QStringLiteral("Ко"))}};
}

using bench::median;

ConnectionInfo targetInfo(const QString& target)
{
    if (const auto pg = bench::pgTarget(target))
        return *pg;
    ConnectionInfo info;
    info.database = target;
    return info;
}

// The journal window of cashier 1, logged in on a target.
struct Journal {
    TDM_Smeta dm;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm3> window;

    explicit Journal(const QString& target)
    {
        DM_Smeta = &dm;
        dm.ADOCon->open(targetInfo(target));
        form = std::make_unique<TForm1>(false);
        form->CurrentUserId = 1;
        form->CurrentLogin = QStringLiteral("ivanova");
        loadSession(dm, *form);
        window = std::make_unique<TForm3>(form.get());
        window->show();
    }
    ~Journal()
    {
        window.reset();
        form.reset();
        dm.ADOCon->close();
        DM_Smeta = nullptr;
    }
    std::vector<Dataset*> lists() const { return {dm.ADOQ_Payment, dm.ADOQ_Expense}; }
    bool readingRest() const { return dm.ADOQ_Payment->isReadingRest() || dm.ADOQ_Expense->isReadingRest(); }
    int rows() const { return dm.ADOQ_Payment->recordCount() + dm.ADOQ_Expense->recordCount(); }
};

// Untimed: the grids repaint and the program idles a moment, as between a
// cashier's searches (the rows of closed lists are freed then).
void idle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct Statement {
    QString sql;
    QVariantMap params;
};

struct Figures {
    double first = 0, whole = 0;           // ours: the window
    double bareFirst = 0, bareWhole = 0;   // the same statements bare
    int shown = 0, rows = 0;
};

// Each search on a target: the window, and in turn its statements bare.
std::vector<Figures> measure(const QString& target, int runs)
{
    Connection c;
    c.open(targetInfo(target));
    const std::vector<Search> all = searches(c);
    Journal j(target);
    std::vector<Figures> out;
    for (const Search& s : all) {
        std::vector<Statement> first, whole;
        s.ask(*j.window);
        while (j.readingRest())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        for (Dataset* ds : j.lists()) {
            first.push_back({ds->firstRowsSql().isEmpty() ? ds->sql() : ds->firstRowsSql(), ds->params()});
            whole.push_back({ds->sql(), ds->params()});
        }
        auto bare = [&](const std::vector<Statement>& statements, int& rows) {
            QElapsedTimer t;
            t.start();
            rows = 0;
            for (const Statement& st : statements)
                rows += int(c.select(st.sql, st.params).rows.size());
            return double(t.nsecsElapsed()) / 1e6;
        };
        std::vector<double> oursFirst, oursWhole, bareFirst, bareWhole;
        Figures f;
        for (int i = 0; i < runs; ++i) {
            idle();
            QElapsedTimer t;
            t.start();
            s.ask(*j.window);
            oursFirst.push_back(double(t.nsecsElapsed()) / 1e6);
            f.shown = j.rows();
            while (j.readingRest())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            oursWhole.push_back(double(t.nsecsElapsed()) / 1e6);
            f.rows = j.rows();
            idle();
            int rows = 0;
            bareFirst.push_back(bare(first, rows));
            if (rows != f.shown)
                std::printf("%s: first rows, ours %d rows, bare %d rows\n", s.name, f.shown, rows);
            bareWhole.push_back(bare(whole, rows));
            if (rows != f.rows)
                std::printf("%s: whole, ours %d rows, bare %d rows\n", s.name, f.rows, rows);
        }
        f.first = median(oursFirst);
        f.whole = median(oursWhole);
        f.bareFirst = median(bareFirst);
        f.bareWhole = median(bareWhole);
        out.push_back(f);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_journal SMALL BIG (SQLite files or pg:HOST:PORT/DB)\n");
        return 2;
    }
    try {
        const int runs = 9;
        const auto small = measure(QString::fromLocal8Bit(argv[1]), runs);
        const auto big = measure(QString::fromLocal8Bit(argv[2]), runs);
        Connection c;
        c.open(targetInfo(QString::fromLocal8Bit(argv[2])));
        const std::vector<Search> all = searches(c);
        for (size_t i = 2; i < all.size(); ++i)
            std::printf("journal first rows ms %.1f   (%s: the window until both grids show their first rows, %d rows; "
                        "bare: the same first-rows statements %.1f ms, ratio %.2f)\n",
                        big[i].first, all[i].name, big[i].shown, big[i].bareFirst, big[i].first / big[i].bareFirst);
        for (size_t i = 2; i < all.size(); ++i)
            std::printf("journal first rows growth %.2f   (%s: %.1f ms -> %.1f ms, %d -> %d rows listed; "
                        "bare: the same first-rows statements %.1f ms -> %.1f ms)\n",
                        big[i].first / small[i].first, all[i].name, small[i].first, big[i].first, small[i].rows,
                        big[i].rows, small[i].bareFirst, big[i].bareFirst);
        for (size_t i = 0; i < all.size(); ++i)
            std::printf("journal %s whole ratio %.2f   (the window until both lists are in %.1f ms, %d rows; "
                        "bare: the same statements %.1f ms)\n",
                        all[i].name, big[i].whole / big[i].bareWhole, big[i].whole, big[i].rows, big[i].bareWhole);
        for (size_t i = 0; i < 2; ++i)
            std::printf("journal %s ratio %.2f   (the window until both grids show their rows %.1f ms, %d rows; "
                        "bare: the same statements %.1f ms; growth %.2f)\n",
                        all[i].name, big[i].first / big[i].bareFirst, big[i].first, big[i].shown, big[i].bareFirst,
                        big[i].first / small[i].first);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
