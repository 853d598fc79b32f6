// The journal's order, date and name searches on two demo scales, each
// beside its first-written SQL run bare on the same data.
//
// ours: the income and the expense list of a search as the journal now asks
// for them (key sets, indexed conditions, the name match as a branch of the
// matched students' rows and one of the matched employees', each bringing
// the student's name along; texts as in JournalSearch.cpp).
// bare: the same two lists by the first-written SQL (DISTINCT over every
// joined row, the order identity as a CASE, the name match as an OR across
// the payer joins). Both are read whole through one Connection; every figure
// is the median of 7 runs taken in turns. ratio = ours / bare at the larger
// scale; growth = ours at the larger scale / ours at the smaller one.
//
// window: the name search as the cashier waits for it, the journal window's
// NameSearch opening both lists as the grids' datasets (median of 7), on
// each scale.
//
// usage: bench_journal SMALL BIG
//   each a SQLite file (zkr-demo --scale 0.05 DIR / --scale 1 DIR) or pg:HOST:PORT/DB
#include "BenchTiming.h"
#include "Connection.h"
#include "DM_Smeta.h"
#include "LoadSession.h"
#include "SqlDialect.h"
#include "JournalSearchName.h"
#include "TForm1.h"
#include "TForm3.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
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
    "Expense.u_date, Expense.Onul, Expense.ZKR_user, Expense.ZKR_update";

QString payer(const char* t)
{
    return QStringLiteral("CASE WHEN %1.id_student IS NOT NULL THEN CONCAT(s_fio.s_fio, '- [студент]') "
                          "WHEN %1.id_teacher IS NOT NULL THEN CONCAT(t_fio.t_fio, '- [сотрудник]') "
                          "WHEN %1.dopol IS NOT NULL THEN CONCAT(%1.dopol, '- [дополнительно]') ELSE '' END")
        .arg(QLatin1String(t));
}

// names: where the student's name and code come from (the view s_fio, or
// a source that carries them).
QString head(bool income, const char* names = "s_fio")
{
    QString h = (income ? QStringLiteral("payment.p104_1, CONCAT(CASE WHEN s_fio.idid IS NOT NULL THEN "
                                         "CONCAT('[ ', s_fio.idid, ' ] - ') ELSE '' END, ") + payer("payment") +
                              QStringLiteral(") AS FIO, ")
                        : QStringLiteral("Expense.p104_1, Expense.id_abiturient, ") + payer("Expense") +
                              QStringLiteral(" AS FIO, ")) +
                QStringLiteral("specialityRR.p25_2 AS Speciality, a_year.p32 AS Year, v_opl.p105 AS v_opl, ") +
                QLatin1String(income ? kPayCols : kExpCols) + QStringLiteral(", s_fio.s_fio AS s_fio FROM ") +
                QLatin1String(income ? "payment " : "Expense ");
    return h.replace(QLatin1String("s_fio.s_fio"), QLatin1String(names) + QStringLiteral(".s_fio"))
        .replace(QLatin1String("s_fio.idid"), QLatin1String(names) + QStringLiteral(".idid"));
}

QString views(const char* t, bool names = true)
{
    return QStringLiteral("LEFT JOIN t_fio ON %1.id_teacher = t_fio.id_teacher ").arg(QLatin1String(t)) +
           (names ? QStringLiteral("LEFT JOIN s_fio ON %1.id_student = s_fio.id_student ").arg(QLatin1String(t))
                  : QString()) +
           QStringLiteral("LEFT JOIN a_year ON %1.id_a_year = a_year.id_a_year "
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

// Alternatives (separated by "|") split the table's rows into the branches
// of a UNION ALL the list starts from, as the journal does; each branch
// brings the student's name along, joined inner in the first one (the
// students' alternative).
QString oursSql(const SqlDialect& d, bool income, const QString& cond, bool names)
{
    const char* t = income ? "payment" : "Expense";
    const QString keys = income ? d.unindexed(QStringLiteral("payment.id_faculty")) +
                                      QStringLiteral(" IN (SELECT KasFak.id_faculty FROM KasFak "
                                                     "INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                                                     "INNER JOIN user_faculty ON KasFak.id_faculty = user_faculty.faculty "
                                                     "WHERE ZKR_User.id_ZKR_user = :uid AND user_faculty.id_login = :uid)")
                                : d.unindexed(QStringLiteral("Expense.id_kassa")) +
                                      QStringLiteral(" IN (SELECT KasFak.id_kassa FROM KasFak "
                                                     "INNER JOIN ZKR_User ON KasFak.id_kassa = ZKR_User.id_kassa "
                                                     "WHERE ZKR_User.id_ZKR_user = :uid)");
    const QStringList alternatives = QString(cond).replace(QLatin1String("%1"), QLatin1String(t)).split(QLatin1Char('|'));
    QString from = QLatin1String(t), where;
    if (alternatives.size() == 1) {
        where = QStringLiteral(" AND ") + alternatives.first();
    } else {
        QStringList branches, taken;
        for (const QString& c : alternatives) {
            QString b = QStringLiteral("SELECT %1.*, s_fio.s_fio AS s_fio, s_fio.idid AS idid FROM %1 %2 JOIN s_fio "
                                       "ON %1.id_student = s_fio.id_student WHERE ")
                            .arg(QLatin1String(t), branches.isEmpty() ? QStringLiteral("INNER") : QStringLiteral("LEFT")) +
                        c;
            for (const QString& x : taken)
                b += QStringLiteral(" AND CASE WHEN ") + x + QStringLiteral(" THEN 1 ELSE 0 END = 0");
            branches << b;
            taken << c;
        }
        from = QLatin1Char('(') + branches.join(QStringLiteral(" UNION ALL ")) + QStringLiteral(") ") + QLatin1String(t);
    }
    const bool carried = alternatives.size() > 1;
    QString h = head(income, carried ? t : "s_fio");
    h.replace(QRegularExpression(QStringLiteral("FROM \\w+ $")), QStringLiteral("FROM ") + from + QLatin1Char(' '));
    return QStringLiteral("SELECT ") + h + (names ? "LEFT" : "INNER") +
           QStringLiteral(" JOIN v_opl ON %1.id_v_opl = v_opl.id_v_opl ").arg(QLatin1String(t)) + views(t, !carried) +
           QStringLiteral("WHERE ") + d.unindexed(QLatin1String(t) + QStringLiteral(".id_abiturient")) +
           QStringLiteral(" IS NULL AND ") + keys + where +
           QStringLiteral(" ORDER BY %1.s_fio, P103").arg(QLatin1String(carried ? t : "s_fio"));
}

struct Search {
    const char* name;
    QString ours, bare;
    bool names;
    QVariantMap params;
};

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
                   QStringLiteral("(%1.p104_1 = :order_no OR (%1.p104 = :order_num AND COALESCE(%1.p104_1, '') = ''))"),
                   QStringLiteral("(CASE WHEN %1.p104_1 IS NOT NULL AND %1.p104_1 <> '' THEN %1.p104_1 ELSE ") +
                       d.castText(QStringLiteral("%1.p104")) + QStringLiteral(" END) = :order_no"),
                   false,
                   with({{QStringLiteral("order_no"), QString::number(number)}, {QStringLiteral("order_num"), number}})});
    out.push_back({"date", QStringLiteral("%1.p103 >= :day_from AND %1.p103 < :day_to"),
                   QStringLiteral("%1.p103 >= :day_from AND %1.p103 < :day_to"), false,
                   with({{QStringLiteral("day_from"), QDateTime(day, QTime(0, 0))},
                         {QStringLiteral("day_to"), QDateTime(day.addDays(1), QTime(0, 0))}})});
    {
        const QString typed = QStringLiteral("Смирнов");
        QVariantMap params = with({{QStringLiteral("name1"), typed + QLatin1Char('%')}});
        QString s = d.likeCI(QStringLiteral("p1"), QStringLiteral(":name1"));
        QString t = d.likeCI(QStringLiteral("p26"), QStringLiteral(":name1"));
        if (d.backend() == Backend::SQLite) {
            const auto ranges = journal::caseRanges(typed);
            s = QLatin1Char('(') + journal::rangeCondition(QStringLiteral("p1"), ranges, QStringLiteral("sk"), params) +
                QStringLiteral(") AND ") + s;
            t = QLatin1Char('(') + journal::rangeCondition(QStringLiteral("p26"), ranges, QStringLiteral("tk"), params) +
                QStringLiteral(") AND ") + t;
        }
        out.push_back({"name",
                       QStringLiteral("%1.id_student IN (SELECT id_student FROM Student WHERE ") + s +
                           QStringLiteral(")|%1.id_teacher IN (SELECT id_teacher FROM teacher WHERE ") + t + QLatin1Char(')'),
                       QStringLiteral("((") + d.likeCI(QStringLiteral("Student.p1"), QStringLiteral(":name1")) +
                           QStringLiteral(") OR (") + d.likeCI(QStringLiteral("teacher.p26"), QStringLiteral(":name1")) +
                           QStringLiteral("))"),
                       true, params});
    }
    return out;
}

using bench::median;

struct Figures {
    double ours = 0, bare = 0;
    int rows = 0;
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

// Both lists of a search, ours and bare in turns.
std::vector<Figures> measure(const QString& target, int runs)
{
    Connection c;
    c.open(targetInfo(target));
    std::vector<Figures> out;
    for (const Search& s : searches(c)) {
        std::vector<double> ours, bare;
        Figures f;
        for (int i = 0; i < runs; ++i) {
            for (int side = 0; side < 2; ++side) {
                QElapsedTimer t;
                t.start();
                int rows = 0;
                for (bool income : {true, false})
                    rows += int(c.select(side == 0 ? oursSql(c.dialect(), income, s.ours, s.names) : bareSql(income, s.bare, s.names),
                                         s.params).rows.size());
                (side == 0 ? ours : bare).push_back(double(t.nsecsElapsed()) / 1e6);
                if (side == 0)
                    f.rows = rows;
                else if (rows != f.rows)
                    std::printf("%s: ours %d rows, bare %d rows\n", s.name, f.rows, rows);
            }
        }
        f.ours = median(ours);
        f.bare = median(bare);
        out.push_back(f);
    }
    return out;
}

struct WindowFigures {
    double ms = 0;
    int rows = 0;
};

// The journal window of cashier 1 searching the surname: both datasets opened.
WindowFigures windowNameSearch(const QString& target, int runs)
{
    TDM_Smeta dm;
    DM_Smeta = &dm;
    dm.ADOCon->open(targetInfo(target));
    WindowFigures out;
    {
        TForm1 form(false);
        form.CurrentUserId = 1;
        form.CurrentLogin = QStringLiteral("ivanova");
        loadSession(dm, form);
        TForm3 journal(&form);
        journal.show();
        journal.RadioButton2->click();
        journal.LabeledEdit2->setText(QStringLiteral("Смирнов"));
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            ms.push_back(bench::elapsedMs([&] { journal.NameSearch(); }));
            QCoreApplication::processEvents();   // the grids repaint, untimed
        }
        out.ms = median(ms);
        out.rows = dm.ADOQ_Payment->recordCount() + dm.ADOQ_Expense->recordCount();
    }
    dm.ADOCon->close();
    DM_Smeta = nullptr;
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
        const auto small = measure(QString::fromLocal8Bit(argv[1]), 7);
        const auto big = measure(QString::fromLocal8Bit(argv[2]), 7);
        const char* names[] = {"order", "date", "name"};
        for (int i = 0; i < 3; ++i)
            std::printf("journal %s ratio %.3f   (ours %.1f ms, bare %.1f ms, %d rows)\n", names[i],
                        big[i].ours / big[i].bare, big[i].ours, big[i].bare, big[i].rows);
        std::printf("journal name ms %.1f\n", big[2].ours);
        for (int i = 0; i < 3; ++i)
            std::printf("journal %s growth %.2f   (ours %.1f ms -> %.1f ms, %d -> %d rows)\n", names[i],
                        big[i].ours / small[i].ours, small[i].ours, big[i].ours, small[i].rows, big[i].rows);
        std::fflush(stdout);
        const WindowFigures ws = windowNameSearch(QString::fromLocal8Bit(argv[1]), 7);
        const WindowFigures wb = windowNameSearch(QString::fromLocal8Bit(argv[2]), 7);
        std::printf("journal name window ms %.1f   (NameSearch opening both lists; %d rows; scale small %.1f ms, %d rows)\n",
                    wb.ms, wb.rows, ws.ms, ws.rows);
    } catch (const DbError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.text()));
        return 1;
    }
    return 0;
}
