#include "BankCommands.h"

#include "BankImport.h"
#include "CashBook.h"
#include "CashBookReports.h"
#include "Connection.h"
#include "ReportTool.h"
#include "StudentPayments.h"
#include "TerminalReconcile.h"
#include "XlsxTableWriter.h"

#include <QFileInfo>
#include <QTextStream>

namespace bankcommands {

namespace {

QDate dateOf(const QHash<QString, QString>& o, const QString& name)
{
    return QDate::fromString(o.value(name), QStringLiteral("dd.MM.yyyy"));
}

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QString dayLine(const TerminalDay& d)
{
    const QString head = QStringLiteral("%1 %2: ").arg(ru(d.day), d.kassaName);
    if (d.reconciled) {
        QString how = d.idLine > 0 ? QStringLiteral("зачисление %1 на %2").arg(ru(d.creditDate), formatTyiyn(d.creditSum))
                                   : QStringLiteral("без зачисления");
        if (d.manual)
            how += QStringLiteral(", вручную: ") + d.reason;
        return head + QStringLiteral("сверено (оплат по терминалу %1, %2, комиссия %3%4)")
                          .arg(formatTyiyn(d.terminalSum), how, formatTyiyn(d.fee),
                               d.stored ? QString() : QStringLiteral("; найдено, не сохранено: сохраняет главный бухгалтер"));
    }
    return head + QStringLiteral("не сверено: оплат по терминалу %1 (ордеров: %2), зачисления эквайера нет")
                      .arg(formatTyiyn(d.terminalSum))
                      .arg(d.orders);
}

QString creditLine(const AcquirerCredit& c, const QString& kassaName)
{
    return QStringLiteral("%1 %2: %3 %4 от %5%6")
        .arg(ru(c.valueDate), kassaName.isEmpty() ? QStringLiteral("касса не определена") : kassaName,
             c.card ? QStringLiteral("не сопоставлена операция по карте") : QStringLiteral("не сопоставлено зачисление"),
             formatTyiyn(c.amount),
             c.acquirerName, c.bankRef.isEmpty() ? QString() : QStringLiteral(", реф. ") + c.bankRef);
}

bool writeRows(const QList<QStringList>& rows, const QString& file, Answer& a)
{
    if (file.isEmpty() || writeCsv(rows, file))
        return true;
    a = Answer{reporttool::WriteFailed, QStringLiteral("Не удалось записать файл %1").arg(file)};
    return false;
}

} // namespace

QString checkArguments(const QString& command, const QString& file, const QHash<QString, QString>& o)
{
    if (command == QLatin1String("bank-import")) {
        if (file.trimmed().isEmpty())
            return QStringLiteral("Не указан файл выписки.");
        if (!QFileInfo(file).isFile())
            return QStringLiteral("Файл выписки %1 не найден.").arg(file);
        if (o.contains(QStringLiteral("format")) && formatFromName(o.value(QStringLiteral("format"))) == StatementFormat::Unknown)
            return QStringLiteral("Неизвестный формат \"%1\": нужен camt, mt940, 1c или csv.").arg(o.value(QStringLiteral("format")));
        if (formatFromName(o.value(QStringLiteral("format"))) == StatementFormat::Csv && o.value(QStringLiteral("bank")).trimmed().isEmpty())
            return QStringLiteral("Для файла CSV укажите --bank: столбцы у каждого банка свои.");
        return {};
    }
    if (command == QLatin1String("reconcile")) {
        for (const QString& name : {QStringLiteral("from"), QStringLiteral("to")}) {
            if (!o.contains(name))
                return QStringLiteral("Не указан параметр --%1.").arg(name);
            if (!dateOf(o, name).isValid())
                return QStringLiteral("Неверная дата \"%1\": нужна дата вида ДД.ММ.ГГГГ.").arg(o.value(name));
        }
        if (dateOf(o, QStringLiteral("to")) < dateOf(o, QStringLiteral("from")))
            return QStringLiteral("Дата --to раньше даты --from.");
        if (o.contains(QStringLiteral("desk"))) {
            bool ok = false;
            if (o.value(QStringLiteral("desk")).toInt(&ok) <= 0 || !ok)
                return QStringLiteral("Неверный код кассы \"%1\".").arg(o.value(QStringLiteral("desk")));
        }
    }
    return {};
}

Answer run(Connection& c, const QString& command, const QString& file, const QHash<QString, QString>& o,
           const QString& login, QTextStream& out)
{
    Answer a;
    try {
        if (command == QLatin1String("bank-import")) {
            const ImportResult r = BankImport(c).runFile(file, formatFromName(o.value(QStringLiteral("format"))),
                                                         o.value(QStringLiteral("bank")), login);
            out << QStringLiteral("%1 (%2): ").arg(QFileInfo(file).fileName(), formatName(r.format)) << r.summary() << Qt::endl;
            return a;
        }
        if (command == QLatin1String("reconcile")) {
            const int desk = o.value(QStringLiteral("desk")).toInt();
            if (desk > 0 && c.scalar(QStringLiteral("SELECT COUNT(*) FROM Kassa WHERE id_kassa = :k"), {{QStringLiteral("k"), desk}}).toInt() == 0)
                return Answer{reporttool::NotFound, QStringLiteral("Касса с кодом %1 не найдена.").arg(desk)};
            const Reconciliation r = TerminalReconcile(c).reconcile(desk, dateOf(o, QStringLiteral("from")),
                                                                    dateOf(o, QStringLiteral("to")), login);
            QHash<int, QString> names;
            for (const auto& row : c.select(QStringLiteral("SELECT id_kassa, name FROM Kassa")).rows)
                names.insert(row.value(0).toInt(), row.value(1).toString().trimmed());
            QList<QStringList> rows{{QStringLiteral("Касса"), QStringLiteral("День"), QStringLiteral("Состояние"),
                                     QStringLiteral("Оплат по терминалу"), QStringLiteral("Ордеров"),
                                     QStringLiteral("Зачисление"), QStringLiteral("Дата зачисления"), QStringLiteral("Комиссия"),
                                     QStringLiteral("Вручную"), QStringLiteral("Причина"), QStringLiteral("Кто"),
                                     QStringLiteral("Когда")}};
            int open = 0;
            for (const TerminalDay& d : r.days) {
                out << dayLine(d) << Qt::endl;
                if (!d.reconciled)
                    ++open;
                rows << QStringList{d.kassaName, ru(d.day), d.reconciled ? QStringLiteral("сверено") : QStringLiteral("не сверено"),
                                    formatTyiyn(d.terminalSum), QString::number(d.orders),
                                    d.reconciled ? formatTyiyn(d.creditSum) : QString(), ru(d.creditDate),
                                    d.reconciled ? formatTyiyn(d.fee) : QString(), d.manual ? QStringLiteral("да") : QString(),
                                    d.reason, d.doneBy, d.doneAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"))};
            }
            for (const AcquirerCredit& cr : r.credits) {
                out << creditLine(cr, names.value(cr.kassa)) << Qt::endl;
                rows << QStringList{names.value(cr.kassa), ru(cr.valueDate),
                                    cr.card ? QStringLiteral("операция по карте не сопоставлена")
                                            : QStringLiteral("зачисление не сопоставлено"),
                                    QString(), QString(), formatTyiyn(cr.amount), ru(cr.valueDate),
                                    QString(), QString(), cr.purpose, QString(), QString()};
            }
            if (!writeRows(rows, o.value(QStringLiteral("csv")), a))
                return a;
            if (o.contains(QStringLiteral("xlsx"))) {
                using T = TableColumn::Type;
                TableDocument doc;
                doc.name = QStringLiteral("Сверка терминала");
                doc.heading = {QStringLiteral("Сверка оплат по терминалу"),
                               QStringLiteral("за период с %1 по %2").arg(ru(dateOf(o, QStringLiteral("from"))),
                                                                          ru(dateOf(o, QStringLiteral("to"))))};
                if (desk > 0)
                    doc.heading << names.value(desk);
                const QList<T> types{T::Text, T::Date, T::Text, T::Money, T::Integer, T::Money, T::Date, T::Money,
                                     T::Text, T::Text, T::Text, T::Text};
                for (int i = 0; i < rows.first().size(); ++i)
                    doc.columns << TableColumn{rows.first()[i], i == 9 ? 60.0 : 26.0, Qt::AlignLeft, types.value(i)};
                for (int i = 1; i < rows.size(); ++i)
                    doc.rows << TableRow{rows[i]};
                if (!writeTableXlsx(doc, o.value(QStringLiteral("xlsx"))))
                    return Answer{reporttool::WriteFailed,
                                  QStringLiteral("Не удалось записать файл %1").arg(o.value(QStringLiteral("xlsx")))};
            }
            if (r.complete()) {
                out << (r.days.isEmpty() ? QStringLiteral("За период оплат по терминалу нет.") : QStringLiteral("Всё сверено."))
                    << Qt::endl;
                return a;
            }
            return Answer{reporttool::NotReconciled,
                          QStringLiteral("Не сверено: дней %1, зачислений и операций без пары %2.").arg(open).arg(r.credits.size())};
        }
        // bank-pending
        const QList<BankPayment> pending = StudentPayments(c).pending();
        QList<QStringList> rows{{QStringLiteral("Строка"), QStringLiteral("Дата"), QStringLiteral("Сумма"),
                                 QStringLiteral("Состояние"), QStringLiteral("Студент"), QStringLiteral("Личный номер"),
                                 QStringLiteral("Плательщик"), QStringLiteral("Назначение"), QStringLiteral("Референс"),
                                 QStringLiteral("Примечание")}};
        for (const BankPayment& p : pending) {
            const bool matched = p.state == QLatin1String("matched");
            out << QStringLiteral("%1 %2 %3: %4").arg(p.idLine).arg(ru(p.valueDate), formatTyiyn(p.amount),
                                                      matched ? QStringLiteral("ждёт подтверждения, ") + p.student
                                                              : QStringLiteral("не сопоставлено: ") + p.note)
                << QStringLiteral(" | ") << p.purpose << Qt::endl;
            rows << QStringList{QString::number(p.idLine), ru(p.valueDate), formatTyiyn(p.amount),
                                matched ? QStringLiteral("ждёт подтверждения") : QStringLiteral("не сопоставлено"),
                                p.student, p.idid, p.counterparty, p.purpose, p.bankRef, p.note};
        }
        if (!writeRows(rows, o.value(QStringLiteral("csv")), a))
            return a;
        out << QStringLiteral("Ждут подтверждения или разбора: %1.").arg(pending.size()) << Qt::endl;
        return a;
    } catch (const BankError& e) {
        return Answer{reporttool::BankRefused, e.text()};
    }
}

} // namespace bankcommands
