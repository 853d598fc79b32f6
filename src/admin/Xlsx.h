#pragma once
#include <QString>
#include <QStringList>
#include <QVector>
#include <stdexcept>

// The first sheet of an Excel workbook (.xlsx) as text cells. The zip is
// unpacked with libarchive and its XML read with QXmlStreamReader; numbers
// in a date format come out as "dd.MM.yyyy" (with ":HH:mm" when they carry a
// time), other numbers as their shortest exact text.
namespace xlsx {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

struct Row {
    int number = 0;          // the sheet's row number, from 1
    QStringList cells;       // column A first; missing cells are empty
};

struct Sheet {
    QString name;
    QVector<Row> rows;       // rows that hold at least one cell, in order
};

// Throws Error (in Russian) when the file is no workbook or cannot be read.
Sheet readFirstSheet(const QString& path);

// Excel's day number (days since 30 December 1899, the fraction the time)
// as text: "dd.MM.yyyy", or "dd.MM.yyyy HH:mm" when it has a time.
QString serialDateText(double serial);

} // namespace xlsx
