#include "BankImport.h"

#include "CashBook.h"
#include "Connection.h"
#include "SqlDialect.h"
#include "PurposeRules.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <future>

namespace {

constexpr int kBatch = 500;

QString sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QVariant textOrNull(const QString& s, int max)
{
    // The readers hand texts trimmed already: those go as they are.
    if (!s.isEmpty() && s.size() <= max && !s.front().isSpace() && !s.back().isSpace())
        return s;
    const QString t = s.trimmed();
    return t.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(t.left(max));
}

// "'a', 'b', ..." for an IN list of texts the program made itself (keys,
// numbers picked out of a purpose): written into the statement, quotes doubled.
QString literals(const QStringList& values)
{
    QString out;
    out.reserve(values.size() * 20);
    for (const QString& v : values) {
        if (!out.isEmpty())
            out += QStringLiteral(", ");
        out += QLatin1Char('\'') + QString(v).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    }
    return out;
}

// In order, so that the look-ups walk the index from one end to the other.
QList<QStringList> batches(const QSet<QString>& values)
{
    QStringList sorted(values.begin(), values.end());
    sorted.sort();
    QList<QStringList> out;
    for (int i = 0; i < sorted.size(); i += kBatch)
        out << sorted.mid(i, kBatch);
    return out;
}

} // namespace

bool mayWriteBank(Connection& c, const QString& login)
{
    // Without roles the database cannot tell a senior: every cashier may.
    if (!c.dialect().behaviour().roles)
        return true;
    return CashBook(c).isSenior(login);
}

QStringList csvBanks(Connection& c)
{
    QStringList out;
    for (const auto& r : c.select(QStringLiteral("SELECT bank_name FROM ZKR_BankCsvFormat ORDER BY bank_name")).rows)
        out << r.value(0).toString().trimmed();
    return out;
}

CsvLayout csvLayout(Connection& c, const QString& bankName)
{
    const ResultSet rs = c.select(QStringLiteral("SELECT * FROM ZKR_BankCsvFormat WHERE bank_name = :b"),
                                  {{QStringLiteral("b"), bankName.trimmed()}});
    if (rs.isEmpty()) {
        const QStringList known = csvBanks(c);
        throw BankError(QStringLiteral("Для банка \"%1\" не задано, как читать его CSV.%2")
                            .arg(bankName.trimmed(),
                                 known.isEmpty() ? QString()
                                                 : QStringLiteral(" Известны: %1.").arg(known.join(QStringLiteral(", ")))));
    }
    auto v = [&](const char* col) { return rs.value(0, QString::fromLatin1(col)); };
    CsvLayout l;
    l.bankName = v("bank_name").toString().trimmed();
    const QString sep = v("field_separator").toString();
    l.separator = sep.isEmpty() ? QLatin1Char(';') : sep.at(0);
    l.encoding = v("file_encoding").toString().trimmed();
    l.skipLines = v("skip_lines").toInt();
    l.dateFormat = v("date_format").toString().trimmed();
    l.account = v("account").toString().trimmed();
    l.colDate = v("col_date").toInt();
    l.colTime = v("col_time").toInt();
    l.colAmount = v("col_amount").toInt();
    l.colDebit = v("col_debit").toInt();
    l.colDirection = v("col_direction").toInt();
    l.colCounterparty = v("col_counterparty").toInt();
    l.colCounterAccount = v("col_counter_account").toInt();
    l.colPurpose = v("col_purpose").toInt();
    l.colReference = v("col_reference").toInt();
    l.colTerminal = v("col_terminal").toInt();
    l.colFee = v("col_fee").toInt();
    l.cardTransactions = v("card_transactions").toInt() == 1;
    l.acquirer = v("id_bank_acquirer").toInt();
    return l;
}

QList<Acquirer> acquirers(Connection& c)
{
    QList<Acquirer> out;
    for (const auto& r : c.select(QStringLiteral("SELECT id_bank_acquirer, name, fee_rate, account, name_pattern "
                                                 "FROM ZKR_BankAcquirer ORDER BY id_bank_acquirer"))
                             .rows)
        out << Acquirer{r.value(0).toInt(), r.value(1).toString().trimmed(), r.value(2).toDouble(),
                        r.value(3).toString().trimmed(), r.value(4).toString().trimmed(), {}};
    for (const auto& r : c.select(QStringLiteral("SELECT terminal_id, id_bank_acquirer, id_kassa FROM ZKR_BankTerminal")).rows)
        for (Acquirer& a : out)
            if (a.id == r.value(1).toInt())
                a.terminals.insert(r.value(0).toString().trimmed(), r.value(2).toInt());
    return out;
}

QList<StudentMatch> StudentMatcher::match(const QStringList& purposes)
{
    QList<QStringList> personal, contracts;
    QSet<QString> allPersonal, allContracts;
    for (const QString& p : purposes) {
        const purpose::Numbers n = purpose::numbers(p);
        personal << n.personal;
        contracts << n.contracts;
        for (const QString& n : personal.last())
            allPersonal.insert(n);
        for (const QString& n : contracts.last())
            allContracts.insert(n);
    }
    // Only students with a study period can pay tuition.
    QHash<QString, QList<int>> byIdid;
    const QHash<QString, QList<int>>& numbers = byIdid;
    for (const QStringList& b : batches(allPersonal)) {
        for (const auto& r : m_c.select(QStringLiteral("SELECT s.idid, s.id_student FROM Student s WHERE s.idid IN (%1) "
                                                       "AND EXISTS (SELECT 1 FROM movement_t m WHERE m.id_student = s.id_student)")
                                            .arg(literals(b)))
                                 .rows) {
            QList<int>& ids = byIdid[r.value(0).toString().trimmed()];
            if (!ids.contains(r.value(1).toInt()))
                ids << r.value(1).toInt();
        }
    }
    QHash<QString, int> byContract;
    for (const QStringList& b : batches(allContracts)) {
        for (const auto& r : m_c.select(QStringLiteral("SELECT contract_no, id_student FROM ZKR_BankContract "
                                                       "WHERE contract_no IN (%1)")
                                            .arg(literals(b)))
                                 .rows)
            byContract.insert(r.value(0).toString().trimmed(), r.value(1).toInt());
    }

    QList<StudentMatch> out;
    out.reserve(purposes.size());
    for (int i = 0; i < purposes.size(); ++i) {
        QList<int> found;
        bool viaIdid = false, viaContract = false;
        for (const QString& n : personal[i])
            for (int id : numbers.value(n)) {
                viaIdid = true;
                if (!found.contains(id))
                    found << id;
            }
        for (const QString& n : contracts[i])
            if (byContract.contains(n)) {
                viaContract = true;
                if (!found.contains(byContract.value(n)))
                    found << byContract.value(n);
            }
        StudentMatch m;
        if (found.size() == 1) {
            m.idStudent = found.first();
            m.rule = viaIdid && viaContract ? QStringLiteral("idid+contract")
                     : viaIdid              ? QStringLiteral("idid")
                                            : QStringLiteral("contract");
        } else if (found.size() > 1) {
            QStringList ids;
            for (int id : found)
                ids << QString::number(id);
            m.note = QStringLiteral("В назначении несколько студентов (коды %1): выберите одного.").arg(ids.join(QStringLiteral(", ")));
        } else if (!personal[i].isEmpty() || !contracts[i].isEmpty()) {
            m.note = QStringLiteral("Студент с номером %1 не найден.")
                         .arg((personal[i] + contracts[i]).join(QStringLiteral(", ")));
        } else {
            m.note = QStringLiteral("В назначении нет личного номера студента или номера договора.");
        }
        out << m;
    }
    return out;
}

QString ImportResult::summary() const
{
    QString s = QStringLiteral("Загружено новых строк: %1 из %2").arg(newLines).arg(fileLines);
    if (knownLines > 0)
        s += QStringLiteral(" (%1 уже были загружены раньше)").arg(knownLines);
    s += QStringLiteral(". Оплат студентов сопоставлено: %1, не сопоставлено: %2; зачислений эквайера: %3.")
             .arg(studentMatched)
             .arg(studentUnmatched)
             .arg(acquirerLines);
    return s;
}

QString BankImport::lineKey(const StatementLine& l, int occurrence)
{
    QString key;
    if (l.cardTransaction)
        key = l.bankRef.isEmpty()
                  ? QStringLiteral("T|%1|%2|%3").arg(l.terminalId, l.bookedAt.toString(Qt::ISODate)).arg(l.amount)
                  : QStringLiteral("T|%1|%2").arg(l.terminalId, l.bankRef);
    else if (!l.bankRef.isEmpty())
        key = QStringLiteral("R|%1|%2").arg(l.account.trimmed(), l.bankRef);
    else
        key = QStringLiteral("L|%1|%2|%3|%4|%5")
                  .arg(l.account.trimmed(), l.valueDate.toString(Qt::ISODate))
                  .arg(l.amount)
                  .arg(l.credit ? QLatin1Char('C') : QLatin1Char('D'))
                  .arg(l.purpose.simplified());
    return sha256(key + QStringLiteral("|%1").arg(occurrence));
}

ImportResult BankImport::runFile(const QString& path, StatementFormat format, const QString& bankName,
                                 const QString& login, const ImportProgress& progress)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw BankError(QStringLiteral("Не удалось открыть файл %1: %2").arg(path, f.errorString()));
    ImportRequest r;
    r.bytes = f.readAll();
    r.fileName = QFileInfo(path).fileName();
    r.format = format;
    r.bankName = bankName;
    r.login = login;
    return run(r, progress);
}

ImportResult BankImport::run(const ImportRequest& request, const ImportProgress& progress)
{
    auto report = [&](int percent, const QString& stage) {
        if (progress)
            progress(percent, stage);
    };
    if (!mayWriteBank(m_c, request.login))
        throw BankError(QStringLiteral("Выписки загружает главный бухгалтер: у пользователя %1 нет этого права.")
                            .arg(request.login));
    if (request.bytes.trimmed().isEmpty())
        throw BankError(QStringLiteral("Файл выписки пуст."));
    StatementFormat format = request.format;
    if (format == StatementFormat::Unknown)
        format = request.bankName.trimmed().isEmpty() ? detectFormat(request.bytes) : StatementFormat::Csv;
    if (format == StatementFormat::Unknown)
        throw BankError(QStringLiteral("Формат файла не распознан: это не camt.053, MT940 и не файл 1С. "
                                       "Для файла CSV укажите банк."));
    if (format == StatementFormat::Csv && request.bankName.trimmed().isEmpty())
        throw BankError(QStringLiteral("Для файла CSV укажите банк: столбцы у каждого банка свои."));

    const QString readStage = QStringLiteral("Чтение файла");
    const Progress parsing = [&](qint64 done, qint64 total) {
        report(total > 0 ? int(done * 40 / total) : 0, readStage);
    };
    report(0, readStage);
    ParsedFile file;
    int layoutAcquirer = 0;
    CsvLayout layout;
    if (format == StatementFormat::Csv) {
        layout = csvLayout(m_c, request.bankName);
        layoutAcquirer = layout.acquirer;
    }
    auto parse = [&](const Progress& progress) {
        switch (format) {
        case StatementFormat::Camt053: return parseCamt053(request.bytes, progress);
        case StatementFormat::Mt940: return parseMt940(request.bytes, progress);
        case StatementFormat::OneC: return parseOneC(request.bytes, progress);
        default: return parseCsv(request.bytes, layout, progress);
        }
    };
    // The file's hash is taken on another core while the file is read.
    std::future<QByteArray> fileHash = std::async(std::launch::async, [&bytes = request.bytes] {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    });
    StudentMatcher matcher(m_c);
    file = parse(parsing);

    ImportResult result;
    result.format = format;
    result.fileLines = file.lineCount();

    // Keys, each occurrence of the same movement in the file counted.
    struct Pending {
        int statement;
        const StatementLine* line;
        QString key;
        int acquirer = 0, kassa = 0;
        bool student = false;
        StudentMatch match;
    };
    QList<Pending> lines;
    QHash<QString, int> seen;
    for (int s = 0; s < file.statements.size(); ++s)
        for (const StatementLine& l : std::as_const(file.statements[s].lines)) {
            const QString base = lineKey(l, 0);
            const int occurrence = seen[base]++;
            lines << Pending{s, &l, occurrence == 0 ? base : lineKey(l, occurrence), 0, 0, false, {}};
        }
    report(45, QStringLiteral("Поиск уже загруженных строк"));
    // Every key holds its account (a card payment's, its terminal): when the
    // bank's tables have no line of any of the file's accounts, none is known.
    QSet<QString> accounts;
    bool cards = false;
    for (const Pending& p : std::as_const(lines)) {
        cards = cards || p.line->cardTransaction || p.line->account.trimmed().isEmpty();
        accounts.insert(p.line->account.trimmed());
    }
    bool mayBeKnown = cards;
    for (auto it = accounts.begin(); it != accounts.end() && !mayBeKnown; ++it)
        mayBeKnown = !m_c.select(m_c.dialect().selectTop(1, QStringLiteral("id_bank_line FROM ZKR_BankLine WHERE account = :a")),
                                 {{QStringLiteral("a"), it->left(34)}})
                           .isEmpty();
    QSet<QString> known;
    if (mayBeKnown) {
        QSet<QString> keys;
        for (const Pending& p : std::as_const(lines))
            keys.insert(p.key);
        for (const QStringList& b : batches(keys)) {
            for (const auto& r : m_c.select(QStringLiteral("SELECT line_key FROM ZKR_BankLine WHERE line_key IN (%1)").arg(literals(b)))
                                     .rows)
                known.insert(r.value(0).toString());
        }
    }
    QList<Pending> fresh;
    for (const Pending& p : std::as_const(lines))
        if (!known.contains(p.key))
            fresh << p;
    result.knownLines = int(lines.size() - fresh.size());
    result.newLines = int(fresh.size());
    if (fresh.isEmpty()) {
        report(100, QStringLiteral("Готово"));
        return result;
    }

    // Acquirers' credits and card payments, and the desks they belong to.
    const QList<Acquirer> acqs = acquirers(m_c);
    QStringList studentPurposes;
    for (Pending& p : fresh) {
        const StatementLine& l = *p.line;
        const Acquirer* a = nullptr;
        for (const Acquirer& x : acqs) {
            if (l.cardTransaction ? (x.id == layoutAcquirer || x.terminals.contains(l.terminalId))
                                  : (l.credit && ((!x.account.isEmpty() && l.counterAccount.trimmed() == x.account)
                                                  || (!x.namePattern.isEmpty()
                                                      && l.counterparty.contains(x.namePattern, Qt::CaseInsensitive))))) {
                a = &x;
                break;
            }
        }
        if (a) {
            p.acquirer = a->id;
            p.kassa = a->terminals.value(l.terminalId);
            if (p.kassa == 0)
                for (auto t = a->terminals.begin(); t != a->terminals.end() && p.kassa == 0; ++t)
                    if (l.purpose.contains(t.key()))
                        p.kassa = t.value();
            if (p.kassa == 0) {
                QSet<int> desks(a->terminals.begin(), a->terminals.end());
                if (desks.size() == 1)
                    p.kassa = *desks.begin();
            }
            ++result.acquirerLines;
        } else if (l.credit && !l.cardTransaction) {
            p.student = true;
            studentPurposes << l.purpose;
        }
    }
    report(50, QStringLiteral("Сопоставление со студентами"));
    const QList<StudentMatch> matches = matcher.match(studentPurposes);
    int m = 0;
    for (Pending& p : fresh)
        if (p.student) {
            p.match = matches[m++];
            ++(p.match.idStudent ? result.studentMatched : result.studentUnmatched);
        }

    report(60, QStringLiteral("Запись в базу"));
    const QString fileSha256 = QString::fromLatin1(fileHash.get());
    const QDateTime now = m_c.clockNow();
    Transaction tx(m_c);
    QHash<int, int> statementId;
    QHash<int, int> newPerStatement;
    for (const Pending& p : std::as_const(fresh))
        ++newPerStatement[p.statement];
    for (const Pending& p : std::as_const(fresh)) {
        if (statementId.contains(p.statement))
            continue;
        const ParsedStatement& s = file.statements[p.statement];
        const int id = int(m_c.insert(
            QStringLiteral("ZKR_BankStatement"),
            {{QStringLiteral("file_format"), formatName(format)},
             {QStringLiteral("bank_name"), textOrNull(s.bankName.isEmpty() ? request.bankName : s.bankName, 100)},
             {QStringLiteral("account"), textOrNull(s.account, 34)},
             {QStringLiteral("statement_ref"), textOrNull(s.ref, 64)},
             {QStringLiteral("date_from"), s.from.isValid() ? QVariant(s.from) : QVariant(QMetaType(QMetaType::QDate))},
             {QStringLiteral("date_to"), s.to.isValid() ? QVariant(s.to) : QVariant(QMetaType(QMetaType::QDate))},
             {QStringLiteral("opening_balance"), s.opening ? QVariant(*s.opening) : QVariant(QMetaType(QMetaType::LongLong))},
             {QStringLiteral("closing_balance"), s.closing ? QVariant(*s.closing) : QVariant(QMetaType(QMetaType::LongLong))},
             {QStringLiteral("file_name"), textOrNull(request.fileName, 255)},
             {QStringLiteral("file_sha256"), fileSha256},
             {QStringLiteral("line_count"), int(s.lines.size())},
             {QStringLiteral("new_lines"), newPerStatement.value(p.statement)},
             {QStringLiteral("imported_by"), textOrNull(request.login, 20)},
             {QStringLiteral("imported_at"), now}},
            QStringLiteral("id_bank_statement")));
        statementId.insert(p.statement, id);
        result.statementIds << id;
    }

    // A line of a bank's statement (not an acquirer's, not a card payment)
    // leaves the acquirer's columns to their defaults: fewer values to bind.
    // On a server the lines go several to a statement, its round trip paid
    // once for them all (SQLite, in process, gains nothing: a statement of
    // several rows keeps a journal of its own).
    static const QStringList plainColumns{
        QStringLiteral("id_bank_statement"), QStringLiteral("line_no"), QStringLiteral("line_key"),
        QStringLiteral("value_date"), QStringLiteral("amount"), QStringLiteral("credit"), QStringLiteral("account"),
        QStringLiteral("counterparty"), QStringLiteral("counter_account"), QStringLiteral("purpose"),
        QStringLiteral("bank_ref"), QStringLiteral("student_state"), QStringLiteral("id_student"),
        QStringLiteral("match_rule"), QStringLiteral("match_note")};
    static const QStringList acquirerColumns{QStringLiteral("booked_at"), QStringLiteral("card_transaction"),
                                             QStringLiteral("terminal_id"), QStringLiteral("fee"),
                                             QStringLiteral("id_bank_acquirer"), QStringLiteral("id_kassa")};
    auto plain = [](const Pending& p) {
        const StatementLine& l = *p.line;
        return !l.bookedAt.isValid() && !l.cardTransaction && l.terminalId.isEmpty() && !l.fee && p.acquirer == 0
               && p.kassa == 0;
    };
    const int rowsPerInsert = m_c.dialect().behaviour().rowsPerInsert;
    // Each statement's parameters are one map whose values are put in place
    // line by line, named in the statement's order so that binding meets
    // them in step.
    struct Insert {
        QString sql;
        QVariantMap params;
        QList<QVariantMap::iterator> cells;
    };
    QHash<int, Insert> inserts;   // rows * 2 + full
    auto insertFor = [&](int rows, bool full) -> Insert& {
        Insert& in = inserts[rows * 2 + (full ? 1 : 0)];
        if (!in.sql.isEmpty())
            return in;
        const QStringList columns = full ? plainColumns + acquirerColumns : plainColumns;
        QStringList tuples;
        for (int r = 0; r < rows; ++r) {
            QStringList placeholders;
            for (int k = 0; k < columns.size(); ++k) {
                const QString name = QStringLiteral("v%1").arg(r * columns.size() + k, 4, 10, QLatin1Char('0'));
                placeholders << QLatin1Char(':') + name;
                in.params.insert(name, QVariant());
            }
            tuples << QLatin1Char('(') + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        for (auto it = in.params.begin(); it != in.params.end(); ++it)
            in.cells << it;
        in.sql = QStringLiteral("INSERT INTO ZKR_BankLine (%1) VALUES %2")
                     .arg(columns.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")));
        return in;
    };
    const QVariant nullInt(QMetaType(QMetaType::Int));
    const QVariant nullText(QMetaType(QMetaType::QString));
    const QVariant nullLong(QMetaType(QMetaType::LongLong));
    const QVariant nullStamp(QMetaType(QMetaType::QDateTime));
    const QString matchedText = QStringLiteral("matched"), unmatchedText = QStringLiteral("unmatched");
    // A year's lines fall on a few hundred days: each day as the server
    // takes it is made once.
    QHash<QDate, QVariant> days;
    auto dayValue = [&](const QDate& d) -> const QVariant& {
        auto it = days.find(d);
        if (it == days.end())
            it = days.insert(d, m_c.dialect().bindValue(QVariant(d)));
        return *it;
    };
    qsizetype done = 0;
    for (qsizetype from = 0; from < fresh.size(); from += rowsPerInsert) {
        const qsizetype to = std::min<qsizetype>(from + rowsPerInsert, fresh.size());
        bool full = false;
        for (qsizetype i = from; i < to && !full; ++i)
            full = !plain(fresh[i]);
        Insert& in = insertFor(int(to - from), full);
        auto cell = in.cells.begin();
        auto put = [&](const QVariant& v) { (cell++)->value() = v; };
        for (qsizetype i = from; i < to; ++i) {
            const Pending& p = fresh[i];
            const StatementLine& l = *p.line;
            put(statementId.value(p.statement));
            put(l.lineNo);
            put(p.key);
            put(dayValue(l.valueDate));
            put(l.amount);
            put(l.credit ? 1 : 0);
            put(textOrNull(l.account, 34));
            put(textOrNull(l.counterparty, 200));
            put(textOrNull(l.counterAccount, 34));
            put(textOrNull(l.purpose, 500));
            put(textOrNull(l.bankRef, 64));
            put(p.student ? QVariant(p.match.idStudent ? matchedText : unmatchedText) : nullText);
            put(p.match.idStudent ? QVariant(p.match.idStudent) : nullInt);
            put(textOrNull(p.match.rule, 20));
            put(textOrNull(p.match.note, 200));
            if (full) {
                put(l.bookedAt.isValid() ? QVariant(l.bookedAt) : nullStamp);
                put(l.cardTransaction ? 1 : 0);
                put(textOrNull(l.terminalId, 20));
                put(l.fee ? QVariant(*l.fee) : nullLong);
                put(p.acquirer ? QVariant(p.acquirer) : nullInt);
                put(p.kassa ? QVariant(p.kassa) : nullInt);
            }
        }
        m_c.exec(in.sql, in.params);
        if (to / 500 != done / 500)
            report(60 + int(qint64(to) * 39 / fresh.size()), QStringLiteral("Запись в базу"));
        done = to;
    }
    tx.commit();
    report(100, QStringLiteral("Готово"));
    return result;
}

QList<StoredStatement> storedStatements(Connection& c)
{
    QList<StoredStatement> out;
    for (const auto& r : c.select(QStringLiteral("SELECT id_bank_statement, file_format, bank_name, account, statement_ref, "
                                                 "file_name, imported_by, date_from, date_to, imported_at, line_count, "
                                                 "new_lines FROM ZKR_BankStatement ORDER BY id_bank_statement DESC"))
                             .rows) {
        StoredStatement s;
        s.id = r.value(0).toInt();
        s.format = r.value(1).toString().trimmed();
        s.bankName = r.value(2).toString().trimmed();
        s.account = r.value(3).toString().trimmed();
        s.ref = r.value(4).toString().trimmed();
        s.fileName = r.value(5).toString().trimmed();
        s.importedBy = r.value(6).toString().trimmed();
        s.from = dateTimeValue(r.value(7)).date();
        s.to = dateTimeValue(r.value(8)).date();
        s.importedAt = dateTimeValue(r.value(9));
        s.lineCount = r.value(10).toInt();
        s.newLines = r.value(11).toInt();
        out << s;
    }
    return out;
}

QList<StoredLine> storedLines(Connection& c, int statement)
{
    QVariantMap p;
    QString where;
    if (statement > 0) {
        where = QStringLiteral(" WHERE l.id_bank_statement = :s");
        p.insert(QStringLiteral("s"), statement);
    }
    const ResultSet rs = c.select(
        QStringLiteral("SELECT l.id_bank_line, l.line_no, l.value_date, l.amount, l.credit, l.counterparty, l.purpose, "
                       "l.bank_ref, l.student_state, f.s_fio, l.id_bank_acquirer, k.name, "
                       "(SELECT COUNT(*) FROM ZKR_BankReconcile r WHERE r.id_bank_line = l.id_bank_line), l.card_transaction "
                       "FROM ZKR_BankLine l LEFT JOIN s_fio f ON f.id_student = l.id_student "
                       "LEFT JOIN Kassa k ON k.id_kassa = l.id_kassa%1 ORDER BY l.id_bank_statement, l.line_no, l.id_bank_line")
            .arg(where),
        p);
    QList<StoredLine> out;
    out.reserve(rs.rows.size());
    for (const auto& r : rs.rows) {
        StoredLine l;
        l.id = r.value(0).toInt();
        l.lineNo = r.value(1).toInt();
        l.valueDate = dateTimeValue(r.value(2)).date();
        l.amount = r.value(3).toLongLong();
        l.credit = r.value(4).toInt() == 1;
        l.counterparty = r.value(5).toString().trimmed();
        l.purpose = r.value(6).toString().trimmed();
        l.bankRef = r.value(7).toString().trimmed();
        const QString state = r.value(8).toString().trimmed();
        const QString student = r.value(9).toString().trimmed();
        if (!r.value(10).isNull()) {
            const QString desk = r.value(11).toString().trimmed();
            l.state = QStringLiteral("%1, %2: %3")
                          .arg(r.value(13).toInt() == 1 ? QStringLiteral("операция по карте") : QStringLiteral("эквайер"),
                               desk.isEmpty() ? QStringLiteral("касса не определена") : desk,
                               r.value(12).toInt() > 0 ? QStringLiteral("сверено") : QStringLiteral("не сверено"));
        } else if (state == QLatin1String("matched")) {
            l.state = QStringLiteral("сопоставлено: ") + student;
        } else if (state == QLatin1String("unmatched")) {
            l.state = QStringLiteral("не сопоставлено");
        } else if (state == QLatin1String("posted")) {
            l.state = QStringLiteral("проведено: ") + student;
        } else if (state == QLatin1String("skipped")) {
            l.state = QStringLiteral("не оплата студента");
        } else {
            l.state = l.credit ? QString() : QStringLiteral("списание");
        }
        out << l;
    }
    return out;
}
