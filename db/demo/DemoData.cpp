#include "DemoData.h"

#include "DemoSink.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QStringConverter>
#include <cmath>
#include <random>

const QVector<DemoCashier>& demoCashiers()
{
    static const QVector<DemoCashier> list = {
        {1, QStringLiteral("ivanova"), QStringLiteral("ivanova1"), QStringLiteral("zkr_ivanova"), QStringLiteral("Iv2026sql"), 1, true, true, 48},
        {2, QStringLiteral("petrov"), QStringLiteral("petrov12"), QStringLiteral("zkr_petrov"), QStringLiteral("Pt2026sql"), 1, false, true, 66},
        {3, QStringLiteral("asanova"), QStringLiteral("asanova1"), QStringLiteral("zkr_asanova"), QStringLiteral("As2026sql"), 2, true, true, 19},
        {4, QStringLiteral("bekov"), QStringLiteral("bekov123"), QStringLiteral("zkr_bekov"), QStringLiteral("Bk2026sql"), 1, false, true, 80},
        {5, QStringLiteral("sokolova"), QStringLiteral("sokolova1"), QStringLiteral("zkr_sokolova"), QStringLiteral("Sk2026sql"), 1, true, false, 400},
        {6, QStringLiteral("glavbuh"), QStringLiteral("glavbuh1"), QStringLiteral("zkr_glavbuh"), QStringLiteral("Gb2026sql"), 1, false, true, 1, true},
    };
    return list;
}

QString demoTechLogin() { return QStringLiteral("zkr_tech"); }
QString demoAcquirerName() { return QStringLiteral("ЗАО «Карта Процессинг»"); }
QString demoAcquirerAccount() { return QStringLiteral("1290000000009001"); }
double demoAcquirerFeeRate() { return 1.8; }
QString demoTerminalOf(int kassa) { return kassa == 2 ? QStringLiteral("10023457") : QStringLiteral("10023456"); }
QString demoBankCsvName() { return QStringLiteral("Ала-Тоо Банк"); }
QString demoAcquirerCsvName() { return QStringLiteral("Карта Процессинг"); }
QString demoTechPassword() { return QStringLiteral("Tech2026gate"); }

namespace {

// Gives the MD5 digest as 32 upper-case hex characters, the form in which reference() stores it in
// pass_digest.
QString digestOf(const QString& text)
{
    // Demo passwords are ASCII, whose Windows-1251 bytes are the Latin-1 ones.
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex()).toUpper();
}

// Masculine forms: Gen::person() makes the feminine one by appending "а", so a surname that
// declines otherwise does not belong in this list.
const QStringList kSurnames = {
    "Иванов", "Петров", "Сидоров", "Смирнов", "Кузнецов", "Попов", "Васильев", "Соколов", "Михайлов",
    "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев", "Семёнов", "Егоров", "Павлов",
    "Козлов", "Степанов", "Николаев", "Орлов", "Андреев", "Макаров", "Никитин", "Захаров", "Зайцев",
    "Соловьёв", "Борисов", "Яковлев", "Григорьев", "Романов", "Воробьёв", "Сергеев", "Кузьмин",
    "Фролов", "Александров", "Дмитриев", "Королёв", "Гусев", "Киселёв", "Ильин", "Максимов",
    "Поляков", "Сорокин", "Виноградов", "Ковалёв", "Белов", "Медведев", "Антонов", "Тарасов",
    "Жуков", "Баранов", "Филиппов", "Комаров", "Давыдов", "Беляев", "Герасимов", "Богданов",
    "Осипов", "Асанов", "Токтогулов", "Джумабаев", "Осмонов", "Абдыкадыров", "Маматов", "Садыков",
    "Бакиров", "Исаков", "Турдубаев", "Алиев", "Кадыров", "Эсенов", "Мамбетов", "Омуров",
    "Султанов", "Шарипов", "Керимов", "Ибраимов", "Сатаров"};
const QStringList kMaleNames = {
    "Александр", "Алексей", "Андрей", "Артём", "Владимир", "Дмитрий", "Евгений", "Иван", "Игорь",
    "Кирилл", "Максим", "Михаил", "Никита", "Николай", "Олег", "Павел", "Роман", "Сергей", "Юрий",
    "Тимур", "Азамат", "Айбек", "Бакыт", "Нурлан", "Данияр", "Эрлан", "Улан", "Руслан", "Марат", "Бекзат"};
const QStringList kFemaleNames = {
    "Анна", "Анастасия", "Валентина", "Виктория", "Галина", "Дарья", "Екатерина", "Елена", "Ирина",
    "Ксения", "Людмила", "Мария", "Наталья", "Ольга", "Полина", "Светлана", "Татьяна", "Юлия",
    "Айгуль", "Айжан", "Гульнара", "Динара", "Жылдыз", "Нургуль", "Асель", "Алина", "Камила",
    "Бермет", "Чолпон", "Эльвира"};
// Stems that end in "ов" or "ев", so that "ич" and "на" both complete them: "Иванов" gives
// "Иванович" and "Ивановна".
const QStringList kPatronymicRoots = {
    "Александров", "Алексеев", "Андреев", "Владимиров", "Дмитриев", "Евгеньев", "Иванов", "Игорев",
    "Михайлов", "Николаев", "Олегов", "Павлов", "Сергеев", "Юрьев", "Викторов", "Анатольев",
    "Бакытов", "Нурланов", "Маратов", "Асанов"};

struct Person {
    QString p1, p2, p3;
    bool female;
};

// The single source of chance for the builder. mt19937 yields the same sequence for the same seed,
// so the draws repeat from run to run as long as the calls are made in the same order.
class Gen {
public:
    explicit Gen(quint32 seed) : m_rng(seed) {}
    // Both ends are included: range(3, 5) takes the remainder by 3 and gives 3, 4 or 5. hi must
    // not be below lo, because range(0, -1) would divide by zero.
    int range(int lo, int hi) { return lo + int(m_rng() % quint32(hi - lo + 1)); }
    // The argument is in tenths of a percent: chance(500) is true half of the time and chance(25)
    // in 2.5 % of the calls.
    bool chance(int percentTimes10) { return int(m_rng() % 1000u) < percentTimes10; }
    // The list must not be empty, since its last index is the upper bound of range(). The result
    // refers into the list, so the list has to outlive it.
    template <typename T> const T& pick(const QList<T>& l) { return l[range(0, int(l.size()) - 1)]; }
    QString digits(int n)
    {
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar(u'0' + range(0, 9));
        return s;
    }
    Person person()
    {
        Person p;
        p.female = chance(500);
        p.p1 = pick(kSurnames) + (p.female ? QStringLiteral("а") : QString());
        p.p2 = p.female ? pick(kFemaleNames) : pick(kMaleNames);
        p.p3 = pick(kPatronymicRoots) + (p.female ? QStringLiteral("на") : QStringLiteral("ич"));
        return p;
    }
    // Both dates can come up. When to is not later than from, the result is from and no number is
    // drawn, so the dates passed in also affect the later draws. The span is capped at 100000 days
    // before it is narrowed to int.
    QDate day(const QDate& from, const QDate& to)
    {
        const qint64 span = from.daysTo(to);
        return span <= 0 ? from : from.addDays(range(0, int(qMin<qint64>(span, 100000))));
    }
    // Office hours: the latest possible time is 16:59:59.
    QDateTime moment(const QDate& d) { return QDateTime(d, QTime(range(9, 16), range(0, 59), range(0, 59))); }

private:
    std::mt19937 m_rng;
};

// An invalid QVariant that stands for SQL NULL in the rows.
const QVariant kNull;

// One combination of special, form of study and faculty, written to com_sfe. The same special can
// appear several times with another form of study, price and id, so id and special are not
// interchangeable.
struct Speciality {
    int id;
    int special;
    int educ;
    int faculty;
    bool visible;
    int maxRate;
    QString code;
    double basePrice;
};

// What todays() and extras() need to write further payments for a student without looking the
// student up again. student() adds an entry only under the conditions at the end of its year loop.
struct CurrentStudent {
    int id, faculty, kassa, speciality, group, rate;
};

class Builder {
public:
    Builder(DemoSink& sink, double scale, QDate today, QDate authToday)
        : s(sink), scale(scale), today(today), authToday(authToday), g(20261220u) {}

    DemoStats run();

private:
    DemoSink& s;
    double scale;
    QDate today, authToday;
    Gen g;
    DemoStats stats;

    int tVuz, tFaculty, tSpecial, tEduc, tRate, tYear, tComSfe, tGroup, tGs, tGry, tPrice, tMvd, tCitizen,
        tStudent, tAbit, tRecept, tTeacher, tPassport, tGroupSl, tMoveSl, tMove, tKassa, tKasFak, tUser,
        tAuth, tUserFac, tShet, tUslugi, tPayEduc, tDefUslug, tVOpl, tVuzDef, tPayment, tExpense,
        tTransfer, tTransferV, tLog, tResident, tAcquirer, tTerminal, tCsvFormat, tContract;

    // run() replaces these values with ones derived from today before any stage reads them.
    int firstYear = 2020, lastYear = 2027, currentYear = 2026;
    // Next free key of each table. Keys start at 1, which leaves 0 free to mean "no reference" in
    // key(). Listeners take their keys from nextStudent too, because they are stored in the same
    // Student table.
    int nextStudent = 1, nextGroup = 1, nextMove = 1, nextPayment = 1, nextExpense = 1, nextTransfer = 1,
        nextTransferV = 1, nextRecept = 1, nextMoveSl = 1, nextResident = 1, nextLog = 1, nextPrice = 1;
    int bankNo = 1;
    QVector<Speciality> specs;
    QHash<int, int> kassaOfFaculty;
    QHash<QString, int> counters;
    QVector<CurrentStudent> current;
    QVector<int> teachers;

    // Numbers the academic years from 1. With firstYear 2020, the year starting in 2026 has id 7.
    // Only firstYear to lastYear have a row in a_year.
    int yearId(int uGod) const { return uGod - firstYear + 1; }
    // The base price grows by 6 % a year since firstYear and by 3 % of the base for each course
    // after the first, then is rounded to the nearest 500. A base of 52000 for course 2 one year
    // later gives 52000 * 1.06 * 1.03 = 56773.6, stored as 57000. Both price_list and the payments
    // use this method, which keeps the two in agreement.
    double price(const Speciality& c, int rate, int uGod) const
    {
        const double p = c.basePrice * std::pow(1.06, uGod - firstYear) * (1.0 + 0.03 * (rate - 1));
        return std::round(p / 500.0) * 500.0;
    }
    // The desk decides first: desk 2 has a single tuition target, 12, whatever the form of study.
    // At desk 1 part-time study goes to target 2 and the other forms to 1. The numbers are keys of
    // the targets written by reference() and match its pay_educ rows.
    int tuitionTarget(int kassa, int educ) const { return kassa == 2 ? 12 : (educ == 2 ? 2 : 1); }

    QString cashierFor(int kassa, int uGod, bool* terminal)
    {
        QVector<const DemoCashier*> c;
        for (const auto& k : demoCashiers())
            if (k.kassa == kassa && !k.senior && (k.visible || uGod < 2025))
                c.append(&k);
        const DemoCashier* k = c[g.range(0, int(c.size()) - 1)];
        *terminal = k->canTerminal;
        return k->login;
    }
    int nextNumber(const QString& login, const QDate& d, int dir, int type)
    {
        const QString key = login + QLatin1Char('|') + d.toString(Qt::ISODate) + QLatin1Char('|')
            + QString::number(dir) + QLatin1Char('|') + QString::number(type);
        return ++counters[key];
    }

    // The input of both payment() and expense(). References left at 0 are written as NULL, so a
    // caller fills in only the payer and the details that apply. The force fields replace a random
    // choice: an empty text or a zero type means that payment() chooses.
    struct Pay {
        int student = 0, abit = 0, teacher = 0, slush = 0;
        QString dopol;
        double amount = 0;
        QDateTime at;
        int oplata = 1, kassa = 1, faculty = 0, year = 0, speciality = 0, rate = 0, group = 0, gslush = 0, uslug = 0;
        QString osnovanie, primech;
        int forceType = 0;
        QString forceLogin;
        QString forceExtra;
    };
    static QString cashierLoginOf(int kassa) { return kassa == 2 ? QStringLiteral("asanova") : QStringLiteral("ivanova"); }
    // Turns the "no reference" value 0 into NULL, so that a row does not point at a key that does
    // not exist.
    static QVariant key(int v) { return v ? QVariant(v) : kNull; }
    int payment(const Pay& p);
    int expense(const Pay& p, int idPayment);
    QVector<QPair<int, Pay>> applicantPaid, listenerPaid; // payment key and row

    void reference();
    void people();
    void cohorts();
    void student(const Speciality& c, int entry, int group, int otherGroup, int cohortLast);
    void applicants();
    void listeners();
    void todays();
    void extras();
    void refunds();
};

int Builder::payment(const Pay& p)
{
    bool terminal = false;
    const int uGod = p.at.date().month() >= 9 ? p.at.date().year() : p.at.date().year() - 1;
    QString login = p.forceLogin.isEmpty() ? cashierFor(p.kassa, uGod, &terminal) : p.forceLogin;
    if (!p.forceLogin.isEmpty())
        for (const auto& k : demoCashiers())
            if (k.login == login)
                terminal = k.canTerminal;
    int type = p.forceType;
    if (!type) {
        const int r = g.range(0, 99);
        type = r < 70 ? 1 : r < 83 ? 2 : r < 88 ? 3 : (terminal ? 5 : 1);
    }
    QVariant extra;
    if (!p.forceExtra.isEmpty())
        extra = p.forceExtra;
    else if (type == 3)
        extra = QStringLiteral("Б-%1").arg(bankNo++ % 10000, 4, 10, QLatin1Char('0'));
    else if (g.chance(40))
        extra = QStringLiteral("К-%1").arg(g.range(100, 999));
    const int id = nextPayment++;
    if (type == 5)
        stats.terminal.append({p.kassa, p.at, p.amount});
    s.row(tPayment, {id, key(p.student), key(p.abit), key(p.teacher), key(p.slush),
                     p.dopol.isEmpty() ? kNull : QVariant(p.dopol), p.amount, p.at,
                     nextNumber(login, p.at.date(), 1, type), extra, type, p.oplata, p.kassa, key(p.faculty),
                     key(p.year), key(p.speciality), key(p.rate), key(p.group), key(p.gslush), p.uslug,
                     p.osnovanie, p.primech.isEmpty() ? kNull : QVariant(p.primech), login, p.at.date(),
                     p.at});
    ++stats.payments;
    return id;
}

// The outgoing counterpart of payment(), numbered in its own series and written with type 1.
// Unless a login is forced, it draws its own cashier, so a refund may come from another cashier of
// the desk than the payment did. An idPayment of 0 means the expense is not tied to a payment.
int Builder::expense(const Pay& p, int idPayment)
{
    bool terminal = false;
    const int uGod = p.at.date().month() >= 9 ? p.at.date().year() : p.at.date().year() - 1;
    const QString login = p.forceLogin.isEmpty() ? cashierFor(p.kassa, uGod, &terminal) : p.forceLogin;
    const int type = 1;
    const int id = nextExpense++;
    // The column order differs from payment: the listener group comes right after dopol, and the
    // key of the payment and Onul stand before the texts.
    s.row(tExpense, {id, key(p.student), key(p.abit), key(p.teacher), key(p.slush),
                     p.dopol.isEmpty() ? kNull : QVariant(p.dopol), key(p.gslush), p.amount, p.at,
                     nextNumber(login, p.at.date(), 0, type), kNull, type, p.kassa, key(p.faculty),
                     key(p.year), key(p.speciality), key(p.rate), key(p.group), p.uslug, key(idPayment), 0,
                     p.osnovanie, p.primech.isEmpty() ? kNull : QVariant(p.primech), login, p.at.date(), p.at});
    ++stats.expenses;
    return id;
}

void Builder::reference()
{
    const QString vuzName = QStringLiteral("Бишкекский университет экономики и права");
    s.row(tVuz, {1, vuzName});

    struct Fac { int id; QString name; int rs; };
    const QVector<Fac> facs = {
        {1, QStringLiteral("Экономический факультет"), 0},
        {2, QStringLiteral("Юридический факультет"), 0},
        {3, QStringLiteral("Факультет информационных технологий"), 0},
        {4, QStringLiteral("Филологический факультет"), 0},
        {5, QStringLiteral("Факультет международных отношений"), 0},
        {6, QStringLiteral("Медицинский факультет"), 0},
        {7, QStringLiteral("Центр дополнительного образования"), 0},
        {8, QStringLiteral("Студенческое общежитие"), 1},
        {9, QStringLiteral("Администрация университета"), 0},
    };
    for (const auto& f : facs) {
        // The administration prints the institution's own name, which drops
        // the faculty line from its orders.
        const QString printed = f.id == 9 ? vuzName : f.name;
        s.row(tFaculty, {f.id, f.name, printed, 1, f.rs});
        kassaOfFaculty[f.id] = f.id == 6 ? 2 : 1;
    }

    const QStringList specials = {
        "Экономика", "Финансы и кредит", "Бухгалтерский учёт, анализ и аудит", "Менеджмент",
        "Юриспруденция", "Таможенное дело", "Прикладная информатика", "Программная инженерия",
        "Информационная безопасность", "Филология (русский язык и литература)",
        "Лингвистика (английский язык)", "Международные отношения", "Регионоведение",
        "Лечебное дело", "Стоматология"};
    const QVector<int> specialFaculty = {1, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6};
    const QStringList codes = {"ЭК", "ФК", "БУ", "МН", "ЮР", "ТД", "ПИ", "ПрИ", "ИБ", "ФЛ", "ЛН", "МО", "РВ", "ЛД", "СТ"};
    const QVector<double> basePrice = {52000, 54000, 50000, 48000, 56000, 46000, 60000, 64000, 62000,
                                       40000, 47000, 58000, 45000, 98000, 105000};
    for (int i = 0; i < specials.size(); ++i)
        s.row(tSpecial, {i + 1, specials[i]});
    s.row(tEduc, {1, QStringLiteral("очная")});
    s.row(tEduc, {2, QStringLiteral("заочная")});
    s.row(tEduc, {3, QStringLiteral("вечерняя")});
    for (int r = 1; r <= 6; ++r)
        s.row(tRate, {r, QStringLiteral("%1 курс").arg(r)});
    for (int y = firstYear; y <= lastYear; ++y)
        s.row(tYear, {yearId(y), QStringLiteral("%1-%2").arg(y).arg(y + 1), y, y % 100});

    int id = 1;
    for (int i = 0; i < specials.size(); ++i) {
        const int maxRate = specialFaculty[i] == 6 ? 5 : 4;
        specs.append({id++, i + 1, 1, specialFaculty[i], true, maxRate, codes[i], basePrice[i]});
    }
    for (int i : {0, 3, 4, 6}) // part-time study of the larger specialities
        specs.append({id++, i + 1, 2, specialFaculty[i], true, 5, codes[i] + QStringLiteral("з"), basePrice[i] * 0.6});
    specs.append({id++, 2, 3, 1, true, 4, QStringLiteral("ФКв"), basePrice[1] * 0.75});
    specs.append({id++, 6, 2, 2, false, 5, QStringLiteral("ТДз"), basePrice[5] * 0.6}); // no longer offered
    for (const auto& c : specs)
        s.row(tComSfe, {c.id, c.special, c.educ, c.faculty, c.visible ? 1 : 0, c.maxRate});
    for (const auto& c : specs)
        for (int r = 1; r <= c.maxRate; ++r)
            for (int y = firstYear; y <= lastYear; ++y)
                s.row(tPrice, {nextPrice++, c.id, r, yearId(y), price(c, r, y)});

    for (int i = 1; i <= 10; ++i)
        s.row(tMvd, {i, QStringLiteral("МКК 2110%1").arg(i * 10 + 1)});
    const QStringList citizenships = {"Кыргызстан", "Казахстан", "Узбекистан", "Таджикистан", "Россия", "Индия", "Пакистан"};
    for (int i = 0; i < citizenships.size(); ++i)
        s.row(tCitizen, {i + 1, citizenships[i]});

    s.row(tKassa, {1, QStringLiteral("Главная касса"), QStringLiteral("Абдыкадырова Н.Т."),
                   QStringLiteral("Иванова Е.В."), QStringLiteral("Маматов А.С.")});
    s.row(tKassa, {2, QStringLiteral("Касса медицинского факультета"), QStringLiteral("Абдыкадырова Н.Т."),
                   QStringLiteral("Асанова Г.М."), QStringLiteral("Маматов А.С.")});
    for (const auto& f : facs)
        s.row(tKasFak, {kassaOfFaculty[f.id], f.id});

    // The acquiring bank of both desks' terminals, and how the bank and the
    // acquirer write their CSV files.
    s.row(tAcquirer, {1, demoAcquirerName(), demoAcquirerFeeRate(), demoAcquirerAccount(), QStringLiteral("Карта Процессинг")});
    s.row(tTerminal, {demoTerminalOf(1), 1, 1});
    s.row(tTerminal, {demoTerminalOf(2), 1, 2});
    s.row(tCsvFormat, {1, demoBankCsvName(), QStringLiteral(";"), QStringLiteral("Windows-1251"), 2, QStringLiteral("dd.MM.yyyy"),
                       QStringLiteral("1280016040185310"), 1, 0, 4, 3, 5, 6, 7, 8, 0, 0, 0, kNull});
    s.row(tCsvFormat, {2, demoAcquirerCsvName(), QStringLiteral(","), QStringLiteral("UTF-8"), 1, QStringLiteral("dd.MM.yyyy"),
                       QStringLiteral("1280016040185310"), 1, 2, 4, 0, 0, 0, 7, 6, 3, 5, 1, 1});

    for (const auto& k : demoCashiers()) {
        s.row(tUser, {k.id, k.login, k.kassa, k.canTerminal ? 1 : 0, k.visible ? 1 : 0, k.senior ? 1 : 0});
        s.row(tAuth, {k.id, digestOf(k.password), QDateTime(authToday.addDays(-k.daysSinceChange), QTime(9, 0)),
                      k.sqlLogin, k.sqlPassword});
        for (const auto& f : facs)
            if (kassaOfFaculty[f.id] == k.kassa)
                s.row(tUserFac, {k.id, f.id});
    }

    struct Acc { int id; const char *shet, *name, *shet2, *name2; int kassa; };
    const QVector<Acc> accounts = {
        {1, "413110", "Доходы от обучения", "", "", 1},
        {2, "413120", "Доходы общежития", "351200", "НДС к уплате", 1},
        {3, "413190", "Прочие доходы", "", "", 1},
        {4, "413130", "Доходы от аренды", "351300", "Налог с продаж", 1},
        {5, "161100", "Подотчётные суммы", "", "", 1},
        {6, "413110", "Доходы от обучения", "", "", 2},
        {7, "413120", "Доходы общежития", "351200", "НДС к уплате", 2},
        {8, "161100", "Подотчётные суммы", "", "", 2},
    };
    for (const auto& a : accounts)
        s.row(tShet, {a.id, QString::fromUtf8(a.shet), QString::fromUtf8(a.name), QString::fromUtf8(a.shet2),
                      QString::fromUtf8(a.name2), a.kassa});

    struct Target { int id; const char* name; int visible; double p1, p2; int shet, kassa; };
    const QVector<Target> targets = {
        {1, "Оплата за обучение", 1, 0, 0, 1, 1},
        {2, "Оплата за обучение (заочное отделение)", 1, 0, 0, 1, 1},
        {3, "Проживание в общежитии", 1, 12, 12, 2, 1},
        {4, "Выдача справки", 1, 0, 0, 3, 1},
        {5, "Дубликат студенческого билета", 1, 0, 0, 3, 1},
        {6, "Пересдача экзамена", 1, 0, 0, 3, 1},
        {7, "Курсы дополнительного образования", 1, 0, 0, 3, 1},
        {8, "Аренда помещений", 1, 10, 5, 4, 1},
        {9, "Возврат оплаты за обучение", 1, 0, 0, 1, 1},
        {10, "Выдача под отчёт", 1, 0, 0, 5, 1},
        {11, "Прочие поступления (архив)", 0, 0, 0, 3, 1},
        {12, "Оплата за обучение", 1, 0, 0, 6, 2},
        {13, "Проживание в общежитии", 1, 12, 12, 7, 2},
        {14, "Выдача справки", 1, 0, 0, 6, 2},
        {15, "Возврат оплаты за обучение", 1, 0, 0, 6, 2},
        {16, "Выдача под отчёт", 1, 0, 0, 8, 2},
    };
    for (const auto& t : targets)
        s.row(tUslugi, {t.id, QString::fromUtf8(t.name), t.visible, t.p1, t.p2, t.shet, t.kassa});
    s.row(tPayEduc, {1, 1});
    s.row(tPayEduc, {2, 2});
    s.row(tPayEduc, {3, 12});

    // Default targets per desk and faculty; the administration has none.
    int du = 1;
    for (const auto& f : facs) {
        if (f.id == 9)
            continue;
        if (kassaOfFaculty[f.id] == 1)
            s.row(tDefUslug, {du++, 1, f.id, f.id == 7 ? 7 : (f.id == 8 ? 3 : 1), f.id == 8 ? 3 : 4, 10, 9});
        else
            s.row(tDefUslug, {du++, 2, f.id, 12, 14, 16, 15});
    }

    s.row(tVOpl, {1, QStringLiteral("Наличными"), 1});
    s.row(tVOpl, {2, QStringLiteral("Безналичный расчёт"), 1});
    s.row(tVOpl, {3, QStringLiteral("Банковский перевод"), 1});
    s.row(tVOpl, {4, QStringLiteral("Почтовый перевод"), 0});
    s.row(tVOpl, {5, QStringLiteral("По терминалу"), 1});

    s.row(tVuzDef, {22, kNull, QStringLiteral("http://reports.buep.kg")});
    s.row(tVuzDef, {34, 1, kNull});
    s.row(tVuzDef, {40, 0, kNull});
    s.row(tVuzDef, {54, 1, kNull});
}

// Creates the staff with one passport each: 200 people normally, 300 at scale 0.1. It has to run
// before todays() and extras(), which pick from teachers and need it filled.
void Builder::people()
{
    const int nTeachers = scale > 0 ? int(1000 * scale) + 200 : 200;
    for (int i = 1; i <= nTeachers; ++i) {
        const Person p = g.person();
        s.row(tTeacher, {i, p.p1, p.p2, p.p3});
        s.row(tPassport, {i, g.chance(700) ? QStringLiteral("ID") : QStringLiteral("AN"), g.digits(7),
                          g.range(1, 10), QDateTime(g.day(QDate(2012, 1, 1), QDate(2024, 12, 31)), QTime(0, 0))});
        teachers.append(i);
    }
}

void Builder::student(const Speciality& c, int entry, int group, int otherGroup, int cohortLast)
{
    const Person p = g.person();
    const int id = nextStudent++;
    const QDate birth = g.day(QDate(entry - 19, 1, 1), QDate(entry - 17, 8, 31));
    const QString idid = (p.female ? QStringLiteral("2") : QStringLiteral("1"))
        + birth.toString(QStringLiteral("ddMMyyyy")) + g.digits(5);
    const bool foreign = c.faculty == 6 ? g.chance(350) : g.chance(60);
    const int citizenship = foreign ? g.range(2, 7) : 1;
    s.row(tStudent, {id, p.p1, p.p2, p.p3,
                     p.female && g.chance(30) ? QVariant(g.pick(kSurnames) + QStringLiteral("а")) : kNull,
                     idid, QDateTime(birth, QTime(0, 0)), g.chance(700) ? QStringLiteral("ID") : QStringLiteral("AN"),
                     g.digits(7), g.range(1, 10), QDateTime(birth.addYears(16).addDays(g.range(0, 300)), QTime(0, 0)),
                     citizenship});
    ++stats.students;

    const int kassa = kassaOfFaculty[c.faculty];
    const int bk = g.chance(200) ? 1 : 2;
    // The contract the payments' grounds name (ZKR_BankContract folds it as
    // a purpose does: digits and a slash stay as they are).
    const QString contract = QStringLiteral("%1/%2").arg(id).arg(entry);
    if (bk == 2)
        s.row(tContract, {contract, id});
    const int moveYear = otherGroup && cohortLast > entry && g.chance(25) ? g.range(entry + 1, cohortLast) : 0;
    const int privilege = g.range(0, 999);

    for (int y = entry; y <= cohortLast; ++y) {
        const int rate = y - entry + 1;
        const bool moved = moveYear && y >= moveYear;
        const int grp = moved ? otherGroup : group;
        QVariant privVar = kNull, privComment = kNull;
        int percent = 0;
        if (y == currentYear && bk == 2 && privilege < 70) {
            static const QStringList reasons = {"сирота", "отличник учёбы", "ребёнок сотрудника",
                                                "инвалидность II группы", "многодетная семья"};
            privComment = QStringLiteral("Льгота по приказу № %1-с (%2)").arg(g.range(100, 400)).arg(g.pick(reasons));
            if (privilege < 50) {
                privVar = 0;
                percent = QList<int>{25, 50, 100}[g.range(0, 2)];
            } else {
                privVar = 1;
                percent = QList<int>{10000, 15000, 20000}[g.range(0, 2)];
            }
        }
        s.row(tMove, {nextMove++, id, grp, rate, g.range(1000, 9999), moveYear && !moved ? 2 : 1, bk,
                      QDateTime(QDate(y, 9, 1), QTime(0, 0)), rate * 2 - (y == currentYear ? 1 : 0),
                      percent, privVar, privComment});
        ++stats.movements;

        if (bk != 2)
            continue;
        double due = price(c, rate, y);
        if (privVar == QVariant(0))
            due = due * (100 - percent) / 100.0;
        else if (privVar == QVariant(1))
            due = qMax(0.0, due - percent);
        if (due <= 0)
            continue;
        // Past years are paid in full (a few with a debt), the current one in part.
        double toPay = due;
        if (y == currentYear) {
            const int r = g.range(0, 9);
            toPay = r < 4 ? due : r < 8 ? std::round(due / 2) : 0;
        } else if (g.chance(50)) {
            toPay = std::round(due * 0.7);
        }
        if (toPay <= 0)
            continue;
        const int parts = scale > 0 ? g.range(3, 5) : g.range(1, 3);
        const QDate from(y, 8, 25);
        const QDate to = y == currentYear ? today.addDays(-1) : QDate(y + 1, 5, 31);
        QVector<QDate> days;
        for (int i = 0; i < parts; ++i)
            days.append(g.day(from, to));
        std::sort(days.begin(), days.end());
        const bool overpay = y < currentYear && g.chance(15);
        double left = toPay;
        for (int i = 0; i < parts; ++i) {
            double amount = i == parts - 1 ? left : std::round(toPay / parts / 100.0) * 100.0;
            left -= amount;
            const double extra = overpay && i == parts - 1 ? 5000.0 : 0.0;
            Pay pay;
            pay.student = id;
            pay.amount = amount + extra;
            pay.at = g.moment(days[i]);
            pay.kassa = kassa;
            pay.faculty = c.faculty;
            pay.year = yearId(y);
            pay.speciality = c.id;
            pay.rate = rate;
            pay.group = grp;
            pay.uslug = tuitionTarget(kassa, c.educ);
            pay.osnovanie = QStringLiteral("Оплата за обучение по договору № %1/%2").arg(id).arg(entry);
            const int idPayment = payment(pay);
            if (extra > 0) // the overpayment went to the next year's course
                s.row(tTransfer, {nextTransfer++, idPayment, yearId(y + 1), rate + 1 <= c.maxRate ? rate + 1 : 0,
                                  grp, c.id, extra, kNull, 1});
            if (g.chance(5)) {
                Pay back = pay;
                back.amount = std::round(pay.amount / 2);
                back.at = g.moment(qMin(days[i].addDays(g.range(1, 20)), today.addDays(-1)));
                back.uslug = kassa == 2 ? 15 : 9;
                back.osnovanie = QStringLiteral("Возврат по заявлению студента");
                expense(back, idPayment);
            }
            if (y == currentYear && g.chance(3))
                s.row(tTransferV, {nextTransferV++, idPayment, yearId(y + 1), qMin(rate + 1, c.maxRate), grp, c.id,
                                   std::round(pay.amount / 4), QDateTime(days[i].addDays(10), QTime(0, 0)), 1});
        }
        if (y == currentYear) {
            current.append({id, c.faculty, kassa, c.id, grp, rate});
            stats.bankPayers.append({id, idid, contract, p.p1});
        }
    }

    // Other income: dormitory, certificates, retakes.
    const int misc = scale > 0 ? g.range(1, 2) : (g.chance(250) ? 1 : 0);
    for (int i = 0; i < misc; ++i) {
        Pay pay;
        pay.student = id;
        pay.oplata = 2;
        pay.kassa = kassa;
        const int y = g.range(entry, cohortLast);
        pay.year = yearId(y);
        pay.at = g.moment(g.day(QDate(y, 9, 1), qMin(QDate(y + 1, 6, 30), today.addDays(-1))));
        const int kind = g.range(0, 3);
        if (kind == 0) {
            pay.uslug = kassa == 2 ? 13 : 3;
            pay.faculty = kassa == 2 ? 6 : 8;
            pay.amount = 4500;
            pay.osnovanie = QStringLiteral("Проживание в общежитии за месяц");
        } else {
            pay.uslug = kassa == 2 ? 14 : QList<int>{4, 5, 6}[kind - 1];
            pay.faculty = c.faculty;
            pay.amount = QList<int>{200, 300, 500}[kind - 1];
            pay.osnovanie = QList<QString>{QStringLiteral("Справка с места учёбы"),
                                           QStringLiteral("Дубликат студенческого билета"),
                                           QStringLiteral("Пересдача экзамена")}[kind - 1];
        }
        pay.primech = QStringLiteral("Квитанция выдана");
        payment(pay);
    }

    if (g.chance(80)) {
        const QDate in(cohortLast, 9, g.range(1, 10));
        const bool out = g.chance(400);
        s.row(tResident, {nextResident++, id, QDateTime(in, QTime(10, 0)),
                          out ? QVariant(QDateTime(g.day(in.addDays(30), today), QTime(12, 0))) : kNull,
                          cashierLoginOf(kassa)});
    }
}

DemoStats Builder::run()
{
    tVuz = s.table("Vuz", {"id_vuz", "v2"});
    tFaculty = s.table("faculty", {"id_faculty", "\"p23-1\"", "\"p23-2\"", "id_vuz", "RS_opl"});
    tSpecial = s.table("special", {"id_special", "\"p25-2\""});
    tEduc = s.table("f_educ", {"id_f_educ", "p108"});
    tRate = s.table("rate", {"id_rate", "p22"});
    tYear = s.table("a_year", {"id_a_year", "p32", "u_god", "sh_year"});
    tComSfe = s.table("com_sfe", {"id_speciality", "id_special", "id_f_educ", "id_faculty", "visible", "max_rate_id"});
    tGroup = s.table("\"group\"", {"id_group", "p20", "id_faculty"});
    tGs = s.table("g_s", {"id_group", "id_speciality"});
    tGry = s.table("g_r_y", {"id_group", "id_rate", "id_a_year"});
    tPrice = s.table("price_list", {"id_price", "id_speciality", "id_rate", "id_a_year", "price"});
    tMvd = s.table("MVD_Pasport", {"IDMVD", "CodeMVD"});
    tCitizen = s.table("Citizenship", {"IDCitizenship", "Citizenship"});
    tStudent = s.table("Student", {"id_student", "p1", "p2", "p3", "first_p1", "idid", "BirthDate", "SerialPas",
                                   "NumberPas", "GivenPas", "DateGivenPas", "Citizenship"});
    tAbit = s.table("Abiturient", {"id_student", "p1", "p2", "p3", "idid", "BirthDate", "SerialPas", "NumberPas",
                                   "GivenPas", "DateGivenPas", "del", "isStudent"});
    tRecept = s.table("ReceptInfo", {"id_ReceptInfo", "IDStudent", "Faculties", "Speciality", "id_a_year",
                                     "Takebackdocs", "Recom_for_reccept", "Payment_fr_kass", "DatePayment_fr_kass",
                                     "confirm_date_for_reccept", "pay", "DateResept"});
    tTeacher = s.table("teacher", {"id_teacher", "p26", "p27", "p28"});
    tPassport = s.table("passport", {"id_teacher", "s_p", "n_p", "id_passport_organ", "D_given_p"});
    tGroupSl = s.table("group_slushatel", {"id_group_slushatel", "name_short", "name_full", "id_faculty", "oplata"});
    tMoveSl = s.table("movement_slushatel", {"id_movement_slushatel", "id_student", "id_group_slushatel"});
    tMove = s.table("movement_t", {"id_movement", "id_student", "id_group", "id_rate", "id_protocols", "id_leave",
                                   "id_bk", "come_date", "id_semester", "percent_privilege", "priv_var",
                                   "privilege_coment"});
    tKassa = s.table("Kassa", {"id_kassa", "name", "glavBuh", "kasir", "rukov"});
    tKasFak = s.table("KasFak", {"id_kassa", "id_faculty"});
    tUser = s.table("ZKR_User", {"id_ZKR_user", "ZKR_login", "id_kassa", "canTerminal", "visible", "senior"});
    tAuth = s.table("ZKR_UserAuth", {"id_ZKR_user", "pass_digest", "pass_changed", "sql_login", "sql_password"});
    tUserFac = s.table("user_faculty", {"id_login", "faculty"});
    tShet = s.table("shet", {"id_shet", "shet", "n_shet", "shet2", "n_shet2", "id_kassa"});
    tUslugi = s.table("uslugi", {"id_uslug", "uslugi", "is_visible", "proc1", "proc2", "id_shet", "id_kassa"});
    tPayEduc = s.table("pay_educ", {"id_pay_educ", "id_uslug"});
    tDefUslug = s.table("Def_Uslug", {"id_def_uslug", "id_kassa", "id_faculty", "f1", "f2", "f3_1", "f3_2"});
    tVOpl = s.table("v_opl", {"id_v_opl", "p105", "visible"});
    tVuzDef = s.table("VuzDefaults", {"id_vuz_defaults", "id_field", "n_field"});
    tPayment = s.table("payment", {"id_payment", "id_student", "id_abiturient", "id_teacher", "id_slushatel", "dopol",
                                   "p102", "p103", "p104", "p104_1", "id_v_opl", "id_oplata", "id_kassa", "id_faculty",
                                   "id_a_year", "id_speciality", "id_rate", "id_group", "id_group_slushatel",
                                   "id_uslug", "osnovanie", "Primech", "ZKR_USER", "ZKR_Update", "u_date"});
    tExpense = s.table("Expense", {"id_expense", "id_student", "id_abiturient", "id_teacher", "id_slushatel", "dopol",
                                   "id_group_slushatel", "p102", "p103", "p104", "p104_1", "id_v_opl", "id_kassa",
                                   "id_faculty", "id_a_year", "id_speciality", "id_rate", "id_group", "id_uslug",
                                   "id_payment", "Onul", "osnovanie", "Primech", "ZKR_USER", "ZKR_Update", "u_date"});
    tTransfer = s.table("PaymentTransfer", {"id_PaymentTransfer", "id_payment", "id_NewYear", "id_newRate",
                                            "id_newGroup", "id_newSpecP102", "p102NewSpec", "ondate", "id_v_opl"});
    tTransferV = s.table("PaymentTransfer_Virtual", {"id_PaymentTransfer", "id_payment", "id_NewYear", "id_newRate",
                                                     "id_newGroup", "id_newSpecP102", "p102NewSpec", "ondate",
                                                     "id_v_opl"});
    tLog = s.table("ZKR_LOG", {"id_zkr_log", "\"table\"", "row_id", "descr", "ZKR_User", "comp", "log_date"});
    tResident = s.table("T_ResidentSettlings", {"id_ResidentSettling", "id_student", "dateEntered", "dateOut",
                                                "ZKR_user"});
    tAcquirer = s.table("ZKR_BankAcquirer", {"id_bank_acquirer", "name", "fee_rate", "account", "name_pattern"});
    tTerminal = s.table("ZKR_BankTerminal", {"terminal_id", "id_bank_acquirer", "id_kassa"});
    tCsvFormat = s.table("ZKR_BankCsvFormat", {"id_bank_csv_format", "bank_name", "field_separator", "file_encoding",
                                               "skip_lines", "date_format", "account", "col_date", "col_time", "col_amount",
                                               "col_debit", "col_counterparty", "col_counter_account", "col_purpose",
                                               "col_reference", "col_terminal", "col_fee", "card_transactions",
                                               "id_bank_acquirer"});
    tContract = s.table("ZKR_BankContract", {"contract_no", "id_student"});
    currentYear = today.month() >= 9 ? today.year() : today.year() - 1;
    firstYear = currentYear - 6;
    lastYear = currentYear + 1;

    reference();
    people();
    cohorts();
    applicants();
    listeners();
    todays();
    extras();
    refunds();
    s.finish();
    return stats;
}

// Creates the groups of each cohort still studying and fills them with students. Specialities that
// are no longer offered have cohorts too.
void Builder::cohorts()
{
    int totalCohorts = 0;
    for (const auto& c : specs)
        totalCohorts += currentYear - qMax(firstYear, currentYear - c.maxRate + 1) + 1;
    // Groups per cohort needed for 200000 students at scale 1, with 25 to a group, which is the
    // mean of 23 to 27. The 91 cohorts give 200000 / 2275 = 87.9, rounded up to 88, or about
    // 200200 students.
    const int scaledGroups = scale > 0 ? int(std::ceil(scale * 200000.0 / (25.0 * totalCohorts))) : 0;

    for (const auto& c : specs) {
        // The oldest cohort is in its last course now: with four courses and current year 2026 the
        // entries run from 2023 to 2026.
        for (int entry = qMax(firstYear, currentYear - c.maxRate + 1); entry <= currentYear; ++entry) {
            const int count = scale > 0 ? scaledGroups : (c.educ == 1 && c.visible ? 2 : 1);
            QVector<int> ids;
            for (int n = 1; n <= count; ++n) {
                const int id = nextGroup++;
                ids.append(id);
                s.row(tGroup, {id, QStringLiteral("%1-%2-%3").arg(c.code).arg(n).arg(entry % 100, 2, 10, QLatin1Char('0')),
                               c.faculty});
                s.row(tGs, {id, c.id});
                // A group gets rows for its future courses as well, but only up to the last year
                // in a_year: one that starts in the current year gets two.
                for (int y = entry; y <= qMin(entry + c.maxRate - 1, lastYear); ++y)
                    s.row(tGry, {id, y - entry + 1, yearId(y)});
            }
            for (int i = 0; i < ids.size(); ++i) {
                // The next group of the same cohort, going back to the first after the last. The
                // groups are created before the students, so the group moved to already exists.
                const int other = ids.size() > 1 ? ids[(i + 1) % ids.size()] : 0;
                const int n = scale > 0 ? g.range(23, 27) : g.range(18, 24);
                for (int k = 0; k < n; ++k)
                    student(c, entry, ids[i], other, currentYear);
            }
        }
    }
}

// Applicants have their own table and keys starting at 1, so an applicant and a student may share
// a number. A payment refers to them through id_abiturient, not id_student.
void Builder::applicants()
{
    const int n = scale > 0 ? int(10000 * scale) : 300;
    // The pointers lead into specs, which must not grow while they are in use; reference() is the
    // only method that appends to it.
    QVector<const Speciality*> offered;
    for (const auto& c : specs)
        if (c.visible && c.educ == 1)
            offered.append(&c);
    for (int id = 1; id <= n; ++id) {
        const Person p = g.person();
        const Speciality& c = *offered[g.range(0, int(offered.size()) - 1)];
        const QDate birth = g.day(QDate(currentYear - 19, 1, 1), QDate(currentYear - 17, 8, 31));
        // The three states exclude one another. Because && stops early, a deleted applicant uses
        // up fewer random numbers than the others.
        const bool del = g.chance(30);
        const bool takeback = !del && g.chance(50);
        const bool enrolled = !del && !takeback && g.chance(80);
        s.row(tAbit, {id, p.p1, p.p2, p.p3,
                      (p.female ? QStringLiteral("2") : QStringLiteral("1")) + birth.toString(QStringLiteral("ddMMyyyy")) + g.digits(5),
                      QDateTime(birth, QTime(0, 0)), QStringLiteral("ID"), g.digits(7), g.range(1, 10),
                      QDateTime(birth.addYears(16).addDays(g.range(0, 300)), QTime(0, 0)), del ? 1 : 0, enrolled ? 1 : 0});
        QVariant paid = kNull, paidAt = kNull;
        int confirm = 0;
        // An enrolled applicant has always paid, one still waiting in 40 % of the cases. Those
        // deleted or with their documents taken back have not paid.
        if (!del && !takeback && (enrolled || g.chance(400))) {
            const int kassa = kassaOfFaculty[c.faculty];
            const double full = price(c, 1, currentYear);
            Pay pay;
            pay.abit = id;
            pay.amount = g.chance(500) ? full : std::round(full / 2);
            pay.at = g.moment(g.day(QDate(currentYear, 7, 15), today.addDays(-1)));
            pay.kassa = kassa;
            pay.faculty = c.faculty;
            pay.year = yearId(currentYear);
            pay.speciality = c.id;
            pay.rate = 1;
            pay.uslug = tuitionTarget(kassa, c.educ);
            pay.osnovanie = QStringLiteral("Оплата за обучение (абитуриент)");
            // Keeps the key and a copy of the row, from which refunds() later builds the matching
            // expense.
            applicantPaid.append({payment(pay), pay});
            paid = int(std::lround(pay.amount));
            paidAt = pay.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            confirm = 1;
        }
        // An applicant who is enrolled gets the recommendation for certain, other payers in 44 %
        // of the cases (30 %, then 20 % of the rest) and those without a payment in 20 %. The
        // payment date is written as text, and it fills the last column too.
        s.row(tRecept, {nextRecept++, id, c.faculty, c.id, yearId(currentYear), takeback ? 1 : 0,
                        confirm && (enrolled || g.chance(300)) ? 1 : (g.chance(200) ? 1 : 0), paid, paidAt,
                        confirm, confirm, paidAt});
    }
}

// Creates six courses with 15 listeners each, or 165 each at scale 1. Listeners are rows of
// Student, linked to a course by movement_slushatel and without a movement_t row, so they do not
// enter current.
void Builder::listeners()
{
    struct Course { const char *name_short, *name_full; double price; };
    const QVector<Course> courses = {
        {"АНГ-1", "Курсы английского языка (начальный уровень)", 9000},
        {"АНГ-2", "Курсы английского языка (средний уровень)", 11000},
        {"МАТ-П", "Подготовительные курсы по математике", 7000},
        {"1С-Б", "Курсы «1С: Бухгалтерия»", 12000},
        {"КОР-1", "Курсы корейского языка", 10000},
        {"ПК-Ю", "Повышение квалификации юристов", 15000},
    };
    const int per = scale > 0 ? int(150 * scale) + 15 : 15;
    for (int i = 0; i < courses.size(); ++i) {
        const int gid = i + 1;
        s.row(tGroupSl, {gid, QString::fromUtf8(courses[i].name_short), QString::fromUtf8(courses[i].name_full), 7,
                         courses[i].price});
        for (int k = 0; k < per; ++k) {
            const Person p = g.person();
            const int id = nextStudent++;
            const QDate birth = g.day(QDate(1975, 1, 1), QDate(2008, 12, 31));
            s.row(tStudent, {id, p.p1, p.p2, p.p3, kNull,
                             (p.female ? QStringLiteral("2") : QStringLiteral("1")) + birth.toString(QStringLiteral("ddMMyyyy")) + g.digits(5),
                             QDateTime(birth, QTime(0, 0)), QStringLiteral("ID"), g.digits(7), g.range(1, 10),
                             QDateTime(birth.addYears(16), QTime(0, 0)), 1});
            ++stats.students;
            s.row(tMoveSl, {nextMoveSl++, id, gid});
            // 70 % have paid, of these 60 % the full price and the rest half. The payer goes into
            // slush and not student, so the row is tied to the listener and the course group.
            if (g.chance(700)) {
                Pay pay;
                pay.slush = id;
                pay.gslush = gid;
                pay.amount = g.chance(600) ? courses[i].price : courses[i].price / 2;
                pay.at = g.moment(g.day(QDate(currentYear, 9, 1), today.addDays(-1)));
                pay.kassa = 1;
                pay.faculty = 7;
                pay.year = yearId(currentYear);
                pay.uslug = 7;
                pay.osnovanie = QStringLiteral("Оплата за курсы");
                listenerPaid.append({payment(pay), pay});
            }
        }
    }
}

void Builder::todays()
{
    // Each working cashier has already taken a few orders today.
    for (const auto& k : demoCashiers()) {
        if (!k.visible || k.senior)
            continue;
        QVector<const CurrentStudent*> mine;
        for (const auto& c : current)
            if (c.kassa == k.kassa)
                mine.append(&c);
        if (mine.isEmpty())
            continue;
        for (int i = 0; i < 8; ++i) {
            const CurrentStudent& c = *mine[g.range(0, int(mine.size()) - 1)];
            Pay pay;
            pay.student = c.id;
            pay.amount = g.range(5, 30) * 1000;
            pay.at = QDateTime(today, QTime(9 + i, g.range(0, 59)));
            pay.kassa = k.kassa;
            pay.faculty = c.faculty;
            pay.year = yearId(currentYear);
            pay.speciality = c.speciality;
            pay.rate = c.rate;
            pay.group = c.group;
            pay.uslug = k.kassa == 2 ? 12 : 1;
            pay.osnovanie = QStringLiteral("Оплата за обучение");
            pay.forceLogin = k.login;
            pay.forceType = i % 4 == 3 && k.canTerminal ? 5 : 1;
            if (i % 2)
                pay.forceExtra = QStringLiteral("К-%1").arg(100 + i);
            payment(pay);
        }
        for (int i = 0; i < 2; ++i) {
            Pay out;
            out.teacher = teachers[g.range(0, int(teachers.size()) - 1)];
            out.amount = g.range(5, 30) * 1000;
            out.at = QDateTime(today, QTime(10 + i * 3, g.range(0, 59)));
            out.kassa = k.kassa;
            out.uslug = k.kassa == 2 ? 16 : 10;
            out.osnovanie = QStringLiteral("Выдача под отчёт на хозяйственные нужды");
            out.forceLogin = k.login;
            expense(out, 0);
        }
    }
}

// Adds the less common kinds of rows: staff in the dormitory, advances, rent, bills paid to firms
// and log entries. With a positive scale it then tops up the payments to the required number.
void Builder::extras()
{
    const QDate yearStart(currentYear, 9, 1);
    for (int i = 0; i < 30; ++i) {
        Pay pay;
        pay.teacher = teachers[g.range(0, int(teachers.size()) - 1)];
        pay.oplata = 2;
        pay.amount = 4500;
        pay.at = g.moment(g.day(yearStart, today.addDays(-1)));
        pay.kassa = 1;
        pay.faculty = 8;
        pay.year = yearId(currentYear);
        pay.uslug = 3;
        pay.osnovanie = QStringLiteral("Проживание в общежитии (сотрудник)");
        payment(pay);
    }
    for (int i = 0; i < 60; ++i) {
        Pay out;
        out.teacher = teachers[g.range(0, int(teachers.size()) - 1)];
        out.amount = g.range(5, 30) * 1000;
        out.at = g.moment(g.day(QDate(currentYear - 1, 9, 1), today.addDays(-1)));
        out.kassa = g.chance(800) ? 1 : 2;
        out.uslug = out.kassa == 2 ? 16 : 10;
        out.osnovanie = QStringLiteral("Выдача под отчёт на хозяйственные нужды");
        expense(out, 0);
    }
    // Rent with differing percentages: 11 000 typed, 10 500 stored.
    for (int i = 0; i < 20; ++i) {
        Pay pay;
        // A firm has no key of its own, so its name in dopol takes the place of the student,
        // applicant, teacher and listener references, which stay NULL.
        pay.dopol = i % 2 ? QStringLiteral("ОсОО «Бизнес-Сервис»") : QStringLiteral("ИП Сатаров К.Б.");
        pay.oplata = 2;
        pay.amount = 10500;
        pay.at = g.moment(g.day(QDate(currentYear - 1, 9, 1), today.addDays(-1)));
        pay.kassa = 1;
        pay.faculty = 9;
        pay.year = yearId(currentYear);
        pay.uslug = 8;
        pay.osnovanie = QStringLiteral("Аренда помещения за месяц");
        pay.primech = QStringLiteral("Договор аренды № 12/%1").arg(currentYear);
        payment(pay);
    }
    for (int i = 0; i < 10; ++i) {
        Pay out;
        out.dopol = QStringLiteral("ОсОО «Бишкек Принт»");
        out.amount = g.range(2, 9) * 1000;
        out.at = g.moment(g.day(yearStart, today.addDays(-1)));
        out.kassa = 1;
        out.uslug = 10;
        out.osnovanie = QStringLiteral("Оплата типографских услуг");
        expense(out, 0);
    }
    // The check on nextPayment keeps the range from being empty when there are no payments. row is
    // the key of an existing payment, but the amounts in the text are drawn freely and do not come
    // from it.
    for (int i = 0; i < 20 && nextPayment > 1; ++i) {
        const int row = g.range(1, nextPayment - 1);
        const int from = g.range(10, 30) * 100;
        s.row(tLog, {nextLog++, QStringLiteral("Payment"), row,
                     QStringLiteral("Поле \"p102\" изменило значение \"%1\" на \"%2\".").arg(from).arg(from + 500),
                     QStringLiteral("ivanova"), QStringLiteral("KASSA-01\\192.168.10.21"),
                     QDateTime(g.day(yearStart, today.addDays(-1)), QTime(12, 0))});
    }
    // Large databases for benchmarks: fill up to the promised number of payments.
    const qint64 target = qint64(scale * 2000000.0);
    // At scale 0.5 the target is 1000000 payments. payment() raises the count on each pass, so the
    // loop ends, and it does nothing if the earlier stages already reached the target. An empty
    // current would leave nobody to charge and must stop it.
    while (scale > 0 && stats.payments < target && !current.isEmpty()) {
        const CurrentStudent& c = current[g.range(0, int(current.size()) - 1)];
        Pay pay;
        pay.student = c.id;
        pay.oplata = 2;
        pay.kassa = c.kassa;
        pay.year = yearId(currentYear);
        pay.at = g.moment(g.day(yearStart, today.addDays(-1)));
        pay.uslug = c.kassa == 2 ? 13 : 3;
        pay.faculty = c.kassa == 2 ? 6 : 8;
        pay.amount = 4500;
        pay.osnovanie = QStringLiteral("Проживание в общежитии за месяц");
        payment(pay);
    }
}

// Refunds to applicants and listeners, so the journal's pages for them list
// expenses too. Made last: the rows before them stay as they were.
void Builder::refunds()
{
    for (auto* paid : {&applicantPaid, &listenerPaid}) {
        // Takes the first entry and each tenth after it: 25 paid rows give refunds for 0, 10 and
        // 20.
        for (int i = 0; i < paid->size(); i += 10) {
            const auto& [idPayment, pay] = (*paid)[i];
            // A copy, so the stored row keeps the original amount and date from which the refund
            // is worked out.
            Pay back = pay;
            back.amount = std::round(pay.amount / 2);
            back.at = g.moment(qMin(pay.at.date().addDays(g.range(1, 20)), today.addDays(-1)));
            back.uslug = pay.kassa == 2 ? 15 : 9;
            back.osnovanie = pay.abit ? QStringLiteral("Возврат при отзыве документов")
                                      : QStringLiteral("Возврат за курсы по заявлению");
            expense(back, idPayment);
        }
    }
}

} // namespace

// Each call starts with a fresh builder, so keys and random numbers begin again from the same
// point. The counts returned cover students (listeners included, applicants not), movements,
// payments and expenses.
DemoStats generateDemo(DemoSink& sink, double scale, const QDate& today, const QDate& authToday)
{
    Builder b(sink, scale, today, authToday);
    return b.run();
}
