/*
 * Converts the text to Windows-1251, hashes it and spells the 16 digest bytes as hex.
 */
#include "PasswordDigest.h"

#include "Cp1251.h"

#include <QCryptographicHash>

QString PasswordDigest(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(toCp1251(text), QCryptographicHash::Md5);
    return QString::fromLatin1(digest.toHex().toUpper());
}
