// The journal's order, date and name searches on two demo scales, each
// beside its first-written SQL run bare on the same data.
//
// ours: the income and the expense list of a search as the journal window
// asks for them: its search is run once on each scale and the SQL and
// parameters its two datasets were given are read again through the
// Connection. A list opens with its first rows (the keys of its first 200
// rows in its order, those rows read whole); "ours" is those two queries, the
// wait before the window shows the lists. "whole" is the lists' own queries,
// read meanwhile on another connection.
// bare: the same two lists by the first-written SQL (DISTINCT over every
// joined row, the order identity as a CASE, the name match as an OR across
// the payer joins). All are read whole through one Connection; every figure
// is the median of 7 runs taken in turns. ratio = ours / bare at the larger
// scale; growth = ours at the larger scale / ours at the smaller one.
//
// window: the name search as the cashier waits for it, the journal window's
// NameSearch until it returns with the first rows in both grids, and until
// the whole lists are in (median of 7), on each scale.
//
// usage: bench_journal SMALL BIG
//   each a SQLite file (zkr-demo --scale 0.05 DIR / --scale 1 DIR) or pg:HOST:PORT/DB
#include "BenchTiming.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "LoadSession.h"
#include "SqlDialect.h"
#include "TForm1.h"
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

const char* kPayCols =
    "payment.id_payment, payment.id_student, payment.id_abiturient, payment.id_teacher, payment.id_faculty, "
    "payment.id_oplata, payment.osnovanie, payment.id_speciality, payment.id_rate, payment.id_group, "
    "payment.id_a_year, payment.id_uslug, payment.p102, payment.p103, payment.p104, payment.id_v_opl, "
    "payment.dopol, payment.data_prikaz, payment.dop_info, payment.num_prikaz, payment.oper, "
    "payment.u_date, payment.primech, payment.ZKR_user, payment.ZKR_update, payment.id_group_slushatel";
const char* kExpCols =
    "Expense.id_Expense, Expense.id_student, Expense.id_payment, Expense.primech, Expense.id_teacher, "
    "Expense.id_faculty, Expense.osnovanie, Expense.id_speciality, Expense.id_rate, Expense.id_group, "
    "Expense.id_a_year, Expense.id_uslug, Expense.p102, Expense.p103, Expense.p104, Expense.id_v_opl, "
    "Expense.dopol, Expense.data_prikaz, Expense.dop_info, Expense.num_prikaz, Expense.oper, "
    "Expense.u_date, Expense.Onul, Expense.ZKR_user, Expense.ZKR_update, Expense.id_kassa";

QString payer(const char* t)
{
    return QStringLiteral("CASE WHEN %1.id_student IS NOT NULL THEN CONCAT(s_fio.s_fio, '- [студент]') "
                          "WHEN %1.id_teacher IS NOT NULL THEN CONCAT(t_fio.t_fio, '- [сотрудник]') "
                          "WHEN %1.dopol IS NOT NULL THEN CONCAT(%1.dopol, '- [дополнительно]') ELSE '' END")
        .arg(QLatin1String(t));
}

QString head(bool income)
{
    return (income ? QStringLiteral("payment.p104_1, CONCAT(CASE WHEN s_fio.idid IS NOT NULL THEN "
                                    "CONCAT('[ ', s_fio.idid, ' ] - ') ELSE '' END, ") + payer("payment") +
                         QStringLiteral(") AS FIO, ")
                   : QStringLiteral("Expense.p104_1, Expense.id_abiturient, ") + payer("Expense") +
                         QStringLiteral(" AS FIO, ")) +
           QStringLiteral("specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
           QLatin1String(income ? kPayCols : kExpCols) + QStringLiteral(", s_fio.s_fio AS s_fio FROM ") +
           QLatin1String(income ? "payment " : "Expense ");
}

QString views(const char* t)
{
    return QStringLiteral("LEFT JOIN t_fio ON %1.id_teacher = t_fio.id_teacher "
                          "LEFT JOIN s_fio ON %1.id_student = s_fio.id_student "
                          "LEFT JOIN a_year ON %1.id_a_year = a_year.id_a_year "
                          "LEFT JOIN specialityRR ON %1.id_speciality = specialityRR.id_speciality ")
        .arg(QLatin1String(t));
}

QString bareSql(bool income, const QString& cond, bool names)
{
    const char* t = income ? "payment" : "Expense";
    return QStringLiteral("SELECT DISTINCT ") + head(income) + (names ? "LEFT" : "INNER") +
           QStringLiteral(" JOIN v_opl ON %1.id_v_opl = v_opl.id_v_opl ").arg(QLatin1String(t)) +
           (income ? "INNER JOIN KasFak ON payment.id_faculty = KasFak.id_faculty "
                   : "INNER JOIN KasFak ON Expense.id_kassa = KasFak.id_kassa ") +
           QStringLiteral("INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa ") +
           (income ? "LEFT JOIN user_faculty ON payment.id_faculty = user_faculty.faculty " : "") + views(t) +
           (names ? QStringLiteral("LEFT JOIN Student ON %1.id_student = Student.id_student "
                                   "LEFT JOIN teacher ON %1.id_teacher = teacher.id_teacher ").arg(QLatin1String(t))
                  : QString()) +
           QStringLiteral("WHERE %1.id_abiturient IS NULL AND ZKR_User.id_ZKR_user = :uid ").arg(QLatin1String(t)) +
           (income ? "AND user_faculty.id_login = :uid " : "") + QStringLiteral("AND ") +
           QString(cond).replace(QLatin1String("%1"), QLatin1String(t)) + QStringLiteral(" ORDER BY s_fio.s_fio, P103");
}

struct Search {
    const char* name;
    std::function<void(TForm3&)> ask;   // the cashier's search in the window
    QString bare;
    bool names;
    QVariantMap params;   // the bare SQL's
};

const QString kSurname = QStringLiteral("Смирнов");

std::vector<Search> searches(Connection& c)
{
    const SqlDialect& d = c.dialect();
    // One cashier's order: numbers restart for every cashier, day and kind of
    // payment, so the highest number the cashier sees, which only the
    // busiest day reaches, names one order at any scale.
    const qint64 number = c.scalar(QStringLiteral(
        "SELECT MAX(p104) FROM payment WHERE id_abiturient IS NULL AND id_faculty IN "
        "(SELECT faculty FROM user_faculty WHERE id_login = 1)")).toLongLong();
    const QDate day = c.scalar(QStringLiteral("SELECT MAX(p103) FROM payment WHERE id_faculty = 1")).toDateTime().date();
    const QVariantMap uid{{QStringLiteral("uid"), 1}};
    auto with = [&](QVariantMap more) {
        more.insert(uid);
        return more;
    };
    std::vector<Search> out;
    out.push_back({"order",
                   [number](TForm3& j) {
                       j.RadioButton1->click();
                       j.LabeledEdit1->setText(QString::number(number));
                       j.OrderSearch();
                   },
                   QStringLiteral("(CASE WHEN %1.p104_1 IS NOT NULL AND %1.p104_1 <> '' THEN %1.p104_1 ELSE ") +
                       d.castText(QStringLiteral("%1.p104")) + QStringLiteral(" END) = :order_no"),
                   false,
                   with({{QStringLiteral("order_no"), QString::number(number)}})});
    out.push_back({"date",
                   [day](TForm3& j) {
                       j.RadioButton5->click();
                       j.DateTimePicker1->setDate(day);
                       j.DateSearch();
                   },
                   QStringLiteral("%1.p103 >= :day_from AND %1.p103 < :day_to"), false,
                   with({{QStringLiteral("day_from"), QDateTime(day, QTime(0, 0))},
                         {QStringLiteral("day_to"), QDateTime(day.addDays(1), QTime(0, 0))}})});
    {
        out.push_back({"name",
                       [](TForm3& j) {
                           j.RadioButton2->click();
                           j.LabeledEdit2->setText(kSurname);
                           j.NameSearch();
                       },
                       QStringLiteral("((") + d.likeCI(QStringLiteral("Student.p1"), QStringLiteral(":name1")) +
                           QStringLiteral(") OR (") + d.likeCI(QStringLiteral("teacher.p26"), QStringLiteral(":name1")) +
                           QStringLiteral("))"),
                       true, with({{QStringLiteral("name1"), kSurname + QLatin1Char('%')}})});
    }
    return out;
}

using bench::median;

struct Figures {
    double ours = 0, whole = 0, bare = 0;
    int rows = 0, shown = 0;
};

ConnectionInfo targetInfo(const QString& target)
{
    ConnectionInfo info;
    if (target.startsWith(QLatin1String("pg:"))) {
        const QString rest = target.mid(3);
        const int slash = int(rest.lastIndexOf(QLatin1Char('/')));
        const int colon = int(rest.lastIndexOf(QLatin1Char(':'), slash));
        info.backend = Backend::PostgreSQL;
        info.host = rest.left(colon);
        info.port = rest.mid(colon + 1, slash - colon - 1).toInt();
        info.database = rest.mid(slash + 1);
        info.userName = qEnvironmentVariable("ZKR_PG_USER", QStringLiteral("postgres"));
    } else {
        info.database = target;
    }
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
    bool readingRest() const { return dm.ADOQ_Payment->isReadingRest() || dm.ADOQ_Expense->isReadingRest(); }
};

struct Query {
    QString first, whole;   // first: empty where the list opened whole
    QVariantMap params;
};

// The two lists a search of the window asks for, as its datasets were given them.
std::vector<Query> listsOf(Journal& j, const Search& s)
{
    s.ask(*j.window);
    std::vector<Query> out;
    for (Dataset* ds : {j.dm.ADOQ_Payment, j.dm.ADOQ_Expense})
        out.push_back({ds->firstRowsSql(), ds->sql(), ds->params()});
    return out;
}

// Both lists of a search, ours (first rows, whole) and bare in turns.
std::vector<Figures> measure(const QString& target, int runs)
{
    Connection c;
    c.open(targetInfo(target));
    std::vector<std::vector<Query>> ours;
    const std::vector<Search> all = searches(c);
    {
        Journal j(target);
        for (const Search& s : all)
            ours.push_back(listsOf(j, s));
    }
    std::vector<Figures> out;
    for (size_t k = 0; k < all.size(); ++k) {
        const Search& s = all[k];
        std::vector<double> firstMs, wholeMs, bareMs;
        Figures f;
        for (int i = 0; i < runs; ++i) {
            for (int side = 0; side < 3; ++side) {
                QElapsedTimer t;
                t.start();
                int rows = 0;
                for (int list = 0; list < 2; ++list) {
                    const Query& q = ours[k][size_t(list)];
                    if (side == 0)
                        rows += int(c.select(q.first.isEmpty() ? q.whole : q.first, q.params).rows.size());
                    else if (side == 1)
                        rows += int(c.select(q.whole, q.params).rows.size());
                    else
                        rows += int(c.select(bareSql(list == 0, s.bare, s.names), s.params).rows.size());
                }
                (side == 0 ? firstMs : side == 1 ? wholeMs : bareMs).push_back(double(t.nsecsElapsed()) / 1e6);
                if (side == 0)
                    f.shown = rows;
                else if (side == 1)
                    f.rows = rows;
                else if (rows != f.rows)
                    std::printf("%s: ours %d rows, bare %d rows\n", s.name, f.rows, rows);
            }
        }
        f.ours = median(firstMs);
        f.whole = median(wholeMs);
        f.bare = median(bareMs);
        out.push_back(f);
    }
    return out;
}

struct WindowFigures {
    double ms = 0, wholeMs = 0;
    int rows = 0;
};

// The window's name search as the cashier waits for it: until the grids show
// the first rows, and until the whole lists are in.
WindowFigures windowNameSearch(const QString& target, int runs)
{
    Journal j(target);
    j.window->RadioButton2->click();
    j.window->LabeledEdit2->setText(kSurname);
    std::vector<double> ms, whole;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        j.window->NameSearch();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        while (j.readingRest())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        whole.push_back(double(t.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();   // the grids repaint, untimed
    }
    return {median(ms), median(whole), j.dm.ADOQ_Payment->recordCount() + j.dm.ADOQ_Expense->recordCount()};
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
        const auto small = measure(QString::fromLocal8Bit(argv[1]), 7);
        const auto big = measure(QString::fromLocal8Bit(argv[2]), 7);
        const char* names[] = {"order", "date", "name"};
        for (int i = 0; i < 3; ++i)
            std::printf("journal %s ratio %.3f   (ours %.1f ms, %d rows shown; bare %.1f ms, %d rows; "
                        "whole lists %.1f ms, ratio %.3f)\n",
                        names[i], big[i].ours / big[i].bare, big[i].ours, big[i].shown, big[i].bare, big[i].rows,
                        big[i].whole, big[i].whole / big[i].bare);
        std::printf("journal name ms %.1f   (the first rows; the whole lists %.1f ms)\n", big[2].ours, big[2].whole);
        for (int i = 0; i < 3; ++i)
            std::printf("journal %s growth %.2f   (ours %.1f ms -> %.1f ms, %d -> %d rows listed)\n", names[i],
                        big[i].ours / small[i].ours, small[i].ours, big[i].ours, small[i].rows, big[i].rows);
        std::fflush(stdout);
        const WindowFigures ws = windowNameSearch(QString::fromLocal8Bit(argv[1]), 7);
        const WindowFigures wb = windowNameSearch(QString::fromLocal8Bit(argv[2]), 7);
        std::printf("journal name window ms %.1f   (NameSearch until both grids show their first rows; "
                    "the whole lists in after %.1f ms, %d rows; scale small %.1f / %.1f ms, %d rows)\n",
                    wb.ms, wb.wholeMs, wb.rows, ws.ms, ws.wholeMs, ws.rows);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
