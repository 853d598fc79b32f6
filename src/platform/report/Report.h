#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

// Paper, orientation and margins of a printed report. Element positions are
// measured in millimetres from the top-left corner inside the margins.
struct PageSetup {
    QPageSize::PageSizeId paper = QPageSize::A5;
    QPageLayout::Orientation orientation = QPageLayout::Landscape;
    QMarginsF marginsMm; // left, top, right, bottom
    int copies = 1;
    bool printIfEmpty = true;

    QSizeF paperSizeMm() const; // oriented
    QPageLayout pageLayout() const;
};

// Which sides of an element's rectangle are drawn.
struct Frame {
    bool left = false;
    bool top = false;
    bool right = false;
    bool bottom = false;
    double widthMm = 0.25;

    bool any() const { return left || top || right || bottom; }
    static Frame all(double widthMm = 0.25) { return {true, true, true, true, widthMm}; }
};

class Report;

// One named element of a report: a text (fixed, set at run time or bound to
// a value), a rectangle or a rule.
class ReportElement {
public:
    enum class Kind { FixedLabel, Label, DataLabel, Rectangle, HorizontalRule, VerticalRule, Image };

    ReportElement(Kind kind, const QString& name, const QRectF& rectMm);

    Kind kind() const { return m_kind; }
    const QString& name() const { return m_name; }
    bool isText() const { return m_kind == Kind::FixedLabel || m_kind == Kind::Label || m_kind == Kind::DataLabel; }

    QRectF rectMm() const { return m_rect; }
    void setRectMm(const QRectF& r) { m_rect = r; }

    // The text as set (caption); for a data-bound element see displayText().
    QString text() const { return m_text; }
    void setText(const QString& t) { m_text = t; }

    // A data-bound element shows its supplier's value when drawn.
    void bindTo(std::function<QString()> supplier, const QString& description = {});
    // Shows the report's field value of that name (Report::setFieldValues).
    void bindField(const QString& field);
    void unbind();
    bool isBound() const { return bool(m_supplier) || !m_field.isEmpty(); }
    // Field name or description of what the element is bound to.
    QString binding() const { return m_field.isEmpty() ? m_bindingDescription : m_field; }
    QString displayText() const;

    QFont font() const { return m_font; }
    void setFont(const QFont& f) { m_font = f; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment a) { m_alignment = a; }
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool w) { m_wordWrap = w; }
    // A text that does not fit its box at its font is drawn in the largest
    // smaller step (half a point) that fits, down to this size; 0 keeps the
    // font as it is.
    double minimumPointSize() const { return m_minPt; }
    void setMinimumPointSize(double pt) { m_minPt = pt; }
    Frame frame() const { return m_frame; }
    void setFrame(const Frame& f) { m_frame = f; }
    // Colour of a text; black unless a warning must stand out.
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& c) { m_textColor = c; }
    // Line width of rectangles and rules.
    double penWidthMm() const { return m_penMm; }
    void setPenWidthMm(double w) { m_penMm = w; }

    // What an image element shows, scaled to its box; a null image draws nothing.
    QImage image() const { return m_image; }
    void setImage(const QImage& i) { m_image = i; }

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool e) { m_enabled = e; }
    // False once the element has been taken out of its report.
    bool isInReport() const { return m_inReport; }
    // Printed: part of the report and enabled.
    bool isPrinted() const { return m_inReport && m_enabled; }

private:
    friend class Report;
    Kind m_kind;
    QString m_name;
    QRectF m_rect;
    QString m_text;
    QFont m_font;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignTop;
    bool m_wordWrap = false;
    double m_minPt = 0;
    Frame m_frame;
    QColor m_textColor = Qt::black;
    double m_penMm = 0.25;
    bool m_enabled = true;
    bool m_inReport = true;
    QImage m_image;
    std::function<QString()> m_supplier;
    QString m_bindingDescription;
    QString m_field;
    const Report* m_report = nullptr;
};

// A report: page set-up and named elements in drawing order.
class Report {
public:
    explicit Report(const QString& name = {});
    Report(const Report& other);
    Report& operator=(const Report& other);
    // The elements move along (a long table's pages are handed on, never copied).
    Report(Report&& other) noexcept;
    Report& operator=(Report&& other) noexcept;
    ~Report();

    QString name() const { return m_name; }
    // What the printed document is called: the print job and the proposed
    // PDF file ("ПКО 9 от 20.12.2026"); the report's name until set.
    QString documentName() const { return m_documentName.isEmpty() ? m_name : m_documentName; }
    void setDocumentName(const QString& n) { m_documentName = n; }
    PageSetup& page() { return m_page; }
    const PageSetup& page() const { return m_page; }

    ReportElement* addFixedLabel(const QString& name, const QRectF& rectMm, const QString& text, const QFont& font,
                                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
    ReportElement* addLabel(const QString& name, const QRectF& rectMm, const QFont& font,
                            Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop, bool wordWrap = false);
    ReportElement* addDataLabel(const QString& name, const QRectF& rectMm, const QFont& font,
                                Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop);
    ReportElement* addRectangle(const QString& name, const QRectF& rectMm, double penMm = 0.25);
    ReportElement* addHorizontalRule(const QString& name, double xMm, double yMm, double lengthMm, double penMm = 0.25);
    ReportElement* addImage(const QString& name, const QRectF& rectMm);
    ReportElement* addVerticalRule(const QString& name, double xMm, double yMm, double lengthMm, double penMm = 0.25);

    // Element by name (also one taken out), or nullptr.
    ReportElement* element(const QString& name);
    const ReportElement* element(const QString& name) const;
    // Elements still in the report, in drawing order.
    std::vector<const ReportElement*> elements() const;
    std::vector<const ReportElement*> allElements() const;

    // Takes the element out: it stays addressable but is no longer drawn.
    void takeOut(ReportElement* e);
    // Still part of the report (exists and not taken out).
    bool contains(const QString& name) const;

    void setFieldValues(const QVariantMap& values) { m_fields = values; }
    const QVariantMap& fieldValues() const { return m_fields; }

    // A copy whose bound elements hold the text their supplier gives now,
    // safe to keep after the data behind them are gone.
    Report snapshot() const;

    // The report going to a printer or into a file: `write` puts it there
    // and answers whether it did. A hook runs around the write (an order
    // records its print and puts that print's code on first); without one
    // output is just the write. A preview only paints and never calls it.
    // Copies have no hook: it works on the elements of the report it was set on.
    using OutputHook = std::function<bool(const std::function<bool()>& write)>;
    void setOutputHook(OutputHook hook) { m_outputHook = std::move(hook); }
    bool output(const std::function<bool()>& write) const { return m_outputHook ? m_outputHook(write) : write(); }

private:
    ReportElement* add(std::unique_ptr<ReportElement> e);
    void copyFrom(const Report& other);
    void moveFrom(Report&& other);

    QString m_name;
    QString m_documentName;
    PageSetup m_page;
    std::vector<std::unique_ptr<ReportElement>> m_elements;
    QVariantMap m_fields;
    OutputHook m_outputHook;
};

// Times New Roman of the given size; drawn with a metric-compatible face.
QFont reportFont(double pointSize, bool bold = false, bool italic = false);
