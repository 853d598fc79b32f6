#pragma once
#include <QByteArray>
#include <QString>

// Windows-1251, the 8-bit code page of the original workstations: the
// settings file and the password digest work on its bytes.
//
// Every byte decodes to a character (the one unassigned byte 0x98 to
// U+0098), so bytes -> text -> bytes gives the same bytes back: shifted
// texts may use any byte.
QString fromCp1251(const QByteArray& bytes);
// Characters the code page lacks become '?' and clear *ok.
QByteArray toCp1251(const QString& text, bool* ok = nullptr);
