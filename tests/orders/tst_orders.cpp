#include "AmountWords.h"
#include "Clock.h"
#include "DM_Smeta.h"
#include "ExpenseOrder.h"
#include "MainWindowFacts.h"
#include "ModalRunner.h"
#include "OplataRec.h"
#include "OrderBinding.h"
#include "OrderProof.h"
#include "PdfCompare.h"
#include "PassportPrompt.h"
#include "Prompter.h"
#include "ReceiptOrder.h"
#include "ReportPainter.h"
#include "ReportPreview.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSettings>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QtTest>

#include <sqlite3.h>

namespace {

// The SQL rows in init() spell this key out as 901; the two have to change together.
const int kKassa = 901;

// The main window's expense page as the passport prompt reads it.
struct FakeMainWindow : MainWindowFacts {
    // Tests set these fields directly. As built, there is no speciality, no recipient and no key.
    QString speciality;
    ExpenseRecipient recipient = ExpenseRecipient::None;
    QVariant key;

    QString specialityText() const override { return speciality; }
    ExpenseRecipient expenseRecipient() const override { return recipient; }
    // The key is given out for the chosen kind alone. Code that asks for another kind gets an
    // invalid QVariant, as if nothing were chosen there.
    QVariant expenseRecipientKey(ExpenseRecipient kind) const override { return kind == recipient ? key : QVariant(); }
};

// An empty database made from the schema, for runs without the demo generator.
QString schemaOnlyDb(const QString& dir)
{
    QFile f(testsupport::sourcePath(QStringLiteral("db/schema/sqlite.sql")));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read db/schema/sqlite.sql");
    // sqlite3_exec() runs the semicolon-separated statements of the script in one call and stops
    // at the first that fails.
    const QByteArray script = f.readAll();
    const QString file = dir + QStringLiteral("/zkr.sqlite");
    sqlite3* db = nullptr;
    char* err = nullptr;
    // The script runs only if the file opened. When opening fails, err is still null, and the
    // message then says "open". qFatal() ends the program, since no test could go on without its
    // tables.
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK
        || sqlite3_exec(db, script.constData(), nullptr, nullptr, &err) != SQLITE_OK)
        qFatal("schema failed: %s", err ? err : "open");
    // This handle served only to create the tables. It is closed before the path is handed on, as
    // the test opens a connection of its own.
    sqlite3_close(db);
    return file;
}

// pdftotext in drawing order, blanks folded (pdftotext folds them anyway).
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    // A tool that does not start or does not finish in 30 seconds gives an empty text, on which
    // the searches for expected words then fail.
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// What a poster leaves in OplataRec for a payment of 1250 som split 1190,48 / 59,52.
void fillReceiptRecord()
{
    // Starting from a new record clears the fields not set below. OrderId is one of them, so a
    // test that needs it must set it after this call.
    OplataRec = TOplataRec();
    OplataRec.OrderNo = QStringLiteral("1523");
    // Amounts are texts with a decimal comma, padded on the left to ten characters. The two parts
    // add up to the whole: 1190,48 + 59,52 = 1250,00.
    OplataRec.Sum = QStringLiteral("   1250,00");
    OplataRec.Sum1 = QStringLiteral("   1190,48");
    OplataRec.Sum2 = QStringLiteral("     59,52");
    OplataRec.VuzName = QStringLiteral("Учебный университет им. И. Ахунбаева");
    OplataRec.Usluga = QStringLiteral("Оплата за обучение (контракт)");
    OplataRec.Osnovanie = QStringLiteral("Договор № 245 от 01.09.2024");
    OplataRec.Payer = QStringLiteral("Иванов Иван Иванович");
    OplataRec.Proc1 = 5;
    OplataRec.Proc2 = 5;
    OplataRec.Shet1 = QStringLiteral("4402011100");
    OplataRec.Shet2 = QStringLiteral("4402011200");
    OplataRec.Shet2Name = QStringLiteral("Фонд развития");
    // The carriage return is a line break inside the printed note; asPrinted() turns it into a
    // blank for comparison.
    OplataRec.Primech = QStringLiteral("2 курс гр.ЭК-1-23 за 2024-2025 уч. год. \rМировая экономика");
    OplataRec.OrderDate = QDateTime(QDate(2009, 3, 5), QTime(9, 5)); // as stored with the row
    // These globals lie outside the record, so the assignment above does not reset them.
    NextYearTransfer = false;
    NextYearSum.clear();
    NextYearName.clear();
}

void fillExpenseRecord()
{
    // Takes the common fields, number, date and accounts from the receipt and then overrides what
    // differs. It also clears OrderId and the next-year globals, so a test's own values must come
    // afterwards.
    fillReceiptRecord();
    OplataRec.Sum = QStringLiteral("    150,00");
    OplataRec.Sum1 = QStringLiteral("    150,00");
    // A zero second part makes the expense form leave out its second account line, although the
    // account name is still in the record.
    OplataRec.Sum2 = QStringLiteral("      0,00");
    OplataRec.Payer = QStringLiteral("Петров Пётр Петрович");
    OplataRec.Osnovanie = QStringLiteral("Возврат излишне уплаченной суммы\rпо заявлению от 04.03.2009");
    OplataRec.Primech.clear();
}

// Words repeated up to exactly `length` characters.
QString longText(const QString& words, int length)
{
    QString s;
    // Whole rounds are added and the surplus cut off. For 57 characters the 43-character name with
    // its blank goes in twice, 88 in all, and is cut back to 57. If the cut falls just after a
    // blank, trimming makes the result one shorter, so ordersShowLongTextsWhole_data() checks the
    // lengths it gets.
    while (s.size() < length)
        s += words + QLatin1Char(' ');
    return s.left(length).trimmed();
}

// A text as pdftotext gives it back: blanks folded, line breaks as blanks,
// a line broken after a hyphen joined again.
QString asPrinted(QString s)
{
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Folding has to come first: a break after a hyphen reads "ЭК-", newline, "1-23", becomes "ЭК-
    // 1-23", and only then can the blank be taken out. A hyphen with blanks around it changes as
    // well, so expected and printed text must both pass through here.
    return s.simplified().replace(QStringLiteral("- "), QStringLiteral("-"));
}

QStringList texts(const Report& r, const QStringList& names)
{
    QStringList out;
    // An element taken out of the report shows up as "<missing>", so a comparison with expected
    // texts fails readably instead of following a null pointer.
    for (const QString& n : names)
        out << (r.element(n) ? r.element(n)->displayText() : QStringLiteral("<missing>"));
    return out;
}

// The QR texts zbarimg reads from the page of the PDF drawn at 300 dpi.
QStringList scannedCodes(const QString& pdf)
{
    // Cuts off ".pdf", so the name passed in must end with a four-character suffix. With
    // -singlefile pdftoppm adds just ".png" and no page number, which is the name read below.
    const QString png = pdf.chopped(4) + QStringLiteral("-scan");
    QProcess ppm;
    ppm.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                           QStringLiteral("-singlefile"), pdf, png});
    if (!ppm.waitForFinished(60000))
        return {};
    QProcess zbar;
    // The order of the switches matters: all code types are turned off first, then QR alone is
    // turned on, so lines and letters on the page are not taken for bar codes. With --raw the text
    // comes without the name of the code type before it.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sdisable"),
                                           QStringLiteral("-Sqrcode.enable"), png + QStringLiteral(".png")});
    if (!zbar.waitForFinished(60000))
        return {};
    QStringList codes = QString::fromUtf8(zbar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted, so the result does not depend on the order in which the codes are found on the page.
    codes.sort();
    return codes;
}

// Our PDF of the report against Qt's: the same text in the same order and
// the same page.
void comparePdfWithQts(const Report& report, const QString& ours)
{
    // Through Qt's own writer at the same resolution: what ours is held against.
    const QString qts = ours.chopped(4) + "-qt.pdf";
    // A failed check here leaves this helper but not its caller: the test is marked as failed and
    // still runs on to write its other files.
    QVERIFY(writePainting<QPdfWriter>([&](QPainter& p, QPagedPaintDevice&) { paintReport(p, report); },
                                      report.page().pageLayout(), qts));
    const QString difference = pdfDifference(ours, qts);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

} // namespace

// QTest calls init() and cleanup() around each data row of each test, so no test can rely on what
// another left in the database or in the globals.
class TestOrders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void receiptFillsBothHalves();
    void receiptSecondAccountLine_data();
    void receiptSecondAccountLine();
    void receiptFacultyLineLeftOffWhenItRepeatsTheUniversity();
    void receiptOwnAccountFacultyBlanksUniversity();
    void receiptNextYearLine();
    void receiptWithoutNextYear();
    void receiptErrorStopsFillingButPreviewOpens();
    void receiptWithoutCashDeskRow();
    void expenseFills();
    void expenseCashDeskLineForms();
    void ordersRenderToPdfAndPng();
    void ordersShowLongTextsWhole_data();
    void ordersShowLongTextsWhole();
    void ordersReportWhatCannotFit();
    void reprintShowsStoredTime();
    void ordersCarryTheirCode_data();
    void ordersCarryTheirCode();
    void laterPrintsAreMarkedCopies();
    void passportLine_data();
    void passportLine();
    void passportPromptKeys();

private:
    // Looks the module up at each call because init() creates a new one for each test; usable only
    // between init() and cleanup().
    Connection* con() { return DM_Smeta->ADOCon; }
    void openOn(Dataset* ds, const QString& sql)
    {
        // The dataset may still be open on an earlier query, as when a test calls
        // standardCaller(902) after init() has opened the same datasets for 901.
        ds->close();
        ds->setSql(sql);
        ds->open();
    }
    void standardCaller(int faculty);

    std::unique_ptr<ScriptedPrompter> m_prompter;
    std::unique_ptr<FakeClock> m_clock;
    // Held by value: init() resets it by assignment and registers its address, so changes a test
    // makes here are seen at once through MainWindowFacts.
    FakeMainWindow m_main;
};

// Every case runs on SQLite and, when this run has the test cluster, on
// PostgreSQL: the orders' queries are one text for all backends.
void TestOrders::initTestCase_data()
{
    // This is a global table: QTest repeats each test, with all rows of its own, for each backend
    // named here, and init() reads the name through QFETCH_GLOBAL.
    QTest::addColumn<QString>("backend");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("pgsql") << QStringLiteral("pgsql");
}

void TestOrders::initTestCase()
{
    QApplication::setApplicationDisplayName(QStringLiteral("ZKR 10 Касса"));
    // Sizes and line breaks depend on this typeface. A failure here keeps the tests from running,
    // instead of letting them measure a substitute font.
    QVERIFY2(ensureReportFonts(), "Liberation Serif is missing: install fonts-liberation2");
}

void TestOrders::init()
{
    QFETCH_GLOBAL(QString, backend);
    ConnectionInfo ci;
    if (backend == QLatin1String("pgsql")) {
        if (!testsupport::havePostgres())
            QSKIP("no PostgreSQL cluster in this run");
        ZKR_VERIFY_DB(ci = testsupport::pgFreshDatabase());
    } else {
        QString file;
        if (!qEnvironmentVariable("ZKR_DEMO").isEmpty()) {
            file = testsupport::freshDemoDir() + QStringLiteral("/zkr.sqlite");
        } else {
            static QTemporaryDir dir;
            static int n = 0;
            const QString sub = dir.filePath(QString::number(++n));
            QDir().mkpath(sub);
            file = schemaOnlyDb(sub);
        }
        ci.backend = Backend::SQLite;
        ci.database = file;
    }
    DM_Smeta = new TDM_Smeta;
    ZKR_VERIFY_DB(con()->open(ci));
    DM_Smeta->CurrentKassaId = kKassa;

    // Rows of our own, keys well above the demo's.
    const QStringList rows = {
        "INSERT INTO Vuz (id_vuz, v2) VALUES (901, 'Учебный университет им. И. Ахунбаева')",
        "INSERT INTO faculty (id_faculty, \"p23-1\", \"p23-2\", id_vuz, RS_opl) VALUES (901, 'ЭФ', 'Экономический факультет', 901, 0)",
        "INSERT INTO faculty (id_faculty, \"p23-1\", \"p23-2\", id_vuz, RS_opl) VALUES (902, 'УУ', 'УЧЕБНЫЙ УНИВЕРСИТЕТ им. И. Ахунбаева', 901, 0)",
        "INSERT INTO faculty (id_faculty, \"p23-1\", \"p23-2\", id_vuz, RS_opl) VALUES (903, 'ФК', 'Факультет на своём счёте', 901, 1)",
        "INSERT INTO Kassa (id_kassa, name, glavBuh, kasir, rukov) VALUES (901, 'Касса №1 (главный корпус)', 'Асанова Г.К.', 'Токтогулова Н.Б.', 'Исаков А.А.')",
        "INSERT INTO MVD_Pasport (IDMVD, CodeMVD) VALUES (901, '211031')",
        "INSERT INTO MVD_Pasport (IDMVD, CodeMVD) VALUES (902, NULL)",
        "INSERT INTO MVD_Pasport (IDMVD, CodeMVD) VALUES (903, '21103101')",
        "INSERT INTO Student (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90001, 'Полный', 'AN', '1234567', 901, '2009-03-05 00:00:00')",
        "INSERT INTO Student (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90002, 'БезСерии', NULL, '7654321', 901, '2011-12-31 00:00:00')",
        "INSERT INTO Student (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90003, 'БезДаты', 'AN', '1111111', 901, NULL)",
        "INSERT INTO Student (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90004, 'БезОргана', 'AN', '2222222', NULL, '2009-03-05 00:00:00')",
        "INSERT INTO Student (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90005, 'БезКода', 'AN', '3333333', 902, '2009-03-05 00:00:00')",
        "INSERT INTO Student (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90006, 'Длинный', 'AN', '0012345678', 903, '2013-06-05 00:00:00')",
        "INSERT INTO teacher (id_teacher, p26) VALUES (90001, 'Сотрудник')",
        "INSERT INTO passport (id_passport, id_teacher, s_p, n_p, id_passport_organ, D_given_p) VALUES (90001, 90001, 'ID', '0001122', 901, '2015-01-01 00:00:00')",
        "INSERT INTO Abiturient (id_student, p1, SerialPas, NumberPas, GivenPas, DateGivenPas) VALUES (90001, 'Абитуриент', 'KG', '5550001', 901, '2020-07-09 00:00:00')",
        "INSERT INTO Expense (id_expense, id_student, id_teacher, p102) VALUES (90001, 90001, 90001, 150)",
        "INSERT INTO Expense (id_expense, id_teacher, p102) VALUES (90002, 90001, 150)",
        "INSERT INTO Expense (id_expense, dopol, p102) VALUES (90003, 'Прочий получатель', 150)",
    };
    for (const QString& sql : rows)
        ZKR_VERIFY_DB(con()->exec(sql));

    m_prompter = std::make_unique<ScriptedPrompter>();
    // Printing happens later than posting: the order shows the stored time.
    m_clock = std::make_unique<FakeClock>(QDateTime(QDate(2024, 9, 2), QTime(16, 40)));
    m_main = FakeMainWindow();
    m_main.speciality = QStringLiteral("Мировая экономика");
    MainWindowFacts::setInstance(&m_main);
    fillReceiptRecord();
    standardCaller(901);
}

void TestOrders::cleanup()
{
    MainWindowFacts::setInstance(nullptr);
    m_clock.reset();
    m_prompter.reset();
    delete DM_Smeta; // nullptr when init() skipped
    // A following init() that skips would otherwise leave the old address here, and cleanup()
    // would delete the same module twice.
    DM_Smeta = nullptr;
}

// What posting leaves open for the receipt order: the faculty list on the
// faculty, the scratch query on its name, the group list on the group.
void TestOrders::standardCaller(int faculty)
{
    const QString id = QString::number(faculty);
    openOn(DM_Smeta->ADOQ_Faculty, "SELECT id_faculty, \"p23-1\", \"p23-2\" FROM faculty WHERE id_faculty = " + id);
    // selectTop() is given the text that follows SELECT and makes the whole statement from it,
    // because backends write a row limit differently.
    openOn(DM_Smeta->ADOQ_Exec, con()->dialect().selectTop(1, "Faculty.\"p23-2\" FROM Faculty WHERE Faculty.id_faculty = " + id));
    // A single row without any table. Its p20 is the group name that the next-year note prints
    // after "гр.".
    openOn(DM_Smeta->ADOQ_Groups, "SELECT 'ЭК-1-23' AS p20, 1 AS id_group");
}

void TestOrders::receiptFillsBothHalves()
{
    TForm4 form;
    QCOMPARE(form.windowTitle(), QStringLiteral("R E P O R T"));
    QVERIFY(!form.isVisible());
    // No message means that the constructor filled the form to the end.
    QVERIFY(m_prompter->messages().isEmpty());
    const Report& r = form.QuickRep1;

    QCOMPARE(r.page().paper, QPageSize::A5);
    QCOMPARE(r.page().orientation, QPageLayout::Landscape);
    QCOMPARE(r.page().marginsMm, QMarginsF(7, 5, 7, 7));

    QCOMPARE(form.QRLabel1->text(), QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № 1523"));
    QCOMPARE(form.QRLabel2->text(), QStringLiteral("КВИТАНЦИЯ К ПРИХОДНОМУ КАССОВОМУ ОРДЕРУ № 1523"));
    // The suggested name pads day and month to two digits, unlike the time on the order itself.
    QCOMPARE(proposedPdfFileName(r), QStringLiteral("ПКО 1523 от 05.03.2009.pdf"));
    // The order's date with the time stored with it, not the clock's.
    QCOMPARE(form.QRDate_Lbl->text(), QStringLiteral("05 Марта 2009 года 9:5"));
    QCOMPARE(form.QR_Oplata_Lbl->text(), QStringLiteral("ОДНА ТЫСЯЧА ДВЕСТИ ПЯТЬДЕСЯТ  СОМОВ 00 т."));
    QCOMPARE(form.QRLabel19->text(), OplataRec.VuzName);

    const QStringList order = {"QRLabel4", "QR_StudentLbl", "QR_Osnovanie_Lbl", "QRL_CelNaz", "QRDate_Lbl",
                               "QR_Sum_Lbl", "QRSum_3_Lbl", "QR_Sum2_lbl", "QR_Oplata_Lbl", "QR_Shet1Lbl",
                               "QR_Shet2Lbl", "QR_Shet2NameLbl", "QRLabel19", "QRLabel27", "QRLabel24"};
    const QStringList receipt = {"QRLabel8", "QR_StudentLbl_Left", "QR_Osnovanie_Lbl_left", "QRL_CelNaz_left",
                                 "QRDate_Lbl_left", "QR_Sum_Lbl_left", "QRSum_3_Lbl_left", "QR_Sum2_lbl_left",
                                 "QR_Oplata_Lbl_left", "QR_Shet1Lbl_Left", "QR_Shet2Lbl_Left",
                                 "QR_Shet2NameLbl_Left", "QRLabel21", "QRLabel28", "QRLabel29"};
    // The two lists match position by position, so this proves that both halves print the same.
    // Below, only the order's half is compared with literal values. The receipt's elements often
    // end in "_left", although its frame stands on the right.
    QCOMPARE(texts(r, receipt), texts(r, order));
    // The names run one ahead of the record: QR_Sum2_lbl prints Sum1, 1190,48, and QRSum_3_Lbl
    // prints Sum2, 59,52.
    QCOMPARE(texts(r, {"QRLabel4", "QR_Sum_Lbl", "QR_Sum2_lbl", "QRSum_3_Lbl", "QR_Shet2NameLbl", "QRLabel27", "QRLabel24"}),
             QStringList({OplataRec.Primech, "   1250,00", "   1190,48", "     59,52", "Фонд развития", "Асанова Г.К.",
                          "Токтогулова Н.Б."}));

    // Fixed captions as printed.
    QCOMPARE(texts(r, {"QRLabel13", "QRLabel5", "QRLabel6", "QRLabel3", "QRLabel11", "QRLabel15", "QRLabel14",
                       "QRLabel16", "QR_Spec_lbl", "QRLabel20", "QRLabel22", "QRLabel23"}),
             QStringList({"Дата:", "Сумма", "Счёт", "Итого к оплате:", "В том числе:", "Целевые назначения:",
                          "Плательщик:", "Основание:", "Примечание:", "Сумма прописью:", "Главный бухгалтер:",
                          "Кассир:"}));

    // Type: the order at 10 pt, the receipt at 8 pt, its title and words at 7 pt.
    QCOMPARE(form.QR_StudentLbl->font().pointSizeF(), 10.0);
    QVERIFY(form.QR_StudentLbl->font().bold());
    QVERIFY(!form.QRLabel14->font().bold());
    QVERIFY(form.QRLabel3->font().bold());
    QCOMPARE(form.QR_StudentLbl_Left->font().pointSizeF(), 8.0);
    QCOMPARE(form.QRLabel2->font().pointSizeF(), 7.0);
    QCOMPARE(form.QR_Oplata_Lbl_left->font().pointSizeF(), 7.0);
    // Head lines, titles included, and the next-year line: bold italic.
    for (const ReportElement* e : {form.QRLabel19, form.QRLabel21, form.QR_Faculty_lbl, form.QR_Faculty_lbl_left,
                                   form.QRLabel1, form.QRLabel2, form.QRLabel30, form.QRLabel33})
        QVERIFY2(e->font().italic() && e->font().bold(), qPrintable(e->name()));
    QCOMPARE(form.QRLabel1->font().pointSizeF(), 10.0);
    // QFontInfo tells which font is really used. The family stored in the font would match even if
    // another had been substituted.
    QCOMPARE(QFontInfo(form.QR_StudentLbl->font()).family(), QStringLiteral("Liberation Serif"));

    // Faculty lines stay for the caller to bind.
    QVERIFY(r.contains("QR_Faculty_lbl"));
    QVERIFY(r.contains("QR_Faculty_lbl_left"));
    QCOMPARE(form.QR_Faculty_lbl->kind(), ReportElement::Kind::DataLabel);
    // A data label takes its text from a dataset field. This one reads the scratch query that
    // standardCaller(901) left open.
    bindToField(form.QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, "p23-2");
    QCOMPARE(form.QR_Faculty_lbl->displayText(), QStringLiteral("Экономический факультет"));

    // The two frames: the order wider at the left, the receipt at the right.
    const QRectF left = r.element("QRShape1")->rectMm(), right = r.element("QRShape7")->rectMm();
    QCOMPARE(left.height(), right.height());
    QVERIFY(left.width() > right.width());
    QVERIFY(left.right() < right.left());
    // Positions count from the corner inside the margins. A5 landscape is 210 × 148 mm, so 210 - 7
    // - 7 = 196 mm are left across and 148 - 5 - 7 = 136 mm down. A frame beyond that would run
    // into the margin.
    QVERIFY(right.right() <= 196);
    QVERIFY(left.bottom() <= 136);

    // The caller's preview gets the filled report.
    ScopedCapturingPreview capture;
    form.Preview();
    QCOMPARE(capture.reports.size(), 1);
    QCOMPARE(capture.last().element("QR_Faculty_lbl")->displayText(), QStringLiteral("Экономический факультет"));
    QCOMPARE(capture.last().element("QRLabel1")->text(), form.QRLabel1->text());
}

void TestOrders::receiptSecondAccountLine_data()
{
    QTest::addColumn<QString>("sum2");
    QTest::addColumn<bool>("kept");
    QTest::newRow("zero") << "      0,00" << false;
    // The smallest amount above zero already keeps the line, so the form must not round or compare
    // in whole som.
    QTest::newRow("one tyiyn") << "      0,01" << true;
    QTest::newRow("amount") << "     59,52" << true;
}

void TestOrders::receiptSecondAccountLine()
{
    QFETCH(QString, sum2);
    QFETCH(bool, kept);
    OplataRec.Sum2 = sum2;
    TForm4 form;
    // Name, amount and account number of the second account stay or go together, in both halves:
    // six elements in all. They are taken out of the report, not just left blank.
    for (const char* name : {"QR_Shet2NameLbl", "QRSum_3_Lbl", "QR_Shet2Lbl", "QR_Shet2NameLbl_Left",
                             "QRSum_3_Lbl_left", "QR_Shet2Lbl_Left"})
        QVERIFY2(form.QuickRep1.contains(name) == kept, name);
    // The first part's amount is printed even when there is no second part.
    QVERIFY(form.QuickRep1.contains("QR_Sum2_lbl"));
    QVERIFY(m_prompter->messages().isEmpty());
}

void TestOrders::receiptFacultyLineLeftOffWhenItRepeatsTheUniversity()
{
    // "p23-2" differs from the university's name only in letter case.
    standardCaller(902);
    TForm4 form;
    // The faculty labels are gone from the report, so a caller has to check for them before
    // binding a field.
    QVERIFY(!form.QuickRep1.contains("QR_Faculty_lbl"));
    QVERIFY(!form.QuickRep1.contains("QR_Faculty_lbl_left"));
    QCOMPARE(form.QRLabel19->text(), OplataRec.VuzName);
}

void TestOrders::receiptOwnAccountFacultyBlanksUniversity()
{
    // Faculty 903 has RS_opl 1. Here the university's line is emptied and the faculty's stays, the
    // reverse of the repeated-name case.
    standardCaller(903);
    TForm4 form;
    QCOMPARE(form.QRLabel19->text(), QString());
    QCOMPARE(form.QRLabel21->text(), QString());
    QVERIFY(form.QuickRep1.contains("QR_Faculty_lbl"));
    QVERIFY(form.QuickRep1.contains("QR_Faculty_lbl_left"));
    // The own-account query stays open.
    QVERIFY(DM_Smeta->ADOQ_RSopl->isActive());
    QCOMPARE(DM_Smeta->ADOQ_RSopl->fieldByName("RS_opl").asInteger(), 1);
}

void TestOrders::receiptNextYearLine()
{
    // The flag and its two texts are read by the constructor, so they must be set before the form
    // is built.
    NextYearTransfer = true;
    NextYearSum = QStringLiteral("    250,00 сом");
    NextYearName = QStringLiteral("2025-2026");
    TForm4 form;
    // The constructor uses the flag up: one request gives the line on one order.
    QVERIFY(!NextYearTransfer);
    // The amount goes in as it stands, its four leading blanks included, followed by the year and
    // the fixed words.
    const QString line = QStringLiteral("    250,00 сом переводится на 2025-2026 уч.год.");
    QCOMPARE(form.QRLabel30->text(), line);
    QCOMPARE(form.QRLabel33->text(), line);
    QVERIFY(form.QRLabel30->isPrinted());
    QVERIFY(form.QRLabel33->isPrinted());
    // The form writes the note itself in this case: the group from ADOQ_Groups, a line break, then
    // the speciality from the main window. OplataRec.Primech is not printed.
    const QString note = QStringLiteral(" гр.ЭК-1-23\rМировая экономика");
    QCOMPARE(form.QRLabel4->text(), note);
    QCOMPARE(form.QRLabel8->text(), note);

    // Without a main window the speciality is empty, the group still prints.
    MainWindowFacts::setInstance(nullptr);
    // Has to be raised again, because the first form cleared it; the amount and year are still set
    // from above.
    NextYearTransfer = true;
    TForm4 again;
    QCOMPARE(again.QRLabel4->text(), QStringLiteral(" гр.ЭК-1-23\r"));
}

void TestOrders::receiptWithoutNextYear()
{
    NextYearSum = QStringLiteral("    250,00 сом"); // stale values must not print
    TForm4 form;
    QVERIFY(!form.QRLabel30->isEnabled());
    QVERIFY(!form.QRLabel33->isEnabled());
    QCOMPARE(form.QRLabel30->text(), QString());
    QCOMPARE(form.QRLabel4->text(), OplataRec.Primech);
    QVERIFY(!NextYearTransfer);
}

void TestOrders::receiptErrorStopsFillingButPreviewOpens()
{
    // The scratch query lacks the faculty name column.
    openOn(DM_Smeta->ADOQ_Exec, "SELECT 1 AS x");
    NextYearTransfer = true;
    // Declared outside the block, so the captured report can still be counted after the form is
    // gone.
    ScopedCapturingPreview capture;
    {
        TForm4 form;
        // One box and no exception: the constructor catches the failing field, reports it and
        // leaves a usable form behind.
        QCOMPARE(m_prompter->messages().size(), 1);
        QCOMPARE(m_prompter->last().icon, PromptIcon::Error);
        QVERIFY2(m_prompter->last().text.contains("p23-2"), qPrintable(m_prompter->last().text));
        // Filled before the failure; not after it.
        QCOMPARE(form.QRLabel2->text(), QStringLiteral("КВИТАНЦИЯ К ПРИХОДНОМУ КАССОВОМУ ОРДЕРУ № 1523"));
        // The fields are filled in a fixed order. The title comes before the faculty name is read
        // and the chief accountant's name after it, so the first is there and the second is empty.
        QCOMPARE(form.QRLabel27->text(), QString());
        // The line stays off although the flag was raised, since the filling stopped before
        // reaching it.
        QVERIFY(!form.QRLabel30->isEnabled());
        form.Preview();
    }
    QCOMPARE(capture.reports.size(), 1);
    // A stale flag would print the next-year line on the next order.
    QVERIFY(!NextYearTransfer);
}

void TestOrders::receiptWithoutCashDeskRow()
{
    // A key without a Kassa row is no error: the signature names just print empty.
    DM_Smeta->CurrentKassaId = 999999;
    TForm4 form;
    QVERIFY(m_prompter->messages().isEmpty());
    QCOMPARE(texts(form.QuickRep1, {"QRLabel27", "QRLabel28", "QRLabel24", "QRLabel29"}),
             QStringList({"", "", "", ""}));
}

void TestOrders::expenseFills()
{
    fillExpenseRecord();
    TForm9 form;
    QVERIFY(m_prompter->messages().isEmpty());
    const Report& r = form.QuickRep1;
    QCOMPARE(form.windowTitle(), QStringLiteral("R E P O R T"));
    QCOMPARE(r.page().marginsMm, QMarginsF(10, 7, 10, 10));
    QCOMPARE(r.page().paper, QPageSize::A5);
    QCOMPARE(r.page().orientation, QPageLayout::Landscape);

    QCOMPARE(form.QRLabel1->text(), QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № 1523"));
    QCOMPARE(form.QRDate_Lbl->text(), QStringLiteral("05 Марта 2009 года 9:5"));
    QCOMPARE(proposedPdfFileName(r), QStringLiteral("РКО 1523 от 05.03.2009.pdf"));
    // The second date ends in "г." instead of "года" and carries no time.
    QCOMPARE(form.QRLabel11->text(), QStringLiteral("05 Марта 2009 г."));
    // Two blanks after the som word, on both lines.
    QCOMPARE(form.QR_Oplata_Lbl->text(), QStringLiteral("СТО ПЯТЬДЕСЯТ  СОМОВ  00 т."));
    QCOMPARE(form.QR_Oplata_Lbl2->text(), QStringLiteral("СТО ПЯТЬДЕСЯТ  СОМОВ  00 т."));
    // Sum and Sum1 are equal on this order, so both amount labels show 150,00.
    QCOMPARE(texts(r, {"QRLabel22", "QR_StudentLbl", "QR_Osnovanie_Lbl", "QRL_CelNaz", "QR_Sum_Lbl", "QR_Sum2_lbl",
                       "QR_Shet1Lbl", "QRLabel24", "QRLabel13", "QRLabel12"}),
             QStringList({OplataRec.VuzName, OplataRec.Payer, OplataRec.Osnovanie, OplataRec.Usluga, "    150,00",
                          "    150,00", "4402011100", "Исаков А.А.", "Асанова Г.К.", "Токтогулова Н.Б."}));
    QCOMPARE(texts(r, {"QRLabel3", "QRLabel14", "QRLabel2", "QRLabel7", "QRLabel8", "QRLabel17", "QRLabel21",
                       "QRLabel18", "QRLabel25"}),
             QStringList({"Выдано:", "Получатель:", "Руководитель:", "Главный бухгалтер:", "Получил:", "  Подпись",
                          "Документ:", "Выдал кассир:", "Касса:"}));
    // Zero second amount: the second account line is left off.
    QVERIFY(!r.contains("QRSum_3_Lbl"));
    QVERIFY(!r.contains("QR_Shet2NameLbl"));
    QVERIFY(!r.contains("QR_Shet2Lbl"));
    // The cash desk line is the caller's.
    QCOMPARE(form.QRLabel10->text(), QString());
    // The label is in the report but bound to nothing yet, so its text is empty until a caller
    // binds it.
    QCOMPARE(form.QR_Faculty_lbl->displayText(), QString());
    QVERIFY(form.QRLabel24->font().italic());
    QVERIFY(form.QR_StudentLbl->font().bold());
    for (const ReportElement* e : {form.QRLabel22, form.QRLabel10, form.QRLabel25, form.QR_Faculty_lbl, form.QRLabel1})
        QVERIFY2(e->font().italic() && e->font().bold(), qPrintable(e->name()));
    // One size for every text of this form.
    for (const ReportElement* e : r.allElements()) {
        // Frames and lines are elements too; the size rule is for texts.
        if (e->isText())
            QVERIFY2(e->font().pointSizeF() == 10.0, qPrintable(e->name()));
    }

    // Any other second amount keeps the line.
    OplataRec.Sum2 = QStringLiteral("     10,00");
    // The record is read anew by each constructor. The form built earlier keeps the texts it
    // already has.
    TForm9 kept;
    QVERIFY(kept.QuickRep1.contains("QRSum_3_Lbl"));
    QCOMPARE(kept.QRSum_3_Lbl->text(), QStringLiteral("     10,00"));

    // No cash desk row: signatures print empty.
    DM_Smeta->CurrentKassaId = 999999;
    TForm9 nobody;
    QCOMPARE(texts(nobody.QuickRep1, {"QRLabel24", "QRLabel13", "QRLabel12"}), QStringList({"", "", ""}));
    QVERIFY(m_prompter->messages().isEmpty());
}

void TestOrders::expenseCashDeskLineForms()
{
    fillExpenseRecord();
    ScopedCapturingPreview capture;

    // The cash desk by name, bound to the scratch query.
    {
        TForm9 form;
        openOn(DM_Smeta->ADOQ_Exec,
               con()->dialect().selectTop(1, "Kassa.name FROM Kassa WHERE Kassa.id_kassa = " + QString::number(kKassa)));
        // The name lands behind the fixed caption "Касса:" of QRLabel25, so QRLabel10, which would
        // hold a complete line, is kept empty.
        bindToField(form.QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, "name");
        form.QRLabel10->setText(QString());
        form.Preview();
    }
    // The faculty the expense is booked to, in the centred line.
    {
        TForm9 form;
        form.QRLabel25->setText(QString());
        // QRLabel10 brings its own "Касса:" in this form of the line. The caption is emptied and
        // the bound label taken out, or the desk would be named twice.
        form.QuickRep1.takeOut(form.QR_Faculty_lbl);
        form.QRLabel10->setText("Касса: Экономический факультет");
        form.Preview();
    }
    // Both forms are already destroyed here; the captured reports keep their elements and can
    // still be read.
    QCOMPARE(capture.reports.size(), 2);
    QCOMPARE(capture.reports[0].element("QR_Faculty_lbl")->displayText(), QStringLiteral("Касса №1 (главный корпус)"));
    QCOMPARE(capture.reports[0].element("QRLabel25")->text(), QStringLiteral("Касса:"));
    QVERIFY(!capture.reports[1].contains("QR_Faculty_lbl"));
    QCOMPARE(capture.reports[1].element("QRLabel10")->text(), QStringLiteral("Касса: Экономический факультет"));
}

// Writes both orders beside the test (build folder) as PDF and PNG, and
// checks the texts that reach the paper.
void TestOrders::ordersRenderToPdfAndPng()
{
    if (QStandardPaths::findExecutable("pdftotext").isEmpty() || QStandardPaths::findExecutable("pdftoppm").isEmpty())
        QFAIL("pdftotext / pdftoppm are missing: install poppler-utils");
    const QString out = QDir::currentPath();

    NextYearTransfer = true;
    NextYearSum = QStringLiteral("    250,00 сом");
    NextYearName = QStringLiteral("2025-2026");
    {
        TForm4 form;
        bindToField(form.QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, "p23-2");
        bindToField(form.QR_Faculty_lbl_left, DM_Smeta->ADOQ_Exec, "p23-2");
        const QString pdf = out + "/receipt.pdf";
        QVERIFY(renderReportToPdf(form.QuickRep1, pdf));
        comparePdfWithQts(form.QuickRep1, pdf);
        QCOMPARE(testsupport::pdfStructureFaults(pdf), QString());
        QVERIFY(renderReportToImage(form.QuickRep1, 150).save(out + "/receipt-direct.png"));
        const QString text = pdfText(pdf);
        for (const QString& expected :
             {QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № 1523"), QStringLiteral("КВИТАНЦИЯ К ПРИХОДНОМУ КАССОВОМУ ОРДЕРУ № 1523"),
              QStringLiteral("ОДНА ТЫСЯЧА ДВЕСТИ ПЯТЬДЕСЯТ СОМОВ 00 т."), QStringLiteral("05 Марта 2009 года 9:5"),
              QStringLiteral("Экономический факультет"), QStringLiteral("Учебный университет им. И. Ахунбаева"),
              QStringLiteral("250,00 сом переводится на 2025-2026 уч.год."), QStringLiteral("Иванов Иван Иванович"),
              QStringLiteral("Асанова Г.К."), QStringLiteral("Токтогулова Н.Б."), QStringLiteral("Фонд развития")})
            QVERIFY2(text.count(expected) >= 1, qPrintable(expected + "\nin: " + text));
        QCOMPARE(text.count(QStringLiteral("Итого к оплате:")), 2);
        QCOMPARE(text.count(QStringLiteral("1190,48")), 2);
        QProcess ppm;
        ppm.start("pdftoppm", {"-r", "110", "-png", "-singlefile", pdf, out + "/receipt"});
        QVERIFY(ppm.waitForFinished(30000));
        QVERIFY(QFile::exists(out + "/receipt.png"));
    }

    fillExpenseRecord();
    {
        TForm9 form;
        openOn(DM_Smeta->ADOQ_Exec,
               con()->dialect().selectTop(1, "Kassa.name FROM Kassa WHERE Kassa.id_kassa = " + QString::number(kKassa)));
        bindToField(form.QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, "name");
        form.QRLabel23->setText("AN1234567 (211031) от 05.03.2009 г.");
        const QString pdf = out + "/expense.pdf";
        QVERIFY(renderReportToPdf(form.QuickRep1, pdf));
        comparePdfWithQts(form.QuickRep1, pdf);
        QCOMPARE(testsupport::pdfStructureFaults(pdf), QString());
        const QString text = pdfText(pdf);
        for (const QString& expected :
             {QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № 1523"), QStringLiteral("Касса: Касса №1 (главный корпус)"),
              QStringLiteral("Выдано:"), QStringLiteral("05 Марта 2009 г."), QStringLiteral("Петров Пётр Петрович"),
              QStringLiteral("Возврат излишне уплаченной суммы"), QStringLiteral("по заявлению от 04.03.2009"),
              QStringLiteral("AN1234567 (211031) от 05.03.2009 г."), QStringLiteral("Исаков А.А.")})
            QVERIFY2(text.contains(expected), qPrintable(expected + "\nin: " + text));
        QCOMPARE(text.count(QStringLiteral("СТО ПЯТЬДЕСЯТ СОМОВ 00 т.")), 2);
        QVERIFY(!text.contains(QStringLiteral("Фонд развития")));
        QProcess ppm;
        ppm.start("pdftoppm", {"-r", "110", "-png", "-singlefile", pdf, out + "/expense"});
        QVERIFY(ppm.waitForFinished(30000));
        QVERIFY(QFile::exists(out + "/expense.png"));
    }
}

// Every text an order field accepts shows whole on both orders: the longest
// amounts in words, a 100-character payer, 200-character grounds and note,
// and the longest names of the demo (university, faculty, target, speciality).
void TestOrders::ordersShowLongTextsWhole_data()
{
    QTest::addColumn<QString>("sum");
    QTest::addColumn<QString>("payer");
    QTest::addColumn<QString>("grounds");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("nextYear");

    const QString payer100 = longText(QStringLiteral("Абдыкадырова Жылдызкан Турдубековна"), 100);
    const QString payer57 = longText(QStringLiteral("Константинопольская Александра Вячеславовна"), 57);
    const QString grounds200 = longText(QStringLiteral("Договор об оказании платных образовательных услуг № 2458 от 01.09.2024"), 200);
    const QString note200 = longText(QStringLiteral("Оплата по заявлению родителей за второй семестр с учётом скидки"), 200);
    const QString grounds = QStringLiteral("Договор № 245 от 01.09.2024");
    const QString note = QStringLiteral("4 курс гр.ФЛ 1 21 за 2024-2025 уч. год. \rФилология (русский язык и литература)");
    // longText() trims after cutting, so a cut just behind a blank would give 99 characters
    // instead of 100. This keeps the rows at the lengths their purpose needs.
    QVERIFY(payer100.size() == 100 && grounds200.size() == 200 && note200.size() == 200 && payer57.size() == 57);

    // 8888884888 has the widest words of all ten-digit amounts.
    QTest::newRow("widest words, longest texts") << "8888884888,88" << payer100 << grounds200 << note200 << false;
    // With the next-year line the form composes the note itself, so the note given here is not
    // looked for on the receipt; the expense order still prints it.
    QTest::newRow("widest words, next year") << "8888884888,88" << payer100 << grounds200 << note << true;
    QTest::newRow("nines") << "9999999999,99" << payer57 << grounds << note << false;
    QTest::newRow("sevens, longest texts") << "7777777777,77" << payer100 << grounds200 << note200 << false;
    QTest::newRow("987654,32") << " 987654,32" << payer57 << grounds << note << false;
    // Mixes the grammar of both groups: feminine ОДНА ТЫСЯЧА for the 21, then ОДИН СОМ for the
    // final 1.
    QTest::newRow("21001,50") << "  21001,50" << payer57 << grounds << note << false;
}

void TestOrders::ordersShowLongTextsWhole()
{
    QFETCH(QString, sum);
    QFETCH(QString, payer);
    QFETCH(QString, grounds);
    QFETCH(QString, note);
    QFETCH(bool, nextYear);
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QFAIL("pdftotext is missing: install poppler-utils");

    const QString faculty = QStringLiteral("Факультет информационных технологий");
    const QString speciality = QStringLiteral("Филология (русский язык и литература)");
    // The rename comes before standardCaller(), which reopens the queries. The datasets opened by
    // init() would still hold the old name.
    ZKR_VERIFY_DB(con()->exec(QStringLiteral("UPDATE faculty SET \"p23-2\" = '%1' WHERE id_faculty = 901").arg(faculty)));
    standardCaller(901);
    m_main.speciality = speciality;

    OplataRec.OrderNo = QStringLiteral("1234567890");
    OplataRec.Sum = sum;
    // The first part repeats the whole sum, so the number of times it is printed can be counted
    // below. The parts need not add up here.
    OplataRec.Sum1 = sum;
    // Any amount other than zero keeps the second account line, so the receipt is tested at its
    // fullest.
    OplataRec.Sum2 = QStringLiteral("      1,00");
    OplataRec.VuzName = QStringLiteral("Бишкекский университет экономики и права");
    OplataRec.Usluga = QStringLiteral("Оплата за обучение (заочное отделение)");
    OplataRec.Shet2Name = QStringLiteral("Налог с продаж");
    OplataRec.Payer = payer;
    OplataRec.Osnovanie = grounds;
    OplataRec.Primech = note;
    NextYearTransfer = nextYear;
    NextYearSum = sum + QStringLiteral(" сом");
    NextYearName = QStringLiteral("2025-2026");
    // Folded the same way as the page text, for the words have two blanks in front of the currency
    // word.
    const QString words = asPrinted(AmountWordsLine(sum, true));
    // A ten-character extra number and the largest amount make the longest code.
    const QString longestCode = QStringLiteral("ZKR|ffffffffffffffff|2147483647|P|ЯЯЯЯЯЯЯЯЯЯ|2099-12-31 23:59:59|9999999999.99|0123456789ab");
    // Turns the row's tag into a file name: "widest words, next year" gives
    // long-widest-words-next-year. Both backends write to the same names, so the later run
    // replaces the files of the earlier one.
    const QString file = QDir::currentPath() + "/long-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',');

    {
        TForm4 form;
        QVERIFY(m_prompter->messages().isEmpty());
        bindToField(form.QR_Faculty_lbl, DM_Smeta->ADOQ_Exec, "p23-2");
        bindToField(form.QR_Faculty_lbl_left, DM_Smeta->ADOQ_Exec, "p23-2");
        // The code and the widest copy mark take their corners of the head band.
        form.QR_Code->setImage(qrCodeImage(longestCode));
        form.QR_Code_left->setImage(qrCodeImage(longestCode));
        form.QR_Copy_lbl->setText(copyMarkText(9999));
        form.QR_Copy_lbl_left->setText(copyMarkText(9999));
        // Checked after the codes, marks and faculty names are in place, since these are part of
        // the fullest layout.
        QVERIFY2(overflowingElements(form.QuickRep1).isEmpty(), qPrintable(overflowingElements(form.QuickRep1).join(' ')));
        QVERIFY(renderReportToPdf(form.QuickRep1, file + "-receipt.pdf"));
        QVERIFY(renderReportToImage(form.QuickRep1, 150).save(file + "-receipt.png"));
        const QString text = asPrinted(pdfText(file + "-receipt.pdf"));
        QStringList whole = {payer, grounds, words, OplataRec.Usluga, OplataRec.VuzName, faculty,
                             "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № 1234567890", "КВИТАНЦИЯ К ПРИХОДНОМУ КАССОВОМУ ОРДЕРУ № 1234567890"};
        // On a next-year receipt the group and speciality stand where the note would be, and the
        // transfer line is expected too.
        if (nextYear)
            whole << "гр.ЭК-1-23 " + speciality << asPrinted(sum) + " сом переводится на 2025-2026 уч.год.";
        else
            whole << note;
        // Each text must appear twice, once in each half. The two titles differ between the halves
        // and appear once each, so the comparison, worth 1 when true, makes up their second count.
        for (const QString& expected : whole)
            QVERIFY2(text.count(asPrinted(expected)) + (expected.startsWith("ПРИХ") || expected.startsWith("КВИТ")) >= 2,
                     qPrintable(expected + "\nin: " + text));
        // The total and the first part in two halves make 4. The next-year line adds the amount
        // once more to each half, which gives 6.
        QCOMPARE(text.count(asPrinted(sum)), nextYear ? 6 : 4); // total and first amount, both halves
        QCOMPARE(text.count(QStringLiteral("КОПИЯ 9999")), 2);
    }

    // Puts the short standard texts back, so the long ones have to be assigned again for this
    // form.
    fillExpenseRecord();
    OplataRec.OrderNo = QStringLiteral("1234567890");
    OplataRec.Sum = sum;
    OplataRec.Sum1 = sum;
    OplataRec.VuzName = QStringLiteral("Бишкекский университет экономики и права");
    OplataRec.Usluga = QStringLiteral("Оплата за обучение (заочное отделение)");
    OplataRec.Payer = payer;
    // This order prints grounds and note from one field, divided by a carriage return. The caption
    // "Примечание:" must therefore move with the length of the grounds.
    OplataRec.Osnovanie = grounds + QLatin1Char('\r') + note;
    {
        TForm9 form;
        QVERIFY(m_prompter->messages().isEmpty());
        form.QRLabel25->setText(QString());
        form.QuickRep1.takeOut(form.QR_Faculty_lbl);
        form.QRLabel10->setText("Касса: " + faculty);
        form.QRLabel23->setText("AN1234567 (211031) от 05.03.2009 г.");
        form.QR_Code->setImage(qrCodeImage(longestCode));
        form.QR_Copy_lbl->setText(copyMarkText(9999));
        QVERIFY2(overflowingElements(form.QuickRep1).isEmpty(), qPrintable(overflowingElements(form.QuickRep1).join(' ')));
        QVERIFY(renderReportToImage(form.QuickRep1, 150).save(file + "-expense.png"));
        // "Примечание:" beside the note's first line, below the grounds'.
        QVERIFY(form.QR_Spec_lbl->rectMm().top() > form.QR_Osnovanie_Lbl->rectMm().top());
        QVERIFY(form.QR_Spec_lbl->rectMm().top() < form.QR_Osnovanie_Lbl->rectMm().bottom());
        QVERIFY(renderReportToPdf(form.QuickRep1, file + "-expense.pdf"));
        const QString text = asPrinted(pdfText(file + "-expense.pdf"));
        for (const QString& expected : {payer, grounds, note, OplataRec.Usluga, OplataRec.VuzName, "Касса: " + faculty,
                                        QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № 1234567890")})
            QVERIFY2(text.contains(asPrinted(expected)), qPrintable(expected + "\nin: " + text));
        QVERIFY(text.contains(QStringLiteral("КОПИЯ 9999")));
        // The form with two blanks after the currency word folds to the same text as the
        // receipt's.
        QCOMPARE(text.count(asPrinted(AmountWordsLine(sum, false))), 2); // after "Сумма прописью:" and "Получил:"
    }
}

// Far beyond what the fields accept, the order cannot show the text whole
// and the report says so rather than cutting it silently.
void TestOrders::ordersReportWhatCannotFit()
{
    // 2000 characters are ten times the longest grounds that ordersShowLongTextsWhole() expects to
    // fit.
    OplataRec.Osnovanie = longText(QStringLiteral("Договор об оказании платных образовательных услуг"), 2000);
    TForm4 receipt;
    QVERIFY(!overflowingElements(receipt.QuickRep1).isEmpty());
    // Resets the grounds as well, so the overlong text is set a second time below.
    fillExpenseRecord();
    OplataRec.Osnovanie = longText(QStringLiteral("Договор об оказании платных образовательных услуг"), 2000);
    TForm9 expense;
    QVERIFY(!overflowingElements(expense.QuickRep1).isEmpty());
}

// A reprint reads the order's row: its stored time is what the order shows.
void TestOrders::reprintShowsStoredTime()
{
    ZKR_VERIFY_DB(con()->exec("INSERT INTO payment (id_payment, p102, p103) VALUES (90001, 150, '2009-03-05 14:07:00')"));
    // Reads the row through the same dataset class as the program, so the conversion of a stored
    // date is tested on each backend too.
    Dataset row(con(), QStringLiteral("Row"));
    row.setSql(QStringLiteral("SELECT p103 FROM payment WHERE id_payment = 90001"));
    row.open();
    OplataRec.OrderDate = row.fieldByName(QStringLiteral("p103")).asDateTime();
    TForm4 form;
    QCOMPARE(form.QRDate_Lbl->text(), QStringLiteral("05 Марта 2009 года 14:7"));
    QCOMPARE(form.QRDate_Lbl_left->text(), form.QRDate_Lbl->text());
    fillExpenseRecord();
    // fillExpenseRecord() has put the standard 9:05 back, so the stored time must be assigned once
    // more.
    OplataRec.OrderDate = row.fieldByName(QStringLiteral("p103")).asDateTime();
    TForm9 expense;
    QCOMPARE(expense.QRDate_Lbl->text(), QStringLiteral("05 Марта 2009 года 14:7"));
}

void TestOrders::passportLine_data()
{
    QTest::addColumn<int>("fromMainWindow");
    QTest::addColumn<int>("recipient"); // MainWindowFacts::ExpenseRecipient
    QTest::addColumn<int>("key");       // chosen key, or the journal's expense row
    QTest::addColumn<QString>("line");
    using R = MainWindowFacts::ExpenseRecipient;

    QTest::newRow("student") << -1 << int(R::Student) << 90001 << "AN1234567 (211031) от 05.03.2009 г.";
    QTest::newRow("student without series") << -1 << int(R::Student) << 90002 << "7654321 (211031) от 31.12.2011 г.";
    QTest::newRow("student with a long number") << -1 << int(R::Student) << 90006 << "AN0012345678 (21103101) от 05.06.2013 г.";
    QTest::newRow("student without date of issue") << -1 << int(R::Student) << 90003 << "";
    QTest::newRow("student without authority") << -1 << int(R::Student) << 90004 << "";
    QTest::newRow("authority without code") << -1 << int(R::Student) << 90005 << "";
    QTest::newRow("student unknown") << -1 << int(R::Student) << 12345678 << "";
    QTest::newRow("employee") << -1 << int(R::Teacher) << 90001 << "ID0001122 (211031) от 01.01.2015 г.";
    QTest::newRow("applicant") << -1 << int(R::Abiturient) << 90001 << "KG5550001 (211031) от 09.07.2020 г.";
    QTest::newRow("free-text recipient") << -1 << int(R::None) << 90001 << "";
    QTest::newRow("nothing chosen") << -1 << int(R::Student) << 0 << "";
    QTest::newRow("no main window") << -1 << -1 << 90001 << "";
    QTest::newRow("journal: student before employee") << 0 << 0 << 90001 << "AN1234567 (211031) от 05.03.2009 г.";
    QTest::newRow("journal: employee") << 0 << 0 << 90002 << "ID0001122 (211031) от 01.01.2015 г.";
    QTest::newRow("journal: other recipient") << 0 << 0 << 90003 << "";
}

void TestOrders::passportLine()
{
    QFETCH(int, fromMainWindow);
    QFETCH(int, recipient);
    QFETCH(int, key);
    QFETCH(QString, line);

    std::unique_ptr<Dataset> journalList;
    Dataset* savedList = nullptr;
    if (fromMainWindow != 0) {
        if (recipient < 0) {
            MainWindowFacts::setInstance(nullptr);
        } else {
            m_main.recipient = MainWindowFacts::ExpenseRecipient(recipient);
            m_main.key = key ? QVariant(key) : QVariant();
        }
    } else {
        // The journal's expense list, standing on the row. Its lookup lists
        // belong to the journal, so a plain query over the same rows stands in.
        journalList = std::make_unique<Dataset>(con(), QStringLiteral("ADOQ_Expense"));
        journalList->setSql("SELECT * FROM Expense WHERE id_expense = " + QString::number(key));
        journalList->open();
        savedList = DM_Smeta->ADOQ_Expense;
        DM_Smeta->ADOQ_Expense = journalList.get();
    }
    auto restore = qScopeGuard([&] {
        if (savedList)
            DM_Smeta->ADOQ_Expense = savedList;
    });

    ScriptedModalRunner runner;
    QString shown;
    int cursor = -1;
    runner.expect<TForm18>([&](TForm18& f) {
        shown = f.Edit1->text();
        cursor = f.Edit1->cursorPosition();
        return int(QDialog::Accepted);
    });
    TForm18 form;
    form.FromMainWindow = fromMainWindow;
    ModalRunner::instance().exec(form);
    QCOMPARE(runner.mismatches(), QStringList());
    QCOMPARE(shown, line);
    QCOMPARE(form.Edit1->text(), line);
    if (!line.isEmpty())
        QCOMPARE(cursor, 0);
    QVERIFY(m_prompter->messages().isEmpty());
    // The field shows the whole line (not "… от 05.03.2009 г" and the rest
    // hidden), and the window holds the field.
    QStyleOptionFrame frame;
    frame.initFrom(form.Edit1);
    frame.lineWidth = form.Edit1->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, form.Edit1);
    const int room = form.Edit1->style()->subElementRect(QStyle::SE_LineEditContents, &frame, form.Edit1).width() - 2 * 2;
    QVERIFY2(form.Edit1->fontMetrics().horizontalAdvance(line) < room,
             qPrintable(QStringLiteral("%1 px of text in %2 px").arg(form.Edit1->fontMetrics().horizontalAdvance(line)).arg(room)));
    QVERIFY(form.rect().contains(form.Edit1->geometry()));
    QVERIFY(form.rect().contains(form.Button1->geometry()));
    QVERIFY(form.width() >= 278);
}

void TestOrders::passportPromptKeys()
{
    m_main.recipient = MainWindowFacts::ExpenseRecipient::Student;
    m_main.key = 90001;

    // Enter in the field closes the prompt as "Готово" does; the typed text stands.
    {
        // Each block has a runner of its own, so no scripted answer is left over for the next
        // prompt.
        ScriptedModalRunner runner;
        runner.expect<TForm18>([](TForm18& f) {
            f.Edit1->setFocus();
            f.Edit1->setText(QStringLiteral("паспорт ID7"));
            QTest::keyClick(f.Edit1, Qt::Key_Return);
            return int(QDialog::Rejected); // ignored: the window closed itself
        });
        TForm18 form;
        form.FromMainWindow = -1;
        QCOMPARE(form.windowTitle(), QStringLiteral("Паспортные данные"));
        QCOMPARE(form.Button1->text(), QStringLiteral("Готово"));
        QVERIFY(form.Button1->font().bold());
        // Accepted, although the script returned Rejected: the result of a window that has closed
        // itself counts.
        QCOMPARE(ModalRunner::instance().exec(form), int(QDialog::Accepted));
        QCOMPARE(form.Edit1->text(), QStringLiteral("паспорт ID7"));
    }
    // Tabbing into the field selects nothing: the next key adds to the proposal.
    {
        ScriptedModalRunner runner;
        // The starting values are the failing ones. If the script never ran, all three checks
        // below would fail.
        bool buttonFirst = false, entered = false, selected = true;
        runner.expect<TForm18>([&](TForm18& f) {
            // Keyboard focus needs an active window; without it hasFocus() is false whichever
            // widget is next in line.
            f.activateWindow();
            buttonFirst = f.Button1->hasFocus();
            QTest::keyClick(f.Button1, Qt::Key_Tab);
            entered = f.Edit1->hasFocus();
            selected = f.Edit1->hasSelectedText();
            QTest::keyClick(f.Edit1, Qt::Key_1);
            return int(QDialog::Accepted);
        });
        TForm18 form;
        form.FromMainWindow = -1;
        ModalRunner::instance().exec(form);
        QCOMPARE(runner.mismatches(), QStringList());
        QVERIFY(buttonFirst);
        QVERIFY(entered);
        QVERIFY(!selected);
        // The key typed after Tab stands first. Had tabbing selected the text, the 1 would have
        // replaced it.
        QCOMPARE(form.Edit1->text(), QStringLiteral("1AN1234567 (211031) от 05.03.2009 г."));
    }
    // The close box: the proposed text still goes onto the order.
    {
        ScriptedModalRunner runner;
        runner.expect<TForm18>([](TForm18& f) {
            f.close();
            return int(QDialog::Rejected);
        });
        TForm18 form;
        form.FromMainWindow = -1;
        // Rejected tells how the prompt ended, not that its text is void: the field still holds
        // the proposal.
        QCOMPARE(ModalRunner::instance().exec(form), int(QDialog::Rejected));
        QCOMPARE(form.Edit1->text(), QStringLiteral("AN1234567 (211031) от 05.03.2009 г."));
    }
    // A failing query: the error box, an empty field.
    {
        ScriptedModalRunner runner;
        // Gone from under the query (a rename works on every backend, views or not).
        con()->exec("ALTER TABLE passport RENAME TO passport_gone");
        // Only the employee's line is read from the passport table; a student's comes from the
        // Student row and would not fail. The rename needs no undoing, as the next test gets a new
        // database.
        m_main.recipient = MainWindowFacts::ExpenseRecipient::Teacher;
        TForm18 form;
        form.FromMainWindow = -1;
        ModalRunner::instance().exec(form);
        QCOMPARE(form.Edit1->text(), QString());
        // The prompter serves the whole test, so a count of 1 also shows that the three prompts
        // before raised no message.
        QCOMPARE(m_prompter->messages().size(), 1);
        QCOMPARE(m_prompter->last().icon, PromptIcon::Error);
    }
}

// The forms are widgets, so a full application is needed, unlike in the amount tests.
QTEST_MAIN(TestOrders)
#include "tst_orders.moc"

// Rows the poster would have written: a receipt and an expense order.
void TestOrders::ordersCarryTheirCode_data()
{
    QTest::addColumn<bool>("receipt");
    QTest::newRow("receipt order, both halves") << true;
    QTest::newRow("expense order") << false;
}

void TestOrders::ordersCarryTheirCode()
{
    QFETCH(bool, receipt);
    if (QStandardPaths::findExecutable("zbarimg").isEmpty() || QStandardPaths::findExecutable("pdftoppm").isEmpty())
        QFAIL("zbarimg / pdftoppm are missing: install zbar-tools and poppler-utils");
    ZKR_VERIFY_DB(con()->exec(QStringLiteral("INSERT INTO %1 (%2, id_kassa, p104, p104_1, p103, p102) "
                                             "VALUES (91001, 901, 1523, NULL, '2009-03-05 14:07:09', 1250.5)")
                                  .arg(receipt ? "payment" : "Expense", receipt ? "id_payment" : "id_expense")));
    if (!receipt)
        fillExpenseRecord();
    OplataRec.OrderId = 91001;
    ScopedCapturingPreview preview;
    std::unique_ptr<TForm4> receiptForm;
    std::unique_ptr<TForm9> expenseForm;
    if (receipt) {
        receiptForm = std::make_unique<TForm4>();
        receiptForm->Preview();
    } else {
        expenseForm = std::make_unique<TForm9>();
        expenseForm->Preview();
    }
    QVERIFY(m_prompter->messages().isEmpty());
    const QString pdf = QDir::currentPath() + (receipt ? "/code-receipt.pdf" : "/code-expense.pdf");
    QVERIFY(renderReportToPdf(preview.last(), pdf));
    QVERIFY2(overflowingElements(preview.last()).isEmpty(), qPrintable(overflowingElements(preview.last()).join(' ')));

    const QStringList codes = scannedCodes(pdf);
    QCOMPARE(codes.size(), receipt ? 2 : 1);
    const QString text = codes.first();
    QCOMPARE(codes.last(), text);
    const QString institution = con()->scalar("SELECT institution FROM ZKR_OrderKey").toString();
    QVERIFY(!institution.isEmpty());
    const QString stored = QStringList{"ZKR", institution, "901", receipt ? "P" : "R", "1523", "2009-03-05 14:07:09",
                                       "1250.50"}.join('|');
    QCOMPARE(text.section('|', 0, 6), stored);
    QVERIFY(QRegularExpression("^[0-9a-f]{12}$").match(text.section('|', 7)).hasMatch());
    // The code printed is the text the print was recorded with.
    const QVariantMap order{{"k", receipt ? "P" : "R"}};
    const QString log = "SELECT copy_no, order_text FROM ZKR_OrderPrint WHERE kind = :k AND id_order = 91001 ORDER BY copy_no";
    QCOMPARE(con()->select(log, order).rows, (QVector<QVariantList>{{0, text}}));

    const Verification genuine = verifyOrderText(*con(), text);
    QCOMPARE(genuine.verdict, Verdict::Genuine);
    // Read out in Russian: the date as the order prints it, the sum with
    // blanks between thousands and a decimal comma.
    QVERIFY2(genuine.message.contains(QStringLiteral("№ 1523 от 05.03.2009 14:07:09 на сумму 1 250,50 подлинный")),
             qPrintable(genuine.message));
    QString changed = text;
    changed.replace("|1250.50|", "|1290.50|");
    QCOMPARE(verifyOrderText(*con(), changed).verdict, Verdict::Altered);
    QString forged = text;
    forged.replace(forged.size() - 1, 1, forged.endsWith('0') ? "1" : "0");
    QCOMPARE(verifyOrderText(*con(), forged).verdict, Verdict::Altered);
    QString unknown = text;
    unknown.replace("|1523|", "|1524|");
    QCOMPARE(verifyOrderText(*con(), unknown).verdict, Verdict::Unknown);
    QCOMPARE(verifyOrderText(*con(), "просто текст").verdict, Verdict::Unknown);

    // Printed again: the copy carries the code its print was recorded with.
    const auto reprint = [&] {
        if (receipt)
            receiptForm->Preview();
        else
            expenseForm->Preview();
        const ResultSet prints = con()->select(log, order);
        const QString last = prints.rows.last().value(1).toString();
        if (preview.last().element("QR_Code")->image() != qrCodeImage(last))
            return QStringLiteral("the copy's code is not its print's");
        return last;
    };
    // A copy of the unchanged order checks out against the first print.
    QCOMPARE(reprint(), text);
    QCOMPARE(verifyOrderText(*con(), text).verdict, Verdict::Genuine);

    // The amount changed after the first print: the original and a copy made
    // since (a fresh code for 21 000,00) both tell it, with both amounts.
    const QString table = receipt ? "payment" : "Expense", key = receipt ? "id_payment" : "id_expense";
    ZKR_VERIFY_DB(con()->exec(QStringLiteral("UPDATE %1 SET p102 = 21000 WHERE %2 = 91001").arg(table, key)));
    const QString copy = reprint();
    QVERIFY2(copy.contains("|21000.00|"), qPrintable(copy));
    for (const QString& paper : {text, copy}) {
        const Verification v = verifyOrderText(*con(), paper);
        QCOMPARE(v.verdict, Verdict::ChangedAfterPrint);
        QVERIFY2(v.message.contains("изменён после печати: напечатан на сумму 1 250,50, в базе сумма 21 000,00"),
                 qPrintable(v.message));
    }
    // A new number: the paper still finds its order through its print.
    ZKR_VERIFY_DB(con()->exec(QStringLiteral("UPDATE %1 SET p104 = 1600 WHERE %2 = 91001").arg(table, key)));
    QVERIFY2(verifyOrderText(*con(), text).message.contains("Номер при печати 1523, в базе 1600"),
             qPrintable(verifyOrderText(*con(), text).message));
    ZKR_VERIFY_DB(con()->exec(QStringLiteral("DELETE FROM %1 WHERE %2 = 91001").arg(table, key)));
    const Verification gone = verifyOrderText(*con(), text);
    QCOMPARE(gone.verdict, Verdict::ChangedAfterPrint);
    QVERIFY2(gone.message.contains("удалён после печати"), qPrintable(gone.message));
}

// The first print is the original; every later one is logged as the next
// copy and, unless the workstation turns it off, marked in each head band.
// A preview only looked at is no print: no code, nothing logged, the mark
// of the print to come.
void TestOrders::laterPrintsAreMarkedCopies()
{
    ZKR_VERIFY_DB(con()->exec("INSERT INTO payment (id_payment, id_kassa, p104, p103, p102) "
                              "VALUES (91002, 901, 77, '2009-03-05 14:07:00', 150)"));
    OplataRec.OrderId = 91002;
    ScopedCapturingPreview preview;
    const auto marksOf = [&] {
        return preview.last().element("QR_Copy_lbl")->text() + "/" + preview.last().element("QR_Copy_lbl_left")->text();
    };
    QStringList marks;
    for (int i = 0; i < 3; ++i) {
        TForm4 form;
        preview.printing = false;
        form.Preview();
        QVERIFY(preview.last().element("QR_Code")->image().isNull());
        QVERIFY(preview.last().element("QR_Code_left")->image().isNull());
        QCOMPARE(con()->scalar("SELECT COUNT(*) FROM ZKR_OrderPrint WHERE id_order = 91002").toInt(), i);
        marks << marksOf();
        preview.printing = true;
        form.Preview();
        QVERIFY(!preview.last().element("QR_Code")->image().isNull());
        marks << marksOf();
    }
    QCOMPARE(marks, QStringList({"/", "/", "КОПИЯ 1/КОПИЯ 1", "КОПИЯ 1/КОПИЯ 1", "КОПИЯ 2/КОПИЯ 2", "КОПИЯ 2/КОПИЯ 2"}));
    const QString pdf = QDir::currentPath() + "/copy-receipt.pdf";
    QVERIFY(renderReportToPdf(preview.last(), pdf));
    QCOMPARE(pdfText(pdf).count("КОПИЯ 2"), 2);

    // Marks turned off on this workstation: still logged, never marked.
    QTemporaryDir dir;
    const QString settings = dir.filePath("ZKR");
    {
        QSettings ini(WorkstationSettings::iniPathFor(settings), QSettings::IniFormat);
        ini.setValue("Orders/MarkCopies", false);
    }
    qputenv("ZKR_SETTINGS", QFile::encodeName(settings));
    {
        TForm4 form;
        form.Preview();
    }
    qunsetenv("ZKR_SETTINGS");
    QCOMPARE(preview.last().element("QR_Copy_lbl")->text(), QString());
    QCOMPARE(preview.last().element("QR_Copy_lbl_left")->text(), QString());

    const ResultSet log = con()->select("SELECT copy_no, source FROM ZKR_OrderPrint WHERE kind = 'P' AND id_order = 91002 "
                                        "ORDER BY copy_no");
    QCOMPARE(log.rows.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(log.value(i, 0).toInt(), i);
        QCOMPARE(log.value(i, 1).toString(), QStringLiteral("window"));
    }
}
