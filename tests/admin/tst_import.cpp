// zkr-admin import: the files a registrar exports (CSV in its encodings and
// separators, .xlsx), the refusal of bad rows with nothing written, re-imports
// that update instead of doubling, and the imported rows as the cascade reads
// them; on SQLite and on the test cluster.
#include "Admin.h"
#include "Clock.h"
#include "Connection.h"
#include "Cp1251.h"
#include "Import.h"
#include "LoginProcedures.h"
#include "ServerProcedures.h"
#include "TableFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <xlsxwriter.h>

namespace {

admin::Actor actor() { return {QStringLiteral("registrar"), QStringLiteral("PC-1")}; }

admin::ImportResult load(Connection& c, const QString& kind, const QString& csv, bool dryRun = false)
{
    const admin::ImportKind* k = admin::importKind(kind);
    if (!k)
        qFatal("no import kind %s", qPrintable(kind));
    return admin::importTable(c, *k, admin::parseCsv(csv.toUtf8()), kind + QStringLiteral(".csv"), dryRun, actor());
}

QString problemsText(const admin::ImportResult& r)
{
    QStringList s;
    for (const admin::ImportProblem& p : r.problems)
        s << QStringLiteral("%1: %2").arg(p.line).arg(p.text);
    return s.join(u'\n');
}

#define IMPORT_OK(call)                                                                       \
    [&] {                                                                                     \
        const admin::ImportResult r_ = (call);                                                \
        if (!r_.problems.isEmpty())                                                           \
            qWarning("%s", qPrintable(problemsText(r_)));                                      \
        return r_;                                                                            \
    }()

// A small university: two faculties of desk 1, two study years, a
// speciality each, three groups, prices, targets and default targets.
const QStringList kReference = {
    QStringLiteral("paytypes"), QStringLiteral("Код;Вид оплаты;Показывать\n1;Наличными;да\n2;Безналичный расчёт;да\n5;По терминалу;да\n"),
    QStringLiteral("faculties"), QStringLiteral("Факультет;Название в ордере;Касса\nЭкономический факультет;;1\n"
                                                "Юридический факультет;Юридический факультет БУЭП;\n"),
    QStringLiteral("years"), QStringLiteral("Учебный год\n2025-2026\n2026/27\n"),
    QStringLiteral("specialities"), QStringLiteral("Факультет;Специальность;Форма обучения;Число курсов\n"
                                                   "Экономический факультет;Экономика;очная;4\n"
                                                   "юридический факультет;Юриспруденция;Очная;4\n"),
    QStringLiteral("groups"), QStringLiteral("Группа;Факультет;Специальность;Форма обучения;Учебный год;Курс\n"
                                             "ЭК-1-26;Экономический факультет;Экономика;очная;2026-2027;1\n"
                                             "ЭК-1-25;Экономический факультет;Экономика;очная;2025-2026;1\n"
                                             "ЭК-1-25;Экономический факультет;Экономика;очная;2026-2027;2 курс\n"
                                             "ЮР-1-26;Юридический факультет;Юриспруденция;очная;2026-2027;1\n"),
    QStringLiteral("prices"), QStringLiteral("Факультет;Специальность;Форма обучения;Учебный год;Курс;Стоимость\n"
                                             "Экономический факультет;Экономика;очная;2026-2027;1;52 000\n"
                                             "Экономический факультет;Экономика;очная;2026-2027;2;54000,50\n"),
    QStringLiteral("targets"), QStringLiteral("Целевое назначение;Счёт;Название счёта;Счёт 2;Название счёта 2;Процент 1;Процент 2;Оплата обучения\n"
                                              "Оплата за обучение;413110;Доходы от обучения;;;;;да\n"
                                              "Проживание в общежитии;413120;Доходы общежития;351200;НДС к уплате;12;12;нет\n"
                                              "Возврат оплаты за обучение;413110;Доходы от обучения;;;;;\n"),
    QStringLiteral("defaults"), QStringLiteral("Факультет;Обучение;Приход;Расход;Возврат\n"
                                               "Экономический факультет;Оплата за обучение;Проживание в общежитии;;Возврат оплаты за обучение\n"),
    QStringLiteral("students"), QStringLiteral("Фамилия;Имя;Отчество;ПИН;Дата рождения;Учебный год;Группа\n"
                                               "Петров;Иван;Сергеевич;10101200612345;01.01.2006;2026-2027;ЭК-1-26\n"),
};

const QString kStudentsHeader = QStringLiteral("Фамилия;Имя;Отчество;ПИН;Дата рождения;Учебный год;Группа\n");
// A good row first: a file refused below it must not leave it written.
const QString kGoodRow = QStringLiteral("Асанова;Айгуль;Бакытовна;21203200512345;12.03.2005;2026-2027;ЭК-1-25\n");

qint64 count(Connection& c, const QString& table)
{
    return c.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toLongLong();
}

} // namespace

class TestImport : public QObject {
    Q_OBJECT

private:
    FakeClock m_clock{QDateTime(testsupport::kDemoDay, QTime(10, 0))};
    QTemporaryDir m_tmp;
    QString m_sqliteTemplate;
    QString m_pgTemplate;
    QStringList m_pgDatabases;
    int m_cases = 0;

    QString schema() const { return admin::schemaDir(testsupport::sourcePath(QStringLiteral("db/schema"))); }
    admin::PgAddress pg(const QString& database) const
    {
        admin::PgAddress a;
        a.host = qEnvironmentVariable("ZKR_PG_HOST");
        a.port = qEnvironmentVariableIntValue("ZKR_PG_PORT");
        a.database = database;
        return a;
    }
    QString unique(const QString& prefix) const
    {
        return QStringLiteral("%1%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(
            QUuid::createUuid().toString(QUuid::Id128).left(8));
    }
    void loadReference(Connection& c)
    {
        for (int i = 0; i < kReference.size(); i += 2) {
            const admin::ImportResult r = load(c, kReference[i], kReference[i + 1]);
            if (!r.problems.isEmpty() || !r.written)
                qFatal("fixture %s: %s", qPrintable(kReference[i]), qPrintable(problemsText(r)));
        }
    }
    // A fresh copy of the initialised database with the small university.
    std::unique_ptr<Connection> fresh(const QString& backend)
    {
        auto c = std::make_unique<Connection>();
        if (backend == QLatin1String("sqlite")) {
            const QString file = m_tmp.filePath(QStringLiteral("case%1.sqlite").arg(++m_cases));
            if (!QFile::copy(m_sqliteTemplate, file))
                qFatal("cannot copy the template database");
            ConnectionInfo info;
            info.backend = Backend::SQLite;
            info.database = file;
            c->open(info);
        } else {
            const QString name = unique(QStringLiteral("imp_"));
            {
                Connection admin;
                admin.open(pg(QStringLiteral("postgres")).adminInfo());
                admin.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY").arg(name, m_pgTemplate));
            }
            m_pgDatabases << name;
            c->open(pg(name).adminInfo());
        }
        return c;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void csvFormats_data();
    void csvFormats();
    void xlsxSheet_data();
    void xlsxSheet();
    void refusals_data();
    void refusals();
    void reimportUpdates_data() { testsupport::addBackendColumn(); }
    void reimportUpdates();
    void cascadeReadsImport_data() { testsupport::addBackendColumn(); }
    void cascadeReadsImport();
    void otherPeople_data() { testsupport::addBackendColumn(); }
    void otherPeople();
    void toolTemplatesAndExitCodes();
};

void TestImport::initTestCase()
{
    installLoginProcedures();
    QVERIFY(m_tmp.isValid());
    QString out;
    QTextStream s(&out);
    admin::InitOptions o;
    o.institution = QStringLiteral("Тестовый университет");
    admin::initSqlite(m_tmp.filePath(QStringLiteral("template")), o, schema(), s);
    m_sqliteTemplate = m_tmp.filePath(QStringLiteral("template/zkr.sqlite"));
    {
        Connection c;
        ConnectionInfo info;
        info.database = m_sqliteTemplate;
        c.open(info);
        loadReference(c);
    }
    if (testsupport::havePostgres()) {
        m_pgTemplate = unique(QStringLiteral("imptpl_"));
        o.techLogin = unique(QStringLiteral("it"));
        admin::initPostgres(pg(m_pgTemplate), QString(), o, schema(), s);
        Connection c;
        c.open(pg(m_pgTemplate).adminInfo());
        loadReference(c);
    }
}

void TestImport::cleanupTestCase()
{
    if (m_pgTemplate.isEmpty())
        return;
    Connection admin;
    admin.open(pg(QStringLiteral("postgres")).adminInfo());
    for (const QString& name : m_pgDatabases + QStringList{m_pgTemplate})
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
}

void TestImport::csvFormats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("rows"); // "line: cell|cell"

    QTest::newRow("UTF-8 with a byte-order mark, semicolons, CRLF")
        << QByteArray("\xEF\xBB\xBF") + QStringLiteral("Фамилия;Имя\r\nИванов;Иван\r\n").toUtf8()
        << QStringLiteral("CSV, кодировка UTF-8, разделитель «;»") << QStringList{QStringLiteral("2: Иванов|Иван")};
    QTest::newRow("Windows-1251, commas")
        << toCp1251(QStringLiteral("Фамилия,Имя\nЁлкин,Пётр\n"))
        << QStringLiteral("CSV, кодировка Windows-1251, разделитель «,»") << QStringList{QStringLiteral("2: Ёлкин|Пётр")};
    QByteArray utf16("\xFF\xFE");
    for (const QChar ch : QStringLiteral("Фамилия\tИмя\r\nИванов\tИван\r\n"))
        utf16.append(char(ch.unicode() & 0xFF)).append(char(ch.unicode() >> 8));
    QTest::newRow("UTF-16 text from a spreadsheet, tabs")
        << utf16 << QStringLiteral("CSV, кодировка UTF-16, разделитель — табуляция") << QStringList{QStringLiteral("2: Иванов|Иван")};
    QTest::newRow("quotes, a line break in a cell, empty lines")
        << QStringLiteral("Фамилия;Имя\n\n\"Иванов; мл.\";\"Иван\nИванович\"\n;;\n Петров ;\"Пётр \"\"П\"\"\"\n").toUtf8()
        << QStringLiteral("CSV, кодировка UTF-8, разделитель «;»")
        << QStringList{QStringLiteral("3: Иванов; мл.|Иван\nИванович"), QStringLiteral("6: Петров|Пётр \"П\"")};
    QTest::newRow("the header's separator wins")
        << QStringLiteral("Фамилия;Имя\nКим, мл.;Ян\n").toUtf8() << QStringLiteral("CSV, кодировка UTF-8, разделитель «;»")
        << QStringList{QStringLiteral("2: Ким, мл.|Ян")};
}

void TestImport::csvFormats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, description);
    QFETCH(QStringList, rows);
    const admin::TableFile t = admin::parseCsv(bytes);
    QCOMPARE(t.description, description);
    QCOMPARE(t.header, (QStringList{QStringLiteral("Фамилия"), QStringLiteral("Имя")}));
    QStringList got;
    for (const admin::TableRow& r : t.rows)
        got << QStringLiteral("%1: %2").arg(r.line).arg(r.cells.join(u'|'));
    QCOMPARE(got, rows);
}

void TestImport::xlsxSheet_data()
{
    QTest::addColumn<bool>("inlineStrings");
    QTest::newRow("shared strings") << false;
    QTest::newRow("inline strings (constant memory)") << true;
}

// A workbook as a spreadsheet program writes it: texts, a personal number
// typed as a number, a date cell in a date format, an empty row.
void TestImport::xlsxSheet()
{
    QFETCH(bool, inlineStrings);
    const QString path = m_tmp.filePath(QStringLiteral("students-%1.xlsx").arg(inlineStrings));
    {
        lxw_workbook_options options{};
        options.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
        options.tmpdir = nullptr;
        lxw_workbook* book = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Студенты");
        lxw_format* date = workbook_add_format(book);
        format_set_num_format(date, "dd.mm.yyyy");
        const char* header[] = {"Фамилия", "Имя", "ПИН", "Дата рождения", "Учебный год", "Группа"};
        for (int i = 0; i < 6; ++i)
            worksheet_write_string(sheet, 0, lxw_col_t(i), header[i], nullptr);
        worksheet_write_string(sheet, 1, 0, "Асанова", nullptr);
        worksheet_write_string(sheet, 1, 1, "Айгуль", nullptr);
        worksheet_write_number(sheet, 1, 2, 21203200512345.0, nullptr);
        lxw_datetime birth{2005, 3, 12, 0, 0, 0};
        worksheet_write_datetime(sheet, 1, 3, &birth, date);
        worksheet_write_string(sheet, 1, 4, "2026-2027", nullptr);
        worksheet_write_string(sheet, 1, 5, "ЭК-1-25", nullptr);
        worksheet_write_string(sheet, 3, 0, "Кимов", nullptr);
        worksheet_write_string(sheet, 3, 1, "Ян", nullptr);
        worksheet_write_string(sheet, 3, 2, "11001200612345", nullptr);
        worksheet_write_string(sheet, 3, 3, "01.01.2006", nullptr);
        worksheet_write_string(sheet, 3, 4, "2026-2027", nullptr);
        worksheet_write_string(sheet, 3, 5, "ЭК-1-26", nullptr);
        QCOMPARE(int(workbook_close(book)), int(LXW_NO_ERROR));
    }
    const admin::TableFile t = admin::readTableFile(path);
    QCOMPARE(t.description, QStringLiteral("книга Excel (.xlsx), лист «Студенты»"));
    QCOMPARE(t.headerLine, 1);
    QCOMPARE(t.rows.size(), 2);
    QCOMPARE(t.rows[0].line, 2);
    QCOMPARE(t.rows[0].cells, (QStringList{"Асанова", "Айгуль", "21203200512345", "12.03.2005", "2026-2027", "ЭК-1-25"}));
    QCOMPARE(t.rows[1].line, 4);

    auto c = fresh(QStringLiteral("sqlite"));
    const admin::ImportResult r = IMPORT_OK(
        admin::importTable(*c, *admin::importKind(QStringLiteral("students")), t, path, false, actor()));
    QVERIFY(r.written);
    QCOMPARE(r.added, 2);
    QCOMPARE(c->scalar(QStringLiteral("SELECT BirthDate FROM Student WHERE idid = '21203200512345'")).toString().left(10),
             QStringLiteral("2005-03-12"));

    // A file that only says it is a workbook.
    const QString fake = m_tmp.filePath(QStringLiteral("fake.xlsx"));
    QFile f(fake);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("Фамилия;Имя\n");
    f.close();
    try {
        admin::readTableFile(fake);
        QFAIL("a text file was read as a workbook");
    } catch (const AdminError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("не похож на книгу Excel")), qPrintable(e.text()));
    }
}

void TestImport::refusals_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("problems"); // "line: text" (a part of it)

    struct Case {
        const char* name;
        QString kind;
        QString file;
        QStringList problems;
    };
    const QString s = QStringLiteral("students");
    const QVector<Case> cases = {
        {"missing column", s,
         QStringLiteral("Фамилия;Имя;ПИН;Дата рождения;Учебный год\n") + QStringLiteral("Асанова;Айгуль;21203200512345;12.03.2005;2026-2027\n"),
         {QStringLiteral("1: нет столбца «Группа»")}},
        {"unknown group", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;11001200612345;01.01.2006;2026-2027;ЭК-9-26\n"),
         {QStringLiteral("3: неизвестная группа «ЭК-9-26»")}},
        {"personal number of 13 digits", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;1100120061234;01.01.2006;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: ПИН «1100120061234» — не 14 цифр")}},
        {"personal number with a letter", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;1100120061234Б;01.01.2006;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: ПИН «1100120061234Б» — не 14 цифр")}},
        {"another person's number in the database", s,
         kStudentsHeader + kGoodRow + QStringLiteral("Сидоров;Ян;;10101200612345;05.05.2005;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: ПИН 10101200612345 уже у другого человека: Петров Иван Сергеевич, дата рождения 01.01.2006")}},
        {"another person's number earlier in the file", s,
         kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;21203200512345;12.03.2005;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: ПИН 21203200512345 в строке 2 — у другого человека: Асанова Айгуль Бакытовна, дата рождения 12.03.2005")}},
        {"31 February", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;11001200612345;31.02.2006;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: «Дата рождения»: «31.02.2006» — не дата (ДД.ММ.ГГГГ)")}},
        {"a word for a date", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;11001200612345;вчера;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: «Дата рождения»: «вчера» — не дата")}},
        {"a birth date to come", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;11001200612345;01.01.2027;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: «Дата рождения»: 01.01.2027 — позже сегодняшнего дня")}},
        {"unknown study year", s, kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;11001200612345;01.01.2006;2030-2031;ЭК-1-26\n"),
         {QStringLiteral("3: неизвестный учебный год «2030-2031»")}},
        {"a group without a course that year", s,
         kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;11001200612345;01.01.2006;2025-2026;ЮР-1-26\n"),
         {QStringLiteral("3: у группы «ЮР-1-26» нет курса в 2025-2026 учебном году")}},
        {"every bad row and every reason", s,
         kStudentsHeader + kGoodRow + QStringLiteral("Кимов;Ян;;123;32.01.2006;2026-2027;ЭК-9-26\n;Ян;;11001200612345;01.01.2006;2026-2027;ЭК-1-26\n"),
         {QStringLiteral("3: ПИН «123» — не 14 цифр"), QStringLiteral("3: «Дата рождения»: «32.01.2006» — не дата"),
          QStringLiteral("3: неизвестная группа «ЭК-9-26»"), QStringLiteral("4: не заполнен столбец «Фамилия»")}},
        {"group of an unknown faculty", QStringLiteral("groups"),
         QStringLiteral("Группа;Факультет;Специальность;Форма обучения;Учебный год;Курс\n"
                        "ЭК-2-26;Экономический факультет;Экономика;очная;2026-2027;1\n"
                        "МД-1-26;Медицинский факультет;Лечебное дело;очная;2026-2027;1\n"),
         {QStringLiteral("3: неизвестный факультет «Медицинский факультет»")}},
        {"course past the speciality's last", QStringLiteral("groups"),
         QStringLiteral("Группа;Факультет;Специальность;Форма обучения;Учебный год;Курс\n"
                        "ЭК-1-23;Экономический факультет;Экономика;очная;2026-2027;5\n"),
         {QStringLiteral("2: курс 5 — больше числа курсов специальности «Экономика» (4)")}},
        {"unknown desk", QStringLiteral("faculties"), QStringLiteral("Факультет;Касса\nМедицинский факультет;2\n"),
         {QStringLiteral("2: нет кассы номер 2")}},
        {"a price that is no number", QStringLiteral("prices"),
         QStringLiteral("Факультет;Специальность;Форма обучения;Учебный год;Курс;Стоимость\n"
                        "Экономический факультет;Экономика;очная;2026-2027;3;пятьдесят\n"),
         {QStringLiteral("2: «Стоимость»: «пятьдесят» — не число")}},
        {"a default target the desk has not", QStringLiteral("defaults"),
         QStringLiteral("Факультет;Обучение\nЮридический факультет;Оплата за курсы\n"),
         {QStringLiteral("2: «Обучение»: нет целевого назначения «Оплата за курсы» у кассы 1")}},
        {"neither yes nor no", QStringLiteral("targets"),
         QStringLiteral("Целевое назначение;Счёт;Показывать\nВыдача справки;413190;может быть\n"),
         {QStringLiteral("2: «Показывать»: «может быть» — ожидается «да» или «нет»")}},
    };
    testsupport::addBackendRows([&](const QString& backend, const char* prefix) {
        for (const Case& c : cases)
            QTest::addRow("%s: %s", prefix, c.name) << backend << c.kind << c.file << c.problems;
    });
}

// A refused file writes nothing, the good rows before the bad ones neither,
// and a dry run lists the same problems.
void TestImport::refusals()
{
    QFETCH(QString, backend);
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QStringList, problems);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    auto c = fresh(backend);
    const QStringList tables = {QStringLiteral("Student"), QStringLiteral("movement_t"), QStringLiteral("\"group\""),
                                QStringLiteral("faculty"), QStringLiteral("price_list"), QStringLiteral("Def_Uslug"),
                                QStringLiteral("uslugi"), QStringLiteral("ZKR_LOG"), QStringLiteral("ZKR_RowHistory")};
    QList<qint64> before;
    for (const QString& t : tables)
        before << count(*c, t);

    for (const bool dry : {true, false}) {
        const admin::ImportResult r = load(*c, kind, file, dry);
        QVERIFY(!r.written);
        QCOMPARE(r.problems.size(), problems.size());
        const QString got = problemsText(r);
        for (const QString& p : problems)
            QVERIFY2(got.contains(p), qPrintable(QStringLiteral("want %1 in\n%2").arg(p, got)));
        QList<qint64> after;
        for (const QString& t : tables)
            after << count(*c, t);
        QCOMPARE(after, before);
    }
}

void TestImport::reimportUpdates()
{
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    auto c = fresh(backend);
    const QString first = QStringLiteral(
        "Фамилия;Имя;Отчество;ПИН;Дата рождения;Серия паспорта;Номер паспорта;Учебный год;Группа;Основа обучения\n"
        "Асанова;Айгуль;Бакытовна;21203200512345;12.03.2005;ID;1234567;2025-2026;ЭК-1-25;контракт\n"
        "Асанова;Айгуль;Бакытовна;21203200512345;12.03.2005;ID;1234567;2026-2027;ЭК-1-25;\n"
        "Кимов;Ян;;11001200612345;01.01.2006;;;2026-2027;ЭК-1-26;бюджет\n");
    const qint64 students = count(*c, QStringLiteral("Student"));
    auto lastHistory = [&] { return c->scalar(QStringLiteral("SELECT COALESCE(MAX(id_row_history), 0) FROM ZKR_RowHistory")).toLongLong(); };
    const qint64 history = lastHistory();

    // A dry run counts what would happen and writes nothing.
    admin::ImportResult r = IMPORT_OK(load(*c, QStringLiteral("students"), first, true));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{2, 0, 0}));
    QVERIFY(!r.written);
    QCOMPARE(count(*c, QStringLiteral("Student")), students);

    r = IMPORT_OK(load(*c, QStringLiteral("students"), first));
    QVERIFY(r.written);
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{2, 0, 0}));
    QCOMPARE(count(*c, QStringLiteral("Student")), students + 2);
    const qint64 asanova = c->scalar(QStringLiteral("SELECT id_student FROM Student WHERE idid = '21203200512345'")).toLongLong();
    const qint64 kimov = c->scalar(QStringLiteral("SELECT id_student FROM Student WHERE idid = '11001200612345'")).toLongLong();
    QCOMPARE(c->scalar(QStringLiteral("SELECT COUNT(*) FROM movement_t WHERE id_student = :s"), {{"s", asanova}}).toInt(), 2);
    QCOMPARE(c->scalar(QStringLiteral("SELECT id_bk FROM movement_t WHERE id_student = :s"), {{"s", kimov}}).toInt(), 1);
    // The study periods are in the row history like any other change.
    QCOMPARE(c->scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_RowHistory WHERE table_name = 'movement_t' "
                                      "AND operation = 'INSERT' AND id_row_history > :h"), {{"h", history}}).toInt(), 3);
    const qint64 moves = count(*c, QStringLiteral("movement_t"));
    QVERIFY(c->scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LOG WHERE \"table\" = 'Student' AND descr LIKE :d"),
                      {{"d", QStringLiteral("Импорт «students.csv» (Студенты): строк 3; добавлено 2,%")}}).toInt() == 1);

    // The same file again: nothing doubles, nothing changes.
    r = IMPORT_OK(load(*c, QStringLiteral("students"), first));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{0, 0, 2}));
    QCOMPARE(count(*c, QStringLiteral("Student")), students + 2);
    QCOMPARE(count(*c, QStringLiteral("movement_t")), moves);

    // She married and got a new passport; he moved to another group this year.
    const qint64 historyBefore = lastHistory();
    r = IMPORT_OK(load(*c, QStringLiteral("students"),
                       QStringLiteral("Фамилия;Имя;Отчество;ПИН;Дата рождения;Номер паспорта;Учебный год;Группа\n"
                                      "Сатарова;Айгуль;Бакытовна;21203200512345;12.03.2005;7654321;2026-2027;ЭК-1-25\n"
                                      "Кимов;Ян;;11001200612345;01.01.2006;;2026-2027;ЮР-1-26\n"
                                      "Петров;Иван;Сергеевич;10101200612345;01.01.2006;;2026-2027;ЭК-1-26\n")));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{0, 2, 1}));
    QCOMPARE(count(*c, QStringLiteral("Student")), students + 2);
    const ResultSet her = c->select(QStringLiteral("SELECT p1, first_p1, NumberPas, SerialPas FROM Student WHERE id_student = :s"),
                                    {{"s", asanova}});
    QCOMPARE(her.value(0, 0).toString(), QStringLiteral("Сатарова"));
    QCOMPARE(her.value(0, 1).toString(), QStringLiteral("Асанова")); // searches still find her by it
    QCOMPARE(her.value(0, 2).toString(), QStringLiteral("7654321"));
    QCOMPARE(her.value(0, 3).toString(), QStringLiteral("ID"));      // an absent column changes nothing
    QCOMPARE(c->scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_LOG WHERE \"table\" = 'Student' AND row_id = :s AND descr = :d"),
                       {{"s", asanova}, {"d", QStringLiteral("Поле \"p1\" изменило значение \"Асанова\" на \"Сатарова\".")}}).toInt(), 1);
    // His period in ЭК-1-26 has ended, one in ЮР-1-26 begins; both in the history.
    QCOMPARE(count(*c, QStringLiteral("movement_t")), moves + 1);
    const ResultSet his = c->select(QStringLiteral(
        "SELECT g.p20, m.id_leave FROM movement_t m JOIN \"group\" g ON g.id_group = m.id_group "
        "WHERE m.id_student = :s ORDER BY m.id_movement"), {{"s", kimov}});
    QCOMPARE(his.rows.size(), 2);
    QCOMPARE(his.value(0, 0).toString(), QStringLiteral("ЭК-1-26"));
    QCOMPARE(his.value(0, 1).toInt(), 2);
    QCOMPARE(his.value(1, 0).toString(), QStringLiteral("ЮР-1-26"));
    QCOMPARE(his.value(1, 1).toInt(), 1);
    QCOMPARE(c->select(QStringLiteral("SELECT operation FROM ZKR_RowHistory WHERE table_name = 'movement_t' "
                                      "AND id_row_history > :h ORDER BY id_row_history"), {{"h", historyBefore}}).rows,
             (QVector<QVariantList>{{QStringLiteral("INSERT")}, {QStringLiteral("UPDATE")}}));

    // Two groups in one year in one file: the later row is where he is.
    IMPORT_OK(load(*c, QStringLiteral("students"), kStudentsHeader
                   + QStringLiteral("Ли;Ян;;11502200612345;15.02.2006;2026-2027;ЭК-1-26\n"
                                    "Ли;Ян;;11502200612345;15.02.2006;2026-2027;ЮР-1-26\n")));
    QCOMPARE(c->select(QStringLiteral("SELECT g.p20, m.id_leave FROM movement_t m JOIN \"group\" g ON g.id_group = m.id_group "
                                      "JOIN Student s ON s.id_student = m.id_student WHERE s.idid = '11502200612345' "
                                      "ORDER BY m.id_movement")).rows,
             (QVector<QVariantList>{{QStringLiteral("ЭК-1-26"), 2}, {QStringLiteral("ЮР-1-26"), 1}}));
}

// Rows written by the import, read by the statements of the session load
// and the cascade: the desk's faculties (also for a cashier added before
// them), visible specialities, groups by course and year, the price, the
// default target and the payment types.
void TestImport::cascadeReadsImport()
{
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    auto c = fresh(backend);
    const QString login = backend == QLatin1String("pgsql") ? unique(QStringLiteral("kas")) : QStringLiteral("orlova");
    const int user = admin::addUser(*c, login, QStringLiteral("Орлова Н.К."), 1, false, QStringLiteral("first1"), actor());
    IMPORT_OK(load(*c, QStringLiteral("faculties"), QStringLiteral("Факультет;Касса\nМедицинский факультет;1\n")));
    IMPORT_OK(load(*c, QStringLiteral("students"), kStudentsHeader + kGoodRow));

    const ResultSet faculties = c->select(c->procedures().facultiesForUserSql(), {{"id_user", user}});
    QStringList names;
    for (const QVariantList& row : faculties.rows)
        names << row.value(1).toString();
    QCOMPARE(names, (QStringList{"Медицинский факультет", "Экономический факультет", "Юридический факультет"}));
    QCOMPARE(c->scalar(QStringLiteral("SELECT COUNT(*) FROM user_faculty WHERE id_login = :u"), {{"u", user}}).toInt(), 3);

    const int economics = c->scalar(QStringLiteral("SELECT id_faculty FROM faculty WHERE \"p23-1\" = 'Экономический факультет'")).toInt();
    const ResultSet specialities = c->select(QStringLiteral("SELECT id_speciality, p25_2 FROM specialityRR WHERE visible = 1 AND id_faculty = :f"),
                                      {{"f", economics}});
    QCOMPARE(specialities.rows.size(), 1);
    QCOMPARE(specialities.value(0, 1).toString(), QStringLiteral("Экономика(очная)(Экономический факультет)"));
    const int year = c->scalar(QStringLiteral("SELECT id_a_year FROM a_year WHERE sh_year = 26")).toInt();
    QCOMPARE(c->scalar(QStringLiteral("SELECT p32 FROM a_year WHERE id_a_year = :y"), {{"y", year}}).toString(), QStringLiteral("2026-2027"));
    const ResultSet groups = c->select(QStringLiteral(
        "SELECT p20 FROM Groups_payment WHERE id_rate = 2 AND id_a_year = :y AND id_speciality = :s"),
        {{"y", year}, {"s", specialities.value(0, 0)}});
    QCOMPARE(groups.rows, (QVector<QVariantList>{{QStringLiteral("ЭК-1-25")}}));
    const ResultSet due = c->select(QStringLiteral(
        "SELECT p.p106, p.p22, p.p20 FROM Payment1V p JOIN Student s ON s.id_student = p.id_student "
        "WHERE s.idid = '21203200512345' AND p.id_ZKR_user = :u"), {{"u", user}});
    QCOMPARE(due.rows.size(), 1);
    QCOMPARE(due.value(0, 0).toDouble(), 54000.5);
    QCOMPARE(due.value(0, 1).toString(), QStringLiteral("2 курс"));

    const ResultSet def = c->select(QStringLiteral(
        "SELECT u.uslugi, u.proc1, (SELECT COUNT(*) FROM pay_educ e WHERE e.id_uslug = u.id_uslug) FROM Def_Uslug d "
        "JOIN uslugi u ON u.id_uslug = d.f1 WHERE d.id_faculty = :f"), {{"f", economics}});
    QCOMPARE(def.value(0, 0).toString(), QStringLiteral("Оплата за обучение"));
    QCOMPARE(def.value(0, 2).toInt(), 1);
    QCOMPARE(c->scalar(QStringLiteral("SELECT p105 FROM v_opl WHERE id_v_opl = 5")).toString().trimmed(), QStringLiteral("По терминалу"));
    // A key written by the import leaves the next key free on the server.
    c->exec(QStringLiteral("INSERT INTO v_opl (p105, visible) VALUES ('Почтовый перевод', 0)"));
    QCOMPARE(c->scalar(QStringLiteral("SELECT MAX(id_v_opl) FROM v_opl")).toInt(), 6);
}

void TestImport::otherPeople()
{
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    auto c = fresh(backend);
    const QString applicants = QStringLiteral(
        "Фамилия;Имя;Отчество;ПИН;Дата рождения;Факультет;Специальность;Форма обучения;Учебный год;Рекомендован\n"
        "Бекова;Динара;;21505200712345;15.05.2007;Экономический факультет;Экономика;очная;2026-2027;да\n"
        "Бекова;Динара;;21505200712345;15.05.2007;Юридический факультет;Юриспруденция;очная;2026-2027;\n"
        "Осмонов;Улан;;10202200712345;02.02.2007;Юридический факультет;Юриспруденция;очная;2026-2027;нет\n");
    admin::ImportResult r = IMPORT_OK(load(*c, QStringLiteral("applicants"), applicants));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{2, 0, 0}));
    QCOMPARE(count(*c, QStringLiteral("Abiturient")), qint64(2));
    QCOMPARE(c->select(QStringLiteral("SELECT ab_fio FROM ab_fio a JOIN ReceptInfo r ON r.IDStudent = a.id_student "
                                      "WHERE a.del = 0 AND COALESCE(r.Takebackdocs, 0) = 0 AND r.Recom_for_reccept = 1")).rows,
             (QVector<QVariantList>{{QStringLiteral("Бекова Динара")}}));
    r = IMPORT_OK(load(*c, QStringLiteral("applicants"), applicants));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{0, 0, 2}));

    // A listener who studies here already is the same person, not a second one.
    const qint64 students = count(*c, QStringLiteral("Student"));
    const QString listeners = QStringLiteral(
        "Фамилия;Имя;Отчество;ПИН;Дата рождения;Группа слушателей;Название курсов;Факультет;Стоимость\n"
        "Петров;Иван;Сергеевич;10101200612345;01.01.2006;АНГ-1;Курсы английского языка;Экономический факультет;9000\n"
        "Садыкова;Алина;;21111199012345;11.11.1990;АНГ-1;;;\n");
    r = IMPORT_OK(load(*c, QStringLiteral("listeners"), listeners));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{1, 1, 0}));
    QCOMPARE(count(*c, QStringLiteral("Student")), students + 1);
    QCOMPARE(c->scalar(QStringLiteral("SELECT COUNT(*) FROM movement_slushatel ms JOIN group_slushatel g "
                                      "ON g.id_group_slushatel = ms.id_group_slushatel WHERE g.name_short = 'АНГ-1' AND g.oplata = 9000")).toInt(), 2);
    r = load(*c, QStringLiteral("listeners"), QStringLiteral("Фамилия;Имя;ПИН;Дата рождения;Группа слушателей\n"
                                                             "Садыкова;Алина;21111199012345;11.11.1990;КОР-1\n"));
    QCOMPARE(problemsText(r), QStringLiteral("2: новая группа слушателей «КОР-1»: заполните «Название курсов»\n"
                                             "2: новая группа слушателей «КОР-1»: заполните «Факультет»"));

    // Employees are known by passport; without one, by a name nobody else has.
    const QString employees = QStringLiteral(
        "Фамилия;Имя;Отчество;Серия паспорта;Номер паспорта;Кем выдан (код);Дата выдачи паспорта\n"
        "Маматов;Азамат;Садырович;AN;1234567;МКК 211011;01.02.2015\n"
        "Орлова;Нина;Карловна;;;;\n");
    r = IMPORT_OK(load(*c, QStringLiteral("employees"), employees));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{2, 0, 0}));
    r = IMPORT_OK(load(*c, QStringLiteral("employees"),
                       QStringLiteral("Фамилия;Имя;Отчество;Серия паспорта;Номер паспорта\n"
                                      "Маматов;Азамат;Садырович;AN;1234567\nОрлова;Нина;Карловна;ID;7777777\n")));
    QCOMPARE((QList<int>{r.added, r.changed, r.unchanged}), (QList<int>{0, 1, 1}));
    QCOMPARE(count(*c, QStringLiteral("teacher")), qint64(2));
    QCOMPARE(c->select(QStringLiteral("SELECT t.t_fio, p.n_p, COALESCE(m.CodeMVD, '') FROM t_fio t JOIN passport p ON p.id_teacher = t.id_teacher "
                                      "LEFT JOIN MVD_Pasport m ON m.IDMVD = p.id_passport_organ ORDER BY t.t_fio")).rows,
             (QVector<QVariantList>{{QStringLiteral("Маматов Азамат Садырович"), QStringLiteral("1234567"), QStringLiteral("МКК 211011")},
                                    {QStringLiteral("Орлова Нина Карловна"), QStringLiteral("7777777"), QString()}}));
}

// The command itself: a template per kind, the usual payment types in
// theirs, exit 0 for a loaded file and 2 for a refused one.
void TestImport::toolTemplatesAndExitCodes()
{
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(ZKR_ADMIN_TOOL), args);
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                               QString::fromUtf8(p.readAllStandardError()));
    };
    const QString dir = m_tmp.filePath(QStringLiteral("tool"));
    QVERIFY(QDir().mkpath(dir));
    for (const admin::ImportKind& kind : admin::importKinds()) {
        const QString file = dir + QStringLiteral("/%1.csv").arg(kind.id);
        QCOMPARE(std::get<0>(run({QStringLiteral("import"), kind.id, QStringLiteral("--template"), file})), 0);
        const admin::TableFile t = admin::readTableFile(file);
        QStringList names;
        for (const admin::ImportColumn& c : kind.columns)
            names << c.name;
        QCOMPARE(t.header, names);
        QCOMPARE(t.rows.size(), kind.templateRows.size());
    }
    const QString db = dir + QStringLiteral("/desk/zkr.sqlite");
    QCOMPARE(std::get<0>(run({QStringLiteral("init"), dir + QStringLiteral("/desk")})), 0);
    const auto [code, out, err] = run({QStringLiteral("--db"), db, QStringLiteral("import"), QStringLiteral("paytypes"),
                                       dir + QStringLiteral("/paytypes.csv")});
    QVERIFY2(code == 0, qPrintable(err));
    QVERIFY2(out.contains(QStringLiteral("Виды оплаты: добавлено 4, изменено 0, без изменений 0.")), qPrintable(out));

    QFile bad(dir + QStringLiteral("/students.csv"));
    QVERIFY(bad.open(QIODevice::Append));
    bad.write(QStringLiteral("Кимов;Ян;;123;01.01.2006;;;;;;2026-2027;ЭК-1-26\n").toUtf8());
    bad.close();
    const auto [badCode, badOut, badErr] = run({QStringLiteral("--db"), db, QStringLiteral("import"), QStringLiteral("students"),
                                                bad.fileName(), QStringLiteral("--dry-run")});
    QCOMPARE(badCode, 2);
    QVERIFY2(badOut.contains(QStringLiteral("строка 2: ПИН «123» — не 14 цифр")), qPrintable(badOut));
    QVERIFY2(badOut.contains(QStringLiteral("строка 2: неизвестный учебный год «2026-2027»")), qPrintable(badOut));
    QVERIFY2(badOut.contains(QStringLiteral("Проверка: файл не загрузится: строк с ошибками — 1; ничего не записано.")), qPrintable(badOut));
    QCOMPARE(std::get<0>(run({QStringLiteral("import"), QStringLiteral("courses"), QStringLiteral("--template"), QStringLiteral("x.csv")})), 2);
}

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
