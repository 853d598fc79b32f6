#pragma once
// What the import of each kind shares: the current row's cells by column,
// their checks (each failed check becomes a problem of the row), and the
// writes that count and log what changed.
#include "Import.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <optional>

namespace admin::importing {

// Column headers; the kinds' tables and the code use the same texts.
namespace col {
inline const QString PayCode = QStringLiteral("Код");
inline const QString PayType = QStringLiteral("Вид оплаты");
inline const QString Visible = QStringLiteral("Показывать");
inline const QString Faculty = QStringLiteral("Факультет");
inline const QString PrintedName = QStringLiteral("Название в ордере");
inline const QString Desk = QStringLiteral("Касса");
inline const QString OwnAccount = QStringLiteral("Свой расчётный счёт");
inline const QString Year = QStringLiteral("Учебный год");
inline const QString Speciality = QStringLiteral("Специальность");
inline const QString StudyForm = QStringLiteral("Форма обучения");
inline const QString Courses = QStringLiteral("Число курсов");
inline const QString Group = QStringLiteral("Группа");
inline const QString Course = QStringLiteral("Курс");
inline const QString Price = QStringLiteral("Стоимость");
inline const QString Target = QStringLiteral("Целевое назначение");
inline const QString Account = QStringLiteral("Счёт");
inline const QString AccountName = QStringLiteral("Название счёта");
inline const QString Account2 = QStringLiteral("Счёт 2");
inline const QString Account2Name = QStringLiteral("Название счёта 2");
inline const QString Percent1 = QStringLiteral("Процент 1");
inline const QString Percent2 = QStringLiteral("Процент 2");
inline const QString Tuition = QStringLiteral("Оплата обучения");
inline const QString DefTuition = QStringLiteral("Обучение");
inline const QString DefIncome = QStringLiteral("Приход");
inline const QString DefExpense = QStringLiteral("Расход");
inline const QString DefRefund = QStringLiteral("Возврат");
inline const QString Surname = QStringLiteral("Фамилия");
inline const QString Name = QStringLiteral("Имя");
inline const QString Patronymic = QStringLiteral("Отчество");
inline const QString Pin = QStringLiteral("ПИН");
inline const QString BirthDate = QStringLiteral("Дата рождения");
inline const QString Citizenship = QStringLiteral("Гражданство");
inline const QString PassSeries = QStringLiteral("Серия паспорта");
inline const QString PassNumber = QStringLiteral("Номер паспорта");
inline const QString PassIssuer = QStringLiteral("Кем выдан (код)");
inline const QString PassDate = QStringLiteral("Дата выдачи паспорта");
inline const QString Funding = QStringLiteral("Основа обучения");
inline const QString Enrolled = QStringLiteral("Дата зачисления");
inline const QString Recommended = QStringLiteral("Рекомендован");
inline const QString ListenerGroup = QStringLiteral("Группа слушателей");
inline const QString CourseName = QStringLiteral("Название курсов");
} // namespace col

// Names compared as a person reads them: case, ё and blanks aside.
QString key(const QString& text);
// A date as the database gave it (date-time, or SQLite's text).
QDate dbDate(const QVariant& v);
// "2026-2027", "2026/2027", "2026/27" -> 2026.
std::optional<int> parseStudyYear(const QString& text);
QString studyYearName(int firstYear);

enum class Outcome { Added, Changed, Unchanged };

struct Change {
    QString column;
    QVariant from;
    QVariant to;
};

class Context {
public:
    Context(Connection& c, const ImportKind& kind, const TableFile& table, ImportResult& result,
            const Actor& actor, const ImportProgress& progress);

    Connection& c;
    const ImportKind& kind;
    const TableFile& table;
    ImportResult& result;
    const Actor& actor;

    // Runs perRow for each row; a row with problems writes nothing.
    void eachRow(const std::function<void()>& perRow);
    int line() const { return m_row ? m_row->line : table.headerLine; }
    bool rowOk() const { return m_rowProblems == 0; }
    void problem(const QString& text);

    // Cells of the current row, trimmed; empty when the file has no such column.
    bool hasColumn(const QString& column) const { return m_index.contains(column); }
    QString text(const QString& column) const;
    // A text no longer than max (a required one not empty).
    QString limited(const QString& column, int max, bool required = false);
    std::optional<int> integer(const QString& column, int min, int max, bool required = false);
    std::optional<double> number(const QString& column, double min, double max, bool required = false);
    // "да"/"нет" (1/0, +/-); empty: none.
    std::optional<bool> flag(const QString& column);
    // A date no later than today (the clock).
    std::optional<QDate> date(const QString& column, bool required = false);
    // A study year known to the database: its id_a_year.
    std::optional<int> year(const QString& column, const QHash<int, int>& idByFirstYear);
    // The personal number: 14 digits.
    QString pin(const QString& column);

    // Writes. changeRow updates the columns that differ and logs each in
    // ZKR_LOG; it returns whether anything changed.
    bool changeRow(const QString& table, const QString& keyColumn, qint64 key, const QVector<Change>& changes);
    void logChange(const QString& table, qint64 key, const QString& column, const QVariant& from, const QVariant& to);
    qint64 insert(const QString& table, const QVariantMap& values, const QString& keyColumn);
    void exec(const QString& sql, const QVariantMap& params = {});
    // The record's outcome: Added stays Added, Changed beats Unchanged.
    void mark(qint64 record, Outcome outcome);
    void note(const QString& text);
    // On PostgreSQL an explicit key leaves the column's sequence behind.
    void keysWritten(const QString& table, const QString& keyColumn);
    void finish();

private:
    const ImportProgress& m_progress;
    QHash<QString, int> m_index;
    const TableRow* m_row = nullptr;
    int m_rowProblems = 0;
    QHash<qint64, Outcome> m_outcomes;
    QHash<QString, std::optional<int>> m_years; // a year's text, parsed once
    QStringList m_explicitKeys;
};

// Whether the stored value is what the file gives (dates as dates, numbers as numbers).
bool sameValue(const QVariant& stored, const QVariant& given);
// Adds a change when given is set and differs from stored.
void changeIf(QVector<Change>& changes, const QString& column, const QVariant& stored, const QVariant& given);

// Reference rows the kinds look up, loaded once per import and kept up to
// date as rows are added.
QSet<int> loadDesks(Connection& c);
// The "Касса" column: a known desk, or the only one when empty.
std::optional<int> deskOf(Context& x, const QSet<int>& desks);

struct FacultyRow {
    int id = 0;
    QString name;
};
QHash<QString, FacultyRow> loadFaculties(Connection& c); // by key(name)
std::optional<int> facultyOf(Context& x, const QHash<QString, FacultyRow>& faculties, bool required = true);

QHash<int, int> loadYears(Connection& c); // first calendar year -> id_a_year

struct SpecialityRow {
    int id = 0;
    int faculty = 0;
    int maxRate = 0;
    QString special;                       // "Экономика"
    QString form;                          // "очная"
};
QString specialityKey(int faculty, const QString& special, const QString& form);
QHash<QString, SpecialityRow> loadSpecialities(Connection& c);
// "Специальность" and "Форма обучения" at the faculty.
const SpecialityRow* specialityOf(Context& x, const QHash<QString, SpecialityRow>& specialities, int faculty,
                                  const QString& facultyName);

// The kinds.
void importPayTypes(Context& x);
void importFaculties(Context& x);
void importYears(Context& x);
void importSpecialities(Context& x);
void importGroups(Context& x);
void importPrices(Context& x);
void importTargets(Context& x);
void importDefaults(Context& x);
void importStudents(Context& x);
void importApplicants(Context& x);
void importListeners(Context& x);
void importEmployees(Context& x);

} // namespace admin::importing
