#pragma once
#include <QString>

// MD5 of the text's Windows-1251 bytes as 32 upper-case hex digits: what the
// server keeps and compares; the password itself never leaves the desk.
QString PasswordDigest(const QString& text);
