// The client-bank exchange file "1CClientBankExchange": "key=value" lines,
// the account's section (СекцияРасчСчет .. КонецРасчСчет) and one section
// per document (СекцияДокумент=.. .. КонецДокумента), ending with КонецФайла.
// Windows-1251 as the format has it, or UTF-8 as newer banks write it. The
// format carries no reference of the bank's own.
#include "BankStatement.h"

#include <QHash>
#include <QSet>

namespace {

QDate ruDate(const QString& s)
{
    return QDate::fromString(s.trimmed(), QStringLiteral("dd.MM.yyyy"));
}

struct Document {
    int line = 0;
    QHash<QString, QString> v;
    QHash<QString, int> lineOf;
};

} // namespace

ParsedFile parseOneC(const QByteArray& bytes, const Progress& progress)
{
    const QString text = decodeBankText(bytes);
    const QStringList rows = text.split(QLatin1Char('\n'));
    if (rows.isEmpty() || rows.first().trimmed() != QLatin1String("1CClientBankExchange"))
        throw BankError(QStringLiteral("это не файл обмена 1CClientBankExchange."), 1);

    ParsedFile file;
    file.format = StatementFormat::OneC;
    ParsedStatement st;
    QSet<QString> accounts;
    QList<Document> docs;
    Document* doc = nullptr;
    bool inAccount = false, ended = false;
    int lastLine = 1;
    for (int i = 1; i < rows.size(); ++i) {
        QString row = rows[i];
        if (row.endsWith(QLatin1Char('\r')))
            row.chop(1);
        const int lineNo = i + 1;
        if (row.trimmed().isEmpty())
            continue;
        lastLine = lineNo;
        if (ended)
            throw BankError(QStringLiteral("после КонецФайла есть ещё строки."), lineNo);
        const int eq = int(row.indexOf(QLatin1Char('=')));
        const QString key = (eq < 0 ? row : row.left(eq)).trimmed();
        const QString value = eq < 0 ? QString() : row.mid(eq + 1).trimmed();
        if (key == QStringLiteral("КонецФайла")) {
            if (doc)
                throw BankError(QStringLiteral("документ со строки %1 не закрыт строкой КонецДокумента.").arg(doc->line),
                                lineNo);
            ended = true;
        } else if (key == QStringLiteral("СекцияДокумент")) {
            if (doc)
                throw BankError(QStringLiteral("документ со строки %1 не закрыт строкой КонецДокумента.").arg(doc->line),
                                lineNo);
            docs << Document{lineNo, {}, {}};
            doc = &docs.last();
        } else if (key == QStringLiteral("КонецДокумента")) {
            if (!doc)
                throw BankError(QStringLiteral("КонецДокумента без начала документа."), lineNo);
            doc = nullptr;
        } else if (key == QStringLiteral("СекцияРасчСчет")) {
            inAccount = true;
        } else if (key == QStringLiteral("КонецРасчСчет")) {
            inAccount = false;
        } else if (eq < 0) {
            throw BankError(QStringLiteral("строка не вида \"ключ=значение\": \"%1\".").arg(row.trimmed().left(60)), lineNo);
        } else if (doc) {
            doc->v.insert(key, value);
            doc->lineOf.insert(key, lineNo);
        } else if (key == QStringLiteral("РасчСчет")) {
            accounts.insert(value);
            if (st.account.isEmpty())
                st.account = value;
        } else if (key == QStringLiteral("ДатаНачала") && !st.from.isValid()) {
            st.from = ruDate(value);
        } else if (key == QStringLiteral("ДатаКонца") && !st.to.isValid()) {
            st.to = ruDate(value);
        } else if (key == QStringLiteral("Отправитель") && st.bankName.isEmpty()) {
            st.bankName = value;
        } else if (key == QStringLiteral("Кодировка") && value.compare(QLatin1String("DOS"), Qt::CaseInsensitive) == 0) {
            throw BankError(QStringLiteral("файл в кодировке DOS: выгрузите его из банка в кодировке Windows."), lineNo);
        } else if (inAccount && key == QStringLiteral("НачальныйОстаток")) {
            st.opening = parseBankAmount(value);
        } else if (inAccount && key == QStringLiteral("КонечныйОстаток")) {
            st.closing = parseBankAmount(value);
        }
        if (progress && (i % 2000) == 0)
            progress(qint64(i) * bytes.size() / rows.size(), bytes.size());
    }
    if (doc)
        throw BankError(QStringLiteral("файл оборван: документ со строки %1 не закрыт.").arg(doc->line), lastLine);
    if (!ended)
        throw BankError(QStringLiteral("файл оборван: нет строки КонецФайла."), lastLine);

    for (const Document& d : std::as_const(docs)) {
        auto field = [&](std::initializer_list<const char*> keys) {
            for (const char* k : keys) {
                const QString v = d.v.value(QString::fromUtf8(k));
                if (!v.isEmpty())
                    return v;
            }
            return QString();
        };
        StatementLine l;
        l.lineNo = d.line;
        const QString sumText = d.v.value(QStringLiteral("Сумма"));
        const auto amount = parseBankAmount(sumText);
        if (!amount || *amount <= 0)
            throw BankError(QStringLiteral("неверная сумма \"%1\".").arg(sumText),
                            d.lineOf.value(QStringLiteral("Сумма"), d.line));
        l.amount = *amount;
        const QString payee = field({"ПолучательСчет", "ПолучательРасчСчет"});
        const QString payer = field({"ПлательщикСчет", "ПлательщикРасчСчет"});
        const QString in = d.v.value(QStringLiteral("ДатаПоступило"));
        const QString out = d.v.value(QStringLiteral("ДатаСписано"));
        if (accounts.contains(payee) || (payee.isEmpty() && !in.isEmpty()) || (accounts.isEmpty() && !in.isEmpty()))
            l.credit = true;
        else if (accounts.contains(payer) || !out.isEmpty())
            l.credit = false;
        else
            throw BankError(QStringLiteral("документ не относится к счетам выписки: ни получатель %1, ни плательщик %2.")
                                .arg(payee, payer),
                            d.line);
        l.account = l.credit ? (payee.isEmpty() ? st.account : payee) : (payer.isEmpty() ? st.account : payer);
        l.counterAccount = l.credit ? payer : payee;
        l.counterparty = l.credit ? field({"Плательщик1", "Плательщик"}) : field({"Получатель1", "Получатель"});
        const QString dateText = l.credit ? (in.isEmpty() ? d.v.value(QStringLiteral("Дата")) : in)
                                          : (out.isEmpty() ? d.v.value(QStringLiteral("Дата")) : out);
        l.valueDate = ruDate(dateText);
        if (!l.valueDate.isValid())
            throw BankError(QStringLiteral("неверная дата \"%1\".").arg(dateText), d.line);
        QString purpose = d.v.value(QStringLiteral("НазначениеПлатежа"));
        if (purpose.isEmpty()) {
            QStringList parts;
            for (int k = 1; k <= 6; ++k)
                parts << d.v.value(QStringLiteral("НазначениеПлатежа%1").arg(k));
            purpose = parts.join(QLatin1Char(' '));
        }
        l.purpose = purpose.simplified();
        st.lines << l;
    }
    if (st.account.isEmpty() && !st.lines.isEmpty())
        st.account = st.lines.first().account;
    if (!st.from.isValid() || !st.to.isValid())
        for (const StatementLine& l : std::as_const(st.lines)) {
            if (!st.from.isValid() || l.valueDate < st.from)
                st.from = l.valueDate;
            if (!st.to.isValid() || l.valueDate > st.to)
                st.to = l.valueDate;
        }
    file.statements << st;
    if (progress)
        progress(bytes.size(), bytes.size());
    return file;
}
