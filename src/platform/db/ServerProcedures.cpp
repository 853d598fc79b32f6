#include "ServerProceduresImpl.h"

#include "Connection.h"

#include <QHash>

namespace serverprocs {

// Quotes come off before the test for NULL, so a quoted 'NULL' is null too, as is blank text;
// 'ab12' in quotes gives AB12.
QVariant newDigestArgument(const QVariant& v)
{
    if (v.isNull())
        return QVariant(QMetaType::fromType<QString>());
    QString s = v.toString().trimmed();
    // The length test keeps a lone quote from counting as both opening and closing.
    if (s.size() >= 2 && s.startsWith(QLatin1Char('\'')) && s.endsWith(QLatin1Char('\'')))
        s = s.mid(1, s.size() - 2);
    if (s.isEmpty() || s.compare(QLatin1String("NULL"), Qt::CaseInsensitive) == 0)
        return QVariant(QMetaType::fromType<QString>());
    return s.toUpper();
}

} // namespace serverprocs

QVariantMap getUserParams(const QVariantList& args)
{
    QVariantMap p;
    for (int i = 0; i < 9; ++i) {
        // value() gives an invalid variant past the end of the list, so missing arguments are sent
        // as null text.
        QVariant v = args.value(i);
        if (i == 2)
            v = serverprocs::newDigestArgument(v);
        else
            v = v.isNull() ? QVariant(QString()) : QVariant(v.toString());
        p.insert(QStringLiteral("a%1").arg(i + 1), v);
    }
    return p;
}

QVariantList getUserAnswer(const ResultSet& r)
{
    if (r.isEmpty())
        throw DbError(QStringLiteral("GET_USER: нет ответа сервера"));
    QVariantList row = r.rows.first();
    // Short rows are padded and long ones cut, so callers can index columns 0 to 5 without
    // checking.
    while (row.size() < 6)
        row.append(QVariant());
    return row.mid(0, 6);
}

namespace clientprocs {

namespace {
QHash<QString, Procedure>& defined()
{
    // Built on first use, so define() works even during static initialisation.
    static QHash<QString, Procedure> procedures;
    return procedures;
}
} // namespace

// Defining a name again replaces its earlier procedure.
void define(const QString& name, Procedure procedure)
{
    if (procedure)
        defined().insert(name, std::move(procedure));
    else
        defined().remove(name);
}

QVariantList call(const QString& name, Connection& c, const QVariantList& args)
{
    const auto it = defined().constFind(name);
    if (it == defined().cend())
        throw DbError(QStringLiteral("%1: процедура не определена").arg(name));
    return (*it)(c, args);
}

} // namespace clientprocs

std::unique_ptr<ServerProcedures> ServerProcedures::create(Backend b, Connection& c)
{
    // A backend without procedures of its own runs them as the program's statements.
    if (const ProcedureTexts* texts = SqlDialect::behaviourOf(b).procedures)
        return std::make_unique<StoredProcedures>(c, *texts);
    return std::make_unique<SqliteProcedures>(c);
}
