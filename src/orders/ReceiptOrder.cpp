#include "ReceiptOrder.h"

#include "Amount.h"
#include "AmountWords.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "MainWindowFacts.h"
#include "OrderLayout.h"
#include "OrderProof.h"
#include "OplataRec.h"
#include "ReportPreview.h"

#include <QApplication>
#include <algorithm>

TForm4* Form4 = nullptr;

namespace {

// The measures of one half of the sheet: the order (10 pt) or the receipt (8 pt).
struct HalfMetrics {
    double x;      // left edge of the frame
    double w;      // frame width
    double pt;     // captions and data
    double smallPt; // title and amount in words
    double sumX, shetX; // left edges of the "Сумма" and "Счёт" columns
    double captionW;    // width of the captions before values
    // width of the "Сумма прописью:" caption; the amount in words starts at its end
    double wordsCaptionW;
    // the same for the two signature captions
    double signCaptionW;
    double codeMm;      // side of the QR code in the head band's top left corner
    double markMm;      // width of the copy mark in its top right corner
};

const HalfMetrics kOrder{0, 104, 10, 10, 58, 81, 23, 29, 34, 12.5, 18};
const HalfMetrics kReceipt{114, 80, 8, 7, 42, 61, 19, 25, 28, 12.5, 15};

const TForm4::HalfOf<const char*> kOrderNames{
    "QRLabel19", "QR_Faculty_lbl", "QRLabel1", "QR_Code", "QR_Copy_lbl",
    "QRLabel13", "QRDate_Lbl", "QRLabel5", "QRLabel6", "QRLabel3", "QR_Sum_Lbl", "QRLabel11", "QRLabel15",
    "QRL_CelNaz", "QR_Sum2_lbl", "QR_Shet1Lbl", "QR_Shet2NameLbl", "QRSum_3_Lbl", "QR_Shet2Lbl",
    "QRLabel14", "QR_StudentLbl", "QRLabel16", "QR_Osnovanie_Lbl", "QR_Spec_lbl", "QRLabel4", "QRLabel30",
    "QRLabel20", "QR_Oplata_Lbl", "QRLabel22", "QRLabel27", "QRLabel23", "QRLabel24",
    "QRShape1", "QRShape2", "QRShape3", "QRShape4", "QRShape5", "QRShape6"};

const TForm4::HalfOf<const char*> kReceiptNames{
    "QRLabel21", "QR_Faculty_lbl_left", "QRLabel2", "QR_Code_left", "QR_Copy_lbl_left",
    "QRLabel18", "QRDate_Lbl_left", "QRLabel9", "QRLabel10", "QRLabel7", "QR_Sum_Lbl_left", "QRLabel12", "QRLabel32",
    "QRL_CelNaz_left", "QR_Sum2_lbl_left", "QR_Shet1Lbl_Left", "QR_Shet2NameLbl_Left", "QRSum_3_Lbl_left",
    "QR_Shet2Lbl_Left",
    "QRLabel31", "QR_StudentLbl_Left", "QRLabel17", "QR_Osnovanie_Lbl_left", "QR_Spec_lbl_left", "QRLabel8",
    "QRLabel33",
    "QRLabel37", "QR_Oplata_Lbl_left", "QRLabel25", "QRLabel28", "QRLabel26", "QRLabel29",
    "QRShape7", "QRShape8", "QRShape9", "QRShape10", "QRShape11", "QRShape12"};

// Rows, in millimetres from the top margin.
constexpr double kFrameTop = 22, kFrameHeight = 114;
// These are absolute positions, so shifting one row does not shift those below it. The frame runs
// from 22 to 22 + 114 = 136 mm, which is all that a sheet 148 mm high leaves between margins of 5
// and 7.
constexpr double kDateY = 23.5, kDateRuleY = 29.5, kHeadsY = 30.5, kHeadsEndY = 35.5, kTotalY = 36.5;
constexpr double kInclusiveY = 42, kTargetsY = 47, kAccount1Y = 52, kAccount2Y = 60, kAccountsRuleY = 68.5;
// From the payer to the amount in words these are only the designed places: fitTexts may stack the
// rows anew between kPayerY and kSignRuleY.
constexpr double kPayerY = 69.5, kGroundsY = 75, kNoteY = 84.5, kNextYearY = 101.5, kWordsY = 110;
constexpr double kSignRuleY = 119, kGlavBuhY = 120.5, kKasirY = 127.5;
constexpr double kLine = 5;
// Smallest type a long text may shrink to.
constexpr double kMinPt = 6;

const Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignTop;
const Qt::Alignment kRight = Qt::AlignRight | Qt::AlignTop;
const Qt::Alignment kCentre = Qt::AlignHCenter | Qt::AlignTop;

QString t(const char* s) { return QString::fromUtf8(s); }

// Adds one half's elements, named after n, and gives them back by role.
TForm4::Half buildHalf(Report& r, const HalfMetrics& h, const TForm4::HalfOf<const char*>& n)
{
    TForm4::Half e;
    const QFont caption = reportFont(h.pt);
    const QFont captionBold = reportFont(h.pt, true);
    const QFont data = reportFont(h.pt, true);
    const QFont head = reportFont(h.pt, true, true);
    const QFont title = reportFont(h.smallPt, true, true); // a head line, at the title's size
    const double x = h.x;
    const double right = h.x + h.w;
    const double in = 1.5; // inner padding
    const double sumX = x + h.sumX, shetX = x + h.shetX;

    // Head band, centred over the half: the university and faculty lines
    // between the code at the left and the copy mark at the right, the
    // title below them over the whole width.
    const double side = std::max(h.codeMm, h.markMm) + 1;
    e.university = r.addLabel(n.university, QRectF(x + side, 1, h.w - 2 * side, 5.5), head, kCentre);
    e.faculty = r.addDataLabel(n.faculty, QRectF(x + side, 7, h.w - 2 * side, 5.5), head, kCentre);
    e.title = r.addLabel(n.title, QRectF(x, 14, h.w, 7.5), title, kCentre, true);
    e.code = r.addImage(n.code, QRectF(x, 1, h.codeMm, h.codeMm));
    e.copyMark = r.addLabel(n.copyMark, QRectF(right - h.markMm, 1, h.markMm, 5.5), captionBold, kRight);

    e.frame = r.addRectangle(n.frame, QRectF(x, kFrameTop, h.w, kFrameHeight), 0.35);
    e.dateRule = r.addHorizontalRule(n.dateRule, x, kDateRuleY, h.w);
    e.accountsRule = r.addHorizontalRule(n.accountsRule, x, kAccountsRuleY, h.w);
    e.signRule = r.addHorizontalRule(n.signRule, x, kSignRuleY, h.w);
    e.sumHeadRule = r.addVerticalRule(n.sumHeadRule, sumX, kDateRuleY, kHeadsEndY - kDateRuleY);
    e.columnsRule = r.addVerticalRule(n.columnsRule, shetX, kDateRuleY, kAccountsRuleY - kDateRuleY);

    e.date = r.addFixedLabel(n.date, QRectF(x + in, kDateY, 12, kLine), t("Дата:"), captionBold);
    e.dateValue = r.addLabel(n.dateValue, QRectF(x + in + h.pt * 1.2, kDateY, h.w - 2 * in - h.pt * 1.2, kLine), data);

    e.sumHead = r.addFixedLabel(n.sumHead, QRectF(sumX, kHeadsY, shetX - sumX, kLine), t("Сумма"), captionBold, kCentre);
    e.shetHead = r.addFixedLabel(n.shetHead, QRectF(shetX, kHeadsY, right - shetX, kLine), t("Счёт"), captionBold, kCentre);

    e.total = r.addFixedLabel(n.total, QRectF(x + in, kTotalY, h.sumX - in, kLine), t("Итого к оплате:"), captionBold);
    e.totalValue = r.addLabel(n.totalValue, QRectF(sumX, kTotalY, shetX - sumX - in, kLine), data, kRight);

    e.inclusive = r.addFixedLabel(n.inclusive, QRectF(x + in, kInclusiveY, h.sumX - in, kLine), t("В том числе:"), caption);
    e.targets = r.addFixedLabel(n.targets, QRectF(x + in, kTargetsY, h.sumX - in, kLine), t("Целевые назначения:"), caption);

    const double nameW = h.sumX - 2 * in;
    e.celNaz = r.addLabel(n.celNaz, QRectF(x + in, kAccount1Y, nameW, 8), data, kLeft, true);
    e.sum1 = r.addLabel(n.sum1, QRectF(sumX, kAccount1Y, shetX - sumX - in, kLine), data, kRight);
    e.shet1 = r.addLabel(n.shet1, QRectF(shetX, kAccount1Y, right - shetX - in, kLine), data, kRight);
    e.shet2Name = r.addLabel(n.shet2Name, QRectF(x + in, kAccount2Y, nameW, 8), data, kLeft, true);
    e.sum2 = r.addLabel(n.sum2, QRectF(sumX, kAccount2Y, shetX - sumX - in, kLine), data, kRight);
    e.shet2 = r.addLabel(n.shet2, QRectF(shetX, kAccount2Y, right - shetX - in, kLine), data, kRight);

    const double vx = x + h.captionW, vw = right - in - vx;
    e.payer = r.addFixedLabel(n.payer, QRectF(x + in, kPayerY, h.captionW, kLine), t("Плательщик:"), caption);
    e.payerValue = r.addLabel(n.payerValue, QRectF(vx, kPayerY, vw, kLine), data, kLeft, true);
    e.grounds = r.addFixedLabel(n.grounds, QRectF(x + in, kGroundsY, h.captionW, kLine), t("Основание:"), caption);
    e.groundsValue = r.addLabel(n.groundsValue, QRectF(vx, kGroundsY, vw, 9), data, kLeft, true);
    e.note = r.addFixedLabel(n.note, QRectF(x + in, kNoteY, h.captionW, kLine), t("Примечание:"), caption);
    e.noteValue = r.addLabel(n.noteValue, QRectF(vx, kNoteY, vw, 17), data, kLeft, true);

    e.nextYear = r.addLabel(n.nextYear, QRectF(x + in, kNextYearY, h.w - 2 * in, 8.5), head, kLeft, true);

    const double wx = x + h.wordsCaptionW;
    e.words = r.addFixedLabel(n.words, QRectF(x + in, kWordsY, h.wordsCaptionW, kLine), t("Сумма прописью:"), caption);
    e.wordsValue = r.addLabel(n.wordsValue, QRectF(wx, kWordsY, right - in - wx, 8.5), reportFont(h.smallPt, true), kLeft, true);

    const double sx = x + h.signCaptionW;
    e.glavBuh = r.addFixedLabel(n.glavBuh, QRectF(x + in, kGlavBuhY, h.signCaptionW, kLine), t("Главный бухгалтер:"), caption);
    e.glavBuhValue = r.addLabel(n.glavBuhValue, QRectF(sx, kGlavBuhY, right - in - sx, kLine), data);
    e.kasir = r.addFixedLabel(n.kasir, QRectF(x + in, kKasirY, h.signCaptionW, kLine), t("Кассир:"), caption);
    e.kasirValue = r.addLabel(n.kasirValue, QRectF(sx, kKasirY, right - in - sx, kLine), data);
    return e;
}

} // namespace

TForm4::TForm4(QWidget* parent) : QWidget(parent), QuickRep1(QStringLiteral("QuickRep1"))
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("R E P O R T"));
    Form4 = this;
    // Filling writes through the element pointers that building sets, so the two calls cannot
    // change places.
    buildReport();
    FormCreate();
}

TForm4::~TForm4()
{
    if (Form4 == this)
        Form4 = nullptr;
}

void TForm4::buildReport()
{
    PageSetup& page = QuickRep1.page();
    page.paper = QPageSize::A5;
    page.orientation = QPageLayout::Landscape;
    page.marginsMm = QMarginsF(7, 5, 7, 7);
    page.copies = 1;
    page.printIfEmpty = true;

    Order = buildHalf(QuickRep1, kOrder, kOrderNames);
    Receipt = buildHalf(QuickRep1, kReceipt, kReceiptNames);

    // The next-year line prints only when a remainder is carried.
    QRLabel30->setEnabled(false);
    QRLabel33->setEnabled(false);

    allowShrinking(QuickRep1, kMinPt);
}

void TForm4::FormCreate()
{
    // A failure shows the error box and stops filling; the preview still
    // opens with what was filled.
    guard([this] { fill(); });
    // Runs outside the guard, so the texts that were filled before a failure are fitted too.
    fitTexts();
    // The flag belongs to this order only, also when filling stopped early:
    // a stale flag would print the next-year line on the next order.
    NextYearTransfer = false;
}

void TForm4::fill()
{
    const TOplataRec& rec = OplataRec;

    // 1.
    const QString words = AmountWordsLine(rec.Sum, true);

    // 2.
    QR_StudentLbl->setText(rec.Payer);
    QRLabel19->setText(rec.VuzName);
    QRLabel4->setText(rec.Primech);
    QR_Osnovanie_Lbl->setText(rec.Osnovanie);
    QRL_CelNaz->setText(rec.Usluga);
    QRLabel1->setText(QStringLiteral("ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № ") + rec.OrderNo);
    // Saved as PDF under a name that tells the order.
    QuickRep1.setDocumentName(QStringLiteral("ПКО %1 от %2").arg(rec.OrderNo.trimmed(), rec.OrderDate.toString(QStringLiteral("dd.MM.yyyy"))));
    // The time stored with the order, the same on every reprint.
    QRDate_Lbl->setText(DateTimeLine(rec.OrderDate, rec.OrderDate.time()));
    QR_Sum2_lbl->setText(rec.Sum1);
    QRSum_3_Lbl->setText(rec.Sum2);
    QR_Sum_Lbl->setText(rec.Sum);
    QR_Oplata_Lbl->setText(words);
    QR_Shet1Lbl->setText(rec.Shet1);
    QR_Shet2Lbl->setText(rec.Shet2);
    QR_Shet2NameLbl->setText(rec.Shet2Name);
    QRLabel21->setText(rec.VuzName);

    // 3. The receipt repeats the order.
    for (ReportElement* Half::*role : {&Half::noteValue, &Half::payerValue, &Half::groundsValue, &Half::celNaz,
                                       &Half::dateValue, &Half::totalValue, &Half::sum2, &Half::sum1,
                                       &Half::wordsValue, &Half::shet1, &Half::shet2, &Half::shet2Name})
        (Receipt.*role)->setText((Order.*role)->text());
    QRLabel2->setText(QStringLiteral("КВИТАНЦИЯ К ПРИХОДНОМУ КАССОВОМУ ОРДЕРУ № ") + rec.OrderNo);

    // 4. The faculty line would only repeat the university's name.
    const QString facultyName = DM_Smeta->ADOQ_Exec->fieldByName(QStringLiteral("p23-2")).asString();
    if (rec.VuzName.toUpper() == facultyName.toUpper()) {
        QuickRep1.takeOut(QR_Faculty_lbl);
        QuickRep1.takeOut(QR_Faculty_lbl_left);
    }

    // 5.
    if (parseAmount(rec.Sum2) == 0) {
        for (const Half* h : {&Order, &Receipt})
            for (ReportElement* e : {h->shet2Name, h->sum2, h->shet2})
                QuickRep1.takeOut(e);
    }

    // 6. Signatories of the cash desk.
    {
        Connection* con = DM_Smeta->ADOCon;
        Dataset q(con, QStringLiteral("SignQuery"));
        q.setSql(con->dialect().selectTop(
            1, QStringLiteral("glavBuh, kasir FROM kassa WHERE id_kassa = ") + QString::number(DM_Smeta->CurrentKassaId)));
        q.open();
        const QString glavBuh = q.isEmpty() ? QString() : q.fieldAt(0).asString();
        const QString kasir = q.isEmpty() ? QString() : q.fieldAt(1).asString();
        for (const Half* h : {&Order, &Receipt}) {
            h->glavBuhValue->setText(glavBuh);
            h->kasirValue->setText(kasir);
        }
        q.close();
    }

    // 7. Remainder carried to the next academic year.
    QRLabel30->setEnabled(false);
    QRLabel33->setEnabled(false);
    if (NextYearTransfer) {
        QRLabel30->setEnabled(true);
        QRLabel33->setEnabled(true);
        const QString line = NextYearSum + QStringLiteral(" переводится на ") + NextYearName + QStringLiteral(" уч.год.");
        QRLabel30->setText(line);
        QRLabel33->setText(line);
        const MainWindowFacts* facts = MainWindowFacts::instance();
        QRLabel4->setText(QStringLiteral(" гр.") + DM_Smeta->ADOQ_Groups->fieldByName(QStringLiteral("p20")).asString()
                          + QLatin1Char('\r') + (facts ? facts->specialityText() : QString()));
        QRLabel8->setText(QRLabel4->text());
    } else {
        QRLabel30->setText(QString());
        QRLabel33->setText(QString());
    }
    NextYearTransfer = false;

    // 8. A faculty paying to its own account prints no university lines.
    Dataset* rs = DM_Smeta->ADOQ_RSopl;
    rs->close();
    const Field& faculty = DM_Smeta->ADOQ_Faculty->fieldByName(QStringLiteral("id_faculty"));
    if (faculty.isNull())
        return; // no faculty chosen: the university lines stay
    rs->setSql(QStringLiteral("SELECT id_faculty, RS_opl FROM faculty WHERE id_faculty =")
               + QString::number(faculty.asInteger()));
    rs->open();
    if (!rs->isEmpty() && !rs->fieldByName(QStringLiteral("RS_opl")).isNull()
        && rs->fieldByName(QStringLiteral("RS_opl")).asInteger() == 1) {
        QRLabel19->setText(QString());
        QRLabel21->setText(QString());
    }
}

void TForm4::fitTexts()
{
    for (const Half* h : {&Order, &Receipt})
        fitRows({{h->payer, h->payerValue}, {h->grounds, h->groundsValue}, {h->note, h->noteValue},
                 {nullptr, h->nextYear}, {h->words, h->wordsValue}},
                kPayerY, kSignRuleY - 0.5, kMinPt);
}

void TForm4::prepareOutput()
{
    prepareOrderOutput(QuickRep1, *DM_Smeta->ADOCon, OrderKind::Receipt, OplataRec.OrderId, PrintSource::Window,
                       DM_Smeta->CurrentLogin(), {QR_Code, QR_Code_left}, {QR_Copy_lbl, QR_Copy_lbl_left});
}

void TForm4::Preview()
{
    if (OplataRec.OrderId > 0)
        guard([this] { prepareOutput(); });
    // The window itself is never shown: the preview sits over the active window.
    ReportPreview::instance().preview(QuickRep1, QApplication::activeWindow());
}
