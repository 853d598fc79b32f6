/*
 * Defines the global order record and next-year transfer values, initially empty.
 */
#include "OplataRec.h"

TOplataRec OplataRec;
bool NextYearTransfer = false;
QString NextYearSum;
QString NextYearName;
