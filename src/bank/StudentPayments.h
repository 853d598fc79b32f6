#pragma once
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

class Connection;

// A student's bank or QR payment as a statement brought it, waiting to be
// confirmed or resolved, or posted.
struct BankPayment {
    int idLine = 0;
    QDate valueDate;
    qint64 amount = 0;             // tyiyn
    QString counterparty, purpose, bankRef;
    QString state;                 // unmatched, matched, posted, skipped
    int idStudent = 0;
    QString student;               // the name with birth date and code, as s_fio has it
    QString idid;
    QString rule, note;
    int idPayment = 0;
    QString postedBy;
    QDateTime postedAt;
};

// Where a confirmed payment goes: the student's study period of the
// payment's academic year (else the nearest before, else the latest), the
// desk that serves the faculty and its tuition target.
struct BankPosting {
    int kassa = 0, faculty = 0, year = 0, speciality = 0, rate = 0, group = 0, uslug = 0, vOpl = 0;
};

// Students' payments from the bank: the list to resolve, matching by hand,
// and the confirmation that turns a line into a payment of the bank kind
// ("Банковский перевод", no cash order, so never on the cash sheet) with
// the bank's reference kept by its line: a line is posted once, however
// often its statement comes again. Refusals throw BankError.
class StudentPayments {
public:
    explicit StudentPayments(Connection& c) : m_c(c) {}

    // Lines that wait: matched (to confirm) and unmatched (to resolve), oldest first.
    QList<BankPayment> pending();
    // The bank payments posted for a student, oldest first.
    QList<BankPayment> posted(int idStudent);
    BankPayment line(int idLine);

    // A line given its student by hand (a senior; any cashier on SQLite).
    void assign(int idLine, int idStudent, const QString& login);
    // A line that is no student's payment leaves the list, with the reason.
    void skip(int idLine, const QString& reason, const QString& login);
    // Posts a matched line; returns the payment's key.
    int confirm(int idLine, const QString& login);

    BankPosting postingFor(int idStudent, const QDate& valueDate);
    // The kind of payment bank lines become; throws when the database lacks it.
    int bankPayType();

private:
    void requireSenior(const QString& login);
    Connection& m_c;
};
