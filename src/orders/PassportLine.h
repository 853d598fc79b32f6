#pragma once
// The passport line an expense order prints under "Документ:", as the
// passport prompt proposes it; no window.
#include <QString>

class TDM_Smeta;

// Query text for one kind of person, key written in as a number.
QString teacherPassportSql(int idTeacher);
QString studentPassportSql(int idStudent);
QString abiturientPassportSql(int idAbiturient);
// Of the person of the current row of the journal's expense list (its
// student, else its employee); empty when the list has no row or no one.
QString journalExpensePassportSql(TDM_Smeta& dm);
// The line of the person sql reads: series and number together, the
// issuing office's code, the date of issue; empty without code or date,
// or when sql is empty.
QString passportLine(TDM_Smeta& dm, const QString& sql);
