/*
 * Keeps a tick and an optional key on each list item, with no second copy of either. An entry is
 * addressed by its row; a row out of range reads as empty or unticked, and setting it does
 * nothing. checkedPositions finds the ticked rows, and the count and the keys are built from it.
 */
#include "CheckListBox.h"
#include "LookupBox.h"   // DataRole::Key

CheckListBox::CheckListBox(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        emit checkedChanged(row(it), it->checkState() == Qt::Checked);
    });
}

int CheckListBox::addEntry(const QString& text, const QVariant& key) {
    // The item is filled in before it joins the list, so adding an entry emits no checkedChanged.
    auto* it = new QListWidgetItem(text);
    it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Unchecked);
    if (key.isValid())
        it->setData(DataRole::Key, key);
    addItem(it);
    return count() - 1;
}

QString CheckListBox::text(int i) const {
    const QListWidgetItem* it = item(i);
    return it ? it->text() : QString();
}

QVariant CheckListBox::key(int i) const {
    const QListWidgetItem* it = item(i);
    return it ? it->data(DataRole::Key) : QVariant();
}

QStringList CheckListBox::texts() const {
    QStringList out;
    for (int i = 0; i < count(); ++i)
        out << item(i)->text();
    return out;
}

bool CheckListBox::isChecked(int i) const {
    const QListWidgetItem* it = item(i);
    return it && it->checkState() == Qt::Checked;
}

void CheckListBox::setChecked(int i, bool checked) {
    if (QListWidgetItem* it = item(i))
        it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CheckListBox::setAllChecked(bool checked) {
    // Each entry whose tick really changes emits its own checkedChanged.
    for (int i = 0; i < count(); ++i)
        setChecked(i, checked);
}

int CheckListBox::checkedCount() const { return int(checkedPositions().size()); }

QList<int> CheckListBox::checkedPositions() const {
    QList<int> out;
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked)
            out << i;
    return out;
}

QVariantList CheckListBox::checkedKeys() const {
    QVariantList out;
    for (int i : checkedPositions())
        out << key(i);
    return out;
}
