#pragma once
// Printing a journal row's order once more, rebuilt from the stored row;
// no window. The journal's "Печать" and zkr-report's reprint both come here.
#include "JournalSearchService.h"

#include <QString>
#include <functional>
#include <optional>

class Dataset;
class Report;
class TDM_Smeta;

namespace journal {

// Where an order goes: handed over once its prints are set to be logged;
// empty: the print preview.
using OrderOutput = std::function<void(const Report&)>;

// What the journal holds when its row is printed.
struct ReprintInput {
    bool receipt = true;   // the income list's row (receipt order), else the expense list's
    Family family = Family::Others;   // the payer page the lists belong to
    // The note editor's text, the expense order's grounds' second line;
    // absent: the row's own note.
    std::optional<QString> note;
    // The expense order's "Документ:" line; empty: the line the passport
    // prompt would propose.
    std::function<QString()> passport;
    OrderOutput output;
};

class ReprintService {
public:
    explicit ReprintService(TDM_Smeta& dm);

    // The current row of the list as its order; nothing for a closed or
    // empty list.
    void print(const ReprintInput& in);
    // Puts the current income row's group into ADOQ_Groups; its name (p20).
    QString groupName();

    enum class Found { Printed, UnknownOrder, NotInJournal };
    // The order with key id, found as the journal finds it by its number
    // among the cashier's rows, printed to output. number: the number the
    // order goes by (its extra number, else its main one).
    Found reprint(bool receipt, qint64 id, const OrderOutput& output, QString* number = nullptr);

private:
    void fillCommon(Dataset* list, bool receipt);
    void fillReceipt(Dataset* list, Family family);
    void fillExpense(Dataset* list, const QString& note);

    TDM_Smeta& m_dm;
};

} // namespace journal
