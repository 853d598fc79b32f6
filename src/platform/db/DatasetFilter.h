#pragma once
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

// A dataset's filter expression, parsed once: comparisons of a field with a
// literal ("is_visible = 1", "name LIKE 'Ив%'", "[p23-1] <> 0",
// "id IS NOT NULL") joined by AND, OR, NOT and parentheses.
class DatasetFilter {
public:
    using ValueOf = std::function<QVariant(const QString& field)>;

    // Throws DbError when the text is not an expression.
    explicit DatasetFilter(const QString& text);
    ~DatasetFilter();

    // valueOf gives a field's value in the row tested.
    bool matches(const ValueOf& valueOf) const;

private:
    struct Node;
    struct Parser;
    static bool eval(const Node& n, const ValueOf& valueOf);
    std::shared_ptr<Node> m_root;
};
