/*
 * Turns a filter text into a tree of conditions once, then tests rows against that tree. The
 * constructor runs a recursive descent parser whose levels set precedence: expr joins terms with
 * OR, term joins factors with AND, and factor reads NOT, brackets or one condition. All levels
 * advance one shared position in the text, and a syntax error throws DbError. matches then walks
 * the tree for a row, getting field values through the caller's valueOf, and changes nothing in
 * the tree.
 */
#include "DatasetFilter.h"
#include "DbError.h"
#include "LikePattern.h"

// kind decides which members count: And and Or use a and b, Not uses a alone, Compare uses field,
// op and literal, IsNull uses field and negate.
struct DatasetFilter::Node {
    enum Kind { And, Or, Not, Compare, IsNull, True } kind = True;
    std::shared_ptr<Node> a, b;
    QString field;
    QString op;
    QVariant literal;
    std::shared_ptr<LikePattern> like;   // compiled once, for op LIKE
    bool negate = false;
};

struct DatasetFilter::Parser {
    QString s;
    int p = 0;
    using NodePtr = std::shared_ptr<Node>;

    void ws() {
        while (p < s.size() && s[p].isSpace())
            ++p;
    }
    // Consumes the keyword only as a whole word, in either case, so OR is not taken from the start
    // of order_id. On a mismatch only the spaces before it are skipped, so callers can try one
    // keyword after another.
    bool word(const char* w) {
        ws();
        const QString ww = QLatin1String(w);
        if (s.mid(p, ww.size()).compare(ww, Qt::CaseInsensitive) == 0 &&
            (p + ww.size() >= s.size() || !(s[p + ww.size()].isLetterOrNumber() || s[p + ww.size()] == QLatin1Char('_')))) {
            p += int(ww.size());
            return true;
        }
        return false;
    }
    [[noreturn]] void fail(const QString& why) {
        throw DbError(QStringLiteral("Filter expression '%1': %2").arg(s, why));
    }
    // Each operand is a whole AND chain, so a = 1 OR b = 2 AND c = 3 becomes a = 1 OR (b = 2 AND c
    // = 3). Repeated ORs nest to the left.
    NodePtr expr() {
        NodePtr l = term();
        while (word("OR")) {
            auto n = std::make_shared<Node>();
            n->kind = Node::Or;
            n->a = l;
            n->b = term();
            l = n;
        }
        return l;
    }
    NodePtr term() {
        NodePtr l = factor();
        while (word("AND")) {
            auto n = std::make_shared<Node>();
            n->kind = Node::And;
            n->a = l;
            n->b = factor();
            l = n;
        }
        return l;
    }
    NodePtr factor() {
        ws();
        // NOT takes just the next factor: NOT a = 1 AND b = 2 means (NOT a = 1) AND b = 2. As it
        // is tried before a field name, a field called Not has to be written [Not].
        if (word("NOT")) {
            auto n = std::make_shared<Node>();
            n->kind = Node::Not;
            n->a = factor();
            return n;
        }
        if (p < s.size() && s[p] == QLatin1Char('(')) {
            ++p;
            NodePtr n = expr();
            ws();
            if (p >= s.size() || s[p] != QLatin1Char(')'))
                fail(QStringLiteral("missing )"));
            ++p;
            return n;
        }
        auto n = std::make_shared<Node>();
        n->field = ident();
        if (word("IS")) {
            n->kind = Node::IsNull;
            n->negate = word("NOT");
            if (!word("NULL"))
                fail(QStringLiteral("expected NULL"));
            return n;
        }
        n->kind = Node::Compare;
        ws();
        // Two-character operators come first; otherwise <= would match as < and leave the = to be
        // read as a value.
        static const char* const ops[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
        for (const char* o : ops) {
            const QString oo = QLatin1String(o);
            if (s.mid(p, oo.size()) == oo) {
                n->op = oo == QLatin1String("!=") ? QStringLiteral("<>") : oo;
                p += int(oo.size());
                break;
            }
        }
        if (n->op.isEmpty()) {
            if (word("LIKE"))
                n->op = QStringLiteral("LIKE");
            else
                fail(QStringLiteral("expected an operator"));
        }
        n->literal = literal();
        if (n->op == QLatin1String("LIKE") && !n->literal.isNull())
            n->like = std::make_shared<LikePattern>(n->literal.toString(), QChar(), true);
        return n;
    }
    QString ident() {
        ws();
        if (p < s.size() && s[p] == QLatin1Char('[')) {
            const int e = int(s.indexOf(QLatin1Char(']'), p));
            if (e < 0)
                fail(QStringLiteral("missing ]"));
            const QString id = s.mid(p + 1, e - p - 1);
            p = e + 1;
            return id;
        }
        const int st = p;
        // A hyphen belongs to the name, so a-b is one field.
        while (p < s.size() && (s[p].isLetterOrNumber() || s[p] == QLatin1Char('_') || s[p] == QLatin1Char('-')))
            ++p;
        if (p == st)
            fail(QStringLiteral("expected a field name"));
        return s.mid(st, p - st);
    }
    QVariant literal() {
        ws();
        if (p < s.size() && s[p] == QLatin1Char('\'')) {
            QString v;
            ++p;
            while (p < s.size()) {
                if (s[p] == QLatin1Char('\'')) {
                    // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
                    if (p + 1 < s.size() && s[p + 1] == QLatin1Char('\'')) {
                        v += QLatin1Char('\'');
                        p += 2;
                        continue;
                    }
                    ++p;
                    return v;
                }
                v += s[p++];
            }
            fail(QStringLiteral("unterminated text"));
        }
        if (word("NULL"))
            return {};
        if (word("TRUE"))
            return 1;
        if (word("FALSE"))
            return 0;
        const int st = p;
        while (p < s.size() && (s[p].isDigit() || s[p] == QLatin1Char('.') || s[p] == QLatin1Char('-')))
            ++p;
        bool ok = false;
        const double d = s.mid(st, p - st).toDouble(&ok);
        if (!ok)
            fail(QStringLiteral("expected a value"));
        // Even a whole number is returned as a double, and that type is what makes eval compare by
        // number.
        return d;
    }
};

DatasetFilter::DatasetFilter(const QString& text) {
    Parser p{text, 0};
    m_root = p.expr();
    p.ws();
    // The whole text must be used up: a = 1 b stops after 1 and throws. An empty text throws
    // earlier, for want of a field name.
    if (p.p != text.size())
        p.fail(QStringLiteral("unexpected text"));
}

DatasetFilter::~DatasetFilter() = default;

bool DatasetFilter::matches(const ValueOf& valueOf) const { return eval(*m_root, valueOf); }

bool DatasetFilter::eval(const Node& n, const ValueOf& valueOf) {
    switch (n.kind) {
    case Node::True: return true;
    case Node::And: return eval(*n.a, valueOf) && eval(*n.b, valueOf);
    case Node::Or: return eval(*n.a, valueOf) || eval(*n.b, valueOf);
    case Node::Not: return !eval(*n.a, valueOf);
    case Node::IsNull: {
        const bool isNull = valueOf(n.field).isNull();
        return n.negate ? !isNull : isNull;
    }
    case Node::Compare: {
        const QVariant v = valueOf(n.field);
        // A null on either side fails every comparison, <> included, so only IS NULL finds nulls.
        // The result is plain false, so NOT around it gives true. This also keeps a LIKE without a
        // compiled pattern from being reached below.
        if (v.isNull() || n.literal.isNull())
            return false;
        if (n.op == QLatin1String("LIKE"))
            return n.like->matches(v.toString());
        int c;
        // The literal's type picks the comparison, not the field's. For a value of 10, > 9 holds
        // by number, but > '9' fails, because as text 10 sorts before 9. A value that is not a
        // number fails any numeric comparison.
        if (n.literal.typeId() == QMetaType::Double) {
            bool ok = false;
            const double x = (v.typeId() == QMetaType::Bool ? QVariant(v.toBool() ? 1 : 0) : v).toDouble(&ok);
            if (!ok)
                return false;
            const double y = n.literal.toDouble();
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            c = v.toString().compare(n.literal.toString(), Qt::CaseInsensitive);
        }
        if (n.op == QLatin1String("=")) return c == 0;
        if (n.op == QLatin1String("<>")) return c != 0;
        if (n.op == QLatin1String("<")) return c < 0;
        if (n.op == QLatin1String(">")) return c > 0;
        if (n.op == QLatin1String("<=")) return c <= 0;
        return c >= 0;
    }
    }
    return true;
}
