#pragma once
#include <QDate>
#include <QString>
#include <QVector>

class DemoSink;

// The demo university's cashiers. SQL logins are the PostgreSQL roles zkr-demo
// creates; their SQL passwords are the roles' passwords.
struct DemoCashier {
    int id;
    QString login;
    QString password;
    QString sqlLogin;
    QString sqlPassword;
    int kassa;
    bool canTerminal;
    bool visible;
    int daysSinceChange; // password age when the demo is made
    bool senior = false; // the chief accountant: reopens closed days, posts nothing in the demo
};
const QVector<DemoCashier>& demoCashiers();

// The technical login of the settings file; on PostgreSQL the role that may
// only run get_user.
QString demoTechLogin();
QString demoTechPassword();

// A payment taken by card at a desk's terminal (payment type 5).
struct DemoTerminalPayment {
    int kassa;
    QDateTime at;
    double amount;
};

// A current contract student who may pay by bank transfer or QR.
struct DemoBankPayer {
    int id;
    QString idid;
    QString contract;    // as ZKR_BankContract keeps it
    QString surname;
};

// The acquirer, its terminals and the bank layouts the demo's statement
// files are written for (zkr-demo's bank folder).
QString demoAcquirerName();
QString demoAcquirerAccount();
double demoAcquirerFeeRate();
QString demoTerminalOf(int kassa);
QString demoBankCsvName();
QString demoAcquirerCsvName();

struct DemoStats {
    qint64 students = 0;
    qint64 payments = 0;
    qint64 expenses = 0;
    qint64 movements = 0;
    QVector<DemoTerminalPayment> terminal;
    QVector<DemoBankPayer> bankPayers;
};

// Writes the whole demo university into sink. scale 0 = the small demo;
// scale N = about N x 200,000 students and at least N x 2,000,000 payments.
// today anchors the data (the current academic year); authToday the password
// ages, so the demo logins keep working whenever the demo is made.
DemoStats generateDemo(DemoSink& sink, double scale, const QDate& today, const QDate& authToday);
