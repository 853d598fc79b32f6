#include "OrderProof.h"

#include "Clock.h"
#include "Connection.h"
#include "ErrorGuard.h"
#include "Report.h"
#include "ServerProcedures.h"
#include "SettingsFile.h"
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPainter>
#include <QSettings>
#include <qrencode.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// The letter is both a part of the QR text and half of the print log's key, so changing it would
// cut orders off from their printed codes and their copy counts.
const char* kindLetter(OrderKind k) { return k == OrderKind::Receipt ? "P" : "R"; }

QString table(OrderKind k) { return k == OrderKind::Receipt ? QStringLiteral("payment") : QStringLiteral("Expense"); }
QString keyColumn(OrderKind k) { return k == OrderKind::Receipt ? QStringLiteral("id_payment") : QStringLiteral("id_expense"); }

const char* sourceName(PrintSource s)
{
    switch (s) {
    case PrintSource::Window: return "window";
    case PrintSource::Journal: return "journal";
    case PrintSource::ReportTool: return "zkr-report";
    }
    return "window";
}

// What a code states about its order: desk, number, time and amount as the
// text gives them.
struct Stated {
    QString desk, number, when;
    double amount = 0;
};

Stated stated(const QStringList& f) { return {f.value(2), f.value(4), f.value(5), f.value(6).toDouble()}; }

// The same fields of the stored row, as the server's zkr_order_text writes
// them; nothing when the row is gone.
std::optional<Stated> storedOrder(Connection& con, OrderKind kind, qint64 id)
{
    const ResultSet row = con.select(QStringLiteral("SELECT id_kassa, p104, p104_1, p103, p102 FROM %1 WHERE %2 = :id")
                                         .arg(table(kind), keyColumn(kind)),
                                     {{QStringLiteral("id"), id}});
    if (row.isEmpty())
        return std::nullopt;
    const QString extra = row.value(0, 2).toString().trimmed();
    QDateTime when = row.value(0, 3).toDateTime();
    if (!when.isValid())
        when = QDateTime::fromString(row.value(0, 3).toString().left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return Stated{QString::number(row.value(0, 0).toLongLong()), extra.isEmpty() ? row.value(0, 1).toString() : extra,
                  when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), row.value(0, 4).toDouble()};
}

QString amountText(double v) { return QString::number(v, 'f', 2); }

// On SQLite the text is made here from the same table the server function
// reads elsewhere; both must give the same characters.
QString localProofText(Connection& con, OrderKind kind, qint64 id)
{
    const ResultSet key = con.select(QStringLiteral("SELECT institution, secret FROM ZKR_OrderKey WHERE id_order_key = 1"));
    const std::optional<Stated> row = storedOrder(con, kind, id);
    if (key.isEmpty() || !row)
        return {};
    const QString payload = QStringList{QStringLiteral("ZKR"), key.value(0, 0).toString(), row->desk,
                                        QString::fromLatin1(kindLetter(kind)), row->number, row->when,
                                        amountText(row->amount)}
                                .join(QLatin1Char('|'));
    const QByteArray mac = QMessageAuthenticationCode::hash(payload.toUtf8(), key.value(0, 1).toString().toUtf8(),
                                                            QCryptographicHash::Sha256);
    return payload + QLatin1Char('|') + QString::fromLatin1(mac.toHex().left(12));
}

QVariantMap orderKey(OrderKind kind, qint64 id)
{
    return {{QStringLiteral("k"), QString::fromLatin1(kindLetter(kind))}, {QStringLiteral("id"), id}};
}

// SQLite: the server function's steps on the client, in one transaction.
OrderPrint recordLocally(Connection& con, OrderKind kind, qint64 id, PrintSource source, const QString& login,
                         const QDateTime& at)
{
    Transaction tx(con);
    OrderPrint print;
    print.text = localProofText(con, kind, id);
    if (print.text.isEmpty())
        throw DbError(QStringLiteral("Ордер не найден в базе: печатать нечего"));
    print.copy = printedCopies(con, kind, id);
    QVariantMap row = orderKey(kind, id);
    row.insert(QStringLiteral("copy"), print.copy);
    row.insert(QStringLiteral("source"), QString::fromLatin1(sourceName(source)));
    row.insert(QStringLiteral("by"), login.left(20));
    row.insert(QStringLiteral("at"), at);
    row.insert(QStringLiteral("text"), print.text);
    con.exec(QStringLiteral("INSERT INTO ZKR_OrderPrint (kind, id_order, copy_no, source, printed_by, printed_at, order_text) "
                            "VALUES (:k, :id, :copy, :source, :by, :at, :text)"),
             row);
    tx.commit();
    return print;
}

// "21 000,00": how the person checking reads an amount.
QString moneyText(double v)
{
    QString whole = QString::number(std::abs(v), 'f', 2);
    const QString cents = whole.right(2);
    whole.chop(3);
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3)
        whole.insert(i, QLatin1Char(' '));
    return (v < 0 ? QStringLiteral("-") : QString()) + whole + QLatin1Char(',') + cents;
}

QString dateText(const QString& when)
{
    return QDateTime::fromString(when, QStringLiteral("yyyy-MM-dd hh:mm:ss")).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// The answer for an order whose row is no longer what its first print showed.
QString changedText(const QString& what, const QString& number, const Stated& printed, const std::optional<Stated>& now)
{
    if (!now)
        return QStringLiteral("%1 № %2 был напечатан на сумму %3, но в базе его больше нет: ордер удалён после печати.")
            .arg(what, number, moneyText(printed.amount));
    QString text = QStringLiteral("%1 № %2 изменён после печати: напечатан на сумму %3, в базе сумма %4.")
                       .arg(what, number, moneyText(printed.amount), moneyText(now->amount));
    if (now->number != printed.number)
        text += QStringLiteral(" Номер при печати %1, в базе %2.").arg(printed.number, now->number);
    if (now->when != printed.when)
        text += QStringLiteral(" Дата при печати %1, в базе %2.").arg(dateText(printed.when), dateText(now->when));
    if (now->desk != printed.desk)
        text += QStringLiteral(" Касса при печати %1, в базе %2.").arg(printed.desk, now->desk);
    return text;
}

bool s_hasSource = false;
PrintSource s_source = PrintSource::Window;

} // namespace

OrderPrint recordOrderPrint(Connection& con, OrderKind kind, qint64 id, PrintSource source, const QString& login,
                            const QDateTime& at)
{
    const QString sql = con.procedures().orderPrintSql();
    if (sql.isEmpty())
        return recordLocally(con, kind, id, source, login, at);
    // The secret stays on the server: its function signs the row it reads
    // and keeps the text it hands back.
    const ResultSet r = con.call(sql, {{QStringLiteral("kind"), QString::fromLatin1(kindLetter(kind))},
                                       {QStringLiteral("id"), id},
                                       {QStringLiteral("source"), QString::fromLatin1(sourceName(source))},
                                       {QStringLiteral("login"), login.left(20)}});
    if (r.isEmpty() || r.value(0, 1).toString().isEmpty())
        throw DbError(QStringLiteral("Сервер не записал печать ордера."), sql);
    return {r.value(0, 0).toInt(), r.value(0, 1).toString()};
}

int printedCopies(Connection& con, OrderKind kind, qint64 id)
{
    return con.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_OrderPrint WHERE kind = :k AND id_order = :id"),
                      orderKey(kind, id))
        .toInt();
}

Verification verifyOrderText(Connection& con, const QString& scanned)
{
    const QString text = scanned.trimmed();
    const QStringList f = text.split(QLatin1Char('|'));
    bool deskOk = false;
    const qint64 desk = f.value(2).toLongLong(&deskOk);
    if (f.size() != 8 || f[0] != QLatin1String("ZKR") || !deskOk || (f[3] != QLatin1String("P") && f[3] != QLatin1String("R")))
        return {Verdict::Unknown, QStringLiteral("Это не код кассового ордера ZKR.")};
    const OrderKind kind = f[3] == QLatin1String("P") ? OrderKind::Receipt : OrderKind::Expense;
    const QString what = kind == OrderKind::Receipt ? QStringLiteral("Приходный кассовый ордер")
                                                    : QStringLiteral("Расходный кассовый ордер");

    // A print that carried this very text names its order, whatever the
    // row says now; the paper is held against the order's first print.
    const ResultSet carried = con.select(
        QStringLiteral("SELECT id_order FROM ZKR_OrderPrint WHERE order_text = :t AND kind = :k"),
        {{QStringLiteral("t"), text}, {QStringLiteral("k"), f[3]}});
    if (!carried.isEmpty()) {
        const qint64 id = carried.value(0, 0).toLongLong();
        const QString first = con.scalar(con.dialect().selectTop(
                                             1, QStringLiteral("order_text FROM ZKR_OrderPrint WHERE kind = :k AND "
                                                               "id_order = :id ORDER BY copy_no")),
                                         orderKey(kind, id))
                                  .toString();
        const Stated printed = stated(first.split(QLatin1Char('|')));
        const std::optional<Stated> now = storedOrder(con, kind, id);
        // Amounts within half a tyiyn: the server rounds a decimal, we a double.
        if (!now || now->desk != printed.desk || now->number != printed.number || now->when != printed.when
            || std::abs(now->amount - printed.amount) >= 0.005)
            return {Verdict::ChangedAfterPrint, changedText(what, f[4], printed, now)};
        if (text == first)
            return {Verdict::Genuine, QStringLiteral("%1 № %2 от %3 на сумму %4 подлинный: он есть в базе с этими данными.")
                                          .arg(what, f[4], dateText(printed.when), moneyText(printed.amount))};
    }

    // No print carried it (changed on paper, a forged code), or a copy
    // printed while the row said something else than it says again now.
    bool numeric = false;
    const qint64 n = f[4].toLongLong(&numeric);
    const ResultSet rows = con.select(
        QStringLiteral("SELECT %1 FROM %2 WHERE id_kassa = :desk AND (p104_1 = :text%3)")
            .arg(keyColumn(kind), table(kind), numeric ? QStringLiteral(" OR p104 = :n") : QString()),
        numeric ? QVariantMap{{QStringLiteral("desk"), desk}, {QStringLiteral("text"), f[4]}, {QStringLiteral("n"), n}}
                : QVariantMap{{QStringLiteral("desk"), desk}, {QStringLiteral("text"), f[4]}});
    const QString institution =
        con.scalar(QStringLiteral("SELECT institution FROM ZKR_OrderKey WHERE id_order_key = 1")).toString();
    if ((!rows.isEmpty() && f[1] == institution) || !carried.isEmpty())
        return {Verdict::Altered, QStringLiteral("%1 № %2 есть в базе, но данные на бумаге не совпадают с записанными: "
                                                 "ордер изменён или код подделан.")
                                      .arg(what, f[4])};
    return {Verdict::Unknown, QStringLiteral("%1 № %2 кассы %3 в базе не найден.").arg(what, f[4], f[2])};
}

// Both the flag and the value from before are kept, so scopes may nest: when the inner one ends,
// the outer source is back. They have to end in the reverse order of their creation.
ScopedPrintSource::ScopedPrintSource(PrintSource source) : m_had(s_hasSource), m_previous(s_source)
{
    s_hasSource = true;
    s_source = source;
}

ScopedPrintSource::~ScopedPrintSource()
{
    s_hasSource = m_had;
    s_source = m_previous;
}

PrintSource ScopedPrintSource::current(PrintSource fallback) { return s_hasSource ? s_source : fallback; }

bool copyMarksEnabled()
{
    try {
        return WorkstationSettings::read(SettingsFile::resolvePath(QCoreApplication::arguments())).markCopies;
    } catch (...) {
        // Any exception while the settings are found or read leaves the setting's default, so a
        // bad settings file does not stop an order from being stamped.
        return WorkstationSettings{}.markCopies;
    }
}

QString copyMarkText(int copy) { return QStringLiteral("КОПИЯ %1").arg(copy); }

QImage qrCodeImage(const QString& text, int pixelsPerModule)
{
    // The library gets UTF-8 bytes and version 0, which lets it pick the smallest symbol that
    // holds them. For an empty or too long text it returns null, and the caller gets a null image.
    const QByteArray bytes = text.toUtf8();
    // Level L keeps the symbol small enough for the head band's corner.
    QRcode* code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_L);
    if (!code)
        return {};
    // Blank modules on each side of the symbol: 25 modules at 8 pixels make an image (25 + 8) * 8
    // = 264 pixels wide.
    constexpr int quiet = 4;
    const int side = (code->width + 2 * quiet) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Mono);
    image.fill(1);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
    // One scan line per module row, copied down the module's height: pixel
    // by pixel this was most of the order window's making.
    const qsizetype lineBytes = image.bytesPerLine();
    for (int y = 0; y < code->width; ++y) {
        uchar* first = image.scanLine((y + quiet) * pixelsPerModule);
        // Bit 0 of a module's byte is set for black. Format_Mono keeps the leftmost pixel in the
        // highest bit, so pixel 10 is in byte 1 under the mask 0x80 >> 2 = 0x20; clearing that bit
        // turns white, index 1, into black, index 0.
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int px = (x + quiet) * pixelsPerModule, end = px + pixelsPerModule; px < end; ++px)
                    first[px >> 3] &= uchar(~(0x80 >> (px & 7)));
        for (int dy = 1; dy < pixelsPerModule; ++dy)
            std::memcpy(image.scanLine((y + quiet) * pixelsPerModule + dy), first, size_t(lineBytes));
    }
    QRcode_free(code);
    return image;
}

void prepareOrderOutput(Report& report, Connection& con, OrderKind kind, qint64 id, PrintSource fallback,
                        const QString& login, std::initializer_list<ReportElement*> codes,
                        std::initializer_list<ReportElement*> marks)
{
    const PrintSource source = ScopedPrintSource::current(fallback);
    const std::vector<ReportElement*> codeElements(codes), markElements(marks);
    const bool marking = copyMarksEnabled();
    auto putMarks = [markElements, marking](int copy) {
        for (ReportElement* m : markElements)
            m->setText(copy > 0 && marking ? copyMarkText(copy) : QString());
    };
    // Set before anything can fail: whatever the preview shows, a page
    // that goes out is recorded.
    report.setOutputHook([&con, kind, id, source, login, codeElements, putMarks](const std::function<bool()>& write) {
        bool written = false;
        guard([&] {
            Transaction tx(con);
            const OrderPrint print = recordOrderPrint(con, kind, id, source, login, Clock::instance().now());
            const QImage image = qrCodeImage(print.text);
            for (ReportElement* c : codeElements)
                c->setImage(image);
            putMarks(print.copy);
            if (!write())
                return; // nothing went out: the print is not recorded
            tx.commit();
            written = true;
        });
        return written;
    });
    for (ReportElement* c : codeElements)
        c->setImage(QImage());
    putMarks(0); // no stale mark when the count fails
    putMarks(printedCopies(con, kind, id));
}
