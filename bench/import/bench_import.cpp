// zkr-admin import of 200,000 students from a CSV file against the bare
// inserts of the same rows in one transaction.
//
// "ours" is admin::importFile as zkr-admin runs it: the file read and decoded,
// every row checked (personal number, dates, group and its course that year,
// the person already known?), the Student and movement_t rows written, the
// audit row; with the progress line zkr-admin shows on a terminal. "bare" is
// one transaction of two prepared INSERTs per row (Student, movement_t) with
// the values already in memory, the keys resolved. Both start from the same
// fresh copy of an initialised database with the groups imported; the
// history triggers on movement_t fire on both sides. Medians of runs taken
// in turns; ratio = ours / bare. With the variables of
// scripts/pg-test-cluster.sh's env file set, the same on PostgreSQL.
//
// usage: bench_import [ROWS] [RUNS]     (200000 and 3 by default)
#include "Admin.h"
#include "BenchTiming.h"
#include "Connection.h"
#include "Import.h"
#include "LoginProcedures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <cstdio>
#include <unistd.h>

namespace {

const QStringList kSurnames = {"Иванов", "Петров", "Асанов", "Токтогулов", "Садыков", "Орлов", "Ким", "Бакиров"};
const QStringList kNames = {"Иван", "Азамат", "Нурлан", "Тимур", "Данияр", "Руслан", "Марат", "Эрлан"};
const QStringList kPatronymics = {"Сергеевич", "Бакытович", "Маратович", "Асанович", "Олегович"};
const int kGroups = 16; // four specialities, four courses each

struct Row {
    QString p1, p2, p3, pin, series, number;
    QDate birth, issued;
    int issuer = 0;
    int group = 0;      // 1-based, in the order imported
};

QVector<Row> makeRows(int n)
{
    QVector<Row> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        Row r;
        r.p1 = kSurnames[i % kSurnames.size()];
        r.p2 = kNames[(i / 8) % kNames.size()];
        r.p3 = kPatronymics[(i / 64) % kPatronymics.size()];
        r.birth = QDate(2000, 1, 1).addDays(i % 2500);
        r.pin = QStringLiteral("1%1%2").arg(r.birth.toString(QStringLiteral("ddMMyyyy"))).arg(i, 5, 10, QLatin1Char('0'));
        if (i >= 100000) // more than five digits of i: keep 14 digits and unique
            r.pin = QStringLiteral("2%1").arg(i + 1000000000000LL, 13, 10, QLatin1Char('0')).right(14);
        r.series = i % 3 ? QStringLiteral("ID") : QStringLiteral("AN");
        r.number = QStringLiteral("%1").arg(1000000 + i);
        r.issuer = i % 10 + 1;
        r.issued = r.birth.addYears(16);
        r.group = i % kGroups + 1;
        rows << r;
    }
    return rows;
}

QString groupName(int g) { return QStringLiteral("ГР-%1").arg(g); }

QString referenceCsv(const QString& kind, int year)
{
    const QString y = QStringLiteral("%1-%2").arg(year).arg(year + 1);
    if (kind == QLatin1String("faculties"))
        return QStringLiteral("Факультет\nЭкономический факультет\n");
    if (kind == QLatin1String("years"))
        return QStringLiteral("Учебный год\n%1\n").arg(y);
    QString s;
    if (kind == QLatin1String("specialities")) {
        s = QStringLiteral("Факультет;Специальность;Форма обучения;Число курсов\n");
        for (int i = 1; i <= 4; ++i)
            s += QStringLiteral("Экономический факультет;Специальность %1;очная;4\n").arg(i);
    } else {
        s = QStringLiteral("Группа;Факультет;Специальность;Форма обучения;Учебный год;Курс\n");
        for (int g = 1; g <= kGroups; ++g)
            s += QStringLiteral("%1;Экономический факультет;Специальность %2;очная;%3;%4\n")
                     .arg(groupName(g)).arg((g - 1) / 4 + 1).arg(y).arg((g - 1) % 4 + 1);
    }
    return s;
}

void writeCsv(const QString& path, const QVector<Row>& rows, int year)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QTextStream out(&f);
    out << "\xEF\xBB\xBF" "Фамилия;Имя;Отчество;ПИН;Дата рождения;Гражданство;Серия паспорта;Номер паспорта;"
           "Кем выдан (код);Дата выдачи паспорта;Учебный год;Группа\r\n";
    const QString y = QStringLiteral("%1-%2").arg(year).arg(year + 1);
    for (const Row& r : rows)
        out << r.p1 << ';' << r.p2 << ';' << r.p3 << ';' << r.pin << ';' << r.birth.toString(QStringLiteral("dd.MM.yyyy"))
            << ";Кыргызстан;" << r.series << ';' << r.number << ";МКК 2110" << r.issuer << ';'
            << r.issued.toString(QStringLiteral("dd.MM.yyyy")) << ';' << y << ';' << groupName(r.group) << "\r\n";
}

// The keys the bare side writes: groups, their courses, passport offices,
// the citizenship, as the import resolves them.
struct Keys {
    QHash<int, int> group, rate;
    QHash<int, int> issuer;
    int citizenship = 0;
    QDate came;
};

Keys keysOf(Connection& c, int year)
{
    Keys k;
    for (const QVariantList& r : c.select(QStringLiteral(
             "SELECT g.p20, g.id_group, y.id_rate FROM \"group\" g JOIN g_r_y y ON y.id_group = g.id_group")).rows) {
        const int n = r.value(0).toString().mid(3).toInt();
        k.group.insert(n, r.value(1).toInt());
        k.rate.insert(n, r.value(2).toInt());
    }
    for (const QVariantList& r : c.select(QStringLiteral("SELECT IDMVD, CodeMVD FROM MVD_Pasport")).rows)
        k.issuer.insert(r.value(1).toString().mid(8).toInt(), r.value(0).toInt());
    k.citizenship = c.scalar(QStringLiteral("SELECT IDCitizenship FROM Citizenship")).toInt();
    k.came = QDate(year, 9, 1);
    return k;
}

void bareInserts(QSqlDatabase db, const QVector<Row>& rows, const Keys& k, bool postgres)
{
    QSqlQuery q(db);
    auto run = [&](QSqlQuery& s) {
        if (!s.exec())
            qFatal("bare insert: %s", qPrintable(s.lastError().text()));
    };
    q.exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"));
    QSqlQuery student(db), move(db);
    student.prepare(QStringLiteral(
        "INSERT INTO Student (p1, p2, p3, idid, BirthDate, SerialPas, NumberPas, GivenPas, DateGivenPas, Citizenship) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") + (postgres ? QStringLiteral(" RETURNING id_student") : QString()));
    move.prepare(QStringLiteral(
        "INSERT INTO movement_t (id_student, id_group, id_rate, id_leave, id_bk, come_date, id_semester, percent_privilege) "
        "VALUES (?, ?, ?, 1, 2, ?, ?, 0)"));
    auto when = [&](const QDate& d) {
        return postgres ? QVariant(d) : QVariant(d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00"));
    };
    for (const Row& r : rows) {
        const QVariantList values = {r.p1, r.p2, r.p3, r.pin, when(r.birth), r.series, r.number, k.issuer.value(r.issuer),
                                     when(r.issued), k.citizenship};
        for (int i = 0; i < values.size(); ++i)
            student.bindValue(i, values[i]);
        run(student);
        QVariant id;
        if (postgres) {
            student.next();
            id = student.value(0);
        } else {
            id = student.lastInsertId();
        }
        const int rate = k.rate.value(r.group);
        move.bindValue(0, id);
        move.bindValue(1, k.group.value(r.group));
        move.bindValue(2, rate);
        move.bindValue(3, when(k.came));
        move.bindValue(4, rate * 2 - 1);
        run(move);
    }
    q.exec(QStringLiteral("COMMIT"));
}

void progressLine(qsizetype done, qsizetype total)
{
    static const bool tty = isatty(STDERR_FILENO);
    if (tty)
        std::fprintf(stderr, "\rСтрок: %lld из %lld%s", qlonglong(done), qlonglong(total), done == total ? "\r\033[K" : "");
}

void report(const char* backend, const bench::Medians& m, int rows)
{
    std::printf("import students %-10s ratio %.2f   (ours %.0f ms, bare %.0f ms, %d rows)\n", backend,
                m.bare > 0 ? m.ours / m.bare : 0.0, m.ours, m.bare, rows);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    installLoginProcedures();
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;
    const int runs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3;
    const int year = 2026;
    QTemporaryDir tmp;
    const QVector<Row> rows = makeRows(n);
    const QString csv = tmp.filePath(QStringLiteral("students.csv"));
    writeCsv(csv, rows, year);
    const admin::Actor actor{QStringLiteral("bench"), QStringLiteral("bench")};
    const admin::ImportKind& students = *admin::importKind(QStringLiteral("students"));
    const QString schema = admin::schemaDir(QStringLiteral(ZKR_SCHEMA_FOLDER));

    auto prepare = [&](Connection& c) {
        for (const char* kind : {"faculties", "years", "specialities", "groups"}) {
            const admin::ImportResult r = admin::importTable(c, *admin::importKind(QString::fromLatin1(kind)),
                                                             admin::parseCsv(referenceCsv(QString::fromLatin1(kind), year).toUtf8()),
                                                             QStringLiteral("ref.csv"), false, actor);
            if (!r.written)
                qFatal("reference %s not imported", kind);
        }
        // The passport offices and the citizenship the file names, known to both sides.
        for (int i = 1; i <= 10; ++i)
            c.exec(QStringLiteral("INSERT INTO MVD_Pasport (CodeMVD) VALUES (:c)"), {{QStringLiteral("c"), QStringLiteral("МКК 2110%1").arg(i)}});
        c.exec(QStringLiteral("INSERT INTO Citizenship (Citizenship) VALUES ('Кыргызстан')"));
    };
    auto checkOurs = [&](const admin::ImportResult& r) {
        if (!r.written || r.added != n)
            qFatal("import: %d added, %lld problems (%s)", r.added, qlonglong(r.problems.size()),
                   r.problems.isEmpty() ? "" : qPrintable(r.problems.first().text));
    };

    // SQLite: a fresh copy of the prepared file before each run.
    {
        QString out;
        QTextStream s(&out);
        admin::initSqlite(tmp.filePath(QStringLiteral("template")), {}, schema, s);
        const QString templ = tmp.filePath(QStringLiteral("template/zkr.sqlite"));
        ConnectionInfo info;
        info.database = templ;
        Keys keys;
        {
            Connection c;
            c.open(info);
            prepare(c);
            keys = keysOf(c, year);
        }
        const QString work = tmp.filePath(QStringLiteral("work.sqlite"));
        std::unique_ptr<Connection> c;
        const bench::Medians m = bench::interleaved(runs,
            [&] { checkOurs(admin::importFile(*c, students, csv, false, actor, progressLine)); },
            [&] { bareInserts(c->database(), rows, keys, false); },
            [&](bool) {
                c.reset();
                QFile::remove(work);
                QFile::copy(templ, work);
                c = std::make_unique<Connection>();
                info.database = work;
                c->open(info);
            });
        c.reset();
        report("sqlite", m, n);
    }

    if (!qEnvironmentVariable("ZKR_PG_HOST").isEmpty()) {
        admin::PgAddress a;
        a.host = qEnvironmentVariable("ZKR_PG_HOST");
        a.port = qEnvironmentVariableIntValue("ZKR_PG_PORT");
        a.database = QStringLiteral("bench_import_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        admin::InitOptions o;
        o.techLogin = QStringLiteral("bi%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
        QString out;
        QTextStream s(&out);
        admin::initPostgres(a, QString(), o, schema, s);
        Keys keys;
        {
            Connection c;
            c.open(a.adminInfo());
            prepare(c);
            keys = keysOf(c, year);
        }
        admin::PgAddress work = a;
        work.database = a.database + QStringLiteral("_w");
        Connection maintenance;
        maintenance.open(a.adminInfo(QStringLiteral("postgres")));
        maintenance.exec(QStringLiteral("SET client_min_messages = warning"));
        std::unique_ptr<Connection> c;
        const bench::Medians m = bench::interleaved(runs,
            [&] { checkOurs(admin::importFile(*c, students, csv, false, actor, progressLine)); },
            [&] { bareInserts(c->database(), rows, keys, true); },
            [&](bool) {
                c.reset();
                maintenance.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(work.database));
                maintenance.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY").arg(work.database, a.database));
                c = std::make_unique<Connection>();
                c->open(work.adminInfo());
            });
        c.reset();
        maintenance.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(work.database));
        maintenance.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(a.database));
        maintenance.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(o.techLogin));
        report("postgresql", m, n);
    }
    return 0;
}
