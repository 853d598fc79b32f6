#include "CheckListBox.h"
#include "Clock.h"
#include "DM_Smeta.h"
#include "DataGrid.h"
#include "DbControls.h"
#include "GroupHeaderView.h"
#include "ErrorGuard.h"
#include "Host.h"
#include "LookupBox.h"
#include "ModalRunner.h"
#include "Navigator.h"
#include "Prompter.h"
#include "ReportPreview.h"
#include "SpecialPayment.h"
#include "StudentCard.h"
#include "PaymentTransfer.h"
#include "TransferEdit.h"
#include "GroupSpecialPayment.h"
#include "DormitoryDates.h"
#include "TestSupport.h"
#include "WidgetGuard.h"

#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

using testsupport::addBackendRows;
using testsupport::typeText;

// The row is looked up first, so a key that is not in the list gives false and the box keeps its
// choice. Helpers that return a value use this function directly.
bool pick(LookupBox* box, const QVariant& key)
{
    const int row = box->listModel()->rowOfKey(key);
    if (row < 0)
        return false;
    box->choose(row);
    return true;
}

// QVERIFY2 normally leaves the calling function with a plain return, so PICK fits only in
// functions that return void. `key` is written twice in the expansion, so pass a value without
// side effects.
#define PICK(box, key) QVERIFY2(pick(box, key), qPrintable(QStringLiteral("no item %1 in %2").arg(QVariant(key).toString(), (box)->objectName())))

// visualRect works in viewport coordinates, so the clicks made with this point must go to
// g->viewport() and not to the grid itself.
QPoint cellCenter(DataGrid* g, int row, const QString& field)
{
    return g->visualRect(g->model()->index(row, g->columnOfField(field))).center();
}

// The tests append the sum of the whole payment, as in "10000 сом", and not the part of it that is
// still free.
const QString kOver = QStringLiteral("Переводимая сумма превышает исходную сумму денег! Общая сумма оплаты составляет ");

// The data module on a fresh demo database with cashier `login` of cash
// desk 1, the seams scripted, and the card opened on chosen students.
class Env {
public:
    // The default time matters: groupCascade expects the list of years to lie around 2024.
    explicit Env(const QString& backend, const QString& login = QStringLiteral("ivanova"),
                 const QDateTime& now = QDateTime(QDate(2024, 10, 7), QTime(11, 30)))
        : clock(now)
    {
        // The guard is set before the data module and the windows exist, and the destructor takes
        // it away after the card and the module are gone.
        widgetguard::setGuard(guard);
        dm = std::make_unique<TDM_Smeta>();
        // The global is a plain pointer and dm stays the owner. It has to be set before a window
        // is built, because TForm12 and TForm24 are created without being handed a data module.
        DM_Smeta = dm.get();
        dm->MainWindow = &session;
        // Given to the connection before it opens, so it runs on the test clock from the start.
        dm->ADOCon->setClock([] { return Clock::instance().now(); });
        // A backend name other than "pgsql" means SQLite. A new database per Env lets the tests
        // delete and change rows without disturbing one another.
        dm->ADOCon->open(backend == QLatin1String("pgsql") ? testsupport::pgFreshDatabase()
                                                          : testsupport::sqliteInfo(testsupport::freshDemoDir()));
        fixtureDb = testsupport::fixtureConnection(*dm->ADOCon);
        // Must follow the opening of the connection, because setUser looks up the id of the login
        // with a query.
        setUser(login);
        dm->CurrentKassaId = 1;
    }
    // The card goes before the data module whose datasets it shows, and DM_Smeta is cleared after
    // both, so code that runs during their destruction still finds the pointer set. A window held
    // by a test is declared after its Env and is therefore destroyed earlier still.
    ~Env()
    {
        card.reset();
        dm.reset();
        DM_Smeta = nullptr;
        widgetguard::setGuard({});
    }
    // The login and the id have to change together: the tests filter payments by the id, while
    // dormitory rows are signed with the login.
    void setUser(const QString& login)
    {
        session.CurrentLogin = login;
        session.CurrentUserId = con().scalar(QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = :l"),
                                             {{QStringLiteral("l"), login}}).toInt();
    }
    // SQL of the tests goes through the separate fixture connection if there is one, otherwise
    // through the data module's own connection.
    Connection& con() { return fixtureDb ? *fixtureDb : *dm->ADOCon; }
    QVariant scalar(const QString& sql) { return con().scalar(sql); }
    bool postgres() const { return dm->ADOCon->dialect().backend() == Backend::PostgreSQL; }

    // What the name search does before it shows the card.
    void openCard(const QString& ids, CardMode mode = CardMode::Student)
    {
        // On a second call the new card is built before the assignment destroys the old one, so
        // both exist for a moment.
        card = std::make_unique<TForm12>();
        card->setMode(mode);
        // Closed first because a test may open the card twice, and the dataset would then still
        // hold the rows of the previous query.
        dm->ADOQ_Lookup->close();
        // `ids` is pasted into the IN list as it stands, so it may be a single id, several
        // separated by commas, or -1 for a card without a person.
        dm->ADOQ_Lookup->setSql(QStringLiteral("SELECT * FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 AND id_student IN (") + ids +
                                QStringLiteral(") ORDER BY id_student"));
        dm->ADOQ_Lookup->open();
        dm->ADOQ_Payment1VAfterScroll(*dm->ADOQ_Payment1V);
        card->show();
    }

    // Members are destroyed from the bottom up, so the clock and the scripted seams outlive the
    // data module and the card. Keep them above dm and card.
    FakeClock clock;
    FakeHost host;
    ScriptedPrompter prompter;
    ScriptedModalRunner runner;
    SessionHolder session;
    std::unique_ptr<TDM_Smeta> dm;
    std::unique_ptr<Connection> fixtureDb; // see testsupport::fixtureConnection
    std::unique_ptr<TForm12> card;
};

// A student of cash desk 1 with payments, one of them with a real transfer.
int studentWithTransfer(Env& env)
{
    // MIN makes the choice repeatable. The KasFak join keeps payments to faculties of cash desk 1,
    // and the last condition keeps students that the card's own lookup can find. With no match MIN
    // gives NULL and the function returns 0.
    return env.scalar(QStringLiteral("SELECT MIN(p.id_student) FROM PaymentTransfer t JOIN payment p ON p.id_payment = t.id_payment "
                                     "JOIN KasFak k ON k.id_faculty = p.id_faculty AND k.id_kassa = 1 "
                                     "WHERE p.id_student IN (SELECT id_student FROM Lookup_S_FIO_Payment WHERE id_kassa = 1)"))
        .toInt();
}

// One payment of that student made 10000 som with 6000 moved for real and
// 3000 virtually; the card stands on it.
int preparePayment(Env& env, int student)
{
    // The filter on the current user matches the one cardLists expects of the payments grid, so
    // the card can be placed on this payment later. Call this before openCard, or the card will
    // show the old sums.
    const int payment = env.con().scalar(QStringLiteral("SELECT MIN(id_payment) FROM Payment2V WHERE id_student = :s AND id_ZKR_user = :u"),
                                         {{QStringLiteral("s"), student}, {QStringLiteral("u"), env.session.CurrentUserId}}).toInt();
    // Demo transfers of this payment are removed from both tables, so the sums below are the only
    // ones that count.
    for (const QString& t : {QStringLiteral("PaymentTransfer"), QStringLiteral("PaymentTransfer_Virtual")})
        env.con().exec(QStringLiteral("DELETE FROM ") + t + QStringLiteral(" WHERE id_payment = ") + QString::number(payment));
    env.con().exec(QStringLiteral("UPDATE payment SET p102 = 10000 WHERE id_payment = ") + QString::number(payment));
    // The two real rows make 4000 + 2000 = 6000, and the virtual one below adds 3000, which leaves
    // 10000 - 6000 - 3000 = 1000 free. The rows name no target group yet; changeTransfer fills
    // that in for itself.
    env.con().exec(QStringLiteral("INSERT INTO PaymentTransfer (id_payment, p102NewSpec, id_v_opl) VALUES (:p, 4000, 1)"), {{QStringLiteral("p"), payment}});
    env.con().exec(QStringLiteral("INSERT INTO PaymentTransfer (id_payment, p102NewSpec, id_v_opl) VALUES (:p, 2000, 1)"), {{QStringLiteral("p"), payment}});
    env.con().exec(QStringLiteral("INSERT INTO PaymentTransfer_Virtual (id_payment, p102NewSpec, id_v_opl, ondate) VALUES (:p, 3000, 1, :d)"),
                   {{QStringLiteral("p"), payment}, {QStringLiteral("d"), QDateTime(QDate(2024, 9, 1), QTime(0, 0))}});
    return payment;
}

// A transfer target that exists: a group of a speciality with its year and course.
struct Target {
    // The zeros remain when the demo data has no suitable group.
    int year = 0, rate = 0, speciality = 0, group = 0, vopl = 0;
};

Target someTarget(Env& env)
{
    // The group must have both a speciality in g_s and a year with a course in g_r_y, and the
    // speciality must belong to a faculty of cash desk 1. The sorting makes the first row, which
    // is the one used, the same on both backends.
    const ResultSet r = env.con().select(QStringLiteral(
        "SELECT g_r_y.id_a_year, g_r_y.id_rate, g_s.id_speciality, g_s.id_group FROM g_s JOIN g_r_y ON g_r_y.id_group = g_s.id_group "
        "WHERE g_s.id_speciality IN (SELECT id_speciality FROM specialityRR JOIN KasFak ON KasFak.id_faculty = specialityRR.id_faculty "
        "WHERE KasFak.id_kassa = 1) ORDER BY g_s.id_group, g_r_y.id_a_year"));
    Target t;
    if (r.rows.isEmpty())
        return t;
    t.year = r.value(0, 0).toInt();
    t.rate = r.value(0, 1).toInt();
    t.speciality = r.value(0, 2).toInt();
    t.group = r.value(0, 3).toInt();
    // The type of payment does not depend on the group, so it comes from its own query: the
    // smallest id among the visible ones.
    t.vopl = env.scalar(QStringLiteral("SELECT MIN(id_v_opl) FROM v_opl WHERE visible = 1")).toInt();
    return t;
}

} // namespace

class TestCard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { if (testsupport::cashierRun()) ZKR_SKIP_WITHOUT_POSTGRES(); }
    void cardLists_data();
    void cardLists();
    void cardModes();
    void runAndChoose();
    void drawing();
    void transferButtonEnabling();
    void reportLinks();
    void transferLimit_data();
    void transferLimit();
    void transferRows_data();
    void transferRows();
    void transferIncomplete();
    void amountFilter_data();
    void amountFilter();
    void changeTransfer_data();
    void changeTransfer();
    void privilegeLimits_data();
    void privilegeLimits();
    void privilegeSaveAndRemove_data();
    void privilegeSaveAndRemove();
    void privilegeCloseDrops();
    void groupPrivilege_data();
    void groupPrivilege();
    void groupPrivilegeLimits_data();
    void groupPrivilegeLimits();
    void groupCascade();
    void dormitory_data();
    void dormitory();
    void dormitoryNobody();
    void dormitoryRefusedDateStays();
};

// ------------------------------------------------------------------ the card

void TestCard::cardLists_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("switch54");
    // The lambda gets the backend name `b` for Env and a label `p` for the row title. It adds two
    // rows per call, so both values of the switch are tried on that backend.
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: row 54 is 1").arg(QLatin1String(p)))) << b << 1;
        QTest::newRow(qPrintable(QStringLiteral("%1: row 54 is 0").arg(QLatin1String(p)))) << b << 0;
    });
}

void TestCard::cardLists()
{
    QFETCH(QString, backend);
    QFETCH(int, switch54);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    // Written before the card opens. The value decides whether DBGridEh5 and SpeedButton1111 are
    // visible, as checked further down.
    env.con().exec(QStringLiteral("UPDATE VuzDefaults SET id_field = :v WHERE id_vuz_defaults = 54"), {{QStringLiteral("v"), switch54}});
    const int student = studentWithTransfer(env);
    QVERIFY(student > 0);
    // Sets the same value on all movement rows of the student, so Label2 must read "Контракт"
    // whichever study year the card stands on.
    env.con().exec(QStringLiteral("UPDATE movement_t SET id_bk = 2 WHERE id_student = ") + QString::number(student));
    ZKR_VERIFY_DB(env.openCard(QString::number(student)));
    TForm12& c = *env.card;
    QCOMPARE(c.windowTitle(), QStringLiteral("Карточка студента"));
    QCOMPARE(c.DBGridEh1->model()->rowCount(), 1);
    QCOMPARE(c.DBGridEh1->columnTitle(QStringLiteral("s_fio")), QStringLiteral("ФИО"));
    QCOMPARE(c.DBGridEh2->columnTitle(QStringLiteral("p25_2")), QStringLiteral("Специальность "));
    // The list comparison also fixes the order of the columns, not just their presence.
    QCOMPARE(c.DBGridEh3->columnFields(),
             (QStringList{"p20", "p22", "p32", "p106", "sum_opl", "ost_sum", "p25_2"}));
    QCOMPARE(c.Label2->text(), QStringLiteral("Контракт"));
    // The expected number is counted straight from the view with the student and the cashier as
    // filters. A card that forgot one of the two could show more rows than this.
    const int years = env.con().scalar(QStringLiteral("SELECT COUNT(*) FROM Payment1V WHERE id_student = :s AND id_ZKR_user = :u"),
                                       {{QStringLiteral("s"), student}, {QStringLiteral("u"), env.session.CurrentUserId}}).toInt();
    QCOMPARE(c.DBGridEh3->model()->rowCount(), years);
    const int payments = env.con().scalar(QStringLiteral("SELECT COUNT(*) FROM Payment2V WHERE id_student = :s AND id_ZKR_user = :u"),
                                          {{QStringLiteral("s"), student}, {QStringLiteral("u"), env.session.CurrentUserId}}).toInt();
    // With no payments at all the next comparison would also hold for an empty grid and prove
    // nothing.
    QVERIFY(payments > 0);
    QCOMPARE(c.DBGridEh2->model()->rowCount(), payments);
    // isVisible is true only for a widget whose window is shown as well, so these checks depend on
    // openCard having called show.
    QCOMPARE(c.DBGridEh5->isVisible(), switch54 == 1);
    QCOMPARE(c.SpeedButton1111->isVisible(), switch54 == 1);
    // The button waits for a click in the payments grid; transferButtonEnabling follows it through
    // the grids.
    QVERIFY(!c.SpeedButton3->isEnabled());
    QVERIFY(c.BitBtn1->isEnabled());
    // Every title shows whole.
    for (DataGrid* g : {c.DBGridEh1, c.DBGridEh2, c.DBGridEh3, c.DBGridEh4}) {
        GroupHeaderView* header = g->groupHeader();
        for (const QString& field : g->columnFields()) {
            const int col = g->columnOfField(field);
            // The column must be strictly wider than its title in the header's own font. The title
            // is trimmed because some captions, such as "Специальность ", end in a space that
            // needs no room.
            QVERIFY2(g->columnWidth(col) > header->fontMetrics().horizontalAdvance(header->subCaption(col).trimmed()),
                     qPrintable(g->objectName() + QLatin1Char('.') + field));
        }
    }
}

void TestCard::cardModes()
{
    Env env(QStringLiteral("sqlite"));
    // `print` stands for both SpeedButton2 and SpeedButton5, `special` for SpeedButton4 and
    // `contract` for Label3. The applicant is the only case with the contract label, and the
    // listener has none of the three.
    const struct {
        CardMode mode;
        bool print, special, contract;
    } cases[] = {{CardMode::Student, true, true, false}, {CardMode::Applicant, true, true, true}, {CardMode::Listener, false, false, false}};
    for (const auto& k : cases) {
        // No person is loaded here, so what shows depends on the mode alone. The card lives for
        // one pass of the loop, and the next one has to register itself again.
        TForm12 c;
        c.setMode(k.mode);
        c.show();
        QCOMPARE(c.RightPanel->isVisible(), k.mode == CardMode::Student);
        QCOMPARE(c.SpeedButton2->isVisible(), k.print);
        QCOMPARE(c.SpeedButton5->isVisible(), k.print);
        QCOMPARE(c.SpeedButton4->isVisible(), k.special);
        QCOMPARE(c.Label3->isVisible(), k.contract);
        // Without the right panel the card has a fixed width of 507 pixels; the width in student
        // mode is not checked.
        if (k.mode != CardMode::Student)
            QCOMPARE(c.width(), 507);
        // The data module keeps a pointer to the StudentCardHooks base, and the cast gives
        // QCOMPARE two operands of the same type.
        QCOMPARE(env.dm->Card, static_cast<StudentCardHooks*>(&c));
    }
    // The last card is destroyed by now. If it had left its pointer behind, the data module would
    // call into a dead window.
    QVERIFY(env.dm->Card == nullptr);
}

void TestCard::runAndChoose()
{
    Env env(QStringLiteral("sqlite"));
    const int student = studentWithTransfer(env);
    // The query is only set, not opened, because runStudentCard is expected to load it. The clicks
    // below aim at row 1, so `student` has to differ from 60 or the list would have a single row.
    env.dm->ADOQ_Lookup->setSql(QStringLiteral("SELECT * FROM Lookup_S_FIO_Payment WHERE id_kassa = 1 AND id_student IN (60, ") +
                                QString::number(student) + QStringLiteral(") ORDER BY id_student"));
    QString funding;
    // The callback runs while the card is open modally. It returns Rejected, yet the test expects
    // Accepted, so the double click itself must have closed the card with that result.
    env.runner.expect<TForm12>([&](TForm12& c) {
        // Read before the first click, so it belongs to the row the card opens on. Nothing fixes
        // that person's funding, hence the three texts allowed below.
        funding = c.Label2->text();
        // The first click loads the person's lists (the labels may move the grid).
        QTest::mouseClick(c.DBGridEh1->viewport(), Qt::LeftButton, {}, cellCenter(c.DBGridEh1, 1, QStringLiteral("s_fio")));
        // Lets a pending change of layout happen, so the next cellCenter measures the grid where
        // it stands now and the double click hits the intended row.
        QCoreApplication::processEvents();
        QTest::mouseDClick(c.DBGridEh1->viewport(), Qt::LeftButton, {}, cellCenter(c.DBGridEh1, 1, QStringLiteral("s_fio")));
        return int(QDialog::Rejected);
    });
    int result = 0;
    ZKR_VERIFY_DB(result = runStudentCard(CardMode::Student));
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(funding == QStringLiteral("Бюджет") || funding == QStringLiteral("Контракт") || funding == QStringLiteral("***"));
    // The chosen rows stay for the main window to take over.
    QVERIFY(env.dm->ADOQ_Lookup->isActive());
    // Row 1 holds the greater of the two ids: with student 75 the list is 60, 75 and the expected
    // id is 75.
    const int second = std::max(60, student);   // the list is ordered by key
    QCOMPARE((*env.dm->ADOQ_Lookup)[QStringLiteral("id_student")].asInteger(), second);
    QCOMPARE((*env.dm->ADOQ_Payment1V)[QStringLiteral("id_student")].asInteger(), second);
    QVERIFY(env.dm->Card == nullptr);
}

void TestCard::drawing()
{
    Env env(QStringLiteral("sqlite"));
    const int student = studentWithTransfer(env);
    // A privilege on the first study year; the student left the group of the second one.
    env.openCard(QString::number(student));
    // The reference stays valid when openCard replaces the card, because the dataset belongs to
    // the data module.
    Dataset& years = *env.dm->ADOQ_Payment1V;
    QVERIFY(years.recordCount() >= 1);
    years.first();
    const int privGroup = years[QStringLiteral("id_group")].asInteger();
    const int privRate = years[QStringLiteral("id_rate")].asInteger();
    // The privilege is given to one pair of group and course, that is, to the study year the
    // dataset stands on.
    env.con().exec(QStringLiteral("UPDATE movement_t SET percent_privilege = 20, priv_var = 0, privilege_coment = 'x' "
                                  "WHERE id_student = :s AND id_group = :g AND id_rate = :r"),
                   {{QStringLiteral("s"), student}, {QStringLiteral("g"), privGroup}, {QStringLiteral("r"), privRate}});
    // The course is missing from this condition, so the leave covers all the student's years in
    // the group, including ones without the privilege. The check of the pink row further down
    // relies on that.
    env.con().exec(QStringLiteral("UPDATE movement_t SET id_leave = 2 WHERE id_student = :s AND id_group = :g"),
                   {{QStringLiteral("s"), student}, {QStringLiteral("g"), privGroup}});
    // Opened a second time because the first card loaded its rows before the two updates.
    env.openCard(QString::number(student));
    TForm12& c = *env.card;
    // Group and course are needed together, since a student can spend several courses in one
    // group. Label1 is expected to follow the row found here.
    QVERIFY(years.locate(QStringLiteral("id_group;id_rate"), {privGroup, privRate}));
    QVERIFY(c.Label1->text().startsWith(QStringLiteral("Студент \"")));
    QVERIFY(c.Label1->text().endsWith(QStringLiteral("\" ушёл с группы \"") + years[QStringLiteral("p20")].asString() + QStringLiteral("\".")));
    // recNo counts from 0 in this code, so it can serve directly as the grid row.
    const int row = years.recNo();
    // The drawing handler is called directly with an empty style option. What it changes in the
    // font and the brush is its whole result, so no painting is needed.
    QStyleOptionViewItem o;
    c.DBGridEh3DrawColumnCell(row, QStringLiteral("p20"), o);
    // This row has the privilege, belongs to a left group and is the current one. The font turns
    // bold, and the selection colour wins over the pink that a left group gets.
    QVERIFY(o.font.bold());
    QCOMPARE(o.backgroundBrush.color(), QColor(129, 187, 252));   // selected
    // Any second row will do: row 1 if the current one is 0, otherwise row 0. With a single study
    // year `other` is -1 and the pink check is left out.
    const int other = years.recordCount() > 1 ? (row == 0 ? 1 : 0) : -1;
    if (other >= 0 && years.valueAt(other, QStringLiteral("id_group")).toInt() == privGroup) {
        QStyleOptionViewItem o2;
        c.DBGridEh3DrawColumnCell(other, QStringLiteral("p20"), o2);
        QCOMPARE(o2.backgroundBrush.color(), QColor(255, 230, 230));
    }

    // Payments: the first column of a payment with a transfer is money green.
    Dataset& pays = *env.dm->ADOQ_Payment2V;
    int moved = -1, plain = -1;
    // The conditional picks the variable that receives r, so each ends up with the last row of its
    // kind, or stays -1 if there is none. An empty SumP102 means nothing was moved out for real.
    for (int r = 0; r < pays.recordCount(); ++r)
        (pays.valueAt(r, QStringLiteral("SumP102")).isNull() ? plain : moved) = r;
    QVERIFY(moved >= 0);
    QStyleOptionViewItem m1, m2;
    c.DBGridEh2DrawColumnCell(moved, QStringLiteral("uslugi"), m1);
    QCOMPARE(m1.backgroundBrush.color(), QColor(192, 220, 192));
    // The green belongs to the first column alone; the amount in the same row must keep an empty
    // brush.
    c.DBGridEh2DrawColumnCell(moved, QStringLiteral("p102"), m2);
    QCOMPARE(m2.backgroundBrush.style(), Qt::NoBrush);
    if (plain >= 0) {
        QStyleOptionViewItem m3;
        c.DBGridEh2DrawColumnCell(plain, QStringLiteral("uslugi"), m3);
        QCOMPARE(m3.backgroundBrush.style(), Qt::NoBrush);
    }
}

void TestCard::transferButtonEnabling()
{
    Env env(QStringLiteral("sqlite"));
    env.openCard(QString::number(studentWithTransfer(env)));
    TForm12& c = *env.card;
    // Clicks the first column of row 0. The enabling of the button depends on which grid was
    // clicked last, not on the row, so the same click serves all three grids.
    auto click = [](DataGrid* g) {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cellCenter(g, 0, g->columnFields().value(0)));
    };
    click(c.DBGridEh2);
    QVERIFY(c.SpeedButton3->isEnabled());
    click(c.DBGridEh3);
    QVERIFY(!c.SpeedButton3->isEnabled());
    click(c.DBGridEh2);
    QVERIFY(c.SpeedButton3->isEnabled());
    click(c.DBGridEh1);
    QVERIFY(!c.SpeedButton3->isEnabled());
    // A double click in the payments opens the transfers of that payment.
    bool opened = false;
    // Queued before the double click, because the window opens and closes inside that event. The
    // flag becomes true only if TForm22 was opened for real transfers.
    env.runner.expect<TForm22>([&](TForm22& f) { opened = !f.VirtualTransfer; return int(QDialog::Rejected); });
    QTest::mouseDClick(c.DBGridEh2->viewport(), Qt::LeftButton, {}, cellCenter(c.DBGridEh2, 0, QStringLiteral("uslugi")));
    QVERIFY(opened);
}

void TestCard::reportLinks()
{
    Env env(QStringLiteral("sqlite"));
    // The card takes the report server's address from this row, so it is set before the card
    // opens.
    env.con().exec(QStringLiteral("UPDATE VuzDefaults SET n_field = 'http://rs.example.kg' WHERE id_vuz_defaults = 22"));
    env.openCard(QStringLiteral("60"), CardMode::Applicant);
    // The contract report has a server of its own, which the card keeps as a property rather than
    // in the table.
    env.card->ContractReportServer = QStringLiteral("http://contracts.local");
    env.card->SpeedButton2->click();
    env.card->SpeedButton5->click();
    QTest::mouseClick(env.card->Label3, Qt::LeftButton);
    QList<QUrl> expected;
    // The addresses stand in the order of the three clicks. fromEncoded takes the text as already
    // encoded, so %2f stays an escaped slash. The contract link passes the person as id_abit, the
    // other two as st.
    for (const char* u : {
                       "http://rs.example.kg/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fuch_kart_o&rs:Command=Render&st=60",
                       "http://rs.example.kg/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fuch_kart_mov&rs:Command=Render&st=60",
                       "http://contracts.local/reportserver/Pages/ReportViewer.aspx?%2fVUZ%2fabit_agreement&rs:Command=Render&id_abit=60"})
        expected << QUrl::fromEncoded(QByteArray(u));
    QCOMPARE(env.host.openedUrls(), expected);
    QVERIFY(env.prompter.messages().isEmpty());
    // Without the report server's address nothing is opened: the card
    // prints its own record card and movement instead.
    env.con().exec(QStringLiteral("UPDATE VuzDefaults SET n_field = NULL WHERE id_vuz_defaults = 22"));
    // This time the person is chosen by having study years in Payment1V, so there is something to
    // print. The card opens in the default student mode.
    env.openCard(env.scalar(QStringLiteral("SELECT MIN(id_student) FROM Payment1V WHERE id_ZKR_user = 1")).toString());
    // Created before the clicks, so that both reports are caught here instead of being shown.
    ScopedCapturingPreview preview;
    env.card->SpeedButton2->click();
    env.card->SpeedButton5->click();
    // The host's list was not cleared, so the number staying at 3 proves that no further address
    // was opened.
    QCOMPARE(env.host.openedUrls().size(), 3);
    QVERIFY2(env.prompter.messages().isEmpty(), qPrintable(env.prompter.texts().join('|')));
    QCOMPARE(preview.reports.size(), 2);
    QCOMPARE(preview.reports[0].element(QStringLiteral("Heading0"))->text(), QStringLiteral("Учетная карточка студента"));
    QCOMPARE(preview.reports[1].element(QStringLiteral("Heading0"))->text(), QStringLiteral("Движение студента"));
}

// ------------------------------------------------------------------ transfers

namespace {
// The transfer window as the card opens it, on the payment `payment`.
std::unique_ptr<TForm22> openTransfers(Env& env, int payment, bool virtualTransfer)
{
    // locate also makes the payment current, and the transfer window works on the current payment.
    // An empty pointer tells the caller that the card does not show it.
    if (!env.dm->ADOQ_Payment2V->locate(QStringLiteral("id_payment"), payment))
        return {};
    auto f = std::make_unique<TForm22>(env.card.get());
    // Set before ActivateTransferPayment, which loads the transfers: after it transferLimit finds
    // the two real rows and not the virtual one.
    f->VirtualTransfer = virtualTransfer;
    f->ActivateTransferPayment();
    f->show();
    return f;
}

bool chooseTarget(TForm22& f, const Target& t)
{
    // The chain stops at the first list without the key, so the lists after it stay without a
    // choice and the caller sees false.
    return pick(f.DBLookupComboBox1, t.year) && pick(f.DBLookupComboBox2, t.rate) &&
           pick(f.DBLookupComboboxEh1, t.speciality) && pick(f.DBLookupComboBox4, t.group) &&
           pick(f.DBLookupComboboxEh2, t.vopl);
}
} // namespace

void TestCard::transferLimit_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("written");
    addBackendRows([](const QString& b, const char* p) {
        // The limit is 10000 - 4000 - 2000 - 3000 = 1000, so virtual transfers use up the payment
        // as well. The amount itself is still allowed, and the second row exceeds it by the
        // smallest step.
        QTest::newRow(qPrintable(QStringLiteral("%1: up to the payment").arg(QLatin1String(p)))) << b << QStringLiteral("1000") << true;
        QTest::newRow(qPrintable(QStringLiteral("%1: a kopeck over").arg(QLatin1String(p)))) << b << QStringLiteral("1000,01") << false;
    });
}

void TestCard::transferLimit()
{
    QFETCH(QString, backend);
    QFETCH(QString, amount);
    QFETCH(bool, written);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const int student = studentWithTransfer(env);
    const int payment = preparePayment(env, student);
    env.openCard(QString::number(student));
    auto f = openTransfers(env, payment, false);
    QVERIFY(f);
    QCOMPARE(env.dm->ADOQ_PayTransfer->recordCount(), 2);
    QVERIFY(chooseTarget(*f, someTarget(env)));
    // The amount can be typed only after the target is chosen; amountFilter, which chooses none,
    // has to enable the field by hand.
    QVERIFY(f->Edit1->isEnabled());
    typeText(f->Edit1, amount);
    QCOMPARE(f->Edit1->text(), amount);
    QVERIFY(f->BitBtn1->isEnabled());
    f->BitBtn1->click();
    const int rows = env.scalar(QStringLiteral("SELECT COUNT(*) FROM PaymentTransfer WHERE id_payment = ") + QString::number(payment)).toInt();
    // Two rows come from preparePayment and the third is the new one.
    QCOMPARE(rows, written ? 3 : 2);
    // The window's dataset must agree with the table in both cases, so a refused row may not
    // linger in the grid.
    QCOMPARE(env.dm->ADOQ_PayTransfer->recordCount(), rows);
    if (written) {
        QVERIFY(env.prompter.messages().isEmpty());
    } else {
        // Comparing the whole list also proves that there was exactly one message. It names the
        // full payment of 10000, although only 1000 was free.
        QCOMPARE(env.prompter.texts(), QStringList{kOver + QStringLiteral("10000 сом")});
        QCOMPARE(env.prompter.last().icon, PromptIcon::None);   // a plain box
    }
}

void TestCard::transferRows_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("virtualTransfer");
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: real").arg(QLatin1String(p)))) << b << false;
        QTest::newRow(qPrintable(QStringLiteral("%1: virtual").arg(QLatin1String(p)))) << b << true;
    });
}

void TestCard::transferRows()
{
    QFETCH(QString, backend);
    QFETCH(bool, virtualTransfer);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const int student = studentWithTransfer(env);
    const int payment = preparePayment(env, student);
    env.openCard(QString::number(student));
    // The card stands on another payment and study year than the first ones.
    Dataset& years = *env.dm->ADOQ_Payment1V;
    years.first();
    // The values are copied out now, because the dataset may move or reload while the transfer
    // window is open.
    const QVariant yearGroup = years[QStringLiteral("id_group")].value(), yearRate = years[QStringLiteral("id_rate")].value();
    auto f = openTransfers(env, payment, virtualTransfer);
    QVERIFY(f);
    QCOMPARE(f->DateTimePicker1->isVisible(), virtualTransfer);
    QCOMPARE(f->Label8->isVisible(), virtualTransfer);
    const Target t = someTarget(env);
    QVERIFY(chooseTarget(*f, t));
    // The date is set in both cases although the picker is hidden for a real transfer. A real row
    // must ignore it and leave ondate empty, as checked below.
    f->DateTimePicker1->setDate(QDate(2024, 11, 15));
    // A comma is typed, and the value must reach the table as 250.5.
    typeText(f->Edit1, QStringLiteral("250,5"));
    f->BitBtn1->click();
    QVERIFY2(env.prompter.messages().isEmpty(), qPrintable(env.prompter.texts().join('\n')));
    const QString table = virtualTransfer ? QStringLiteral("PaymentTransfer_Virtual") : QStringLiteral("PaymentTransfer");
    // The new row is found by its amount, which differs from the prepared 4000, 2000 and 3000, so
    // no prepared row can be mistaken for it.
    const ResultSet r = env.con().select(QStringLiteral("SELECT id_payment, id_NewYear, id_newRate, id_newGroup, p102NewSpec, "
                                                        "id_newSpecP102, ondate, id_v_opl FROM ") + table +
                                         QStringLiteral(" WHERE id_payment = :p AND p102NewSpec = 250.5"), {{QStringLiteral("p"), payment}});
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(r.value(0, 1).toInt(), t.year);
    QCOMPARE(r.value(0, 2).toInt(), t.rate);
    QCOMPARE(r.value(0, 3).toInt(), t.group);
    QCOMPARE(r.value(0, 5).toInt(), t.speciality);
    QCOMPARE(r.value(0, 7).toInt(), t.vopl);
    // The conversion turns the raw value of either backend into a date and time before the days
    // are compared.
    if (virtualTransfer)
        QCOMPARE(Field::convertTo(FieldType::DateTime, r.value(0, 6)).toDateTime().date(), QDate(2024, 11, 15));
    else
        QVERIFY(r.value(0, 6).isNull());
    // The grid shows the new row with its names.
    QVERIFY(env.dm->ADOQ_PayTransfer->locate(QStringLiteral("p102NewSpec"), 250.5));
    // The row was written with ids only, so a filled NewYear shows that the dataset was read again
    // with the joined names.
    QVERIFY(!(*env.dm->ADOQ_PayTransfer)[QStringLiteral("NewYear")].asString().isEmpty());

    // Closing refreshes the card and keeps it on the same payment and year.
    years.locate(QStringLiteral("id_group;id_rate"), {yearGroup, yearRate});
    // The window was shown without a modal loop, so done is called directly to run its closing
    // work. The study year was put back to the remembered one just before, which makes the checks
    // below meaningful.
    f->done(QDialog::Rejected);
    f.reset();
    QCOMPARE((*env.dm->ADOQ_Payment2V)[QStringLiteral("id_payment")].asInteger(), payment);
    // 4000 + 2000 + 250.5 = 6250.5. SumP102 adds up real transfers, so a new virtual one is not
    // looked for in it.
    if (!virtualTransfer)
        QCOMPARE((*env.dm->ADOQ_Payment2V)[QStringLiteral("SumP102")].asFloat(), 6250.5);
    QCOMPARE(years[QStringLiteral("id_group")].value().toInt(), yearGroup.toInt());
    QCOMPARE(years[QStringLiteral("id_rate")].value().toInt(), yearRate.toInt());
    QVERIFY(!env.dm->ADOQ_movemntGroup->isActive());
}

void TestCard::transferIncomplete()
{
    Env env(QStringLiteral("sqlite"));
    const int student = studentWithTransfer(env);
    const int payment = preparePayment(env, student);
    env.openCard(QString::number(student));
    auto f = openTransfers(env, payment, false);
    QVERIFY(f);
    const Target t = someTarget(env);
    // All parts of the target are chosen except the type of payment, so the first click can be
    // refused for that reason alone.
    PICK(f->DBLookupComboBox1, t.year);
    PICK(f->DBLookupComboBox2, t.rate);
    PICK(f->DBLookupComboboxEh1, t.speciality);
    PICK(f->DBLookupComboBox4, t.group);
    typeText(f->Edit1, QStringLiteral("100"));
    f->BitBtn1->click();   // no type of payment chosen
    QCOMPARE(env.prompter.messages().size(), 1);
    QCOMPARE(env.prompter.last().caption, QStringLiteral("Уведомление"));
    PICK(f->DBLookupComboboxEh2, t.vopl);
    // setText bypasses the key filter, so the button's own check has to catch the text. It answers
    // with an error icon, unlike the plain notice for a missing choice.
    f->Edit1->setText(QStringLiteral("abc"));   // pasted, not filtered
    f->BitBtn1->click();
    QCOMPARE(env.prompter.messages().size(), 2);
    QCOMPARE(env.prompter.last().icon, PromptIcon::Error);
    // A pasted negative or zero amount would lower the sum moved out.
    for (const char* pasted : {"-5000", "0,"}) {
        // The text "0," can also come from the keyboard, since the filter allows a comma after a
        // zero, so the check for zero is not just for pasted text.
        f->Edit1->setText(QString::fromLatin1(pasted));
        f->BitBtn1->click();
        QCOMPARE(env.prompter.last().text, QStringLiteral("Сумма переноса должна быть больше нуля."));
        QCOMPARE(env.prompter.last().caption, QStringLiteral("Уведомление"));
    }
    // One message for the missing type, one for the letters and two from the loop make 4.
    QCOMPARE(env.prompter.messages().size(), 4);
    // The two prepared rows are still the only ones.
    QCOMPARE(env.scalar(QStringLiteral("SELECT COUNT(*) FROM PaymentTransfer WHERE id_payment = ") + QString::number(payment)).toInt(), 2);
}

void TestCard::amountFilter_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");
    // After a lone zero another digit is dropped, so numbers like 05 cannot be typed; the next row
    // shows that a comma may follow it.
    QTest::newRow("no digit after a leading zero") << "0" << "5" << "0";
    QTest::newRow("zero and a comma") << "0" << "," << "0,";
    QTest::newRow("second comma") << "12,5" << "," << "12,5";
    QTest::newRow("comma first") << "" << "," << "";
    // The dot is dropped together with the letters, so the comma is the only decimal sign the
    // field takes.
    QTest::newRow("letters") << "12" << "аb." << "12";
    QTest::newRow("digits") << "" << "1500,75" << "1500,75";
}

void TestCard::amountFilter()
{
    QFETCH(QString, start);
    QFETCH(QString, typed);
    QFETCH(QString, result);
    Env env(QStringLiteral("sqlite"));
    env.openCard(QString::number(studentWithTransfer(env)));
    // Built without openTransfers, because only the key filter matters here and no payment has to
    // be loaded.
    TForm22 f(env.card.get());
    f.show();
    f.Edit1->setEnabled(true);
    // setText leaves the cursor at the end, so the typed keys are added after the starting text.
    f.Edit1->setText(start);
    f.Edit1->setFocus();
    typeText(f.Edit1, typed);
    QCOMPARE(f.Edit1->text(), result);
    QTest::keyClick(f.Edit1, Qt::Key_Backspace);
    // Backspace must get through the filter: "12,5" becomes "12,". For an empty result left gets
    // -1, which returns the whole string, so the field is expected to stay empty.
    QCOMPARE(f.Edit1->text(), result.left(result.size() - 1));
}

// The edited row holds 4000 and its old amount does not count against the new one. The others take
// 2000 + 3000, so the row may grow to 10000 - 5000 = 5000.
void TestCard::changeTransfer_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QString>("message");
    addBackendRows([](const QString& b, const char* p) {
        // The payment of 10000 has 2000 more moved out for real and 3000 virtually.
        QTest::newRow(qPrintable(QStringLiteral("%1: up to the rest").arg(QLatin1String(p)))) << b << QStringLiteral("5000") << true
                                                                                               << QString();
        QTest::newRow(qPrintable(QStringLiteral("%1: a kopeck over the rest").arg(QLatin1String(p)))) << b << QStringLiteral("5000,01") << false
                                                                                                       << kOver + QStringLiteral("10000 сом");
        // An amount equal to the payment is refused too, because the other transfers already hold
        // 5000 of it.
        QTest::newRow(qPrintable(QStringLiteral("%1: the whole payment").arg(QLatin1String(p)))) << b << QStringLiteral("10000") << false
                                                                                                  << kOver + QStringLiteral("10000 сом");
        QTest::newRow(qPrintable(QStringLiteral("%1: negative").arg(QLatin1String(p)))) << b << QStringLiteral("-4000") << false
                                                                                         << QStringLiteral("Сумма переноса должна быть больше нуля.");
    });
}

void TestCard::changeTransfer()
{
    QFETCH(QString, backend);
    QFETCH(QString, amount);
    QFETCH(bool, saved);
    QFETCH(QString, message);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const int student = studentWithTransfer(env);
    const int payment = preparePayment(env, student);
    const Target t = someTarget(env);
    // The prepared rows have no target, and the edit window could not show one. Both real rows get
    // it here, before the card and the transfer window read them.
    env.con().exec(QStringLiteral("UPDATE PaymentTransfer SET id_NewYear = :y, id_newRate = :r, id_newGroup = :g, id_newSpecP102 = :s "
                                  "WHERE id_payment = :p"),
                   {{QStringLiteral("y"), t.year}, {QStringLiteral("r"), t.rate}, {QStringLiteral("g"), t.group},
                    {QStringLiteral("s"), t.speciality}, {QStringLiteral("p"), payment}});
    env.openCard(QString::number(student));
    auto f = openTransfers(env, payment, false);
    QVERIFY(f);
    Dataset& tr = *env.dm->ADOQ_PayTransfer;
    // The double-click handler edits the current row, so the dataset is moved to the one with 4000
    // first.
    QVERIFY(tr.locate(QStringLiteral("p102NewSpec"), 4000.0));
    // The id is kept because the amount, by which the row was found, may be different afterwards.
    const int id = tr[QStringLiteral("id_PaymentTransfer")].asInteger();
    // The callback returns an int, so QVERIFY with its plain return cannot stand inside it. The
    // result is carried out in a flag and checked after the window has closed.
    bool filled = false;
    env.runner.expect<TForm23>([&](TForm23& e) {
        // The amount must appear without decimals, and the group and speciality must come from the
        // row. Read before the text is replaced.
        filled = e.Edit1->text() == QStringLiteral("4000") && e.DBLookupComboBox4->keyValue().toInt() == t.group &&
                 e.DBLookupComboBox3->keyValue().toInt() == t.speciality;
        e.Edit1->setText(amount);
        e.Button1->click();
        return int(QDialog::Rejected);
    });
    f->DBGridEh1DblClick();
    QVERIFY(filled);
    const double stored = env.scalar(QStringLiteral("SELECT p102NewSpec FROM PaymentTransfer WHERE id_PaymentTransfer = ") +
                                     QString::number(id)).toDouble();
    QCOMPARE(stored, saved ? 5000.0 : 4000.0);
    // Accepted can only come from the button, since the callback returns Rejected. A refused
    // amount therefore has to leave the window open.
    QCOMPARE(env.runner.windows().last().result, saved ? int(QDialog::Accepted) : int(QDialog::Rejected));
    if (saved)
        QVERIFY(env.prompter.messages().isEmpty());
    else
        QCOMPARE(env.prompter.texts(), QStringList{message});
    if (message.startsWith(kOver))
        QCOMPARE(env.prompter.last().icon, PromptIcon::None);   // a plain box
}

// ---------------------------------------------------------- special payments

namespace {
// TForm113 as the card opens it, on the student's latest study year.
std::unique_ptr<TForm113> openPrivilege(Env& env, int student)
{
    env.openCard(QString::number(student));
    // The list of the student's groups is loaded here before TForm113 is built. It is closed first
    // so that the new parameter takes effect. The window is shown without a modal loop, which lets
    // the tests work on it directly.
    env.dm->ADOQ_movemntGroup->close();
    env.dm->ADOQ_movemntGroup->setParam(QStringLiteral("id_student"), student);
    env.dm->ADOQ_movemntGroup->open();
    auto f = std::make_unique<TForm113>(env.card.get());
    f->show();
    return f;
}

QVariantList movementRow(Env& env, int student, int group, int rate)
{
    // Reads the stored row and not the window's dataset, so edits that were not saved do not show
    // up here. The result is the amount, its kind and the comment, or an empty list if there is no
    // such row.
    const ResultSet r = env.con().select(QStringLiteral("SELECT percent_privilege, priv_var, privilege_coment FROM movement_t "
                                                        "WHERE id_student = :s AND id_group = :g AND id_rate = :r"),
                                         {{QStringLiteral("s"), student}, {QStringLiteral("g"), group}, {QStringLiteral("r"), rate}});
    if (r.rows.isEmpty())
        return {};
    return {r.value(0, 0), r.value(0, 1), r.value(0, 2)};
}
} // namespace

void TestCard::privilegeLimits_data()
{
    QTest::addColumn<bool>("fixedSum");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // In percent mode the value is brought into the range 0 to 100: 150 becomes 100, and -5 in the
    // next row becomes 0.
    QTest::newRow("percent above 100") << false << "150" << "100";
    QTest::newRow("percent below 0") << false << "-5" << "0";
    QTest::newRow("percent empty") << false << "" << "0";
    QTest::newRow("sum empty") << true << "" << "0";
    // A fixed sum has no upper limit, so 15000 stays, while in percent mode it would be cut to
    // 100.
    QTest::newRow("sum not limited") << true << "15000" << "15000";
}

void TestCard::privilegeLimits()
{
    QFETCH(bool, fixedSum);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Env env(QStringLiteral("sqlite"));
    auto f = openPrivilege(env, 60);
    QVERIFY(env.dm->ADOQ_movement_t->isActive());
    QVERIFY(f->DBLookupComboBox1->hasValue());
    // Saving is off until something has been edited; the last line of the test expects it to be
    // on.
    QVERIFY(!f->BitBtn1->isEnabled());
    (fixedSum ? f->RadioButton2 : f->RadioButton1)->click();
    f->DBEdit1->setFocus();
    f->DBEdit1->selectAll();
    // The selected text is removed first, so the typed text replaces the old value. In the rows
    // with nothing to type the field is left empty, which has to turn into 0.
    QTest::keyClick(f->DBEdit1, Qt::Key_Backspace);
    typeText(f->DBEdit1, typed);
    // The limits are applied when the field is left, not while typing, so the exit handler is
    // called directly.
    f->DBEdit1Exit();
    QCOMPARE(f->DBEdit1->text(), shown);
    // The corrected value has to reach the dataset too, or saving would store what was typed.
    // Percent and fixed sum share this one column.
    QCOMPARE((*env.dm->ADOQ_movement_t)[QStringLiteral("percent_privilege")].asInteger(), shown.toInt());
    QVERIFY(f->BitBtn1->isEnabled());
}

void TestCard::privilegeSaveAndRemove_data()
{ testsupport::addBackendColumn(); }

void TestCard::privilegeSaveAndRemove()
{
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const int student = 60;
    env.openCard(QString::number(student));
    Dataset& years = *env.dm->ADOQ_Payment1V;
    // Group and course of the study year the card stands on identify the row that the window
    // changes.
    const int group = years[QStringLiteral("id_group")].asInteger();
    const int rate = years[QStringLiteral("id_rate")].asInteger();
    const QVariantList before = movementRow(env, student, group, rate);
    QVERIFY(!before.isEmpty());

    // Through the card's button: fixed sum, a blank comment refused, then saved.
    env.runner.expect<TForm113>([&](TForm113& f) {
        // Switches to a fixed sum before the amount is typed; as a percent, 15000 would be limited
        // to 100.
        f.RadioButton2->click();
        f.DBEdit1->setFocus();
        f.DBEdit1->selectAll();
        typeText(f.DBEdit1, QStringLiteral("15000"));
        f.DBMemo1->setFocus();
        f.DBMemo1->setPlainText(QStringLiteral("   "));
        // The comment holds only spaces at this point, so the click must be refused and the window
        // must stay open for the second attempt.
        f.BitBtn1->click();
        f.DBMemo1->setPlainText(QStringLiteral("Приказ № 5"));
        f.BitBtn1->click();
        return int(QDialog::Rejected);
    });
    env.card->SpeedButton4Click();
    QCOMPARE(env.prompter.texts(), QStringList{QStringLiteral("Пожалуйста, заполните комментарий!")});
    QCOMPARE(env.prompter.last().caption, QStringLiteral("Уведомление"));
    QVariantList after = movementRow(env, student, group, rate);
    QCOMPARE(after.value(0).toInt(), 15000);
    // In priv_var 1 marks a fixed sum and 0 a percent; groupPrivilege checks both values.
    QCOMPARE(after.value(1).toInt(), 1);
    QCOMPARE(after.value(2).toString(), QStringLiteral("Приказ № 5"));
    // The study years are reloaded, on the same year, and show the privilege.
    QVERIFY(years.isActive());
    QCOMPARE(years[QStringLiteral("id_group")].asInteger(), group);
    QCOMPARE(years[QStringLiteral("id_rate")].asInteger(), rate);
    QCOMPARE(years[QStringLiteral("isPrivelag")].asInteger(), 1);
    // Both datasets are opened for the privilege window alone and have to be closed again once the
    // card's handler returns.
    QVERIFY(!env.dm->ADOQ_movement_t->isActive());
    QVERIFY(!env.dm->ADOQ_movemntGroup->isActive());

    // "Убрать льготу" needs no comment and clears it.
    env.prompter.clear();
    // The prompter was cleared just before, so the earlier refusal cannot hide a message shown by
    // the removal.
    env.runner.expect<TForm113>([&](TForm113& f) {
        f.SpeedButton1->click();
        return int(QDialog::Rejected);
    });
    env.card->SpeedButton4Click();
    QVERIFY(env.prompter.messages().isEmpty());
    after = movementRow(env, student, group, rate);
    QCOMPARE(after.value(0).toInt(), 0);
    // Without a privilege the kind is empty rather than 0, because 0 would mean a percent.
    QVERIFY(after.value(1).isNull());
    // An empty text and a NULL compare equal here, so either way of clearing the comment passes.
    QCOMPARE(after.value(2).toString(), QString());
    QCOMPARE(years[QStringLiteral("isPrivelag")].asInteger(), 0);
}

void TestCard::privilegeCloseDrops()
{
    Env env(QStringLiteral("sqlite"));
    auto f = openPrivilege(env, 60);
    Dataset& m = *env.dm->ADOQ_movement_t;
    // The row is taken from the window's own dataset, so the comparison concerns exactly the one
    // being edited.
    const int group = m[QStringLiteral("id_group")].asInteger(), rate = m[QStringLiteral("id_rate")].asInteger();
    const QVariantList before = movementRow(env, 60, group, rate);
    f->RadioButton2->click();
    // The old text is not removed first. The resulting number does not matter, as long as it is
    // never stored.
    typeText(f->DBEdit1, QStringLiteral("7"));
    f->DBMemo1->setPlainText(QStringLiteral("не сохранять"));
    f->done(QDialog::Rejected);
    // The dataset must have left its edit state, otherwise the dropped changes could still be
    // posted later by whoever uses it next.
    QCOMPARE(m.state(), DatasetState::Browse);
    QCOMPARE(movementRow(env, 60, group, rate), before);
}

void TestCard::groupPrivilege_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<bool>("fixedSum");
    addBackendRows([](const QString& b, const char* p) {
        QTest::newRow(qPrintable(QStringLiteral("%1: percent").arg(QLatin1String(p)))) << b << false;
        QTest::newRow(qPrintable(QStringLiteral("%1: sum").arg(QLatin1String(p)))) << b << true;
    });
}

void TestCard::groupPrivilege()
{
    QFETCH(QString, backend);
    QFETCH(bool, fixedSum);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    // A group of cash desk 1 with at least three students in a course of a year around today.
    const ResultSet g = env.con().select(QStringLiteral(
        "SELECT gr.id_faculty, g_r_y.id_a_year, g_r_y.id_rate, g_r_y.id_group, COUNT(*) FROM g_r_y "
        "JOIN \"group\" gr ON gr.id_group = g_r_y.id_group JOIN KasFak k ON k.id_faculty = gr.id_faculty AND k.id_kassa = 1 "
        "JOIN a_year y ON y.id_a_year = g_r_y.id_a_year "
        "JOIN movement_t m ON m.id_group = g_r_y.id_group AND m.id_rate = g_r_y.id_rate "
        "WHERE y.u_god > 2018 AND y.u_god < 2030 "
        "GROUP BY gr.id_faculty, g_r_y.id_a_year, g_r_y.id_rate, g_r_y.id_group HAVING COUNT(*) >= 3 "
        "ORDER BY g_r_y.id_group"));
    // Without such a group the rest would have no keys to pick, so the test stops here.
    QVERIFY(!g.rows.isEmpty());
    const int faculty = g.value(0, 0).toInt(), year = g.value(0, 1).toInt(), rate = g.value(0, 2).toInt(), group = g.value(0, 3).toInt();
    // The window is built without a student card, since it works on a whole group and finds its
    // lists through DM_Smeta.
    TForm24 f;
    f.show();
    // The picks have to go from faculty to year, course and group, because a choice fills or
    // enables the lists that come after it.
    PICK(f.DBLookupComboBox1, faculty);
    QVERIFY(f.DBLookupComboBox4->isEnabled());
    PICK(f.DBLookupComboBox4, year);
    PICK(f.DBLookupComboBox2, rate);
    PICK(f.DBLookupComboBox3, group);
    const int n = f.CheckListBox1->count();
    // The query counted the movement rows of this group and course, and the list must have one
    // item for each of them.
    QCOMPARE(n, g.value(0, 4).toInt());
    QVERIFY(f.CheckListBox1->text(0).endsWith(QLatin1Char(']')));
    f.Button1->click();
    QCOMPARE(f.CheckListBox1->checkedCount(), n);
    // The caption names what the next click will do, so it changes to the removing text once all
    // are ticked.
    QCOMPARE(f.Button1->text(), QStringLiteral("Убрать выбор"));
    f.Button1->click();
    QCOMPARE(f.CheckListBox1->checkedCount(), 0);
    QCOMPARE(f.Button1->text(), QStringLiteral("Выбрать всех"));
    const QList<int> ticked{0, 2, n - 1};
    for (int i : ticked)
        f.CheckListBox1->setChecked(i, true);
    // The keys are remembered before saving, to be compared with the id_movement of the rows that
    // were written.
    QVariantList keys;
    for (int i : ticked)
        keys << f.CheckListBox1->key(i);
    f.Edit1->setText(fixedSum ? QStringLiteral("12000") : QStringLiteral("25"));
    if (fixedSum)
        f.RadioButton2->setChecked(true);
    // The comment doubles as a marker: the query below finds the written rows by it.
    f.Memo1->setPlainText(QStringLiteral("Сироты"));
    f.Button2->click();
    QCOMPARE(f.Label7->text(), QStringLiteral("Количество записанных особых оплат: 3"));
    const ResultSet w = env.con().select(QStringLiteral("SELECT id_movement, percent_privilege, priv_var, privilege_coment FROM movement_t "
                                                        "WHERE id_group = :g AND id_rate = :r AND privilege_coment = 'Сироты'"),
                                         {{QStringLiteral("g"), group}, {QStringLiteral("r"), rate}});
    QCOMPARE(w.rows.size(), 3);
    QVariantList written;
    for (int i = 0; i < w.rows.size(); ++i) {
        written << w.value(i, 0);
        // Amount and kind have to fit together: 12000 goes with 1 for a fixed sum, 25 with 0 for a
        // percent.
        QCOMPARE(w.value(i, 1).toInt(), fixedSum ? 12000 : 25);
        QCOMPARE(w.value(i, 2).toInt(), fixedSum ? 1 : 0);
    }
    // The query has no fixed order and the number types of the variants may differ, so both lists
    // are turned into sorted ints before they are compared.
    auto asInts = [](const QVariantList& l) { QList<int> r; for (const QVariant& v : l) r << v.toInt(); std::sort(r.begin(), r.end()); return r; };
    QCOMPARE(asInts(written), asInts(keys));

    // A value the column cannot take stops with the standard error; nothing more is written.
    f.Edit1->setText(QStringLiteral("12,5"));
    f.Memo1->setPlainText(QStringLiteral("Другое"));
    f.Button2->click();
    QCOMPARE(env.prompter.last().icon, PromptIcon::Error);
    QCOMPARE(env.con().scalar(QStringLiteral("SELECT COUNT(*) FROM movement_t WHERE privilege_coment = 'Другое'")).toInt(), 0);
    // The number from the first saving must be gone, or the label would claim rows that the failed
    // attempt did not write.
    QCOMPARE(f.Label7->text(), QStringLiteral("Количество записанных особых оплат:"));
}

void TestCard::groupPrivilegeLimits_data() { privilegeLimits_data(); }

// The group window bounds a percentage as the single one does, when the
// field is left, when the kind becomes a percentage and when it saves: no
// 150 % for a whole group.
void TestCard::groupPrivilegeLimits()
{
    QFETCH(bool, fixedSum);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Env env(QStringLiteral("sqlite"));
    const ResultSet g = env.con().select(QStringLiteral(
        "SELECT gr.id_faculty, g_r_y.id_a_year, g_r_y.id_rate, g_r_y.id_group FROM g_r_y "
        "JOIN \"group\" gr ON gr.id_group = g_r_y.id_group JOIN KasFak k ON k.id_faculty = gr.id_faculty AND k.id_kassa = 1 "
        "JOIN a_year y ON y.id_a_year = g_r_y.id_a_year JOIN movement_t m ON m.id_group = g_r_y.id_group AND m.id_rate = g_r_y.id_rate "
        "WHERE y.u_god > 2018 AND y.u_god < 2030 ORDER BY g_r_y.id_group"));
    QVERIFY(!g.rows.isEmpty());
    TForm24 f;
    f.show();
    PICK(f.DBLookupComboBox1, g.value(0, 0));
    PICK(f.DBLookupComboBox4, g.value(0, 1));
    PICK(f.DBLookupComboBox2, g.value(0, 2));
    PICK(f.DBLookupComboBox3, g.value(0, 3));
    QVERIFY(f.CheckListBox1->count() > 0);
    f.CheckListBox1->setChecked(0, true);
    const QVariant movement = f.CheckListBox1->key(0);
    if (fixedSum)
        f.RadioButton2->setChecked(true);

    f.Edit1->setText(typed);
    f.Edit1Exit();
    QCOMPARE(f.Edit1->text(), shown);

    // Saved straight after typing, the same bound.
    f.Edit1->setText(typed);
    f.Memo1->setPlainText(QStringLiteral("Граница"));
    f.Button2->click();
    QCOMPARE(f.Label7->text(), QStringLiteral("Количество записанных особых оплат: 1"));
    QCOMPARE(f.Edit1->text(), shown);
    QCOMPARE(env.scalar(QStringLiteral("SELECT percent_privilege FROM movement_t WHERE id_movement = %1").arg(movement.toInt()))
                 .toInt(),
             shown.toInt());

    // A sum left in the field is bounded once the kind becomes a percentage.
    f.RadioButton2->setChecked(true);
    f.Edit1->setText(QStringLiteral("15000"));
    f.RadioButton1->setChecked(true);
    QCOMPARE(f.Edit1->text(), QStringLiteral("100"));
}

void TestCard::groupCascade()
{
    Env env(QStringLiteral("sqlite"));
    TForm24 f;
    f.show();
    // Only the faculties of the cashier's cash desk.
    QCOMPARE(env.dm->ADOQ_FacultyF24->recordCount(),
             env.scalar(QStringLiteral("SELECT COUNT(*) FROM KasFak WHERE id_kassa = 1")).toInt());
    // Joining movement_t makes sure that the group has students in that course, which the checks
    // for a filled list need.
    const ResultSet g = env.con().select(QStringLiteral(
        "SELECT gr.id_faculty, g_r_y.id_a_year, g_r_y.id_rate, g_r_y.id_group FROM g_r_y "
        "JOIN \"group\" gr ON gr.id_group = g_r_y.id_group JOIN KasFak k ON k.id_faculty = gr.id_faculty AND k.id_kassa = 1 "
        "JOIN a_year y ON y.id_a_year = g_r_y.id_a_year JOIN movement_t m ON m.id_group = g_r_y.id_group AND m.id_rate = g_r_y.id_rate "
        "WHERE y.u_god > 2018 AND y.u_god < 2030 ORDER BY g_r_y.id_group"));
    QVERIFY(!g.rows.isEmpty());
    PICK(f.DBLookupComboBox1, g.value(0, 0));
    // Years around 2024: u_god from 2019 to 2029.
    const ResultSet years = env.con().select(QStringLiteral("SELECT MIN(u_god), MAX(u_god), COUNT(*) FROM a_year WHERE u_god > 2018 AND u_god < 2030"));
    // Both bounds are exclusive, so 2018 and 2030 are out and 2019 to 2029 remain. Only the count,
    // the third column, is compared.
    QCOMPARE(env.dm->ADOQ_YearF24->recordCount(), years.value(0, 2).toInt());
    // An equal count could still hide a wrong year, so each listed year is looked up and checked
    // against the range.
    for (int r = 0; r < env.dm->ADOQ_YearF24->recordCount(); ++r) {
        const int id = env.dm->ADOQ_YearF24->valueAt(r, QStringLiteral("id_a_year")).toInt();
        const int u = env.scalar(QStringLiteral("SELECT u_god FROM a_year WHERE id_a_year = ") + QString::number(id)).toInt();
        QVERIFY2(u >= 2019 && u <= 2029, qPrintable(QString::number(u)));
    }
    PICK(f.DBLookupComboBox4, g.value(0, 1));
    PICK(f.DBLookupComboBox2, g.value(0, 2));
    PICK(f.DBLookupComboBox3, g.value(0, 3));
    QVERIFY(f.CheckListBox1->count() > 0);
    // Another course empties the students and the group.
    PICK(f.DBLookupComboBox2, g.value(0, 2));
    // The very same course was picked again, so the choice itself resets what depends on it, even
    // if the key does not change.
    QCOMPARE(f.CheckListBox1->count(), 0);
    QVERIFY(!f.DBLookupComboBox3->hasValue());
    PICK(f.DBLookupComboBox3, g.value(0, 3));
    QVERIFY(f.CheckListBox1->count() > 0);
    // Another year empties course and group; another faculty empties the year as well.
    PICK(f.DBLookupComboBox4, g.value(0, 1));
    QCOMPARE(f.CheckListBox1->count(), 0);
    QVERIFY(!f.DBLookupComboBox2->hasValue());
    // The group list stays disabled until a course is chosen again, so no group can be taken under
    // a course that is no longer set.
    QVERIFY(!f.DBLookupComboBox3->isEnabled());
    PICK(f.DBLookupComboBox1, g.value(0, 0));
    QVERIFY(!f.DBLookupComboBox4->hasValue());
    QVERIFY(!f.DBLookupComboBox2->isEnabled());
    // Saving with an empty list writes nothing.
    f.Button2->click();
    // The label carries no number, not even 0, when nothing was written.
    QCOMPARE(f.Label7->text(), QStringLiteral("Количество записанных особых оплат:"));
}

// ------------------------------------------------------------------ dormitory

void TestCard::dormitory_data()
{ testsupport::addBackendColumn(); }

void TestCard::dormitory()
{
    QFETCH(QString, backend);
    ZKR_SKIP_ROW_WITHOUT_BACKEND(backend);
    Env env(backend);
    const int student = 60;
    env.con().exec(QStringLiteral("DELETE FROM T_ResidentSettlings WHERE id_student = 60"));
    env.con().exec(QStringLiteral("INSERT INTO T_ResidentSettlings (id_student, dateEntered, dateOut, ZKR_user) VALUES (60, :d, NULL, 'petrov')"),
                   {{QStringLiteral("d"), QDateTime(QDate(2024, 9, 1), QTime(0, 0))}});
    env.con().exec(QStringLiteral("INSERT INTO T_ResidentSettlings (id_student, dateEntered, dateOut, ZKR_user) VALUES (60, NULL, :d, 'petrov')"),
                   {{QStringLiteral("d"), QDateTime(QDate(2024, 6, 30), QTime(0, 0))}});
    env.openCard(QString::number(student));
    QString title;
    env.runner.expect<TForm26>([&](TForm26& f) {
        title = f.RzPanel1->text();
        Dataset& t = *env.dm->ADOQ_T_ResidentSettlings;
        // A stay without a check-in date comes first.
        if (t.recordCount() != 2 || !t.valueAt(0, QStringLiteral("dateEntered")).isNull())
            return -1;
        f.RzDBNavigator1->click(NavButton::Insert);
        t[QStringLiteral("dateEntered")] = QDateTime(QDate(2024, 10, 1), QTime(0, 0));
        f.RzDBNavigator1->click(NavButton::Post);
        return int(QDialog::Accepted);
    });
    env.card->Button2->click();
    QCOMPARE(env.runner.windows().last().result, int(QDialog::Accepted));
    QCOMPARE(title, (*env.dm->ADOQ_Lookup)[QStringLiteral("s_fio")].asString());
    const QVariant who = env.scalar(QStringLiteral("SELECT ZKR_user FROM T_ResidentSettlings WHERE id_student = 60 AND dateEntered >= ") +
                                    env.con().dialect().dateLiteral(QDate(2024, 10, 1)));
    QCOMPARE(who.toString(), QStringLiteral("ivanova"));
    QVERIFY(env.dm->ADOQ_T_ResidentSettlings->isActive());   // left open on the person's rows

    // Another cashier adds the check-out date, typed into the grid, and closes
    // the window without posting: the row is written with that cashier's login.
    env.setUser(QStringLiteral("petrov"));
    bool refusedStayed = false;
    env.runner.expect<TForm26>([&](TForm26& f) {
        Dataset& t = *env.dm->ADOQ_T_ResidentSettlings;
        t.last();
        // Typed into the cell: a text that is not a date is refused, a date is taken.
        const QModelIndex cell = f.DBGridEh1->model()->index(t.recNo(), f.DBGridEh1->columnOfField(QStringLiteral("dateOut")));
        QAbstractItemDelegate* d = f.DBGridEh1->itemDelegateForIndex(cell);
        QLineEdit editor;
        editor.setText(QStringLiteral("31.02.2024"));
        d->setModelData(&editor, f.DBGridEh1->model(), cell);
        refusedStayed = t[QStringLiteral("dateOut")].isNull();
        editor.setText(QStringLiteral("15.12.2024"));
        d->setModelData(&editor, f.DBGridEh1->model(), cell);
        return int(QDialog::Rejected);
    });
    env.card->Button2->click();
    QVERIFY(refusedStayed);
    QCOMPARE(env.prompter.texts(), QStringList{QStringLiteral("'31.02.2024' не является допустимой датой")});
    const ResultSet r = env.con().select(QStringLiteral("SELECT dateOut, ZKR_user FROM T_ResidentSettlings WHERE id_student = 60 AND dateEntered >= ") +
                                         env.con().dialect().dateLiteral(QDate(2024, 10, 1)));
    QCOMPARE(r.rows.size(), 1);
    QCOMPARE(Field::convertTo(FieldType::DateTime, r.value(0, 0)).toDateTime().date(), QDate(2024, 12, 15));
    // On the server, the session's own cashier, whatever the program sends.
    QCOMPARE(r.value(0, 1).toString(), testsupport::cashierRun() ? QStringLiteral("ivanova") : QStringLiteral("petrov"));
}

void TestCard::dormitoryNobody()
{
    Env env(QStringLiteral("sqlite"));
    // No student has the id -1, so the card opens on an empty lookup.
    env.openCard(QStringLiteral("-1"));
    Dataset& t = *env.dm->ADOQ_T_ResidentSettlings;
    QVERIFY(!t.isActive());
    // Remembered before the window is built. The unchanged text later shows that no query was
    // prepared for a person who is not there.
    const QString sqlBefore = t.sql();
    TForm26 f(env.card.get());
    f.show();
    QCOMPARE(f.RzPanel1->text(), QString());
    QVERIFY(!t.isActive());
    QCOMPARE(t.sql(), sqlBefore);
}

// A refused date left with Tab keeps its cell: the next date typed is the
// check-in date, not the check-out one.
void TestCard::dormitoryRefusedDateStays()
{
    Env env(QStringLiteral("sqlite"));
    env.con().exec(QStringLiteral("DELETE FROM T_ResidentSettlings WHERE id_student = 60"));
    env.openCard(QStringLiteral("60"));
    TForm26 f(env.card.get());
    f.show();
    Dataset& t = *env.dm->ADOQ_T_ResidentSettlings;
    QVERIFY(t.isActive());
    // The new row has both dates empty, so a date that lands in the wrong column is easy to tell.
    f.RzDBNavigator1->click(NavButton::Insert);
    DataGrid* grid = f.DBGridEh1;
    // The index is taken after the insertion, because recNo then points to the new row.
    const QModelIndex in = grid->model()->index(t.recNo(), grid->columnOfField(QStringLiteral("dateEntered")));
    grid->setFocus();
    grid->setCurrentIndex(in);
    // The call goes through the base class, where edit with an index is a public slot.
    static_cast<QAbstractItemView*>(grid)->edit(in);
    // An item view makes its editor a child of the viewport, so it is searched there. A null
    // pointer would mean that editing has not started.
    auto* editor = grid->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->setText(QStringLiteral("01092026"));
    // Tab ends the edit and would normally move on to the next cell, which the refused text has to
    // prevent.
    QTest::keyClick(editor, Qt::Key_Tab);
    // Lets queued events run first, so the checks see where the grid finally settles.
    QCoreApplication::processEvents();
    QCOMPARE(env.prompter.texts(), QStringList{QStringLiteral("'01092026' не является допустимой датой")});
    QCOMPARE(grid->currentIndex(), in);
    QVERIFY(grid->isEditing());
    // The same editor is used again, so the refusal must have kept it alive and not replaced it
    // with a new one.
    editor->setText(QStringLiteral("01.09.2026"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QCOMPARE(t[QStringLiteral("dateEntered")].value().toDateTime().date(), QDate(2026, 9, 1));
    // An empty check-out date shows that the second text went into the cell that had been refused
    // and not into its neighbour.
    QVERIFY(t[QStringLiteral("dateOut")].isNull());
    // With a good date Tab works as usual and goes on to the check-out column.
    QCOMPARE(grid->currentIndex().column(), grid->columnOfField(QStringLiteral("dateOut")));
}

// The macro writes the main function with a QApplication, which the widgets need. The moc output
// has to be included after the class, because TestCard is declared in a source file and not in a
// header.
QTEST_MAIN(TestCard)
#include "tst_card.moc"
