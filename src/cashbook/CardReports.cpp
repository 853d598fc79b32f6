#include "CashBookReports.h"

#include "Connection.h"

namespace {

// A null or unreadable date becomes an empty string, which callers also use as the test for "no
// date".
QString ru(const QVariant& v)
{
    const QDateTime dt = dateTimeValue(v);
    return dt.isValid() ? dt.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

QString text(const QVariant& v)
{
    return v.toString().trimmed();
}

// Null gives an empty cell, while a real zero is printed as an amount, so the reader can tell "not
// set" from "nothing".
QString money(const QVariant& v)
{
    return v.isNull() ? QString() : formatTyiyn(toTyiyn(v.toDouble()));
}

// Returns the title, the full name and, if anything is known, one line of personal facts.
QStringList personHeading(Connection& c, int idStudent, const QString& title)
{
    const ResultSet p = c.select(QStringLiteral("SELECT p1, p2, p3, BirthDate, idid, SerialPas, NumberPas, DateGivenPas "
                                                "FROM Student WHERE id_student = :s"),
                                 {{QStringLiteral("s"), idStudent}});
    // Without this check the first row would be read from an empty result.
    if (p.isEmpty())
        throw CashBookError(QStringLiteral("Студент с кодом %1 не найден.").arg(idStudent));
    const auto& r = p.rows.first();
    // simplified() removes the double space left by a missing middle part: "A", "" and "C" join to
    // "A  C" and end as "A C".
    QStringList h{title, QStringList{text(r[0]), text(r[1]), text(r[2])}.join(QLatin1Char(' ')).simplified()};
    QStringList facts;
    if (!ru(r[3]).isEmpty())
        facts << QStringLiteral("дата рождения %1").arg(ru(r[3]));
    if (!text(r[4]).isEmpty())
        facts << QStringLiteral("личный код %1").arg(text(r[4]));
    // Either a series or a number is enough to show the passport; the date is added only when it
    // is valid. Giving arg all three strings at once keeps a percent sign in the data from being
    // taken for a placeholder.
    if (!text(r[5]).isEmpty() || !text(r[6]).isEmpty())
        facts << QStringLiteral("паспорт %1 %2%3").arg(text(r[5]), text(r[6]),
                                                      ru(r[7]).isEmpty() ? QString() : QStringLiteral(" от ") + ru(r[7]));
    if (!facts.isEmpty())
        h << facts.join(QStringLiteral(", "));
    return h;
}

TableRow bold(const QStringList& cells)
{
    return TableRow{cells, TableRow::Kind::Bold};
}

// A section row has a single cell with the title of the part.
TableRow section(const QString& t)
{
    return TableRow{{t}, TableRow::Kind::Section};
}

} // namespace

// The four parts share one set of six columns, so each row except the section titles supplies six
// cells, with empty strings where a total has nothing to show.
TableDocument studentRecordCard(Connection& c, int userId, int idStudent)
{
    TableDocument d;
    d.name = QStringLiteral("Учетная карточка");
    d.heading = personHeading(c, idStudent, QStringLiteral("Учетная карточка студента"));
    // Each part heads its own columns.
    d.columns = {{QString(), 24, Qt::AlignLeft}, {QString(), 20, Qt::AlignLeft}, {QString(), 52, Qt::AlignLeft},
                 {QString(), 30, Qt::AlignRight}, {QString(), 29, Qt::AlignRight}, {QString(), 30, Qt::AlignRight}};
    // For the two queries that filter by both student and user. The expenses and transfers have no
    // :u in their SQL and get a map with the student alone.
    const QVariantMap s{{QStringLiteral("s"), idStudent}, {QStringLiteral("u"), userId}};

    d.rows << section(QStringLiteral("Периоды обучения"))
           << bold({QStringLiteral("Уч. год"), QStringLiteral("Курс"), QStringLiteral("Группа / специальность"),
                    QStringLiteral("Контракт"), QStringLiteral("Оплатил"), QStringLiteral("Остаток")});
    qint64 contract = 0, paid = 0, remaining = 0;
    for (const auto& r : c.select(QStringLiteral("SELECT p32, p22, p20, p25_2, p106, sum_opl, ost_sum FROM Payment1V "
                                                 "WHERE id_student = :s AND id_ZKR_user = :u ORDER BY id_a_year, id_rate"),
                                  s)
                             .rows) {
        d.rows << TableRow{{text(r[0]), text(r[1]), text(r[2]) + QStringLiteral(" / ") + text(r[3]), money(r[4]), money(r[5]),
                            money(r[6])}};
        // Each amount is converted before it is added, so the totals do not gather floating-point
        // error. A null amount counts as zero here, although its cell is printed empty.
        contract += toTyiyn(r[4].toDouble());
        paid += toTyiyn(r[5].toDouble());
        remaining += toTyiyn(r[6].toDouble());
    }
    // Printed even when there were no rows, then with zero sums.
    d.rows << bold({QStringLiteral("Итого"), QString(), QString(), formatTyiyn(contract), formatTyiyn(paid),
                    formatTyiyn(remaining)});

    d.rows << section(QStringLiteral("Оплаты"))
           << bold({QStringLiteral("Дата"), QStringLiteral("№ ордера"), QStringLiteral("Целевое назначение"),
                    QStringLiteral("Уч. год, курс"), QStringLiteral("Вид оплаты"), QStringLiteral("Сумма")});
    qint64 sum = 0;
    for (const auto& r : c.select(QStringLiteral("SELECT p103, p104, uslugi, p32, p22, p105, p102 FROM Payment2V "
                                                 "WHERE id_student = :s AND id_ZKR_user = :u ORDER BY p103, id_payment"),
                                  s)
                             .rows) {
        d.rows << TableRow{{ru(r[0]), text(r[1]), text(r[2]), text(r[3]) + QStringLiteral(", ") + text(r[4]), text(r[5]),
                            money(r[6])}};
        sum += toTyiyn(r[6].toDouble());
    }
    d.rows << bold({QStringLiteral("Итого"), QString(), QString(), QString(), QString(), formatTyiyn(sum)});

    d.rows << section(QStringLiteral("Расходы (возвраты)"))
           << bold({QStringLiteral("Дата"), QStringLiteral("№ ордера"), QStringLiteral("Целевое назначение"),
                    QStringLiteral("Уч. год"), QStringLiteral("Вид оплаты"), QStringLiteral("Сумма")});
    // The same variable served the payments above, so it has to start again from zero.
    sum = 0;
    for (const auto& r : c.select(QStringLiteral("SELECT p103, p104, uslugi, p32, p105, p102 FROM Payment3V "
                                                 "WHERE id_student = :s ORDER BY p103"),
                                  {{QStringLiteral("s"), idStudent}})
                             .rows) {
        d.rows << TableRow{{ru(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4]), money(r[5])}};
        sum += toTyiyn(r[5].toDouble());
    }
    d.rows << bold({QStringLiteral("Итого"), QString(), QString(), QString(), QString(), formatTyiyn(sum)});

    d.rows << section(QStringLiteral("Переносы оплат"))
           << bold({QStringLiteral("Дата"), QStringLiteral("Из ордера"), QStringLiteral("Куда: группа, специальность"),
                    QStringLiteral("Уч. год"), QStringLiteral("Курс"), QStringLiteral("Сумма")});
    // "group" is a reserved word in SQL, and the quoting style depends on the database in use.
    const QString group = c.dialect().quoteIdentifier(QStringLiteral("group"));
    // The order number is p104_1 if it is filled, otherwise p104 cast to text so both choices have
    // one type: an empty p104_1 with p104 57 gives "57". The inner join to payment ties a transfer
    // to its student, while the left joins keep a transfer whose target group, speciality, year or
    // course is not found. Only identifiers and dialect text go in through arg; the student id is
    // bound. This part has no total row.
    for (const auto& r : c.select(QStringLiteral("SELECT t.ondate, COALESCE(NULLIF(p.p104_1, ''), %1), g.p20, sp.p25_2, "
                                                 "y.p32, r.p22, t.p102NewSpec FROM PaymentTransfer t "
                                                 "JOIN payment p ON p.id_payment = t.id_payment "
                                                 "LEFT JOIN %2 g ON g.id_group = t.id_newGroup "
                                                 "LEFT JOIN specialityRR sp ON sp.id_speciality = t.id_newSpecP102 "
                                                 "LEFT JOIN a_year y ON y.id_a_year = t.id_NewYear "
                                                 "LEFT JOIN rate r ON r.id_rate = t.id_newRate "
                                                 "WHERE p.id_student = :s ORDER BY t.ondate, t.id_PaymentTransfer")
                                      .arg(c.dialect().castText(QStringLiteral("p.p104")), group),
                                  {{QStringLiteral("s"), idStudent}})
                             .rows)
        d.rows << TableRow{{ru(r[0]), text(r[1]), text(r[2]) + QStringLiteral(", ") + text(r[3]), text(r[4]), text(r[5]),
                            money(r[6])}};
    return d;
}

TableDocument studentMovement(Connection& c, int idStudent)
{
    TableDocument d;
    d.name = QStringLiteral("Движение студента");
    d.heading = personHeading(c, idStudent, QStringLiteral("Движение студента"));
    d.columns = {{QStringLiteral("Уч. год"), 22, Qt::AlignHCenter},
                 {QStringLiteral("Курс"), 18, Qt::AlignHCenter},
                 {QStringLiteral("Группа"), 22, Qt::AlignHCenter},
                 {QStringLiteral("Специальность"), 73, Qt::AlignLeft},
                 {QStringLiteral("Форма обучения"), 28, Qt::AlignLeft},
                 {QStringLiteral("С даты"), 22, Qt::AlignHCenter}};
    const QString group = c.dialect().quoteIdentifier(QStringLiteral("group"));
    const QString special = c.dialect().quoteIdentifier(QStringLiteral("p25-2"));
    for (const auto& r : c.select(QStringLiteral("SELECT y.p32, r.p22, g.p20, s.%2, fe.p108, m.come_date "
                                                 "FROM movement_t m "
                                                 "LEFT JOIN %1 g ON g.id_group = m.id_group "
                                                 "LEFT JOIN g_r_y gry ON gry.id_group = m.id_group AND gry.id_rate = m.id_rate "
                                                 "LEFT JOIN a_year y ON y.id_a_year = gry.id_a_year "
                                                 "LEFT JOIN rate r ON r.id_rate = m.id_rate "
                                                 "LEFT JOIN g_s gs ON gs.id_group = m.id_group "
                                                 "LEFT JOIN com_sfe cs ON cs.id_speciality = gs.id_speciality "
                                                 "LEFT JOIN special s ON s.id_special = cs.id_special "
                                                 "LEFT JOIN f_educ fe ON fe.id_f_educ = cs.id_f_educ "
                                                 "WHERE m.id_student = :s ORDER BY y.u_god, m.id_rate, m.come_date")
                                      .arg(group, special),
                                  {{QStringLiteral("s"), idStudent}})
                             .rows)
        d.rows << TableRow{{text(r[0]), text(r[1]), text(r[2]), text(r[3]), text(r[4]), ru(r[5])}};
    if (d.rows.isEmpty())
        d.footer = {QStringLiteral("Периодов обучения нет.")};
    // Payments the bank brought (statement lines posted for the student).
    const ResultSet bank = c.select(QStringLiteral("SELECT l.value_date, l.amount, l.bank_ref, l.purpose, y.p32, r.p22 "
                                                   "FROM ZKR_BankLine l JOIN payment p ON p.id_payment = l.id_payment "
                                                   "LEFT JOIN a_year y ON y.id_a_year = p.id_a_year "
                                                   "LEFT JOIN rate r ON r.id_rate = p.id_rate "
                                                   "WHERE l.id_student = :s AND l.student_state = 'posted' "
                                                   "ORDER BY l.value_date, l.id_bank_line"),
                                    {{QStringLiteral("s"), idStudent}});
    if (!bank.isEmpty()) {
        d.rows << section(QStringLiteral("Оплаты через банк (банковский перевод, QR)"))
               << bold({QStringLiteral("Уч. год"), QStringLiteral("Курс"), QStringLiteral("Дата"), QStringLiteral("Назначение платежа"),
                        QStringLiteral("Референс"), QStringLiteral("Сумма")});
        for (const auto& r : bank.rows)
            d.rows << TableRow{{text(r[4]), text(r[5]), ru(r[0]), text(r[3]).left(90), text(r[2]),
                                formatTyiyn(r[1].toLongLong())}};
    }
    return d;
}
