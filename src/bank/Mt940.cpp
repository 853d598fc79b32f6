// SWIFT MT940 customer statements: fields ":tag:" whose text runs on over
// continuation lines; one statement per :20:, its lines in :61: with the
// information for the account owner in the :86: after each. The SWIFT
// blocks {1:..}{2:..}{4: .. -} around a message are optional.
#include "BankStatement.h"

#include <QRegularExpression>

namespace {

struct Field {
    QString tag;
    QStringList lines;   // the first is the text after ":tag:"
    int line = 0;
};

int fullYear(int yy)
{
    return yy < 80 ? 2000 + yy : 1900 + yy;
}

// :60F:, :62F: and the like: C/D, YYMMDD, currency, amount.
std::optional<qint64> balance(const Field& f)
{
    static const QRegularExpression re(QStringLiteral("^([CD])(\\d{6})([A-Z]{3})(\\d[\\d,]*)$"));
    const auto m = re.match(f.lines.value(0).trimmed());
    if (!m.hasMatch())
        throw BankError(QStringLiteral("неверный остаток :%1: \"%2\".").arg(f.tag, f.lines.value(0).trimmed()), f.line);
    const auto v = parseBankAmount(m.captured(4));
    if (!v)
        throw BankError(QStringLiteral("неверная сумма остатка \"%1\".").arg(m.captured(4)), f.line);
    return m.captured(1) == QLatin1String("D") ? -*v : *v;
}

// The information of an :86: field: structured subfields ?20..?29 (purpose),
// ?31 (account), ?32/?33 (name), or the /TAG/ words some banks write, or
// plain text whose lines were cut at the field width.
void information(const Field& f, StatementLine& l)
{
    QString joined;
    for (int i = 0; i < f.lines.size(); ++i) {
        const QString& part = f.lines[i];
        if (i > 0 && !joined.isEmpty()) {
            // A line cut at the full width of 65 continues a word; a shorter one ended it.
            if (f.lines[i - 1].size() < 65 && !part.startsWith(QLatin1Char('?')) && !part.startsWith(QLatin1Char('/')))
                joined += QLatin1Char(' ');
        }
        joined += part;
    }
    static const QRegularExpression sub(QStringLiteral("\\?(\\d{2})"));
    if (joined.contains(QStringLiteral("?2")) && sub.match(joined).hasMatch()) {
        QStringList purpose, name;
        const auto parts = joined.split(QLatin1Char('?'));
        for (int i = 1; i < parts.size(); ++i) {
            const QString code = parts[i].left(2);
            const QString value = parts[i].mid(2);
            const int c = code.toInt();
            if ((c >= 20 && c <= 29) || (c >= 60 && c <= 63))
                purpose << value;
            else if (c == 31)
                l.counterAccount = value.trimmed();
            else if (c == 32 || c == 33)
                name << value;
        }
        l.purpose = purpose.join(QString()).simplified();
        l.counterparty = name.join(QString()).simplified();
        return;
    }
    // A value runs to the next known /WORD/, so it may hold slashes itself.
    static const QRegularExpression tagged(QStringLiteral("/(REMI|NAME|IBAN|ACCW|EREF|ORDP|BENM|PURP|ULTD|ULTB|BIC)/"));
    QList<QRegularExpressionMatch> marks;
    for (auto it = tagged.globalMatch(joined); it.hasNext();)
        marks << it.next();
    if (!marks.isEmpty()) {
        QStringList purpose;
        for (int i = 0; i < marks.size(); ++i) {
            const qsizetype from = marks[i].capturedEnd(0);
            const qsizetype to = i + 1 < marks.size() ? marks[i + 1].capturedStart(0) : joined.size();
            const QString code = marks[i].captured(1);
            const QString value = joined.mid(from, to - from).trimmed();
            if (code == QLatin1String("REMI") || code == QLatin1String("PURP"))
                purpose << value;
            else if (code == QLatin1String("NAME"))
                l.counterparty = value;
            else if (code == QLatin1String("IBAN") || code == QLatin1String("ACCW"))
                l.counterAccount = value;
        }
        l.purpose = purpose.join(QLatin1Char(' ')).simplified();
        if (!l.purpose.isEmpty())
            return;
    }
    l.purpose = joined.simplified();
}

// :61: value date YYMMDD, booking date MMDD, C/D/RC/RD, funds code, amount,
// transaction type, reference for the account owner, //the bank's reference;
// the next line (when there is one) holds supplementary details.
StatementLine statementLine(const Field& f, const QString& account)
{
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{2})(\\d{2})(\\d{2})(\\d{4})?(RC|RD|C|D)([A-Z])?(\\d[\\d]*,\\d{0,2})([NSF][A-Z0-9]{3})([^/]*)(?://(.*))?$"));
    const QString text = f.lines.value(0).trimmed();
    const auto m = re.match(text);
    if (!m.hasMatch())
        throw BankError(QStringLiteral("строка выписки :61: не разобрана: \"%1\".").arg(text), f.line);
    StatementLine l;
    l.lineNo = f.line;
    l.account = account;
    l.valueDate = QDate(fullYear(m.captured(1).toInt()), m.captured(2).toInt(), m.captured(3).toInt());
    if (!l.valueDate.isValid())
        throw BankError(QStringLiteral("неверная дата \"%1\".").arg(text.left(6)), f.line);
    const QString mark = m.captured(5);
    // A reversal of a credit takes money away, and the other way round.
    l.credit = mark == QLatin1String("C") || mark == QLatin1String("RD");
    const auto amount = parseBankAmount(m.captured(7));
    if (!amount || *amount <= 0)
        throw BankError(QStringLiteral("неверная сумма \"%1\".").arg(m.captured(7)), f.line);
    l.amount = *amount;
    const QString own = m.captured(9).trimmed();
    l.bankRef = m.captured(10).trimmed();
    if (l.bankRef.isEmpty() && own != QLatin1String("NONREF"))
        l.bankRef = own;
    if (f.lines.size() > 1)
        l.purpose = f.lines.mid(1).join(QLatin1Char(' ')).simplified();
    return l;
}

} // namespace

ParsedFile parseMt940(const QByteArray& bytes, const Progress& progress)
{
    const QString text = decodeBankText(bytes);
    const QStringList rows = text.split(QLatin1Char('\n'));
    ParsedFile file;
    file.format = StatementFormat::Mt940;

    // Fields in the order of the file, continuation lines attached.
    QList<Field> fields;
    // ":20:", ":28C:": the tag of a field that starts on this row, or none.
    auto tagOf = [](const QString& row) -> QStringView {
        auto digit = [&](qsizetype i) { return row[i] >= u'0' && row[i] <= u'9'; };
        if (row.size() < 4 || row[0] != u':' || !digit(1) || !digit(2))
            return {};
        if (row[3] == u':')
            return QStringView(row).mid(1, 2);
        if (row.size() >= 5 && row[3] >= u'A' && row[3] <= u'Z' && row[4] == u':')
            return QStringView(row).mid(1, 3);
        return {};
    };
    bool inText = false;   // inside block 4, or a file without blocks
    const bool blocks = text.trimmed().startsWith(QLatin1Char('{'));
    for (int i = 0; i < rows.size(); ++i) {
        QString row = rows[i];
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        const int lineNo = i + 1;
        if (blocks) {
            const int open = int(row.indexOf(QStringLiteral("{4:")));
            if (open >= 0) {
                inText = true;
                row = row.mid(open + 3);
                if (row.trimmed().isEmpty())
                    continue;
            }
            if (row.startsWith(QLatin1String("-}"))) {
                inText = false;
                continue;
            }
            if (!inText)
                continue;
        }
        if (row.trimmed() == QLatin1String("-"))
            continue;
        if (const QStringView tag = tagOf(row); !tag.isEmpty()) {
            fields << Field{tag.toString(), {row.mid(tag.size() + 2)}, lineNo};
        } else if (row.trimmed().isEmpty()) {
            continue;
        } else if (fields.isEmpty()) {
            throw BankError(QStringLiteral("это не выписка MT940: строка не начинается с поля вида :20:."), lineNo);
        } else {
            fields.last().lines << row;
        }
    }
    if (fields.isEmpty())
        throw BankError(QStringLiteral("это не выписка MT940: в файле нет ни одного поля."), 1);
    if (fields.first().tag != QLatin1String("20"))
        throw BankError(QStringLiteral("это не выписка MT940: первое поле :%1:, а не :20:.").arg(fields.first().tag),
                        fields.first().line);

    ParsedStatement* st = nullptr;
    StatementLine* last = nullptr;
    for (int i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (f.tag == QLatin1String("20")) {
            file.statements << ParsedStatement{};
            st = &file.statements.last();
            st->ref = f.lines.value(0).trimmed();
            last = nullptr;
            continue;
        }
        if (f.tag == QLatin1String("25")) {
            st->account = f.lines.value(0).trimmed();
        } else if (f.tag == QLatin1String("28C") || f.tag == QLatin1String("28")) {
            const QString n = f.lines.value(0).trimmed();
            if (!n.isEmpty())
                st->ref = st->ref.isEmpty() ? n : st->ref + QLatin1Char(' ') + n;
        } else if (f.tag == QLatin1String("60F") || f.tag == QLatin1String("60M")) {
            st->opening = balance(f);
        } else if (f.tag == QLatin1String("62F") || f.tag == QLatin1String("62M")) {
            st->closing = balance(f);
        } else if (f.tag == QLatin1String("61")) {
            if (st->account.isEmpty())
                throw BankError(QStringLiteral("строка выписки раньше счёта :25:."), f.line);
            st->lines << statementLine(f, st->account);
            last = &st->lines.last();
        } else if (f.tag == QLatin1String("86")) {
            // Information of a line, or of the whole statement before any line.
            if (last) {
                const QString supplementary = last->purpose;
                information(f, *last);
                if (last->purpose.isEmpty())
                    last->purpose = supplementary;
            }
        }
        if (progress && (i % 500) == 0)
            progress(qint64(i) * bytes.size() / fields.size(), bytes.size());
    }
    for (ParsedStatement& s : file.statements) {
        if (s.account.isEmpty())
            throw BankError(QStringLiteral("у выписки %1 нет счёта :25:.").arg(s.ref));
        for (const StatementLine& l : std::as_const(s.lines)) {
            if (!s.from.isValid() || l.valueDate < s.from)
                s.from = l.valueDate;
            if (!s.to.isValid() || l.valueDate > s.to)
                s.to = l.valueDate;
        }
    }
    if (progress)
        progress(bytes.size(), bytes.size());
    return file;
}
