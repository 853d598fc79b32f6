// "Печать": the current row's order once more, through the reprint service.
#include "TForm3.h"

#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "ModalRunner.h"
#include "OrderProof.h"
#include "OrderReprintService.h"
#include "PassportPrompt.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <memory>

QString TForm3::RunGroupsQuery() { return journal::ReprintService(*DM_Smeta).groupName(); }

void TForm3::PrintBtnClick()
{
    const ScopedPrintSource source(ScopedPrintSource::current(PrintSource::Journal));
    guard([&] {
        journal::ReprintInput in;
        in.receipt = incomeTabActive();
        in.family = static_cast<journal::Family>(qBound(0, PageControl2->currentIndex(), 2));
        in.note = Memo1->toPlainText();
        in.passport = [this] {
            auto passport = std::make_unique<TForm18>(this);
            passport->FromMainWindow = 0;
            ModalRunner::instance().exec(*passport);
            return passport->Edit1->text();
        };
        journal::ReprintService(*DM_Smeta).print(in);
    });
}
