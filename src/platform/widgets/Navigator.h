#pragma once
#include "DataSource.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <functional>

class QToolButton;

enum class NavButton { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };

// A row of buttons over a data source: the buttons a window lists, enabled by
// the dataset's state and position. Actions run through the widget guard, so
// a failed post is reported and leaves the row in edit.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    void setDataSource(DataSource* source);
    DataSource* dataSource() const { return m_source; }

    // The buttons shown, in this order (default: all ten).
    void setButtons(const QList<NavButton>& buttons);
    QList<NavButton> buttons() const { return m_shown; }
    QToolButton* button(NavButton b) const { return m_buttons.value(b); }

    // Asked before Delete; false keeps the row. Without one Delete deletes at once.
    void setConfirmDelete(std::function<bool()> confirm) { m_confirm = std::move(confirm); }

    // Does what the button does, if it is enabled.
    void click(NavButton b);
    bool isButtonEnabled(NavButton b) const;

signals:
    // After a button's action ran (also when it failed).
    void clicked(NavButton b);

private:
    void updateButtons();
    void run(NavButton b);
    Dataset* dataset() const { return m_source ? m_source->dataset() : nullptr; }

    QPointer<DataSource> m_source;
    QPointer<Dataset> m_ds;
    QMap<NavButton, QToolButton*> m_buttons;
    QList<NavButton> m_shown;
    std::function<bool()> m_confirm;
    QVector<QMetaObject::Connection> m_links;
};
