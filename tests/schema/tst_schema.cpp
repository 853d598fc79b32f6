// The schema scripts, the demo data and the database procedures on SQLite
// and, when this run has a cluster, PostgreSQL.
#include "Clock.h"
#include "Connection.h"
#include "DemoData.h"
#include "LoginProcedures.h"
#include "ServerProceduresImpl.h"
#include "SettingsFile.h"
#include "SqlScript.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>
#include <QtTest>

using namespace testsupport;

namespace {

// A script that cannot be opened stops the whole run through qFatal, not just the current case,
// because every comparison built on it would be meaningless. The bytes are decoded as UTF-8.
QString readSource(const QString& rel)
{
    QFile f(sourcePath(rel));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing %s", qPrintable(rel));
    return QString::fromUtf8(f.readAll());
}

// Builds the form in which passwords reach getUser and lie in pass_digest: the MD5 of the Latin-1
// bytes as upper-case hex. The upper case matters, because newPasswordReplacesOld compares this
// string directly with the stored column. Passwords given here must stay within Latin-1.
QString digest(const QString& password)
{
    return QString::fromLatin1(QCryptographicHash::hash(password.toLatin1(), QCryptographicHash::Md5).toHex()).toUpper();
}

// Undoes the workstation's shift (stored = code - 7).
QString unshift(const QString& s)
{
    // A stored 's' (115) plus 7 gives 'z' (122). The mask brings codes that went below zero back
    // into one byte: code 3 is stored as 252, and 252 + 7 = 259, which masks to 3. The result is
    // always a code from 0 to 255, so Cyrillic text cannot be recovered here; the case that uses
    // it calls UnshiftText instead.
    QString out;
    for (QChar c : s)
        out += QChar(ushort((c.unicode() + 7) & 0xFF));
    return out;
}

// Gives a date-time in the form the backend can compare. SQLite has no date-time type of its own,
// so the value must be text in the same layout as the stored values, or the range conditions on
// p103 would compare unlike strings. PostgreSQL gets the QDateTime itself.
QVariant when(const Connection& c, const QDateTime& dt)
{
    if (c.info().backend == Backend::SQLite)
        return sqliteDateTimeText(dt);
    return dt;
}

// Column set of every table and view, lower-case; tables with a coarse type.
using Catalogue = QMap<QString, QMap<QString, QString>>;

// Text columns keep their declared length ("text(100)"); unbounded text,
// json and varchar(max) are plain "text".
QString typeClass(QString t)
{
    // The order of the tests below matters, since most of them look for a substring in the
    // lower-cased type. A type that no branch knows is returned as it stands, so it turns up by
    // name in a catalogue difference instead of being taken for equal.
    t = t.toLower();
    // Character types come first so that their length is kept: "character varying(100)" and
    // "varchar(100)" both become "text(100)". In varchar(max) the brackets hold no digits, so the
    // pattern fails and the result is plain "text", the same as for an unbounded text column.
    if (t.contains(QLatin1String("char"))) {
        static const QRegularExpression length(QStringLiteral("\\((\\d+)\\)"));
        const auto m = length.match(t);
        return m.hasMatch() ? QStringLiteral("text(%1)").arg(m.captured(1)) : QStringLiteral("text");
    }
    if (t.contains(QLatin1String("json")))
        return QStringLiteral("text");
    // PostgreSQL spells the type "timestamp without time zone" and T-SQL uses names beginning with
    // datetime; both fall into one class. A plain date is tested afterwards by equality, so the
    // two classes stay apart.
    if (t.contains(QLatin1String("timestamp")) || t.startsWith(QLatin1String("datetime")))
        return QStringLiteral("datetime");
    if (t == QLatin1String("date"))
        return QStringLiteral("date");
    // Integers of every width count as one class, and T-SQL's bit joins them, so a flag may be
    // declared as bit in one script and as an integer in another without showing up as a
    // difference.
    if (t.contains(QLatin1String("int")) || t == QLatin1String("bit"))
        return QStringLiteral("int");
    if (t.contains(QLatin1String("double")) || t.contains(QLatin1String("real")) || t.contains(QLatin1String("float")))
        return QStringLiteral("float");
    if (t.contains(QLatin1String("char")) || t.contains(QLatin1String("text")))
        return QStringLiteral("text");
    return t;
}

Catalogue sqliteCatalogue(Connection& c)
{
    Catalogue cat;
    // Names beginning with sqlite_ belong to SQLite itself, such as its sequence table, and have
    // no counterpart in the other scripts.
    const ResultSet objects = c.select(QStringLiteral(
        "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite_%'"));
    for (const auto& row : objects.rows) {
        const QString name = row[0].toString();
        const bool view = row[1].toString() == QLatin1String("view");
        const ResultSet cols = c.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(name));
        // The kind is part of the key, as in "table payment" or "view s_fio", so an object that is
        // a table on one backend and a view on another is reported on both sides. View columns get
        // an empty type, because a computed column of a view need not have a declared one; only
        // their names are compared.
        auto& t = cat[QStringLiteral("%1 %2").arg(view ? "view" : "table", name.toLower())];
        for (const auto& col : cols.rows)
            t[col[1].toString().toLower()] = view ? QString() : typeClass(col[2].toString());
    }
    return cat;
}

Catalogue pgCatalogue(Connection& c)
{
    Catalogue cat;
    // Reads the system catalogue: positive attnum leaves out the system columns, attisdropped
    // leaves out columns that were dropped but still have an entry, and relkind 'r' and 'v' pick
    // ordinary tables and views. format_type gives the type with its length, which typeClass
    // needs.
    const ResultSet cols = c.select(QStringLiteral(
        "SELECT c.relname, c.relkind, a.attname, format_type(a.atttypid, a.atttypmod) "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
        "WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v')"));
    for (const auto& row : cols.rows) {
        const bool view = row[1].toString() == QLatin1String("v");
        // Names are not lower-cased here, unlike in the SQLite catalogue. PostgreSQL folds
        // unquoted names itself, so a name created in quotes with capitals would appear as a
        // difference.
        cat[QStringLiteral("%1 %2").arg(view ? "view" : "table", row[0].toString())][row[2].toString()] =
            view ? QString() : typeClass(row[3].toString());
    }
    return cat;
}

// Tables and their columns as the T-SQL script declares them; view names only.
Catalogue mssqlCatalogue()
{
    // Works on the text of the script alone, so the T-SQL schema can be compared without a server.
    // It depends on the script's layout: one column to a line, and the closing bracket of each
    // table at the start of its own line.
    Catalogue cat;
    const QString text = readSource(QStringLiteral("db/schema/mssql.sql"));
    // The body ends only at a line that begins with ");", so the brackets in varchar(100) or in a
    // default do not cut it short. The dot has to match line ends for the body to span several
    // lines.
    static const QRegularExpression table(QStringLiteral("CREATE TABLE \\[?(\\w+)\\]? \\((.*?)\\n\\);"),
                                          QRegularExpression::DotMatchesEverythingOption);
    // Takes the first two words of an indented line: "    [p23-1] varchar(100) NOT NULL," gives
    // the name p23-1 and the type varchar(100). The name may contain a hyphen, and the square
    // brackets are left out of it.
    static const QRegularExpression column(QStringLiteral("^\\s+\\[?([\\w-]+)\\]?\\s+(\\w+(?:\\(\\w+\\))?)"));
    for (auto it = table.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        auto& t = cat[QStringLiteral("table ") + m.captured(1).toLower()];
        for (const QString& line : m.captured(2).split(QLatin1Char('\n'))) {
            const auto cm = column.match(line);
            // A table constraint such as "PRIMARY KEY (...)" has the same shape as a column called
            // PRIMARY of type KEY, so the two keywords that can open such a line are excluded by
            // name.
            if (cm.hasMatch() && cm.captured(1) != QLatin1String("PRIMARY") && cm.captured(1) != QLatin1String("UNIQUE"))
                t[cm.captured(1).toLower()] = typeClass(cm.captured(2));
        }
    }
    static const QRegularExpression view(QStringLiteral("CREATE VIEW (\\w+) AS"));
    // Indexing the map is enough to create the entry, with no columns in it. That is why a
    // comparison with this catalogue has to pass namesOnlyForViews; otherwise each view would
    // differ.
    for (auto it = view.globalMatch(text); it.hasNext();)
        cat[QStringLiteral("view ") + it.next().captured(1).toLower()];
    return cat;
}

// Returns an empty string when the catalogues agree, and otherwise one line per difference, ready
// to be shown as the failure message. Objects are compared in both directions. The columns sit in
// sorted maps, so their order in the table plays no part.
QString catalogueDiff(const Catalogue& a, const Catalogue& b, bool namesOnlyForViews = false)
{
    QStringList out;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (!b.contains(it.key())) {
            out << QStringLiteral("only first: ") + it.key();
            continue;
        }
        if (namesOnlyForViews && it.key().startsWith(QLatin1String("view")))
            continue;
        // The maps compare unequal for a differing type as well as for a differing column. A pure
        // type difference therefore prints two lines: this one with equal column lists, then the
        // one from the loop below that names the column and both types.
        if (it.value() != b[it.key()])
            out << QStringLiteral("%1: %2 vs %3").arg(it.key(), QStringList(it.value().keys()).join(','),
                                                     QStringList(b[it.key()].keys()).join(','));
        // Only columns present on both sides are compared by type; one that exists on a single
        // side can already be seen in the two lists printed above.
        for (auto c = it.value().begin(); c != it.value().end(); ++c)
            if (b[it.key()].contains(c.key()) && b[it.key()][c.key()] != c.value())
                out << QStringLiteral("%1.%2: %3 vs %4").arg(it.key(), c.key(), c.value(), b[it.key()][c.key()]);
    }
    // The first loop walks only the objects of a, so those that only b has need a pass of their
    // own.
    for (auto it = b.begin(); it != b.end(); ++it)
        if (!a.contains(it.key()))
            out << QStringLiteral("only second: ") + it.key();
    return out.join('\n');
}

// "name table(columns)" of every CREATE INDEX in a script, quoting removed.
QStringList scriptIndexes(const QString& script)
{
    // Takes everything up to the semicolon, so the table, the column list and a possible WHERE
    // part are all compared. A CREATE UNIQUE INDEX does not match and stays out of the list.
    static const QRegularExpression index(QStringLiteral("CREATE INDEX (\\w+) ON ([^;]+);"));
    QStringList out;
    for (auto it = index.globalMatch(readSource(script)); it.hasNext();) {
        const auto m = it.next();
        // PostgreSQL's trigram indexes serve its ILIKE; the other backends search names otherwise.
        if (m.captured(2).contains(QLatin1String("gin_trgm_ops")))
            continue;
        QString entry = m.captured(1) + QLatin1Char(' ') + m.captured(2);
        // The scripts quote and space differently: double quotes, square brackets or nothing. With
        // these characters and the letter case removed, equal indexes give equal strings. The
        // space between index and table goes as well, which does no harm because it goes in each
        // script.
        static const QRegularExpression quoting(QStringLiteral("[\"\\[\\] ]"));
        entry = entry.remove(quoting).toLower();
        // SQL Server indexes an expression through a computed column of that expression.
        entry.replace(QLatin1String("trim(coalesce(p1,'')||''||coalesce(p2,'')||''||coalesce(p3,''))"),
                      QLatin1String("s_fio_key"));
        out << entry;
    }
    // Sorting makes the lists independent of the order in which each script creates its indexes.
    out.sort();
    return out;
}

// A database error fails the test case instead of ending the whole run.
template <typename F> void guarded(F body)
{
    // A QVERIFY or QCOMPARE that fails inside the body returns from the body only, which is enough
    // because nothing follows the call. Only DbError is caught here, and its SQL text is put into
    // the failure message; other exceptions pass through.
    try {
        body();
    } catch (const DbError& e) {
        QFAIL(qPrintable(QStringLiteral("DbError: %1\nSQL: %2").arg(e.text(), e.sql())));
    }
}

} // namespace

class TestSchema : public QObject {
    Q_OBJECT

private:
    // The demo's day: its cashiers' passwords are young then, whatever
    // today is. Tests that need another moment set their own clock.
    FakeClock m_demoDay{QDateTime(testsupport::kDemoDay, QTime(10, 0))};
    std::unique_ptr<Connection> m_c;

    // A fresh demo database of the backend the test row names.
    // Skips the case (and returns false) when it needs a cluster this run lacks.
    bool openFresh(const QString& backend)
    {
        m_c = std::make_unique<Connection>();
        if (backend == QLatin1String("pg")) {
            if (!havePostgres()) {
                QTest::qSkip("no PostgreSQL cluster in this run", __FILE__, __LINE__);
                return false;
            }
            m_c->open(pgFreshDatabase());
        } else {
            m_c->open(sqliteInfo(freshDemoDir()));
        }
        return true;
    }
    static void backendRows()
    {
        QTest::addColumn<QString>("backend");
    }
    void getUserCases();
    void sqliteScriptLoadsIntoEmptyFile_impl();
    void postgresScriptLoadsIntoEmptyDatabase_impl();
    void catalogues_impl();
    void viewColumns_impl();
    void demoIsConsistent_impl();
    void studyPeriodSums_impl();
    void getUser_impl();
    void passwordAgeAcrossTheNewYear_impl();
    void newPasswordReplacesOld_impl();
    void loginLockOut_impl();
    void loginSettingsAreData_impl();
    void searchesUseIndexes_impl();
    void getNum_impl();
    void getThreeNums_impl();
    void doAutoRecepted_impl();
    void pgTechnicalRoleRunsOnlyGetUser_impl();
    void mssqlCallsMatchProcedures_impl();
    void cashierIsRefused_impl();
    void auditRowIsSignedByTheServer_impl();
    void printIsRecordedByTheServer_impl();
    void cashierCannotSetTheServerClock_impl();
    void ordersAreSignedByTheServer_impl();
    void terminalRightOnTheServer_impl();
    void moneyIsPositive_impl();
    void directChangesAreInTheHistory_impl();
    void tamperedHistoryIsFound_impl();
    void otherDesksWriteWhileOneWaits_impl();
    void declaredLengthsHold_impl();
    void getNumFixture();
    // A cashier's own login to the database m_c is connected to.
    std::unique_ptr<Connection> asCashier(const DemoCashier& k);

private slots:
    // QtTest runs this once before the first case, so the login procedures are installed by the
    // time a case calls getUser.
    void initTestCase() { installLoginProcedures(); }
    // Runs after every data row, including failed and skipped ones.
    void cleanup() { m_c.reset(); }

    void sqliteScriptLoadsIntoEmptyFile();
    void postgresScriptLoadsIntoEmptyDatabase();
    void catalogues();

    void viewColumns_data();
    void viewColumns();
    void demoIsConsistent();

    void studyPeriodSums_data();
    void studyPeriodSums();

    void getUser_data();
    void getUser();
    void passwordAgeAcrossTheNewYear_data();
    void passwordAgeAcrossTheNewYear();
    void newPasswordReplacesOld_data();
    void newPasswordReplacesOld();
    void loginLockOut_data();
    void loginLockOut();
    void loginSettingsAreData_data();
    void loginSettingsAreData();

    void searchesUseIndexes_data();
    void searchesUseIndexes();

    void getNum_data();
    void getNum();
    void getThreeNums_data();
    void getThreeNums();
    void doAutoRecepted_data();
    void doAutoRecepted();

    void pgTechnicalRoleRunsOnlyGetUser();
    void mssqlCallsMatchProcedures();

    void cashierIsRefused_data();
    void cashierIsRefused();
    void auditRowIsSignedByTheServer();
    void printIsRecordedByTheServer();
    void cashierCannotSetTheServerClock();
    void ordersAreSignedByTheServer();
    void terminalRightOnTheServer();
    void moneyIsPositive_data() { backendRows(); QTest::newRow("sqlite") << QStringLiteral("sqlite"); QTest::newRow("pg") << QStringLiteral("pg"); }
    void moneyIsPositive();
    void directChangesAreInTheHistory_data();
    void directChangesAreInTheHistory();
    void tamperedHistoryIsFound_data();
    void tamperedHistoryIsFound();
    void otherDesksWriteWhileOneWaits_data();
    void otherDesksWriteWhileOneWaits();
    void declaredLengthsHold_data();
    void declaredLengthsHold();
};

void TestSchema::sqliteScriptLoadsIntoEmptyFile_impl()
{
    QTemporaryDir dir;
    ConnectionInfo ci = sqliteInfo(dir.path());
    QFile empty(ci.database);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    Connection c;
    c.open(ci);
    for (const QString& st : splitSqlScript(readSource(QStringLiteral("db/schema/sqlite.sql"))))
        ZKR_VERIFY_DB(c.exec(st));
    const ResultSet views = c.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'view'"));
    QCOMPARE(views.rows.size(), 15);
    for (const auto& v : views.rows)
        ZKR_VERIFY_DB(c.select(QStringLiteral("SELECT * FROM %1").arg(v[0].toString())));
}

void TestSchema::postgresScriptLoadsIntoEmptyDatabase_impl()
{
    if (!havePostgres())
        QSKIP("no PostgreSQL cluster in this run");
    ConnectionInfo admin = pgDemoInfo();
    admin.database = QStringLiteral("postgres");
    const QString name = QStringLiteral("schema_%1").arg(QDateTime::currentMSecsSinceEpoch());
    {
        Connection c;
        c.open(admin);
        c.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
    }
    ConnectionInfo ci = admin;
    ci.database = name;
    {
        Connection c;
        c.open(ci);
        // Twice: the role set-up must tolerate roles that already exist.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass)
                c.exec(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
            for (const QString& st : splitSqlScript(readSource(QStringLiteral("db/schema/postgres.sql"))))
                ZKR_VERIFY_DB(c.exec(st));
        }
        QCOMPARE(c.scalar(QStringLiteral("SELECT count(*) FROM pg_views WHERE schemaname = 'public'")).toInt(), 15);
    }
    Connection c;
    c.open(admin);
    c.exec(QStringLiteral("DROP DATABASE %1").arg(name));
}

// The live SQLite catalogue is the reference for the other two. The T-SQL script is compared as
// text, with views by name only; the PostgreSQL database is compared in full. That part comes last
// because its QSKIP ends the method, and everything before it has to run without a cluster.
void TestSchema::catalogues_impl()
{
    openFresh(QStringLiteral("sqlite"));
    const Catalogue lite = sqliteCatalogue(*m_c);
    QVERIFY(lite.contains(QStringLiteral("table payment")));
    // Makes sure that hyphenated names reach the catalogue before the comparisons rely on them.
    QVERIFY(lite[QStringLiteral("table faculty")].contains(QStringLiteral("p23-1")));
    const QString diffMs = catalogueDiff(lite, mssqlCatalogue(), true);
    QVERIFY2(diffMs.isEmpty(), qPrintable(QStringLiteral("sqlite vs mssql:\n") + diffMs));
    // The same indexes everywhere, and the SQLite file has every one of them.
    const QStringList indexes = scriptIndexes(QStringLiteral("db/schema/sqlite.sql"));
    // Guards against a pattern that no longer matches the scripts: three empty lists would be
    // equal and the comparisons below would pass without checking anything.
    QVERIFY(indexes.size() > 40);
    QCOMPARE(scriptIndexes(QStringLiteral("db/schema/postgres.sql")), indexes);
    QCOMPARE(scriptIndexes(QStringLiteral("db/schema/mssql.sql")), indexes);
    // Counts the indexes the file really has, so the comparison of script texts is tied to a live
    // database. The prefix leaves out the indexes SQLite creates by itself for keys and unique
    // columns.
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%'")).toInt(),
             int(indexes.size()));
    // SQLite does not enforce a declared length by itself: each one has its check.
    for (auto t = lite.begin(); t != lite.end(); ++t) {
        if (!t.key().startsWith(QLatin1String("table ")))
            continue;
        const QString name = t.key().mid(6);
        // The key is lower-case while sqlite_master keeps the name as it was written, hence
        // lower(name). The sql column holds the text of the CREATE TABLE statement itself, so the
        // search below depends on the spelling and spacing used in the script.
        const QString ddl = m_c->scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE lower(name) = :n"), {{"n", name}})
                                .toString().toLower();
        for (auto c = t.value().begin(); c != t.value().end(); ++c) {
            if (!c.value().startsWith(QLatin1String("text(")))
                continue;
            // The check is looked for as text, so the column has to be quoted just as in the
            // script: names with a hyphen and the keywords group and table stand in double quotes.
            // A text column named by another keyword would have to be added here.
            const QString quoted = c.key().contains(QLatin1Char('-')) || c.key() == QLatin1String("group") ||
                                           c.key() == QLatin1String("table")
                                       ? QStringLiteral("\"%1\"").arg(c.key()) : c.key();
            // Takes the number out of the type class: "text(100)" without its first five
            // characters is "100)", and without the last one "100". For payment.dopol this gives
            // "check (length(dopol) <= 100)".
            const QString check = QStringLiteral("check (length(%1) <= %2)").arg(quoted, c.value().mid(5).chopped(1));
            QVERIFY2(ddl.contains(check), qPrintable(QStringLiteral("%1.%2 lacks %3").arg(name, c.key(), check)));
        }
    }
    if (!havePostgres())
        QSKIP("no PostgreSQL cluster in this run");
    Connection pg;
    pg.open(pgDemoInfo());
    const QString diffPg = catalogueDiff(lite, pgCatalogue(pg));
    QVERIFY2(diffPg.isEmpty(), qPrintable(QStringLiteral("sqlite vs postgres:\n") + diffPg));
}

void TestSchema::viewColumns_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("columns");
    // Column:type, i integer, f float, t text, d date-time (types checked on PostgreSQL).
    const QList<QPair<const char*, const char*>> views = {
        {"Payment1V", "id_student:i,id_ZKR_user:i,id_faculty:i,id_a_year:i,id_speciality:i,id_rate:i,id_group:i,"
                      "p20:t,p22:t,p32:t,p25_2:t,sh_st:t,p106:f,sum_opl:f,ost_sum:f,come_date:d,"
                      "percent_privilege:i,privilege_coment:t,isPrivelag:i"},
        {"Payment2V", "id_student:i,id_ZKR_user:i,id_payment:i,p102:f,p103:d,p104:t,p105:t,p22:t,p32:t,p25_2:t,"
                      "uslugi:t,p102NewSpec:f,id_newSpecP102:i,id_newYear:i,id_newRate:i,id_newGroup:i"},
        {"Payment3V", "id_student:i,p102:f,p103:d,p104:t,p105:t,p32:t,p25_2:t,uslugi:t"},
        {"V_PaymentTransferVirtual", "id_student:i,id_PaymentTransferVirtual:i,Year:t,rate:t,groups:t,orders:t,"
                                     "SummaFrom:f,Dates:t,SUMMA:f,speciality:t,v_opl:t"},
        {"s_fio", "id_student:i,s_fio:t,idid:t,BirthDate:d"},
        {"ab_fio", "id_student:i,ab_fio:t,idid:t,del:i,isStudent:i"},
        {"Abiturient_Info", "id_student:i,ab_fio:t"},
        {"t_fio", "id_teacher:i,t_fio:t"},
        {"specialityRR", "id_speciality:i,p25_2:t,id_faculty:i,visible:i,max_rate_id:i"},
        {"Groups_payment", "id_group:i,p20:t,id_rate:i,id_a_year:i,id_speciality:i"},
        {"Lookup_S_FIO_Payment", "id_student:i,s_fio:t,s:t,p1:t,p2:t,first_p1:t,id_kassa:i,SS_FIO:t"},
        {"Lookup_S_FIO_Abit", "p1:t,p2:t,s_fio:t,s:t,id_ZKR_user:i,id_faculty:i,id_a_year:i,id_speciality:i,id_student:i"},
        {"Lookup_S_FIO_Slushatel", "p1:t,p2:t,s_fio:t,s:t,id_ZKR_user:i,id_faculty:i,id_group_slushatel:i,id_student:i"},
        {"speciality", "id_speciality:i,id_special:i,id_f_educ:i,id_faculty:i,p23-1:t,p23-2:t,p25-2:t,p108:t,visible:i"},
    };
    // Every view gets one row per backend, 28 in all, so a failure names both.
    for (const char* backend : {"sqlite", "pg"})
        for (const auto& v : views)
            QTest::addRow("%s %s", backend, v.first) << QString::fromLatin1(backend) << QString::fromLatin1(v.first)
                                                     << QString::fromLatin1(v.second);
}

void TestSchema::viewColumns_impl()
{
    QFETCH(QString, backend);
    QFETCH(QString, view);
    QFETCH(QString, columns);
    if (!openFresh(backend))
        return;
    QStringList names, types;
    // Splits "id_student:i" into a name and a type letter. The two lists keep the order of the
    // view, and unlike in the catalogue comparison that order is checked: the view has to return
    // its columns in exactly this sequence.
    for (const QString& c : columns.toLower().split(',')) {
        names << c.section(QLatin1Char(':'), 0, 0);
        types << c.section(QLatin1Char(':'), 1, 1);
    }
    ResultSet r;
    ZKR_VERIFY_DB(r = m_c->select(QStringLiteral("SELECT * FROM %1 LIMIT 5").arg(view)));
    QStringList got;
    for (const QString& c : r.columns)
        got << c.toLower();
    QCOMPARE(got, names);
    if (backend == QLatin1String("pg")) {
        // The view name is lower-cased before the cast to regclass because PostgreSQL folded it
        // when the view was created. Sorting by attnum gives the same order as SELECT *, so the
        // types line up with the names checked above.
        const ResultSet t = m_c->select(QStringLiteral(
            "SELECT format_type(a.atttypid, a.atttypmod) FROM pg_attribute a "
            "WHERE a.attrelid = CAST(lower(:v) AS regclass) AND a.attnum > 0 ORDER BY a.attnum"), {{"v", view}});
        static const QMap<QString, QString> letter = {{"int", "i"}, {"float", "f"}, {"text", "t"}, {"datetime", "d"}};
        QStringList gotTypes;
        // The length is cut off first, so "text(100)" looks up "text" and gives "t". A type
        // without a letter falls back to its full PostgreSQL name, which can match no expected
        // letter and shows up in the failure.
        for (const auto& row : t.rows)
            gotTypes << letter.value(typeClass(row[0].toString()).section(QLatin1Char('('), 0, 0), row[0].toString());
        QCOMPARE(gotTypes, types);
    }
    // Every window has something to show from the first start.
    QVERIFY2(!r.isEmpty(), qPrintable(view + QStringLiteral(" is empty in the demo")));
}

void TestSchema::demoIsConsistent_impl()
{
    openFresh(QStringLiteral("sqlite"));
    // Returns one row for each reference that points nowhere. It checks the stored rows
    // themselves, whether or not foreign keys were enforced while the demo was written.
    QVERIFY(m_c->select(QStringLiteral("PRAGMA foreign_key_check")).isEmpty());
    // The current academic year is found by its last two digits.
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT p32 FROM a_year WHERE sh_year = 26")).toString(), QStringLiteral("2026-2027"));
    // These rows are looked up by number, so the demo has to supply them under exactly these ids.
    for (int row : {22, 34, 40, 54})
        QVERIFY(!m_c->select(QStringLiteral("SELECT * FROM VuzDefaults WHERE id_vuz_defaults = %1").arg(row)).isEmpty());
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT id_field FROM VuzDefaults WHERE id_vuz_defaults = 40")).toInt(), 0);
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT count(DISTINCT id_kassa) FROM Def_Uslug")).toInt(), 2);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM payment WHERE p103 >= '2026-12-20'")).toInt() > 0);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM PaymentTransfer")).toInt() > 0);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM T_ResidentSettlings")).toInt() > 0);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM Expense WHERE id_payment IS NOT NULL")).toInt() > 0);
    // The journal's applicant and listener pages list expenses too.
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM Expense WHERE id_abiturient IS NOT NULL AND id_payment IS NOT NULL")).toInt() > 0);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM Expense WHERE id_slushatel IS NOT NULL AND id_group_slushatel IS NOT NULL")).toInt() > 0);
    const ResultSet login = m_c->select(QStringLiteral("SELECT newest_version, text_shift FROM ZKR_LoginSettings"));
    QCOMPARE(login.rows.size(), 1);
    QCOMPARE(login.value(0, 0).toInt(), 8);
    // The database shifts the answered login and the workstation shifts it back, so the demo's
    // stored shift has to equal the workstation's default. Otherwise the SQL login would come out
    // garbled on first use.
    QCOMPARE(login.value(0, 1).toInt(), WorkstationSettings{}.shift);
    // The settings file zkr-demo wrote is the one the workstation reads.
    const TFirstConnectInfo info = SettingsFile::read(QFileInfo(m_c->info().database).dir().filePath(QStringLiteral("ZKR")));
    QCOMPARE(info.UserName, demoTechLogin());
    QCOMPARE(info.Password, demoTechPassword());
    QCOMPARE(info.Server, QStringLiteral("sqlite"));
    QCOMPARE(info.Catalog, QStringLiteral("zkr.sqlite"));
}

// A contract student with known payments, transfers and a refund in one
// study period: what the card shows as due, paid and left.
void TestSchema::studyPeriodSums_data()
{
    // privVar decides how privilege is read: null means none, 0 a percentage and 1 a fixed sum.
    // The expected amount due is the list price times dueFactor minus dueLess, so 25 percent off
    // is 0.75 and 0, and a reduction of 10000 is 1.0 and 10000. A budget place (bk 1) owes
    // nothing.
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("bk");
    QTest::addColumn<QVariant>("privVar");
    QTest::addColumn<int>("privilege");
    QTest::addColumn<double>("dueFactor"); // of the price list
    QTest::addColumn<double>("dueLess");   // fixed sum off
    QTest::addColumn<int>("isPrivelag");
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s no privilege", b) << be << 2 << QVariant() << 0 << 1.0 << 0.0 << 0;
        QTest::addRow("%s 25 percent off", b) << be << 2 << QVariant(0) << 25 << 0.75 << 0.0 << 1;
        QTest::addRow("%s 10000 off", b) << be << 2 << QVariant(1) << 10000 << 1.0 << 10000.0 << 1;
        QTest::addRow("%s budget place", b) << be << 1 << QVariant() << 0 << 0.0 << 0.0 << 0;
    }
}

void TestSchema::studyPeriodSums_impl()
{
    QFETCH(QString, backend);
    QFETCH(int, bk);
    QFETCH(QVariant, privVar);
    QFETCH(int, privilege);
    QFETCH(double, dueFactor);
    QFETCH(double, dueLess);
    QFETCH(int, isPrivelag);
    if (!openFresh(backend))
        return;
    Connection& c = *m_c;
    // Group ЭК-1-25 (economics, second course in 2026) of faculty 1, desk 1.
    const ResultSet g = c.select(QStringLiteral(
        "SELECT g.id_group, y.id_rate, y.id_a_year, gs.id_speciality FROM \"group\" g "
        "JOIN g_r_y y ON y.id_group = g.id_group JOIN a_year a ON a.id_a_year = y.id_a_year "
        "JOIN g_s gs ON gs.id_group = g.id_group WHERE g.p20 = 'ЭК-1-25' AND a.u_god = 2026"));
    // Exactly one row is required, since the ids taken from it are used in each insert below and
    // the period must not be ambiguous.
    QCOMPARE(g.rows.size(), 1);
    const int group = g.value(0, 0).toInt(), rate = g.value(0, 1).toInt(), year = g.value(0, 2).toInt(),
              speciality = g.value(0, 3).toInt();
    const double price = c.scalar(QStringLiteral("SELECT price FROM price_list WHERE id_speciality = :s AND id_rate = :r AND id_a_year = :y"),
                                  {{"s", speciality}, {"r", rate}, {"y", year}}).toDouble();
    // With a price of zero the amount due would be zero in all four rows, and the privileges could
    // not be told apart.
    QVERIFY(price > 0);

    Transaction tx(c);
    const int student = 900001;
    c.exec(QStringLiteral("INSERT INTO Student (id_student, p1, p2, p3) VALUES (:id, 'Тестов', 'Тест', 'Тестович')"), {{"id", student}});
    // Absent values are bound as nulls that still carry a type, int or string, so the driver knows
    // what kind of null it sends.
    c.exec(QStringLiteral("INSERT INTO movement_t (id_student, id_group, id_rate, id_leave, id_bk, come_date, "
                          "percent_privilege, priv_var, privilege_coment) VALUES (:s, :g, :r, 1, :bk, :d, :p, :pv, :pc)"),
           {{"s", student}, {"g", group}, {"r", rate}, {"bk", bk}, {"d", when(c, QDateTime(QDate(2026, 9, 1), QTime(0, 0)))},
            {"p", privilege}, {"pv", privVar.isNull() ? QVariant(QMetaType::fromType<int>()) : privVar},
            {"pc", privVar.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(QStringLiteral("приказ"))}});
    // Inserts one tuition or service payment and returns its new id, which the transfers and the
    // refund below refer to. Cash desk, faculty, speciality and group are the same for each, so
    // the payments differ only in sum, service, year and course.
    auto pay = [&](double sum, int uslug, int payYear, int payRate) {
        return c.insert(QStringLiteral("payment"),
                        {{"id_student", student}, {"p102", sum}, {"p103", when(c, QDateTime(QDate(2026, 10, 1), QTime(10, 0)))},
                         {"id_v_opl", 1}, {"id_kassa", 1}, {"id_faculty", 1}, {"id_a_year", payYear},
                         {"id_speciality", speciality}, {"id_rate", payRate}, {"id_group", group}, {"id_uslug", uslug},
                         {"id_oplata", 1}, {"ZKR_USER", "ivanova"}},
                        QStringLiteral("id_payment"));
    };
    // These two payments are the only tuition paid directly for the period: 10000 + 5000 = 15000.
    // The 200 for a certificate and the 3000 booked to last year must not be added to it.
    const qint64 first = pay(10000, 1, year, rate);
    const qint64 second = pay(5000, 1, year, rate);
    pay(200, 4, year, rate);                    // a certificate: not tuition
    const qint64 older = pay(3000, 1, year - 1, rate - 1); // last year's money, partly moved here
    // Moves 1000 of the first payment on to the next year and course, so it no longer counts for
    // this period.
    c.exec(QStringLiteral("INSERT INTO PaymentTransfer (id_payment, id_NewYear, id_newRate, id_newGroup, id_newSpecP102, p102NewSpec) "
                          "VALUES (:p, :y, :r, :g, :s, 1000)"), {{"p", first}, {"y", year + 1}, {"r", rate + 1}, {"g", group}, {"s", speciality}});
    // Moves 700 of last year's 3000 into this period; only that part counts here, not the whole
    // payment.
    c.exec(QStringLiteral("INSERT INTO PaymentTransfer (id_payment, id_NewYear, id_newRate, id_newGroup, id_newSpecP102, p102NewSpec) "
                          "VALUES (:p, :y, :r, :g, :s, 700)"), {{"p", older}, {"y", year}, {"r", rate}, {"g", group}, {"s", speciality}});
    // A refund is tied to the payment it returns through id_payment, and so lowers the paid sum of
    // that payment's period by 500.
    c.exec(QStringLiteral("INSERT INTO Expense (id_student, p102, id_payment, Onul, id_kassa, id_uslug) VALUES (:s, 500, :p, 0, 1, 9)"),
           {{"s", student}, {"p", second}});
    tx.commit();

    // The view has a row for each user who may see the period, so the user id has to be given
    // along with the student.
    const ResultSet r = c.select(QStringLiteral("SELECT p106, sum_opl, ost_sum, isPrivelag, p20, sh_st FROM Payment1V "
                                                "WHERE id_student = :s AND id_ZKR_user = 1"), {{"s", student}});
    QCOMPARE(r.rows.size(), 1);
    // The amount due cannot fall below zero. The fixed reduction applies only where something is
    // owed at all.
    const double due = qMax(0.0, price * dueFactor - (dueFactor > 0 ? dueLess : 0.0));
    QCOMPARE(r.value(0, "p106").toDouble(), due);
    // 15000 - 1000 moved on - 500 refunded + 700 moved in = 14200.
    QCOMPARE(r.value(0, "sum_opl").toDouble(), 15000.0 - 1000 - 500 + 700);
    // What is left may be negative. For the budget place nothing is due and 14200 is paid, so the
    // view has to show -14200, not zero.
    QCOMPARE(r.value(0, "ost_sum").toDouble(), due - 14200.0);
    QCOMPARE(r.value(0, "isPrivelag").toInt(), isPrivelag);
    QCOMPARE(r.value(0, "p20").toString(), QStringLiteral("ЭК-1-25"));
    // A cashier of the other desk does not see the economics faculty.
    QVERIFY(c.select(QStringLiteral("SELECT * FROM Payment1V WHERE id_student = :s AND id_ZKR_user = 3"), {{"s", student}}).isEmpty());
}

// The state column holds the days left of a 90-day password life: changed 100 days ago gives -10,
// changed just now gives 90. The demo's own dates give 42 and 10. A password that was never set
// counts as -1.
void TestSchema::getUserCases()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("newPassword");
    QTest::addColumn<int>("changedDaysAgo"); // -1 keeps the demo's date, -2 sets none
    QTest::addColumn<bool>("accepted");      // SQL login given
    QTest::addColumn<bool>("message");
    QTest::addColumn<int>("user");           // 0 = null
    QTest::addColumn<int>("state");
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s right password", b) << be << "ivanova" << "ivanova1" << "" << -1 << true << false << 1 << 42;
        QTest::addRow("%s login in capitals", b) << be << "IVANOVA" << "ivanova1" << "" << -1 << true << false << 1 << 42;
        QTest::addRow("%s wrong password", b) << be << "ivanova" << "ivanova2" << "" << -1 << false << true << 0 << 0;
        QTest::addRow("%s empty password", b) << be << "ivanova" << "" << "" << -1 << false << true << 0 << 0;
        QTest::addRow("%s unknown login", b) << be << "nobody" << "ivanova1" << "" << -1 << false << true << 0 << 0;
        QTest::addRow("%s invisible user", b) << be << "sokolova" << "sokolova1" << "" << -1 << false << true << 0 << 0;
        QTest::addRow("%s 10 days left", b) << be << "bekov" << "bekov123" << "" << -1 << true << false << 4 << 10;
        // An expired password is not an error message: the user id comes back with a negative
        // state and no SQL login. In this table only that combination means that a new password is
        // needed.
        QTest::addRow("%s expired", b) << be << "petrov" << "petrov12" << "" << 100 << false << false << 2 << -10;
        QTest::addRow("%s never set", b) << be << "petrov" << "petrov12" << "" << -2 << false << false << 2 << -1;
        QTest::addRow("%s new password", b) << be << "petrov" << "petrov12" << "petrov99" << 100 << true << false << 2 << 90;
        // The old password was right, so the user id is returned, but the change is refused with a
        // message. In the next row the old password is wrong, and the user stays null as in any
        // other failed login.
        QTest::addRow("%s new equals old", b) << be << "petrov" << "petrov12" << "petrov12" << 100 << false << true << 2 << 0;
        QTest::addRow("%s new with wrong old", b) << be << "petrov" << "nopass" << "petrov99" << -1 << false << true << 0 << 0;
    }
}

void TestSchema::getUser_data() { getUserCases(); }

void TestSchema::getUser_impl()
{
    QFETCH(QString, backend);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, newPassword);
    QFETCH(int, changedDaysAgo);
    QFETCH(bool, accepted);
    QFETCH(bool, message);
    QFETCH(int, user);
    QFETCH(int, state);
    // Ages count from the demo's day, on the server too.
    FakeClock clock(QDateTime(testsupport::kDemoDay, QTime(10, 0)));
    if (!openFresh(backend))
        return;
    if (changedDaysAgo == -2)
        m_c->exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = NULL"));
    else if (changedDaysAgo >= 0)
        m_c->exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = :t"),
                  {{"t", when(*m_c, QDateTime(clock.today().addDays(-changedDaysAgo), QTime(8, 0)))}});
    const QVariant newDigest = newPassword.isEmpty() ? QVariant() : QVariant(QLatin1Char('\'') + digest(newPassword) + QLatin1Char('\''));
    QVariantList row;
    ZKR_VERIFY_DB(row = m_c->procedures().getUser({login, digest(password), newDigest, "ZKR 10", "127.0.0.1", "KASSA-01",
                                                   login, "0", newPassword.isEmpty() ? "4" : "34"}));
    QCOMPARE(row.size(), 6);
    const DemoCashier* k = nullptr;
    for (const auto& d : demoCashiers())
        if (d.id == user)
            k = &d;
    if (accepted) {
        QVERIFY(k);
        QCOMPARE(unshift(row[0].toString()), k->sqlLogin);
        QCOMPARE(unshift(row[1].toString()), k->sqlPassword);
        QCOMPARE(row[0].toString(), loginrules::shiftForWorkstation(k->sqlLogin, 7));
    } else {
        QCOMPARE(row[0].toString(), QString());
        QCOMPARE(row[1].toString(), QString());
    }
    QCOMPARE(row[2].isNull() ? 0 : row[2].toInt(), user);
    QCOMPARE(row[3].toInt(), state);
    QCOMPARE(!row[4].toString().isEmpty(), message);
    QCOMPARE(row[5].toInt(), 8);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT count(*) FROM ZKR_LoginLog")).toInt() > 0);
}

// The 90 days run on across 31 December: a password changed late on
// 10 October 2026 has its last day on 8 January 2027; one set at the year's
// last second is a day old at the next one's first.
void TestSchema::passwordAgeAcrossTheNewYear_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QDateTime>("changed");   // invalid: a new password given at 31 December 23:59:59
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("state");
    const QDateTime october(QDate(2026, 10, 10), QTime(23, 30));
    const QDateTime lastSecond(QDate(2026, 12, 31), QTime(23, 59, 59));
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s 10 October, 31 December 23:59:59", b) << be << october << lastSecond << 8;
        QTest::addRow("%s 10 October, 1 January 00:00:00", b) << be << october << QDateTime(QDate(2027, 1, 1), QTime(0, 0)) << 7;
        QTest::addRow("%s 10 October, 8 January 23:59:59", b) << be << october << QDateTime(QDate(2027, 1, 8), QTime(23, 59, 59)) << 0;
        QTest::addRow("%s 10 October, 9 January 00:00:00", b) << be << october << QDateTime(QDate(2027, 1, 9), QTime(0, 0)) << -1;
        QTest::addRow("%s new at 31 December 23:59:59, 1 January 00:00:00", b)
            << be << QDateTime() << QDateTime(QDate(2027, 1, 1), QTime(0, 0)) << 89;
    }
}

void TestSchema::passwordAgeAcrossTheNewYear_impl()
{
    QFETCH(QString, backend);
    QFETCH(QDateTime, changed);
    QFETCH(QDateTime, now);
    QFETCH(int, state);
    FakeClock clock(changed.isValid() ? now : QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)));
    if (!openFresh(backend))
        return;
    auto ask = [&](const QString& password, const QVariant& newDigest) {
        return m_c->procedures().getUser({"petrov", digest(password), newDigest, "ZKR 10", "", "", "petrov", "0", "4"});
    };
    QString password = QStringLiteral("petrov12");
    if (changed.isValid()) {
        m_c->exec(QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = :t WHERE id_ZKR_user = 2"), {{"t", when(*m_c, changed)}});
    } else {
        QCOMPARE(ask(password, QVariant(QLatin1Char('\'') + digest("petrov99") + QLatin1Char('\'')))[3].toInt(), 90);
        password = QStringLiteral("petrov99");
        clock.set(now);
    }
    const QVariantList row = ask(password, QVariant());
    QCOMPARE(row[3].toInt(), state);
    // Refused from the 91st day on: no SQL login is handed out.
    QCOMPARE(row[0].toString().isEmpty(), state < 0);
    QVERIFY(row[4].toString().isEmpty());
}

void TestSchema::newPasswordReplacesOld_data()
{
    backendRows();
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("pg") << QStringLiteral("pg");
}

void TestSchema::newPasswordReplacesOld_impl()
{
    QFETCH(QString, backend);
    if (!openFresh(backend))
        return;
    // Asks for the same user with changing passwords. The three calls below build on each other,
    // because the first one changes the stored digest.
    auto ask = [&](const QString& pass, const QVariant& newDigest) {
        return m_c->procedures().getUser({"asanova", digest(pass), newDigest, "ZKR 10", "", "", "asanova", "0", "4"});
    };
    // The old password together with a new digest changes the password at once, and its life
    // starts again at 90 days.
    QCOMPARE(ask("asanova1", digest("Secret_77"))[3].toInt(), 90);
    // From now on the old password gives a message, so the digest was replaced and not merely
    // added.
    QVERIFY(!ask("asanova1", QVariant())[4].toString().isEmpty());
    const QVariantList after = ask("Secret_77", QVariant());
    QVERIFY(after[4].toString().isEmpty());
    QCOMPARE(after[3].toInt(), 90);
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT pass_digest FROM ZKR_UserAuth WHERE id_ZKR_user = 3")).toString(),
             digest("Secret_77"));
}

// Attempts at minutes:seconds after 10:00 of the demo's day, each
// "MM:SS login password answer": ok (the SQL login handed out), wrong, or
// locked N (refused, N minutes left). Five wrong passwords for a login with
// the fifth less than 15 minutes after the first lock it until 15 minutes
// after the fifth.
void TestSchema::loginLockOut_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("attempts");
    const QStringList fiveWrong = {"00:00 ivanova bad wrong", "01:00 ivanova bad wrong", "02:00 ivanova bad wrong",
                                   "03:00 ivanova bad wrong", "04:00 ivanova bad locked 15"};
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s the right password too, till 15 minutes after the fifth", b)
            << be << fiveWrong + QStringList{"05:00 ivanova ivanova1 locked 14", "18:59 ivanova ivanova1 locked 1",
                                             "19:00 ivanova ivanova1 ok"};
        QTest::addRow("%s an accepted login starts the count again", b)
            << be << QStringList{"00:00 ivanova bad wrong", "00:10 ivanova bad wrong", "00:20 ivanova bad wrong",
                                 "00:30 ivanova bad wrong", "00:40 ivanova ivanova1 ok", "00:50 ivanova bad wrong",
                                 "01:00 ivanova bad wrong", "01:10 ivanova bad wrong", "01:20 ivanova bad wrong",
                                 "01:30 ivanova bad locked 15"};
        QTest::addRow("%s five over 15 minutes do not lock, a sixth can", b)
            << be << QStringList{"00:00 ivanova bad wrong", "04:00 ivanova bad wrong", "08:00 ivanova bad wrong",
                                 "12:00 ivanova bad wrong", "15:00 ivanova bad wrong", "15:10 ivanova bad locked 15"};
        QTest::addRow("%s each login counts its own, whatever its letters", b)
            << be << QStringList{"00:00 IVANOVA bad wrong", "00:10 Ivanova bad wrong", "00:20 ivanova bad wrong",
                                 "00:30 petrov petrov12 ok", "00:40 iVanova bad wrong", "00:50 IVANOVA bad locked 15",
                                 "01:00 petrov petrov12 ok", "01:10 ivanova ivanova1 locked 15"};
        QTest::addRow("%s a login nobody has locks the same way", b)
            << be << QStringList{"00:00 nobody bad wrong", "00:01 nobody bad wrong", "00:02 nobody bad wrong",
                                 "00:03 nobody bad wrong", "00:04 nobody ivanova1 locked 15"};
        QTest::addRow("%s after the lock one wrong password is one again", b)
            << be << fiveWrong + QStringList{"19:00 ivanova bad wrong", "19:10 ivanova ivanova1 ok"};
    }
}

void TestSchema::loginLockOut_impl()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, attempts);
    const QDateTime start(testsupport::kDemoDay, QTime(10, 0));
    FakeClock clock(start);
    if (!openFresh(backend))
        return;
    const int logBefore = m_c->scalar(QStringLiteral("SELECT count(*) FROM ZKR_LoginLog")).toInt();
    for (const QString& attempt : attempts) {
        const QStringList w = attempt.split(QLatin1Char(' '));
        clock.set(start.addSecs(w[0].left(2).toInt() * 60 + w[0].mid(3).toInt()));
        const QVariantList row = m_c->procedures().getUser(
            {w[1], digest(w[2]), QVariant(), "ZKR 10", "10.0.0.9", "KASSA-01", w[1], "0", "4"});
        const QString message = row.value(4).toString();
        if (w[3] == QLatin1String("ok")) {
            QVERIFY2(message.isEmpty() && !row.value(0).toString().isEmpty(), qPrintable(attempt + ": " + message));
        } else {
            QVERIFY2(row.value(0).toString().isEmpty(), qPrintable(attempt));
            const QString expected = w[3] == QLatin1String("wrong")
                ? QStringLiteral("Неверный логин или пароль.")
                : QStringLiteral("Вход заблокирован после 5 неверных паролей. Повторите через %1 мин.").arg(w[4]);
            QCOMPARE(message, expected);
        }
    }
    // Every attempt is in the log, the refused ones during a lock too.
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT count(*) FROM ZKR_LoginLog")).toInt() - logBefore, int(attempts.size()));
}

// The newest version and the shift of the answered SQL login are rows of
// the database, so a plain UPDATE changes them on every backend; the
// workstation's UnshiftText with the same shift gets the login back.
void TestSchema::loginSettingsAreData_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("setUp");       // statement run first, or empty
    QTest::addColumn<QString>("sqlPassword"); // stored for ivanova, or empty to keep the demo's
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("version");         // 0 = null
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s demo defaults", b) << be << "" << "" << 7 << 8;
        QTest::addRow("%s newer version", b) << be << "UPDATE ZKR_LoginSettings SET newest_version = 9" << "" << 7 << 9;
        // Below the shift the bytes wrap; Cyrillic goes by its Windows-1251 bytes.
        QTest::addRow("%s other shift, Cyrillic and wrapping", b)
            << be << "UPDATE ZKR_LoginSettings SET text_shift = 40" << "Пароль ё-1!" << 40 << 8;
        // Without a settings row the login still has to work: the shift falls back to 7, while the
        // version is answered as null because there is nothing to report.
        QTest::addRow("%s no settings row", b) << be << "DELETE FROM ZKR_LoginSettings" << "" << 7 << 0;
    }
}

void TestSchema::loginSettingsAreData_impl()
{
    QFETCH(QString, backend);
    QFETCH(QString, setUp);
    QFETCH(QString, sqlPassword);
    QFETCH(int, shift);
    QFETCH(int, version);
    if (!openFresh(backend))
        return;
    if (!setUp.isEmpty())
        m_c->exec(setUp);
    if (!sqlPassword.isEmpty())
        m_c->exec(QStringLiteral("UPDATE ZKR_UserAuth SET sql_password = :p WHERE id_ZKR_user = 1"), {{"p", sqlPassword}});
    const QVariantList row = m_c->procedures().getUser(
        {"ivanova", digest("ivanova1"), QVariant(), "ZKR 10", "", "", "ivanova", "0", "4"});
    QCOMPARE(row[4].toString(), QString());
    // The login is unshifted with the shift the row expects. An answer made with another shift
    // would come out as different text.
    QCOMPARE(UnshiftText(row[0].toString(), shift), QStringLiteral("zkr_ivanova"));
    // With a shift of 40 the space in the Cyrillic password, code 32, becomes -8 and wraps to 248,
    // and the exclamation mark, 33, wraps to 249. Only if both sides wrap in the same byte range
    // does the stored text come back.
    QCOMPARE(UnshiftText(row[1].toString(), shift), sqlPassword.isEmpty() ? demoCashiers().first().sqlPassword : sqlPassword);
    QCOMPARE(row[5].isNull() ? 0 : row[5].toInt(), version);
}

// The searches and cascade steps of the windows find their rows through an
// index on SQLite: no full scan of the tables that grow.
void TestSchema::searchesUseIndexes_data()
{
    QTest::addColumn<QString>("sql");
    // Each pair is a row name and a query. Conditions joined by OR need an index for every branch:
    // one branch without an index is enough to make SQLite read the whole table.
    const QList<QPair<const char*, const char*>> queries = {
        {"order number", "SELECT * FROM payment WHERE p104 = 12"},
        {"additional order number", "SELECT * FROM payment WHERE p104_1 = 'К-101'"},
        {"expense order number", "SELECT * FROM Expense WHERE p104 = 12 OR p104_1 = '12'"},
        {"day of the order", "SELECT * FROM payment WHERE p103 >= '2026-12-20' AND p103 < '2026-12-21'"},
        {"expense day", "SELECT * FROM Expense WHERE p103 >= '2026-12-20' AND p103 < '2026-12-21'"},
        {"student's payments", "SELECT * FROM payment WHERE id_student = 5"},
        {"applicant's payments", "SELECT * FROM payment WHERE id_abiturient = 5"},
        {"employee's payments", "SELECT * FROM payment WHERE id_teacher = 5"},
        {"listener's payments", "SELECT * FROM payment WHERE id_slushatel = 5 AND id_group_slushatel = 1"},
        {"payments of a target", "SELECT * FROM payment WHERE id_uslug = 4"},
        {"payments of a speciality", "SELECT * FROM payment WHERE id_speciality = 3"},
        {"expenses of a target", "SELECT * FROM Expense WHERE id_uslug = 10"},
        {"expenses of a speciality", "SELECT * FROM Expense WHERE id_speciality = 3"},
        {"payer keys of expenses", "SELECT * FROM Expense WHERE id_student = 5 OR id_teacher = 5 OR id_abiturient = 5 OR id_slushatel = 5"},
        {"refunds of a payment", "SELECT * FROM Expense WHERE id_payment = 5"},
        {"transfers of a payment", "SELECT * FROM PaymentTransfer WHERE id_payment = 5"},
        {"virtual transfers of a payment", "SELECT * FROM PaymentTransfer_Virtual WHERE id_payment = 5"},
        {"latest movement of a student", "SELECT id_bk, come_date, id_semester FROM movement_t WHERE id_student = 5 "
                                         "ORDER BY come_date DESC, id_semester DESC LIMIT 1"},
        {"students of a group and course", "SELECT * FROM movement_t WHERE id_rate = 2 AND id_group = 7"},
        {"groups of course, year and speciality", "SELECT DISTINCT gp.p20 AS gr, gp.id_group, g.p20 FROM Groups_payment gp "
                                                  "JOIN \"group\" g ON g.id_group = gp.id_group "
                                                  "WHERE gp.id_rate = 2 AND gp.id_a_year = 7 AND gp.id_speciality = 3"},
        {"groups of a speciality", "SELECT g.id_group, g.p20 FROM g_s JOIN \"group\" g ON g.id_group = g_s.id_group WHERE g_s.id_speciality = 3"},
        {"specialities of a faculty", "SELECT * FROM specialityRR WHERE visible = 1 AND id_faculty = 3"},
        {"applicants of a speciality", "SELECT * FROM ab_fio a JOIN ReceptInfo r ON a.id_student = r.IDStudent "
                                       "WHERE r.Speciality = 3 AND r.Faculties = 1"},
        {"listeners of a group", "SELECT * FROM movement_slushatel m JOIN s_fio f ON f.id_student = m.id_student "
                                 "WHERE m.id_group_slushatel = 2"},
        {"study periods of a student", "SELECT * FROM Payment1V WHERE id_student = 5 AND id_ZKR_user = 1"},
        {"payments of a student as seen", "SELECT * FROM Payment2V WHERE id_student = 5 AND id_ZKR_user = 1"},
        {"expenses of a student as seen", "SELECT * FROM Payment3V WHERE id_student = 5"},
        {"virtual transfers of a student", "SELECT * FROM V_PaymentTransferVirtual WHERE id_student = 5"},
        {"surname prefix", "SELECT * FROM Student WHERE p1 >= 'Ива' AND p1 < 'Ивб'"},
        {"first name prefix", "SELECT * FROM Student WHERE p2 >= 'Ива' AND p2 < 'Ивб'"},
        {"patronymic prefix", "SELECT * FROM Student WHERE p3 >= 'Ива' AND p3 < 'Ивб'"},
        {"employee name prefixes", "SELECT * FROM teacher WHERE (p26 >= 'Ива' AND p26 < 'Ивб') OR (p27 >= 'Ива' AND p27 < 'Ивб') "
                                   "OR (p28 >= 'Ива' AND p28 < 'Ивб')"},
        {"dormitory stays", "SELECT * FROM T_ResidentSettlings WHERE id_student = 5 ORDER BY dateEntered"},
    };
    // A name prefix is written as a range: all texts from 'Ива' up to but not including 'Ивб'
    // begin with "Ива". An ordinary index can serve that. The queries contain Cyrillic, so they
    // are decoded as UTF-8 and not as Latin-1.
    for (const auto& q : queries)
        QTest::newRow(q.first) << QString::fromUtf8(q.second);
}

void TestSchema::searchesUseIndexes_impl()
{
    QFETCH(QString, sql);
    // The bare schema, without the demo's statistics: whether an index is
    // there to use, not whether the small demo makes a scan cheaper.
    QTemporaryDir dir;
    ConnectionInfo ci = sqliteInfo(dir.path());
    QFile empty(ci.database);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    m_c = std::make_unique<Connection>();
    m_c->open(ci);
    for (const QString& st : splitSqlScript(readSource(QStringLiteral("db/schema/sqlite.sql"))))
        m_c->exec(st);
    // Tables outside this list may be scanned, such as the short ones for years or faculties. The
    // names are lower-case because they are compared with lower-cased names from the plan.
    static const QStringList growing = {"payment", "expense", "paymenttransfer", "paymenttransfer_virtual", "movement_t",
                                        "student", "abiturient", "receptinfo", "teacher", "movement_slushatel",
                                        "t_residentsettlings", "group", "g_r_y", "g_s"};
    // The plan names tables by their aliases, in the query and in the views it reads.
    QString text = sql;
    // The text of every view is added, since a query on Payment1V shows the aliases used inside
    // the view and not those of the query.
    for (const auto& row : m_c->select(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'view'")).rows)
        text += QLatin1Char('\n') + row[0].toString();
    // One alias can stand for different tables in different views, so all its meanings are kept
    // and all are checked. That may accuse the wrong table but does not overlook a growing one
    // because of a shared alias.
    QMultiHash<QString, QString> tablesOf;
    // The second word is an alias only if it is no keyword: "FROM payment p WHERE" gives p, while
    // "FROM payment WHERE" gives none. The negative lookahead holds the keywords that can follow a
    // table name in these statements.
    static const QRegularExpression from(QStringLiteral("(?:FROM|JOIN)\\s+\"?(\\w+)\"?(?:\\s+(?!(?:ON|WHERE|JOIN|LEFT|INNER|CROSS|GROUP|ORDER|LIMIT|UNION|AND)\\b)(\\w+))?"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (auto it = from.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString table = m.captured(1).toLower();
        // A table also stands for itself, since the plan shows its own name where no alias was
        // given.
        tablesOf.insert(table, table);
        if (!m.captured(2).isEmpty())
            tablesOf.insert(m.captured(2).toLower(), table);
    }
    // The last column of each plan row is the readable step, such as "SEARCH payment USING INDEX
    // ..." or "SCAN payment".
    const ResultSet plan = m_c->select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    QStringList steps;
    for (const auto& row : plan.rows)
        steps << row.last().toString();
    static const QRegularExpression scan(QStringLiteral("^SCAN (\\w+)"));
    for (const QString& step : steps) {
        // A SEARCH step goes through an index or key straight to the matching rows and is
        // accepted. Every SCAN step counts as a full pass, even one that walks an index from end
        // to end.
        const auto m = scan.match(step);
        if (!m.hasMatch())
            continue;
        // A scanned name that is no known table or alias gives an empty list, so nothing is
        // checked for it.
        for (const QString& table : tablesOf.values(m.captured(1).toLower()))
            QVERIFY2(!growing.contains(table),
                     qPrintable(QStringLiteral("full scan of %1: %2\n%3").arg(table, step, steps.join('\n'))));
    }
}

// Orders of 14, 15 and 16 January 2027 (no demo orders on those days).
void TestSchema::getNumFixture()
{
    Connection& c = *m_c;
    Transaction tx(c);
    // The table name cannot be bound and is put into the text; the rest are parameters. The
    // additional number may be null or an empty string. Both are stored as given, so that
    // getThreeNums is tested against each of them.
    auto order = [&](const char* table, const char* login, int type, int number, const QVariant& extra, QDate d, QTime t) {
        c.exec(QStringLiteral("INSERT INTO %1 (p102, p103, p104, p104_1, id_v_opl, id_kassa, ZKR_USER) "
                              "VALUES (100, :at, :n, :x, :t, 1, :login)").arg(QString::fromLatin1(table)),
               {{"at", when(c, QDateTime(d, t))}, {"n", number}, {"x", extra.isNull() ? QVariant(QMetaType::fromType<QString>()) : extra},
                {"t", type}, {"login", QString::fromLatin1(login)}});
    };
    const QDate d(2027, 1, 15);
    order("payment", "ivanova", 1, 5, "К-1", d, QTime(10, 0));
    order("payment", "ivanova", 1, 7, QVariant(), d, QTime(11, 0));
    order("payment", "ivanova", 2, 3, "", d, QTime(12, 0));
    // An order in the last second still belongs to the 15th, while the one at 00:00 below belongs
    // to the 16th. A day range that took in both ends would answer 20 instead of 8 for the 15th.
    order("payment", "ivanova", 1, 8, "К-2", d, QTime(23, 59, 59));
    order("payment", "petrov", 1, 9, "П-1", d, QTime(10, 30));
    // The later expense has the smaller number, 2 after 4. This separates the two procedures:
    // getNum expects 4, the highest number, while getThreeNums expects 4 and then 2, in the order
    // in which they were written.
    order("Expense", "ivanova", 1, 4, "Р-1", d, QTime(13, 0));
    order("Expense", "ivanova", 1, 2, QVariant(), d, QTime(14, 0));
    order("payment", "ivanova", 1, 20, "К-3", d.addDays(1), QTime(0, 0));
    order("payment", "ivanova", 1, 30, QVariant(), d.addDays(-1), QTime(23, 59, 59));
    tx.commit();
}

// The expected number is the highest for one cashier, one kind of order, one payment type and one
// day. On the 15th ivanova has 5, 7 and 8 in payment type 1, so 8; petrov's 9 on the same day
// counts only for petrov.
void TestSchema::getNum_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("user");
    QTest::addColumn<int>("income");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("last"); // 0 = no row
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s cash", b) << be << "15.01.2027" << 1 << 1 << 1 << 8;
        QTest::addRow("%s other type", b) << be << "15.01.2027" << 1 << 1 << 2 << 3;
        QTest::addRow("%s type without orders", b) << be << "15.01.2027" << 1 << 1 << 5 << 0;
        QTest::addRow("%s other cashier", b) << be << "15.01.2027" << 2 << 1 << 1 << 9;
        QTest::addRow("%s expense", b) << be << "15.01.2027" << 1 << 0 << 1 << 4;
        QTest::addRow("%s midnight belongs to next day", b) << be << "16.01.2027" << 1 << 1 << 1 << 20;
        QTest::addRow("%s last second of the day", b) << be << "14.01.2027" << 1 << 1 << 1 << 30;
        QTest::addRow("%s empty day", b) << be << "17.01.2027" << 1 << 1 << 1 << 0;
    }
}

void TestSchema::getNum_impl()
{
    QFETCH(QString, backend);
    QFETCH(QString, date);
    QFETCH(int, user);
    QFETCH(int, income);
    QFETCH(int, type);
    QFETCH(int, last);
    if (!openFresh(backend))
        return;
    getNumFixture();
    ResultSet r;
    // The date is bound as text in the form dd.MM.yyyy, and the parameters have the same names on
    // both backends, so one call serves both.
    ZKR_VERIFY_DB(r = m_c->select(m_c->procedures().getNumSql(),
                                  {{"date", date}, {"id_user", user}, {"income", income}, {"id_v_opl", type}}));
    // A day without orders has to give no row at all, not a row with null or zero.
    if (last == 0) {
        QVERIFY(r.isEmpty());
    } else {
        QCOMPARE(r.rows.size(), 1);
        QCOMPARE(r.value(0, 0).toInt(), last);
    }
}

void TestSchema::getThreeNums_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("user");
    QTest::addColumn<int>("income");
    QTest::addColumn<int>("list");
    QTest::addColumn<QStringList>("numbers");
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        // Of ivanova's payments 5, 7, 3 and 8 the last three are kept, with the newest at the end.
        // The payment type does not matter here: 3 belongs to type 2. Order 7 has a null
        // additional number and order 3 an empty one, so both are left out of the next row's list.
        QTest::addRow("%s main numbers, newest last", b) << be << "15.01.2027" << 1 << 1 << 1 << QStringList{"7", "3", "8"};
        QTest::addRow("%s additional numbers", b) << be << "15.01.2027" << 1 << 1 << 0 << QStringList{"К-1", "К-2"};
        QTest::addRow("%s expense numbers", b) << be << "15.01.2027" << 1 << 0 << 1 << QStringList{"4", "2"};
        QTest::addRow("%s expense additional", b) << be << "15.01.2027" << 1 << 0 << 0 << QStringList{"Р-1"};
        QTest::addRow("%s other cashier", b) << be << "15.01.2027" << 2 << 1 << 1 << QStringList{"9"};
        QTest::addRow("%s empty day", b) << be << "17.01.2027" << 1 << 1 << 1 << QStringList{};
    }
}

void TestSchema::getThreeNums_impl()
{
    QFETCH(QString, backend);
    QFETCH(QString, date);
    QFETCH(int, user);
    QFETCH(int, income);
    QFETCH(int, list);
    QFETCH(QStringList, numbers);
    if (!openFresh(backend))
        return;
    getNumFixture();
    ResultSet r;
    ZKR_VERIFY_DB(r = m_c->select(m_c->procedures().getThreeNumsSql(),
                                  {{"date", date}, {"id_user", user}, {"income", income}, {"list", list}}));
    // The column is called p104 even when the additional numbers are asked for, and even when no
    // rows come back.
    QCOMPARE(r.columns.value(0).toLower(), QStringLiteral("p104"));
    QStringList got;
    for (const auto& row : r.rows)
        got << row[0].toString();
    QCOMPARE(got, numbers);
}

void TestSchema::doAutoRecepted_data()
{
    backendRows();
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("pg") << QStringLiteral("pg");
}

void TestSchema::doAutoRecepted_impl()
{
    QFETCH(QString, backend);
    if (!openFresh(backend))
        return;
    Connection& c = *m_c;
    const int year = c.scalar(QStringLiteral("SELECT id_a_year FROM a_year WHERE u_god = 2026")).toInt();
    const double price = c.scalar(QStringLiteral("SELECT price FROM price_list WHERE id_speciality = 1 AND id_rate = 1 AND id_a_year = :y"),
                                  {{"y", year}}).toDouble();
    // A price of zero would make any payment enough, and the half-paid step below would prove
    // nothing.
    QVERIFY(price > 0);
    const int a = 900001, b = 900002;
    for (int id : {a, b})
        c.exec(QStringLiteral("INSERT INTO Abiturient (id_student, p1, p2, del, isStudent) VALUES (:id, 'Абитуриентов', 'Тест', 0, 0)"), {{"id", id}});
    // Takeback marks an application whose documents were taken back. Each record starts with the
    // recommendation at 0, so a 1 later on can only come from the procedure.
    auto recept = [&](int who, int speciality, int takeback) {
        c.exec(QStringLiteral("INSERT INTO ReceptInfo (IDStudent, Faculties, Speciality, id_a_year, Takebackdocs, Recom_for_reccept) "
                              "VALUES (:a, 1, :s, :y, :t, 0)"), {{"a", who}, {"s", speciality}, {"y", year}, {"t", takeback}});
    };
    recept(a, 1, 0);
    recept(a, 2, 0);
    recept(b, 1, 1);
    auto pay = [&](int who, double sum) {
        c.insert(QStringLiteral("payment"), {{"id_abiturient", who}, {"p102", sum}, {"id_speciality", 1}, {"id_a_year", year},
                                             {"id_rate", 1}, {"id_uslug", 1}, {"id_faculty", 1}, {"id_kassa", 1}},
                 QStringLiteral("id_payment"));
    };
    // Reads the flag of a single application, chosen by applicant and speciality, so that the
    // effect on one can be told from the effect on another.
    auto recommended = [&](int who, int speciality) {
        return c.scalar(QStringLiteral("SELECT Recom_for_reccept FROM ReceptInfo WHERE IDStudent = :a AND Speciality = :s"),
                        {{"a", who}, {"s", speciality}}).toInt();
    };
    // The order is the point of this case. Half the price leaves the flag at 0; the second half
    // brings the sum to exactly the price and the flag to 1. Reaching the price is therefore
    // enough, it need not be exceeded, and several payments are added up.
    pay(a, price / 2);
    ZKR_VERIFY_DB(c.procedures().doAutoRecepted(a, 1, 1, year));
    QCOMPARE(recommended(a, 1), 0);
    pay(a, price / 2);
    // The second applicant pays in full, so only the returned documents can be the reason for the
    // flag staying at 0.
    pay(b, price);
    ZKR_VERIFY_DB(c.procedures().doAutoRecepted(a, 1, 1, year));
    ZKR_VERIFY_DB(c.procedures().doAutoRecepted(b, 1, 1, year));
    QCOMPARE(recommended(a, 1), 1);
    QCOMPARE(recommended(a, 2), 0); // another speciality's record is left alone
    QCOMPARE(recommended(b, 1), 0); // documents taken back
}

void TestSchema::pgTechnicalRoleRunsOnlyGetUser_impl()
{
    if (!havePostgres())
        QSKIP("no PostgreSQL cluster in this run");
    // All roles below work in this one database. Only user name and password change between the
    // connections, so every difference in the outcome comes from the rights of the role.
    const ConnectionInfo fresh = pgFreshDatabase();
    auto as = [&](const QString& user, const QString& password) {
        ConnectionInfo ci = fresh;
        ci.host = QStringLiteral("127.0.0.1"); // host connections check passwords
        ci.userName = user;
        ci.password = password;
        auto c = std::make_unique<Connection>();
        c->open(ci);
        return c;
    };
    auto tech = as(demoTechLogin(), demoTechPassword());
    QVariantList row;
    ZKR_VERIFY_DB(row = tech->procedures().getUser({"ivanova", digest("ivanova1"), QVariant(), "ZKR 10", "", "", "ivanova", "0", "4"}));
    QCOMPARE(unshift(row[0].toString()), QStringLiteral("zkr_ivanova"));
    const QStringList refused = {
        "SELECT * FROM getnum('15.01.2027', 1, 1, 1)",
        "SELECT * FROM getthreenums('15.01.2027', 1, 1, 1)",
        "SELECT * FROM getfacultyfromkassaforuser(1)",
        "SELECT doautorecepted(1, 1, 1, 1)",
        "SELECT count(*) FROM payment",
        "SELECT count(*) FROM zkr_userauth",
        "SELECT count(*) FROM zkr_user",
    };
    // The technical role may call get_user and nothing from this list: neither the other
    // procedures nor a read of the payments, users or password data.
    for (const QString& sql : refused)
        QVERIFY_THROWS_EXCEPTION(DbError, tech->select(sql));

    // The cashier's own login: the tables and procedures, not the password data.
    const DemoCashier& k = demoCashiers().first();
    // Follows the path of a real login: the technical role asks for the SQL login, the answer is
    // unshifted, and the cashier connects with it. The connection itself shows that the answered
    // password is the one set for the role.
    auto cashier = as(unshift(row[0].toString()), unshift(row[1].toString()));
    QCOMPARE(k.sqlLogin, unshift(row[0].toString()));
    ZKR_VERIFY_DB(cashier->select(QStringLiteral("SELECT * FROM getnum('20.12.2026', 1, 1, 1)")));
    ZKR_VERIFY_DB(cashier->select(cashier->procedures().facultiesForUserSql(), {{"id_user", 1}}));
    ZKR_VERIFY_DB(cashier->insert(QStringLiteral("ZKR_LOG"), {{"table", "Payment"}, {"row_id", 1}, {"descr", "x"}}, QStringLiteral("id_zkr_log")));
    QVERIFY_THROWS_EXCEPTION(DbError, cashier->select(QStringLiteral("SELECT * FROM zkr_userauth")));
    // Only whoever runs the database raises the newest version or changes the shift.
    QVERIFY_THROWS_EXCEPTION(DbError, cashier->exec(QStringLiteral("UPDATE zkr_loginsettings SET newest_version = 1")));
    QVERIFY_THROWS_EXCEPTION(DbError, cashier->select(QStringLiteral("SELECT * FROM get_user('a','b',NULL,'','','','','0','4')")));
}

// No server here: the calls must at least agree with the procedures' parameters.
void TestSchema::mssqlCallsMatchProcedures_impl()
{
    Connection c; // never opened
    MssqlProcedures p(c);
    const QString script = readSource(QStringLiteral("db/schema/mssql.sql"));
    const QList<QPair<QString, QString>> calls = {
        {QStringLiteral("GET_USER"), MssqlProcedures::getUserSql()},
        {QStringLiteral("GetFacultyFromKassaForUser"), p.facultiesForUserSql()},
        {QStringLiteral("GetNum"), p.getNumSql()},
        {QStringLiteral("GetThreeNums"), p.getThreeNumsSql()},
        {QStringLiteral("DoAutoRecepted"), MssqlProcedures::doAutoReceptedSql()},
        {QStringLiteral("zkr_order_print"), p.orderPrintSql()},
        {QStringLiteral("zkr_close_day"), p.closeDaySql()},
        {QStringLiteral("zkr_reopen_day"), p.reopenDaySql()},
        {QStringLiteral("zkr_bank_confirm"), p.bankConfirmSql()},
    };
    for (const auto& [name, call] : calls) {
        QVERIFY2(call.startsWith(QStringLiteral("EXEC ") + name + QLatin1Char(' ')), qPrintable(call));
        const QRegularExpression def(QStringLiteral("CREATE PROCEDURE %1\\s+(.*?)\\s+AS\\s").arg(name),
                                     QRegularExpression::DotMatchesEverythingOption);
        const auto m = def.match(script);
        QVERIFY2(m.hasMatch(), qPrintable(name));
        const int declared = int(m.captured(1).count(QLatin1Char('@')));
        QStringList names;
        Connection::toPositional(call, &names);
        QCOMPARE(int(names.size()), declared);
    }
    QCOMPARE(serverprocs::newDigestArgument(QStringLiteral("'abc'")).toString(), QStringLiteral("ABC"));
    QVERIFY(serverprocs::newDigestArgument(QStringLiteral("NULL")).isNull());
}

// Copies the settings of m_c, so m_c must already be open on PostgreSQL; the new connection
// reaches the same database under the cashier's role. The caller owns it, and it closes at the end
// of the case, before cleanup resets m_c.
std::unique_ptr<Connection> TestSchema::asCashier(const DemoCashier& k)
{
    ConnectionInfo ci = m_c->info();
    ci.host = QStringLiteral("127.0.0.1"); // host connections check passwords
    ci.userName = k.sqlLogin;
    ci.password = k.sqlPassword;
    auto c = std::make_unique<Connection>();
    c->open(ci);
    return c;
}

void TestSchema::cashierIsRefused_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("delete audit") << "DELETE FROM zkr_log";
    QTest::newRow("rewrite audit") << "UPDATE zkr_log SET descr = 'x'";
    QTest::newRow("audit with its own time")
        << "INSERT INTO zkr_log (\"table\", row_id, descr, comp, log_date) VALUES ('Payment', 1, 'x', 'c', '2020-01-01')";
    QTest::newRow("hidden user made visible") << "UPDATE zkr_user SET visible = 1 WHERE zkr_login = 'sokolova'";
    QTest::newRow("terminal rights") << "UPDATE zkr_user SET canterminal = 1 WHERE zkr_login = 'petrov'";
    QTest::newRow("another cash desk") << "UPDATE zkr_user SET id_kassa = 2 WHERE zkr_login = 'ivanova'";
    QTest::newRow("faculties of a user") << "INSERT INTO user_faculty (id_login, faculty) VALUES (2, 1)";
    QTest::newRow("login settings") << "UPDATE zkr_loginsettings SET text_shift = 0";
    QTest::newRow("student") << "UPDATE student SET p1 = 'x' WHERE id_student = 1";
    QTest::newRow("signatories") << "UPDATE kassa SET kasir = 'x'";
    QTest::newRow("group of a study period") << "UPDATE movement_t SET id_group = id_group WHERE id_movement = 1";
    QTest::newRow("study period removed") << "DELETE FROM movement_t WHERE id_movement = 1";
    QTest::newRow("transfer removed") << "DELETE FROM paymenttransfer";
    QTest::newRow("admission decision") << "UPDATE receptinfo SET takebackdocs = 0";
    QTest::newRow("read history") << "SELECT count(*) FROM zkr_rowhistory";
    QTest::newRow("delete history") << "DELETE FROM zkr_rowhistory";
    QTest::newRow("verify history") << "SELECT zkr_verify_history()";
    QTest::newRow("read the order key") << "SELECT secret FROM zkr_orderkey";
    QTest::newRow("code of any text") << "SELECT zkr_hmac_sha256('x', 'y')";
    QTest::newRow("code of a stored order") << "SELECT zkr_order_text('P', 1)";
    QTest::newRow("forge a print")
        << "INSERT INTO zkr_orderprint (kind, id_order, copy_no, source, printed_by, order_text) "
           "VALUES ('P', 1, 99, 'window', 'ivanova', 'ZKR|x|1|P|1|2026-12-20 10:00:00|100.00|000000000000')";
    QTest::newRow("rewrite the print log") << "UPDATE zkr_orderprint SET copy_no = 0";
    QTest::newRow("delete from the print log") << "DELETE FROM zkr_orderprint";
    QTest::newRow("switch on the test clock") << "UPDATE zkr_testclock SET from_session = 1";
    QTest::newRow("payment of another desk") << "INSERT INTO payment (id_kassa, p102, p103, id_v_opl) VALUES (2, 10, '2026-12-21 10:00', 1)";
    QTest::newRow("expense of another desk") << "INSERT INTO expense (id_kassa, p102, p103, id_v_opl) VALUES (2, 10, '2026-12-21 10:00', 1)";
    QTest::newRow("payment of no desk") << "INSERT INTO payment (p102, p103, id_v_opl) VALUES (10, '2026-12-21 10:00', 1)";
    QTest::newRow("another desk's payment changed")
        << "UPDATE payment SET p102 = 1 WHERE id_payment = (SELECT MIN(id_payment) FROM payment WHERE id_kassa = 2)";
    QTest::newRow("another desk's payment deleted")
        << "DELETE FROM payment WHERE id_payment = (SELECT MIN(id_payment) FROM payment WHERE id_kassa = 2)";
    QTest::newRow("another desk's expense changed")
        << "UPDATE expense SET p102 = 1 WHERE id_expense = (SELECT MIN(id_expense) FROM expense WHERE id_kassa = 2)";
    QTest::newRow("own payment moved to another desk")
        << "UPDATE payment SET id_kassa = 2 WHERE id_payment = (SELECT MIN(id_payment) FROM payment WHERE id_kassa = 1)";
    QTest::newRow("transfer of another desk's payment")
        << "INSERT INTO paymenttransfer (id_payment, p102newspec) SELECT MIN(id_payment), 1 FROM payment WHERE id_kassa = 2";
    QTest::newRow("close of another desk")
        << "INSERT INTO zkr_cashday (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, closing, receipt_count, "
           "expense_count, counted, variance, row_hash) VALUES (2, '2026-12-21', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 'x')";
    // Closes and reopens go through the server's functions only.
    QTest::newRow("own close written by hand")
        << "INSERT INTO zkr_cashday (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, closing, receipt_count, "
           "expense_count, counted, variance, row_hash) VALUES (1, '2026-12-21', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 'x')";
    QTest::newRow("reopen written by hand")
        << "INSERT INTO zkr_cashdayreopen (id_kassa, cash_date, version, reason, reopened_by) "
           "VALUES (1, '2026-12-21', 99, 'x', 'glavbuh')";
    QTest::newRow("another desk closed through the server")
        << "SELECT * FROM zkr_close_day(2, '2026-12-21', 0, NULL, 'x', 'asanova')";
    QTest::newRow("reopen without a senior") << "SELECT zkr_reopen_day(1, '2026-12-21', 'x', NULL, NULL, 'ivanova')";
    QTest::newRow("another desk reopened with a senior")
        << "SELECT zkr_reopen_day(2, '2026-12-21', 'x', 'glavbuh', upper(md5('glavbuh1')), 'ivanova')";
    QTest::newRow("the seniors' group given by a cashier") << "GRANT zkr_senior TO zkr_ivanova";
}

void TestSchema::cashierIsRefused_impl()
{
    QFETCH(QString, sql);
    if (!openFresh(QStringLiteral("pg")))
        return;
    auto cashier = asCashier(demoCashiers().first());
    try {
        cashier->exec(sql);
        QFAIL("the statement was allowed");
    } catch (const DbError& e) {
        QVERIFY2(e.detail().contains(QLatin1String("42501")), qPrintable(e.detail()));
    }
}

// Orders are signed by the server with the session's cashier, whatever the
// client sends, on insert and on every change.
void TestSchema::ordersAreSignedByTheServer_impl()
{
    if (!openFresh(QStringLiteral("pg")))
        return;
    auto cashier = asCashier(demoCashiers().first());
    const qint64 id = cashier->insert(QStringLiteral("payment"),
                                      {{"id_kassa", 1}, {"p102", 10.0}, {"p103", QDateTime(QDate(2026, 12, 21), QTime(10, 0))},
                                       {"id_v_opl", 1}, {"p104", 901}, {"ZKR_USER", "petrov"}},
                                      QStringLiteral("id_payment"));
    auto who = [&] { return m_c->scalar(QStringLiteral("SELECT zkr_user FROM payment WHERE id_payment = %1").arg(id)).toString(); };
    QCOMPARE(who(), QStringLiteral("ivanova"));
    cashier->exec(QStringLiteral("UPDATE payment SET zkr_user = 'petrov' WHERE id_payment = %1").arg(id));
    QCOMPARE(who(), QStringLiteral("ivanova"));
    // A colleague of the same desk who corrects it signs it.
    auto petrov = asCashier(demoCashiers()[1]);
    petrov->exec(QStringLiteral("UPDATE payment SET p102 = 11 WHERE id_payment = %1").arg(id));
    QCOMPARE(who(), QStringLiteral("petrov"));
    // Dormitory dates and a close are signed the same way.
    const qint64 stay = cashier->insert(QStringLiteral("T_ResidentSettlings"), {{"id_student", 1}, {"ZKR_user", "petrov"}},
                                        QStringLiteral("id_ResidentSettling"));
    cashier->exec(QStringLiteral("INSERT INTO zkr_cashopening (id_kassa, cash_date, balance, entered_by) "
                                 "VALUES (1, '2026-12-22', 0, 'petrova')"));
    cashier->exec(QStringLiteral("SELECT * FROM zkr_close_day(1, '2026-12-22', 0, NULL, 'x', 'petrova')"));
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT zkr_user FROM t_residentsettlings WHERE id_residentsettling = %1").arg(stay)).toString(),
             QStringLiteral("ivanova"));
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT entered_by FROM zkr_cashopening WHERE id_kassa = 1")).toString(),
             QStringLiteral("ivanova"));
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT closed_by FROM zkr_cashday WHERE id_kassa = 1 AND cash_date = '2026-12-22'")).toString(),
             QStringLiteral("ivanova"));
}

// The terminal kind is given, taken away or deleted only by a cashier with the
// right to it; its amount may be corrected without (the journal's rule).
void TestSchema::terminalRightOnTheServer_impl()
{
    if (!openFresh(QStringLiteral("pg")))
        return;
    const DemoCashier& petrov = demoCashiers()[1];
    QVERIFY(!petrov.canTerminal);
    auto cashier = asCashier(petrov);
    const QString terminal = QStringLiteral("INSERT INTO payment (id_kassa, p102, p103, id_v_opl, p104) VALUES (1, 10, '2026-12-21 10:00', %1, %2)");
    auto refused = [&](const QString& sql) {
        try {
            cashier->exec(sql);
        } catch (const DbError& e) {
            if (e.text().contains(QStringLiteral("Вы не можете менять вид оплаты по терминалу")))
                return true;
            qWarning().noquote() << e.text();
        }
        return false;
    };
    QVERIFY(refused(terminal.arg(5).arg(801)));
    m_c->exec(terminal.arg(5).arg(802));
    const int t = m_c->scalar(QStringLiteral("SELECT id_payment FROM payment WHERE p104 = 802")).toInt();
    QVERIFY(refused(QStringLiteral("UPDATE payment SET id_v_opl = 1 WHERE id_payment = %1").arg(t)));
    QVERIFY(refused(QStringLiteral("SELECT zkr_delete_row('payment', %1)").arg(t)));
    ZKR_VERIFY_DB(cashier->exec(QStringLiteral("UPDATE payment SET p102 = 12 WHERE id_payment = %1").arg(t)));
    cashier->exec(terminal.arg(1).arg(803));
    QVERIFY(refused(QStringLiteral("UPDATE payment SET id_v_opl = 5 WHERE p104 = 803")));
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT id_v_opl FROM payment WHERE p104 = 803")).toInt(), 1);
}

// No order of no money, on every backend.
void TestSchema::moneyIsPositive_impl()
{
    QFETCH(QString, backend);
    if (!openFresh(backend))
        return;
    for (const char* table : {"payment", "Expense"})
        for (const double amount : {0.0, -5.0}) {
            QVERIFY_THROWS_EXCEPTION(DbError, m_c->exec(QStringLiteral("INSERT INTO %1 (id_kassa, p102, p103, id_v_opl) VALUES (1, :a, :d, 1)")
                                                           .arg(QLatin1String(table)),
                                                       {{"a", amount}, {"d", QDateTime(QDate(2026, 12, 21), QTime(10, 0))}}));
            QVERIFY_THROWS_EXCEPTION(DbError, m_c->exec(QStringLiteral("UPDATE %1 SET p102 = :a WHERE id_kassa = 1")
                                                           .arg(QLatin1String(table)), {{"a", amount}}));
        }
}

// A cashier may name any time in her session; on a database whose test clock
// is off (every real one) the server keeps its own, for her stamps too.
void TestSchema::cashierCannotSetTheServerClock_impl()
{
    if (!openFresh(QStringLiteral("pg")))
        return;
    m_c->exec(QStringLiteral("UPDATE zkr_testclock SET from_session = 0"));
    auto cashier = asCashier(demoCashiers().first());
    const QDateTime real = cashier->scalar(QStringLiteral("SELECT date_trunc('second', LOCALTIMESTAMP)")).toDateTime();
    cashier->exec(QStringLiteral("SELECT set_config('zkr.now', '2013-08-31T23:00:00.000', false)"));
    QVERIFY(cashier->scalar(QStringLiteral("SELECT zkr_now()")).toDateTime() >= real);
    const QVariant id = cashier->insert(QStringLiteral("ZKR_LOG"), {{"table", "Payment"}, {"row_id", 1}, {"descr", "x"}, {"comp", "PC"}},
                                        QStringLiteral("id_zkr_log"));
    QVERIFY(m_c->scalar(QStringLiteral("SELECT log_date FROM zkr_log WHERE id_zkr_log = :id"), {{"id", id}}).toDateTime() >= real.addSecs(-1));
}

void TestSchema::auditRowIsSignedByTheServer_impl()
{
    if (!openFresh(QStringLiteral("pg")))
        return;
    auto cashier = asCashier(demoCashiers().first());
    const QVariant id = cashier->insert(QStringLiteral("ZKR_LOG"),
                                        {{"table", "Payment"}, {"row_id", 1}, {"descr", "x"}, {"ZKR_User", "petrov"}, {"comp", "PC\\10.0.0.1"}},
                                        QStringLiteral("id_zkr_log"));
    const ResultSet r = m_c->select(QStringLiteral("SELECT zkr_user, comp, log_date >= zkr_now() - interval '1 hour' "
                                                   "FROM zkr_log WHERE id_zkr_log = :id"), {{"id", id}});
    QCOMPARE(r.value(0, 0).toString(), QStringLiteral("ivanova"));
    QCOMPARE(r.value(0, 1).toString(), QStringLiteral("PC\\10.0.0.1"));
    QVERIFY(r.value(0, 2).toBool());
}

// A cashier records a print only through the server's function: the copy
// number, author and time are the server's whatever she names, and the text
// is the server's code of the row as it stands, kept with the print.
void TestSchema::printIsRecordedByTheServer_impl()
{
    if (!openFresh(QStringLiteral("pg")))
        return;
    const qint64 id = m_c->scalar(QStringLiteral("SELECT MAX(id_payment) FROM payment")).toLongLong();
    const QString expected = m_c->scalar(QStringLiteral("SELECT zkr_order_text('P', :id)"), {{"id", id}}).toString();
    QVERIFY(expected.startsWith(QStringLiteral("ZKR|")));
    auto cashier = asCashier(demoCashiers().first());
    // The fixture's clock, told to her session: the server's now.
    const QDateTime at = cashier->scalar(QStringLiteral("SELECT date_trunc('second', zkr_now())")).toDateTime();
    QCOMPARE(at, m_demoDay.now());
    const QString call = QStringLiteral("SELECT copy_no, order_text FROM zkr_order_print('P', :id, 'journal', 'petrov')");
    for (int copy = 0; copy < 2; ++copy) {
        const ResultSet r = cashier->select(call, {{"id", id}});
        QCOMPARE(r.rows, (QVector<QVariantList>{{copy, expected}}));
    }
    const ResultSet log = m_c->select(QStringLiteral("SELECT copy_no, source, printed_by, printed_at, order_text "
                                                     "FROM zkr_orderprint WHERE kind = 'P' AND id_order = :id ORDER BY copy_no"),
                                      {{"id", id}});
    QCOMPARE(log.rows, (QVector<QVariantList>{{0, "journal", "ivanova", at, expected}, {1, "journal", "ivanova", at, expected}}));
    QVERIFY_THROWS_EXCEPTION(DbError, cashier->select(call, {{"id", 99999999}}));
}

void TestSchema::directChangesAreInTheHistory_data()
{
    backendRows();
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("pg") << QStringLiteral("pg");
}

void TestSchema::directChangesAreInTheHistory_impl()
{
    QFETCH(QString, backend);
    if (!openFresh(backend))
        return;
    const bool pg = backend == QLatin1String("pg");
    std::unique_ptr<Connection> cashier = pg ? asCashier(demoCashiers().first()) : nullptr;
    Connection& writer = pg ? *cashier : *m_c;
    const int payment = m_c->scalar(QStringLiteral("SELECT MIN(id_payment) FROM payment")).toInt();
    const double before = m_c->scalar(QStringLiteral("SELECT p102 FROM payment WHERE id_payment = %1").arg(payment)).toDouble();
    writer.exec(QStringLiteral("UPDATE payment SET p102 = p102 + 1 WHERE id_payment = %1").arg(payment));
    // Deleted as the program deletes: a cashier's role through the server.
    writer.deleteRow(QStringLiteral("T_ResidentSettlings"), QStringLiteral("id_ResidentSettling"), 1);
    const QString json = pg ? QStringLiteral("CAST(%1 AS text)") : QStringLiteral("%1");
    const ResultSet r = m_c->select(QStringLiteral("SELECT table_name, row_id, operation, %1, %2, sql_role, tx_id "
                                                   "FROM ZKR_RowHistory ORDER BY id_row_history DESC LIMIT 2")
                                        .arg(json.arg(QStringLiteral("old_row")), json.arg(QStringLiteral("new_row"))));
    QCOMPARE(r.rows.size(), 2);
    QCOMPARE(r.value(1, 0).toString(), QStringLiteral("payment"));
    QCOMPARE(r.value(1, 1).toInt(), payment);
    QCOMPARE(r.value(1, 2).toString(), QStringLiteral("UPDATE"));
    const auto oldRow = QJsonDocument::fromJson(r.value(1, 3).toString().toUtf8()).object();
    const auto newRow = QJsonDocument::fromJson(r.value(1, 4).toString().toUtf8()).object();
    QCOMPARE(oldRow.value(QStringLiteral("p102")).toDouble(), before);
    QCOMPARE(newRow.value(QStringLiteral("p102")).toDouble(), before + 1);
    QCOMPARE(newRow.value(QStringLiteral("id_payment")).toInt(), payment);
    QCOMPARE(r.value(0, 0).toString(), QStringLiteral("t_residentsettlings"));
    QCOMPARE(r.value(0, 2).toString(), QStringLiteral("DELETE"));
    QVERIFY(!r.value(0, 3).toString().isEmpty());
    QVERIFY(r.value(0, 4).isNull());
    if (pg) {
        QCOMPARE(r.value(1, 5).toString(), demoCashiers().first().sqlLogin);
        QVERIFY(!r.value(1, 6).isNull());
        QVERIFY(r.value(0, 6).toLongLong() != r.value(1, 6).toLongLong()); // two transactions
        QVERIFY(m_c->scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());
    } else {
        // Not even the file's own connection rewrites the history.
        QVERIFY_THROWS_EXCEPTION(DbError, m_c->exec(QStringLiteral("DELETE FROM ZKR_RowHistory")));
        QVERIFY_THROWS_EXCEPTION(DbError, m_c->exec(QStringLiteral("UPDATE ZKR_RowHistory SET new_row = NULL")));
    }
}

// Closes desk `kassa` on `day` and on the days after until a seal covers
// every row written so far: a seal leaves out transactions still open
// anywhere in the cluster, other tests' too, and a later close takes them
// in. Answers the last seal's last row.
static qint64 sealEverything(Connection& c, int kassa, QDate day)
{
    QDeadlineTimer deadline(30000);
    for (;; day = day.addDays(1)) {
        c.exec(QStringLiteral("INSERT INTO zkr_cashday (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, "
                              "closing, receipt_count, expense_count, counted, variance, row_hash, history_last_id, "
                              "history_head) VALUES (:k, :d, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 'x', 1, 'forged')"),
               {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}});
        const ResultSet r = c.select(QStringLiteral(
            "SELECT c.history_last_id, c.history_xmin > COALESCE((SELECT max(tx_id) FROM zkr_rowhistory), 0) "
            "FROM zkr_cashday c WHERE c.id_kassa = :k AND c.cash_date = :d"),
            {{QStringLiteral("k"), kassa}, {QStringLiteral("d"), day}});
        if (r.value(0, 1).toBool() || deadline.hasExpired())
            return r.value(0, 0).toLongLong();
        QThread::msleep(100);
    }
}

void TestSchema::tamperedHistoryIsFound_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("atRow");   // found at the row itself, else at the seal over it
    QTest::addColumn<bool>("inLater"); // the row lies under the later of two chained seals
    const struct {
        const char* name;
        const char* sql;
        bool atRow;
    } cases[] = {
        {"row altered", "UPDATE zkr_rowhistory SET new_row = jsonb_set(new_row, '{p102}', '1') WHERE id_row_history = %1", true},
        {"author altered", "UPDATE zkr_rowhistory SET sql_role = 'zkr_petrov' WHERE id_row_history = %1", true},
        {"row altered with its hash",
         "UPDATE zkr_rowhistory h SET sql_role = 'zkr_petrov', row_hash = zkr_history_digest((h.id_row_history, h.table_name, "
         "h.row_id, h.operation, h.old_row, h.new_row, 'zkr_petrov', h.changed_at, h.tx_id, NULL)::zkr_rowhistory) "
         "WHERE id_row_history = %1",
         false},
        {"row deleted", "DELETE FROM zkr_rowhistory WHERE id_row_history = %1", false},
        {"tail up to the seal deleted", "DELETE FROM zkr_rowhistory WHERE id_row_history >= %1", false},
    };
    for (const auto& c : cases) {
        QTest::newRow((QByteArray(c.name) + " under the first seal").constData()) << c.sql << c.atRow << false;
        QTest::newRow((QByteArray(c.name) + " under the later seal").constData()) << c.sql << c.atRow << true;
    }
}

void TestSchema::tamperedHistoryIsFound_impl()
{
    QFETCH(QString, sql);
    QFETCH(bool, atRow);
    QFETCH(bool, inLater);
    if (!openFresh(QStringLiteral("pg")))
        return;
    // A close seals the history; the server fills the seal whatever is sent.
    const qint64 first = sealEverything(*m_c, 1, QDate(2026, 12, 1));
    // A later seal chains to the one before and adds only what came since.
    for (int i = 0; i < 60; ++i)
        m_c->exec(QStringLiteral("UPDATE payment SET p102 = p102 + 1 WHERE id_payment = (SELECT MIN(id_payment) FROM payment)"));
    const qint64 later = sealEverything(*m_c, 2, QDate(2026, 12, 1));
    QVERIFY(later >= first + 60);
    QVERIFY(m_c->scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());
    const ResultSet heads = m_c->select(QStringLiteral("SELECT history_head FROM zkr_cashday ORDER BY history_last_id, "
                                                       "id_cash_day"));
    const QString lastHead = heads.value(int(heads.rows.size()) - 1, 0).toString();
    QCOMPARE(lastHead.size(), 64);
    QVERIFY(lastHead != heads.value(0, 0).toString());

    const qint64 sealed = inLater ? later : first;
    const qint64 mid = m_c->scalar(QStringLiteral("SELECT id_row_history FROM zkr_rowhistory WHERE table_name = 'payment' "
                                                  "AND id_row_history <= %1 ORDER BY id_row_history DESC OFFSET 50 LIMIT 1")
                                       .arg(sealed)).toLongLong();
    QVERIFY(mid > (inLater ? first : 0));
    // The earliest seal over what is changed: over the row itself, or for a
    // removed tail over any row of it.
    const bool tail = sql.contains(QLatin1String(">="));
    const qint64 over = m_c->scalar(QStringLiteral("SELECT min(c.history_last_id) FROM zkr_cashday c WHERE c.history_last_id >= %1 "
                                                   "AND (%2 OR c.history_xmin > (SELECT COALESCE(tx_id, 0) FROM zkr_rowhistory "
                                                   "WHERE id_row_history = %1))")
                                        .arg(mid).arg(tail ? QStringLiteral("true") : QStringLiteral("false"))).toLongLong();
    QVERIFY(over > 0 && over <= sealed);
    m_c->exec(sql.arg(mid));
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT zkr_verify_history()")).toLongLong(), atRow ? mid : over);
}

// No lock a session holds, nor its open transaction, keeps another desk from
// writing: the history takes no lock of its own. lock_timeout only turns a
// wait into an error instead of a hung test.
void TestSchema::otherDesksWriteWhileOneWaits_data()
{
    QTest::addColumn<QString>("hold");
    // Held by the administrator: a cashier may take no advisory lock at all
    // (tst_roles_pg).
    QTest::newRow("the old history lock") << "SELECT pg_advisory_lock(hashtext('zkr_rowhistory'))";
    QTest::newRow("an open payment change of desk 1")
        << "UPDATE payment SET p102 = p102 + 1 WHERE id_payment = (SELECT MIN(id_payment) FROM payment WHERE id_kassa = 1)";
}

void TestSchema::otherDesksWriteWhileOneWaits_impl()
{
    QFETCH(QString, hold);
    if (!openFresh(QStringLiteral("pg")))
        return;
    const auto& all = demoCashiers();
    const auto desk2 = std::find_if(all.begin(), all.end(), [](const DemoCashier& k) { return k.kassa == 2 && k.visible; });
    QVERIFY(desk2 != all.end());
    std::unique_ptr<Connection> holder;
    if (hold.contains(QLatin1String("pg_advisory"))) {
        holder = std::make_unique<Connection>();
        holder->open(m_c->info());
    } else {
        holder = asCashier(all.first());
    }
    auto writer = asCashier(*desk2);
    holder->exec(QStringLiteral("BEGIN"));
    holder->exec(hold);
    writer->exec(QStringLiteral("SET lock_timeout = '20s'"));
    const qint64 before = m_c->scalar(QStringLiteral("SELECT MAX(id_row_history) FROM zkr_rowhistory")).toLongLong();
    const qint64 id = writer->insert(QStringLiteral("payment"),
                                     {{"id_kassa", 2}, {"p102", 10.0}, {"p103", QDateTime(QDate(2026, 12, 21), QTime(10, 0))},
                                      {"id_v_opl", 1}, {"p104", 902}, {"ZKR_USER", desk2->login}},
                                     QStringLiteral("id_payment"));
    // Committed and in the history while the other session still holds on.
    QCOMPARE(m_c->scalar(QStringLiteral("SELECT COUNT(*) FROM zkr_rowhistory WHERE table_name = 'payment' AND row_id = %1 "
                                        "AND id_row_history > %2").arg(id).arg(before)).toInt(), 1);
    // A close made now seals only what had ended: the open change comes later.
    m_c->exec(QStringLiteral("INSERT INTO zkr_cashday (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, "
                             "closing, receipt_count, expense_count, counted, variance, row_hash) "
                             "VALUES (2, '2026-12-22', 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 'x')"));
    holder->exec(QStringLiteral("COMMIT"));
    QVERIFY(m_c->scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());
    // A later close takes in what the first left out as still open, though
    // it lies before the first seal's last row.
    const qint64 firstLast = m_c->scalar(QStringLiteral("SELECT history_last_id FROM zkr_cashday WHERE id_kassa = 2 "
                                                        "AND cash_date = '2026-12-22'")).toLongLong();
    sealEverything(*m_c, 2, QDate(2026, 12, 23));
    QVERIFY(m_c->scalar(QStringLiteral("SELECT zkr_verify_history()")).isNull());
    if (!hold.contains(QLatin1String("pg_advisory"))) {
        const qint64 open = m_c->scalar(QStringLiteral("SELECT id_row_history FROM zkr_rowhistory WHERE table_name = 'payment' "
                                                       "AND id_row_history > %1 AND row_id = (SELECT MIN(id_payment) FROM "
                                                       "payment WHERE id_kassa = 1)").arg(before)).toLongLong();
        QVERIFY(open > 0);
        // Under the seal that took it in: removing it breaks that one.
        const qint64 takenIn = m_c->scalar(QStringLiteral("SELECT min(history_last_id) FROM zkr_cashday "
                                                          "WHERE history_xmin > (SELECT tx_id FROM zkr_rowhistory "
                                                          "WHERE id_row_history = %1)").arg(open)).toLongLong();
        QVERIFY(takenIn >= open);
        if (open < firstLast) // the usual case: left out by the first seal, though below its last row
            QVERIFY(takenIn > firstLast);
        m_c->exec(QStringLiteral("DELETE FROM zkr_rowhistory WHERE id_row_history = %1").arg(open));
        QCOMPARE(m_c->scalar(QStringLiteral("SELECT zkr_verify_history()")).toLongLong(), takenIn);
    }
}

void TestSchema::declaredLengthsHold_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("length");
    for (const char* b : {"sqlite", "pg"}) {
        const QString be = QString::fromLatin1(b);
        QTest::addRow("%s payer", b) << be << "payment" << "dopol" << 100;
        QTest::addRow("%s target name", b) << be << "uslugi" << "uslugi" << 80;
        // The quotes belong to the column value because it is put straight into the INSERT, where
        // a bare hyphen would be read as a minus.
        QTest::addRow("%s faculty name", b) << be << "faculty" << "\"p23-1\"" << 100;
    }
}

// The longest text fits, one character more is refused, counted in characters.
void TestSchema::declaredLengthsHold_impl()
{
    QFETCH(QString, backend);
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(int, length);
    if (!openFresh(backend))
        return;
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (:v)").arg(table, column);
    // Each of these Cyrillic letters takes two bytes in UTF-8, so 100 of them are 200 bytes. A
    // limit counted in bytes would refuse this text.
    ZKR_VERIFY_DB(m_c->exec(sql, {{"v", QString(length, QChar(0x0416))}}));
    // 101 plain letters for a limit of 100. They take fewer bytes than the text just accepted, so
    // only the number of characters can be the reason for the refusal.
    QVERIFY_THROWS_EXCEPTION(DbError, m_c->exec(sql, {{"v", QString(length + 1, QLatin1Char('a'))}}));
}

void TestSchema::sqliteScriptLoadsIntoEmptyFile() { guarded([this] { sqliteScriptLoadsIntoEmptyFile_impl(); }); }
void TestSchema::postgresScriptLoadsIntoEmptyDatabase() { guarded([this] { postgresScriptLoadsIntoEmptyDatabase_impl(); }); }
void TestSchema::catalogues() { guarded([this] { catalogues_impl(); }); }
void TestSchema::viewColumns() { guarded([this] { viewColumns_impl(); }); }
void TestSchema::demoIsConsistent() { guarded([this] { demoIsConsistent_impl(); }); }
void TestSchema::studyPeriodSums() { guarded([this] { studyPeriodSums_impl(); }); }
void TestSchema::getUser() { guarded([this] { getUser_impl(); }); }
void TestSchema::passwordAgeAcrossTheNewYear() { guarded([this] { passwordAgeAcrossTheNewYear_impl(); }); }
void TestSchema::newPasswordReplacesOld() { guarded([this] { newPasswordReplacesOld_impl(); }); }
void TestSchema::loginLockOut() { guarded([this] { loginLockOut_impl(); }); }
void TestSchema::loginSettingsAreData() { guarded([this] { loginSettingsAreData_impl(); }); }
void TestSchema::searchesUseIndexes() { guarded([this] { searchesUseIndexes_impl(); }); }
void TestSchema::getNum() { guarded([this] { getNum_impl(); }); }
void TestSchema::getThreeNums() { guarded([this] { getThreeNums_impl(); }); }
void TestSchema::doAutoRecepted() { guarded([this] { doAutoRecepted_impl(); }); }
void TestSchema::pgTechnicalRoleRunsOnlyGetUser() { guarded([this] { pgTechnicalRoleRunsOnlyGetUser_impl(); }); }
void TestSchema::mssqlCallsMatchProcedures() { guarded([this] { mssqlCallsMatchProcedures_impl(); }); }
void TestSchema::cashierIsRefused() { guarded([this] { cashierIsRefused_impl(); }); }
void TestSchema::auditRowIsSignedByTheServer() { guarded([this] { auditRowIsSignedByTheServer_impl(); }); }
void TestSchema::printIsRecordedByTheServer() { guarded([this] { printIsRecordedByTheServer_impl(); }); }
void TestSchema::cashierCannotSetTheServerClock() { guarded([this] { cashierCannotSetTheServerClock_impl(); }); }
void TestSchema::ordersAreSignedByTheServer() { guarded([this] { ordersAreSignedByTheServer_impl(); }); }
void TestSchema::terminalRightOnTheServer() { guarded([this] { terminalRightOnTheServer_impl(); }); }
void TestSchema::moneyIsPositive() { guarded([this] { moneyIsPositive_impl(); }); }
void TestSchema::directChangesAreInTheHistory() { guarded([this] { directChangesAreInTheHistory_impl(); }); }
void TestSchema::tamperedHistoryIsFound() { guarded([this] { tamperedHistoryIsFound_impl(); }); }
void TestSchema::otherDesksWriteWhileOneWaits() { guarded([this] { otherDesksWriteWhileOneWaits_impl(); }); }
void TestSchema::declaredLengthsHold() { guarded([this] { declaredLengthsHold_impl(); }); }

// Starts the cases under a QCoreApplication, since nothing here needs a display. The class with
// Q_OBJECT is defined in a .cpp, so its moc output has to be included at the end, after the class.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
