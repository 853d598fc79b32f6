#include "DM_Smeta.h"

QString top1(const QString& body) { return DM_Smeta->ADOCon->dialect().selectTop(1, body); }
