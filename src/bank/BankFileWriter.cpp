#include "BankFileWriter.h"

#include "Cp1251.h"

#include <QXmlStreamWriter>

namespace {

QString amountPoint(qint64 t)
{
    return QStringLiteral("%1.%2").arg(t / 100).arg(t % 100, 2, 10, QLatin1Char('0'));
}

QString amountComma(qint64 t)
{
    return QStringLiteral("%1,%2").arg(t / 100).arg(t % 100, 2, 10, QLatin1Char('0'));
}

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

QByteArray writeCamt053(const QList<ParsedStatement>& statements, bool indented)
{
    QByteArray out;
    QXmlStreamWriter x(&out);
    x.setAutoFormatting(indented);
    x.setAutoFormattingIndent(2);
    x.writeStartDocument();
    x.writeDefaultNamespace(QStringLiteral("urn:iso:std:iso:20022:tech:xsd:camt.053.001.02"));
    x.writeStartElement(QStringLiteral("Document"));
    x.writeStartElement(QStringLiteral("BkToCstmrStmt"));
    x.writeStartElement(QStringLiteral("GrpHdr"));
    x.writeTextElement(QStringLiteral("MsgId"), statements.isEmpty() ? QStringLiteral("EMPTY") : statements.first().ref);
    x.writeTextElement(QStringLiteral("CreDtTm"),
                       (statements.isEmpty() ? QDate(2000, 1, 1) : statements.last().to.addDays(1)).startOfDay().addSecs(6 * 3600)
                           .toString(Qt::ISODate));
    x.writeEndElement();
    for (const ParsedStatement& s : statements) {
        x.writeStartElement(QStringLiteral("Stmt"));
        x.writeTextElement(QStringLiteral("Id"), s.ref);
        x.writeStartElement(QStringLiteral("FrToDt"));
        x.writeTextElement(QStringLiteral("FrDtTm"), s.from.startOfDay().toString(Qt::ISODate));
        x.writeTextElement(QStringLiteral("ToDtTm"), QDateTime(s.to, QTime(23, 59, 59)).toString(Qt::ISODate));
        x.writeEndElement();
        x.writeStartElement(QStringLiteral("Acct"));
        x.writeStartElement(QStringLiteral("Id"));
        x.writeStartElement(QStringLiteral("Othr"));
        x.writeTextElement(QStringLiteral("Id"), s.account);
        x.writeEndElement();
        x.writeEndElement();
        x.writeTextElement(QStringLiteral("Ccy"), QStringLiteral("KGS"));
        if (!s.bankName.isEmpty()) {
            x.writeStartElement(QStringLiteral("Svcr"));
            x.writeStartElement(QStringLiteral("FinInstnId"));
            x.writeTextElement(QStringLiteral("Nm"), s.bankName);
            x.writeEndElement();
            x.writeEndElement();
        }
        x.writeEndElement();
        for (const auto& [code, value] : {std::pair{QStringLiteral("OPBD"), s.opening}, std::pair{QStringLiteral("CLBD"), s.closing}}) {
            if (!value)
                continue;
            x.writeStartElement(QStringLiteral("Bal"));
            x.writeStartElement(QStringLiteral("Tp"));
            x.writeStartElement(QStringLiteral("CdOrPrtry"));
            x.writeTextElement(QStringLiteral("Cd"), code);
            x.writeEndElement();
            x.writeEndElement();
            x.writeStartElement(QStringLiteral("Amt"));
            x.writeAttribute(QStringLiteral("Ccy"), QStringLiteral("KGS"));
            x.writeCharacters(amountPoint(*value < 0 ? -*value : *value));
            x.writeEndElement();
            x.writeTextElement(QStringLiteral("CdtDbtInd"), *value < 0 ? QStringLiteral("DBIT") : QStringLiteral("CRDT"));
            x.writeStartElement(QStringLiteral("Dt"));
            x.writeTextElement(QStringLiteral("Dt"), (code == QLatin1String("OPBD") ? s.from : s.to).toString(Qt::ISODate));
            x.writeEndElement();
            x.writeEndElement();
        }
        for (const StatementLine& l : s.lines) {
            x.writeStartElement(QStringLiteral("Ntry"));
            x.writeStartElement(QStringLiteral("Amt"));
            x.writeAttribute(QStringLiteral("Ccy"), QStringLiteral("KGS"));
            x.writeCharacters(amountPoint(l.amount));
            x.writeEndElement();
            x.writeTextElement(QStringLiteral("CdtDbtInd"), l.credit ? QStringLiteral("CRDT") : QStringLiteral("DBIT"));
            x.writeTextElement(QStringLiteral("Sts"), QStringLiteral("BOOK"));
            x.writeStartElement(QStringLiteral("BookgDt"));
            if (l.bookedAt.isValid())
                x.writeTextElement(QStringLiteral("DtTm"), l.bookedAt.toString(Qt::ISODate));
            else
                x.writeTextElement(QStringLiteral("Dt"), l.valueDate.toString(Qt::ISODate));
            x.writeEndElement();
            x.writeStartElement(QStringLiteral("ValDt"));
            x.writeTextElement(QStringLiteral("Dt"), l.valueDate.toString(Qt::ISODate));
            x.writeEndElement();
            if (!l.bankRef.isEmpty())
                x.writeTextElement(QStringLiteral("AcctSvcrRef"), l.bankRef);
            x.writeStartElement(QStringLiteral("NtryDtls"));
            x.writeStartElement(QStringLiteral("TxDtls"));
            if (!l.counterparty.isEmpty() || !l.counterAccount.isEmpty()) {
                x.writeStartElement(QStringLiteral("RltdPties"));
                const QString who = l.credit ? QStringLiteral("Dbtr") : QStringLiteral("Cdtr");
                if (!l.counterparty.isEmpty()) {
                    x.writeStartElement(who);
                    x.writeTextElement(QStringLiteral("Nm"), l.counterparty);
                    x.writeEndElement();
                }
                if (!l.counterAccount.isEmpty()) {
                    x.writeStartElement(who + QStringLiteral("Acct"));
                    x.writeStartElement(QStringLiteral("Id"));
                    x.writeStartElement(QStringLiteral("Othr"));
                    x.writeTextElement(QStringLiteral("Id"), l.counterAccount);
                    x.writeEndElement();
                    x.writeEndElement();
                    x.writeEndElement();
                }
                x.writeEndElement();
            }
            if (!l.purpose.isEmpty()) {
                x.writeStartElement(QStringLiteral("RmtInf"));
                // Unstructured remittance lines hold at most 140 characters
                // each; a reader joins them with a blank, so they part at one.
                qsizetype i = 0;
                while (i < l.purpose.size()) {
                    qsizetype n = l.purpose.size() - i;
                    if (n > 140) {
                        const qsizetype blank = l.purpose.lastIndexOf(QLatin1Char(' '), i + 140);
                        n = blank > i ? blank - i : 140;
                    }
                    x.writeTextElement(QStringLiteral("Ustrd"), l.purpose.mid(i, n));
                    i += n;
                    if (i < l.purpose.size() && l.purpose[i] == QLatin1Char(' '))
                        ++i;
                }
                x.writeEndElement();
            }
            x.writeEndElement();
            x.writeEndElement();
            x.writeEndElement();
        }
        x.writeEndElement();
    }
    x.writeEndElement();
    x.writeEndElement();
    x.writeEndDocument();
    return out;
}

QByteArray writeMt940(const QList<ParsedStatement>& statements)
{
    QStringList out;
    int n = 0;
    for (const ParsedStatement& s : statements) {
        ++n;
        out << QStringLiteral("{1:F01ALATKG22AXXX0000000000}{2:O940%1ALATKG22AXXX0000000000%2N}{4:")
                   .arg(s.to.toString(QStringLiteral("1200yyMMdd")), s.to.toString(QStringLiteral("yyMMdd1200")));
        out << QStringLiteral(":20:%1").arg(s.ref.left(16));
        out << QStringLiteral(":25:%1").arg(s.account);
        out << QStringLiteral(":28C:%1/1").arg(n);
        auto balance = [&](const char* tag, const std::optional<qint64>& v, const QDate& d) {
            const qint64 a = v.value_or(0);
            out << QStringLiteral(":%1:%2%3KGS%4")
                       .arg(QLatin1String(tag), a < 0 ? QStringLiteral("D") : QStringLiteral("C"),
                            d.toString(QStringLiteral("yyMMdd")), amountComma(a < 0 ? -a : a));
        };
        balance("60F", s.opening, s.from);
        for (const StatementLine& l : s.lines) {
            out << QStringLiteral(":61:%1%2%3%4NTRFNONREF%5")
                       .arg(l.valueDate.toString(QStringLiteral("yyMMdd")), l.valueDate.toString(QStringLiteral("MMdd")),
                            l.credit ? QStringLiteral("C") : QStringLiteral("D"), amountComma(l.amount),
                            l.bankRef.isEmpty() ? QString() : QStringLiteral("//") + l.bankRef);
            QString info;
            if (!l.counterparty.isEmpty())
                info += QStringLiteral("/NAME/") + l.counterparty;
            if (!l.counterAccount.isEmpty())
                info += QStringLiteral("/ACCW/") + l.counterAccount;
            info += QStringLiteral("/REMI/") + l.purpose;
            // The field runs on over lines of 65 characters at most.
            out << QStringLiteral(":86:") + info.left(65);
            for (qsizetype i = 65; i < info.size(); i += 65)
                out << info.mid(i, 65);
        }
        balance("62F", s.closing, s.to);
        out << QStringLiteral("-}");
    }
    return (out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

QByteArray writeOneC(const ParsedStatement& s, bool windows1251)
{
    QStringList out{QStringLiteral("1CClientBankExchange"), QStringLiteral("ВерсияФормата=1.03"),
                    windows1251 ? QStringLiteral("Кодировка=Windows") : QStringLiteral("Кодировка=UTF-8"),
                    QStringLiteral("Отправитель=%1").arg(s.bankName.isEmpty() ? QStringLiteral("Интернет-банк") : s.bankName),
                    QStringLiteral("Получатель=Бухгалтерия"),
                    QStringLiteral("ДатаНачала=%1").arg(ru(s.from)),
                    QStringLiteral("ДатаКонца=%1").arg(ru(s.to)),
                    QStringLiteral("РасчСчет=%1").arg(s.account),
                    QStringLiteral("СекцияРасчСчет"),
                    QStringLiteral("ДатаНачала=%1").arg(ru(s.from)),
                    QStringLiteral("ДатаКонца=%1").arg(ru(s.to)),
                    QStringLiteral("РасчСчет=%1").arg(s.account)};
    if (s.opening)
        out << QStringLiteral("НачальныйОстаток=%1").arg(amountPoint(*s.opening));
    if (s.closing)
        out << QStringLiteral("КонечныйОстаток=%1").arg(amountPoint(*s.closing));
    out << QStringLiteral("КонецРасчСчет");
    int number = 0;
    for (const StatementLine& l : s.lines) {
        out << QStringLiteral("СекцияДокумент=Платежное поручение") << QStringLiteral("Номер=%1").arg(++number)
            << QStringLiteral("Дата=%1").arg(ru(l.valueDate)) << QStringLiteral("Сумма=%1").arg(amountPoint(l.amount));
        if (l.credit) {
            out << QStringLiteral("ПлательщикСчет=%1").arg(l.counterAccount) << QStringLiteral("Плательщик=%1").arg(l.counterparty)
                << QStringLiteral("ПолучательСчет=%1").arg(s.account) << QStringLiteral("ДатаПоступило=%1").arg(ru(l.valueDate));
        } else {
            out << QStringLiteral("ПлательщикСчет=%1").arg(s.account) << QStringLiteral("ПолучательСчет=%1").arg(l.counterAccount)
                << QStringLiteral("Получатель=%1").arg(l.counterparty) << QStringLiteral("ДатаСписано=%1").arg(ru(l.valueDate));
        }
        out << QStringLiteral("НазначениеПлатежа=%1").arg(l.purpose) << QStringLiteral("КонецДокумента");
    }
    out << QStringLiteral("КонецФайла");
    const QString text = out.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return windows1251 ? toCp1251(text) : text.toUtf8();
}

QByteArray writeCsv(const ParsedStatement& s, const CsvLayout& layout)
{
    const int width = std::max({layout.colDate, layout.colTime, layout.colAmount, layout.colDebit, layout.colDirection,
                                layout.colCounterparty, layout.colCounterAccount, layout.colPurpose, layout.colReference,
                                layout.colTerminal, layout.colFee});
    auto quote = [&](const QString& v) {
        if (v.contains(layout.separator) || v.contains(QLatin1Char('"')) || v.contains(QLatin1Char('\n')))
            return QLatin1Char('"') + QString(v).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        return v;
    };
    QStringList rows;
    for (int i = 0; i < layout.skipLines; ++i) {
        QStringList head(width);
        auto name = [&](int col, const QString& n) {
            if (col > 0)
                head[col - 1] = n;
        };
        name(layout.colDate, QStringLiteral("Дата"));
        name(layout.colTime, QStringLiteral("Время"));
        name(layout.colAmount, layout.colDebit > 0 ? QStringLiteral("Кредит") : QStringLiteral("Сумма"));
        name(layout.colDebit, QStringLiteral("Дебет"));
        name(layout.colDirection, QStringLiteral("Направление"));
        name(layout.colCounterparty, QStringLiteral("Контрагент"));
        name(layout.colCounterAccount, QStringLiteral("Счёт контрагента"));
        name(layout.colPurpose, QStringLiteral("Назначение"));
        name(layout.colReference, QStringLiteral("Референс"));
        name(layout.colTerminal, QStringLiteral("Терминал"));
        name(layout.colFee, QStringLiteral("Комиссия"));
        if (i + 1 < layout.skipLines)
            head = QStringList{QStringLiteral("Выписка по счёту %1").arg(s.account)};
        rows << head.join(layout.separator);
    }
    const bool comma = layout.separator != QLatin1Char(',');
    for (const StatementLine& l : s.lines) {
        QStringList r(width);
        auto put = [&](int col, const QString& v) {
            if (col > 0)
                r[col - 1] = quote(v);
        };
        const QString amount = comma ? amountComma(l.amount) : amountPoint(l.amount);
        put(layout.colDate, l.valueDate.toString(layout.dateFormat));
        if (l.bookedAt.isValid())
            put(layout.colTime, l.bookedAt.time().toString(QStringLiteral("HH:mm:ss")));
        if (layout.colDebit > 0) {
            put(l.credit ? layout.colAmount : layout.colDebit, amount);
        } else if (layout.colDirection > 0) {
            put(layout.colAmount, amount);
            put(layout.colDirection, l.credit ? QStringLiteral("C") : QStringLiteral("D"));
        } else {
            put(layout.colAmount, l.credit ? amount : QLatin1Char('-') + amount);
        }
        put(layout.colCounterparty, l.counterparty);
        put(layout.colCounterAccount, l.counterAccount);
        put(layout.colPurpose, l.purpose);
        put(layout.colReference, l.bankRef);
        put(layout.colTerminal, l.terminalId);
        if (l.fee)
            put(layout.colFee, comma ? amountComma(*l.fee) : amountPoint(*l.fee));
        rows << r.join(layout.separator);
    }
    const QString text = rows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    return layout.encoding.contains(QLatin1String("1251")) ? toCp1251(text) : text.toUtf8();
}
