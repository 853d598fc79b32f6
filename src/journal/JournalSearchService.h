#pragma once
// The journal's searches without the window: what the search fields hold
// goes in, the data module's income and expense lists come out read anew.
// The cashier's text is always bound as a parameter.
#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>
#include <utility>

class TDM_Smeta;
class SqlDialect;

namespace journal {

// Whose rows: the other payers (students, employees, free text), applicants, listeners.
enum class Family { Others, Abiturient, Listener };
// By what. Applicants and listeners are searched by Name or Date only.
enum class Mode { Order, Name, Speciality, Target, Date };

// What the page holds when its search runs.
struct SearchInput {
    Family family = Family::Others;
    Mode mode = Mode::Order;
    QString orderNumber;   // as typed
    // The texts of the ticked name parts; an unticked part is absent.
    std::optional<QString> surname, firstName, patronymic;
    QString namePart;   // part of an applicant's or listener's name
    QVariant key;       // the speciality or target chosen; null when none is
    QDate day;
    // The lists' orders (sort expressions) and directions.
    QString incomeSort = defaultIncomeSort();
    QString expenseSort = defaultExpenseSort();
    bool incomeDesc = false;
    bool expenseDesc = false;

    static QString defaultIncomeSort() { return QStringLiteral("s_fio.s_fio, P103"); }
    static QString defaultExpenseSort() { return QStringLiteral("s_fio.s_fio, P103"); }
};

// Why a search does not run.
enum class Refusal {
    None,
    NothingToSearchBy,   // no name part ticked, no key chosen
    NoSurname,           // a name search without a surname would read the whole journal
};

class SearchService {
public:
    // Rows a search of the other payers shows before the rest of a long list is in.
    static constexpr int kFirstRows = 200;

    explicit SearchService(TDM_Smeta& dm);

    static Refusal refusal(const SearchInput& in);
    // Reads ADOQ_Payment and ADOQ_Expense of the data module anew as the
    // search lists them; a refused search leaves them as they are. The
    // other payers' lists show their first rows at once; the rest follows.
    Refusal run(const SearchInput& in);
    bool serves(const TDM_Smeta& dm) const { return &m_dm == &dm; }

private:
    // One alternative of a condition; ofStudents: it holds only rows whose
    // student exists.
    struct Alternative {
        QString cond;
        bool ofStudents = false;
        // The same test for one row at a time, for leaving out of a later
        // alternative the few rows this one took (empty: cond itself).
        QString rowCond = {};
        // Of a search by the student's name: the test of the student's own
        // row, and the names' key ranges (parameter names, from and to)
        // that hold every student it finds (empty: none to seek by).
        QString people = {};
        QList<std::pair<QString, QString>> nameRanges = {};
    };

    const SqlDialect& dialect() const;
    // source: the rows the list starts from, when not the whole table.
    // keys: only the rows' keys in the list's order (the other payers'
    // lists), joined only to what the order or the rows taken need.
    QString incomeSql(const QString& cond, bool nameJoins, const QString& source = {}, bool keys = false) const;
    QString expenseSql(const QString& cond, bool nameJoins, const QString& source = {}, bool keys = false) const;
    // The sources (FROM ... WHERE ...) of table t's rows of the students a
    // by-name alternative finds, one for each key range of their names.
    static QStringList studentsByName(const Alternative& a, const QString& t);
    // " AND ..." leaving out of alternative n of table t the rows the earlier ones took.
    static QString leftOut(const QList<Alternative>& alternatives, qsizetype n, const QString& t);
    void runSearch(const QList<Alternative>& alternatives, const QVariantMap& params, bool nameJoins = false);
    QList<Alternative> nameCondition(QVariantMap& params) const;
    static QString orderCondition(const QString& typed, QVariantMap& params);
    static QString dayCondition(const QString& column, const QDate& day, QVariantMap& params);
    static QString orderBy(const QString& sort, bool desc);
    // The WHERE of an income or expense list of the other payers, cond
    // (empty: none) after the cashier's own rows.
    QString othersWhere(bool income, const QString& cond) const;
    // The keys of a name search's first rows, read in the names' order off
    // their index; empty where the list's order or the text order does not allow it.
    QString firstKeysByName(bool income, const QList<Alternative>& alternatives) const;
    // Whether the database orders text by code point, as the key ranges of
    // a name assume (asked once).
    bool textInCodePointOrder() const;

    TDM_Smeta& m_dm;
    SearchInput m_in;   // of the search running
    mutable int m_codePointOrder = -1;   // textInCodePointOrder(), -1 until asked
};

} // namespace journal
