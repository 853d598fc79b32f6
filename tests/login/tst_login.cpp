// The login window against the demo SQLite database: both stages, every
// answer of GET_USER, the new-password rules and the session load.
#include "LoginFixture.h"
#include "LoginProcedures.h"

#include "DM_Smeta.h"
#include "Host.h"
#include "LoadSession.h"
#include "ModalRunner.h"
#include "PasswordDigest.h"
#include "ProgramControl.h"
#include "Prompter.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <unistd.h>

class TestLogin : public QObject, private LoginWindowFixture {
    Q_OBJECT

private:
    // Folder of the running test, renewed by init. Broken settings, copied databases and other
    // planted files go below it.
    QString m_dir;
    // The demo database in m_dir. Tests reach it through connections of their own, beside the one
    // the login opens in the data module.
    ConnectionInfo m_db;

    // A log row is the trace of a GET_USER call, so newPasswordRules compares this count before
    // and after a press to tell whether the server was asked.
    int loginLogRows() { return scalarOn(m_db, QStringLiteral("SELECT count(*) FROM ZKR_LoginLog")).toInt(); }

private slots:
    // Once for the whole run is enough: the procedures are installed for the process, while the
    // database they work on is renewed by init.
    void initTestCase() { installLoginProcedures(); }
    void init()
    {
        // The order matters: m_db is derived from the fresh folder, and startLogin gets the
        // settings file that lies in that same folder.
        m_dir = testsupport::freshDemoDir();
        m_db = testsupport::sqliteInfo(m_dir);
        startLogin(m_dir + QStringLiteral("/ZKR"));
    }
    void cleanup() { stopLogin(); }

    void windowAtCreation()
    {
        // A batch file of this name is planted beside the executable before the first call of
        // form(), and must be gone once the window exists.
        const QString bat = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ZKR 10.bat"));
        {
            // The inner block closes the file, so the text is written out and no handle is open
            // when the window comes to remove it.
            QFile f(bat);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("@echo off\r\n");
        }
        TForm8& w = form();
        QVERIFY(!QFile::exists(bat));
        QCOMPARE(w.windowTitle(), QStringLiteral("Аутентификация"));
        QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(w.size(), QSize(497, 273));
        QVERIFY(w.Label1->text().startsWith(QStringLiteral("V.8   [ ")));
        QVERIFY(w.Label1->text().endsWith(QStringLiteral(" ]")));
        QVERIFY2(w.Label1->text().contains(QStringLiteral("12")), qPrintable(w.Label1->text()));   // FakeHost: 14:05:12
        QCOMPARE(w.attemptCount(), 0);
        QVERIFY(!w.changePasswordMode());
        QVERIFY(!w.Edit1->isVisible());
        for (QToolButton* b : {w.SpeedButton1, w.SpeedButton2, w.SpeedButton3}) {
            QVERIFY(b->text().isEmpty());
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(w.Password_Edit->echoMode(), QLineEdit::Password);
    }

    // Grown for the new password and shrunk again, the window stays in the
    // middle of the screen.
    void changePasswordButtonToggles()
    {
        TForm8& w = form();
        QVERIFY(w.isVisible());
        const QPoint middle = w.screen()->availableGeometry().center();
        const auto centred = [&] { return (w.geometry().center() - middle).manhattanLength() <= 1; };
        QVERIFY(centred());
        w.SpeedButton3->click();
        QVERIFY(w.changePasswordMode());
        QCOMPARE(w.height(), 416);
        QVERIFY(w.Edit1->isVisible() && w.Edit2->isVisible() && w.Image2->isVisible());
        QVERIFY2(centred(), qPrintable(QStringLiteral("%1,%2").arg(w.geometry().center().x()).arg(w.geometry().center().y())));
        w.SpeedButton3->click();
        QVERIFY(!w.changePasswordMode());
        QCOMPARE(w.height(), 275);
        QVERIFY(!w.Edit1->isVisible());
        QVERIFY(centred());
    }

    void draggingStartsOnPicturesAndStatus()
    {
        TForm8& w = form();
        // A right press must start no move. The three left presses that follow, on Image1,
        // RzLabel1 and Image2, give exactly three entries in the host's list. Image2 is shown in
        // change mode, hence the click on SpeedButton3 before the last press.
        QTest::mousePress(w.Image1, Qt::RightButton, {}, QPoint(10, 60));
        QVERIFY(m_host->movesStarted().isEmpty());
        QTest::mousePress(w.Image1, Qt::LeftButton, {}, QPoint(10, 60));
        QTest::mousePress(w.RzLabel1, Qt::LeftButton, {}, QPoint(5, 5));
        w.SpeedButton3->click();
        QTest::mousePress(w.Image2, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(m_host->movesStarted(), QStringList({"Form8", "Form8", "Form8"}));
    }

    void newPasswordFieldsTakeOnlyLatinDigitsUnderscore()
    {
        TForm8& w = form();
        w.SpeedButton3->click();
        // Nothing in this string may get through: Cyrillic letters, a space and punctuation all
        // leave the field empty.
        testsupport::typeText(w.Edit1, QStringLiteral("жЁ -+*.,"));
        QCOMPARE(w.Edit1->text(), QString());
        // Six characters are typed and four stay: the space and the Cyrillic letter are dropped,
        // which leaves aZ9_ in the typed order.
        testsupport::typeText(w.Edit1, QStringLiteral("aZ 9_ы"));
        QCOMPARE(w.Edit1->text(), QStringLiteral("aZ9_"));
        // Backspace is not an allowed character either, but it must still edit: aZ9_ becomes aZ9.
        QTest::keyClick(w.Edit1, Qt::Key_Backspace);
        QCOMPARE(w.Edit1->text(), QStringLiteral("aZ9"));
        testsupport::typeText(w.Edit2, QStringLiteral("Пароль pass"));
        QCOMPARE(w.Edit2->text(), QStringLiteral("pass"));
        // Pasted text obeys the same rule.
        w.Edit2->clear();
        // insert() sends no key events, so a filter that watched the keyboard alone would let this
        // text in. The rule has to sit on the field's content.
        w.Edit2->insert(QStringLiteral("абв"));
        QCOMPARE(w.Edit2->text(), QString());
    }

    void successfulLogin_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("kassa");
        // The two cashiers belong to different desks, so a load that ignored the desk or always
        // took the first one would fail in one of the rows.
        QTest::newRow("ivanova, desk 1") << "ivanova" << "ivanova1" << 1;
        QTest::newRow("asanova, desk 2") << "asanova" << "asanova1" << 2;
    }
    void successfulLogin()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(int, kassa);
        // A hidden target of the desk must stay out of every selector.
        execOn(m_db, QStringLiteral("INSERT INTO uslugi (uslugi, is_visible, proc1, proc2, id_kassa) "
                                    "VALUES ('Скрытая цель', 0, 100, 0, %1)").arg(kassa));
        // The expected id is looked up by login, so the test does not depend on how the demo data
        // numbers its users.
        const int userId = scalarOn(m_db, QStringLiteral("SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = '%1'")
                                               .arg(user)).toInt();

        login(user, password);

        TForm8& w = form();
        // Checked before the result, so that a failed login reports the text of its error box and
        // not just a wrong dialog code.
        QVERIFY2(m_prompter->messages().isEmpty(), qPrintable(m_prompter->texts().join('\n')));
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!w.isVisible());
        QCOMPARE(m_main->CurrentLogin, user);
        QCOMPARE(m_main->CurrentUserId, userId);
        const QString caption = QStringLiteral("ZKR 10  V8 [ ") + TForm8::buildDateTimeText() + QStringLiteral(" ] - Касса");
        QCOMPARE(m_main->caption, caption);
        // The application title, which error boxes carry as their caption.
        QCOMPARE(QCoreApplication::applicationName(), caption);
        QCOMPARE(QGuiApplication::applicationDisplayName(), caption);
        QVERIFY(ProgramControl::showMainForm());
        QVERIFY(!ProgramControl::terminationRequested());
        QVERIFY(m_dm->ADOCon->isOpen());

        // The nine arguments reached GET_USER in their places.
        const ResultSet logRow = [&] {
            Connection c;
            c.open(m_db);
            // The highest id_login_log belongs to the login just made. The column numbers used
            // below follow this select list: 0 is login, 4 is accepted.
            return c.select(QStringLiteral("SELECT login, app, ip, comp, accepted FROM ZKR_LoginLog "
                                           "ORDER BY id_login_log DESC LIMIT 1"));
        }();
        QCOMPARE(logRow.value(0, 0).toString(), user);
        QCOMPARE(logRow.value(0, 1).toString(), QStringLiteral("ZKR 10"));
        QCOMPARE(logRow.value(0, 2).toString(), m_host->localIpAddress());
        QCOMPARE(logRow.value(0, 3).toString(), m_host->computerName());
        QCOMPARE(logRow.value(0, 4).toInt(), 1);

        // Session values of the desk.
        QCOMPARE(m_dm->CurrentKassaId, kassa);
        // This second connection stays open to the end of the test and supplies the expected
        // counts, independently of the datasets being checked.
        Connection c;
        c.open(m_db);
        const ResultSet defaults = c.select(
            QStringLiteral("SELECT f2, f3_1, f3_2 FROM Def_Uslug WHERE id_kassa = %1 LIMIT 1").arg(kassa));
        // The next lines read row 0, so a desk without default targets has to stop the test here.
        // That case has its own test, missingDefaultTargetsReadAsZero.
        QVERIFY(!defaults.isEmpty());
        QCOMPARE(m_dm->DefIncomeUslug, defaults.value(0, 0).toInt());
        QCOMPARE(m_dm->DefExpenseUslug, defaults.value(0, 1).toInt());
        QCOMPARE(m_dm->DefRefundUslug, defaults.value(0, 2).toInt());
        // The demo switches: row 34 = 1 (typed numbers allowed), row 40 = 0.
        QCOMPARE(m_main->orderReadOnly, std::optional<bool>(false));
        // Switch 40 is 0 and gives false, while switch 34 is 1 and also gives false, because the
        // number field is read-only when typing is not allowed. The two switches work in opposite
        // directions.
        QCOMPARE(m_main->expenseFacultyVisible, std::optional<bool>(false));

        // Every shared list is open; all students arrive from a second connection by themselves.
        QVERIFY(m_dm->ADOQ_Grid2->isActive() || m_dm->ADOQ_Grid2->isOpenPending());
        // The list may still be loading when the login returns, so the line above accepts either
        // state. QTRY_VERIFY keeps the event loop running while it waits, which lets the rows
        // arrive; a plain QVERIFY here would depend on timing.
        QTRY_VERIFY(m_dm->ADOQ_Grid2->isActive());
        QVERIFY(!m_dm->ADOQ_Grid2->isOpenPending());
        for (Dataset* ds : {m_dm->ADOQ_kassa, m_dm->ADOT_Shet, m_dm->ADOQ_Faculty, m_dm->ADOT_a_year,
                            m_dm->ADOT_Rate, m_dm->ADOQ_Grid2, m_dm->ADOQ_slushatel2, m_dm->ADOT_Teacher,
                            m_dm->ADOT_Uslugi_2, m_dm->ADOQ_Update_Spec, m_dm->ADOQ_Speciality, m_dm->ADOT_V_Opl})
            QVERIFY2(ds->isActive(), qPrintable(ds->name()));
        // Checks the row the dataset stands on: it must be the desk of the user who logged in.
        QCOMPARE(m_dm->ADOQ_kassa->fieldByName(QStringLiteral("id_kassa")).asInteger(), kassa);
        // This list is open but has no rows after login, so it is left out of the loop below.
        // ADOQ_slushatel2 and ADOQ_Update_Spec are checked only for being open.
        QVERIFY(m_dm->ADOQ_Speciality->isEmpty());
        for (Dataset* ds : {m_dm->ADOQ_Faculty, m_dm->ADOT_a_year, m_dm->ADOT_Rate, m_dm->ADOQ_Grid2,
                            m_dm->ADOT_Teacher, m_dm->ADOT_V_Opl, m_dm->ADOT_Shet, m_dm->ADOT_Uslugi_2})
            QVERIFY2(!ds->isEmpty(), qPrintable(ds->name()));

        // Only this desk's accounts and visible targets, sorted.
        Dataset& shet = *m_dm->ADOT_Shet;
        // The loop shows that no account of another desk got in, and the count after it shows that
        // none of this desk's is missing. Either check alone would pass on a wrong list: an empty
        // one satisfies the loop.
        for (int r = 0; r < shet.recordCount(); ++r)
            QCOMPARE(shet.valueAt(r, QStringLiteral("id_kassa")).toInt(), kassa);
        QCOMPARE(shet.recordCount(),
                 c.scalar(QStringLiteral("SELECT count(*) FROM shet WHERE id_kassa = %1").arg(kassa)).toInt());
        Dataset& targets = *m_dm->ADOT_Uslugi_2;
        // The expected count leaves out the hidden target inserted at the start. Without the
        // visibility filter in the load, the list would be at least one row longer.
        QCOMPARE(targets.recordCount(),
                 c.scalar(QStringLiteral("SELECT count(*) FROM uslugi WHERE id_kassa = %1 AND is_visible = 1")
                              .arg(kassa)).toInt());
        for (int r = 0; r < targets.recordCount(); ++r) {
            QCOMPARE(targets.valueAt(r, QStringLiteral("id_kassa")).toInt(), kassa);
            QVERIFY(targets.valueAt(r, QStringLiteral("uslugi")).toString() != QStringLiteral("Скрытая цель"));
        }
        // Faculties of the user's desk.
        QCOMPARE(m_dm->ADOQ_Faculty->recordCount(),
                 c.scalar(QStringLiteral("SELECT count(*) FROM KasFak WHERE id_kassa = %1").arg(kassa)).toInt());
    }

    void enterInLoginFieldActsAsLoginButton()
    {
        fillCredentials(form(), QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        // Enter is pressed in the login field, not in the password field as elsewhere. One attempt
        // in the count shows that the key started a single login and did not also press a button
        // on its way.
        pressEnter(form().Login_Edit);
        QCOMPARE(form().result(), int(QDialog::Accepted));
        QCOMPARE(form().attemptCount(), 1);
    }

    void refusedByServer_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        // A wrong password, an unknown login and a hidden cashier must all lead to the same text,
        // so the answer does not tell the cashier which of them it was.
        QTest::newRow("wrong password") << "ivanova" << "ivanova2";
        QTest::newRow("unknown login") << "nobody" << "ivanova1";
        QTest::newRow("hidden cashier") << "sokolova" << "sokolova1";
    }
    void refusedByServer()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        login(user, password);
        TForm8& w = form();
        QCOMPARE(w.statusText(), QStringLiteral("Неверный логин или пароль."));
        QCOMPARE(w.RzLabel1->text(), QStringLiteral("Неверный логин или пароль."));
        QVERIFY(w.isVisible());
        // A refusal is an ordinary answer and is told in the status line alone. The message box is
        // for errors, as in serverErrorShowsBoxAndStatus.
        QVERIFY(m_prompter->messages().isEmpty());
        QCOMPARE(m_main->CurrentLogin, QString());
        QVERIFY(!ProgramControl::showMainForm());
        QVERIFY(!ProgramControl::terminationRequested());
        // Still under the technical login; the next press closes it first.
        QVERIFY(m_dm->ADOCon->isOpen());
        // A second try goes through.
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        // The refusal must leave nothing behind that blocks the next try: the same window, with
        // new credentials, ends in OK.
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(m_main->CurrentLogin, QStringLiteral("ivanova"));
    }

    void serverErrorShowsBoxAndStatus()
    {
        execOn(m_db, QStringLiteral("DROP TABLE ZKR_UserAuth"));
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        QCOMPARE(m_prompter->messages().size(), 1);
        QCOMPARE(m_prompter->last().icon, PromptIcon::Error);
        // In Russian, the database's own words behind "Подробнее".
        QVERIFY(!m_prompter->last().text.contains(QStringLiteral("ZKR_UserAuth"), Qt::CaseInsensitive));
        QVERIFY(m_prompter->last().details.contains(QStringLiteral("ZKR_UserAuth"), Qt::CaseInsensitive));
        QCOMPARE(w.statusText(), QStringLiteral("Неверно ввели логин или пароль."));
        QVERIFY(!m_dm->ADOCon->isOpen());
        QVERIFY(w.isVisible());
        QVERIFY(!ProgramControl::terminationRequested());
    }

    void negativePasswordStateForcesChange()
    {
        // With no date of the last change, a correct password is not enough: the login asks for a
        // new one and does not let the cashier in yet.
        execOn(m_db, QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = NULL WHERE id_ZKR_user = "
                                    "(SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = 'ivanova')"));
        TForm8& w = form();
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        QCOMPARE(w.statusText(), kChangePasswordMessage);
        // statusText keeps the carriage return of the message, while the label shows a line feed
        // in its place. shownStatus makes the same replacement for the comparison.
        QCOMPARE(w.RzLabel1->text(), shownStatus(kChangePasswordMessage));
        QVERIFY(w.changePasswordMode());
        QCOMPARE(w.height(), 416);
        // This is what makes the change compulsory. When the password is merely about to expire,
        // the same button stays enabled and the cashier can go back.
        QVERIFY(!w.SpeedButton3->isEnabled());
        QVERIFY(!m_dm->ADOCon->isOpen());
        QCOMPARE(m_main->CurrentLogin, QString());

        // The cashier cannot leave the mode, and must give a new password...
        w.SpeedButton3->click();
        QVERIFY(w.changePasswordMode());
        // The new-password fields are still empty, so the length rule answers: 0 characters is
        // fewer than 6.
        pressEnter(w.Password_Edit);
        QCOMPARE(w.statusText(), QStringLiteral(
            "Пароль должен состоять не менее чем из 6 символов!!!\rВведите новый пароль заново."));

        // ...and a new password of six allowed characters is set and lets the cashier in.
        testsupport::typeText(w.Edit1, QStringLiteral("new_p1"));
        // new_p1 has exactly six characters, the shortest length accepted. The login and old
        // password are still in their fields, so Enter is enough to finish.
        testsupport::typeText(w.Edit2, QStringLiteral("new_p1"));
        pressEnter(w.Edit2);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        // Being let in does not prove that the change was stored, so the digest is read back from
        // the database and compared with that of the new password.
        QCOMPARE(scalarOn(m_db, QStringLiteral("SELECT pass_digest FROM ZKR_UserAuth a JOIN ZKR_User u "
                                               "ON u.id_ZKR_user = a.id_ZKR_user WHERE u.ZKR_login = 'ivanova'"))
                     .toString(),
                 PasswordDigest(QStringLiteral("new_p1")));
    }

    void passwordAboutToExpireOnFirstAttemptOnly()
    {
        // bekov's password is 80 days old: 10 days left.
        TForm8& w = form();
        login(QStringLiteral("bekov"), QStringLiteral("bekov123"));
        QCOMPARE(w.statusText(), kChangePasswordMessage);
        QVERIFY(w.changePasswordMode());
        QCOMPARE(w.height(), 416);
        QVERIFY(w.SpeedButton3->isEnabled());
        QVERIFY(!m_dm->ADOCon->isOpen());
        // The cashier may decline: leave change mode and press again.
        w.SpeedButton3->click();
        // Login and password are still in their fields, so the second press repeats the first with
        // the same, unchanged password. It goes through because the warning is given on attempt 1
        // and not on attempt 2.
        pressEnter(w.Password_Edit);
        QCOMPARE(w.attemptCount(), 2);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(m_main->CurrentLogin, QStringLiteral("bekov"));
    }

    // The password's age is counted in days across 31 December: asked to
    // change from the 71st day, made to change from the 91st.
    void passwordAgeAcrossTheNewYear_data()
    {
        QTest::addColumn<QDate>("changed");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<QString>("outcome");   // "let in", "asked" (may decline) or "made"
        const QDate october10(2026, 10, 10), october25(2026, 10, 25);
        QTest::newRow("changed 25 October, 3 January") << october25 << QDate(2027, 1, 3) << "let in";
        QTest::newRow("changed 25 October, 4 January") << october25 << QDate(2027, 1, 4) << "asked";
        QTest::newRow("changed 10 October, 8 January") << october10 << QDate(2027, 1, 8) << "asked";
        QTest::newRow("changed 10 October, 9 January") << october10 << QDate(2027, 1, 9) << "made";
    }
    void passwordAgeAcrossTheNewYear()
    {
        QFETCH(QDate, changed);
        QFETCH(QDate, today);
        QFETCH(QString, outcome);
        execOn(m_db, QStringLiteral("UPDATE ZKR_UserAuth SET pass_changed = '%1 18:00:00' WHERE id_ZKR_user = "
                                    "(SELECT id_ZKR_user FROM ZKR_User WHERE ZKR_login = 'petrov')")
                         .arg(changed.toString(Qt::ISODate)));
        m_clock->set(QDateTime(today, QTime(8, 30)));
        TForm8& w = form();
        login(QStringLiteral("petrov"), QStringLiteral("petrov12"));
        if (outcome == QLatin1String("let in")) {
            QCOMPARE(w.result(), int(QDialog::Accepted));
            QCOMPARE(m_main->CurrentLogin, QStringLiteral("petrov"));
            return;
        }
        QCOMPARE(w.statusText(), kChangePasswordMessage);
        QVERIFY(w.changePasswordMode());
        QVERIFY(!m_dm->ADOCon->isOpen());
        QCOMPARE(m_main->CurrentLogin, QString());
        QCOMPARE(w.SpeedButton3->isEnabled(), outcome == QLatin1String("asked"));
    }

    void newPasswordRules_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("sent");
        // The rows sit on the edges of the rules: Abc_12 has six characters and passes, Abc12 has
        // five and does not. Abc_123 and Abc_124 are long enough and differ in the last character,
        // so only the confirmation rule can refuse them. The empty status of the first row is not
        // compared.
        QTest::newRow("six allowed characters") << "Abc_12" << "Abc_12" << QString() << true;
        QTest::newRow("five characters") << "Abc12" << "Abc12"
            << "Пароль должен состоять не менее чем из 6 символов!!!\rВведите новый пароль заново." << false;
        QTest::newRow("confirmation differs") << "Abc_123" << "Abc_124"
            << "Новый пароль подтвержден не верно!!!\rПодтвердите пароль заново." << false;
    }
    void newPasswordRules()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, status);
        QFETCH(bool, sent);
        // Taken before the press, so that a refused password can be shown to add no log row.
        const int before = loginLogRows();
        TForm8& w = form();
        fillCredentials(w, QStringLiteral("petrov"), QStringLiteral("petrov12"));
        w.SpeedButton3->click();
        testsupport::typeText(w.Edit1, first);
        testsupport::typeText(w.Edit2, second);
        w.SpeedButton2->click();
        // A press counts as an attempt even when the new password is turned down in the window and
        // the server is never asked.
        QCOMPARE(w.attemptCount(), 1);
        const QString digest = scalarOn(m_db, QStringLiteral(
            "SELECT pass_digest FROM ZKR_UserAuth a JOIN ZKR_User u ON u.id_ZKR_user = a.id_ZKR_user "
            "WHERE u.ZKR_login = 'petrov'")).toString();
        if (sent) {
            QCOMPARE(w.result(), int(QDialog::Accepted));
            QCOMPARE(digest, PasswordDigest(first));
        } else {
            QCOMPARE(w.statusText(), status);
            // Both fields are emptied after either kind of refusal, so the new password has to be
            // typed twice again.
            QCOMPARE(w.Edit1->text(), QString());
            QCOMPARE(w.Edit2->text(), QString());
            QCOMPARE(loginLogRows(), before);   // GET_USER was not asked
            // The old password must still be in force, since the refusal comes before anything is
            // stored.
            QCOMPARE(digest, PasswordDigest(QStringLiteral("petrov12")));
            QVERIFY(w.isVisible());
        }
    }

    // The build date reads Russian whatever the workstation's locale.
    void buildDateIsRussian()
    {
        // A default-constructed QLocale takes the current default, so this must stand before
        // setDefault. It is put back at the end because the default locale is shared by the whole
        // process and later tests.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The date is set before form() is first called, so the window is built with it. Day 20
        // cannot be a month, which exposes a month-first format, and 09:05:07 shows that single
        // digits keep their leading zero.
        m_host->setBuildDateTime(QDateTime(QDate(2026, 12, 20), QTime(9, 5, 7)));
        QCOMPARE(form().Label1->text(), QStringLiteral("V.8   [ 20.12.2026 09:05:07 ]"));
        QLocale::setDefault(before);
    }

    // A long server error keeps to the status line; what does not fit there
    // is in the tooltip.
    void longStatusFitsTheLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << QStringLiteral("Неверно ввели логин или пароль.") << true;
        QTest::newRow("two lines") << QStringLiteral("Новый пароль подтвержден не верно!!!\rПодтвердите пароль заново.") << true;
        const QString error = QStringLiteral("[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist. "
                              "Не удалось подключиться к серверу zkr-db.buep.local, порт 1433: соединение отклонено; "
                              "проверьте, что сервер запущен и принимает подключения по TCP/IP, и что брандмауэр "
                              "рабочего места пропускает их.");
        // This text counts as whole: it must fit without cutting, if need be in a smaller type.
        // The next row joins it to itself with a space, and that no longer fits even in small
        // type.
        QTest::newRow("long server error, smaller type") << error << true;
        QTest::newRow("longer still, cut short") << error + QLatin1Char(' ') + error << false;
    }
    void longStatusFitsTheLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, whole);
        TForm8& w = form();
        w.setStatus(text);
        QCOMPARE(w.statusText(), text);
        QLabel* line = w.RzLabel1;
        // The type may shrink to make room, but not below 11 pixels, so the text stays readable.
        QVERIFY(line->font().pixelSize() >= 11);
        // Measures the label's current text in its current font, wrapped at words within the
        // label's own width. A result taller than the label would mean that lines are cut off on
        // screen.
        const QRect shown = QFontMetrics(line->font()).boundingRect(QRect(QPoint(), line->size()),
                                                                    Qt::AlignCenter | Qt::TextWordWrap, line->text());
        QVERIFY2(shown.height() <= line->height(), qPrintable(line->text()));
        const QString full = QString(text).replace('\r', '\n');
        if (whole) {
            QCOMPARE(line->text(), full);
            QVERIFY(line->toolTip().isEmpty());
        } else {
            // 0x2026 is the ellipsis that marks a cut text. With it chopped off, the rest must be
            // an unchanged beginning of the full text, and the tooltip must carry the full text.
            QVERIFY2(line->text().endsWith(QChar(0x2026)), qPrintable(line->text()));
            QVERIFY(full.startsWith(line->text().chopped(1)));
            QCOMPARE(line->toolTip(), full);
        }
        // A short text afterwards is shown whole again, in the usual type.
        w.setStatus(QStringLiteral("Неверно ввели логин или пароль."));
        QCOMPARE(line->text(), QStringLiteral("Неверно ввели логин или пароль."));
        // 14 pixels is the usual size. The check matters most after the long rows: a font shrunk
        // for one message must not stay for the next, nor may its tooltip.
        QCOMPARE(line->font().pixelSize(), 14);
        QVERIFY(line->toolTip().isEmpty());
    }

    void firstStageFailureHidesLoginNameAndEnds()
    {
        // The technical login's name is part of the provider's text here.
        TFirstConnectInfo info = SettingsFile::read(m_dir + QStringLiteral("/ZKR"));
        // The user name becomes part of the database path, so an error that quotes the path would
        // reveal it. With the name taken out, nowhere/.db is what remains, and the status is
        // checked for exactly that.
        info.Catalog = QStringLiteral("nowhere/%1.db").arg(info.UserName);
        const QString path = m_dir + QStringLiteral("/broken/ZKR");
        SettingsFile::write(path, info);
        TForm8::setSettingsPath(path);

        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        QVERIFY2(w.statusText().startsWith(QStringLiteral("Файл базы данных не найден")), qPrintable(w.statusText()));
        QVERIFY(w.statusText().contains(QStringLiteral("nowhere/.db")));
        QVERIFY(!w.statusText().contains(info.UserName));
        // A failure of the first stage is final, unlike a refused password: the status is left up
        // for two seconds, then the program is told to end with code 1. The fake program control
        // records the wait.
        QCOMPARE(m_program->waitedMs(), 2000);
        QVERIFY(ProgramControl::terminationRequested());
        QCOMPARE(ProgramControl::exitCode(), 1);
        // A relative Catalog is taken from the folder of the settings file, so this is where the
        // database would have been. The failed attempt must not create that folder.
        QVERIFY(!QFile::exists(m_dir + QStringLiteral("/broken/nowhere")));
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(!w.isVisible());
    }

    void unusableEmbeddedDatabaseIsNamed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty file") << "empty" << "пуст";
        // The foreign file is a valid SQLite database with another program's table, the junk file
        // is no database at all. Both must be told to the cashier in the same words.
        QTest::newRow("another program's database") << "foreign" << "не является базой данных ZKR";
        QTest::newRow("no database at all") << "junk" << "не является базой данных ZKR";
        QTest::newRow("read-only file") << "read-only file" << "доступен только для чтения";
        QTest::newRow("read-only folder") << "read-only folder" << "Папка базы данных";
    }
    // Said before any login, the file left exactly as it was, the program ends
    // with a failure code.
    void unusableEmbeddedDatabaseIsNamed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, status);
        if (kind.startsWith(QLatin1String("read-only")) && geteuid() == 0)
            QSKIP("root writes read-only files and folders");
        const QString folder = m_dir + QStringLiteral("/desk");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/zkr.sqlite");
        if (kind == QLatin1String("foreign")) {
            {
                // The handle lives in a block of its own because removeDatabase must come after it
                // is gone; otherwise Qt warns that the connection is still in use.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
                db.setDatabaseName(file);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (t TEXT)")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
        } else if (kind == QLatin1String("junk") || kind == QLatin1String("empty")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Junk is 4096 bytes of the letter x, while empty is a file of length 0. Leaving the
            // block closes the file before the login looks at it.
            f.write(kind == QLatin1String("junk") ? QByteArray(4096, 'x') : QByteArray());
        } else {
            // The two read-only kinds start from a good copy of the demo database, so the
            // permissions are the one thing wrong with it.
            QVERIFY(QFile::copy(m_db.database, file));
        }
        TFirstConnectInfo info = SettingsFile::read(m_dir + QStringLiteral("/ZKR"));
        info.Catalog = QStringLiteral("zkr.sqlite");
        // Must be written before the permissions are taken away below, since a read-only folder
        // accepts no new file.
        SettingsFile::write(folder + QStringLiteral("/ZKR"), info);
        TForm8::setSettingsPath(folder + QStringLiteral("/ZKR"));
        if (kind == QLatin1String("read-only file"))
            QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        if (kind == QLatin1String("read-only folder"))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        // Gives the folder its write permission back however the test ends, also when a check
        // fails and returns early. Without it the files in the folder could not be deleted
        // afterwards.
        const auto writable = qScopeGuard(
            [&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        QFile before(file);
        QVERIFY(before.open(QIODevice::ReadOnly));
        // Read after the whole setup and before the login, so any later difference comes from the
        // login itself.
        const QByteArray bytes = before.readAll();

        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        QVERIFY2(w.statusText().contains(status), qPrintable(w.statusText()));
        // The status must also say where the database lies, so the cashier can tell which file or
        // folder is meant.
        QVERIFY(w.statusText().contains(folder));
        QCOMPARE(m_program->waitedMs(), 2000);
        QVERIFY(ProgramControl::terminationRequested());
        QCOMPARE(ProgramControl::exitCode(), 1);
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(!m_dm->ADOCon->isOpen());
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QVERIFY(after.readAll() == bytes);
        // SQLite puts these side files next to a database in write-ahead mode. Finding neither
        // shows that the check left no trace beside the file, just as the byte comparison does for
        // the file itself.
        QVERIFY(!QFile::exists(file + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(file + QStringLiteral("-shm")));
    }

    void missingSettingsFileKeepsWindow()
    {
        const QString path = m_dir + QStringLiteral("/elsewhere/ZKR");
        TForm8::setSettingsPath(path);
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        // A missing settings file is reported in a box and can be put right, so there is no
        // two-second wait and no end of the program, in contrast to an unusable database.
        QCOMPARE(m_prompter->messages().size(), 1);
        QCOMPARE(m_prompter->last().icon, PromptIcon::Error);
        QVERIFY2(m_prompter->last().text.contains(QStringLiteral("elsewhere")), qPrintable(m_prompter->last().text));
        QVERIFY(w.isVisible());
        QVERIFY(!ProgramControl::terminationRequested());
        QCOMPARE(m_program->waitedMs(), 0);

        // The file is read afresh on the next press.
        QDir().mkpath(m_dir + QStringLiteral("/elsewhere"));
        TFirstConnectInfo info = SettingsFile::read(m_dir + QStringLiteral("/ZKR"));
        // The path is taken from the folder of the settings file: from elsewhere, one step up
        // leads to the demo database in m_dir.
        info.Catalog = QStringLiteral("../zkr.sqlite");
        SettingsFile::write(path, info);
        // The fields still hold the credentials of the first press, and the same window now
        // succeeds without being opened again.
        pressEnter(w.Password_Edit);
        QCOMPARE(w.result(), int(QDialog::Accepted));
    }

    void exitButtonEndsProgram()
    {
        TForm8& w = form();
        w.SpeedButton1->click();
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QVERIFY(ProgramControl::terminationRequested());
        // Leaving by the button is a normal end with code 0; the failures of the first stage end
        // with 1.
        QCOMPARE(ProgramControl::exitCode(), 0);
        QVERIFY(!ProgramControl::showMainForm());
        QVERIFY(!m_dm->ADOCon->isOpen());
        QCOMPARE(m_main->CurrentLogin, QString());
    }

    void escapeDoesNotClose()
    {
        TForm8& w = form();
        // A QDialog closes on Escape by default, so the window has to hold the key back. The login
        // is left through its exit button.
        QTest::keyClick(w.Login_Edit, Qt::Key_Escape);
        QVERIFY(w.isVisible());
        QVERIFY(!ProgramControl::terminationRequested());
    }

    void runLoginHandOff()
    {
        {
            ScriptedModalRunner runner;
            // The runner plays the cashier: RunLogin's modal call goes to this function instead of
            // waiting for input. The value it returns contradicts what the window did, so RunLogin
            // returns true here by the login itself and not by this value.
            runner.expect<TForm8>([](TForm8& w) {
                fillCredentials(w, QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
                w.SpeedButton2->click();
                return int(QDialog::Rejected);   // the window closed itself with OK before this
            });
            QVERIFY(RunLogin(*m_main));
            QVERIFY(runner.mismatches().isEmpty());
            QVERIFY(!ProgramControl::terminationRequested());
            QCOMPARE(m_main->CurrentLogin, QStringLiteral("ivanova"));
        }
        // The program state is shared by both halves. Without the reset, the second would start
        // with what the successful login left there.
        ProgramControl::resetState();
        {
            ScriptedModalRunner runner;
            // The reverse case: the exit button is pressed but the script answers Accepted.
            // RunLogin must still return false and the program must be ending.
            runner.expect<TForm8>([](TForm8& w) {
                w.SpeedButton1->click();
                return int(QDialog::Accepted);
            });
            QVERIFY(!RunLogin(*m_main));
            QVERIFY(ProgramControl::terminationRequested());
        }
    }

    void sessionSwitches_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<std::optional<bool>>("orderReadOnly");
        QTest::addColumn<std::optional<bool>>("facultyVisible");
        using O = std::optional<bool>;
        // A missing row and a NULL must both act as 0, which makes the order number read-only and
        // hides the expense faculty.
        QTest::newRow("rows missing read as 0") << "DELETE FROM VuzDefaults WHERE id_vuz_defaults IN (34, 40)"
                                                << O(true) << O(false);
        QTest::newRow("null reads as 0") << "UPDATE VuzDefaults SET id_field = NULL WHERE id_vuz_defaults IN (34, 40)"
                                         << O(true) << O(false);
        // The CASE gives row 34 the value 0 and row 40 the value 1, so both setters are called
        // with true. Together with the demo values 1 and 0 in successfulLogin, this covers both
        // settings of each switch.
        QTest::newRow("34 = 0, 40 = 1")
            << "UPDATE VuzDefaults SET id_field = CASE id_vuz_defaults WHEN 34 THEN 0 ELSE 1 END "
               "WHERE id_vuz_defaults IN (34, 40)"
            << O(true) << O(true);
        // 2 is neither 0 nor 1, so neither setter may be called and both values stay empty. The
        // main window keeps optionals for this reason: a plain bool could not tell "set to false"
        // from "not set".
        QTest::newRow("other values keep the design state")
            << "UPDATE VuzDefaults SET id_field = 2 WHERE id_vuz_defaults IN (34, 40)" << O() << O();
    }
    void sessionSwitches()
    {
        QFETCH(QString, change);
        QFETCH(std::optional<bool>, orderReadOnly);
        QFETCH(std::optional<bool>, facultyVisible);
        execOn(m_db, change);
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        QCOMPARE(form().result(), int(QDialog::Accepted));
        QCOMPARE(m_main->orderReadOnly, orderReadOnly);
        QCOMPARE(m_main->expenseFacultyVisible, facultyVisible);
    }

    void missingDefaultTargetsReadAsZero()
    {
        // Desk 1 is ivanova's. A desk without a row of default targets must still log in, with its
        // own id set and the three defaults at 0.
        execOn(m_db, QStringLiteral("DELETE FROM Def_Uslug WHERE id_kassa = 1"));
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        QCOMPARE(form().result(), int(QDialog::Accepted));
        QCOMPARE(m_dm->CurrentKassaId, 1);
        QCOMPARE(m_dm->DefIncomeUslug, 0);
        QCOMPARE(m_dm->DefExpenseUslug, 0);
        QCOMPARE(m_dm->DefRefundUslug, 0);
    }

    void failingSessionLoadKeepsWindow()
    {
        // Any failing query of the load surfaces as the login button's error.
        execOn(m_db, QStringLiteral("DROP TABLE VuzDefaults"));
        login(QStringLiteral("ivanova"), QStringLiteral("ivanova1"));
        TForm8& w = form();
        QCOMPARE(m_prompter->messages().size(), 1);
        QCOMPARE(m_prompter->last().icon, PromptIcon::Error);
        QVERIFY2(m_prompter->last().details.contains(QStringLiteral("VuzDefaults"), Qt::CaseInsensitive),
                 qPrintable(m_prompter->last().details));
        QVERIFY(w.isVisible());
        QVERIFY(w.result() != int(QDialog::Accepted));
        QVERIFY(!ProgramControl::terminationRequested());
        // The cashier's own connection is open at that point.
        QVERIFY(m_dm->ADOCon->isOpen());
        QCOMPARE(m_dm->CurrentKassaId, 1);
    }

    void userWithoutRowFailsInsideLogin()
    {
        // The session load needs the cashier's row; its error reaches the box
        // and the window stays.
        m_dm->ADOCon->open(m_db);
        // No demo user may have the id 999. The id and the connection are set by hand because
        // loadSession is called directly here, without the window.
        m_main->CurrentUserId = 999;
        try {
            loadSession(*m_dm, *m_main);
            QFAIL("no error");
        } catch (const DbError& e) {
            // The error must name the id that was not found, or the text in the box would not say
            // whose row is missing.
            QVERIFY(e.text().contains(QStringLiteral("999")));
        }
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included after it
// because a class with Q_OBJECT that is declared in a .cpp file needs its generated code in the
// same file.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
