#include "DM_Smeta.h"

#include <future>
#include <memory>

#include "Amount.h"
#include "Clock.h"
#include "OrderNumbers.h"
#include "ServerProcedures.h"
#include "UpdateHistory.h"

#include <QGuiApplication>

TDM_Smeta* DM_Smeta = nullptr;

namespace {

const QString kDateFormat = QStringLiteral("DD.MM.YYYY");
const QString kDateMask = QStringLiteral("00/00/0000;1;_");

// Declares a dataset's persistent fields in order.
class Fields {
public:
    explicit Fields(Dataset* ds) : m_ds(ds) {}
    Fields& integer(const QString& n, bool readOnly = false) {
        m_ds->addDataField(n, FieldType::Integer, 0, readOnly);
        return *this;
    }
    Fields& key(const QString& n) { return integer(n, true); }
    Fields& real(const QString& n, const QString& format = {}, bool readOnly = false) {
        m_ds->addDataField(n, FieldType::Float, 0, readOnly, format);
        return *this;
    }
    Fields& text(const QString& n, int size, bool readOnly = false) {
        m_ds->addDataField(n, FieldType::String, size, readOnly);
        return *this;
    }
    Fields& wide(const QString& n, int size, bool readOnly = false) {
        m_ds->addDataField(n, FieldType::WideString, size, readOnly);
        return *this;
    }
    Fields& dateTime(const QString& n, const QString& format = {}, const QString& mask = {}) {
        FieldDef d;
        d.name = n;
        d.type = FieldType::DateTime;
        d.displayFormat = format;
        d.editMask = mask;
        m_ds->addField(d);
        return *this;
    }
    Fields& shownDate(const QString& n) { return dateTime(n, kDateFormat, kDateMask); }
    Fields& date(const QString& n) {
        m_ds->addDataField(n, FieldType::Date, 0, false, kDateFormat);
        return *this;
    }
    Fields& boolean(const QString& n) {
        m_ds->addDataField(n, FieldType::Boolean);
        return *this;
    }
    Fields& lookup(const QString& n, const QString& keyField, Dataset* list, const QString& listKey,
                   const QString& result, int size = 0) {
        m_ds->addLookupField(n, keyField, list, listKey, result, size);
        return *this;
    }
    // The columns the journal's income and expense rows share, in the order
    // both list them.
    Fields& journalColumns() {
        return integer(QStringLiteral("id_student"))
            .real(QStringLiteral("p102"))
            .shownDate(QStringLiteral("p103"))
            .integer(QStringLiteral("id_v_opl"))
            .integer(QStringLiteral("id_a_year"))
            .integer(QStringLiteral("id_speciality"))
            .integer(QStringLiteral("id_uslug"))
            .shownDate(QStringLiteral("data_prikaz"))
            .wide(QStringLiteral("dop_info"), 20)
            .wide(QStringLiteral("num_prikaz"), 10);
    }
    // The lookups the journal's income and expense rows share, last in their
    // field lists; only the speciality's size differs between the two.
    Fields& journalLookups(const TDM_Smeta& dm, int specialitySize) {
        return lookup(QStringLiteral("v_opl"), QStringLiteral("id_v_opl"), dm.ADOT_Update_V_Opl, QStringLiteral("id_v_opl"), QStringLiteral("p105"), 20)
            .lookup(QStringLiteral("Year"), QStringLiteral("id_a_year"), dm.ADOT_Update_Year, QStringLiteral("id_a_year"), QStringLiteral("p32"), 10)
            .lookup(QStringLiteral("Speciality"), QStringLiteral("id_speciality"), dm.ADOQ_Update_Spec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"), specialitySize)
            .lookup(QStringLiteral("s_fio"), QStringLiteral("id_student"), dm.ADOQ_Update_s_fio, QStringLiteral("id_student"), QStringLiteral("s_fio"), 100)
            .lookup(QStringLiteral("Uslugi"), QStringLiteral("id_uslug"), dm.ADOT_Uslugi_2, QStringLiteral("id_uslug"), QStringLiteral("uslugi"), 50)
            .lookup(QStringLiteral("Normal_s_fio"), QStringLiteral("id_student"), dm.ADOQ_Update_s_fio, QStringLiteral("id_student"), QStringLiteral("Normal_s_fio"), 60)
            .lookup(QStringLiteral("Rate"), QStringLiteral("id_rate"), dm.ADOT_Rate, QStringLiteral("id_rate"), QStringLiteral("p22"), 15)
            .lookup(QStringLiteral("Normal_T_Fio"), QStringLiteral("id_teacher"), dm.ADOT_Teacher, QStringLiteral("id_teacher"), QStringLiteral("t_fio"), 60)
            .lookup(QStringLiteral("Group"), QStringLiteral("id_group"), dm.ADOQ_Group, QStringLiteral("id_group"), QStringLiteral("p20"), 20);
    }
    Fields& calculated(const QString& n, int size) {
        Field& f = m_ds->addCalculatedField(n, FieldType::String, size);
        f.setReadOnly(true);
        return *this;
    }
    // A column the dataset needs (a key to post by, a part of a computed
    // text) that no grid shows.
    Fields& hidden(const QString& n, FieldType type, bool readOnly = true) {
        FieldDef d;
        d.name = n;
        d.type = type;
        d.readOnly = readOnly;
        d.visible = false;
        m_ds->addField(d);
        return *this;
    }

private:
    Dataset* m_ds;
};

// "d.M.yyyy" of a birth date, nothing when there is none.
QString birthText(const Field& f) {
    const QDate d = f.asDate();   // no date-time conversion for 200,000 names
    // A missing birth date gives an empty text, so the callers, which add the brackets themselves,
    // show "Name ()".
    if (!d.isValid())
        return {};
    // Built by hand: QDate::toString parses its format for every row.
    QString t;
    // Ten characters hold the longest usual date, such as 31.12.1999, so the text grows without
    // another allocation. Day and month get no leading zero: 5 March 2001 becomes "5.3.2001".
    t.reserve(10);
    t += QString::number(d.day());
    t += QLatin1Char('.');
    t += QString::number(d.month());
    t += QLatin1Char('.');
    t += QString::number(d.year());
    return t;
}

// "name (d.M.yyyy)" of a student, as the student lists show it.
QString nameWithBirth(const QString& name, const Field& birth) {
    const QString b = birthText(birth);
    QString t;
    // The 3 stands for the two characters " (" and the closing bracket. A name of 20 characters
    // with "5.3.2001" needs 20 + 8 + 3 = 31, reserved at once because this runs for each row of a
    // long list.
    t.reserve(name.size() + b.size() + 3);
    t += name;
    t += QLatin1String(" (");
    t += b;
    t += QLatin1Char(')');
    return t;
}

} // namespace

TDM_Smeta::TDM_Smeta(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DM_Smeta"));
    // The first module keeps the global pointer; a second one made while it lives does not replace
    // it.
    if (!DM_Smeta)
        DM_Smeta = this;
    ADOCon = new Connection(this);
    ADOCon->setObjectName(QStringLiteral("ADOCon"));
    // The order of the four calls matters. The posting group creates the lists for its own
    // lookups, the reference group gives those lists their texts and fields, and the card group
    // points at lists from both. A builder moved ahead of one it depends on would hand a lookup a
    // pointer that is not set yet.
    buildPostingDatasets();
    buildReferenceDatasets();
    buildSelectorDatasets();
    buildCardDatasets();
    // Comes after the builders because it assigns to the datasets they create and asks ADOQ_Grid2
    // for the positions of its declared fields.
    installHandlers();
    // Design texts that differ per backend are set once the backend is known.
    connect(ADOCon, &Connection::connectedChanged, this, [this](bool on) {
        // Runs again on each new connection, since the next one may speak another dialect. The
        // signal for a lost connection is ignored and leaves the texts as they are.
        if (on)
            applyDesignSql();
    });
}

TDM_Smeta::~TDM_Smeta() {
    // A module that never took the global pointer must not clear it for the one that did.
    if (DM_Smeta == this)
        DM_Smeta = nullptr;
}

// Without a main window the user id is 0 and the login is empty, so the handlers that bind or
// store them need no test of their own.
int TDM_Smeta::CurrentUserId() const { return MainWindow ? MainWindow->currentUserId() : 0; }
QString TDM_Smeta::CurrentLogin() const { return MainWindow ? MainWindow->currentLogin() : QString(); }

// The slot is a reference to the member pointer, so the member is set by the time the call returns
// and the next lines can already use it.
Dataset* TDM_Smeta::makeDataset(Dataset*& slot, const QString& name) {
    slot = new Dataset(ADOCon, name, this);
    return slot;
}

DataSource* TDM_Smeta::makeSource(DataSource*& slot, const QString& name, Dataset* ds) {
    slot = new DataSource(ds, this);
    slot->setObjectName(name);
    return slot;
}

// ------------------------------------------------------- posting and journal

void TDM_Smeta::buildPostingDatasets() {
    // Lookup lists are made first: the journal's datasets point at them.
    makeDataset(ADOT_Update_V_Opl, QStringLiteral("ADOT_Update_V_Opl"));
    makeDataset(ADOT_Update_Year, QStringLiteral("ADOT_Update_Year"));
    makeDataset(ADOQ_Update_Spec, QStringLiteral("ADOQ_Update_Spec"));
    makeDataset(ADOQ_Update_s_fio, QStringLiteral("ADOQ_Update_s_fio"));
    makeDataset(ADOT_Uslugi_2, QStringLiteral("ADOT_Uslugi_2"));
    makeDataset(ADOT_Rate, QStringLiteral("ADOT_Rate"));
    makeDataset(ADOT_Teacher, QStringLiteral("ADOT_Teacher"));
    makeDataset(ADOQ_Group, QStringLiteral("ADOQ_Group"));
    makeDataset(ADOQ_Group_slushatel2, QStringLiteral("ADOQ_Group_slushatel2"));

    // Field order matters: a deleted row is described in it.
    makeDataset(ADOQ_Payment, QStringLiteral("ADOQ_Payment"));
    ADOQ_Payment->setUpdateTable(QStringLiteral("payment"), QStringLiteral("id_payment"));
    Fields(ADOQ_Payment)
        .key(QStringLiteral("id_payment"))
        .integer(QStringLiteral("id_abiturient"))
        .integer(QStringLiteral("id_teacher"))
        .journalColumns()
        .text(QStringLiteral("ZKR_USER"), 20)
        .date(QStringLiteral("ZKR_Update"))
        .integer(QStringLiteral("id_rate"))
        .integer(QStringLiteral("id_group"))
        .integer(QStringLiteral("id_faculty"))
        .text(QStringLiteral("osnovanie"), 200)
        .text(QStringLiteral("dopol"), 100)
        .text(QStringLiteral("FIO"), 100)
        .text(QStringLiteral("Primech"), 200)
        .text(QStringLiteral("p104_1"), 10)
        .integer(QStringLiteral("p104"))
        .integer(QStringLiteral("id_group_slushatel"))
        .journalLookups(*this, 255)
        .lookup(QStringLiteral("Group_slushatel"), QStringLiteral("id_group_slushatel"), ADOQ_Group_slushatel2, QStringLiteral("id_group_slushatel"), QStringLiteral("name_short"), 20);
    makeSource(DS_Payment, QStringLiteral("DS_Payment"), ADOQ_Payment);

    makeDataset(ADOQ_Expense, QStringLiteral("ADOQ_Expense"));
    ADOQ_Expense->setUpdateTable(QStringLiteral("Expense"), QStringLiteral("id_expense"));
    Fields(ADOQ_Expense)
        .text(QStringLiteral("ZKR_USER"), 20)
        .date(QStringLiteral("ZKR_Update"))
        .key(QStringLiteral("id_expense"))
        .journalColumns()
        .integer(QStringLiteral("id_faculty"))
        .integer(QStringLiteral("id_teacher"))
        .text(QStringLiteral("dopol"), 100)
        .text(QStringLiteral("osnovanie"), 200)
        .integer(QStringLiteral("id_rate"))
        .text(QStringLiteral("FIO"), 100)
        .integer(QStringLiteral("id_group"))
        .boolean(QStringLiteral("Onul"))
        .text(QStringLiteral("Primech"), 200)
        .integer(QStringLiteral("id_payment"))
        .text(QStringLiteral("p104_1"), 10)
        .integer(QStringLiteral("p104"))
        .integer(QStringLiteral("id_abiturient"))
        // The desk of a row appended in the journal's grid.
        .integer(QStringLiteral("id_kassa"))
        .journalLookups(*this, 100);
    makeSource(DS_Expense, QStringLiteral("DS_Expense"), ADOQ_Expense);

    makeDataset(ADOQ_Exec, QStringLiteral("ADOQ_Exec"));
    makeDataset(ADOQ_temp, QStringLiteral("ADOQ_temp"));
}

// ------------------------------------------------------------ reference lists

void TDM_Smeta::buildReferenceDatasets() {
    makeDataset(ADOT_a_year, QStringLiteral("ADOT_a_year"));
    ADOT_a_year->setTable(QStringLiteral("a_year"), QStringLiteral("id_a_year"), QStringLiteral("p32"));
    makeSource(DS_a_year, QStringLiteral("DS_a_year"), ADOT_a_year);

    // Three datasets read the table a_year, so that each keeps its own current row. This one
    // serves the Year lookups of payments and expenses, and ADOT_a_year2 below serves the NewYear
    // lookups and the year box of TForm19.
    ADOT_Update_Year->setTable(QStringLiteral("a_year"), QStringLiteral("id_a_year"), QStringLiteral("p32"));
    Fields(ADOT_Update_Year).key(QStringLiteral("id_a_year")).text(QStringLiteral("p32"), 10);
    makeSource(DS_Update_Year, QStringLiteral("DS_Update_Year"), ADOT_Update_Year);

    makeDataset(ADOT_a_year2, QStringLiteral("ADOT_a_year2"));
    ADOT_a_year2->setTable(QStringLiteral("a_year"), QStringLiteral("id_a_year"), QStringLiteral("p32"));
    makeSource(DS_adot_a_year2, QStringLiteral("DS_adot_a_year2"), ADOT_a_year2);

    ADOT_Rate->setTable(QStringLiteral("rate"), QStringLiteral("id_rate"), QStringLiteral("p22"));
    makeSource(DS_Rate, QStringLiteral("DS_Rate"), ADOT_Rate);

    makeDataset(ADOT_V_Opl, QStringLiteral("ADOT_V_Opl"));
    // Offers only the payment types marked visible, for choosing a type. Resolving the type of a
    // stored row is left to ADOT_Update_V_Opl.
    ADOT_V_Opl->setSql(QStringLiteral("SELECT id_v_opl, p105, visible FROM v_opl WHERE visible = 1 ORDER BY id_v_opl"));
    ADOT_V_Opl->setUpdateTable(QStringLiteral("v_opl"), QStringLiteral("id_v_opl"));
    makeSource(DS_V_Opl, QStringLiteral("DS_V_Opl"), ADOT_V_Opl);

    // Reads the whole table with no test of visible. A payment stored under a type that was hidden
    // later still finds its name here, which it would not in ADOT_V_Opl.
    ADOT_Update_V_Opl->setTable(QStringLiteral("v_opl"), QStringLiteral("id_v_opl"));
    Fields(ADOT_Update_V_Opl).key(QStringLiteral("id_v_opl")).text(QStringLiteral("p105"), 50);
    makeSource(DS_Update_V_Opl, QStringLiteral("DS_Update_V_Opl"), ADOT_Update_V_Opl);

    ADOT_Teacher->setTable(QStringLiteral("t_fio"), QStringLiteral("id_teacher"));
    Fields(ADOT_Teacher).key(QStringLiteral("id_teacher")).text(QStringLiteral("t_fio"), 152, true);
    makeSource(DS_Teacher, QStringLiteral("DS_Teacher"), ADOT_Teacher);

    // The table name is quoted because GROUP is a reserved word in SQL; without the quotes the
    // statement would not parse.
    ADOQ_Group->setSql(QStringLiteral("SELECT * FROM \"group\" ORDER BY p20"));
    Fields(ADOQ_Group).integer(QStringLiteral("id_group")).wide(QStringLiteral("p20"), 46);
    makeSource(DS_Group, QStringLiteral("DS_Group"), ADOQ_Group);

    ADOQ_Group_slushatel2->setSql(QStringLiteral("SELECT * FROM group_slushatel"));
    Fields(ADOQ_Group_slushatel2)
        .integer(QStringLiteral("id_group_slushatel"))
        .text(QStringLiteral("name_short"), 20)
        .text(QStringLiteral("name_full"), 100);
    makeSource(DS_Group_slushatel2, QStringLiteral("DS_Group_slushatel2"), ADOQ_Group_slushatel2);

    // The name with the birth date is made here: SQL has no date format
    // common to all our servers.
    Fields(ADOQ_Update_s_fio)
        .text(QStringLiteral("Normal_s_fio"), 60)
        .calculated(QStringLiteral("s_fio"), 179)
        .key(QStringLiteral("id_student"))
        .hidden(QStringLiteral("BirthDate"), FieldType::DateTime);
    makeSource(DS_Update_s_fio, QStringLiteral("DS_Update_s_fio"), ADOQ_Update_s_fio);

    Fields(ADOQ_Update_Spec).integer(QStringLiteral("id_speciality")).text(QStringLiteral("p25_2"), 379, true);
    makeSource(DS_Update_Spec, QStringLiteral("DS_Update_Spec"), ADOQ_Update_Spec);

    // Created before the fields of ADOT_Uslugi_2 are declared, as five lookups there point at it.
    // Two of them show Normal_Shet and Normal_Shet2, which ADOT_ShetCalcFields computes.
    makeDataset(ADOT_Shet, QStringLiteral("ADOT_Shet"));
    ADOT_Shet->setUpdateTable(QStringLiteral("shet"), QStringLiteral("id_shet"));
    Fields(ADOT_Shet)
        .key(QStringLiteral("id_shet"))
        .text(QStringLiteral("shet"), 10)
        .text(QStringLiteral("n_shet"), 50)
        .calculated(QStringLiteral("Normal_Shet"), 80)
        .text(QStringLiteral("n_shet2"), 50)
        .text(QStringLiteral("shet2"), 50)
        .calculated(QStringLiteral("Normal_Shet2"), 80)
        .integer(QStringLiteral("id_kassa"));
    makeSource(DS_Shet, QStringLiteral("DS_Shet"), ADOT_Shet);

    ADOT_Uslugi_2->setUpdateTable(QStringLiteral("uslugi"), QStringLiteral("id_uslug"));
    // The five lookups share the key id_shet and take different columns of the same account row,
    // so a change of id_shet changes all five together.
    Fields(ADOT_Uslugi_2)
        .boolean(QStringLiteral("is_visible"))
        .text(QStringLiteral("uslugi"), 80)
        .key(QStringLiteral("id_uslug"))
        .real(QStringLiteral("proc1"))
        .real(QStringLiteral("proc2"))
        .integer(QStringLiteral("id_shet"))
        .integer(QStringLiteral("id_kassa"))
        .lookup(QStringLiteral("Shet"), QStringLiteral("id_shet"), ADOT_Shet, QStringLiteral("id_shet"), QStringLiteral("Normal_Shet"), 80)
        .lookup(QStringLiteral("Shet1"), QStringLiteral("id_shet"), ADOT_Shet, QStringLiteral("id_shet"), QStringLiteral("shet"), 10)
        .lookup(QStringLiteral("Shet2"), QStringLiteral("id_shet"), ADOT_Shet, QStringLiteral("id_shet"), QStringLiteral("shet2"), 10)
        .lookup(QStringLiteral("n_Shet2"), QStringLiteral("id_shet"), ADOT_Shet, QStringLiteral("id_shet"), QStringLiteral("n_shet2"), 50)
        .lookup(QStringLiteral("Shet2__"), QStringLiteral("id_shet"), ADOT_Shet, QStringLiteral("id_shet"), QStringLiteral("Normal_Shet2"), 20);
    makeSource(DS_Uslugi_2, QStringLiteral("DS_Uslugi_2"), ADOT_Uslugi_2);

    makeDataset(ADOQ_Uslug, QStringLiteral("ADOQ_Uslug"));
    Fields(ADOQ_Uslug)
        .integer(QStringLiteral("id_uslug"))
        .text(QStringLiteral("uslugi"), 80)
        .boolean(QStringLiteral("is_visible"));
    // The filter works on the rows the dataset has read, so is_visible has to stay among the
    // columns that applyDesignSql selects for this list.
    ADOQ_Uslug->setFilter(QStringLiteral("is_visible = 1"));
    ADOQ_Uslug->setFiltered(true);
    makeSource(DS_Uslug, QStringLiteral("DS_Uslug"), ADOQ_Uslug);

    makeDataset(ADOT_Pay_Educ, QStringLiteral("ADOT_Pay_Educ"));
    // The service name comes from ADOQ_Uslug, which is why that dataset is made just above.
    ADOT_Pay_Educ->setTable(QStringLiteral("pay_educ"), QStringLiteral("id_pay_educ"));
    Fields(ADOT_Pay_Educ)
        .key(QStringLiteral("id_pay_educ"))
        .integer(QStringLiteral("id_uslug"))
        .lookup(QStringLiteral("Usluga"), QStringLiteral("id_uslug"), ADOQ_Uslug, QStringLiteral("id_uslug"), QStringLiteral("uslugi"), 100);
    makeSource(DS_Pay_Educ, QStringLiteral("DS_Pay_Educ"), ADOT_Pay_Educ);
}

// ------------------------------------------------- selectors of the main window

void TDM_Smeta::buildSelectorDatasets() {
    // Has no text yet. applyDesignSql gives it a query that returns columns but no rows, and the
    // same goes for ADOQ_Speciality, ADOQ_Abiturient and ADOQ_ExpensiveAbit.
    makeDataset(ADOQ_Faculty, QStringLiteral("ADOQ_Faculty"));
    makeSource(DS_faculty, QStringLiteral("DS_faculty"), ADOQ_Faculty);

    makeDataset(ADOQ_kassa, QStringLiteral("ADOQ_kassa"));
    // Finds the cash desk through the user's own row in ZKR_User, so the parameter id_ZKR_user has
    // to be set before the list is opened.
    ADOQ_kassa->setSql(QStringLiteral("SELECT Kassa.name, ZKR_User.id_ZKR_user, Kassa.id_kassa FROM Kassa "
                                      "JOIN ZKR_User ON ZKR_User.id_kassa = Kassa.id_kassa "
                                      "WHERE ZKR_User.id_ZKR_user = :id_ZKR_user"));
    makeSource(DS_kassa, QStringLiteral("DS_kassa"), ADOQ_kassa);

    makeDataset(ADOQ_Speciality, QStringLiteral("ADOQ_Speciality"));
    makeSource(DS_Spec, QStringLiteral("DS_Spec"), ADOQ_Speciality);

    makeDataset(ADOQ_Grid1, QStringLiteral("ADOQ_Grid1"));
    // A student may have several movement rows for the same rate and group. GROUP BY names all the
    // selected columns and so folds them: two such rows give one line in the list. Ordering by
    // id_student after the name keeps namesakes in a fixed order.
    ADOQ_Grid1->setSql(QStringLiteral(
        "SELECT s_fio.s_fio AS Normal_s_Fio, s_fio.idid, Student.BirthDate, s_fio.id_student "
        "FROM movement_t JOIN s_fio ON s_fio.id_student = movement_t.id_student "
        "JOIN Student ON Student.id_student = movement_t.id_student "
        "WHERE movement_t.id_rate = :id_rate AND movement_t.id_group = :id_group "
        "GROUP BY s_fio.s_fio, s_fio.idid, Student.BirthDate, s_fio.id_student "
        "ORDER BY s_fio.s_fio, s_fio.id_student"));
    // Here s_fio is not the column of that name but the text computed in onCalcFields. The column
    // itself arrives under the alias Normal_s_Fio, and the hidden fields idid and BirthDate are
    // read only to build that text.
    Fields(ADOQ_Grid1)
        .text(QStringLiteral("Normal_s_Fio"), 60)
        .calculated(QStringLiteral("s_fio"), 77)
        .integer(QStringLiteral("id_student"))
        .hidden(QStringLiteral("idid"), FieldType::String)
        .hidden(QStringLiteral("BirthDate"), FieldType::DateTime);
    makeSource(DS_Grid1, QStringLiteral("DS_Grid1"), ADOQ_Grid1);

    makeDataset(ADOQ_Grid2, QStringLiteral("ADOQ_Grid2"));
    // One row per student; the order is read off ix_student_fio.
    ADOQ_Grid2->setSql(QStringLiteral(
        "SELECT s_fio AS Normal_s_fio, BirthDate, id_student FROM s_fio ORDER BY s_fio, BirthDate, id_student"));
    // The computed text fits its 77 characters: at most 60 for the name, 10 for a date such as
    // 31.12.1999 and 3 for the space and brackets, 73 together.
    Fields(ADOQ_Grid2)
        .text(QStringLiteral("Normal_s_fio"), 60)
        .calculated(QStringLiteral("s_fio"), 77)
        .integer(QStringLiteral("id_student"))
        .hidden(QStringLiteral("BirthDate"), FieldType::DateTime);
    // s_fio is the name and the birth date: the name is held once, in it.
    ADOQ_Grid2->shareText(QStringLiteral("Normal_s_fio"), QStringLiteral("s_fio"));
    makeSource(DS_Grid2, QStringLiteral("DS_Grid2"), ADOQ_Grid2);

    makeDataset(ADOQ_Groups, QStringLiteral("ADOQ_Groups"));
    makeSource(DS_Groups, QStringLiteral("DS_Groups"), ADOQ_Groups);

    makeDataset(ADOQ_Abiturient, QStringLiteral("ADOQ_Abiturient"));
    Fields(ADOQ_Abiturient).integer(QStringLiteral("id_student")).text(QStringLiteral("ab_fio"), 77, true);
    makeSource(DS_Abiturient, QStringLiteral("DS_Abiturient"), ADOQ_Abiturient);

    makeDataset(ADOQ_Abiturient2, QStringLiteral("ADOQ_Abiturient2"));
    // COALESCE turns a missing part into an empty text. On servers where CONCAT returns null as
    // soon as one argument is null, one missing part would otherwise blank the whole line.
    ADOQ_Abiturient2->setSql(QStringLiteral(
        "SELECT id_student, CONCAT(COALESCE(p1, ''), ' ', COALESCE(p2, ''), ' ', COALESCE(p3, ''), '-', "
        "COALESCE(idid, '')) AS abi_fio FROM Abiturient ORDER BY abi_fio"));
    Fields(ADOQ_Abiturient2).integer(QStringLiteral("id_student")).text(QStringLiteral("abi_fio"), 155);
    makeSource(DS_Abiturient2, QStringLiteral("DS_Abiturient2"), ADOQ_Abiturient2);

    makeDataset(ADOQ_ExpensiveAbit, QStringLiteral("ADOQ_ExpensiveAbit"));
    Fields(ADOQ_ExpensiveAbit).integer(QStringLiteral("id_student")).text(QStringLiteral("ab_fio"), 77, true);
    makeSource(DS_ExpensiveAbit, QStringLiteral("DS_ExpensiveAbit"), ADOQ_ExpensiveAbit);

    makeDataset(ADOQ_facExpence, QStringLiteral("ADOQ_facExpence"));
    makeSource(DS_facExpence, QStringLiteral("DS_facExpence"), ADOQ_facExpence);

    makeDataset(ADOQ_group_slushatel, QStringLiteral("ADOQ_group_slushatel"));
    ADOQ_group_slushatel->setSql(QStringLiteral("SELECT * FROM group_slushatel"));
    makeSource(DS_group_slushatel, QStringLiteral("DS_group_slushatel"), ADOQ_group_slushatel);

    makeDataset(ADOQ_slushatel, QStringLiteral("ADOQ_slushatel"));
    makeSource(DS_slushatel, QStringLiteral("DS_slushatel"), ADOQ_slushatel);

    makeDataset(ADOQ_slushatel2, QStringLiteral("ADOQ_slushatel2"));
    // DISTINCT folds repeated movements of a listener within one group, while a listener of two
    // groups stays in the list once for each, told apart by the group name in square brackets.
    // ORDER BY 1 sorts by the composed text, the first column selected.
    ADOQ_slushatel2->setSql(QStringLiteral(
        "SELECT DISTINCT CONCAT(s_fio.s_fio, ' [', gs.name_short, ']') AS s_fio, s_fio.id_student, gs.name_short, "
        "gs.id_group_slushatel FROM movement_slushatel ms "
        "JOIN s_fio ON s_fio.id_student = ms.id_student "
        "JOIN group_slushatel gs ON gs.id_group_slushatel = ms.id_group_slushatel ORDER BY 1"));
    makeSource(DS_slushatel2, QStringLiteral("DS_slushatel2"), ADOQ_slushatel2);

    makeDataset(ADOQ_SpecialVisible, QStringLiteral("ADOQ_SpecialVisible"));
    // Column names such as "p25-2" contain a hyphen and must stay in quotes, or SQL would read
    // them as a subtraction. The shown text joins the speciality, the form p108 and the faculty,
    // the last two in brackets.
    ADOQ_SpecialVisible->setSql(QStringLiteral(
        "SELECT com_sfe.id_speciality, CONCAT(special.\"p25-2\", '(', f_educ.p108, ')', '(', faculty.\"p23-1\", ')') "
        "AS p25_2, com_sfe.visible FROM com_sfe "
        "JOIN f_educ ON f_educ.id_f_educ = com_sfe.id_f_educ "
        "JOIN special ON special.id_special = com_sfe.id_special "
        "JOIN faculty ON faculty.id_faculty = com_sfe.id_faculty "
        "WHERE com_sfe.id_faculty = :id_faculty ORDER BY special.\"p25-2\""));
    // The text joins four tables but rows are written back to com_sfe alone. That works because
    // visible, a column of com_sfe, is the one field below that is not read-only.
    ADOQ_SpecialVisible->setUpdateTable(QStringLiteral("com_sfe"), QStringLiteral("id_speciality"));
    Fields(ADOQ_SpecialVisible)
        .key(QStringLiteral("id_speciality"))
        .text(QStringLiteral("p25_2"), 379, true)
        .boolean(QStringLiteral("visible"));
    makeSource(DS_SpecialVisible, QStringLiteral("DS_SpecialVisible"), ADOQ_SpecialVisible);

    makeDataset(ADOQ_Order1, QStringLiteral("ADOQ_Order1"));
    makeSource(DS_PaymentOrder, QStringLiteral("DS_PaymentOrder"), ADOQ_Order1);
    makeDataset(ADOQ_Order2, QStringLiteral("ADOQ_Order2"));
    makeSource(DS_expanceOrder, QStringLiteral("DS_expanceOrder"), ADOQ_Order2);

    makeDataset(ADOQ_uslug_tx, QStringLiteral("ADOQ_uslug_tx"));
    makeSource(DS_uslug_tx, QStringLiteral("DS_uslug_tx"), ADOQ_uslug_tx);
    makeDataset(ADOQ_RSopl, QStringLiteral("ADOQ_RSopl"));
    makeSource(DS_RSopl, QStringLiteral("DS_RSopl"), ADOQ_RSopl);
}

// ------------------------------------ student card, transfers, special payments

namespace {
// The @ is part of the parameter names: setParam takes "@id_student", without the colon but with
// the @. The text is a constant because ADOQ_LookupAfterScroll replaces it with a limited one and
// has to put this one back for the next student.
const QString kPayment1VSql = QStringLiteral(
    "SELECT * FROM Payment1V WHERE id_student=:@id_student AND id_ZKR_user=:@id_ZKR_user ORDER BY id_rate");
}

// Lookups in this group point at ADOT_a_year2, ADOT_Rate and ADOQ_Group, so the posting and
// reference groups have to be built first.
void TDM_Smeta::buildCardDatasets() {
    makeDataset(ADOQ_Lookup, QStringLiteral("ADOQ_Lookup"));
    makeSource(DS_lookup, QStringLiteral("DS_lookup"), ADOQ_Lookup);

    makeDataset(ADOQ_Payment1V, QStringLiteral("ADOQ_Payment1V"));
    ADOQ_Payment1V->setSql(kPayment1VSql);
    Fields(ADOQ_Payment1V)
        .integer(QStringLiteral("id_a_year"))
        .integer(QStringLiteral("id_group"))
        .integer(QStringLiteral("id_rate"))
        .integer(QStringLiteral("id_student"))
        .integer(QStringLiteral("id_faculty"))
        .integer(QStringLiteral("id_speciality"))
        .integer(QStringLiteral("percent_privilege"))
        .real(QStringLiteral("sum_opl"), QStringLiteral("0.##"), true)
        .wide(QStringLiteral("p20"), 46, true)
        .text(QStringLiteral("p22"), 50)
        .text(QStringLiteral("p32"), 20)
        .text(QStringLiteral("sh_st"), 53, true)
        .text(QStringLiteral("p25_2"), 389, true)
        .real(QStringLiteral("p106"))
        .dateTime(QStringLiteral("come_date"), QStringLiteral("dd.mm.yyyy"))
        .wide(QStringLiteral("privilege_coment"), 200)
        .real(QStringLiteral("ost_sum"), QStringLiteral("0.##"))
        .integer(QStringLiteral("isPrivelag"));
    makeSource(DS_Payment1V, QStringLiteral("DS_Payment1V"), ADOQ_Payment1V);

    makeDataset(ADOQ_P102NewSpec, QStringLiteral("ADOQ_P102NewSpec"));
    // The first half brings the specialities to which payments of this student were already moved,
    // whatever faculty they belong to; the second brings those of the faculties served by the
    // user's cash desk. Without the first half, a stored transfer to a faculty of another desk
    // would show no name in the lookups. UNION drops a speciality found by both halves, and ORDER
    // BY 2 sorts by p25_2.
    ADOQ_P102NewSpec->setSql(QStringLiteral(
        "SELECT specialityRR.id_speciality, specialityRR.p25_2 FROM payment "
        "JOIN specialityRR ON specialityRR.id_speciality = payment.id_newSpecP102 "
        "WHERE payment.id_student = :id_student "
        "UNION SELECT specialityRR.id_speciality, specialityRR.p25_2 FROM specialityRR "
        "JOIN KasFak ON KasFak.id_faculty = specialityRR.id_faculty "
        "JOIN ZKR_User ON ZKR_User.id_kassa = KasFak.id_kassa "
        "WHERE ZKR_User.id_ZKR_user = :id_login ORDER BY 2"));
    // It opens by itself as the lookup list of the payments and transfers,
    // before the card has set its parameters: an empty list then.
    ADOQ_P102NewSpec->setParam(QStringLiteral("id_student"), QVariant(QMetaType(QMetaType::Int)));
    // Both parameters are nulls that still carry the type int. A comparison with null matches no
    // row, so neither half of the UNION returns anything.
    ADOQ_P102NewSpec->setParam(QStringLiteral("id_login"), QVariant(QMetaType(QMetaType::Int)));
    Fields(ADOQ_P102NewSpec).integer(QStringLiteral("id_speciality")).text(QStringLiteral("p25_2"), 389, true);
    makeSource(DS_p102NewSpec, QStringLiteral("DS_p102NewSpec"), ADOQ_P102NewSpec);

    makeDataset(ADOQ_Payment2V, QStringLiteral("ADOQ_Payment2V"));
    // The transfers are summed per payment before the join, so a payment keeps a single row
    // however many transfers it has. With transfers of 300 and 200 the payment appears once with
    // SumP102 = 500. The LEFT JOIN keeps payments without transfers, whose SumP102 is null.
    ADOQ_Payment2V->setSql(QStringLiteral(
        "SELECT Payment2V.*, t.SumP102 FROM Payment2V "
        "LEFT JOIN (SELECT id_payment, SUM(p102NewSpec) AS SumP102 FROM PaymentTransfer GROUP BY id_payment) t "
        "ON t.id_payment = Payment2V.id_payment "
        "WHERE Payment2V.id_student = :@id_student AND Payment2V.id_ZKR_user = :@id_ZKR_user"));
    // The four id_new... columns each have a lookup that turns the key into a text, from the lists
    // of specialities, years, rates and groups. ADOQ_LookupAfterScroll reloads the speciality list
    // before it opens this dataset.
    Fields(ADOQ_Payment2V)
        .integer(QStringLiteral("id_student"))
        .integer(QStringLiteral("id_payment"))
        .integer(QStringLiteral("id_newSpecP102"))
        .integer(QStringLiteral("id_newYear"))
        .integer(QStringLiteral("id_newRate"))
        .integer(QStringLiteral("id_newGroup"))
        .real(QStringLiteral("p102"), QStringLiteral("0.##"))
        .dateTime(QStringLiteral("p103"), QStringLiteral("dd.mm.yyyy"))
        .text(QStringLiteral("p105"), 15)
        .text(QStringLiteral("p32"), 10)
        .text(QStringLiteral("p25_2"), 389)
        .text(QStringLiteral("uslugi"), 80)
        .text(QStringLiteral("p104"), 20)
        .text(QStringLiteral("p22"), 20)
        .real(QStringLiteral("p102NewSpec"))
        .real(QStringLiteral("SumP102"))
        .lookup(QStringLiteral("Special"), QStringLiteral("id_newSpecP102"), ADOQ_P102NewSpec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"), 100)
        .lookup(QStringLiteral("NewYear"), QStringLiteral("id_newYear"), ADOT_a_year2, QStringLiteral("id_a_year"), QStringLiteral("p32"))
        .lookup(QStringLiteral("NewRate"), QStringLiteral("id_newRate"), ADOT_Rate, QStringLiteral("id_rate"), QStringLiteral("p22"))
        .lookup(QStringLiteral("newGroup"), QStringLiteral("id_newGroup"), ADOQ_Group, QStringLiteral("id_group"), QStringLiteral("p20"));
    makeSource(DS_Payment2V, QStringLiteral("DS_Payment2V"), ADOQ_Payment2V);

    makeDataset(ADOQ_Payment3V, QStringLiteral("ADOQ_Payment3V"));
    // Bound to the student alone. Payment1V and Payment2V are also narrowed to the user by
    // @id_ZKR_user, this one is not.
    ADOQ_Payment3V->setSql(QStringLiteral("SELECT * FROM Payment3V WHERE id_student=:@id_student"));
    Fields(ADOQ_Payment3V)
        .integer(QStringLiteral("id_student"))
        .real(QStringLiteral("p102"), QStringLiteral("0.##"))
        .dateTime(QStringLiteral("p103"), QStringLiteral("dd.mm.yyyy"))
        .text(QStringLiteral("p105"), 15)
        .text(QStringLiteral("p32"), 10)
        .text(QStringLiteral("p25_2"), 389)
        .text(QStringLiteral("uslugi"), 80)
        .text(QStringLiteral("p104"), 20);
    makeSource(DS_Payment3V, QStringLiteral("DS_Payment3V"), ADOQ_Payment3V);

    // Gets its text in ADOQ_LookupAfterScroll, and only when VirtualTransfersShown() says so;
    // until then just the fields are declared.
    makeDataset(ADOQ_V_PaymentTransferVirtual, QStringLiteral("ADOQ_V_PaymentTransferVirtual"));
    Fields(ADOQ_V_PaymentTransferVirtual)
        .integer(QStringLiteral("id_student"))
        .integer(QStringLiteral("id_PaymentTransferVirtual"))
        .text(QStringLiteral("Year"), 50)
        .text(QStringLiteral("rate"), 50)
        .text(QStringLiteral("orders"), 100)
        .text(QStringLiteral("groups"), 50)
        .text(QStringLiteral("Dates"), 50)
        .text(QStringLiteral("speciality"), 255)
        .text(QStringLiteral("v_opl"), 150)
        .real(QStringLiteral("SummaFrom"))
        .real(QStringLiteral("SUMMA"));
    makeSource(DS_V_PaymentTransferVirtual, QStringLiteral("DS_V_PaymentTransferVirtual"), ADOQ_V_PaymentTransferVirtual);

    // The transfer window sets the text; the visible payment types are the
    // design text so that the lookup below always has a list to open.
    makeDataset(ADOQ_v_opl_transf, QStringLiteral("ADOQ_v_opl_transf"));
    ADOQ_v_opl_transf->setSql(QStringLiteral("SELECT id_v_opl, p105 FROM v_opl WHERE visible = 1 ORDER BY id_v_opl"));
    Fields(ADOQ_v_opl_transf).integer(QStringLiteral("id_v_opl")).text(QStringLiteral("p105"), 250);
    makeSource(DS_v_opl_transf, QStringLiteral("DS_v_opl_transf"), ADOQ_v_opl_transf);

    makeDataset(ADOQ_PayTransfer, QStringLiteral("ADOQ_PayTransfer"));
    // The starting value only: the beforeOpen handler sets the table anew at each opening,
    // according to the text that is about to be read.
    ADOQ_PayTransfer->setUpdateTable(QStringLiteral("PaymentTransfer"), QStringLiteral("id_PaymentTransfer"));
    // id_payment is not left to the user, since ADOQ_PayTransferBeforePost fills it. The hidden
    // id_PaymentTransfer at the end is the key by which a changed row is found in the table, so it
    // must stay although no grid shows it.
    Fields(ADOQ_PayTransfer)
        .integer(QStringLiteral("id_payment"))
        .integer(QStringLiteral("id_NewYear"))
        .integer(QStringLiteral("id_newRate"))
        .integer(QStringLiteral("id_newGroup"))
        .integer(QStringLiteral("id_newSpecP102"))
        .integer(QStringLiteral("id_v_opl"))
        .real(QStringLiteral("p102NewSpec"))
        .dateTime(QStringLiteral("ondate"), QStringLiteral("dd.MM.yyyy"))
        .lookup(QStringLiteral("NewRate"), QStringLiteral("id_newRate"), ADOT_Rate, QStringLiteral("id_rate"), QStringLiteral("p22"))
        .lookup(QStringLiteral("newGroup"), QStringLiteral("id_newGroup"), ADOQ_Group, QStringLiteral("id_group"), QStringLiteral("p20"))
        .lookup(QStringLiteral("Special"), QStringLiteral("id_newSpecP102"), ADOQ_P102NewSpec, QStringLiteral("id_speciality"), QStringLiteral("p25_2"), 100)
        .lookup(QStringLiteral("NewYear"), QStringLiteral("id_NewYear"), ADOT_a_year2, QStringLiteral("id_a_year"), QStringLiteral("p32"))
        .lookup(QStringLiteral("v_opl"), QStringLiteral("id_v_opl"), ADOQ_v_opl_transf, QStringLiteral("id_v_opl"), QStringLiteral("p105"), 100)
        .hidden(QStringLiteral("id_PaymentTransfer"), FieldType::Integer);
    makeSource(DS_PayTransfer, QStringLiteral("DS_PayTransfer"), ADOQ_PayTransfer);

    // Same text as ADOQ_Group but a separate dataset, so that a window moving through this list
    // does not move the other one.
    makeDataset(ADOQ_Group2, QStringLiteral("ADOQ_Group2"));
    ADOQ_Group2->setSql(QStringLiteral("SELECT * FROM \"group\" ORDER BY p20"));
    Fields(ADOQ_Group2).integer(QStringLiteral("id_group")).wide(QStringLiteral("p20"), 46);
    makeSource(DS_Group2, QStringLiteral("DS_Group2"), ADOQ_Group2);

    // id_movement is selected so that the special payment windows can post.
    makeDataset(ADOQ_movement_t, QStringLiteral("ADOQ_movement_t"));
    // Both id_student and id_group have to be set before opening. The joins to rate and group only
    // supply the readable texts p22 and p20.
    ADOQ_movement_t->setSql(QStringLiteral(
        "SELECT movement_t.id_movement, movement_t.id_protocols, movement_t.percent_privilege, "
        "movement_t.privilege_coment, movement_t.priv_var, movement_t.id_rate, rate.p22, movement_t.id_group, "
        "\"group\".p20 FROM movement_t JOIN rate ON rate.id_rate = movement_t.id_rate "
        "JOIN \"group\" ON \"group\".id_group = movement_t.id_group "
        "WHERE movement_t.id_student = :id_student AND movement_t.id_group = :id_group ORDER BY rate.p22"));
    ADOQ_movement_t->setUpdateTable(QStringLiteral("movement_t"), QStringLiteral("id_movement"));
    makeSource(DS_movement_t, QStringLiteral("DS_movement_t"), ADOQ_movement_t);

    makeDataset(ADOQ_movemntGroup, QStringLiteral("ADOQ_movemntGroup"));
    // A student has one movement row per stage, so DISTINCT is needed to list each group once.
    ADOQ_movemntGroup->setSql(QStringLiteral(
        "SELECT DISTINCT movement_t.id_group, \"group\".p20 FROM movement_t "
        "JOIN \"group\" ON \"group\".id_group = movement_t.id_group "
        "WHERE movement_t.id_student = :id_student ORDER BY p20"));
    makeSource(DS_movemntGroup, QStringLiteral("DS_movemntGroup"), ADOQ_movemntGroup);

    makeDataset(ADOQ_FacultyF24, QStringLiteral("ADOQ_FacultyF24"));
    ADOQ_FacultyF24->setSql(QStringLiteral("SELECT id_faculty, \"p23-1\" FROM faculty ORDER BY \"p23-1\""));
    Fields(ADOQ_FacultyF24).integer(QStringLiteral("id_faculty")).text(QStringLiteral("p23-1"), 100);
    makeSource(DS_FacultyF24, QStringLiteral("DS_FacultyF24"), ADOQ_FacultyF24);

    makeDataset(ADOQ_RateF24, QStringLiteral("ADOQ_RateF24"));
    ADOQ_RateF24->setSql(QStringLiteral("SELECT id_rate, p22 FROM rate"));
    Fields(ADOQ_RateF24).integer(QStringLiteral("id_rate")).text(QStringLiteral("p22"), 15);
    makeSource(DS_RateF24, QStringLiteral("DS_RateF24"), ADOQ_RateF24);

    makeDataset(ADOQ_GroupF24, QStringLiteral("ADOQ_GroupF24"));
    Fields(ADOQ_GroupF24).integer(QStringLiteral("id_group")).wide(QStringLiteral("p20"), 46);
    makeSource(DS_GroupF24, QStringLiteral("DS_GroupF24"), ADOQ_GroupF24);

    // The years around the server's current year; the year is bound when the
    // list opens (no date function is common to our servers).
    makeDataset(ADOQ_YearF24, QStringLiteral("ADOQ_YearF24"));
    // Both bounds are exclusive, which the beforeOpen handler allows for when it sets them.
    ADOQ_YearF24->setSql(QStringLiteral(
        "SELECT id_a_year, p32 FROM a_year WHERE u_god > :year_from AND u_god < :year_to"));
    Fields(ADOQ_YearF24).integer(QStringLiteral("id_a_year")).text(QStringLiteral("p32"), 10);
    makeSource(DS_Yearf24, QStringLiteral("DS_Yearf24"), ADOQ_YearF24);

    makeDataset(ADOQ_studentF24, QStringLiteral("ADOQ_studentF24"));
    ADOQ_studentF24->setUpdateTable(QStringLiteral("movement_t"), QStringLiteral("id_movement"));
    makeSource(DS_studentF24, QStringLiteral("DS_studentF24"), ADOQ_studentF24);

    makeDataset(ADOQ_T_ResidentSettlings, QStringLiteral("ADOQ_T_ResidentSettlings"));
    ADOQ_T_ResidentSettlings->setSql(QStringLiteral("SELECT * FROM T_ResidentSettlings"));
    ADOQ_T_ResidentSettlings->setUpdateTable(QStringLiteral("T_ResidentSettlings"), QStringLiteral("id_ResidentSettling"));
    // id_student and ZKR_user are filled by the beforePost handler, so a new row needs only its
    // dates from the user.
    Fields(ADOQ_T_ResidentSettlings)
        .key(QStringLiteral("id_ResidentSettling"))
        .integer(QStringLiteral("id_student"))
        .dateTime(QStringLiteral("dateEntered"))
        .dateTime(QStringLiteral("dateOut"))
        .text(QStringLiteral("ZKR_user"), 250);
    makeSource(DS_T_ResidentSettlings, QStringLiteral("DS_T_ResidentSettlings"), ADOQ_T_ResidentSettlings);
}

// Gives the datasets a first text. The queries limited to 0 rows return the columns and no data,
// so a window can open and bind a dataset before anything was chosen. It runs at each connect and
// overwrites whatever text a dataset had by then.
void TDM_Smeta::applyDesignSql() {
    const SqlDialect& d = ADOCon->dialect();
    // selectTop gets the statement without the word SELECT because servers put the limit in
    // different places, for instance after SELECT as TOP or at the end as LIMIT.
    ADOQ_Payment->setSql(d.selectTop(0, QStringLiteral("Payment.* FROM Payment")));
    ADOQ_Expense->setSql(d.selectTop(0, QStringLiteral("Expense.* FROM Expense")));
    ADOQ_Faculty->setSql(d.selectTop(0, QStringLiteral("speciality.* FROM speciality")));
    ADOQ_Speciality->setSql(d.selectTop(0, QStringLiteral("specialityRR.* FROM specialityRR")));
    ADOQ_Abiturient->setSql(d.selectTop(0, QStringLiteral("Abiturient_Info.* FROM Abiturient_Info")));
    ADOQ_ExpensiveAbit->setSql(d.selectTop(0, QStringLiteral("Abiturient_Info.* FROM Abiturient_Info")));
    // The collation is appended directly to the ORDER BY column, so nothing may be added to the
    // text between the two.
    ADOQ_Update_s_fio->setSql(QStringLiteral(
        "SELECT s_fio.s_fio AS Normal_s_fio, Student.BirthDate, Student.id_student FROM Student "
        "JOIN s_fio ON s_fio.id_student = Student.id_student ORDER BY s_fio.s_fio") + d.nameCollation());
    // Puts the key in front of the name: id 7 with the name "Copy" reads "(7) Copy". The number is
    // cast to text first, in the dialect's own way. ORDER BY 2 sorts by the composed text, so the
    // keys are compared as characters, not as numbers.
    ADOQ_Uslug->setSql(QStringLiteral("SELECT id_uslug, CONCAT('(', ") + d.castText(QStringLiteral("id_uslug")) +
                       QStringLiteral(", ') ', uslugi) AS uslugi, is_visible FROM uslugi ORDER BY 2"));
}

// Reads the dataset's rows on a second connection while the program goes on, and leaves a pending
// open on the dataset that puts the rows in place later. Errors of the second connection are not
// shown: the dataset is then opened in the ordinary way on the main connection, which either
// succeeds or reports its own error.
void TDM_Smeta::openInBackground(Dataset* ds) {
    ds->close();
    if (!ADOCon->isOpen()) {
        ds->open();   // raises the closed connection's error
        return;
    }
    // A std::future can be moved but not copied. Holding it through a shared_ptr lets the lambda
    // below capture it and still be copied itself.
    auto rows = std::make_shared<std::future<FetchedResult>>(ds->readElsewhere(ds->sql(), {}, [ds] {
        try {
            ds->settlePendingOpen();
        } catch (const DbError&) {
            // Read again on the main connection at first use, whose handler shows the error.
            ds->setPendingOpen([ds](bool install) {
                // install is false when the pending open is dropped instead of carried out; the
                // dataset must then be left alone.
                if (install)
                    ds->open();
            });
        }
    }));
    ds->setPendingOpen([ds, rows](bool install) {
        FetchedResult r;
        try {
            // Waits until the read has ended and throws the error if it failed. It is called even
            // when the rows are not wanted, so the read is over once the pending open is settled.
            // A future gives its result once, so this function cannot deliver the rows a second
            // time.
            r = rows->get();
        } catch (const DbError&) {
            if (install)
                ds->open();   // the second connection failed: the main one, or its error
            return;
        }
        // The rows are moved into the dataset, with no second query and no copy of a long list.
        if (install)
            ds->open(std::move(r));
    });
}

// ----------------------------------------------------------------- handlers

void TDM_Smeta::installHandlers() {
    // Turns a method of this class into a callback that takes the dataset. The callback holds this
    // pointer, so the datasets must not fire events after the module is gone.
    auto on = [this](void (TDM_Smeta::*m)(Dataset&)) { return [this, m](Dataset& ds) { (this->*m)(ds); }; };

    ADOQ_Payment->beforePost = on(&TDM_Smeta::ADOQ_PaymentBeforePost);
    ADOQ_Payment->beforeEdit = on(&TDM_Smeta::ADOQ_PaymentBeforeEdit);
    ADOQ_Payment->afterEdit = on(&TDM_Smeta::ADOQ_PaymentAfterEdit);
    ADOQ_Payment->afterInsert = on(&TDM_Smeta::ADOQ_PaymentAfterInsert);
    ADOQ_Payment->afterCancel = on(&TDM_Smeta::ADOQ_PaymentAfterCancel);

    ADOQ_Expense->beforePost = on(&TDM_Smeta::ADOQ_ExpenseBeforePost);
    ADOQ_Expense->afterInsert = on(&TDM_Smeta::ADOQ_ExpenseAfterInsert);
    ADOQ_Expense->afterEdit = on(&TDM_Smeta::ADOQ_ExpenseAfterEdit);
    ADOQ_Expense->afterCancel = on(&TDM_Smeta::ADOQ_ExpenseAfterCancel);

    ADOT_Shet->beforePost = on(&TDM_Smeta::ADOT_ShetBeforePost);
    ADOT_Shet->onCalcFields = on(&TDM_Smeta::ADOT_ShetCalcFields);
    ADOT_Uslugi_2->beforePost = on(&TDM_Smeta::ADOT_Uslugi_2BeforePost);

    // These lists show or change existing rows only; moving below the last line of a grid must not
    // start a new one.
    for (Dataset* ds : {ADOQ_SpecialVisible, ADOQ_Lookup, ADOQ_Payment1V, ADOQ_Payment2V, ADOQ_Payment3V})
        ds->beforeInsert = on(&TDM_Smeta::RefuseInsert);

    ADOQ_Lookup->afterScroll = on(&TDM_Smeta::ADOQ_LookupAfterScroll);
    // Also called directly at the end of ADOQ_LookupAfterScroll, when the list of left groups is
    // ready.
    ADOQ_Payment1V->afterScroll = on(&TDM_Smeta::ADOQ_Payment1VAfterScroll);
    ADOQ_PayTransfer->beforePost = on(&TDM_Smeta::ADOQ_PayTransferBeforePost);
    ADOQ_T_ResidentSettlings->beforePost = on(&TDM_Smeta::ADOQ_T_ResidentSettlingsBeforePost);
    // The transfer window loads real or virtual transfers (tables with the
    // same columns); rows are written back to the table they came from.
    ADOQ_PayTransfer->beforeOpen = [](Dataset& ds) {
        // The longer name has to be the one tested, because "PaymentTransfer" is also contained in
        // "PaymentTransfer_Virtual". The test ignores case, as the text may spell the table in
        // another way. As it runs at each opening, the table always follows the text in use.
        const QString table = ds.sql().contains(QStringLiteral("PaymentTransfer_Virtual"), Qt::CaseInsensitive)
                                  ? QStringLiteral("PaymentTransfer_Virtual")
                                  : QStringLiteral("PaymentTransfer");
        ds.setUpdateTable(table, QStringLiteral("id_PaymentTransfer"));
    };

    // Names with the birth date.
    ADOQ_Update_s_fio->onCalcFields = [](Dataset& ds) {
        ds[QStringLiteral("s_fio")] = ds[QStringLiteral("Normal_s_fio")].asString() + QStringLiteral(" (") +
                                      birthText(ds[QStringLiteral("BirthDate")]) + QLatin1Char(')');
    };
    // Runs for each of 10^5 students at login: fields by position, not by name.
    {
        // The positions are looked up once, here, and captured by the handler. They stay right
        // only as long as no field is added to ADOQ_Grid2 ahead of these or moved after this
        // point.
        const int name = ADOQ_Grid2->fieldByName(QStringLiteral("Normal_s_fio")).index();
        const int text = ADOQ_Grid2->fieldByName(QStringLiteral("s_fio")).index();
        const int birth = ADOQ_Grid2->fieldByName(QStringLiteral("BirthDate")).index();
        ADOQ_Grid2->onCalcFields = [name, text, birth](Dataset& ds) {
            // The name must go into the text unchanged: shareText in buildSelectorDatasets has the
            // dataset keep Normal_s_fio only as a part of s_fio.
            ds.fieldAt(text) = nameWithBirth(ds.fieldAt(name).asString(), ds.fieldAt(birth));
        };
    }
    ADOQ_Grid1->onCalcFields = [](Dataset& ds) {
        // Adds the idid between name and date when there is one. Name "N" with idid "15" and a
        // birth date of 5 March 2001 gives "N - [ 15 ] (5.3.2001)"; with a null idid it gives "N
        // (5.3.2001)".
        QString text = ds[QStringLiteral("Normal_s_Fio")].asString();
        const Field& idid = ds[QStringLiteral("idid")];
        if (!idid.isNull())
            text += QStringLiteral(" - [ ") + idid.asString() + QStringLiteral(" ]");
        ds[QStringLiteral("s_fio")] = text + QStringLiteral(" (") + birthText(ds[QStringLiteral("BirthDate")]) + QLatin1Char(')');
    };
    ADOQ_YearF24->beforeOpen = [this](Dataset& ds) {
        // Takes the year from the server, so a wrong clock on the workstation does not shift the
        // list. As both bounds are exclusive, the year 2024 binds 2018 and 2030 and lists 2019 to
        // 2029, five years to either side.
        const int year = ADOCon->procedures().serverNow().date().year();
        ds.setParam(QStringLiteral("year_from"), year - 6);
        ds.setParam(QStringLiteral("year_to"), year + 6);
    };
}

// Prepares the change log for a row about to be posted. The caller passes logNow = false when it
// may still alter the row, and then calls logChanges itself. Without a journal or a history the
// post goes on unlogged.
void TDM_Smeta::journalBeforePost(Dataset& ds, const QString& table, const QString& keyField, bool logNow) {
    if (!Journal)
        return;
    Journal->setSaveEnabled(false);
    TADOUpdateHistoryExec* history = Journal->history();
    if (!history)
        return;
    // Payments and expenses share one history object, so it is released from the dataset it served
    // before and tied to the one being posted.
    history->Detach();
    history->Attach(&ds, table, false, false, keyField);
    if (logNow)
        logChanges(ds, *history);
}

// Has to run before stampWho: it sets the two stamp fields back to their old values, so stamps
// written earlier would be lost and stamps written later stay out of the log.
void TDM_Smeta::logChanges(Dataset& ds, TADOUpdateHistoryExec& history) {
    // The stamps are set right after and are never logged; a post that failed
    // left its stamps in the row, which must not read as changes now.
    for (const QString& n : {QStringLiteral("ZKR_USER"), QStringLiteral("ZKR_Update")})
        ds[n] = ds[n].oldValue();
    history.LogChanges();
}

// Writes the current login and today's date with the time 00:00 over whatever the row held, so a
// row names the last user who saved it. refuseTakenOrderNumber reads ZKR_USER and relies on this
// having run.
void TDM_Smeta::stampWho(Dataset& ds) {
    ds[QStringLiteral("ZKR_USER")] = CurrentLogin();
    ds[QStringLiteral("ZKR_Update")] = QDateTime(Clock::instance().today(), QTime(0, 0));
}

// An order number has to be unique within a slot made of table, cashier, day and payment type.
// Number 15 may thus occur again on another day, with another cashier or under another type.
// Called from a beforePost handler, its exception stops the post before the row is written.
void TDM_Smeta::refuseTakenOrderNumber(Dataset& ds, const QString& table, const QString& keyField) {
    const Field* number = ds.findField(QStringLiteral("p104"));
    const Field* date = ds.findField(QStringLiteral("p103"));
    const Field* type = ds.findField(QStringLiteral("id_v_opl"));
    // A dataset without these columns or a row without a number has nothing to compare and passes.
    if (!number || !date || !type || number->isNull())
        return;
    const QDate day = date->asDate();
    // The cashier is the user who is saving now, since stampWho has just put that login into the
    // row.
    const OrderSlot slot{table, ds[QStringLiteral("ZKR_USER")].asString(), day, type->value()};
    // The row's own key goes along so that a row saved with its number unchanged is not taken for
    // its own rival.
    if (orderNumberTaken(*ADOCon, slot, number->asInteger(), keyField, ds[keyField].value()))
        throw DbError(QStringLiteral("Номер %1 за %2 уже занят другим ордером этого кассира. Исправление не записано.")
                          .arg(number->asInteger())
                          .arg(day.toString(QStringLiteral("dd.MM.yyyy"))));
}

void TDM_Smeta::refuseBadAmount(Dataset& ds) {
    const Field* amount = ds.findField(QStringLiteral("p102"));
    if (!amount)
        return;
    // A row whose amount is left as it is stays correctable.
    if (ds.state() == DatasetState::Edit && amount->value() == amount->oldValue())
        return;
    const QString refusal = amountRefusal(amount->isNull() ? 0.0 : amount->asFloat());
    if (refusal.isEmpty())
        return;
    if (Notice)
        Notice(refusal);
    throw AbortAction();
}

bool TDM_Smeta::applyTerminalRule(Dataset& ds) {
    ADOQ_Exec->close();
    ADOQ_Exec->setSql(QStringLiteral(
        "SELECT ZKR_login, canTerminal FROM ZKR_User WHERE ZKR_login = :login AND visible = 1"));
    ADOQ_Exec->setParam(QStringLiteral("login"), CurrentLogin());
    ADOQ_Exec->open();
    const bool canTerminal = !ADOQ_Exec->isEmpty() && (*ADOQ_Exec)[QStringLiteral("canTerminal")].asBoolean();
    ADOQ_Exec->close();
    if (canTerminal)
        return false;
    Field& type = ds[QStringLiteral("id_v_opl")];
    const QVariant now = type.value();
    const QVariant was = type.oldValue();
    const bool nowTerminal = !now.isNull() && now.toInt() == kTerminalPayment;
    const bool wasTerminal = !was.isNull() && was.toInt() == kTerminalPayment;
    if (!nowTerminal && !wasTerminal)
        return false;
    type = was;
    if (Notice)
        Notice(QStringLiteral("Вы не можете менять вид оплаты по терминалу"));
    return true;
}

void TDM_Smeta::ADOQ_PaymentBeforePost(Dataset& ds) {
    refuseBadAmount(ds);
    journalBeforePost(ds, QStringLiteral("Payment"), QStringLiteral("id_payment"), false);
    // The terminal rule runs before the changes are described, so that the
    // audit never names a type change that was not stored.
    applyTerminalRule(ds);
    if (Journal && Journal->history() && Journal->history()->DataSet == &ds)
        logChanges(ds, *Journal->history());
    stampWho(ds);
    refuseTakenOrderNumber(ds, QStringLiteral("payment"), QStringLiteral("id_payment"));
}

void TDM_Smeta::ADOQ_PaymentBeforeEdit(Dataset&) {
    // Nothing has changed yet when a row enters edit state: whether to save is
    // asked by the journal's unsaved-change check once there is a change.
}

// An edit switches saving on; a cancel or the start of a post switches it off again.
void TDM_Smeta::ADOQ_PaymentAfterEdit(Dataset&) {
    if (Journal)
        Journal->setSaveEnabled(true);
}

// Cancels a new row as soon as it appears, so a payment cannot be added by typing into this
// dataset, only changed.
void TDM_Smeta::ADOQ_PaymentAfterInsert(Dataset& ds) { ds.cancel(); }

void TDM_Smeta::ADOQ_PaymentAfterCancel(Dataset&) {
    if (Journal)
        Journal->setSaveEnabled(false);
}

void TDM_Smeta::ADOQ_ExpenseBeforePost(Dataset& ds) {
    refuseBadAmount(ds);
    journalBeforePost(ds, QStringLiteral("Expense"), QStringLiteral("id_expense"), true);
    stampWho(ds);
    // An expense added in the journal is one of the cashier's own desk.
    if (ds.state() == DatasetState::Insert)
        ds[QStringLiteral("id_kassa")] = CurrentKassaId;
    refuseTakenOrderNumber(ds, QStringLiteral("Expense"), QStringLiteral("id_expense"));
}

// An inserted expense is kept, where a payment would be cancelled, so saving has to be switched on
// for it too.
void TDM_Smeta::ADOQ_ExpenseAfterInsert(Dataset&) {
    if (Journal)
        Journal->setSaveEnabled(true);
}

void TDM_Smeta::ADOQ_ExpenseAfterEdit(Dataset&) {
    if (Journal)
        Journal->setSaveEnabled(true);
}

void TDM_Smeta::ADOQ_ExpenseAfterCancel(Dataset&) {
    if (Journal)
        Journal->setSaveEnabled(false);
}

// Runs on edits as well as inserts: whichever account is saved ends up with the current cash desk,
// so CurrentKassaId has to be set before the first post.
void TDM_Smeta::ADOT_ShetBeforePost(Dataset& ds) { ds[QStringLiteral("id_kassa")] = CurrentKassaId; }

void TDM_Smeta::ADOT_ShetCalcFields(Dataset& ds) {
    // Joins number and name for the lists: shet "311" with n_shet "Bank" reads "311(Bank)". The
    // second pair is built the same way from shet2 and n_shet2.
    ds[QStringLiteral("Normal_Shet")] = ds[QStringLiteral("shet")].asString() + QLatin1Char('(') +
                                        ds[QStringLiteral("n_shet")].asString() + QLatin1Char(')');
    ds[QStringLiteral("Normal_Shet2")] = ds[QStringLiteral("shet2")].asString() + QLatin1Char('(') +
                                         ds[QStringLiteral("n_shet2")].asString() + QLatin1Char(')');
}

void TDM_Smeta::ADOT_Uslugi_2BeforePost(Dataset& ds) {
    ds[QStringLiteral("id_kassa")] = CurrentKassaId;
    // A new service with an empty percentage is stored with 0. On an edit an empty value stays
    // null, and a value that was typed is never replaced.
    if (ds.state() == DatasetState::Insert) {
        for (const QString& n : {QStringLiteral("proc1"), QStringLiteral("proc2")})
            if (ds[n].isNull())
                ds[n] = 0.0;
    }
}

// Thrown before the insert begins, so no row exists yet that would have to be cancelled.
void TDM_Smeta::RefuseInsert(Dataset&) { throw AbortAction(); }

// Reloads what the card shows for the student now current in ADOQ_Lookup: specialities for
// transfers, study periods, funding, payments and the groups left. It runs at each move in the
// list, so each dataset is closed, given the new student and opened again.
void TDM_Smeta::ADOQ_LookupAfterScroll(Dataset& ds) {
    if (!MainWindow || !MainWindow->onTuitionPage())
        return;
    // Looked up with findField, which allows for a list text that has no such column; then, as
    // with a null key, the datasets keep what they have.
    const Field* idField = ds.findField(QStringLiteral("id_student"));
    if (!idField || idField->isNull())
        return;   // an empty list: no student to show
    const int idStudent = idField->asInteger();
    // Built from an integer, so only a number is ever joined to the SQL texts below.
    const QString id = QString::number(idStudent);
    const SqlDialect& d = ADOCon->dialect();

    // Comes first because the Special lookup of ADOQ_Payment2V, opened further down, takes its
    // names from this list.
    ADOQ_P102NewSpec->close();
    ADOQ_P102NewSpec->setParam(QStringLiteral("id_login"), CurrentUserId());
    ADOQ_P102NewSpec->setParam(QStringLiteral("id_student"), idStudent);
    ADOQ_P102NewSpec->open();

    // The previous student left the limited text in this dataset. The full one is restored so that
    // the count below covers all the periods of the new student.
    ADOQ_Payment1V->setSql(kPayment1VSql);
    ADOQ_Payment1V->close();
    ADOQ_Payment1V->setParam(QStringLiteral("@id_student"), idStudent);
    ADOQ_Payment1V->setParam(QStringLiteral("@id_ZKR_user"), CurrentUserId());
    ADOQ_Payment1V->open();
    const int periods = ADOQ_Payment1V->recordCount();

    ADOQ_temp->close();
    // Picks the student's latest movement. When two have the same come_date, the one with the
    // higher id_semester wins, so semester 5 is taken before semester 4.
    ADOQ_temp->setSql(d.selectTop(1, QStringLiteral("id_bk, come_date, id_semester FROM movement_t WHERE id_student=") +
                                         id + QStringLiteral(" ORDER BY come_date DESC, id_semester DESC")));
    ADOQ_temp->open();
    if (!ADOQ_temp->isEmpty() && Card) {
        const Field& bk = (*ADOQ_temp)[QStringLiteral("id_bk")];
        // Only the values 1 and 2 have a wording; a null is tested for first and sets no text.
        if (!bk.isNull() && bk.asInteger() == 1)
            Card->setFundingText(QStringLiteral("Бюджет"));
        else if (!bk.isNull() && bk.asInteger() == 2)
            Card->setFundingText(QStringLiteral("Контракт"));
    }

    ADOQ_Payment1V->close();
    // Reads the same rows again with the count just taken as the limit: four periods give a limit
    // of 4, none gives 0 and an empty list. The text has no ORDER BY, as the order is set by
    // setSort below.
    ADOQ_Payment1V->setSql(d.selectTop(periods, QStringLiteral(
        "* FROM Payment1V WHERE id_student=:@id_student AND id_ZKR_user=:@id_ZKR_user")));
    ADOQ_Payment1V->setParam(QStringLiteral("@id_student"), idStudent);
    ADOQ_Payment1V->setParam(QStringLiteral("@id_ZKR_user"), CurrentUserId());
    ADOQ_Payment1V->open();

    if (VirtualTransfersShown()) {
        ADOQ_V_PaymentTransferVirtual->close();
        ADOQ_V_PaymentTransferVirtual->setSql(QStringLiteral(
            "SELECT id_student, id_PaymentTransferVirtual, Year, rate, groups, orders, SummaFrom, Dates, SUMMA, "
            "speciality, v_opl FROM V_PaymentTransferVirtual WHERE id_student = ") + id +
            QStringLiteral(" ORDER BY Year, rate"));
        ADOQ_V_PaymentTransferVirtual->open();
    }

    // Sorted by date first and then moved to the end, so the latest period becomes the current
    // row. The two payment lists below do the same with p103.
    ADOQ_Payment1V->setSort(QStringLiteral("come_date"));
    ADOQ_Payment1V->last();

    ADOQ_Payment2V->close();
    ADOQ_Payment2V->setParam(QStringLiteral("@id_student"), idStudent);
    ADOQ_Payment2V->setParam(QStringLiteral("@id_ZKR_user"), CurrentUserId());
    ADOQ_Payment2V->open();
    ADOQ_Payment2V->setSort(QStringLiteral("p103"));
    ADOQ_Payment2V->last();

    ADOQ_Payment3V->close();
    ADOQ_Payment3V->setParam(QStringLiteral("@id_student"), idStudent);
    ADOQ_Payment3V->open();
    ADOQ_Payment3V->setSort(QStringLiteral("p103"));
    ADOQ_Payment3V->last();

    // Emptied before it is filled, so that groups left by the previous student do not raise a
    // message for this one.
    LeftGroupIds.clear();
    ADOQ_Exec->close();
    // Collects the groups from movements with id_leave above 1. The keys are kept as text, the
    // form in which ADOQ_Payment1VAfterScroll compares them.
    ADOQ_Exec->setSql(QStringLiteral("SELECT DISTINCT id_group FROM movement_t where id_leave > 1 AND id_student = ") + id);
    ADOQ_Exec->open();
    for (ADOQ_Exec->first(); !ADOQ_Exec->eof(); ADOQ_Exec->next())
        LeftGroupIds << (*ADOQ_Exec)[QStringLiteral("id_group")].asString();
    ADOQ_Exec->close();

    // The periods were opened and positioned before LeftGroupIds was filled, so the message is
    // worked out once more for the current row.
    ADOQ_Payment1VAfterScroll(*ADOQ_Payment1V);
}

// Tells on the card whether the student has left the group of the current period. Because it is
// also called directly, it checks for itself that the dataset is open.
void TDM_Smeta::ADOQ_Payment1VAfterScroll(Dataset& ds) {
    if (!Card || !ds.isActive())
        return;
    const Field& group = ds[QStringLiteral("id_group")];
    if (!ds.isEmpty() && !group.isNull() && LeftGroupIds.contains(group.asString())) {
        // The name is taken only from an open list that has the column SS_FIO; otherwise the
        // message appears with an empty name.
        const Field* name = ADOQ_Lookup->isActive() ? ADOQ_Lookup->findField(QStringLiteral("SS_FIO")) : nullptr;
        Card->setLeftGroupText(QStringLiteral("Студент \"") + (name ? name->asString() : QString()) +
                               QStringLiteral("\" ушёл с группы \"") + ds[QStringLiteral("p20")].asString() +
                               QStringLiteral("\"."));
    } else {
        // Clears the message when the row has no left group, or the one from the row before would
        // stay on the card.
        Card->setLeftGroupText(QString());
    }
}

void TDM_Smeta::ADOQ_PayTransferBeforePost(Dataset& ds) {
    // Ties the transfer to the payment that is current in ADOQ_Payment2V at the moment of saving,
    // so that dataset must be open and must not be moved between entering and posting the
    // transfer.
    ds[QStringLiteral("id_payment")] = (*ADOQ_Payment2V)[QStringLiteral("id_payment")].value();
}

void TDM_Smeta::ADOQ_T_ResidentSettlingsBeforePost(Dataset& ds) {
    // The settlement belongs to the student current in ADOQ_Lookup when the row is saved. The
    // login is written on edits too, so it names the last user who saved the row.
    ds[QStringLiteral("id_student")] = (*ADOQ_Lookup)[QStringLiteral("id_student")].value();
    ds[QStringLiteral("ZKR_user")] = CurrentLogin();
}
