#pragma once
#include "Report.h"

#include <QWidget>

// The cash expense order: one framed form on an A5 landscape sheet. Never
// shown itself: it fills QuickRep1 from OplataRec when created; the caller
// completes the cash desk line and the document line, previews QuickRep1
// and destroys the window.
class TForm9 : public QWidget {
    Q_OBJECT
public:
    explicit TForm9(QWidget* parent = nullptr);
    ~TForm9() override;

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
    ReportElement* QRLabel22 = nullptr;         // university
    ReportElement* QRLabel10 = nullptr;         // "Касса: " + faculty, set by the caller
    ReportElement* QRLabel25 = nullptr;         // "Касса:"
    ReportElement* QR_Faculty_lbl = nullptr;    // cash desk name, data-bound
    ReportElement* QRLabel1 = nullptr;          // title

    ReportElement* QRLabel4 = nullptr;          // "Дата:"
    ReportElement* QRDate_Lbl = nullptr;
    ReportElement* QRLabel5 = nullptr;          // "Сумма"
    ReportElement* QRLabel6 = nullptr;          // "Счёт"
    ReportElement* QRLabel3 = nullptr;          // "Выдано:"
    ReportElement* QR_Sum_Lbl = nullptr;
    ReportElement* QRLabel19 = nullptr;         // "В том числе:"
    ReportElement* QRLabel15 = nullptr;         // "Целевые назначения:"
    ReportElement* QRL_CelNaz = nullptr;
    ReportElement* QR_Sum2_lbl = nullptr;
    ReportElement* QR_Shet1Lbl = nullptr;
    ReportElement* QR_Shet2NameLbl = nullptr;
    ReportElement* QRSum_3_Lbl = nullptr;
    ReportElement* QR_Shet2Lbl = nullptr;
    ReportElement* QRLabel14 = nullptr;         // "Получатель:"
    ReportElement* QR_StudentLbl = nullptr;
    ReportElement* QRLabel16 = nullptr;         // "Основание:"
    ReportElement* QR_Osnovanie_Lbl = nullptr;
    ReportElement* QR_Spec_lbl = nullptr;       // "Примечание:"
    ReportElement* QRLabel20 = nullptr;         // "Сумма прописью:"
    ReportElement* QR_Oplata_Lbl = nullptr;
    ReportElement* QRLabel2 = nullptr;          // "Руководитель:"
    ReportElement* QRLabel24 = nullptr;
    ReportElement* QRLabel7 = nullptr;          // "Главный бухгалтер:"
    ReportElement* QRLabel13 = nullptr;
    ReportElement* QRLabel8 = nullptr;          // "Получил:"
    ReportElement* QR_Oplata_Lbl2 = nullptr;
    ReportElement* QRLabel9 = nullptr;          // "Дата:"
    ReportElement* QRLabel11 = nullptr;
    ReportElement* QRLabel17 = nullptr;         // "  Подпись"
    ReportElement* QRLabel21 = nullptr;         // "Документ:"
    ReportElement* QRLabel23 = nullptr;         // passport line, set by the caller
    ReportElement* QRLabel18 = nullptr;         // "Выдал кассир:"
    ReportElement* QRLabel12 = nullptr;

    // The order's code and the copy mark, in the head band.
    ReportElement* QR_Code = nullptr;
    ReportElement* QR_Copy_lbl = nullptr;

private:
    void buildReport();
    void fill();
    // Gives every long text the room it needs.
    void fitTexts();
};

extern TForm9* Form9;
