// People: students with their group per study year, applicants with their
// admission records, listeners of short courses, employees with passports.
// Students, applicants and listeners are known by their personal number
// (ПИН) and birth date; employees by passport, else by name.
#include "ImportContext.h"

namespace admin::importing {

namespace {

// Two keys in one, for the hashes a large file looks up on every row.
qint64 pairKey(qint64 a, qint64 b) { return (a << 32) | (b & 0xFFFFFFFF); }

QString fullName(const QString& p1, const QString& p2, const QString& p3)
{
    return QStringList{p1, p2, p3}.join(u' ').simplified();
}

QString shownDate(const QDate& d) { return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("не указана"); }

// A reference looked up by name and made when missing (passport offices, citizenships).
class NamedRows {
public:
    NamedRows(Context& x, const QString& table, const QString& keyColumn, const QString& nameColumn)
        : m_x(x), m_table(table), m_key(keyColumn), m_name(nameColumn)
    {
        for (const QVariantList& r : x.c.select(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                                                    .arg(keyColumn, nameColumn, table)).rows)
            if (!m_ids.contains(key(r.value(1).toString())))
                m_ids.insert(key(r.value(1).toString()), r.value(0).toInt());
    }
    QVariant idOf(const QString& name)
    {
        if (name.isEmpty())
            return {};
        if (name == m_lastName) // the rows of a file mostly repeat one
            return m_lastId;
        const QString k = key(name);
        auto it = m_ids.find(k);
        if (it == m_ids.end())
            it = m_ids.insert(k, int(m_x.insert(m_table, {{m_name, name}}, m_key)));
        m_lastName = name;
        m_lastId = *it;
        return m_lastId;
    }

private:
    Context& m_x;
    QString m_table, m_key, m_name;
    QHash<QString, int> m_ids;
    QString m_lastName;
    int m_lastId = 0;
};

struct PersonIn {
    QString p1, p2, p3, pin;
    std::optional<QDate> birth;
    QString series, number, issuer, citizenship;
    std::optional<QDate> issued;
};

PersonIn readPerson(Context& x, bool withPin, bool withBirth, bool withCitizenship)
{
    PersonIn p;
    p.p1 = x.limited(col::Surname, 50, true);
    p.p2 = x.limited(col::Name, 50, true);
    p.p3 = x.limited(col::Patronymic, 50);
    if (withPin)
        p.pin = x.pin(col::Pin);
    if (withBirth)
        p.birth = x.date(col::BirthDate, true);
    p.series = x.limited(col::PassSeries, 10);
    p.number = x.limited(col::PassNumber, 20);
    p.issuer = x.limited(col::PassIssuer, 20);
    p.issued = x.date(col::PassDate);
    if (withCitizenship)
        p.citizenship = x.limited(col::Citizenship, 100);
    return p;
}

// Students (listeners too) or applicants, by personal number.
class People {
public:
    People(Context& x, const QString& table, bool student) : m_x(x), m_table(table), m_student(student),
        m_issuers(x, QStringLiteral("MVD_Pasport"), QStringLiteral("IDMVD"), QStringLiteral("CodeMVD")),
        m_countries(x, QStringLiteral("Citizenship"), QStringLiteral("IDCitizenship"), QStringLiteral("Citizenship"))
    {
        const QString extra = student ? QStringLiteral(", first_p1, Citizenship") : QStringLiteral(", NULL, NULL");
        const ResultSet r = x.c.select(QStringLiteral(
            "SELECT id_student, p1, p2, p3, idid, BirthDate, SerialPas, NumberPas, GivenPas, DateGivenPas%1 "
            "FROM %2 WHERE idid IS NOT NULL ORDER BY id_student").arg(extra, table));
        m_rows.reserve(r.rows.size());
        for (const QVariantList& v : r.rows) {
            Row p;
            p.id = v.value(0).toLongLong();
            p.values = {v.value(1), v.value(2), v.value(3), v.value(5), v.value(6), v.value(7), v.value(8),
                        v.value(9), v.value(10), v.value(11)};
            m_byPin[v.value(4).toString().trimmed()] << int(m_rows.size());
            m_rows << p;
        }
    }

    // The person of the row: the key of the row written (added or changed),
    // or 0 when the row is refused. *outcome says which.
    qint64 apply(const PersonIn& in, Outcome* outcome)
    {
        if (const auto seen = m_seen.constFind(in.pin); seen != m_seen.constEnd()) {
            if (seen->birth != in.birth.value_or(QDate()) || key(seen->name) != key(fullName(in.p1, in.p2, in.p3))) {
                m_x.problem(QStringLiteral("ПИН %1 в строке %2 — у другого человека: %3, дата рождения %4")
                                .arg(in.pin).arg(seen->line).arg(seen->name, shownDate(seen->birth)));
                return 0;
            }
        }
        int match = -1;
        static const QVector<int> none;
        const auto found = m_byPin.constFind(in.pin);
        const QVector<int>& candidates = found == m_byPin.constEnd() ? none : *found;
        for (const int i : candidates) {
            const QDate stored = dbDate(m_rows[i].values[Birth]);
            if (!stored.isValid() || stored == in.birth.value_or(QDate())) {
                match = i;
                break;
            }
        }
        if (match < 0 && !candidates.isEmpty()) {
            const Row& other = m_rows[candidates.first()];
            m_x.problem(QStringLiteral("ПИН %1 уже у другого человека: %2, дата рождения %3")
                            .arg(in.pin, fullName(other.values[P1].toString(), other.values[P2].toString(),
                                                  other.values[P3].toString()),
                                 shownDate(dbDate(other.values[Birth]))));
            return 0;
        }
        if (!m_x.rowOk())
            return 0;
        if (!m_seen.contains(in.pin))
            m_seen.insert(in.pin, {m_x.line(), fullName(in.p1, in.p2, in.p3), in.birth.value_or(QDate())});

        const QVariant issuer = m_issuers.idOf(in.issuer);
        const QVariant country = m_student ? m_countries.idOf(in.citizenship) : QVariant();
        const QVariant birth = in.birth ? QVariant(*in.birth) : QVariant();
        const QVariant issued = in.issued ? QVariant(*in.issued) : QVariant();
        const QVariantList given = {in.p1, in.p2, in.p3, birth, in.series, in.number, issuer, issued, QVariant(), country};
        if (match < 0) {
            QVariantMap values;
            for (int i = 0; i < kColumns.size(); ++i)
                if ((m_student || i < FirstP1) && !given[i].isNull() && given[i].toString() != QString())
                    values.insert(kColumns[i], given[i]);
            values.insert(QStringLiteral("idid"), in.pin);
            if (!m_student) {
                values.insert(QStringLiteral("del"), 0);
                values.insert(QStringLiteral("isStudent"), 0);
            }
            Row p;
            p.id = m_x.insert(m_table, values, QStringLiteral("id_student"));
            p.values = given;
            m_byPin[in.pin] << int(m_rows.size());
            m_rows << p;
            *outcome = Outcome::Added;
            return p.id;
        }
        Row& p = m_rows[match];
        QVector<Change> ch;
        for (int i = 0; i < kColumns.size(); ++i) {
            if ((!m_student && i >= FirstP1) || i == FirstP1)
                continue;
            changeIf(ch, kColumns[i], p.values[i], given[i]);
        }
        // A new surname keeps the earlier one, which searches still find.
        if (m_student && !sameValue(p.values[P1], given[P1]) && p.values[FirstP1].toString().trimmed().isEmpty())
            changeIf(ch, kColumns[FirstP1], p.values[FirstP1], p.values[P1]);
        const bool changed = m_x.changeRow(m_table, QStringLiteral("id_student"), p.id, ch);
        for (const Change& c : std::as_const(ch))
            p.values[kColumns.indexOf(c.column)] = c.to;
        *outcome = changed ? Outcome::Changed : Outcome::Unchanged;
        return p.id;
    }

private:
    enum { P1, P2, P3, Birth, Series, Number, Issuer, Issued, FirstP1, Country };
    inline static const QStringList kColumns = {
        QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"), QStringLiteral("BirthDate"),
        QStringLiteral("SerialPas"), QStringLiteral("NumberPas"), QStringLiteral("GivenPas"), QStringLiteral("DateGivenPas"),
        QStringLiteral("first_p1"), QStringLiteral("Citizenship")};
    struct Row {
        qint64 id = 0;
        QVariantList values; // as kColumns
    };
    struct Seen {
        int line = 0;
        QString name;
        QDate birth;
    };
    Context& m_x;
    QString m_table;
    bool m_student;
    NamedRows m_issuers, m_countries;
    QVector<Row> m_rows;
    QHash<QString, QVector<int>> m_byPin;
    QHash<QString, Seen> m_seen;
};

} // namespace

void importStudents(Context& x)
{
    const QHash<int, int> years = loadYears(x.c);
    QHash<int, int> firstYearOf;
    for (auto it = years.cbegin(); it != years.cend(); ++it)
        firstYearOf.insert(it.value(), it.key());
    QHash<int, SpecialityRow> specialities;
    for (const SpecialityRow& s : loadSpecialities(x.c))
        specialities.insert(s.id, s);
    struct Group {
        int id = 0;
        int speciality = 0;
        QString name;
    };
    QHash<QString, Group> groups;
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT g.id_group, g.p20, gs.id_speciality FROM \"group\" g "
             "LEFT JOIN g_s gs ON gs.id_group = g.id_group ORDER BY g.id_group")).rows)
        if (!groups.contains(key(r.value(1).toString())))
            groups.insert(key(r.value(1).toString()), {r.value(0).toInt(), r.value(2).toInt(), r.value(1).toString()});
    QHash<qint64, int> courseOfYear; // group, year -> id_rate
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_group, id_a_year, id_rate FROM g_r_y")).rows)
        courseOfYear.insert(pairKey(r.value(0).toInt(), r.value(1).toInt()), r.value(2).toInt());
    struct Move {
        qint64 id = 0;
        int group = 0, rate = 0, leave = 1;
        QVariant bk, came;
    };
    QHash<qint64, QVector<Move>> moves;
    auto keyOf = [&](qint64 student, Move& m) {
        if (!m.id)
            m.id = x.c.scalar(QStringLiteral("SELECT MAX(id_movement) FROM movement_t WHERE id_student = :s AND id_group = :g "
                                             "AND id_rate = :r"),
                              {{QStringLiteral("s"), student}, {QStringLiteral("g"), m.group}, {QStringLiteral("r"), m.rate}})
                       .toLongLong();
        return m.id;
    };
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT id_movement, id_student, id_group, id_rate, id_leave, id_bk, come_date FROM movement_t")).rows)
        moves[r.value(1).toLongLong()] << Move{r.value(0).toLongLong(), r.value(2).toInt(), r.value(3).toInt(),
                                               r.value(4).isNull() ? 1 : r.value(4).toInt(), r.value(5), r.value(6)};
    People people(x, QStringLiteral("Student"), true);

    x.eachRow([&] {
        const PersonIn in = readPerson(x, true, true, true);
        const auto yearId = x.year(col::Year, years);
        const QString groupName = x.limited(col::Group, 46, true);
        const Group* group = nullptr;
        if (!groupName.isEmpty()) {
            const auto it = groups.constFind(key(groupName));
            if (it == groups.constEnd())
                x.problem(QStringLiteral("неизвестная группа «%1» (сначала zkr-admin import groups)").arg(groupName));
            else
                group = &*it;
        }
        int rate = 0;
        if (group && yearId) {
            rate = courseOfYear.value(pairKey(group->id, *yearId));
            if (!rate)
                x.problem(QStringLiteral("у группы «%1» нет курса в %2 учебном году (сначала zkr-admin import groups)")
                              .arg(group->name, studyYearName(firstYearOf.value(*yearId))));
        }
        const QString special = x.text(col::Speciality);
        if (group && !special.isEmpty()) {
            const SpecialityRow s = specialities.value(group->speciality);
            if (key(s.special) != key(special))
                x.problem(QStringLiteral("группа «%1» — специальности «%2», а не «%3»").arg(group->name, s.special, special));
        }
        QVariant bk;
        if (const QString f = key(x.text(col::Funding)); !f.isEmpty()) {
            if (f == QStringLiteral("бюджет"))
                bk = 1;
            else if (f == QStringLiteral("контракт"))
                bk = 2;
            else
                x.problem(QStringLiteral("«%1»: «%2» — ожидается «бюджет» или «контракт»").arg(col::Funding, x.text(col::Funding)));
        }
        const QString enrolledText = x.text(col::Enrolled);
        const auto enrolled = x.date(col::Enrolled);
        if (!x.rowOk())
            return;
        Outcome outcome;
        const qint64 student = people.apply(in, &outcome);
        if (!student)
            return;
        QVector<Move>& mine = moves[student];
        bool changed = false;
        auto found = std::find_if(mine.begin(), mine.end(), [&](const Move& m) { return m.group == group->id && m.rate == rate; });
        if (found == mine.end()) {
            const QDate came = enrolled.value_or(QDate(firstYearOf.value(*yearId), 9, 1));
            const QVariant funding = bk.isNull() ? QVariant(2) : bk;
            // Its key is looked up only if a later row of the file changes it.
            x.exec(QStringLiteral("INSERT INTO movement_t (id_student, id_group, id_rate, id_leave, id_bk, come_date, "
                                  "id_semester, percent_privilege) VALUES (:s, :g, :r, 1, :b, :c, :m, 0)"),
                   {{QStringLiteral("s"), student}, {QStringLiteral("g"), group->id}, {QStringLiteral("r"), rate},
                    {QStringLiteral("b"), funding}, {QStringLiteral("c"), came}, {QStringLiteral("m"), rate * 2 - 1}});
            mine << Move{0, group->id, rate, 1, funding, came};
            changed = true;
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("id_bk"), found->bk, bk);
            if (found->leave > 1)
                ch << Change{QStringLiteral("id_leave"), found->leave, 1};
            if (enrolled && !enrolledText.isEmpty())
                changeIf(ch, QStringLiteral("come_date"), found->came, *enrolled);
            changed = !ch.isEmpty()
                && x.changeRow(QStringLiteral("movement_t"), QStringLiteral("id_movement"), keyOf(student, *found), ch);
            if (!bk.isNull())
                found->bk = bk;
            if (enrolled)
                found->came = *enrolled;
            found->leave = 1;
        }
        // The registrar's file says where the student is in that year: a
        // study period of another group in the same year has ended.
        for (Move& m : mine) {
            if (m.group == group->id || m.leave > 1 || courseOfYear.value(pairKey(m.group, *yearId)) != m.rate)
                continue;
            x.changeRow(QStringLiteral("movement_t"), QStringLiteral("id_movement"), keyOf(student, m),
                        {{QStringLiteral("id_leave"), m.leave, 2}});
            m.leave = 2;
            changed = true;
        }
        x.mark(student, outcome == Outcome::Unchanged && changed ? Outcome::Changed : outcome);
    });
}

void importApplicants(Context& x)
{
    const QHash<QString, FacultyRow> faculties = loadFaculties(x.c);
    const QHash<QString, SpecialityRow> specialities = loadSpecialities(x.c);
    const QHash<int, int> years = loadYears(x.c);
    struct Record {
        int id = 0;
        QVariant year, recommended;
    };
    QHash<QString, Record> records; // applicant|faculty|speciality
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT id_ReceptInfo, IDStudent, Faculties, Speciality, id_a_year, Recom_for_reccept FROM ReceptInfo "
             "ORDER BY id_ReceptInfo")).rows) {
        const QString k = QStringLiteral("%1|%2|%3").arg(r.value(1).toInt()).arg(r.value(2).toInt()).arg(r.value(3).toInt());
        if (!records.contains(k))
            records.insert(k, {r.value(0).toInt(), r.value(4), r.value(5)});
    }
    People people(x, QStringLiteral("Abiturient"), false);

    x.eachRow([&] {
        const PersonIn in = readPerson(x, true, true, false);
        const auto faculty = facultyOf(x, faculties);
        const SpecialityRow* speciality = faculty ? specialityOf(x, specialities, *faculty, x.text(col::Faculty)) : nullptr;
        const auto yearId = x.year(col::Year, years);
        const auto recommended = x.flag(col::Recommended);
        if (!x.rowOk() || !speciality)
            return;
        Outcome outcome;
        const qint64 applicant = people.apply(in, &outcome);
        if (!applicant)
            return;
        const QString k = QStringLiteral("%1|%2|%3").arg(applicant).arg(*faculty).arg(speciality->id);
        auto it = records.find(k);
        bool changed = false;
        if (it == records.end()) {
            const int id = int(x.insert(QStringLiteral("ReceptInfo"),
                                        {{QStringLiteral("IDStudent"), applicant}, {QStringLiteral("Faculties"), *faculty},
                                         {QStringLiteral("Speciality"), speciality->id}, {QStringLiteral("id_a_year"), *yearId},
                                         {QStringLiteral("Takebackdocs"), 0},
                                         {QStringLiteral("Recom_for_reccept"), recommended.value_or(false) ? 1 : 0},
                                         {QStringLiteral("confirm_date_for_reccept"), 0}, {QStringLiteral("pay"), 0}},
                                        QStringLiteral("id_ReceptInfo")));
            records.insert(k, {id, *yearId, recommended.value_or(false) ? 1 : 0});
            changed = true;
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("id_a_year"), it->year, *yearId);
            if (recommended)
                changeIf(ch, QStringLiteral("Recom_for_reccept"), it->recommended, *recommended ? 1 : 0);
            changed = x.changeRow(QStringLiteral("ReceptInfo"), QStringLiteral("id_ReceptInfo"), it->id, ch);
            it->year = *yearId;
            if (recommended)
                it->recommended = *recommended ? 1 : 0;
        }
        x.mark(applicant, outcome == Outcome::Unchanged && changed ? Outcome::Changed : outcome);
    });
}

void importListeners(Context& x)
{
    const QHash<QString, FacultyRow> faculties = loadFaculties(x.c);
    struct Course {
        int id = 0;
        QVariant name, faculty, price;
    };
    QHash<QString, Course> courses; // by name_short
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT id_group_slushatel, name_short, name_full, id_faculty, oplata FROM group_slushatel "
             "ORDER BY id_group_slushatel")).rows)
        if (!courses.contains(key(r.value(1).toString())))
            courses.insert(key(r.value(1).toString()), {r.value(0).toInt(), r.value(2), r.value(3), r.value(4)});
    QSet<qint64> members;
    for (const QVariantList& r : x.c.select(QStringLiteral("SELECT id_student, id_group_slushatel FROM movement_slushatel")).rows)
        members.insert(pairKey(r.value(0).toLongLong(), r.value(1).toInt()));
    People people(x, QStringLiteral("Student"), true);

    x.eachRow([&] {
        const PersonIn in = readPerson(x, true, true, true);
        const QString group = x.limited(col::ListenerGroup, 20, true);
        const QString title = x.limited(col::CourseName, 200);
        const auto faculty = facultyOf(x, faculties, false);
        const auto price = x.number(col::Price, 0, 1e9);
        const bool known = courses.contains(key(group));
        if (!group.isEmpty() && !known) {
            if (title.isEmpty())
                x.problem(QStringLiteral("новая группа слушателей «%1»: заполните «%2»").arg(group, col::CourseName));
            if (x.text(col::Faculty).isEmpty())
                x.problem(QStringLiteral("новая группа слушателей «%1»: заполните «%2»").arg(group, col::Faculty));
        }
        if (!x.rowOk())
            return;
        Outcome outcome;
        const qint64 listener = people.apply(in, &outcome);
        if (!listener)
            return;
        bool changed = false;
        Course& c = courses[key(group)];
        const QVariant givenPrice = price ? QVariant(*price) : QVariant();
        if (!known) {
            c = {0, title, *faculty, givenPrice};
            c.id = int(x.insert(QStringLiteral("group_slushatel"),
                                {{QStringLiteral("name_short"), group}, {QStringLiteral("name_full"), title},
                                 {QStringLiteral("id_faculty"), *faculty}, {QStringLiteral("oplata"), givenPrice}},
                                QStringLiteral("id_group_slushatel")));
        } else {
            QVector<Change> ch;
            changeIf(ch, QStringLiteral("name_full"), c.name, title);
            changeIf(ch, QStringLiteral("id_faculty"), c.faculty, faculty ? QVariant(*faculty) : QVariant());
            changeIf(ch, QStringLiteral("oplata"), c.price, givenPrice);
            changed = x.changeRow(QStringLiteral("group_slushatel"), QStringLiteral("id_group_slushatel"), c.id, ch);
            if (!title.isEmpty())
                c.name = title;
            if (faculty)
                c.faculty = *faculty;
            if (price)
                c.price = *price;
        }
        if (!members.contains(pairKey(listener, c.id))) {
            x.exec(QStringLiteral("INSERT INTO movement_slushatel (id_student, id_group_slushatel) VALUES (:s, :g)"),
                   {{QStringLiteral("s"), listener}, {QStringLiteral("g"), c.id}});
            members.insert(pairKey(listener, c.id));
            changed = true;
        }
        x.mark(listener, outcome == Outcome::Unchanged && changed ? Outcome::Changed : outcome);
    });
}

void importEmployees(Context& x)
{
    NamedRows issuers(x, QStringLiteral("MVD_Pasport"), QStringLiteral("IDMVD"), QStringLiteral("CodeMVD"));
    struct Employee {
        qint64 id = 0;
        QVariantList names;       // p26, p27, p28
        qint64 passport = 0;      // id_passport, 0 = none
        QVariantList papers;      // s_p, n_p, id_passport_organ, D_given_p
    };
    QVector<Employee> people;
    QHash<QString, int> byPassport;
    QHash<QString, QVector<int>> byName;
    auto passportKey = [](const QString& series, const QString& number) {
        return number.isEmpty() ? QString() : key(series + u'|' + number).remove(u' ');
    };
    auto remember = [&](int i) {
        const Employee& e = people[i];
        const QString pk = passportKey(e.papers.value(0).toString(), e.papers.value(1).toString());
        if (!pk.isEmpty() && !byPassport.contains(pk))
            byPassport.insert(pk, i);
        QVector<int>& same = byName[key(fullName(e.names[0].toString(), e.names[1].toString(), e.names[2].toString()))];
        if (!same.contains(i))
            same << i;
    };
    for (const QVariantList& r : x.c.select(QStringLiteral(
             "SELECT t.id_teacher, t.p26, t.p27, t.p28, p.id_passport, p.s_p, p.n_p, p.id_passport_organ, p.D_given_p "
             "FROM teacher t LEFT JOIN passport p ON p.id_teacher = t.id_teacher ORDER BY t.id_teacher, p.id_passport")).rows) {
        if (!people.isEmpty() && people.last().id == r.value(0).toLongLong())
            continue;
        people << Employee{r.value(0).toLongLong(), r.mid(1, 3), r.value(4).toLongLong(), r.mid(5, 4)};
        remember(int(people.size()) - 1);
    }

    x.eachRow([&] {
        const PersonIn in = readPerson(x, false, false, false);
        if (!x.rowOk())
            return;
        const QString pk = passportKey(in.series, in.number);
        const QString nk = key(fullName(in.p1, in.p2, in.p3));
        int match = -1;
        if (!pk.isEmpty() && byPassport.contains(pk)) {
            match = byPassport.value(pk);
        } else {
            QVector<int> same;
            for (const int i : byName.value(nk))
                if (pk.isEmpty() || !people[i].passport)
                    same << i;
            if (same.size() == 1)
                match = same.first();
            else if (same.size() > 1 && pk.isEmpty()) {
                x.problem(QStringLiteral("в базе несколько сотрудников «%1»: укажите серию и номер паспорта")
                              .arg(fullName(in.p1, in.p2, in.p3)));
                return;
            }
        }
        const QVariantList names = {in.p1, in.p2, in.p3};
        const QVariantList papers = {in.series, in.number, issuers.idOf(in.issuer),
                                     in.issued ? QVariant(*in.issued) : QVariant()};
        static const QStringList nameColumns = {QStringLiteral("p26"), QStringLiteral("p27"), QStringLiteral("p28")};
        static const QStringList paperColumns = {QStringLiteral("s_p"), QStringLiteral("n_p"), QStringLiteral("id_passport_organ"),
                                                 QStringLiteral("D_given_p")};
        const bool anyPaper = !in.number.isEmpty() || !in.series.isEmpty() || !in.issuer.isEmpty() || in.issued;
        auto paperValues = [&](qint64 teacher) {
            QVariantMap v{{QStringLiteral("id_teacher"), teacher}};
            for (int i = 0; i < paperColumns.size(); ++i)
                if (!papers[i].isNull() && papers[i].toString() != QString())
                    v.insert(paperColumns[i], papers[i]);
            return v;
        };
        if (match < 0) {
            Employee e;
            QVariantMap v;
            for (int i = 0; i < 3; ++i)
                if (!names[i].toString().isEmpty())
                    v.insert(nameColumns[i], names[i]);
            e.id = x.insert(QStringLiteral("teacher"), v, QStringLiteral("id_teacher"));
            e.names = names;
            e.papers = papers;
            if (anyPaper)
                e.passport = x.insert(QStringLiteral("passport"), paperValues(e.id), QStringLiteral("id_passport"));
            people << e;
            remember(int(people.size()) - 1);
            x.mark(e.id, Outcome::Added);
            return;
        }
        Employee& e = people[match];
        QVector<Change> ch;
        for (int i = 0; i < 3; ++i)
            changeIf(ch, nameColumns[i], e.names[i], names[i]);
        bool changed = x.changeRow(QStringLiteral("teacher"), QStringLiteral("id_teacher"), e.id, ch);
        for (const Change& c : std::as_const(ch))
            e.names[nameColumns.indexOf(c.column)] = c.to;
        if (!e.passport && anyPaper) {
            e.passport = x.insert(QStringLiteral("passport"), paperValues(e.id), QStringLiteral("id_passport"));
            e.papers = papers;
            changed = true;
        } else if (e.passport) {
            QVector<Change> pc;
            for (int i = 0; i < paperColumns.size(); ++i)
                changeIf(pc, paperColumns[i], e.papers.value(i), papers[i]);
            changed = x.changeRow(QStringLiteral("passport"), QStringLiteral("id_passport"), e.passport, pc) || changed;
            for (const Change& c : std::as_const(pc))
                e.papers[paperColumns.indexOf(c.column)] = c.to;
        }
        remember(match);
        x.mark(e.id, changed ? Outcome::Changed : Outcome::Unchanged);
    });
}

} // namespace admin::importing
