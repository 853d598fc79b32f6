/*
 * Makes the text of an order's QR code, checks such a text against the database, logs prints and
 * draws the symbol. The text is put together here on SQLite and asked from a server function
 * elsewhere. Checking uses the parts of a scanned text only to find candidate rows, then makes the
 * text of each again and compares. Stamping joins the steps: it makes the text, draws it, logs the
 * print and marks copies. The print source is kept in file-level variables that scoped objects set
 * and put back.
 */
#include "OrderProof.h"

#include "Clock.h"
#include "Connection.h"
#include "Report.h"
#include "SettingsFile.h"
#include "SqlDialect.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QPainter>
#include <QSettings>
#include <qrencode.h>

#include <cstring>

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

// On SQLite the text is made here from the same table the server function
// reads elsewhere; both must give the same characters.
QString localProofText(Connection& con, OrderKind kind, qint64 id)
{
    const ResultSet key = con.select(QStringLiteral("SELECT institution, secret FROM ZKR_OrderKey WHERE id_order_key = 1"));
    const ResultSet row = con.select(QStringLiteral("SELECT id_kassa, p104, p104_1, p103, p102 FROM %1 WHERE %2 = :id")
                                         .arg(table(kind), keyColumn(kind)),
                                     {{QStringLiteral("id"), id}});
    if (key.isEmpty() || row.isEmpty())
        return {};
    const QString extra = row.value(0, 2).toString().trimmed();
    // An extra number wins over the plain one; one of blanks alone counts as missing.
    const QString number = extra.isEmpty() ? row.value(0, 1).toString() : extra;
    QDateTime when = row.value(0, 3).toDateTime();
    // For a value that does not convert directly, the first 19 characters are read, the length of
    // the pattern, so a fraction of a second is dropped.
    if (!when.isValid())
        when = QDateTime::fromString(row.value(0, 3).toString().left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The order and format of the parts decide the code, so a change here makes papers already
    // printed differ from what their rows now give. The amount has two decimals: 1500.5 becomes
    // 1500.50.
    const QString payload = QStringList{QStringLiteral("ZKR"), key.value(0, 0).toString(),
                                        QString::number(row.value(0, 0).toLongLong()), QString::fromLatin1(kindLetter(kind)),
                                        number, when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                                        QString::number(row.value(0, 4).toDouble(), 'f', 2)}
                                .join(QLatin1Char('|'));
    const QByteArray mac = QMessageAuthenticationCode::hash(payload.toUtf8(), key.value(0, 1).toString().toUtf8(),
                                                            QCryptographicHash::Sha256);
    return payload + QLatin1Char('|') + QString::fromLatin1(mac.toHex().left(12));
}

bool s_hasSource = false;
PrintSource s_source = PrintSource::Window;

} // namespace

QString orderProofText(Connection& con, OrderKind kind, qint64 id)
{
    if (con.dialect().backend() == Backend::SQLite)
        return localProofText(con, kind, id);
    // The secret stays on the server: a function with the owner's rights
    // makes the text from the stored row.
    const QString schema = con.dialect().backend() == Backend::SqlServer ? QStringLiteral("dbo.") : QString();
    return con.scalar(QStringLiteral("SELECT %1zkr_order_text(:k, :id)").arg(schema),
                      {{QStringLiteral("k"), QString::fromLatin1(kindLetter(kind))}, {QStringLiteral("id"), id}})
        .toString();
}

Verification verifyOrderText(Connection& con, const QString& text)
{
    const QStringList f = text.trimmed().split(QLatin1Char('|'));
    bool deskOk = false;
    // QStringList::value gives an empty string for a missing part, so this may run before the size
    // check; f[0] and f[3] are reached only once the size is known to be 8.
    const qint64 desk = f.value(2).toLongLong(&deskOk);
    if (f.size() != 8 || f[0] != QLatin1String("ZKR") || !deskOk || (f[3] != QLatin1String("P") && f[3] != QLatin1String("R")))
        return {Verdict::Unknown, QStringLiteral("Это не код кассового ордера ZKR.")};
    const OrderKind kind = f[3] == QLatin1String("P") ? OrderKind::Receipt : OrderKind::Expense;
    const QString what = kind == OrderKind::Receipt ? QStringLiteral("Приходный кассовый ордер")
                                                    : QStringLiteral("Расходный кассовый ордер");
    // The orders of that desk and direction under that number; the number
    // may be the extra one.
    bool numeric = false;
    const qint64 n = f[4].toLongLong(&numeric);
    // p104 is compared only when the text is a whole number. One such as 15-A is looked up in
    // p104_1 alone, so the 0 of a failed parse matches no row.
    const ResultSet rows = con.select(
        QStringLiteral("SELECT %1 FROM %2 WHERE id_kassa = :desk AND (p104_1 = :text%3)")
            .arg(keyColumn(kind), table(kind), numeric ? QStringLiteral(" OR p104 = :n") : QString()),
        numeric ? QVariantMap{{QStringLiteral("desk"), desk}, {QStringLiteral("text"), f[4]}, {QStringLiteral("n"), n}}
                : QVariantMap{{QStringLiteral("desk"), desk}, {QStringLiteral("text"), f[4]}});
    bool seen = false;
    for (const QVariantList& r : rows.rows) {
        // The candidate's text is made again from its row, code included, so one comparison covers
        // the desk, number, time, amount and code together.
        const QString stored = orderProofText(con, kind, r.value(0).toLongLong());
        if (stored.isEmpty())
            continue;
        const QStringList s = stored.split(QLatin1Char('|'));
        if (s.value(1) != f[1])
            continue; // another institution's order
        if (stored == text.trimmed())
            return {Verdict::Genuine, QStringLiteral("%1 № %2 от %3 на сумму %4 подлинный: он есть в базе с этими данными.")
                                          .arg(what, f[4], f[5], f[6])};
        // The search goes on after a mismatch, since several orders may bear this number and a
        // later one may match exactly.
        seen = true;
    }
    if (seen)
        return {Verdict::Altered, QStringLiteral("%1 № %2 есть в базе, но данные на бумаге не совпадают с записанными: "
                                                 "ордер изменён или код подделан.")
                                      .arg(what, f[4])};
    return {Verdict::Unknown, QStringLiteral("%1 № %2 кассы %3 в базе не найден.").arg(what, f[4], f[2])};
}

int logOrderPrint(Connection& con, OrderKind kind, qint64 id, PrintSource source, const QString& login,
                  const QDateTime& at)
{
    const QVariantMap key{{QStringLiteral("k"), QString::fromLatin1(kindLetter(kind))}, {QStringLiteral("id"), id}};
    // Counted before the insert below, so the number of earlier prints is the copy number: no rows
    // give 0, two rows give 2. Counting afterwards would make the original copy 1.
    const int copy = con.scalar(QStringLiteral("SELECT COUNT(*) FROM ZKR_OrderPrint WHERE kind = :k AND id_order = :id"), key)
                         .toInt();
    QVariantMap row = key;
    row.insert(QStringLiteral("copy"), copy);
    row.insert(QStringLiteral("source"), QString::fromLatin1(sourceName(source)));
    row.insert(QStringLiteral("by"), login.left(20));
    row.insert(QStringLiteral("at"), at);
    con.exec(QStringLiteral("INSERT INTO ZKR_OrderPrint (kind, id_order, copy_no, source, printed_by, printed_at) "
                            "VALUES (:k, :id, :copy, :source, :by, :at)"),
             row);
    return copy;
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

int stampOrder(Connection& con, OrderKind kind, qint64 id, PrintSource fallback, const QString& login,
               std::initializer_list<ReportElement*> codes, std::initializer_list<ReportElement*> marks)
{
    // Cleared first, because the elements may still hold the mark of an earlier print and an
    // original sets none below.
    for (ReportElement* m : marks)
        m->setText(QString());
    const QString text = orderProofText(con, kind, id);
    const QImage image = qrCodeImage(text);
    for (ReportElement* c : codes)
        c->setImage(image);
    // The print is logged whether or not a code could be drawn, and the number that comes back
    // decides about the mark.
    const int copy = logOrderPrint(con, kind, id, ScopedPrintSource::current(fallback), login, Clock::instance().now());
    if (copy > 0 && copyMarksEnabled())
        for (ReportElement* m : marks)
            m->setText(copyMarkText(copy));
    return copy;
}
