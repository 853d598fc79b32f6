/*
 * Ties labels and line edits to one field of a data source's current row. FieldLink folds model
 * resets, data changes, row moves and dataset state changes into one signal, on which DbLabel and
 * DbEdit read the field again. Typing takes the opposite path through DbEdit::write, and m_writing
 * holds back refresh for that time, so the signals a write raises do not replace the text being
 * typed.
 */
#include "DbControls.h"
#include "FieldCap.h"
#include "WidgetGuard.h"

#include <QScopedValueRollback>

QVariant editedValue(const Field& field, const QString& text) {
    if (text.isEmpty())
        return {};
    if (field.type() == FieldType::Float) {
        QString t = text.trimmed();
        t.remove(QLatin1Char(' ')).remove(QChar(0x00A0));
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (ok)
            return d;
    }
    return text;
}

QString editText(const Field& field, const QVariant& value) {
    QString t = field.formatValue(value);
    if (field.type() == FieldType::Float)
        t.remove(QLatin1Char(' '));
    return t;
}

void FieldLink::bind(DataSource* source, const QString& field) {
    for (const auto& c : std::as_const(m_links))
        disconnect(c);
    m_links.clear();
    m_source = source;
    m_field = field;
    if (source) {
        m_links << connect(source, &QAbstractItemModel::modelReset, this, &FieldLink::changed);
        m_links << connect(source, &QAbstractItemModel::dataChanged, this, &FieldLink::changed);
        m_links << connect(source, &DataSource::currentRowChanged, this, &FieldLink::changed);
        if (Dataset* ds = source->dataset())
            m_links << connect(ds, &Dataset::stateChanged, this, &FieldLink::changed);
    }
    // Sent for a null source too, so a widget that is unbound drops the old field's text.
    emit changed();
}

Field* FieldLink::field() const {
    Dataset* ds = m_source ? m_source->dataset() : nullptr;
    if (!ds || !ds->isActive() || ds->recNo() < 0)
        return nullptr;
    return ds->findField(m_field);
}

QString FieldLink::text() const {
    const Field* f = field();
    return f ? f->displayText() : QString();
}

DbLabel::DbLabel(QWidget* parent) : QLabel(parent), m_link(new FieldLink(this)) {
    connect(m_link, &FieldLink::changed, this, [this] { setText(m_link->text()); });
}

void DbLabel::setDataSource(DataSource* source, const QString& field) { m_link->bind(source, field); }

DbEdit::DbEdit(QWidget* parent) : QLineEdit(parent), m_link(new FieldLink(this)) {
    connect(m_link, &FieldLink::changed, this, &DbEdit::refresh);
    connect(this, &QLineEdit::textEdited, this, &DbEdit::write);
}

void DbEdit::setDataSource(DataSource* source, const QString& field) { m_link->bind(source, field); }

void DbEdit::refresh() {
    if (m_writing)
        return;
    const Field* f = m_link->field();
    const bool editable = f && f->kind() == FieldKind::Data && !f->isReadOnly();
    setReadOnly(!editable);
    fieldcap::apply(this, f);
    const QString t = m_link->text();
    // setText puts the cursor at the end and clears the undo history, so an equal text is left
    // alone.
    if (text() != t)
        setText(t);
}

void DbEdit::write(const QString& t) {
    Field* f = m_link->field();
    Dataset* ds = m_link->source() ? m_link->source()->dataset() : nullptr;
    if (!f || !ds)
        return;
    bool written = false;
    {
        QScopedValueRollback guard(m_writing, true);
        widgetguard::run([&] {
            if (ds->state() == DatasetState::Browse) {
                if (!m_autoEdit)
                    return;
                ds->edit();
            }
            f->setValue(editedValue(*f, t));
            // Reached only once setValue has returned; with auto-edit off in Browse state the flag
            // stays false and refresh runs after the guard has ended.
            written = true;
        });
    }
    // Text that could not be written gives way to the field's value.
    if (!written)
        refresh();
}
