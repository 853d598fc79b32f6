/*
 * Paints a horizontal header whose titles may carry a group caption before a "|". Titles and sort
 * markers come from the functions set by the owner, with the model's header data as the fallback
 * for titles, and are asked for again at each measurement and paint. One visible two-level title
 * doubles the height of the whole header. paintSection then splits such a column into two bands
 * and takes the extent of the upper one from groupSpan. After titles or markers change,
 * titlesChanged has to be called to measure and paint again.
 */
#include "GroupHeaderView.h"

#include <QPainter>
#include <QStyleOptionHeader>

GroupHeaderView::GroupHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignCenter);
}

QString GroupHeaderView::title(int logical) const {
    if (m_title)
        return m_title(logical);
    return model() ? model()->headerData(logical, orientation(), Qt::DisplayRole).toString() : QString();
}

// Only the first bar separates the levels: "A|B|C" gives the caption "A" and the sub-caption
// "B|C".
QString GroupHeaderView::groupCaption(int logical) const {
    const QString t = title(logical);
    const int bar = int(t.indexOf(QLatin1Char('|')));
    return bar < 0 ? QString() : t.left(bar);
}

QString GroupHeaderView::subCaption(int logical) const {
    const QString t = title(logical);
    const int bar = int(t.indexOf(QLatin1Char('|')));
    return bar < 0 ? t : t.mid(bar + 1);
}

// Hidden columns do not count, so a header whose only two-level titles are hidden is measured as a
// single line.
bool GroupHeaderView::isTwoLevel() const {
    for (int i = 0; i < count(); ++i)
        if (!isSectionHidden(i) && title(i).contains(QLatin1Char('|')))
            return true;
    return false;
}

// Works in visual positions, so the group follows columns the user has dragged. With visible
// titles "A|x", "A|y", "B", column 1 gives {0, 1} and column 2, having no caption, gives {2, 2}.
// Equal captions separated by another visible column form two groups.
std::pair<int, int> GroupHeaderView::groupSpan(int logical) const {
    const int v = visualIndex(logical);
    const QString g = groupCaption(logical);
    if (g.isEmpty())
        return {v, v};
    int first = v, last = v;
    // Hidden columns between two of the group do not split it.
    for (int i = v - 1; i >= 0; --i) {
        const int l = logicalIndex(i);
        if (isSectionHidden(l))
            continue;
        if (groupCaption(l) != g)
            break;
        first = i;
    }
    for (int i = v + 1; i < count(); ++i) {
        const int l = logicalIndex(i);
        if (isSectionHidden(l))
            continue;
        if (groupCaption(l) != g)
            break;
        last = i;
    }
    return {first, last};
}

int GroupHeaderView::lineHeight() const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.text = QStringLiteral("Ay");
    opt.fontMetrics = fontMetrics();
    return style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this).height();
}

QSize GroupHeaderView::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    const int h = lineHeight();
    s.setHeight(isTwoLevel() ? 2 * h : h);
    return s;
}

QSize GroupHeaderView::sectionSizeFromContents(int logical) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.section = logical;
    opt.text = subCaption(logical);
    opt.fontMetrics = fontMetrics();
    opt.sortIndicator = QStyleOptionHeader::SortDown;   // leave room for a marker
    QSize s = style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), this);
    // Doubled for every column, also one without a bar, because all the sections share one header
    // height.
    if (isTwoLevel())
        s.setHeight(2 * s.height());
    return s;
}

void GroupHeaderView::titlesChanged() {
    // An empty header is skipped, as its last section would be -1.
    if (count() > 0)
        headerDataChanged(orientation(), 0, count() - 1);   // drops the cached size
    updateGeometry();
    if (auto* v = parentWidget())
        v->updateGeometry();
    viewport()->update();
}

void GroupHeaderView::paintCell(QPainter* painter, const QRect& rect, int logical, const QString& text,
                                SortMarker marker, const QRect& clip) const {
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    opt.rect = rect;
    opt.section = logical;
    opt.text = text;
    opt.textAlignment = Qt::AlignCenter;
    opt.iconAlignment = Qt::AlignVCenter;
    opt.position = QStyleOptionHeader::Middle;
    opt.state |= QStyle::State_Raised;
    if (isEnabled())
        opt.state |= QStyle::State_Enabled;
    // As Qt's own header: the ascending mark is SortDown.
    opt.sortIndicator = marker == SortMarker::First    ? QStyleOptionHeader::SortDown
                        : marker == SortMarker::Second ? QStyleOptionHeader::SortUp
                                                       : QStyleOptionHeader::None;
    painter->save();
    // Intersecting keeps the clip the painter came with, so a repaint of part of the header stays
    // within that part.
    painter->setClipRect(clip, Qt::IntersectClip);
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    painter->restore();
}

void GroupHeaderView::paintSection(QPainter* painter, const QRect& rect, int logical) const {
    if (!rect.isValid())
        return;
    const SortMarker marker = m_marker ? m_marker(logical) : SortMarker::None;
    const QString t = title(logical);
    const int bar = int(t.indexOf(QLatin1Char('|')));
    if (bar < 0 || !isTwoLevel()) {
        paintCell(painter, rect, logical, bar < 0 ? t : t.mid(bar + 1), marker, rect);
        return;
    }
    // The lower band takes the odd pixel: a height of 41 splits into 20 above and 21 below,
    // leaving no gap.
    const int half = rect.height() / 2;
    const QRect lower(rect.left(), rect.top() + half, rect.width(), rect.height() - half);
    paintCell(painter, lower, logical, t.mid(bar + 1), marker, lower);

    // The group caption is drawn over the whole span, clipped to this column,
    // so every column of the group paints its own slice of one cell.
    const auto [first, last] = groupSpan(logical);
    // Group columns at 100 and 180, 80 and 60 wide, give x1 = 100, x2 = 240 and a cell 140 wide.
    // Both columns centre the caption in that same cell, one painting 100 to 179 and the other 180
    // to 239, so the slices join up.
    const int lf = logicalIndex(first), ll = logicalIndex(last);
    const int x1 = sectionViewportPosition(lf);
    const int x2 = sectionViewportPosition(ll) + sectionSize(ll);
    const QRect span(qMin(x1, x2), rect.top(), qAbs(x2 - x1), half);
    const QRect upper(rect.left(), rect.top(), rect.width(), half);
    paintCell(painter, span, logical, t.left(bar), SortMarker::None, upper);
}
