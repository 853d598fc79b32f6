#include "WholeFile.h"

#include <QFileInfo>

WholeFile::WholeFile(const QString& name)
    : m_direct(QFileInfo(name).exists() && !QFileInfo(name).isFile() && !QFileInfo(name).isDir()),
      m_whole(name), m_plain(name)
{
}

bool WholeFile::open()
{
    return m_direct ? m_plain.open(QIODevice::WriteOnly) : m_whole.open(QIODevice::WriteOnly);
}

QIODevice* WholeFile::device()
{
    return m_direct ? static_cast<QIODevice*>(&m_plain) : &m_whole;
}

bool WholeFile::commit()
{
    if (!m_direct)
        return m_whole.commit();
    const bool ok = m_plain.flush() && m_plain.error() == QFileDevice::NoError;
    m_plain.close();
    return ok && m_plain.error() == QFileDevice::NoError;
}

void WholeFile::cancel()
{
    if (m_direct)
        m_plain.close();
    else
        m_whole.cancelWriting();
}
