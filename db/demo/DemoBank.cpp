#include "DemoBank.h"

#include "BankFileWriter.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <cmath>
#include <random>
#include <stdexcept>

namespace {

const QString kAccount = QStringLiteral("1280016040185310");
const QString kBank = QStringLiteral("ОАО «Ала-Тоо Банк»");

QDate addWorkingDays(QDate d, int n)
{
    while (n > 0) {
        d = d.addDays(1);
        if (d.dayOfWeek() <= 5)
            --n;
    }
    return d;
}

qint64 tyiyn(double som)
{
    return std::llround(som * 100.0);
}

qint64 feeOf(qint64 gross)
{
    return std::llround(double(gross) * demoAcquirerFeeRate() / 100.0);
}

QString ru(const QDate& d)
{
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

QString money(qint64 t)
{
    return QStringLiteral("%1,%2").arg(t / 100).arg(t % 100, 2, 10, QLatin1Char('0'));
}

void save(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error(QStringLiteral("cannot write %1").arg(path).toStdString());
}

CsvLayout bankLayout()
{
    CsvLayout l;
    l.bankName = demoBankCsvName();
    l.separator = QLatin1Char(';');
    l.encoding = QStringLiteral("Windows-1251");
    l.skipLines = 2;
    l.account = kAccount;
    l.colDate = 1;
    l.colDebit = 3;
    l.colAmount = 4;
    l.colCounterparty = 5;
    l.colCounterAccount = 6;
    l.colPurpose = 7;
    l.colReference = 8;
    return l;
}

CsvLayout acquirerLayout()
{
    CsvLayout l;
    l.bankName = demoAcquirerCsvName();
    l.separator = QLatin1Char(',');
    l.skipLines = 1;
    l.account = kAccount;
    l.colDate = 1;
    l.colTime = 2;
    l.colTerminal = 3;
    l.colAmount = 4;
    l.colFee = 5;
    l.colReference = 6;
    l.colPurpose = 7;
    l.cardTransactions = true;
    return l;
}

} // namespace

void writeDemoBankFiles(const QString& dir, const DemoStats& stats, const QDate& today)
{
    std::mt19937 rng(20261221u);
    auto range = [&](int lo, int hi) { return lo + int(rng() % unsigned(hi - lo + 1)); };
    const QDate start(today.month() >= 9 ? today.year() : today.year() - 1, 9, 1);
    const QString kassaName1 = QStringLiteral("Главная касса"), kassaName2 = QStringLiteral("Касса медицинского факультета");

    QMap<QDate, qint64> desk1;
    QMap<QDate, QList<const DemoTerminalPayment*>> desk2;
    for (const DemoTerminalPayment& p : stats.terminal) {
        const QDate d = p.at.date();
        if (d < start || d > today)
            continue;
        if (p.kassa == 2)
            desk2[d] << &p;
        else
            desk1[d] += tyiyn(p.amount);
    }

    // The main desk's credits: a weekend's days settle with the Monday after them.
    QList<QList<QDate>> groups;
    for (auto it = desk1.begin(); it != desk1.end(); ++it) {
        const QDate d = it.key();
        auto settles = [](const QDate& x) { return x.dayOfWeek() <= 5 ? x : x.addDays(8 - x.dayOfWeek()); };
        if (!groups.isEmpty() && settles(groups.last().first()) == settles(d))
            groups.last() << d;
        else
            groups << QList<QDate>{d};
    }
    // Three days left unmatched on purpose: no credit, a short one, a late one.
    // Each with a sum no other day near it has, so that its neighbours'
    // credits cannot be taken for it.
    QList<int> eligible;
    for (int i = 0; i < groups.size(); ++i) {
        const QDate d = groups[i].first();
        if (groups[i].size() != 1 || d.dayOfWeek() > 5 || d < start.addDays(7) || d > today.addDays(-10))
            continue;
        bool unique = true;
        for (auto it = desk1.lowerBound(d.addDays(-10)); it != desk1.end() && it.key() <= d.addDays(10); ++it)
            unique = unique && (it.key() == d || it.value() != desk1.value(d));
        if (unique)
            eligible << i;
    }
    QMap<int, int> purposeful;   // group -> 0 missing, 1 short, 2 late
    for (int k = 0; k < 3 && !eligible.isEmpty(); ++k)
        purposeful.insert(eligible.takeAt(range(0, int(eligible.size()) - 1)), k);

    QList<StatementLine> lines;
    QStringList unmatchedDays, unmatchedCredits;
    int seq = 0;
    auto credit = [&](const QDate& value, qint64 amount, const QString& who, const QString& account, const QString& purpose,
                      const QString& ref) {
        StatementLine l;
        l.valueDate = value;
        l.amount = amount;
        l.credit = true;
        l.account = kAccount;
        l.counterparty = who;
        l.counterAccount = account;
        l.purpose = purpose;
        l.bankRef = ref;
        lines << l;
    };
    for (int i = 0; i < groups.size(); ++i) {
        const QList<QDate>& g = groups[i];
        qint64 gross = 0;
        for (const QDate& d : g)
            gross += desk1.value(d);
        QDate value = std::min(addWorkingDays(g.first(), range(1, 3)), today);
        qint64 net = gross - feeOf(gross);
        const int role = purposeful.value(i, -1);
        if (role == 0) {
            unmatchedDays << QStringLiteral("%1 %2: зачисления эквайера нет (оплат по терминалу %3)")
                                 .arg(ru(g.first()), kassaName1, money(gross));
            continue;
        }
        if (role == 1) {
            net -= 15000;
            unmatchedDays << QStringLiteral("%1 %2: зачисление %3 меньше ожидаемого на 150,00").arg(ru(g.first()), kassaName1, ru(value));
            unmatchedCredits << QStringLiteral("%1 %2 (за %3)").arg(ru(value), money(net), ru(g.first()));
        } else if (role == 2) {
            value = std::min(addWorkingDays(g.first(), 5), today);
            unmatchedDays << QStringLiteral("%1 %2: зачисление пришло %3, позже трёх рабочих дней").arg(ru(g.first()), kassaName1, ru(value));
            unmatchedCredits << QStringLiteral("%1 %2 (за %3)").arg(ru(value), money(net), ru(g.first()));
        }
        const QString days = g.size() == 1 ? ru(g.first()) : QStringLiteral("%1–%2").arg(ru(g.first()), ru(g.last()));
        credit(value, net, demoAcquirerName(), demoAcquirerAccount(),
               QStringLiteral("Возмещение по операциям с платёжными картами за %1, терминал %2, комиссия %3")
                   .arg(days, demoTerminalOf(1), money(gross - net)),
               QStringLiteral("KP%1%2").arg(value.toString(QStringLiteral("yyMMdd"))).arg(++seq, 3, 10, QLatin1Char('0')));
    }

    // Students' bank and QR payments, typed as people type them.
    QList<int> order;
    for (int i = 0; i < stats.bankPayers.size(); ++i)
        order << i;
    const int payers = int(std::min<qsizetype>(40, order.size()));
    int matched = 0, misspelt = 0, bare = 0;
    const qint64 span = std::max<qint64>(0, start.daysTo(today.addDays(-1)));
    for (int i = 0; i < payers; ++i) {
        const DemoBankPayer& p = stats.bankPayers[order.takeAt(range(0, int(order.size()) - 1))];
        QDate value = start.addDays(range(0, int(span)));
        if (value.dayOfWeek() > 5)
            value = value.addDays(8 - value.dayOfWeek());
        if (value >= today)
            value = today.addDays(-1);
        const QString spaced = QStringLiteral("%1 %2 %3 %4").arg(p.idid.left(1), p.idid.mid(1, 4), p.idid.mid(5, 4), p.idid.mid(9));
        QString purpose;
        switch (i % 10) {
        case 0: purpose = QStringLiteral("Оплата за обучение ПИН %1").arg(p.idid); break;
        case 1: purpose = QStringLiteral("оплата за обучение %1").arg(spaced); break;
        case 2: purpose = QStringLiteral("QR-оплата. ПИН студента: %1").arg(QString(p.idid).replace(QLatin1Char('0'), QLatin1Char('O'))); break;
        case 3: purpose = QStringLiteral("За обучение по договору № %1").arg(p.contract); break;
        case 4: purpose = QStringLiteral("Оплата за учёбу, студент %1, плательщик ПИН 1%2%3").arg(p.idid).arg(range(10, 28)).arg(range(1, 12), 2, 10, QLatin1Char('0')) + QStringLiteral("1974%1").arg(range(10000, 99999)); break;
        case 5: purpose = QStringLiteral("ОПЛАТА КОНТРАКТА %1, %2").arg(p.idid, p.surname.toUpper()); break;
        case 6: purpose = QStringLiteral("Kontrakt %1 za obuchenie").arg(p.contract); break;
        case 7: purpose = QStringLiteral("QR %1").arg(p.idid); break;
        case 8: {
            QString wrong = p.idid;
            const int at = 9 + range(0, 4);
            wrong[at] = QChar(u'0' + (wrong[at].digitValue() + range(1, 8)) % 10);
            purpose = QStringLiteral("Оплата за обучение ПИН %1").arg(wrong);
            ++misspelt;
            break;
        }
        default: purpose = QStringLiteral("Оплата за обучение сына, %1").arg(p.surname); ++bare; break;
        }
        if (i % 10 < 8)
            ++matched;
        credit(value, qint64(range(5, 25)) * 100000, QStringLiteral("%1 (плательщик)").arg(p.surname),
               QStringLiteral("10900001%1").arg(range(10000000, 99999999)), purpose,
               QStringLiteral("AT%1%2").arg(value.toString(QStringLiteral("yyMMdd"))).arg(++seq, 4, 10, QLatin1Char('0')));
    }
    // The bank's own fee at each month's end.
    for (QDate m(start.year(), start.month(), 1); m <= today; m = m.addMonths(1)) {
        QDate last(m.year(), m.month(), m.daysInMonth());
        while (last.dayOfWeek() > 5)
            last = last.addDays(-1);
        if (last > today)
            break;
        StatementLine l;
        l.valueDate = last;
        l.amount = 35000;
        l.credit = false;
        l.account = kAccount;
        l.counterparty = kBank;
        l.counterAccount = QStringLiteral("1280000000000001");
        l.purpose = QStringLiteral("Комиссия банка за ведение счёта за %1.%2").arg(m.month(), 2, 10, QLatin1Char('0')).arg(m.year());
        l.bankRef = QStringLiteral("AT%1F").arg(last.toString(QStringLiteral("yyMMdd")));
        lines << l;
    }
    std::stable_sort(lines.begin(), lines.end(), [](const StatementLine& a, const StatementLine& b) { return a.valueDate < b.valueDate; });

    // Each part of the period in a format of its own.
    const qint64 days = start.daysTo(today) + 1;
    const QDate b1 = start.addDays(days / 4), b2 = start.addDays(days / 2), b3 = start.addDays(days * 3 / 4);
    struct Part {
        QString file, what;
        QDate from, to;
    };
    const QList<Part> parts = {
        {QStringLiteral("statement-camt053.xml"), QStringLiteral("ISO 20022 camt.053, выписка на каждый день"), start, b1.addDays(-1)},
        {QStringLiteral("statement-mt940.sta"), QStringLiteral("SWIFT MT940, сообщение на каждый день"), b1, b2.addDays(-1)},
        {QStringLiteral("statement-1c.txt"), QStringLiteral("1CClientBankExchange в кодировке Windows-1251"), b2, b3.addDays(-1)},
        {QStringLiteral("statement-alatoo.csv"), QStringLiteral("CSV банка, --bank \"%1\"").arg(demoBankCsvName()), b3, today},
    };
    QDir().mkpath(dir);
    qint64 balance = 150000000;
    QStringList readme{QStringLiteral("Выписки банка демонстрационного университета (счёт %1 в %2), с %3 по %4.")
                           .arg(kAccount, kBank, ru(start), ru(today)),
                       QString(), QStringLiteral("Файлы:")};
    for (int n = 0; n < parts.size(); ++n) {
        const Part& part = parts[n];
        QList<ParsedStatement> perDay;
        ParsedStatement whole;
        whole.account = kAccount;
        whole.bankName = kBank;
        whole.from = part.from;
        whole.to = part.to;
        whole.ref = QStringLiteral("DEMO-%1").arg(part.from.toString(QStringLiteral("yyMMdd")));
        whole.opening = balance;
        for (const StatementLine& l : std::as_const(lines)) {
            if (l.valueDate < part.from || l.valueDate > part.to)
                continue;
            if (perDay.isEmpty() || perDay.last().from != l.valueDate) {
                ParsedStatement s;
                s.account = kAccount;
                s.bankName = kBank;
                s.from = s.to = l.valueDate;
                s.ref = QStringLiteral("ST%1").arg(l.valueDate.toString(QStringLiteral("yyMMdd")));
                s.opening = s.closing = balance;
                perDay << s;
            }
            balance += l.credit ? l.amount : -l.amount;
            perDay.last().closing = balance;
            perDay.last().lines << l;
            whole.lines << l;
        }
        whole.closing = balance;
        const QString path = QDir(dir).filePath(part.file);
        if (n == 0)
            save(path, writeCamt053(perDay));
        else if (n == 1)
            save(path, writeMt940(perDay));
        else if (n == 2)
            save(path, writeOneC(whole, true));
        else
            save(path, writeCsv(whole, bankLayout()));
        readme << QStringLiteral("  %1 — %2, с %3 по %4, строк %5").arg(part.file, part.what, ru(part.from), ru(part.to)).arg(whole.lines.size());
    }

    // The medical desk's terminal: the acquirer's report of each card payment;
    // one of a day's payments is missing from it on purpose.
    QList<QDate> cardDays;
    for (auto it = desk2.begin(); it != desk2.end(); ++it)
        if (it.key() >= start.addDays(7) && it.key() <= today.addDays(-10))
            cardDays << it.key();
    const QDate dropDay = cardDays.isEmpty() ? QDate() : cardDays[range(0, int(cardDays.size()) - 1)];
    ParsedStatement report;
    report.account = kAccount;
    report.from = start;
    report.to = today;
    int rrn = 0;
    for (auto it = desk2.begin(); it != desk2.end(); ++it) {
        qint64 gross = 0;
        for (int k = 0; k < it.value().size(); ++k) {
            const DemoTerminalPayment* p = it.value()[k];
            gross += tyiyn(p->amount);
            ++rrn;
            if (it.key() == dropDay && k == 0)
                continue;
            StatementLine l;
            l.valueDate = it.key();
            l.bookedAt = p->at;
            l.amount = tyiyn(p->amount);
            l.fee = feeOf(l.amount);
            l.cardTransaction = true;
            l.terminalId = demoTerminalOf(2);
            l.bankRef = QStringLiteral("6%1%2").arg(it.key().toString(QStringLiteral("yyMMdd"))).arg(rrn, 5, 10, QLatin1Char('0'));
            l.purpose = QStringLiteral("4169********%1").arg(range(1000, 9999));
            l.account = kAccount;
            report.lines << l;
            if (it.key() == dropDay)
                unmatchedCredits << QStringLiteral("%1 %2 (операция по карте; день не сходится: другой его операции в отчёте нет)")
                                        .arg(ru(it.key()), money(l.amount));
        }
        if (it.key() == dropDay)
            unmatchedDays << QStringLiteral("%1 %2: в отчёте эквайера нет одной операции (оплат по терминалу %3)")
                                 .arg(ru(it.key()), kassaName2, money(gross));
    }
    if (!report.lines.isEmpty()) {
        save(QDir(dir).filePath(QStringLiteral("acquirer-report.csv")), writeCsv(report, acquirerLayout()));
        readme << QStringLiteral("  acquirer-report.csv — отчёт эквайера %1 по операциям терминала %2 (%3), --bank \"%4\", строк %5")
                      .arg(demoAcquirerName(), demoTerminalOf(2), kassaName2, demoAcquirerCsvName())
                      .arg(report.lines.size());
    }
    std::sort(unmatchedDays.begin(), unmatchedDays.end(), [](const QString& a, const QString& b) {
        return QDate::fromString(a.left(10), QStringLiteral("dd.MM.yyyy")) < QDate::fromString(b.left(10), QStringLiteral("dd.MM.yyyy"));
    });
    readme << QString()
           << QStringLiteral("Загрузка и сверка (пароль главного бухгалтера glavbuh1 вводится со стандартного ввода):")
           << QStringLiteral("  for f in statement-camt053.xml statement-mt940.sta statement-1c.txt; do "
                             "zkr-report --login glavbuh bank-import \"%1/$f\"; done").arg(dir)
           << QStringLiteral("  zkr-report --login glavbuh bank-import %1/statement-alatoo.csv --bank \"%2\"").arg(dir, demoBankCsvName())
           << QStringLiteral("  zkr-report --login glavbuh bank-import %1/acquirer-report.csv --bank \"%2\"").arg(dir, demoAcquirerCsvName())
           << QStringLiteral("  zkr-report --login glavbuh reconcile --from %1 --to %2").arg(ru(start), ru(today))
           << QStringLiteral("  zkr-report --login glavbuh bank-pending")
           << QString() << QStringLiteral("Не сверено нарочно:");
    for (const QString& d : std::as_const(unmatchedDays))
        readme << QStringLiteral("  ") + d;
    readme << QString() << QStringLiteral("Зачисления и операции без пары нарочно:");
    for (const QString& c : std::as_const(unmatchedCredits))
        readme << QStringLiteral("  ") + c;
    readme << QString()
           << QStringLiteral("Оплаты студентов из банка: %1, из них сопоставляются по личному номеру (ПИН) или номеру "
                             "договора %2; не сопоставляются %3 с ошибкой в номере и %4 без номера.")
                  .arg(payers)
                  .arg(matched)
                  .arg(misspelt)
                  .arg(bare);
    save(QDir(dir).filePath(QStringLiteral("README.txt")), (readme.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}
