#pragma once
#include "Report.h"

#include <QWidget>

// The cash receipt order: the order at the left, the payer's receipt at the
// right of one A5 landscape sheet. Never shown itself: it fills QuickRep1
// from OplataRec when created; the caller binds the faculty lines (when
// still in the report), previews QuickRep1 and destroys the window.
class TForm4 : public QWidget {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);
    ~TForm4() override;

    void FormCreate();
    // Shows QuickRep1 in the modal print preview. Each print or PDF made
    // from it is logged (OplataRec.OrderId) and carries that print's code
    // and, on a copy, the mark; the preview itself carries no code.
    void Preview();
    // What the preview does first: QuickRep1's prints and PDFs are logged
    // under OplataRec.OrderId. Errors propagate.
    void prepareOutput();

    Report QuickRep1;

    // What one half of the sheet holds, by role: T is an element, or its
    // name in the report.
    template <class T>
    struct HalfOf {
        T university, faculty, title, code, copyMark;
        T date, dateValue, sumHead, shetHead, total, totalValue, inclusive, targets;
        T celNaz, sum1, shet1, shet2Name, sum2, shet2;
        T payer, payerValue, grounds, groundsValue, note, noteValue, nextYear;
        T words, wordsValue, glavBuh, glavBuhValue, kasir, kasirValue;
        T frame, dateRule, accountsRule, signRule, sumHeadRule, columnsRule;
    };
    using Half = HalfOf<ReportElement*>;

    Half Order{};     // the order, at the left (10 pt)
    Half Receipt{};   // the payer's receipt, at the right (8 pt)

    // Each element under its own name: the order's, then the receipt's.
    ReportElement*& QRLabel19 = Order.university;       ReportElement*& QRLabel21 = Receipt.university;
    ReportElement*& QR_Faculty_lbl = Order.faculty;     ReportElement*& QR_Faculty_lbl_left = Receipt.faculty;
    ReportElement*& QRLabel1 = Order.title;             ReportElement*& QRLabel2 = Receipt.title;
    ReportElement*& QR_Code = Order.code;               ReportElement*& QR_Code_left = Receipt.code;
    ReportElement*& QR_Copy_lbl = Order.copyMark;       ReportElement*& QR_Copy_lbl_left = Receipt.copyMark;
    ReportElement*& QRLabel13 = Order.date;             ReportElement*& QRLabel18 = Receipt.date;   // "Дата:"
    ReportElement*& QRDate_Lbl = Order.dateValue;       ReportElement*& QRDate_Lbl_left = Receipt.dateValue;
    ReportElement*& QRLabel5 = Order.sumHead;           ReportElement*& QRLabel9 = Receipt.sumHead;   // "Сумма"
    ReportElement*& QRLabel6 = Order.shetHead;          ReportElement*& QRLabel10 = Receipt.shetHead; // "Счёт"
    ReportElement*& QRLabel3 = Order.total;             ReportElement*& QRLabel7 = Receipt.total;   // "Итого к оплате:"
    ReportElement*& QR_Sum_Lbl = Order.totalValue;      ReportElement*& QR_Sum_Lbl_left = Receipt.totalValue;
    ReportElement*& QRLabel11 = Order.inclusive;        ReportElement*& QRLabel12 = Receipt.inclusive; // "В том числе:"
    ReportElement*& QRLabel15 = Order.targets;          ReportElement*& QRLabel32 = Receipt.targets; // "Целевые назначения:"
    ReportElement*& QRL_CelNaz = Order.celNaz;          ReportElement*& QRL_CelNaz_left = Receipt.celNaz;
    ReportElement*& QR_Sum2_lbl = Order.sum1;           ReportElement*& QR_Sum2_lbl_left = Receipt.sum1;
    ReportElement*& QR_Shet1Lbl = Order.shet1;          ReportElement*& QR_Shet1Lbl_Left = Receipt.shet1;
    ReportElement*& QR_Shet2NameLbl = Order.shet2Name;  ReportElement*& QR_Shet2NameLbl_Left = Receipt.shet2Name;
    ReportElement*& QRSum_3_Lbl = Order.sum2;           ReportElement*& QRSum_3_Lbl_left = Receipt.sum2;
    ReportElement*& QR_Shet2Lbl = Order.shet2;          ReportElement*& QR_Shet2Lbl_Left = Receipt.shet2;
    ReportElement*& QRLabel14 = Order.payer;            ReportElement*& QRLabel31 = Receipt.payer;  // "Плательщик:"
    ReportElement*& QR_StudentLbl = Order.payerValue;   ReportElement*& QR_StudentLbl_Left = Receipt.payerValue;
    ReportElement*& QRLabel16 = Order.grounds;          ReportElement*& QRLabel17 = Receipt.grounds; // "Основание:"
    ReportElement*& QR_Osnovanie_Lbl = Order.groundsValue; ReportElement*& QR_Osnovanie_Lbl_left = Receipt.groundsValue;
    ReportElement*& QR_Spec_lbl = Order.note;           ReportElement*& QR_Spec_lbl_left = Receipt.note; // "Примечание:"
    ReportElement*& QRLabel4 = Order.noteValue;         ReportElement*& QRLabel8 = Receipt.noteValue;
    ReportElement*& QRLabel30 = Order.nextYear;         ReportElement*& QRLabel33 = Receipt.nextYear;
    ReportElement*& QRLabel20 = Order.words;            ReportElement*& QRLabel37 = Receipt.words;  // "Сумма прописью:"
    ReportElement*& QR_Oplata_Lbl = Order.wordsValue;   ReportElement*& QR_Oplata_Lbl_left = Receipt.wordsValue;
    ReportElement*& QRLabel22 = Order.glavBuh;          ReportElement*& QRLabel25 = Receipt.glavBuh; // "Главный бухгалтер:"
    ReportElement*& QRLabel27 = Order.glavBuhValue;     ReportElement*& QRLabel28 = Receipt.glavBuhValue;
    ReportElement*& QRLabel23 = Order.kasir;            ReportElement*& QRLabel26 = Receipt.kasir;  // "Кассир:"
    ReportElement*& QRLabel24 = Order.kasirValue;       ReportElement*& QRLabel29 = Receipt.kasirValue;

private:
    void buildReport();
    void fill();
    // Gives every long text of each half the room it needs.
    void fitTexts();
};

extern TForm4* Form4;
