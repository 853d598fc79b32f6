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

    // Head band.
    ReportElement* QRLabel19 = nullptr;            // university, order half
    ReportElement* QRLabel21 = nullptr;            // university, receipt half
    ReportElement* QR_Faculty_lbl = nullptr;       // faculty ("p23-2"), data-bound
    ReportElement* QR_Faculty_lbl_left = nullptr;
    ReportElement* QRLabel1 = nullptr;             // titles
    ReportElement* QRLabel2 = nullptr;

    // Order half.
    ReportElement* QRLabel13 = nullptr;            // "Дата:"
    ReportElement* QRDate_Lbl = nullptr;
    ReportElement* QRLabel5 = nullptr;             // "Сумма"
    ReportElement* QRLabel6 = nullptr;             // "Счёт"
    ReportElement* QRLabel3 = nullptr;             // "Итого к оплате:"
    ReportElement* QR_Sum_Lbl = nullptr;
    ReportElement* QRLabel11 = nullptr;            // "В том числе:"
    ReportElement* QRLabel15 = nullptr;            // "Целевые назначения:"
    ReportElement* QRL_CelNaz = nullptr;
    ReportElement* QR_Sum2_lbl = nullptr;
    ReportElement* QR_Shet1Lbl = nullptr;
    ReportElement* QR_Shet2NameLbl = nullptr;
    ReportElement* QRSum_3_Lbl = nullptr;
    ReportElement* QR_Shet2Lbl = nullptr;
    ReportElement* QRLabel14 = nullptr;            // "Плательщик:"
    ReportElement* QR_StudentLbl = nullptr;
    ReportElement* QRLabel16 = nullptr;            // "Основание:"
    ReportElement* QR_Osnovanie_Lbl = nullptr;
    ReportElement* QR_Spec_lbl = nullptr;          // "Примечание:"
    ReportElement* QRLabel4 = nullptr;
    ReportElement* QRLabel30 = nullptr;            // next-year line
    ReportElement* QRLabel20 = nullptr;            // "Сумма прописью:"
    ReportElement* QR_Oplata_Lbl = nullptr;
    ReportElement* QRLabel22 = nullptr;            // "Главный бухгалтер:"
    ReportElement* QRLabel27 = nullptr;
    ReportElement* QRLabel23 = nullptr;            // "Кассир:"
    ReportElement* QRLabel24 = nullptr;

    // Receipt half.
    ReportElement* QRLabel18 = nullptr;            // "Дата:"
    ReportElement* QRDate_Lbl_left = nullptr;
    ReportElement* QRLabel9 = nullptr;             // "Сумма"
    ReportElement* QRLabel10 = nullptr;            // "Счёт"
    ReportElement* QRLabel7 = nullptr;             // "Итого к оплате:"
    ReportElement* QR_Sum_Lbl_left = nullptr;
    ReportElement* QRLabel12 = nullptr;            // "В том числе:"
    ReportElement* QRLabel32 = nullptr;            // "Целевые назначения:"
    ReportElement* QRL_CelNaz_left = nullptr;
    ReportElement* QR_Sum2_lbl_left = nullptr;
    ReportElement* QR_Shet1Lbl_Left = nullptr;
    ReportElement* QR_Shet2NameLbl_Left = nullptr;
    ReportElement* QRSum_3_Lbl_left = nullptr;
    ReportElement* QR_Shet2Lbl_Left = nullptr;
    ReportElement* QRLabel31 = nullptr;            // "Плательщик:"
    ReportElement* QR_StudentLbl_Left = nullptr;
    ReportElement* QRLabel17 = nullptr;            // "Основание:"
    ReportElement* QR_Osnovanie_Lbl_left = nullptr;
    ReportElement* QR_Spec_lbl_left = nullptr;     // "Примечание:"
    ReportElement* QRLabel8 = nullptr;
    ReportElement* QRLabel33 = nullptr;            // next-year line
    ReportElement* QRLabel37 = nullptr;            // "Сумма прописью:"
    ReportElement* QR_Oplata_Lbl_left = nullptr;
    ReportElement* QRLabel25 = nullptr;            // "Главный бухгалтер:"
    ReportElement* QRLabel28 = nullptr;
    ReportElement* QRLabel26 = nullptr;            // "Кассир:"
    ReportElement* QRLabel29 = nullptr;

    // The order's code and the copy mark, in each half's head band.
    ReportElement* QR_Code = nullptr;
    ReportElement* QR_Code_left = nullptr;
    ReportElement* QR_Copy_lbl = nullptr;
    ReportElement* QR_Copy_lbl_left = nullptr;

private:
    void buildReport();
    void fill();
    // Gives every long text the room it needs.
    void fitTexts();
};

extern TForm4* Form4;
