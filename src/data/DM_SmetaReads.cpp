/*
 * Reads institution switches from VuzDefaults over the shared connection, each getter fixing the
 * row and column and converting the result itself.
 */
#include "DM_Smeta.h"

QString top1(const QString& body) { return DM_Smeta->ADOCon->dialect().selectTop(1, body); }

QVariant TDM_Smeta::vuzDefault(int row, const QString& column) const
{
    return ADOCon->scalar(ADOCon->dialect().selectTop(
        1, column + QStringLiteral(" FROM VuzDefaults WHERE id_vuz_defaults = %1").arg(row)));
}

QString TDM_Smeta::ReportServerBase() const { return vuzDefault(22, QStringLiteral("n_field")).toString().trimmed(); }

int TDM_Smeta::OrderNumberTyping() const { return vuzDefault(34, QStringLiteral("id_field")).toInt(); }

int TDM_Smeta::ExpenseFaculty() const { return vuzDefault(40, QStringLiteral("id_field")).toInt(); }

// Strictly 1 switches the list on; a missing row converts to 0, so it stays hidden.
bool TDM_Smeta::VirtualTransfersShown() const { return vuzDefault(54, QStringLiteral("id_field")).toInt() == 1; }
