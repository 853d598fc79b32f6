// A bank's or an acquirer's CSV, laid out as its row of ZKR_BankCsvFormat
// says: separator, encoding, header lines, date format and which column
// holds what. Fields may be quoted ("" inside a quoted field is one ").
#include "BankStatement.h"

#include "Cp1251.h"

namespace {

struct Record {
    int line = 0;
    QStringList cells;
};

QList<Record> records(const QString& text, QChar sep)
{
    QList<Record> out;
    Record cur;
    QString cell;
    bool quoted = false, any = false;
    int line = 1;
    cur.line = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    cell += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                cell += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && cell.trimmed().isEmpty()) {
            cell.clear();
            quoted = true;
            any = true;
        } else if (c == sep) {
            cur.cells << cell;
            cell.clear();
            any = true;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            if (any || !cell.isEmpty()) {
                cur.cells << cell;
                out << cur;
            }
            cur = Record{};
            cell.clear();
            any = false;
            cur.line = ++line;
        } else {
            cell += c;
            if (!c.isSpace())
                any = true;
        }
    }
    if (quoted)
        throw BankError(QStringLiteral("кавычка поля не закрыта до конца файла."), cur.line);
    if (any || !cell.isEmpty()) {
        cur.cells << cell;
        out << cur;
    }
    return out;
}

} // namespace

ParsedFile parseCsv(const QByteArray& bytes, const CsvLayout& layout, const Progress& progress)
{
    if (layout.colDate <= 0 || (layout.colAmount <= 0 && layout.colDebit <= 0))
        throw BankError(QStringLiteral("в настройке CSV банка \"%1\" не указаны столбцы даты и суммы.").arg(layout.bankName));
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF"))
        b.remove(0, 3);
    const QString enc = layout.encoding.trimmed().toLower();
    const QString text = enc.contains(QLatin1String("1251")) ? fromCp1251(b)
                         : enc.contains(QLatin1String("utf")) ? QString::fromUtf8(b)
                                                              : decodeBankText(b);
    if (text.contains(QChar(0)) || text.contains(QLatin1String("<?xml")) || text.startsWith(QLatin1String("1CClientBankExchange")))
        throw BankError(QStringLiteral("это не файл CSV."), 1);
    const QList<Record> recs = records(text, layout.separator);
    ParsedFile file;
    file.format = StatementFormat::Csv;
    ParsedStatement st;
    st.bankName = layout.bankName;
    st.account = layout.account;
    const int needed = std::max({layout.colDate, layout.colTime, layout.colAmount, layout.colDebit, layout.colDirection,
                                 layout.colCounterparty, layout.colCounterAccount, layout.colPurpose,
                                 layout.colReference, layout.colTerminal, layout.colFee});
    for (int r = layout.skipLines; r < recs.size(); ++r) {
        const Record& rec = recs[r];
        if (rec.cells.size() < needed)
            throw BankError(QStringLiteral("в строке %1 полей, а нужно не меньше %2 (разделитель \"%3\").")
                                .arg(rec.cells.size())
                                .arg(needed)
                                .arg(layout.separator),
                            rec.line);
        auto cell = [&](int col) { return col > 0 ? rec.cells.value(col - 1).trimmed() : QString(); };
        StatementLine l;
        l.lineNo = rec.line;
        l.account = layout.account;
        l.cardTransaction = layout.cardTransactions;
        QString dateText = cell(layout.colDate);
        QDateTime at = QDateTime::fromString(dateText, layout.dateFormat + QStringLiteral(" HH:mm:ss"));
        if (!at.isValid())
            at = QDateTime::fromString(dateText, layout.dateFormat + QStringLiteral(" HH:mm"));
        l.valueDate = at.isValid() ? at.date() : QDate::fromString(dateText, layout.dateFormat);
        if (!l.valueDate.isValid())
            throw BankError(QStringLiteral("неверная дата \"%1\" (ожидается вид %2).").arg(dateText, layout.dateFormat),
                            rec.line);
        if (layout.colTime > 0) {
            QTime t = QTime::fromString(cell(layout.colTime), QStringLiteral("HH:mm:ss"));
            if (!t.isValid())
                t = QTime::fromString(cell(layout.colTime), QStringLiteral("HH:mm"));
            if (!t.isValid())
                throw BankError(QStringLiteral("неверное время \"%1\".").arg(cell(layout.colTime)), rec.line);
            at = QDateTime(l.valueDate, t);
        }
        if (at.isValid())
            l.bookedAt = at;

        std::optional<qint64> amount;
        const QString credit = cell(layout.colAmount);
        const QString debit = cell(layout.colDebit);
        if (layout.colDebit > 0 && !debit.isEmpty() && parseBankAmount(debit).value_or(0) != 0) {
            amount = parseBankAmount(debit);
            l.credit = false;
        } else {
            amount = parseBankAmount(credit);
            if (!amount)
                throw BankError(QStringLiteral("неверная сумма \"%1\".").arg(credit.isEmpty() ? debit : credit), rec.line);
            l.credit = *amount >= 0;
        }
        if (!amount || *amount == 0)
            throw BankError(QStringLiteral("неверная сумма \"%1\".").arg(credit.isEmpty() ? debit : credit), rec.line);
        l.amount = *amount < 0 ? -*amount : *amount;
        if (layout.colDirection > 0) {
            const QString d = cell(layout.colDirection).toUpper();
            if (d.startsWith(QLatin1String("C")) || d.startsWith(QStringLiteral("К")) || d == QLatin1String("+")
                || d.startsWith(QStringLiteral("ПРИХ")) || d.startsWith(QStringLiteral("ЗАЧИС")))
                l.credit = true;
            else if (d.startsWith(QLatin1String("D")) || d.startsWith(QStringLiteral("Д")) || d == QLatin1String("-")
                     || d.startsWith(QStringLiteral("РАСХ")) || d.startsWith(QStringLiteral("СПИС")))
                l.credit = false;
            else
                throw BankError(QStringLiteral("неверное направление \"%1\".").arg(cell(layout.colDirection)), rec.line);
        }
        l.counterparty = cell(layout.colCounterparty);
        l.counterAccount = cell(layout.colCounterAccount);
        l.purpose = cell(layout.colPurpose).simplified();
        l.bankRef = cell(layout.colReference);
        l.terminalId = cell(layout.colTerminal);
        if (layout.colFee > 0 && !cell(layout.colFee).isEmpty()) {
            const auto fee = parseBankAmount(cell(layout.colFee));
            if (!fee)
                throw BankError(QStringLiteral("неверная комиссия \"%1\".").arg(cell(layout.colFee)), rec.line);
            l.fee = *fee < 0 ? -*fee : *fee;
        }
        if (!st.from.isValid() || l.valueDate < st.from)
            st.from = l.valueDate;
        if (!st.to.isValid() || l.valueDate > st.to)
            st.to = l.valueDate;
        st.lines << l;
        if (progress && (r % 2000) == 0)
            progress(qint64(r) * bytes.size() / recs.size(), bytes.size());
    }
    if (st.lines.isEmpty())
        throw BankError(QStringLiteral("в файле CSV нет ни одной строки операций."));
    file.statements << st;
    if (progress)
        progress(bytes.size(), bytes.size());
    return file;
}
