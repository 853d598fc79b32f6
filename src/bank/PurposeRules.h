#pragma once
#include <QString>
#include <QStringList>

// The rules by which a payment's purpose text names a student, in one place:
// the matcher, the contract table's keys and the tests all use these.
//
// People type purposes in their bank's app: any letter case, numbers in
// groups with blanks or hyphens, Latin letters that look like Cyrillic ones
// (and letters that look like digits inside numbers), and often more than
// one number (the payer's own, a phone, a date).
namespace purpose {

// Upper case; Latin look-alikes (A B C E H K M O P T X Y) as their Cyrillic
// letters, Ё as Е, dashes as '-', no-break blanks as blanks; inside a run of
// digits the letters that stand for digits (О/O 0, З 3, I/l/| 1) become them.
QString fold(const QString& text);

// The 14-digit personal numbers (idid) the text may carry: each group of
// digits of 14, or consecutive groups split by single blanks, hyphens or
// dots that together make 14. In order of appearance, each once.
QStringList personalNumbers(const QString& text);

// Contract numbers the text may carry, as contractKey() writes them: a
// number after "договор", "дог.", "контракт", "№" or "N", and any
// "digits/digits" token.
QStringList contractNumbers(const QString& text);

// Both at once, the text folded once.
struct Numbers {
    QStringList personal, contracts;
};
Numbers numbers(const QString& text);

// A contract number as ZKR_BankContract keeps it: folded, without blanks.
QString contractKey(const QString& contract);

} // namespace purpose
