#include "Report.h"
#include "ReportPainter.h"

QSizeF PageSetup::paperSizeMm() const
{
    // Landscape swaps the sides: A5 goes from 148 x 210 to 210 x 148.
    const QSizeF s = QPageSize(paper).size(QPageSize::Millimeter);
    return orientation == QPageLayout::Landscape ? s.transposed() : s;
}

QPageLayout PageSetup::pageLayout() const
{
    return QPageLayout(QPageSize(paper), orientation, marginsMm, QPageLayout::Millimeter);
}

ReportElement::ReportElement(Kind kind, const QString& name, const QRectF& rectMm)
    : m_kind(kind), m_name(name), m_rect(rectMm)
{
}

// A supplier and a field exclude each other, so each bind method clears the other's state. m_text
// is left alone, and displayText() falls back to it after unbind().
void ReportElement::bindTo(std::function<QString()> supplier, const QString& description)
{
    m_supplier = std::move(supplier);
    m_bindingDescription = description;
    m_field.clear();
}

void ReportElement::bindField(const QString& field)
{
    m_supplier = nullptr;
    m_bindingDescription.clear();
    m_field = field;
}

void ReportElement::unbind()
{
    m_supplier = nullptr;
    m_bindingDescription.clear();
    m_field.clear();
}

QString ReportElement::displayText() const
{
    // The supplier is called anew on each request, so the text follows the live data. A field is
    // looked up in the owning report and gives an empty string while the element belongs to none.
    if (m_supplier)
        return m_supplier();
    if (!m_field.isEmpty())
        return m_report ? m_report->fieldValues().value(m_field).toString() : QString();
    return m_text;
}

Report::Report(const QString& name) : m_name(name) {}

Report::Report(const Report& other)
{
    copyFrom(other);
}

Report& Report::operator=(const Report& other)
{
    // Without this check, copyFrom() would clear the very elements it is about to copy.
    if (this != &other)
        copyFrom(other);
    return *this;
}

Report::Report(Report&& other) noexcept
{
    moveFrom(std::move(other));
}

Report& Report::operator=(Report&& other) noexcept
{
    if (this != &other)
        moveFrom(std::move(other));
    return *this;
}

Report::~Report() = default;

void Report::moveFrom(Report&& other)
{
    m_name = std::move(other.m_name);
    m_documentName = std::move(other.m_documentName);
    m_page = other.m_page;
    m_fields = std::move(other.m_fields);
    // As a copy: the hook may hold the report it was set on.
    m_outputHook = nullptr;
    other.m_outputHook = nullptr;
    m_elements = std::move(other.m_elements);
    other.m_elements.clear();
    for (const auto& e : m_elements)
        e->m_report = this;
}

void Report::copyFrom(const Report& other)
{
    m_name = other.m_name;
    m_documentName = other.m_documentName;
    m_page = other.m_page;
    m_fields = other.m_fields;
    m_outputHook = nullptr; // it would reach the elements being replaced
    m_elements.clear();
    for (const auto& e : other.m_elements) {
        auto copy = std::make_unique<ReportElement>(*e);
        copy->m_report = this;
        m_elements.push_back(std::move(copy));
    }
}

// The report owns the element; the returned pointer is for further setup. It stays valid when more
// elements are added, because the vector moves the unique_ptrs and not the elements.
ReportElement* Report::add(std::unique_ptr<ReportElement> e)
{
    e->m_report = this;
    m_elements.push_back(std::move(e));
    return m_elements.back().get();
}

ReportElement* Report::addFixedLabel(const QString& name, const QRectF& rectMm, const QString& text,
                                     const QFont& font, Qt::Alignment alignment)
{
    auto e = std::make_unique<ReportElement>(ReportElement::Kind::FixedLabel, name, rectMm);
    e->setText(text);
    e->setFont(font);
    e->setAlignment(alignment);
    return add(std::move(e));
}

ReportElement* Report::addLabel(const QString& name, const QRectF& rectMm, const QFont& font,
                                Qt::Alignment alignment, bool wordWrap)
{
    auto e = std::make_unique<ReportElement>(ReportElement::Kind::Label, name, rectMm);
    e->setFont(font);
    e->setAlignment(alignment);
    e->setWordWrap(wordWrap);
    return add(std::move(e));
}

ReportElement* Report::addDataLabel(const QString& name, const QRectF& rectMm, const QFont& font,
                                    Qt::Alignment alignment)
{
    auto e = std::make_unique<ReportElement>(ReportElement::Kind::DataLabel, name, rectMm);
    e->setFont(font);
    e->setAlignment(alignment);
    return add(std::move(e));
}

ReportElement* Report::addRectangle(const QString& name, const QRectF& rectMm, double penMm)
{
    auto e = std::make_unique<ReportElement>(ReportElement::Kind::Rectangle, name, rectMm);
    e->setPenWidthMm(penMm);
    return add(std::move(e));
}

ReportElement* Report::addHorizontalRule(const QString& name, double xMm, double yMm, double lengthMm, double penMm)
{
    // A rule is a rectangle with no height, its length being the width. The line's thickness comes
    // from the pen alone.
    auto e = std::make_unique<ReportElement>(ReportElement::Kind::HorizontalRule, name,
                                             QRectF(xMm, yMm, lengthMm, 0));
    e->setPenWidthMm(penMm);
    return add(std::move(e));
}

ReportElement* Report::addImage(const QString& name, const QRectF& rectMm)
{
    return add(std::make_unique<ReportElement>(ReportElement::Kind::Image, name, rectMm));
}

ReportElement* Report::addVerticalRule(const QString& name, double xMm, double yMm, double lengthMm, double penMm)
{
    auto e = std::make_unique<ReportElement>(ReportElement::Kind::VerticalRule, name,
                                             QRectF(xMm, yMm, 0, lengthMm));
    e->setPenWidthMm(penMm);
    return add(std::move(e));
}

ReportElement* Report::element(const QString& name)
{
    // Returns the first match in order of adding, so a later element with a duplicate name cannot
    // be found this way. Elements taken out are found too, which is why contains() also checks
    // isInReport().
    for (auto& e : m_elements) {
        if (e->name() == name)
            return e.get();
    }
    return nullptr;
}

const ReportElement* Report::element(const QString& name) const
{
    return const_cast<Report*>(this)->element(name);
}

// Leaves out the elements that takeOut() has marked, in contrast to allElements(). The pointers
// still belong to the report.
std::vector<const ReportElement*> Report::elements() const
{
    std::vector<const ReportElement*> out;
    for (const auto& e : m_elements) {
        if (e->isInReport())
            out.push_back(e.get());
    }
    return out;
}

std::vector<const ReportElement*> Report::allElements() const
{
    std::vector<const ReportElement*> out;
    for (const auto& e : m_elements)
        out.push_back(e.get());
    return out;
}

void Report::takeOut(ReportElement* e)
{
    // The element is only marked and stays in m_elements, so pointers to it remain usable. Null is
    // ignored, which allows the result of element() to be passed directly.
    if (e)
        e->m_inReport = false;
}

bool Report::contains(const QString& name) const
{
    const ReportElement* e = element(name);
    return e && e->isInReport();
}

Report Report::snapshot() const
{
    Report copy(*this);
    for (auto& e : copy.m_elements) {
        // Both reads come before the writes, which replace the supplier and field that
        // displayText() depends on. Fields resolve against the copy's own m_fields, already filled
        // by the copy constructor. The new supplier captures the string by value, so the frozen
        // text depends on nothing outside the snapshot.
        if (e->isBound()) {
            // Keep what it was bound to, but freeze the value.
            const QString value = e->displayText();
            const QString what = e->binding();
            e->m_supplier = [value] { return value; };
            e->m_bindingDescription = what;
            e->m_field.clear();
            e->m_text = value;
        }
    }
    return copy;
}

QFont reportFont(double pointSize, bool bold, bool italic)
{
    // Runs before the font is built, so that the report fonts are in place when the family is
    // looked up. The serif hint guides the substitution if the family is not found.
    ensureReportFonts();
    QFont f(QStringLiteral("Times New Roman"));
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    f.setItalic(italic);
    f.setStyleHint(QFont::Serif);
    return f;
}
