// ISO 20022 camt.053 (bank-to-customer statement), any of its versions:
// Document/BkToCstmrStmt/Stmt*, each with its entries (Ntry), and an entry's
// transactions (NtryDtls/TxDtls) when it carries several.
#include "BankStatement.h"

#include <QXmlStreamReader>
#include <memory>

namespace {

// A small element tree in an arena: one entry or statement header at a
// time, so a statement of tens of thousands of entries is never held whole,
// and the nodes (and their texts' room) are used again for the next entry.
struct Node {
    QString name;
    QString text;
    int line = 0;
    int first = -1, last = -1, next = -1;   // children, in the arena
    const std::vector<Node>* arena = nullptr;

    const Node* child(QStringView n) const
    {
        for (int k = first; k >= 0; k = (*arena)[k].next)
            if ((*arena)[k].name == n)
                return &(*arena)[k];
        return nullptr;
    }
    // "A/B/C": the first element along the path.
    const Node* at(QStringView path) const
    {
        const Node* n = this;
        qsizetype from = 0;
        while (n && from <= path.size()) {
            qsizetype to = path.indexOf(u'/', from);
            if (to < 0)
                to = path.size();
            n = n->child(path.mid(from, to - from));
            from = to + 1;
        }
        return n;
    }
    QString value(QStringView path) const
    {
        const Node* n = at(path);
        return n ? n->text.trimmed() : QString();
    }
    QList<const Node*> all(QStringView n) const
    {
        QList<const Node*> out;
        for (int k = first; k >= 0; k = (*arena)[k].next)
            if ((*arena)[k].name == n)
                out << &(*arena)[k];
        return out;
    }
};

class Reader {
public:
    Reader(const QByteArray& bytes, const Progress& progress) : m_x(bytes), m_size(bytes.size()), m_progress(progress) {}

    ParsedFile run();

private:
    [[noreturn]] void fail(const QString& text, int line = -1)
    {
        throw BankError(text, line < 0 ? int(m_x.lineNumber()) : line);
    }
    void checkError()
    {
        if (m_x.hasError())
            fail(QStringLiteral("файл XML повреждён: %1.").arg(m_x.errorString()));
    }
    // Reads the element the reader stands on (a start element) into the
    // arena, which starts afresh; returns its root.
    const Node& readTree();
    int readNode();
    void skipElement();
    ParsedStatement statement();
    void entry(const Node& n, ParsedStatement& st);
    qint64 amount(const Node* amt, int line);
    QDate date(const Node* n, int line, QDateTime* at = nullptr);

    QXmlStreamReader m_x;
    qint64 m_size;
    Progress m_progress;
    int m_entries = 0;
    std::vector<Node> m_nodes;
    int m_used = 0;
};

const Node& Reader::readTree()
{
    m_used = 0;
    const int root = readNode();
    for (int i = 0; i < m_used; ++i)
        m_nodes[i].arena = &m_nodes;
    return m_nodes[root];
}

int Reader::readNode()
{
    const int me = m_used++;
    if (me >= int(m_nodes.size()))
        m_nodes.resize(me + 16);
    {
        Node& n = m_nodes[me];
        n.name.resize(0);
        n.name.append(m_x.name());
        n.text.resize(0);
        n.line = int(m_x.lineNumber());
        n.first = n.last = n.next = -1;
    }
    while (!m_x.atEnd()) {
        const auto t = m_x.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const int kid = readNode();
            Node& n = m_nodes[me];
            if (n.last >= 0)
                m_nodes[n.last].next = kid;
            else
                n.first = kid;
            n.last = kid;
        } else if (t == QXmlStreamReader::Characters) {
            // Indentation between elements is no text; blanks inside a
            // text (between entities) are.
            if (!m_x.isWhitespace() || !m_nodes[me].text.isEmpty())
                m_nodes[me].text.append(m_x.text());
        } else if (t == QXmlStreamReader::EndElement) {
            return me;
        }
    }
    checkError();
    fail(QStringLiteral("файл оборван: элемент %1 не закрыт.").arg(m_nodes[me].name));
}

void Reader::skipElement()
{
    m_x.skipCurrentElement();
    checkError();
}

qint64 Reader::amount(const Node* amt, int line)
{
    if (!amt)
        fail(QStringLiteral("у операции нет суммы (Amt)."), line);
    const auto v = parseBankAmount(amt->text);
    if (!v || *v <= 0 || amt->text.contains(QLatin1Char(',')))
        fail(QStringLiteral("неверная сумма \"%1\".").arg(amt->text.trimmed()), amt->line);
    return *v;
}

QDate Reader::date(const Node* n, int line, QDateTime* at)
{
    if (!n)
        return {};
    if (const Node* d = n->child(u"Dt")) {
        const QDate v = QDate::fromString(d->text.trimmed(), Qt::ISODate);
        if (!v.isValid())
            fail(QStringLiteral("неверная дата \"%1\".").arg(d->text.trimmed()), d->line);
        return v;
    }
    if (const Node* d = n->child(u"DtTm")) {
        const QString s = d->text.trimmed();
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
    const QString iban = acct->value(u"Id/IBAN");
    return iban.isEmpty() ? acct->value(u"Id/Othr/Id") : iban;
}

QString partyName(const Node* party)
{
    if (!party)
        return {};
    const QString n = party->value(u"Nm");
    return n.isEmpty() ? party->value(u"Pty/Nm") : n;
}

void Reader::entry(const Node& n, ParsedStatement& st)
{
    const QString status = n.child(u"Sts") && n.child(u"Sts")->child(u"Cd") ? n.value(u"Sts/Cd") : n.value(u"Sts");
    // Pending and information entries are not money on the account yet.
    if (!status.isEmpty() && status != QLatin1String("BOOK"))
        return;
    const QString dir = n.value(u"CdtDbtInd");
    if (dir != QLatin1String("CRDT") && dir != QLatin1String("DBIT"))
        fail(QStringLiteral("неверное направление операции \"%1\" (нужно CRDT или DBIT).").arg(dir), n.line);
    const qint64 entryAmount = amount(n.child(u"Amt"), n.line);
    QDateTime bookedAt;
    QDate value = date(n.child(u"ValDt"), n.line, &bookedAt);
    const QDate booked = date(n.child(u"BookgDt"), n.line, value.isValid() ? nullptr : &bookedAt);
    if (!value.isValid())
        value = booked;
    if (!value.isValid())
        fail(QStringLiteral("у операции нет даты (ValDt, BookgDt)."), n.line);
    const QString entryRef = n.value(u"AcctSvcrRef");

    QList<const Node*> txs;
    for (const Node* det : n.all(u"NtryDtls"))
        for (const Node* tx : det->all(u"TxDtls"))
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
            const Node* a = tx->child(u"Amt");
            if (!a)
                a = tx->at(u"AmtDtls/TxAmt/Amt");
            if (!a)
                a = tx->at(u"AmtDtls/InstdAmt/Amt");
            l.amount = amount(a, tx->line);
            splitSum += l.amount;
        }
        QString ref;
        if (tx) {
            ref = tx->value(u"Refs/AcctSvcrRef");
            if (ref.isEmpty())
                ref = tx->value(u"Refs/TxId");
            if (ref.isEmpty() && split)
                ref = tx->value(u"Refs/EndToEndId");
            if (ref == QLatin1String("NOTPROVIDED"))
                ref.clear();
            const Node* parties = tx->child(u"RltdPties");
            if (parties) {
                l.counterparty = partyName(parties->child(l.credit ? u"Dbtr" : u"Cdtr"));
                l.counterAccount = accountOf(parties->child(l.credit ? u"DbtrAcct" : u"CdtrAcct"));
            }
            QStringList purpose;
            if (const Node* rmt = tx->child(u"RmtInf"))
                for (const Node* u : rmt->all(u"Ustrd"))
                    purpose << u->text.trimmed();
            if (purpose.isEmpty() && !tx->value(u"AddtlTxInf").isEmpty())
                purpose << tx->value(u"AddtlTxInf");
            l.purpose = purpose.join(QLatin1Char(' ')).simplified();
        }
        if (l.purpose.isEmpty())
            l.purpose = n.value(u"AddtlNtryInf").simplified();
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

ParsedStatement Reader::statement()
{
    ParsedStatement st;
    const int stmtLine = int(m_x.lineNumber());
    bool haveAccount = false;
    while (m_x.readNextStartElement()) {
        const QStringView name = m_x.name();
        if (name == u"Ntry") {
            if (!haveAccount)
                fail(QStringLiteral("у выписки нет счёта (Acct) до её операций."));
            entry(readTree(), st);
            if (m_progress && (++m_entries % 500) == 0)
                m_progress(m_x.characterOffset(), m_size);
        } else if (name == u"Id" || name == u"Acct" || name == u"Bal" || name == u"FrToDt" || name == u"ElctrncSeqNb"
                   || name == u"LglSeqNb") {
            const QString element = name.toString();
            const Node* n = &readTree();
            if (element == u"Id")
                st.ref = n->text.trimmed();
            else if ((element == u"ElctrncSeqNb" || element == u"LglSeqNb") && st.ref.isEmpty())
                st.ref = n->text.trimmed();
            else if (element == u"Acct") {
                st.account = accountOf(n);
                st.bankName = n->value(u"Svcr/FinInstnId/Nm");
                haveAccount = !st.account.isEmpty();
                if (!haveAccount)
                    fail(QStringLiteral("у счёта выписки нет номера (IBAN или Othr/Id)."), n->line);
            } else if (element == u"FrToDt") {
                st.from = QDate::fromString(n->value(u"FrDtTm").left(10), Qt::ISODate);
                st.to = QDate::fromString(n->value(u"ToDtTm").left(10), Qt::ISODate);
            } else if (element == u"Bal") {
                QString code = n->value(u"Tp/CdOrPrtry/Cd");
                const Node* amt = n->child(u"Amt");
                if (!amt)
                    continue;
                auto v = parseBankAmount(amt->text);
                if (!v)
                    fail(QStringLiteral("неверная сумма остатка \"%1\".").arg(amt->text.trimmed()), amt->line);
                if (n->value(u"CdtDbtInd") == QLatin1String("DBIT"))
                    v = -*v;
                if (code == QLatin1String("OPBD") || code == QLatin1String("PRCD"))
                    st.opening = v;
                else if (code == QLatin1String("CLBD"))
                    st.closing = v;
            }
        } else {
            skipElement();
        }
    }
    checkError();
    if (!haveAccount)
        fail(QStringLiteral("у выписки нет счёта (Acct)."), stmtLine);
    if (!st.from.isValid())
        for (const StatementLine& l : std::as_const(st.lines)) {
            if (!st.from.isValid() || l.valueDate < st.from)
                st.from = l.valueDate;
            if (!st.to.isValid() || l.valueDate > st.to)
                st.to = l.valueDate;
        }
    return st;
}

ParsedFile Reader::run()
{
    ParsedFile f;
    f.format = StatementFormat::Camt053;
    if (!m_x.readNextStartElement()) {
        checkError();
        fail(QStringLiteral("файл пуст или не является файлом XML."), 1);
    }
    const QString ns = m_x.namespaceUri().toString();
    if (m_x.name() != u"Document" || !ns.startsWith(QLatin1String("urn:iso:std:iso:20022:tech:xsd:camt.053")))
        fail(QStringLiteral("это не выписка camt.053 (корневой элемент %1%2).")
                 .arg(m_x.name().toString(), ns.isEmpty() ? QString() : QStringLiteral(", ") + ns));
    if (!m_x.readNextStartElement() || m_x.name() != u"BkToCstmrStmt") {
        checkError();
        fail(QStringLiteral("в документе нет выписки (BkToCstmrStmt)."));
    }
    while (m_x.readNextStartElement()) {
        if (m_x.name() == u"Stmt")
            f.statements << statement();
        else
            skipElement();
    }
    checkError();
    // The rest of the document must be well formed too.
    while (!m_x.atEnd())
        m_x.readNext();
    checkError();
    if (f.statements.isEmpty())
        fail(QStringLiteral("в документе нет ни одной выписки (Stmt)."));
    if (m_progress)
        m_progress(m_size, m_size);
    return f;
}

} // namespace

ParsedFile parseCamt053(const QByteArray& bytes, const Progress& progress)
{
    Reader r(bytes, progress);
    return r.run();
}
