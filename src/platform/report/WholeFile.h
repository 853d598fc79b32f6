#pragma once
#include <QFile>
#include <QSaveFile>
#include <QString>

// A file written whole or not at all: written beside the target and put in
// its place on commit (QSaveFile), so a full disk or a failed write leaves
// the old file, or none, never half a file. What is no regular file (a
// device such as /dev/stdout, a pipe) is written as it stands: it cannot be
// replaced, and must never be renamed over.
class WholeFile {
public:
    explicit WholeFile(const QString& name);
    bool open();
    QIODevice* device();
    // True when everything was written and the file is in place.
    bool commit();
    // Nothing is left of what was written (the old file stays).
    void cancel();

private:
    bool m_direct;
    QSaveFile m_whole;
    QFile m_plain;
};
