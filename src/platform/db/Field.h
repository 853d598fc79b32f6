#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>

class Dataset;

enum class FieldKind { Data, Lookup, Calculated };
enum class FieldType { Unknown, Integer, Float, String, WideString, DateTime, Date, Boolean };

// What a dataset declares about one field.
struct FieldDef {
    QString name;
    FieldKind kind = FieldKind::Data;
    FieldType type = FieldType::Unknown;
    int size = 0;
    QString displayFormat;   // "DD.MM.YYYY" for dates; "0.00" style for floats
    QString editMask;
    bool readOnly = false;
    bool visible = true;
    QString displayLabel;
    Qt::Alignment alignment = {};   // none: numbers right, the rest left
    // Lookup: keyField of the owner -> lookupDataset.lookupKey -> lookupResult
    QString keyField;
    Dataset* lookupDataset = nullptr;
    QString lookupKey;
    QString lookupResult;
};

// One field of a dataset, read and written at the dataset's current row.
class Field {
public:
    Field(Dataset* ds, int index, FieldDef def) : m_ds(ds), m_index(index), m_def(std::move(def)) {}

    const QString& name() const { return m_def.name; }
    FieldKind kind() const { return m_def.kind; }
    FieldType type() const { return m_def.type; }
    int size() const { return m_def.size; }
    bool isReadOnly() const { return m_def.readOnly; }
    void setReadOnly(bool ro) { m_def.readOnly = ro; }
    bool isVisible() const { return m_def.visible; }
    void setVisible(bool v) { m_def.visible = v; }
    QString displayFormat() const { return m_def.displayFormat; }
    void setDisplayFormat(const QString& f) { m_def.displayFormat = f; }
    QString displayLabel() const { return m_def.displayLabel.isEmpty() ? m_def.name : m_def.displayLabel; }
    void setDisplayLabel(const QString& l) { m_def.displayLabel = l; }
    const FieldDef& def() const { return m_def; }
    int index() const { return m_index; }

    QVariant value() const;
    // The value as read from the database (null on a new row).
    QVariant oldValue() const;
    bool isNull() const;
    QString asString() const;
    int asInteger() const;
    double asFloat() const;
    QDateTime asDateTime() const;
    // The date part alone; cheaper than asDateTime() on stored text.
    QDate asDate() const;
    bool asBoolean() const;
    // Text as a grid or a data-bound edit shows it.
    QString displayText() const;
    // A value of this field (any row) as displayText() would show it.
    QString formatValue(const QVariant& v) const;
    // Number by a display format: "0.00" fixed, "0.##" optional decimals,
    // "#,##0.00" digit groups; decimal comma.
    static QString formatNumber(double value, const QString& format);
    Qt::Alignment alignment() const { return m_def.alignment; }
    void setAlignment(Qt::Alignment a) { m_def.alignment = a; }

    void setValue(const QVariant& v);
    void clear() { setValue(QVariant()); }

    Field& operator=(const QVariant& v) { setValue(v); return *this; }

    // Conversion of a raw stored value to this field's type.
    QVariant convert(const QVariant& raw) const;
    static QVariant convertTo(FieldType t, const QVariant& raw);

private:
    friend class Dataset;
    Dataset* m_ds;
    int m_index;
    FieldDef m_def;
};
