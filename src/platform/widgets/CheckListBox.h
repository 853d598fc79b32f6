#pragma once
#include <QListWidget>
#include <QVariant>

// A list of texts with tick boxes; each entry may carry a key in DataRole::Key.
class CheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CheckListBox(QWidget* parent = nullptr);

    // Appends an unticked entry; returns its position.
    int addEntry(const QString& text, const QVariant& key = {});
    void clearEntries() { clear(); }

    QString text(int i) const;
    QVariant key(int i) const;
    QStringList texts() const;
    bool isChecked(int i) const;
    void setChecked(int i, bool checked);
    void setAllChecked(bool checked);
    int checkedCount() const;
    QList<int> checkedPositions() const;
    QVariantList checkedKeys() const;

signals:
    // A tick was set or cleared, by the cashier or by code.
    void checkedChanged(int i, bool checked);
};
