// The reference data a cash desk works with: payment types, faculties and
// their desks, study years, specialities, groups with their course per year,
// prices, targets of payment with their accounts, default targets.
#include "ImportContext.h"

#include <QRegularExpression>

namespace admin::importing {

namespace {

template <class T> QVariant orNull(const std::optional<T>& v) { return v ? QVariant(*v) : QVariant(); }

QString pairKey(qint64 a, qint64 b) { return QStringLiteral("%1|%2").arg(a).arg(b); }

} // namespace

QSet<int> loadDesks(Connection& c)
{
    QSet<int> desks;
    for (const QVariantList& r : c.select(QStringLiteral("SELECT id_kassa FROM Kassa")).rows)
        desks.insert(r.value(0).toInt());
    return desks;
}

std::optional<int> deskOf(Context& x, const QSet<int>& desks)
{
    if (x.text(col::Desk).isEmpty()) {
        if (desks.size() == 1)
            return *desks.begin();
        x.problem(QStringLiteral("не заполнен столбец «Касса»: в базе касс %1 (zkr-admin desk list)").arg(desks.size()));
        return std::nullopt;
    }
    const auto desk = x.integer(col::Desk, 1, 999999, true);
    if (desk && !desks.contains(*desk)) {
        x.problem(QStringLiteral("нет кассы номер %1 (zkr-admin desk list)").arg(*desk));
        return std::nullopt;
    }
    return desk;
}

QHash<QString, FacultyRow> loadFaculties(Connection& c)
{
    QHash<QString, FacultyRow> f;
    for (const QVariantList& r : c.select(QStringLiteral("SELECT id_faculty, \"p23-1\" FROM faculty ORDER BY id_faculty")).rows)
        if (!f.contains(key(r.value(1).toString())))
            f.insert(key(r.value(1).toString()), {r.value(0).toInt(), r.value(1).toString()});
    return f;
}

std::optional<int> facultyOf(Context& x, const QHash<QString, FacultyRow>& faculties, bool required)
{
    const QString name = x.text(col::Faculty);
    if (name.isEmpty()) {
        if (required)
            x.problem(QStringLiteral("не заполнен столбец «%1»").arg(col::Faculty));
        return std::nullopt;
    }
    const auto it = faculties.constFind(key(name));
    if (it == faculties.constEnd()) {
        x.problem(QStringLiteral("неизвестный факультет «%1» (сначала zkr-admin import faculties)").arg(name));
        return std::nullopt;
    }
    return it->id;
}

QHash<int, int> loadYears(Connection& c)
{
    QHash<int, int> years;
    for (const QVariantList& r : c.select(QStringLiteral("SELECT id_a_year, p32, u_god FROM a_year ORDER BY id_a_year")).rows) {
        const auto first = r.value(2).isNull() ? parseStudyYear(r.value(1).toString()) : std::optional<int>(r.value(2).toInt());
        if (first && !years.contains(*first))
            years.insert(*first, r.value(0).toInt());
    }
    return years;
}

QString specialityKey(int faculty, const QString& special, const QString& form)
{
    return QStringLiteral("%1|%2|%3").arg(faculty).arg(key(special), key(form));
}

QHash<QString, SpecialityRow> loadSpecialities(Connection& c)
{
    QHash<QString, SpecialityRow> s;
    const ResultSet r = c.select(QStringLiteral(
        "SELECT c.id_speciality, c.id_faculty, c.max_rate_id, s.\"p25-2\", f.p108 FROM com_sfe c "
        "LEFT JOIN special s ON s.id_special = c.id_special LEFT JOIN f_educ f ON f.id_f_educ = c.id_f_educ "
        "ORDER BY c.id_speciality"));
    for (const QVariantList& row : r.rows) {
        const SpecialityRow sp{row.value(0).toInt(), row.value(1).toInt(), row.value(2).toInt(), row.value(3).toString(),
                               row.value(4).toString()};
        const QString k = specialityKey(sp.faculty, sp.special, sp.form);
        if (!s.contains(k))
            s.insert(k, sp);
    }
    return s;
}

const SpecialityRow* specialityOf(Context& x, const QHash<QString, SpecialityRow>& specialities, int faculty,
                                  const QString& facultyName)
{
    const QString special = x.text(col::Speciality);
    const QString form = x.text(col::StudyForm);
    for (const QString& column : {col::Speciality, col::StudyForm})
        if (x.text(column).isEmpty())
            x.problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
    if (special.isEmpty() || form.isEmpty() || !faculty)
        return nullptr;
    const auto it = specialities.constFind(specialityKey(faculty, special, form));
    if (it == specialities.constEnd()) {
        x.problem(QStringLiteral("нет специальности «%1» (%2) на факультете «%3» (сначала zkr-admin import specialities)")
                      .arg(special, form, facultyName));
        return nullptr;
    }
    return &*it;
}

void importPayTypes(Context& x)
{
    struct Type {
        QString name;
        int visible = 1;
    };
    QHash<int, Type> types;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_v_opl, p105, visible FROM v_opl")).rows)
        types.insert(r.value(0).toInt(), {r.value(1).toString().trimmed(), r.value(2).toInt()});
    QHash<int, int> seenAt;
    x.eachRow([&] {
        const auto code = x.integer(col::PayCode, 1, 999, true);
        const QString name = x.limited(col::PayType, 50, true);
        const auto visible = x.flag(col::Visible);
        if (code && seenAt.contains(*code))
            x.problem(QStringLiteral("код %1 уже был в строке %2").arg(*code).arg(seenAt.value(*code)));
        if (!x.rowOk())
            return;
        seenAt.insert(*code, x.line());
        auto it = types.find(*code);
        if (it == types.end()) {
            x.exec(QStringLiteral("INSERT INTO v_opl (id_v_opl, p105, visible) VALUES (:i, :n, :v)"),
                   {{QStringLiteral("i"), *code}, {QStringLiteral("n"), name}, {QStringLiteral("v"), visible.value_or(true) ? 1 : 0}});
            x.keysWritten(QStringLiteral("v_opl"), QStringLiteral("id_v_opl"));
            types.insert(*code, {name, visible.value_or(true) ? 1 : 0});
            x.mark(*code, Outcome::Added);
            return;
        }
        QVector<Change> ch;
        changeIf(ch, QStringLiteral("p105"), it->name, name);
        if (visible)
            changeIf(ch, QStringLiteral("visible"), it->visible, *visible ? 1 : 0);
        const bool changed = x.changeRow(QStringLiteral("v_opl"), QStringLiteral("id_v_opl"), *code, ch);
        it->name = name;
        if (visible)
            it->visible = *visible ? 1 : 0;
        x.mark(*code, changed ? Outcome::Changed : Outcome::Unchanged);
    });
}

void importFaculties(Context& x)
{
    const QSet<int> desks = loadDesks(x.c);
    struct Fac {
        int id = 0;
        QString printed;
        int own = 0;
    };
    QHash<QString, Fac> facs;
    for (const QVariantList& r :
         x.c.select(QStringLiteral("SELECT id_faculty, \"p23-1\", \"p23-2\", RS_opl FROM faculty ORDER BY id_faculty")).rows)
        if (!facs.contains(key(r.value(1).toString())))
            facs.insert(key(r.value(1).toString()), {r.value(0).toInt(), r.value(2).toString(), r.value(3).toInt()});
    QSet<QString> kasfak;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_kassa, id_faculty FROM KasFak")).rows)
        kasfak.insert(pairKey(r.value(0).toInt(), r.value(1).toInt()));
    const QVariant vuz = x.c.scalar(QStringLiteral("SELECT MIN(id_vuz) FROM Vuz"));

    x.eachRow([&] {
        const QString name = x.limited(col::Faculty, 100, true);
        const QString printed = x.limited(col::PrintedName, 250);
        const auto own = x.flag(col::OwnAccount);
        const bool known = facs.contains(key(name));
        QList<int> rowDesks;
        const QString deskText = x.text(col::Desk);
        if (deskText.isEmpty()) {
            if (!known) {
                if (desks.size() == 1)
                    rowDesks << *desks.begin();
                else
                    x.problem(QStringLiteral("не заполнен столбец «Касса»: в базе касс %1 (zkr-admin desk list)").arg(desks.size()));
            }
        } else {
            static const QRegularExpression split(QStringLiteral("[\\s,;]+"));
            for (const QString& part : deskText.split(split, Qt::SkipEmptyParts)) {
                bool ok = false;
                const int d = part.toInt(&ok);
                if (!ok)
                    x.problem(QStringLiteral("«Касса»: «%1» — не номер кассы").arg(part));
                else if (!desks.contains(d))
                    x.problem(QStringLiteral("нет кассы номер %1 (zkr-admin desk list)").arg(d));
                else
                    rowDesks << d;
            }
        }
        if (!x.rowOk())
            return;
        Fac& f = facs[key(name)];
        bool changed = false;
        if (!known) {
            f.printed = printed.isEmpty() ? name : printed;
            f.own = own.value_or(false) ? 1 : 0;
            f.id = int(x.insert(QStringLiteral("faculty"),
                                {{QStringLiteral("p23-1"), name}, {QStringLiteral("p23-2"), f.printed},
                                 {QStringLiteral("id_vuz"), vuz}, {QStringLiteral("RS_opl"), f.own}},
                                QStringLiteral("id_faculty")));
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("p23-2"), f.printed, printed);
            if (own)
                changeIf(ch, QStringLiteral("RS_opl"), f.own, *own ? 1 : 0);
            changed = x.changeRow(QStringLiteral("faculty"), QStringLiteral("id_faculty"), f.id, ch);
            if (!printed.isEmpty())
                f.printed = printed;
            if (own)
                f.own = *own ? 1 : 0;
        }
        for (const int d : std::as_const(rowDesks)) {
            if (kasfak.contains(pairKey(d, f.id)))
                continue;
            x.exec(QStringLiteral("INSERT INTO KasFak (id_kassa, id_faculty) VALUES (:k, :f)"),
                   {{QStringLiteral("k"), d}, {QStringLiteral("f"), f.id}});
            // The journal of the desk's cashiers shows the desk's faculties.
            x.exec(QStringLiteral("INSERT INTO user_faculty (id_login, faculty) SELECT u.id_ZKR_user, :f FROM ZKR_User u "
                                  "WHERE u.id_kassa = :k AND NOT EXISTS (SELECT 1 FROM user_faculty o "
                                  "WHERE o.id_login = u.id_ZKR_user AND o.faculty = :g)"),
                   {{QStringLiteral("f"), f.id}, {QStringLiteral("k"), d}, {QStringLiteral("g"), f.id}});
            kasfak.insert(pairKey(d, f.id));
            changed = true;
        }
        x.mark(f.id, !known ? Outcome::Added : changed ? Outcome::Changed : Outcome::Unchanged);
    });
}

void importYears(Context& x)
{
    QHash<int, int> years = loadYears(x.c);
    x.eachRow([&] {
        const QString t = x.text(col::Year);
        if (t.isEmpty()) {
            x.problem(QStringLiteral("не заполнен столбец «%1»").arg(col::Year));
            return;
        }
        const auto first = parseStudyYear(t);
        if (!first) {
            x.problem(QStringLiteral("«%1»: «%2» — не учебный год (например, 2026-2027)").arg(col::Year, t));
            return;
        }
        if (years.contains(*first)) {
            x.mark(years.value(*first), Outcome::Unchanged);
            return;
        }
        const int id = int(x.insert(QStringLiteral("a_year"),
                                    {{QStringLiteral("p32"), studyYearName(*first)}, {QStringLiteral("u_god"), *first},
                                     {QStringLiteral("sh_year"), *first % 100}},
                                    QStringLiteral("id_a_year")));
        years.insert(*first, id);
        x.mark(id, Outcome::Added);
    });
}

void importSpecialities(Context& x)
{
    const QHash<QString, FacultyRow> faculties = loadFaculties(x.c);
    QHash<QString, SpecialityRow> specialities = loadSpecialities(x.c);
    QHash<QString, int> specials, forms;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_special, \"p25-2\" FROM special ORDER BY id_special")).rows)
        specials.insert(key(r.value(1).toString()), r.value(0).toInt());
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_f_educ, p108 FROM f_educ ORDER BY id_f_educ")).rows)
        forms.insert(key(r.value(1).toString()), r.value(0).toInt());
    QSet<int> rates;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_rate FROM rate")).rows)
        rates.insert(r.value(0).toInt());
    QHash<int, int> visibleOf;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_speciality, visible FROM com_sfe")).rows)
        visibleOf.insert(r.value(0).toInt(), r.value(1).toInt());
    QStringList madeCourses;

    x.eachRow([&] {
        const auto faculty = facultyOf(x, faculties);
        const QString special = x.limited(col::Speciality, 250, true);
        const QString form = x.limited(col::StudyForm, 50, true);
        const auto courses = x.integer(col::Courses, 1, 10, true);
        const auto visible = x.flag(col::Visible);
        if (!x.rowOk())
            return;
        if (!specials.contains(key(special)))
            specials.insert(key(special), int(x.insert(QStringLiteral("special"), {{QStringLiteral("p25-2"), special}},
                                                       QStringLiteral("id_special"))));
        if (!forms.contains(key(form)))
            forms.insert(key(form), int(x.insert(QStringLiteral("f_educ"), {{QStringLiteral("p108"), form}},
                                                 QStringLiteral("id_f_educ"))));
        // Courses are numbered as they are called: course 3 is "3 курс".
        for (int r = 1; r <= *courses; ++r) {
            if (rates.contains(r))
                continue;
            x.exec(QStringLiteral("INSERT INTO rate (id_rate, p22) VALUES (:i, :n)"),
                   {{QStringLiteral("i"), r}, {QStringLiteral("n"), QStringLiteral("%1 курс").arg(r)}});
            x.keysWritten(QStringLiteral("rate"), QStringLiteral("id_rate"));
            rates.insert(r);
            madeCourses << QStringLiteral("«%1 курс»").arg(r);
        }
        const QString k = specialityKey(*faculty, special, form);
        auto it = specialities.find(k);
        if (it == specialities.end()) {
            const int id = int(x.insert(QStringLiteral("com_sfe"),
                                        {{QStringLiteral("id_special"), specials.value(key(special))},
                                         {QStringLiteral("id_f_educ"), forms.value(key(form))},
                                         {QStringLiteral("id_faculty"), *faculty},
                                         {QStringLiteral("visible"), visible.value_or(true) ? 1 : 0},
                                         {QStringLiteral("max_rate_id"), *courses}},
                                        QStringLiteral("id_speciality")));
            specialities.insert(k, {id, *faculty, *courses, special, form});
            visibleOf.insert(id, visible.value_or(true) ? 1 : 0);
            x.mark(id, Outcome::Added);
            return;
        }
        QVector<Change> ch;
        changeIf(ch, QStringLiteral("max_rate_id"), it->maxRate, *courses);
        if (visible)
            changeIf(ch, QStringLiteral("visible"), visibleOf.value(it->id), *visible ? 1 : 0);
        const bool changed = x.changeRow(QStringLiteral("com_sfe"), QStringLiteral("id_speciality"), it->id, ch);
        it->maxRate = *courses;
        if (visible)
            visibleOf.insert(it->id, *visible ? 1 : 0);
        x.mark(it->id, changed ? Outcome::Changed : Outcome::Unchanged);
    });
    if (!madeCourses.isEmpty())
        x.note(QStringLiteral("Заведены курсы: %1").arg(madeCourses.join(QStringLiteral(", "))));
}

namespace {

// A speciality's course of the row: 1 to its number of courses.
std::optional<int> courseOf(Context& x, const SpecialityRow* speciality)
{
    const auto course = x.integer(col::Course, 1, 10, true);
    if (course && speciality && *course > speciality->maxRate) {
        x.problem(QStringLiteral("курс %1 — больше числа курсов специальности «%2» (%3)")
                      .arg(*course).arg(speciality->special).arg(speciality->maxRate));
        return std::nullopt;
    }
    return course;
}

} // namespace

void importGroups(Context& x)
{
    const QHash<QString, FacultyRow> faculties = loadFaculties(x.c);
    const QHash<QString, SpecialityRow> specialities = loadSpecialities(x.c);
    const QHash<int, int> years = loadYears(x.c);
    struct Group {
        int id = 0;
        int faculty = 0;
        int speciality = 0;     // 0: no g_s row
    };
    QHash<QString, Group> groups;
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT g.id_group, g.p20, g.id_faculty, gs.id_speciality FROM \"group\" g "
             "LEFT JOIN g_s gs ON gs.id_group = g.id_group ORDER BY g.id_group")).rows)
        if (!groups.contains(key(r.value(1).toString())))
            groups.insert(key(r.value(1).toString()), {r.value(0).toInt(), r.value(2).toInt(), r.value(3).toInt()});
    QHash<QString, int> courseOfYear; // group|year -> id_rate
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_group, id_a_year, id_rate FROM g_r_y")).rows)
        courseOfYear.insert(pairKey(r.value(0).toInt(), r.value(1).toInt()), r.value(2).toInt());

    x.eachRow([&] {
        const QString name = x.limited(col::Group, 46, true);
        const auto faculty = facultyOf(x, faculties);
        const SpecialityRow* speciality = faculty ? specialityOf(x, specialities, *faculty, x.text(col::Faculty)) : nullptr;
        const auto yearId = x.year(col::Year, years);
        const auto course = courseOf(x, speciality);
        if (!x.rowOk() || !speciality)
            return;
        const bool known = groups.contains(key(name));
        Group& g = groups[key(name)];
        bool changed = false;
        if (!known) {
            g.id = int(x.insert(QStringLiteral("\"group\""), {{QStringLiteral("p20"), name}, {QStringLiteral("id_faculty"), *faculty}},
                                QStringLiteral("id_group")));
            g.faculty = *faculty;
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("id_faculty"), g.faculty, *faculty);
            changed = x.changeRow(QStringLiteral("\"group\""), QStringLiteral("id_group"), g.id, ch);
            g.faculty = *faculty;
        }
        if (!g.speciality) {
            x.exec(QStringLiteral("INSERT INTO g_s (id_group, id_speciality) VALUES (:g, :s)"),
                   {{QStringLiteral("g"), g.id}, {QStringLiteral("s"), speciality->id}});
            changed = changed || known;
        } else if (g.speciality != speciality->id) {
            changed = x.changeRow(QStringLiteral("g_s"), QStringLiteral("id_group"), g.id,
                                  {{QStringLiteral("id_speciality"), g.speciality, speciality->id}}) || changed;
        }
        g.speciality = speciality->id;
        const QString yk = pairKey(g.id, *yearId);
        if (!courseOfYear.contains(yk)) {
            x.exec(QStringLiteral("INSERT INTO g_r_y (id_group, id_rate, id_a_year) VALUES (:g, :r, :y)"),
                   {{QStringLiteral("g"), g.id}, {QStringLiteral("r"), *course}, {QStringLiteral("y"), *yearId}});
            changed = changed || known;
        } else if (courseOfYear.value(yk) != *course) {
            x.exec(QStringLiteral("UPDATE g_r_y SET id_rate = :r WHERE id_group = :g AND id_a_year = :y"),
                   {{QStringLiteral("g"), g.id}, {QStringLiteral("r"), *course}, {QStringLiteral("y"), *yearId}});
            x.logChange(QStringLiteral("g_r_y"), g.id, QStringLiteral("id_rate"), courseOfYear.value(yk), *course);
            changed = true;
        }
        courseOfYear.insert(yk, *course);
        x.mark(g.id, !known ? Outcome::Added : changed ? Outcome::Changed : Outcome::Unchanged);
    });
}

void importPrices(Context& x)
{
    const QHash<QString, FacultyRow> faculties = loadFaculties(x.c);
    const QHash<QString, SpecialityRow> specialities = loadSpecialities(x.c);
    const QHash<int, int> years = loadYears(x.c);
    QHash<QString, QPair<int, double>> prices; // speciality|course|year -> id_price, price
    for (const QVariantList& r :
         x.c.select(QStringLiteral("SELECT id_price, id_speciality, id_rate, id_a_year, price FROM price_list")).rows)
        prices.insert(QStringLiteral("%1|%2|%3").arg(r.value(1).toInt()).arg(r.value(2).toInt()).arg(r.value(3).toInt()),
                      {r.value(0).toInt(), r.value(4).toDouble()});
    x.eachRow([&] {
        const auto faculty = facultyOf(x, faculties);
        const SpecialityRow* speciality = faculty ? specialityOf(x, specialities, *faculty, x.text(col::Faculty)) : nullptr;
        const auto yearId = x.year(col::Year, years);
        const auto course = courseOf(x, speciality);
        const auto price = x.number(col::Price, 0, 1e9, true);
        if (!x.rowOk() || !speciality)
            return;
        const QString k = QStringLiteral("%1|%2|%3").arg(speciality->id).arg(*course).arg(*yearId);
        auto it = prices.find(k);
        if (it == prices.end()) {
            const int id = int(x.insert(QStringLiteral("price_list"),
                                        {{QStringLiteral("id_speciality"), speciality->id}, {QStringLiteral("id_rate"), *course},
                                         {QStringLiteral("id_a_year"), *yearId}, {QStringLiteral("price"), *price}},
                                        QStringLiteral("id_price")));
            prices.insert(k, {id, *price});
            x.mark(id, Outcome::Added);
            return;
        }
        const bool changed = x.changeRow(QStringLiteral("price_list"), QStringLiteral("id_price"), it->first,
                                         {{QStringLiteral("price"), it->second, *price}});
        it->second = *price;
        x.mark(it->first, changed ? Outcome::Changed : Outcome::Unchanged);
    });
}

void importTargets(Context& x)
{
    const QSet<int> desks = loadDesks(x.c);
    struct Account {
        int id = 0;
        QString name, name2;
    };
    QHash<QString, Account> accounts; // desk|number|number 2
    for (const QVariantList& r :
         x.c.select(QStringLiteral("SELECT id_shet, shet, n_shet, shet2, n_shet2, id_kassa FROM shet ORDER BY id_shet")).rows) {
        const QString k = QStringLiteral("%1|%2|%3").arg(r.value(5).toInt()).arg(key(r.value(1).toString()), key(r.value(3).toString()));
        if (!accounts.contains(k))
            accounts.insert(k, {r.value(0).toInt(), r.value(2).toString(), r.value(4).toString()});
    }
    struct Target {
        int id = 0;
        int visible = 1;
        double proc1 = 0, proc2 = 0;
        int account = 0;
    };
    QHash<QString, Target> targets; // desk|name
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT id_uslug, uslugi, is_visible, proc1, proc2, id_shet, id_kassa FROM uslugi ORDER BY id_uslug")).rows) {
        const QString k = QStringLiteral("%1|%2").arg(r.value(6).toInt()).arg(key(r.value(1).toString()));
        if (!targets.contains(k))
            targets.insert(k, {r.value(0).toInt(), r.value(2).toInt(), r.value(3).toDouble(), r.value(4).toDouble(),
                               r.value(5).toInt()});
    }
    QSet<int> tuition;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_uslug FROM pay_educ")).rows)
        tuition.insert(r.value(0).toInt());

    x.eachRow([&] {
        const auto desk = deskOf(x, desks);
        const QString name = x.limited(col::Target, 80, true);
        const QString number = x.limited(col::Account, 10, true);
        const QString accountName = x.limited(col::AccountName, 50);
        const QString number2 = x.limited(col::Account2, 50);
        const QString accountName2 = x.limited(col::Account2Name, 50);
        const auto p1 = x.number(col::Percent1, 0, 100);
        const auto p2 = x.number(col::Percent2, 0, 100);
        const auto visible = x.flag(col::Visible);
        const auto isTuition = x.flag(col::Tuition);
        if (!x.rowOk())
            return;
        bool changed = false;
        const QString ak = QStringLiteral("%1|%2|%3").arg(*desk).arg(key(number), key(number2));
        auto a = accounts.find(ak);
        if (a == accounts.end()) {
            const int id = int(x.insert(QStringLiteral("shet"),
                                        {{QStringLiteral("shet"), number}, {QStringLiteral("n_shet"), accountName},
                                         {QStringLiteral("shet2"), number2}, {QStringLiteral("n_shet2"), accountName2},
                                         {QStringLiteral("id_kassa"), *desk}},
                                        QStringLiteral("id_shet")));
            a = accounts.insert(ak, {id, accountName, accountName2});
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("n_shet"), a->name, accountName);
            changeIf(ch, QStringLiteral("n_shet2"), a->name2, accountName2);
            changed = x.changeRow(QStringLiteral("shet"), QStringLiteral("id_shet"), a->id, ch);
            if (!accountName.isEmpty())
                a->name = accountName;
            if (!accountName2.isEmpty())
                a->name2 = accountName2;
        }
        const QString tk = QStringLiteral("%1|%2").arg(*desk).arg(key(name));
        auto t = targets.find(tk);
        const bool known = t != targets.end();
        if (!known) {
            const Target n{0, visible.value_or(true) ? 1 : 0, p1.value_or(0), p2.value_or(0), a->id};
            t = targets.insert(tk, n);
            t->id = int(x.insert(QStringLiteral("uslugi"),
                                 {{QStringLiteral("uslugi"), name}, {QStringLiteral("is_visible"), n.visible},
                                  {QStringLiteral("proc1"), n.proc1}, {QStringLiteral("proc2"), n.proc2},
                                  {QStringLiteral("id_shet"), n.account}, {QStringLiteral("id_kassa"), *desk}},
                                 QStringLiteral("id_uslug")));
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("proc1"), t->proc1, orNull(p1));
            changeIf(ch, QStringLiteral("proc2"), t->proc2, orNull(p2));
            if (visible)
                changeIf(ch, QStringLiteral("is_visible"), t->visible, *visible ? 1 : 0);
            changeIf(ch, QStringLiteral("id_shet"), t->account, a->id);
            changed = x.changeRow(QStringLiteral("uslugi"), QStringLiteral("id_uslug"), t->id, ch) || changed;
            t->proc1 = p1.value_or(t->proc1);
            t->proc2 = p2.value_or(t->proc2);
            t->account = a->id;
            if (visible)
                t->visible = *visible ? 1 : 0;
        }
        if (isTuition && *isTuition != tuition.contains(t->id)) {
            if (*isTuition)
                x.exec(QStringLiteral("INSERT INTO pay_educ (id_uslug) VALUES (:u)"), {{QStringLiteral("u"), t->id}});
            else
                x.exec(QStringLiteral("DELETE FROM pay_educ WHERE id_uslug = :u"), {{QStringLiteral("u"), t->id}});
            if (known)
                x.logChange(QStringLiteral("pay_educ"), t->id, QStringLiteral("id_uslug"), *isTuition ? QVariant() : t->id,
                            *isTuition ? QVariant(t->id) : QVariant());
            if (*isTuition)
                tuition.insert(t->id);
            else
                tuition.remove(t->id);
            changed = true;
        }
        x.mark(t->id, !known ? Outcome::Added : changed ? Outcome::Changed : Outcome::Unchanged);
    });
}

void importDefaults(Context& x)
{
    const QSet<int> desks = loadDesks(x.c);
    const QHash<QString, FacultyRow> faculties = loadFaculties(x.c);
    QSet<QString> kasfak;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_kassa, id_faculty FROM KasFak")).rows)
        kasfak.insert(pairKey(r.value(0).toInt(), r.value(1).toInt()));
    QHash<QString, int> targets; // desk|name -> id_uslug
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_uslug, uslugi, id_kassa FROM uslugi ORDER BY id_uslug")).rows) {
        const QString k = QStringLiteral("%1|%2").arg(r.value(2).toInt()).arg(key(r.value(1).toString()));
        if (!targets.contains(k))
            targets.insert(k, r.value(0).toInt());
    }
    static const QStringList fields = {QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3_1"), QStringLiteral("f3_2")};
    const QStringList columns = {col::DefTuition, col::DefIncome, col::DefExpense, col::DefRefund};
    struct Defaults {
        int id = 0;
        QVariantList values;
    };
    QHash<QString, Defaults> rows; // desk|faculty
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT id_def_uslug, id_kassa, id_faculty, f1, f2, f3_1, f3_2 FROM Def_Uslug ORDER BY id_def_uslug")).rows) {
        const QString k = pairKey(r.value(1).toInt(), r.value(2).toInt());
        if (!rows.contains(k))
            rows.insert(k, {r.value(0).toInt(), r.mid(3, 4)});
    }

    x.eachRow([&] {
        const auto desk = deskOf(x, desks);
        const auto faculty = facultyOf(x, faculties);
        QVariantList given;
        for (const QString& column : columns) {
            const QString name = x.text(column);
            if (name.isEmpty() || !desk) {
                given << QVariant();
                continue;
            }
            const QString k = QStringLiteral("%1|%2").arg(*desk).arg(key(name));
            if (!targets.contains(k))
                x.problem(QStringLiteral("«%1»: нет целевого назначения «%2» у кассы %3 (сначала zkr-admin import targets)")
                              .arg(column, name).arg(*desk));
            given << (targets.contains(k) ? QVariant(targets.value(k)) : QVariant());
        }
        if (desk && faculty && !kasfak.contains(pairKey(*desk, *faculty)))
            x.problem(QStringLiteral("факультет «%1» не относится к кассе %2 (столбец «Касса» файла факультетов)")
                          .arg(x.text(col::Faculty)).arg(*desk));
        if (!x.rowOk())
            return;
        const QString k = pairKey(*desk, *faculty);
        auto it = rows.find(k);
        if (it == rows.end()) {
            QVariantMap values{{QStringLiteral("id_kassa"), *desk}, {QStringLiteral("id_faculty"), *faculty}};
            for (int i = 0; i < fields.size(); ++i)
                values.insert(fields[i], given[i]);
            const int id = int(x.insert(QStringLiteral("Def_Uslug"), values, QStringLiteral("id_def_uslug")));
            rows.insert(k, {id, given});
            x.mark(id, Outcome::Added);
            return;
        }
        QVector<Change> ch;
        for (int i = 0; i < fields.size(); ++i) {
            changeIf(ch, fields[i], it->values.value(i), given[i]);
            if (!given[i].isNull())
                it->values[i] = given[i];
        }
        x.mark(it->id, x.changeRow(QStringLiteral("Def_Uslug"), QStringLiteral("id_def_uslug"), it->id, ch)
                           ? Outcome::Changed : Outcome::Unchanged);
    });
}

} // namespace admin::importing
