// ISO 20022 camt.053 (bank-to-customer statement), any of its versions:
// Document/BkToCstmrStmt/Stmt*, each with its entries (Ntry), and an entry's
// transactions (NtryDtls/TxDtls) when it carries several.
//
// Read with expat: a year's statement is tens of megabytes of small
// elements, and its reader takes a third of the time Qt's does.
#include "BankStatement.h"

#include "Cp1251.h"

#include <expat.h>
#include <exception>
#include <vector>

namespace {

// What expat puts between a name's namespace and its local part.
constexpr char kNsSeparator = '\x01';

// A small element tree in an arena: one entry or statement header at a
// time, so a statement of tens of thousands of entries is never held whole,
// and the nodes (and their texts' room) are used again for the next entry.
// Names and texts are expat's UTF-8; a text becomes a QString only when
// asked for.
struct Node {
    QByteArray name;              // the local part
    QByteArray text;
    int line = 0;
    int first = -1, last = -1, next = -1;   // children, in the arena
    const std::vector<Node>* arena = nullptr;

    QString str() const { return QString::fromUtf8(text); }
    const Node* child(QByteArrayView n) const
    {
        for (int k = first; k >= 0; k = (*arena)[k].next)
            if ((*arena)[k].name == n)
                return &(*arena)[k];
        return nullptr;
    }
    // "A/B/C": the first element along the path.
    const Node* at(QByteArrayView path) const
    {
        const Node* n = this;
        qsizetype from = 0;
        while (n && from <= path.size()) {
            qsizetype to = path.indexOf('/', from);
            if (to < 0)
                to = path.size();
            n = n->child(path.sliced(from, to - from));
            from = to + 1;
        }
        return n;
    }
    QString value(QByteArrayView path) const
    {
        const Node* n = at(path);
        return n ? n->str().trimmed() : QString();
    }
    QList<const Node*> all(QByteArrayView n) const
    {
        QList<const Node*> out;
        for (int k = first; k >= 0; k = (*arena)[k].next)
            if ((*arena)[k].name == n)
                out << &(*arena)[k];
        return out;
    }
};

QByteArrayView localName(const char* name)
{
    const QByteArrayView n(name);
    const qsizetype sep = n.lastIndexOf(kNsSeparator);
    return sep < 0 ? n : n.sliced(sep + 1);
}

QByteArrayView namespaceOf(const char* name)
{
    const QByteArrayView n(name);
    const qsizetype sep = n.lastIndexOf(kNsSeparator);
    return sep < 0 ? QByteArrayView() : n.first(sep);
}

// Windows-1251, which expat does not know itself: a table of its bytes.
int unknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    const QByteArray n = QByteArray(name).toLower();
    if (n != "windows-1251" && n != "cp1251")
        return XML_STATUS_ERROR;
    QByteArray bytes(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    const QString text = fromCp1251(bytes);
    for (int i = 0; i < 256; ++i)
        info->map[i] = text.at(i).unicode();
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

class Reader {
public:
    Reader(const QByteArray& bytes, const Progress& progress) : m_bytes(bytes), m_progress(progress) {}
    ~Reader()
    {
        if (m_p)
            XML_ParserFree(m_p);
    }

    ParsedFile run();

private:
    enum class Level { Outside, Document, Statements, Statement, Tree, Skip };

    int lineNow() const { return int(XML_GetCurrentLineNumber(m_p)); }
    [[noreturn]] void fail(const QString& text, int line = -1) { throw BankError(text, line < 0 ? lineNow() : line); }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**)
    {
        static_cast<Reader*>(self)->guarded([&](Reader& r) { r.start(name); });
    }
    static void XMLCALL onEnd(void* self, const XML_Char*)
    {
        static_cast<Reader*>(self)->guarded([](Reader& r) { r.end(); });
    }
    static void XMLCALL onText(void* self, const XML_Char* s, int len)
    {
        Reader& r = *static_cast<Reader*>(self);
        if (r.m_level == Level::Tree)
            r.text(s, len);
    }
    // No exception may cross expat: it is kept, the parser stopped, and it
    // is thrown once expat has returned.
    template <class F>
    void guarded(F f)
    {
        try {
            f(*this);
        } catch (...) {
            m_failure = std::current_exception();
            XML_StopParser(m_p, XML_FALSE);
        }
    }

    void start(const char* name);
    void end();
    void text(const char* s, int len);
    int newNode(QByteArrayView name);
    void treeDone();
    void header(const Node& n);
    void entry(const Node& n, ParsedStatement& st);
    void statementDone();
    qint64 amount(const Node* amt, int line);
    QDate date(const Node* n, int line, QDateTime* at = nullptr);

    const QByteArray& m_bytes;
    Progress m_progress;
    XML_Parser m_p = nullptr;
    std::exception_ptr m_failure;
    ParsedFile m_file;

    Level m_level = Level::Outside;
    int m_depth = 0;              // of the element open now; the root is 1
    int m_skipFrom = 0;           // the depth a skipped element began at
    bool m_sawRoot = false, m_sawBody = false;
    int m_stmtLine = 0;
    bool m_haveAccount = false;
    ParsedStatement m_st;
    int m_entries = 0;

    std::vector<Node> m_nodes;
    int m_used = 0;
    std::vector<int> m_open;      // the tree's elements open now
};

int Reader::newNode(QByteArrayView name)
{
    const int me = m_used++;
    if (me >= int(m_nodes.size()))
        m_nodes.resize(me + 16);
    Node& n = m_nodes[me];
    n.name.resize(0);
    n.name.append(name.data(), name.size());
    n.text.resize(0);
    n.line = lineNow();
    n.first = n.last = n.next = -1;
    return me;
}

void Reader::start(const char* name)
{
    ++m_depth;
    const QByteArrayView local = localName(name);
    switch (m_level) {
    case Level::Outside: {
        m_sawRoot = true;
        const QString ns = QString::fromUtf8(namespaceOf(name));
        if (local != "Document" || !ns.startsWith(QLatin1String("urn:iso:std:iso:20022:tech:xsd:camt.053")))
            fail(QStringLiteral("это не выписка camt.053 (корневой элемент %1%2).")
                     .arg(QString::fromUtf8(local), ns.isEmpty() ? QString() : QStringLiteral(", ") + ns));
        m_level = Level::Document;
        return;
    }
    case Level::Document:
        if (!m_sawBody) {
            if (local != "BkToCstmrStmt")
                fail(QStringLiteral("в документе нет выписки (BkToCstmrStmt)."));
            m_sawBody = true;
            m_level = Level::Statements;
            return;
        }
        break;
    case Level::Statements:
        if (local == "Stmt") {
            m_st = ParsedStatement{};
            m_stmtLine = lineNow();
            m_haveAccount = false;
            m_level = Level::Statement;
            return;
        }
        break;
    case Level::Statement:
        if (local == "Ntry" || local == "Id" || local == "Acct" || local == "Bal" || local == "FrToDt"
            || local == "ElctrncSeqNb" || local == "LglSeqNb") {
            if (local == "Ntry" && !m_haveAccount)
                fail(QStringLiteral("у выписки нет счёта (Acct) до её операций."));
            m_used = 0;
            m_open.assign(1, newNode(local));
            m_level = Level::Tree;
            return;
        }
        break;
    case Level::Tree: {
        const int kid = newNode(local);
        Node& parent = m_nodes[m_open.back()];
        if (parent.last >= 0)
            m_nodes[parent.last].next = kid;
        else
            parent.first = kid;
        parent.last = kid;
        m_open.push_back(kid);
        return;
    }
    case Level::Skip:
        return;
    }
    // Anything else is skipped with all it holds.
    m_skipFrom = m_depth;
    m_level = Level::Skip;
}

void Reader::text(const char* s, int len)
{
    Node& n = m_nodes[m_open.back()];
    // Indentation between elements is no text; blanks inside a text
    // (between entities) are.
    if (n.text.isEmpty()) {
        int k = 0;
        while (k < len && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r'))
            ++k;
        if (k == len)
            return;
    }
    n.text.append(s, len);
}

void Reader::end()
{
    const int depth = m_depth--;
    switch (m_level) {
    case Level::Skip:
        if (depth == m_skipFrom)
            m_level = depth == 3 ? Level::Statements : depth == 4 ? Level::Statement : Level::Document;
        return;
    case Level::Tree:
        m_open.pop_back();
        if (m_open.empty()) {
            m_level = Level::Statement;
            treeDone();
        }
        return;
    case Level::Statement:
        statementDone();
        m_level = Level::Statements;
        return;
    case Level::Statements:
        m_level = Level::Document;
        return;
    case Level::Document:
        if (!m_sawBody)
            fail(QStringLiteral("в документе нет выписки (BkToCstmrStmt)."));
        m_level = Level::Outside;
        return;
    case Level::Outside:
        return;
    }
}

void Reader::treeDone()
{
    for (int i = 0; i < m_used; ++i)
        m_nodes[i].arena = &m_nodes;
    const Node& n = m_nodes[0];
    if (n.name == "Ntry") {
        entry(n, m_st);
        if (m_progress && (++m_entries % 500) == 0)
            m_progress(XML_GetCurrentByteIndex(m_p), m_bytes.size());
    } else {
        header(n);
    }
}

qint64 Reader::amount(const Node* amt, int line)
{
    if (!amt)
        fail(QStringLiteral("у операции нет суммы (Amt)."), line);
    const QString text = amt->str();
    const auto v = parseBankAmount(text);
    if (!v || *v <= 0 || text.contains(QLatin1Char(',')))
        fail(QStringLiteral("неверная сумма \"%1\".").arg(text.trimmed()), amt->line);
    return *v;
}

QDate Reader::date(const Node* n, int line, QDateTime* at)
{
    if (!n)
        return {};
    if (const Node* d = n->child("Dt")) {
        const QString s = d->str().trimmed();
        const QDate v = QDate::fromString(s, Qt::ISODate);
        if (!v.isValid())
            fail(QStringLiteral("неверная дата \"%1\".").arg(s), d->line);
        return v;
    }
    if (const Node* d = n->child("DtTm")) {
        const QString s = d->str().trimmed();
        QDateTime v = QDateTime::fromString(s.left(19), Qt::ISODate);
        if (!v.isValid())
            fail(QStringLiteral("неверная дата и время \"%1\".").arg(s), d->line);
        if (at)
            *at = v;
        return v.date();
    }
    fail(QStringLiteral("у даты нет ни Dt, ни DtTm."), line);
}

QString accountOf(const Node* acct)
{
    if (!acct)
        return {};
    const QString iban = acct->value("Id/IBAN");
    return iban.isEmpty() ? acct->value("Id/Othr/Id") : iban;
}

QString partyName(const Node* party)
{
    if (!party)
        return {};
    const QString n = party->value("Nm");
    return n.isEmpty() ? party->value("Pty/Nm") : n;
}

void Reader::entry(const Node& n, ParsedStatement& st)
{
    const QString status = n.child("Sts") && n.child("Sts")->child("Cd") ? n.value("Sts/Cd") : n.value("Sts");
    // Pending and information entries are not money on the account yet.
    if (!status.isEmpty() && status != QLatin1String("BOOK"))
        return;
    const QString dir = n.value("CdtDbtInd");
    if (dir != QLatin1String("CRDT") && dir != QLatin1String("DBIT"))
        fail(QStringLiteral("неверное направление операции \"%1\" (нужно CRDT или DBIT).").arg(dir), n.line);
    const qint64 entryAmount = amount(n.child("Amt"), n.line);
    QDateTime bookedAt;
    QDate value = date(n.child("ValDt"), n.line, &bookedAt);
    const QDate booked = date(n.child("BookgDt"), n.line, value.isValid() ? nullptr : &bookedAt);
    if (!value.isValid())
        value = booked;
    if (!value.isValid())
        fail(QStringLiteral("у операции нет даты (ValDt, BookgDt)."), n.line);
    const QString entryRef = n.value("AcctSvcrRef");

    QList<const Node*> txs;
    for (const Node* det : n.all("NtryDtls"))
        for (const Node* tx : det->all("TxDtls"))
            txs << tx;
    const bool split = txs.size() > 1;
    if (txs.isEmpty())
        txs << nullptr;
    qint64 splitSum = 0;
    int index = 0;
    for (const Node* tx : txs) {
        ++index;
        StatementLine l;
        l.lineNo = tx ? tx->line : n.line;
        l.valueDate = value;
        l.bookedAt = bookedAt;
        l.account = st.account;
        l.credit = dir == QLatin1String("CRDT");
        l.amount = entryAmount;
        if (split) {
            const Node* a = tx->child("Amt");
            if (!a)
                a = tx->at("AmtDtls/TxAmt/Amt");
            if (!a)
                a = tx->at("AmtDtls/InstdAmt/Amt");
            l.amount = amount(a, tx->line);
            splitSum += l.amount;
        }
        QString ref;
        if (tx) {
            ref = tx->value("Refs/AcctSvcrRef");
            if (ref.isEmpty())
                ref = tx->value("Refs/TxId");
            if (ref.isEmpty() && split)
                ref = tx->value("Refs/EndToEndId");
            if (ref == QLatin1String("NOTPROVIDED"))
                ref.clear();
            const Node* parties = tx->child("RltdPties");
            if (parties) {
                l.counterparty = partyName(parties->child(l.credit ? "Dbtr" : "Cdtr"));
                l.counterAccount = accountOf(parties->child(l.credit ? "DbtrAcct" : "CdtrAcct"));
            }
            QStringList purpose;
            if (const Node* rmt = tx->child("RmtInf"))
                for (const Node* u : rmt->all("Ustrd"))
                    purpose << u->str().trimmed();
            if (purpose.isEmpty() && !tx->value("AddtlTxInf").isEmpty())
                purpose << tx->value("AddtlTxInf");
            l.purpose = purpose.size() == 1 ? purpose.first().simplified() : purpose.join(QLatin1Char(' ')).simplified();
        }
        if (l.purpose.isEmpty())
            l.purpose = n.value("AddtlNtryInf").simplified();
        if (ref.isEmpty() && !entryRef.isEmpty())
            ref = split ? QStringLiteral("%1/%2").arg(entryRef).arg(index) : entryRef;
        l.bankRef = ref;
        st.lines << l;
    }
    if (split && splitSum != entryAmount)
        fail(QStringLiteral("суммы операций пакета (%1) не равны сумме записи (%2).")
                 .arg(splitSum / 100.0, 0, 'f', 2)
                 .arg(entryAmount / 100.0, 0, 'f', 2),
             n.line);
}

void Reader::header(const Node& n)
{
    ParsedStatement& st = m_st;
    if (n.name == "Id") {
        st.ref = n.str().trimmed();
    } else if ((n.name == "ElctrncSeqNb" || n.name == "LglSeqNb") && st.ref.isEmpty()) {
        st.ref = n.str().trimmed();
    } else if (n.name == "Acct") {
        st.account = accountOf(&n);
        st.bankName = n.value("Svcr/FinInstnId/Nm");
        m_haveAccount = !st.account.isEmpty();
        if (!m_haveAccount)
            fail(QStringLiteral("у счёта выписки нет номера (IBAN или Othr/Id)."), n.line);
    } else if (n.name == "FrToDt") {
        st.from = QDate::fromString(n.value("FrDtTm").left(10), Qt::ISODate);
        st.to = QDate::fromString(n.value("ToDtTm").left(10), Qt::ISODate);
    } else if (n.name == "Bal") {
        const QString code = n.value("Tp/CdOrPrtry/Cd");
        const Node* amt = n.child("Amt");
        if (!amt)
            return;
        auto v = parseBankAmount(amt->str());
        if (!v)
            fail(QStringLiteral("неверная сумма остатка \"%1\".").arg(amt->str().trimmed()), amt->line);
        if (n.value("CdtDbtInd") == QLatin1String("DBIT"))
            v = -*v;
        if (code == QLatin1String("OPBD") || code == QLatin1String("PRCD"))
            st.opening = v;
        else if (code == QLatin1String("CLBD"))
            st.closing = v;
    }
}

void Reader::statementDone()
{
    ParsedStatement& st = m_st;
    if (!m_haveAccount)
        fail(QStringLiteral("у выписки нет счёта (Acct)."), m_stmtLine);
    if (!st.from.isValid())
        for (const StatementLine& l : std::as_const(st.lines)) {
            if (!st.from.isValid() || l.valueDate < st.from)
                st.from = l.valueDate;
            if (!st.to.isValid() || l.valueDate > st.to)
                st.to = l.valueDate;
        }
    m_file.statements << std::move(st);
}

ParsedFile Reader::run()
{
    m_file.format = StatementFormat::Camt053;
    m_p = XML_ParserCreateNS(nullptr, kNsSeparator);
    if (!m_p)
        throw std::bad_alloc();
    XML_SetUserData(m_p, this);
    XML_SetElementHandler(m_p, &Reader::onStart, &Reader::onEnd);
    XML_SetCharacterDataHandler(m_p, &Reader::onText);
    XML_SetUnknownEncodingHandler(m_p, &unknownEncoding, nullptr);
    // Fed in pieces: expat takes an int length.
    constexpr qsizetype kPiece = 1 << 24;
    qsizetype from = 0;
    XML_Status status = XML_STATUS_OK;
    do {
        const qsizetype n = std::min(kPiece, m_bytes.size() - from);
        status = XML_Parse(m_p, m_bytes.constData() + from, int(n), from + n >= m_bytes.size());
        from += n;
    } while (status == XML_STATUS_OK && from < m_bytes.size());
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (status != XML_STATUS_OK) {
        const XML_Error code = XML_GetErrorCode(m_p);
        if (!m_sawRoot && code == XML_ERROR_NO_ELEMENTS)
            fail(QStringLiteral("файл пуст или не является файлом XML."), 1);
        fail(QStringLiteral("файл XML повреждён: %1.").arg(QString::fromUtf8(XML_ErrorString(code))),
             int(XML_GetErrorLineNumber(m_p)));
    }
    if (m_file.statements.isEmpty())
        fail(QStringLiteral("в документе нет ни одной выписки (Stmt)."));
    if (m_progress)
        m_progress(m_bytes.size(), m_bytes.size());
    return std::move(m_file);
}

} // namespace

ParsedFile parseCamt053(const QByteArray& bytes, const Progress& progress)
{
    Reader r(bytes, progress);
    return r.run();
}
