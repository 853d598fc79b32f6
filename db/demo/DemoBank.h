#pragma once
#include "DemoData.h"

#include <QDate>
#include <QString>

// The demo's bank files, beside the database in DIR/bank: the university
// account's statements from 1 September to today, one format for each part
// of the period (camt.053, MT940, 1C in Windows-1251, the bank's CSV), with
// the acquirer's daily net credits for the main desk's terminal (after its
// fee, one to three working days later; a weekend's days in one credit) and
// students' bank and QR payments naming them in the purpose; and the
// acquirer's settlement report of the medical desk's card payments. A few
// days are left unmatched on purpose, some students' payments misspelt or
// without a number; README.txt names them.
void writeDemoBankFiles(const QString& dir, const DemoStats& stats, const QDate& today);
