#pragma once
#include <QHeaderView>
#include <functional>

enum class SortMarker { None, First, Second };

// Horizontal header with two-level titles: a title "A|B" shows B in the
// lower band under a caption A that spans every neighbouring column whose
// title starts with the same "A|"; a title without "|" fills both bands.
// Draws a sort marker per column (First: ascending mark, Second: descending).
class GroupHeaderView : public QHeaderView {
    Q_OBJECT
public:
    using TitleFn = std::function<QString(int logical)>;
    using MarkerFn = std::function<SortMarker(int logical)>;

    explicit GroupHeaderView(QWidget* parent = nullptr);
    void setTitleFunction(TitleFn f) { m_title = std::move(f); }
    void setMarkerFunction(MarkerFn f) { m_marker = std::move(f); }

    QString title(int logical) const;
    // Any visible column has a two-level title.
    bool isTwoLevel() const;
    // Caption of the upper band for a column, empty when it has none.
    QString groupCaption(int logical) const;
    QString subCaption(int logical) const;
    // Visual range [first, last] of the group a column belongs to.
    std::pair<int, int> groupSpan(int logical) const;

    QSize sizeHint() const override;
    // Titles or markers changed: repaint and re-measure.
    void titlesChanged();

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override;
    QSize sectionSizeFromContents(int logical) const override;

private:
    void paintCell(QPainter* painter, const QRect& rect, int logical, const QString& text, SortMarker marker,
                   const QRect& clip) const;
    int lineHeight() const;

    TitleFn m_title;
    MarkerFn m_marker;
};
