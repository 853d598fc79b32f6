#include "ExpenseOrder.h"

#include "Amount.h"
#include "AmountWords.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "OplataRec.h"
#include "OrderLayout.h"
#include "OrderProof.h"
#include "ReportPainter.h"
#include "ReportPreview.h"

#include <QApplication>

// Points to the window constructed last and becomes null when that window is destroyed.
TForm9* Form9 = nullptr;

namespace {

QString t(const char* s) { return QString::fromUtf8(s); }

const Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignTop;
const Qt::Alignment kRight = Qt::AlignRight | Qt::AlignTop;
const Qt::Alignment kCentre = Qt::AlignHCenter | Qt::AlignTop;

// Millimetres inside the margins; the frame spans the whole width.
constexpr double kW = 190;
// The frame starts 1 mm below the 17 mm code and ends at 128, 2 mm under the cashier's row, which
// takes 121 to 126.
constexpr double kFrameTop = 18, kFrameHeight = 110;
constexpr double kSumX = 120, kShetX = 152; // left edges of the "Сумма" and "Счёт" columns
constexpr double kIn = 2;
constexpr double kLine = 5;
constexpr double kValueX = 27; // values after the captions
constexpr double kRecipientY = 53.5, kWordsRuleY = 86;
// Smallest type a long text may shrink to.
constexpr double kMinPt = 6;

} // namespace

TForm9::TForm9(QWidget* parent) : QWidget(parent), QuickRep1(QStringLiteral("QuickRep1"))
{
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("R E P O R T"));
    Form9 = this;
    // Must come before FormCreate: fill and fitTexts write through the element pointers, which are
    // null until this call sets them.
    buildReport();
    FormCreate();
}

TForm9::~TForm9()
{
    // An older window destroyed after a newer one was created must not clear the pointer to the
    // newer one.
    if (Form9 == this)
        Form9 = nullptr;
}

void TForm9::buildReport()
{
    // Held by reference, so the settings below change the report's own page and not a copy.
    PageSetup& page = QuickRep1.page();
    page.paper = QPageSize::A5;
    page.orientation = QPageLayout::Landscape;
    // A5 landscape is 210 by 148 mm. The side margins leave the 190 of kW, and 7 above with 10
    // below leave 131 for the rows, the lowest of which ends at 126. A change of margins has to be
    // matched in kW.
    page.marginsMm = QMarginsF(10, 7, 10, 10);
    page.copies = 1;
    page.printIfEmpty = true;

    Report& r = QuickRep1;
    const QFont caption = reportFont(10);
    const QFont data = reportFont(10, true);
    const QFont head = reportFont(10, true, true);
    const QFont confirm = reportFont(10, false, true);

    // Head band: four centred lines between the code at the left and the
    // copy mark at the right.
    constexpr double code = 17, side = code + 1;
    // The same 18 mm stays free at both ends, so the line is centred on the form and keeps clear
    // of the code and the copy mark.
    QRLabel22 = r.addLabel("QRLabel22", QRectF(side, 0, kW - 2 * side, kLine), head, kCentre);
    QRLabel10 = r.addLabel("QRLabel10", QRectF(side, 4.5, kW - 2 * side, kLine), head, kCentre);
    QRLabel25 = r.addFixedLabel("QRLabel25", QRectF(76, 4.5, 13, kLine), t("Касса:"), head, kLeft);
    QR_Faculty_lbl = r.addDataLabel("QR_Faculty_lbl", QRectF(89, 4.5, 90, kLine), head, kLeft);
    QRLabel1 = r.addLabel("QRLabel1", QRectF(side, 10, kW - 2 * side, kLine), head, kCentre);
    QR_Code = r.addImage("QR_Code", QRectF(0, 0, code, code));
    QR_Copy_lbl = r.addLabel("QR_Copy_lbl", QRectF(kW - code, 0, code, kLine), data, kRight);

    r.addRectangle("QRShape1", QRectF(0, kFrameTop, kW, kFrameHeight), 0.35);

    // Date and column heads.
    const double dateY = 19.5;
    QRLabel4 = r.addFixedLabel("QRLabel4", QRectF(kIn, dateY, 12, kLine), t("Дата:"), caption);
    QRDate_Lbl = r.addLabel("QRDate_Lbl", QRectF(14, dateY, kSumX - 16, kLine), data);
    QRLabel5 = r.addFixedLabel("QRLabel5", QRectF(kSumX, dateY, kShetX - kSumX, kLine), t("Сумма"), caption, kCentre);
    QRLabel6 = r.addFixedLabel("QRLabel6", QRectF(kShetX, dateY, kW - kShetX, kLine), t("Счёт"), caption, kCentre);
    // Both column rules run 7 mm from the frame's top at 18 and so meet the horizontal rule at 25.
    r.addVerticalRule("QRShape2", kSumX, kFrameTop, 7);
    r.addVerticalRule("QRShape3", kShetX, kFrameTop, 7);
    r.addHorizontalRule("QRShape4", 0, 25, kW);

    const double totalY = 26.5;
    QRLabel3 = r.addFixedLabel("QRLabel3", QRectF(kIn, totalY, 25, kLine), t("Выдано:"), caption);
    QR_Sum_Lbl = r.addLabel("QR_Sum_Lbl", QRectF(kSumX, totalY, kShetX - kSumX, kLine), data, kCentre);

    const double inclusiveY = 32;
    QRLabel19 = r.addFixedLabel("QRLabel19", QRectF(kIn, inclusiveY, 24, kLine), t("В том числе:"), caption);
    QRLabel15 = r.addFixedLabel("QRLabel15", QRectF(kValueX, inclusiveY, 40, kLine), t("Целевые назначения:"), caption);

    const double account1Y = 37.5, account2Y = 46.5;
    // The box ends at 46, just above the second account's row at 46.5, and its width stops 2 mm
    // short of the sum column.
    QRL_CelNaz = r.addLabel("QRL_CelNaz", QRectF(kIn, account1Y, kSumX - 2 * kIn, 8.5), data, kLeft, true);
    QR_Sum2_lbl = r.addLabel("QR_Sum2_lbl", QRectF(kSumX, account1Y, kShetX - kSumX, kLine), data, kCentre);
    QR_Shet1Lbl = r.addLabel("QR_Shet1Lbl", QRectF(kShetX, account1Y, kW - kShetX, kLine), data, kCentre);
    QR_Shet2NameLbl = r.addLabel("QR_Shet2NameLbl", QRectF(kIn, account2Y, kSumX - 2 * kIn, kLine), data, kLeft, true);
    QRSum_3_Lbl = r.addLabel("QRSum_3_Lbl", QRectF(kSumX, account2Y, kShetX - kSumX, kLine), data, kCentre);
    // Right-aligned, unlike the first account above it, so the width gives up kIn to keep the text
    // off the frame.
    QR_Shet2Lbl = r.addLabel("QR_Shet2Lbl", QRectF(kShetX, account2Y, kW - kShetX - kIn, kLine), data, kRight);
    r.addHorizontalRule("QRShape5", 0, 52, kW);

    const double recipientY = kRecipientY, groundsY = 59;
    const double valueW = kW - kValueX - kIn;
    QRLabel14 = r.addFixedLabel("QRLabel14", QRectF(kIn, recipientY, 25, kLine), t("Получатель:"), caption);
    QR_StudentLbl = r.addLabel("QR_StudentLbl", QRectF(kValueX, recipientY, valueW, kLine), data, kLeft, true);
    QRLabel16 = r.addFixedLabel("QRLabel16", QRectF(kIn, groundsY, 25, kLine), t("Основание:"), caption);
    // This is the starting box, ending at 76, just above the amount in words at 77; fitTexts
    // passes it to fitRows together with its neighbours.
    QR_Osnovanie_Lbl = r.addLabel("QR_Osnovanie_Lbl", QRectF(kValueX, groundsY, valueW, 17), data, kLeft, true);
    // Beside the second line of the grounds, where the note begins.
    QR_Spec_lbl = r.addFixedLabel("QR_Spec_lbl", QRectF(kIn, groundsY + 4.1, 25, kLine), t("Примечание:"), caption);

    const double wordsY = 77;
    QRLabel20 = r.addFixedLabel("QRLabel20", QRectF(kIn, wordsY, 30, kLine), t("Сумма прописью:"), caption);
    QR_Oplata_Lbl = r.addLabel("QR_Oplata_Lbl", QRectF(32, wordsY, kW - 32 - kIn, 8.5), data, kLeft, true);
    r.addHorizontalRule("QRShape6", 0, kWordsRuleY, kW);

    const double headsY = 87.5;
    QRLabel2 = r.addFixedLabel("QRLabel2", QRectF(kIn, headsY, 25, kLine), t("Руководитель:"), caption);
    QRLabel24 = r.addLabel("QRLabel24", QRectF(kValueX, headsY, 64, kLine), confirm);
    QRLabel7 = r.addFixedLabel("QRLabel7", QRectF(94, headsY, 34, kLine), t("Главный бухгалтер:"), caption);
    QRLabel13 = r.addLabel("QRLabel13", QRectF(128, headsY, kW - 128 - kIn, kLine), confirm);
    r.addHorizontalRule("QRShape7", 0, 93, kW);

    const double receivedY = 95.5;
    // A long amount takes a second line above the one it is signed on; the
    // caption stands beside that last line.
    const QRectF received(20, 93.6, kW - 20 - kIn, receivedY + 4.7 - 93.6);
    QRLabel8 = r.addFixedLabel("QRLabel8", QRectF(kIn, received.top(), 18, received.height()), t("Получил:"), caption,
                               Qt::AlignLeft | Qt::AlignBottom);
    // The box ends at 93.6 + 6.6 = 100.2, the height of the rule drawn next. With bottom alignment
    // the last line sits on that rule and a longer text grows upwards.
    QR_Oplata_Lbl2 = r.addLabel("QR_Oplata_Lbl2", received, confirm, Qt::AlignLeft | Qt::AlignBottom, true);
    r.addHorizontalRule("QRShape8", 20, receivedY + 4.7, kW - 20 - kIn, 0.2);

    const double dateLineY = 103.5;
    QRLabel9 = r.addFixedLabel("QRLabel9", QRectF(kIn, dateLineY, 12, kLine), t("Дата:"), caption);
    QRLabel11 = r.addLabel("QRLabel11", QRectF(14, dateLineY, 62, kLine), confirm, kCentre);
    r.addHorizontalRule("QRShape9", 14, dateLineY + 4.7, 62, 0.2);
    r.addHorizontalRule("QRShape10", 120, dateLineY + 4.7, kW - 120 - kIn, 0.2);
    QRLabel17 = r.addFixedLabel("QRLabel17", QRectF(120, dateLineY + 4.9, kW - 120 - kIn, 4), t("  Подпись"),
                                caption, kCentre);

    const double documentY = 113.5;
    QRLabel21 = r.addFixedLabel("QRLabel21", QRectF(kIn, documentY, 20, kLine), t("Документ:"), caption);
    QRLabel23 = r.addLabel("QRLabel23", QRectF(22, documentY, kW - 22 - kIn, kLine), confirm);
    r.addHorizontalRule("QRShape11", 22, documentY + 4.7, kW - 22 - kIn, 0.2);

    const double kasirY = 121;
    QRLabel18 = r.addFixedLabel("QRLabel18", QRectF(kIn, kasirY, 25, kLine), t("Выдал кассир:"), caption);
    QRLabel12 = r.addLabel("QRLabel12", QRectF(kValueX, kasirY, 80, kLine), confirm);

    // Called after the last element has been added, when the whole form is in the report.
    allowShrinking(r, kMinPt);
}

void TForm9::FormCreate()
{
    // A failure shows the error box and stops filling; the preview still
    // opens with what was filled.
    guard([this] { fill(); });
    // Stays outside the guard, so that texts set before a failure are still fitted for the
    // preview.
    fitTexts();
}

void TForm9::fitTexts()
{
    // The three rows share the height from 53.5 to 85.5, half a millimetre above the rule at 86.
    // This has to precede the caption's move below, which reads the rectangle and font of the
    // grounds as they stand after fitting.
    fitRows({{QRLabel14, QR_StudentLbl}, {QRLabel16, QR_Osnovanie_Lbl}, {QRLabel20, QR_Oplata_Lbl}}, kRecipientY,
            kWordsRuleY - 0.5, kMinPt);
    // "Примечание:" stands where the note begins, after the grounds' lines.
    const QString text = QR_Osnovanie_Lbl->text();
    // The first carriage return separates the grounds from the note. Without one the caption keeps
    // the place buildReport gave it.
    const qsizetype br = text.indexOf(QLatin1Char('\r'));
    if (br < 0)
        return;
    // The height is measured on a copy, so that cutting the text at the break leaves the printed
    // label whole.
    ReportElement grounds = *QR_Osnovanie_Lbl;
    grounds.setText(text.left(br));
    QRectF r = QR_Spec_lbl->rectMm();
    // If the grounds start at 59 and measure 8.2 mm, the caption's top becomes 67.2, level with
    // the first line of the note.
    r.moveTop(QR_Osnovanie_Lbl->rectMm().top() + textHeightMm(grounds, grounds.font()));
    QR_Spec_lbl->setRectMm(r);
}

// Sets the texts from the record first and queries the database last, so a failed query costs the
// signatories' names but not the order's own data.
void TForm9::fill()
{
    const TOplataRec& rec = OplataRec;

    // 1.
    const QString words = AmountWordsLine(rec.Sum, false);

    // 2.
    QRLabel22->setText(rec.VuzName);
    QR_StudentLbl->setText(rec.Payer);
    QR_Osnovanie_Lbl->setText(rec.Osnovanie);
    QRL_CelNaz->setText(rec.Usluga);
    QRLabel1->setText(QStringLiteral("РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № ") + rec.OrderNo);
    // Saved as PDF under a name that tells the order.
    QuickRep1.setDocumentName(QStringLiteral("РКО %1 от %2").arg(rec.OrderNo.trimmed(), rec.OrderDate.toString(QStringLiteral("dd.MM.yyyy"))));
    // The time stored with the order, the same on every reprint.
    QRDate_Lbl->setText(DateTimeLine(rec.OrderDate, rec.OrderDate.time()));
    // The signing line gets the short form: "05 Марта 2009 года" becomes "05 Марта 2009 г.".
    QRLabel11->setText(DateInWords(rec.OrderDate).replace(QStringLiteral("года"), QStringLiteral("г.")));
    QR_Sum2_lbl->setText(rec.Sum1);
    QRSum_3_Lbl->setText(rec.Sum2);
    QR_Sum_Lbl->setText(rec.Sum);
    QR_Oplata_Lbl->setText(words);
    // The same words appear twice, once as the stated amount and once on the line the recipient
    // signs.
    QR_Oplata_Lbl2->setText(words);
    QR_Shet1Lbl->setText(rec.Shet1);
    QR_Shet2Lbl->setText(rec.Shet2);
    QR_Shet2NameLbl->setText(rec.Shet2Name);

    // 3.
    if (parseAmount(rec.Sum2) == 0) {
        // When the second sum is zero, its amount, name and account leave the form together, so no
        // row with a zero sum is printed. fitTexts does not use these three elements, so it can
        // still run afterwards.
        QuickRep1.takeOut(QRSum_3_Lbl);
        QuickRep1.takeOut(QR_Shet2NameLbl);
        QuickRep1.takeOut(QR_Shet2Lbl);
    }

    // 4. Signatories of the cash desk.
    Connection* con = DM_Smeta->ADOCon;
    Dataset q(con, QStringLiteral("SignQuery"));
    // The id is written as a number and needs no quoting. The column order matters, because the
    // fields are read back by position: head, chief accountant, cashier.
    q.setSql(con->dialect().selectTop(1, QStringLiteral("rukov, glavBuh, kasir FROM kassa WHERE id_kassa = ")
                                             + QString::number(DM_Smeta->CurrentKassaId)));
    q.open();
    // Without a row for this cash desk the three names stay blank, as buildReport left them.
    if (!q.isEmpty()) {
        QRLabel24->setText(q.fieldAt(0).asString());
        QRLabel13->setText(q.fieldAt(1).asString());
        QRLabel12->setText(q.fieldAt(2).asString());
    }
    q.close();
}

void TForm9::prepareOutput()
{
    prepareOrderOutput(QuickRep1, *DM_Smeta->ADOCon, OrderKind::Expense, OplataRec.OrderId, PrintSource::Window,
                       DM_Smeta->CurrentLogin(), {QR_Code}, {QR_Copy_lbl});
}

void TForm9::Preview()
{
    if (OplataRec.OrderId > 0)
        guard([this] { prepareOutput(); });
    // The window itself is never shown: the preview sits over the active window.
    ReportPreview::instance().preview(QuickRep1, QApplication::activeWindow());
}
