#pragma once
#include "DataSource.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

// The value typed into an editor of this field. Numbers are typed with a
// decimal comma ("1500,50"; a full stop is taken too) as they are shown.
QVariant editedValue(const Field& field, const QString& text);
// The text an editor of this field starts with: the shown text without
// digit groups, so that it reads back as typed.
QString editText(const Field& field, const QVariant& value);

// Shared binding of one field of a data source's current row.
class FieldLink : public QObject {
    Q_OBJECT
public:
    explicit FieldLink(QObject* parent) : QObject(parent) {}
    void bind(DataSource* source, const QString& field);
    DataSource* source() const { return m_source; }
    QString fieldName() const { return m_field; }
    // The field at the current row, nullptr when there is none.
    Field* field() const;
    QString text() const;

signals:
    void changed();   // the row, its value or the dataset's state changed

private:
    QPointer<DataSource> m_source;
    QString m_field;
    QVector<QMetaObject::Connection> m_links;
};

// Shows one field of the current row.
class DbLabel : public QLabel {
    Q_OBJECT
public:
    explicit DbLabel(QWidget* parent = nullptr);
    void setDataSource(DataSource* source, const QString& field);
    QString fieldName() const { return m_link->fieldName(); }

private:
    FieldLink* m_link;
};

// Edits one field of the current row. Typing puts the dataset into edit
// (unless auto-edit is off) and writes the field as the text changes; an
// empty text writes null.
class DbEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DbEdit(QWidget* parent = nullptr);
    void setDataSource(DataSource* source, const QString& field);
    QString fieldName() const { return m_link->fieldName(); }
    void setAutoEdit(bool on) { m_autoEdit = on; }

private:
    void refresh();
    void write(const QString& text);

    FieldLink* m_link;
    bool m_autoEdit = true;
    bool m_writing = false;
};
