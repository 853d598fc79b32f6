#include "Import.h"
#include "ImportContext.h"

#include "Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <cmath>

namespace admin {

using namespace importing;

namespace {

ImportColumn need(const QString& name, const QString& hint, const QStringList& aliases = {})
{
    return {name, true, aliases, hint};
}

ImportColumn may(const QString& name, const QString& hint, const QStringList& aliases = {})
{
    return {name, false, aliases, hint};
}

const QStringList kPinAliases = {QStringLiteral("Персональный номер"),
                                 QStringLiteral("Персональный идентификационный номер"), QStringLiteral("ИНН")};

QVector<ImportColumn> passportColumns()
{
    return {may(col::PassSeries, QStringLiteral("до 10 знаков")), may(col::PassNumber, QStringLiteral("до 20 знаков")),
            may(col::PassIssuer, QStringLiteral("код органа, выдавшего паспорт, до 20 знаков"),
                {QStringLiteral("Кем выдан"), QStringLiteral("Код органа")}),
            may(col::PassDate, QStringLiteral("ДД.ММ.ГГГГ"))};
}

QVector<ImportColumn> personColumns(bool citizenship)
{
    QVector<ImportColumn> c = {
        need(col::Surname, QStringLiteral("до 50 знаков")),
        need(col::Name, QStringLiteral("до 50 знаков")),
        may(col::Patronymic, QStringLiteral("до 50 знаков")),
        need(col::Pin, QStringLiteral("персональный номер, 14 цифр; по нему человек узнаётся при новой загрузке"), kPinAliases),
        need(col::BirthDate, QStringLiteral("ДД.ММ.ГГГГ"), {QStringLiteral("Дата рожд.")}),
    };
    if (citizenship)
        c << may(col::Citizenship, QStringLiteral("страна"));
    c << passportColumns();
    return c;
}

} // namespace

const QVector<ImportKind>& importKinds()
{
    static const QVector<ImportKind> kinds = [] {
        const QString yesNo = QStringLiteral("да или нет");
        const ImportColumn faculty = need(col::Faculty, QStringLiteral("как в файле факультетов"));
        const ImportColumn speciality = need(col::Speciality, QStringLiteral("как в файле специальностей"));
        const ImportColumn form = need(col::StudyForm, QStringLiteral("очная, заочная…"));
        const ImportColumn year = need(col::Year, QStringLiteral("2026-2027"));
        const ImportColumn course = need(col::Course, QStringLiteral("номер курса: 1, 2…"));
        const ImportColumn desk = may(col::Desk, QStringLiteral("номер кассы (zkr-admin desk list); пусто — единственная касса"));
        QVector<ImportKind> k;
        k << ImportKind{QStringLiteral("paytypes"), QStringLiteral("Виды оплаты"), QStringLiteral("v_opl"),
                        {need(col::PayCode, QStringLiteral("номер вида; 5 — оплата по терминалу")),
                         need(col::PayType, QStringLiteral("до 50 знаков")),
                         may(col::Visible, QStringLiteral("да или нет (по умолчанию да)"))},
                        {{QStringLiteral("1"), QStringLiteral("Наличными"), QStringLiteral("да")},
                         {QStringLiteral("2"), QStringLiteral("Безналичный расчёт"), QStringLiteral("да")},
                         {QStringLiteral("3"), QStringLiteral("Банковский перевод"), QStringLiteral("да")},
                         {QStringLiteral("5"), QStringLiteral("По терминалу"), QStringLiteral("да")}}};
        k << ImportKind{QStringLiteral("faculties"), QStringLiteral("Факультеты"), QStringLiteral("faculty"),
                        {need(col::Faculty, QStringLiteral("название в списках кассы, до 100 знаков")),
                         may(col::PrintedName, QStringLiteral("в ордере, до 250 знаков; пусто — то же название")),
                         may(col::Desk, QStringLiteral("номер кассы, несколько — через пробел; пусто — единственная касса")),
                         may(col::OwnAccount, QStringLiteral("да — квитанция без строк учреждения"))},
                        {}};
        k << ImportKind{QStringLiteral("years"), QStringLiteral("Учебные годы"), QStringLiteral("a_year"),
                        {need(col::Year, QStringLiteral("2026-2027"))}, {}};
        k << ImportKind{QStringLiteral("specialities"), QStringLiteral("Специальности"), QStringLiteral("com_sfe"),
                        {faculty, need(col::Speciality, QStringLiteral("до 250 знаков")), form,
                         need(col::Courses, QStringLiteral("1–10; курсы «1 курс»… заводятся сами")),
                         may(col::Visible, QStringLiteral("да или нет: предлагать ли в кассе (по умолчанию да)"))},
                        {}};
        k << ImportKind{QStringLiteral("groups"), QStringLiteral("Группы"), QStringLiteral("group"),
                        {need(col::Group, QStringLiteral("до 46 знаков; одно название — одна группа")), faculty,
                         speciality, form, year, need(col::Course, QStringLiteral("курс группы в этом году"))},
                        {}};
        k << ImportKind{QStringLiteral("prices"), QStringLiteral("Стоимость обучения"), QStringLiteral("price_list"),
                        {faculty, speciality, form, year, course,
                         need(col::Price, QStringLiteral("сом за учебный год по контракту"))},
                        {}};
        k << ImportKind{QStringLiteral("targets"), QStringLiteral("Целевые назначения"), QStringLiteral("uslugi"),
                        {desk, need(col::Target, QStringLiteral("до 80 знаков")),
                         need(col::Account, QStringLiteral("номер первого счёта, до 10 знаков")),
                         may(col::AccountName, QStringLiteral("до 50 знаков")),
                         may(col::Account2, QStringLiteral("номер второго счёта")),
                         may(col::Account2Name, QStringLiteral("до 50 знаков")),
                         may(col::Percent1, QStringLiteral("на первый счёт идёт сумма / (1 + П1/100); по умолчанию 0")),
                         may(col::Percent2, QStringLiteral("на второй — первая часть × П2/100; по умолчанию 0")),
                         may(col::Visible, QStringLiteral("да или нет (по умолчанию да)")),
                         may(col::Tuition, QStringLiteral("да — оплата за обучение (сверяется со стоимостью)"))},
                        {}};
        k << ImportKind{QStringLiteral("defaults"), QStringLiteral("Цели по умолчанию"), QStringLiteral("Def_Uslug"),
                        {desk, faculty,
                         may(col::DefTuition, QStringLiteral("цель, предлагаемая при оплате за обучение")),
                         may(col::DefIncome, QStringLiteral("цель на вкладке «Приход»")),
                         may(col::DefExpense, QStringLiteral("цель на вкладке «Расход»")),
                         may(col::DefRefund, QStringLiteral("цель возврата оплаты"))},
                        {}};
        QVector<ImportColumn> students = personColumns(true);
        students << year << need(col::Group, QStringLiteral("как в файле групп"))
                 << may(col::Speciality, QStringLiteral("для проверки: специальность группы"))
                 << may(col::Funding, QStringLiteral("бюджет или контракт (по умолчанию контракт)"))
                 << may(col::Enrolled, QStringLiteral("ДД.ММ.ГГГГ (по умолчанию 1 сентября учебного года)"));
        k << ImportKind{QStringLiteral("students"), QStringLiteral("Студенты"), QStringLiteral("Student"), students, {}};
        QVector<ImportColumn> applicants = personColumns(false);
        applicants << faculty << speciality << form << year
                   << may(col::Recommended, QStringLiteral("да — рекомендован к зачислению"));
        k << ImportKind{QStringLiteral("applicants"), QStringLiteral("Абитуриенты"), QStringLiteral("Abiturient"),
                        applicants, {}};
        QVector<ImportColumn> listeners = personColumns(true);
        listeners << need(col::ListenerGroup, QStringLiteral("краткое название группы, до 20 знаков"))
                  << may(col::CourseName, QStringLiteral("полное название курсов, до 200 знаков (для новой группы)"))
                  << may(col::Faculty, QStringLiteral("подразделение курсов (для новой группы)"))
                  << may(col::Price, QStringLiteral("стоимость курсов, сом"));
        k << ImportKind{QStringLiteral("listeners"), QStringLiteral("Слушатели"), QStringLiteral("Student"), listeners, {}};
        QVector<ImportColumn> employees = {need(col::Surname, QStringLiteral("до 50 знаков")),
                                           need(col::Name, QStringLiteral("до 50 знаков")),
                                           may(col::Patronymic, QStringLiteral("до 50 знаков"))};
        employees << passportColumns();
        k << ImportKind{QStringLiteral("employees"), QStringLiteral("Сотрудники"), QStringLiteral("teacher"), employees, {}};
        return k;
    }();
    return kinds;
}

const ImportKind* importKind(const QString& id)
{
    for (const ImportKind& k : importKinds())
        if (k.id == id.toLower())
            return &k;
    return nullptr;
}

QString importKindsHelp()
{
    QString s;
    int n = 0;
    for (const ImportKind& k : importKinds()) {
        s += QStringLiteral("  %1. %2 — %3\n").arg(++n).arg(k.id, -12).arg(k.title);
        for (const ImportColumn& c : k.columns)
            s += QStringLiteral("       %1%2 — %3\n").arg(c.name, c.required ? QStringLiteral(" *") : QString(), c.hint);
    }
    return s;
}

QStringList importReport(const ImportKind& kind, const QString& path, const ImportResult& r, bool dryRun)
{
    QStringList lines;
    lines << QStringLiteral("Файл «%1»: %2; строк данных: %3").arg(QDir::toNativeSeparators(path), r.source).arg(r.rows);
    lines << r.notes;
    QSet<int> bad;
    for (const ImportProblem& p : r.problems) {
        lines << (p.line > 0 ? QStringLiteral("строка %1: %2").arg(p.line).arg(p.text) : p.text);
        bad.insert(p.line);
    }
    if (!r.problems.isEmpty())
        lines << QStringLiteral("%1: строк с ошибками — %2; ничего не записано.")
                     .arg(dryRun ? QStringLiteral("Проверка: файл не загрузится") : QStringLiteral("Файл не загружен"))
                     .arg(bad.size());
    else if (dryRun)
        lines << QStringLiteral("Проверка без записи — %1: добавилось бы %2, изменилось бы %3, без изменений %4; ничего не записано.")
                     .arg(kind.title).arg(r.added).arg(r.changed).arg(r.unchanged);
    else
        lines << QStringLiteral("%1: добавлено %2, изменено %3, без изменений %4.")
                     .arg(kind.title).arg(r.added).arg(r.changed).arg(r.unchanged);
    return lines;
}

void writeImportTemplate(const ImportKind& kind, const QString& path)
{
    QStringList header;
    for (const ImportColumn& c : kind.columns)
        header << c.name;
    QString text = csvLine(header) + QStringLiteral("\r\n");
    for (const QStringList& row : kind.templateRows)
        text += csvLine(row) + QStringLiteral("\r\n");
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw AdminError(AdminError::Failure, QStringLiteral("Не удалось записать «%1»: %2")
                                                  .arg(QDir::toNativeSeparators(path), f.errorString()));
    f.write("\xEF\xBB\xBF");
    f.write(text.toUtf8());
    if (!f.commit())
        throw AdminError(AdminError::Failure, QStringLiteral("Не удалось записать «%1»: %2")
                                                  .arg(QDir::toNativeSeparators(path), f.errorString()));
}

namespace importing {

QString key(const QString& text)
{
    // One pass: this runs for several cells of every row.
    QString s;
    s.reserve(text.size());
    bool blank = false;
    for (QChar c : text) {
        if (c.isSpace()) {
            blank = !s.isEmpty();
            continue;
        }
        if (blank)
            s += u' ';
        blank = false;
        c = c.toLower();
        s += c == u'ё' ? u'е' : c;
    }
    return s;
}

namespace {

// Headers compared without case, ё, punctuation and extra blanks.
QString headerKey(const QString& text)
{
    QString s;
    for (const QChar c : key(text))
        s += c.isLetterOrNumber() ? c : u' ';
    return s.simplified();
}

QString valueText(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return QStringLiteral("NULL");
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy"));
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

QString tableShown(const QString& table)
{
    QString t = table;
    t.remove(u'"');
    return t;
}

} // namespace

QDate dbDate(const QVariant& v)
{
    if (v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDateTime || v.typeId() == QMetaType::QDate)
        return v.toDate();
    return QDate::fromString(v.toString().left(10), QStringLiteral("yyyy-MM-dd"));
}

std::optional<int> parseStudyYear(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{4})\\s*[-–—/]\\s*(\\d{2}|\\d{4})(?:\\s*(?:уч\\.?|учебный)?\\s*(?:г\\.?|год)?)?$"));
    const auto m = re.match(key(text));
    if (!m.hasMatch())
        return std::nullopt;
    const int first = m.captured(1).toInt();
    int second = m.captured(2).toInt();
    if (m.capturedLength(2) == 2)
        second += first / 100 * 100 + (second < first % 100 ? 100 : 0);
    if (second != first + 1 || first < 1990 || first > 2200)
        return std::nullopt;
    return first;
}

QString studyYearName(int firstYear) { return QStringLiteral("%1-%2").arg(firstYear).arg(firstYear + 1); }

bool sameValue(const QVariant& stored, const QVariant& given)
{
    if (!given.isValid() || given.isNull())
        return stored.isNull() || !stored.isValid() || stored.toString().trimmed().isEmpty();
    if (stored.isNull() || !stored.isValid())
        return false;
    switch (given.typeId()) {
    case QMetaType::QDate:
        return dbDate(stored) == given.toDate();
    case QMetaType::Double:
        return std::fabs(stored.toDouble() - given.toDouble()) < 1e-9;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Bool:
        return stored.toLongLong() == given.toLongLong();
    default:
        return stored.toString().trimmed() == given.toString().trimmed();
    }
}

void changeIf(QVector<Change>& changes, const QString& column, const QVariant& stored, const QVariant& given)
{
    if (!given.isValid() || given.isNull() || (given.typeId() == QMetaType::QString && given.toString().isEmpty()))
        return;
    if (!sameValue(stored, given))
        changes << Change{column, stored, given};
}

Context::Context(Connection& con, const ImportKind& k, const TableFile& t, ImportResult& r, const Actor& a,
                 const ImportProgress& progress)
    : c(con), kind(k), table(t), result(r), actor(a), m_progress(progress)
{
    QHash<QString, QString> known;
    for (const ImportColumn& column : kind.columns) {
        known.insert(headerKey(column.name), column.name);
        for (const QString& alias : column.aliases)
            known.insert(headerKey(alias), column.name);
    }
    QStringList unused;
    for (int i = 0; i < table.header.size(); ++i) {
        const QString h = table.header[i];
        const QString name = known.value(headerKey(h));
        if (name.isEmpty()) {
            if (!h.isEmpty())
                unused << QStringLiteral("«%1»").arg(h);
        } else if (m_index.contains(name)) {
            problem(QStringLiteral("столбец «%1» дважды").arg(name));
        } else {
            m_index.insert(name, i);
        }
    }
    if (!unused.isEmpty())
        note(QStringLiteral("Не используются столбцы: %1").arg(unused.join(QStringLiteral(", "))));
    for (const ImportColumn& column : kind.columns)
        if (column.required && !m_index.contains(column.name))
            problem(QStringLiteral("нет столбца «%1»").arg(column.name));
}

void Context::eachRow(const std::function<void()>& perRow)
{
    // A missing column says it once, not once per row.
    if (!result.problems.isEmpty())
        return;
    const qsizetype total = table.rows.size();
    for (qsizetype i = 0; i < total; ++i) {
        m_row = &table.rows[i];
        m_rowProblems = 0;
        try {
            perRow();
        } catch (const DbError& e) {
            throw AdminError(AdminError::Failure, QStringLiteral("Строка %1: %2").arg(m_row->line).arg(e.text()));
        }
        if (m_progress && ((i + 1) % 2000 == 0 || i + 1 == total))
            m_progress(i + 1, total);
    }
    m_row = nullptr;
}

void Context::problem(const QString& text)
{
    result.problems << ImportProblem{line(), text};
    ++m_rowProblems;
}

QString Context::text(const QString& column) const
{
    const int i = m_index.value(column, -1);
    return i < 0 || !m_row ? QString() : m_row->cells.value(i);
}

QString Context::limited(const QString& column, int max, bool required)
{
    const QString t = text(column);
    if (t.isEmpty() && required)
        problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
    else if (t.size() > max)
        problem(QStringLiteral("«%1» длиннее %2 знаков: «%3»").arg(column).arg(max).arg(t));
    return t;
}

std::optional<int> Context::integer(const QString& column, int min, int max, bool required)
{
    const QString t = text(column);
    if (t.isEmpty()) {
        if (required)
            problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
        return std::nullopt;
    }
    // "2", also "2 курс" and "2-й курс".
    static const QRegularExpression re(QStringLiteral("^(\\d{1,6})(?:[.,]0+)?\\s*(?:-?й)?\\s*(?:курс)?$"));
    const auto m = re.match(key(t));
    const int v = m.hasMatch() ? m.captured(1).toInt() : min - 1;
    if (v < min || v > max) {
        problem(QStringLiteral("«%1»: «%2» — не число от %3 до %4").arg(column, t).arg(min).arg(max));
        return std::nullopt;
    }
    return v;
}

std::optional<double> Context::number(const QString& column, double min, double max, bool required)
{
    QString t = text(column);
    if (t.isEmpty()) {
        if (required)
            problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
        return std::nullopt;
    }
    QString s = t;
    s.remove(u' ').remove(QChar(0x00A0)).remove(QChar(0x202F));
    s.replace(u',', u'.');
    static const QRegularExpression re(QStringLiteral("^[+-]?\\d+(?:\\.\\d+)?$"));
    bool ok = re.match(s).hasMatch();
    const double v = ok ? s.toDouble(&ok) : 0;
    if (!ok || v < min || v > max) {
        problem(QStringLiteral("«%1»: «%2» — не число от %3 до %4")
                    .arg(column, t, QString::number(min, 'f', 0), QString::number(max, 'f', 0)));
        return std::nullopt;
    }
    return v;
}

std::optional<bool> Context::flag(const QString& column)
{
    const QString t = key(text(column));
    if (t.isEmpty())
        return std::nullopt;
    static const QSet<QString> yes = {"да", "д", "1", "+", "yes", "y", "true", "истина"};
    static const QSet<QString> no = {"нет", "н", "0", "-", "no", "n", "false", "ложь"};
    if (yes.contains(t))
        return true;
    if (no.contains(t))
        return false;
    problem(QStringLiteral("«%1»: «%2» — ожидается «да» или «нет»").arg(column, text(column)));
    return std::nullopt;
}

std::optional<QDate> Context::date(const QString& column, bool required)
{
    const QString t = text(column);
    if (t.isEmpty()) {
        if (required)
            problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
        return std::nullopt;
    }
    static const QRegularExpression dmy(QStringLiteral(
        "^(\\d{1,2})[./-](\\d{1,2})[./-](\\d{4})(?:\\s+\\d{1,2}:\\d{2}(?::\\d{2})?)?(?:\\s*г\\.?)?$"));
    static const QRegularExpression ymd(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ]\\d{2}:\\d{2}(?::\\d{2})?)?$"));
    QDate d;
    auto digits = [&](int from, int n) {
        int v = 0;
        for (int i = from; i < from + n; ++i)
            v = t[i].isDigit() ? v * 10 + t[i].digitValue() : -100000;
        return v;
    };
    // The usual dd.MM.yyyy without the expressions.
    if (t.size() == 10 && t[2] == u'.' && t[5] == u'.')
        d = QDate(digits(6, 4), digits(3, 2), digits(0, 2));
    else if (const auto m = dmy.match(t); m.hasMatch())
        d = QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    else if (const auto m2 = ymd.match(t); m2.hasMatch())
        d = QDate(m2.captured(1).toInt(), m2.captured(2).toInt(), m2.captured(3).toInt());
    if (!d.isValid() || d.year() < 1900) {
        problem(QStringLiteral("«%1»: «%2» — не дата (ДД.ММ.ГГГГ)").arg(column, t));
        return std::nullopt;
    }
    if (d > Clock::instance().today()) {
        problem(QStringLiteral("«%1»: %2 — позже сегодняшнего дня").arg(column, d.toString(QStringLiteral("dd.MM.yyyy"))));
        return std::nullopt;
    }
    return d;
}

std::optional<int> Context::year(const QString& column, const QHash<int, int>& idByFirstYear)
{
    const QString t = text(column);
    if (t.isEmpty()) {
        problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
        return std::nullopt;
    }
    auto cached = m_years.constFind(t);
    if (cached == m_years.constEnd())
        cached = m_years.insert(t, parseStudyYear(t));
    const std::optional<int> first = *cached;
    if (!first) {
        problem(QStringLiteral("«%1»: «%2» — не учебный год (например, 2026-2027)").arg(column, t));
        return std::nullopt;
    }
    if (!idByFirstYear.contains(*first)) {
        problem(QStringLiteral("неизвестный учебный год «%1» (сначала zkr-admin import years)").arg(studyYearName(*first)));
        return std::nullopt;
    }
    return idByFirstYear.value(*first);
}

QString Context::pin(const QString& column)
{
    QString t = text(column);
    t.remove(u' ');
    bool digits = t.size() == 14;
    for (const QChar c : std::as_const(t))
        digits = digits && c >= u'0' && c <= u'9';
    if (t.isEmpty())
        problem(QStringLiteral("не заполнен столбец «%1»").arg(column));
    else if (!digits)
        problem(QStringLiteral("ПИН «%1» — не 14 цифр").arg(text(column)));
    return t;
}

bool Context::changeRow(const QString& tableName, const QString& keyColumn, qint64 keyValue, const QVector<Change>& changes)
{
    QStringList sets;
    QVariantMap params{{QStringLiteral("k"), keyValue}};
    QVector<const Change*> real;
    for (const Change& ch : changes) {
        if (sameValue(ch.from, ch.to))
            continue;
        const QString p = QStringLiteral("v%1").arg(real.size());
        sets << QStringLiteral("%1 = :%2").arg(c.dialect().identifier(ch.column), p);
        params.insert(p, ch.to);
        real << &ch;
    }
    if (real.isEmpty())
        return false;
    c.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = :k").arg(tableName, sets.join(QStringLiteral(", ")),
                                                                 c.dialect().identifier(keyColumn)),
           params);
    for (const Change* ch : real)
        logChange(tableName, keyValue, ch->column, ch->from, ch->to);
    return true;
}

void Context::logChange(const QString& tableName, qint64 keyValue, const QString& column, const QVariant& from,
                        const QVariant& to)
{
    c.exec(QStringLiteral("INSERT INTO ZKR_LOG (\"table\", row_id, descr, ZKR_User, comp) VALUES (:t, :r, :d, :u, :c)"),
           {{QStringLiteral("t"), tableShown(tableName)},
            {QStringLiteral("r"), keyValue},
            {QStringLiteral("d"), QStringLiteral("Поле \"%1\" изменило значение \"%2\" на \"%3\".")
                                      .arg(column, valueText(from), valueText(to))},
            {QStringLiteral("u"), actor.user.left(20)},
            {QStringLiteral("c"), actor.computer.left(150)}});
}

qint64 Context::insert(const QString& tableName, const QVariantMap& values, const QString& keyColumn)
{
    return c.insert(tableName, values, keyColumn);
}

void Context::exec(const QString& sql, const QVariantMap& params) { c.exec(sql, params); }

void Context::mark(qint64 record, Outcome outcome)
{
    auto it = m_outcomes.find(record);
    if (it == m_outcomes.end())
        m_outcomes.insert(record, outcome);
    else if (*it == Outcome::Unchanged && outcome == Outcome::Changed)
        *it = Outcome::Changed;
}

void Context::note(const QString& text)
{
    if (!result.notes.contains(text))
        result.notes << text;
}

void Context::keysWritten(const QString& tableName, const QString& keyColumn)
{
    if (!c.dialect().identityResync(tableName, keyColumn).isEmpty() && !m_explicitKeys.contains(tableName + u'|' + keyColumn))
        m_explicitKeys << tableName + u'|' + keyColumn;
}

void Context::finish()
{
    for (const Outcome o : std::as_const(m_outcomes))
        ++(o == Outcome::Added ? result.added : o == Outcome::Changed ? result.changed : result.unchanged);
    for (const QString& k : std::as_const(m_explicitKeys)) {
        const QString t = k.section(u'|', 0, 0), column = k.section(u'|', 1, 1);
        c.select(c.dialect().identityResync(t, column));
    }
}

} // namespace importing

ImportResult importTable(Connection& c, const ImportKind& kind, const TableFile& table, const QString& fileName,
                         bool dryRun, const Actor& actor, const ImportProgress& progress)
{
    static const QHash<QString, void (*)(Context&)> handlers = {
        {QStringLiteral("paytypes"), importPayTypes},       {QStringLiteral("faculties"), importFaculties},
        {QStringLiteral("years"), importYears},             {QStringLiteral("specialities"), importSpecialities},
        {QStringLiteral("groups"), importGroups},           {QStringLiteral("prices"), importPrices},
        {QStringLiteral("targets"), importTargets},         {QStringLiteral("defaults"), importDefaults},
        {QStringLiteral("students"), importStudents},       {QStringLiteral("applicants"), importApplicants},
        {QStringLiteral("listeners"), importListeners},     {QStringLiteral("employees"), importEmployees},
    };
    ImportResult result;
    result.source = table.description;
    result.rows = int(table.rows.size());
    if (table.headerLine == 0) {
        result.problems << ImportProblem{0, QStringLiteral("файл пуст: нет строки заголовков")};
        return result;
    }
    // Everything is read and written in one transaction, so the rows are
    // checked against the database as it is written to.
    Transaction tx(c);
    Context x(c, kind, table, result, actor, progress);
    handlers.value(kind.id)(x);
    x.finish();
    if (!result.problems.isEmpty() || dryRun)
        return result; // the transaction rolls back
    c.exec(QStringLiteral("INSERT INTO ZKR_LOG (\"table\", row_id, descr, ZKR_User, comp) VALUES (:t, NULL, :d, :u, :c)"),
           {{QStringLiteral("t"), kind.table},
            {QStringLiteral("d"), QStringLiteral("Импорт «%1» (%2): строк %3; добавлено %4, изменено %5, без изменений %6")
                                      .arg(QFileInfo(fileName).fileName(), kind.title)
                                      .arg(result.rows)
                                      .arg(result.added)
                                      .arg(result.changed)
                                      .arg(result.unchanged)},
            {QStringLiteral("u"), actor.user.left(20)},
            {QStringLiteral("c"), actor.computer.left(150)}});
    tx.commit();
    result.written = true;
    return result;
}

ImportResult importFile(Connection& c, const ImportKind& kind, const QString& path, bool dryRun, const Actor& actor,
                        const ImportProgress& progress)
{
    const TableFile table = readTableFile(path);
    return importTable(c, kind, table, path, dryRun, actor, progress);
}

} // namespace admin
