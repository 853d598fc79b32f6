// Finding the payer quickly: by part of the name through the student card,
// or by a scanned barcode that carries the six keys of the cascade.
#include "MainWindow.h"

#include "Amount.h"
#include "DM_Smeta.h"
#include "SearchLookupBox.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

namespace {

// Holds the one card opener shared by the whole program. As a local static it is built on first
// use, and LookupBtnClick tests whether it has been set before calling it.
TForm1::StudentCardOpener& cardOpener()
{
    static TForm1::StudentCardOpener opener;
    return opener;
}

// A number as plain text with the decimal comma: 1500, 1500,5.
QString plainNumber(double v)
{
    // Format 'g' with 15 significant digits drops trailing zeros and the noise of binary
    // fractions: 0.1 + 0.2 comes out as 0,3. From 1e15 upwards, or below 0.0001, it would switch
    // to exponent form.
    return QString::number(v, 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
}

// The search column of the chosen mode.
QString modeColumn(const TForm1& w, const QString& fullName)
{
    // The full name column is passed in by the caller, while p1 and p2 are fixed here. With
    // neither RadioButton2 nor RadioButton3 checked the answer is p1, so there is always a column
    // to search.
    if (w.RadioButton2->isChecked())
        return QStringLiteral("p2");
    if (w.RadioButton3->isChecked())
        return fullName;
    return QStringLiteral("p1");
}

} // namespace

// Replaces the opener for searches that start later. While none is set, LookupBtnClick runs its
// query but takes nothing over into the desk.
void TForm1::setStudentCard(const StudentCardOpener& opener) { cardOpener() = opener; }

void TForm1::LookupFIOEditChange()
{
    // Spaces are removed from a copy, only to decide about the button: a text of blanks leaves it
    // disabled. The search itself uses the edit's text with its spaces.
    QString text = LookupFIOEdit->text();
    text.remove(QLatin1Char(' '));
    LookupBtn->setEnabled(!text.isEmpty());
}

// An empty edit searched this way gives the pattern "%%", which matches any text that is not null.
void TForm1::LookupFIOEditKeyDown(int key)
{
    // Enter searches even while "Найти" is disabled.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        LookupBtnClick();
}

void TForm1::LookupBtnClick()
{
    // Whatever is thrown inside, the rethrown error at the end included, reaches handle, which
    // shows it.
    handle([&] {
        const SqlDialect& d = DM_Smeta->ADOCon->dialect();
        Dataset* lookup = DM_Smeta->ADOQ_Lookup;
        // The dataset is shared and may still be open from an earlier use, so it is closed before
        // its SQL and parameters are replaced.
        lookup->close();
        // Typed text travels as a parameter; its own wildcards stay wildcards.
        const QString pattern = QStringLiteral("%") + LookupFIOEdit->text() + QStringLiteral("%");
        // The inner page decides what is searched: 0 student, 1 applicant, any other index
        // listener. These numbers follow the order in which buildTuitionPage adds the tabs.
        const int inner = PageControl2->currentIndex();
        QString sql;
        CardMode mode = CardMode::Student;
        if (inner == 0) {
            const QString kassa = QString::number(DM_Smeta->CurrentKassaId);
            if (RadioButton1->isChecked()) {
                // An earlier surname finds the student too; a student matching
                // both ways is listed twice.
                const QString part = QStringLiteral(
                    "SELECT DISTINCT id_student, CASE WHEN first_p1 IS NULL THEN s_fio "
                    "ELSE CONCAT(s_fio, ' (', first_p1, ') ') END AS s_fio, s, p1, p2, id_kassa, SS_FIO "
                    "FROM Lookup_S_FIO_Payment WHERE id_kassa = %1 AND %2");
                // Two copies of the same select are joined, one matching p1 through :t1 and one
                // matching first_p1 through :t2. The ORDER BY stands after the second copy and so
                // sorts the joined result.
                sql = part.arg(kassa, d.likeCI(QStringLiteral("p1"), QStringLiteral(":t1"))) +
                      QStringLiteral(" UNION ALL ") +
                      part.arg(kassa, d.likeCI(QStringLiteral("first_p1"), QStringLiteral(":t2"))) +
                      QStringLiteral(" ORDER BY s");
            } else {
                // The surname case was handled above, so modeColumn gives p2 or s_fio here.
                sql = QStringLiteral("SELECT DISTINCT * FROM Lookup_S_FIO_Payment WHERE %1 AND id_kassa = %2 "
                                     "ORDER BY s")
                          .arg(d.likeCI(modeColumn(*this, QStringLiteral("s_fio")), QStringLiteral(":t1")), kassa);
            }
        } else {
            const bool applicant = inner == 1;
            mode = applicant ? CardMode::Applicant : CardMode::Listener;
            // Applicants and listeners are narrowed by CurrentUserId, unlike students, who are
            // narrowed by the cash desk. The two views also differ in the column they are sorted
            // by.
            sql = QStringLiteral("SELECT DISTINCT * FROM %1 WHERE %2 AND id_zkr_user = %3 ORDER BY %4")
                      .arg(applicant ? QStringLiteral("Lookup_S_FIO_Abit") : QStringLiteral("Lookup_S_FIO_Slushatel"),
                           d.likeCI(modeColumn(*this, QStringLiteral("s_fio")), QStringLiteral(":t1")),
                           QString::number(CurrentUserId), applicant ? QStringLiteral("s") : QStringLiteral("s_fio"));
        }
        lookup->setSql(sql);
        lookup->setParam(QStringLiteral("t1"), pattern);
        // Only the surname search has the second parameter. It gets the same pattern, because both
        // halves look for the same typed text.
        if (sql.contains(QLatin1String(":t2")))
            lookup->setParam(QStringLiteral("t2"), pattern);

        // The opener receives this and decides when the query runs. It captures locals by
        // reference, so it must not be kept or called after LookupBtnClick has returned. For
        // students the AfterScroll handler is called by hand once the lookup is open.
        auto openLookup = [&] {
            lookup->open();
            if (mode == CardMode::Student)
                DM_Smeta->ADOQ_Payment1VAfterScroll(*DM_Smeta->ADOQ_Payment1V);
        };
        // The error is held back so that the page refresh and the closing of the datasets below
        // happen on failure too; after that it is thrown on.
        std::exception_ptr error;
        try {
            // Stays false when no opener is set, so the query is opened and closed again without
            // touching the cashier's fields.
            bool ok = false;
            if (cardOpener())
                ok = cardOpener()(mode, openLookup);
            else
                openLookup();
            if (ok) {
                // The card has closed; when the desk is not yet active again, the
                // activation still to come is the one this fill already stands for.
                m_fillAwaitsActivation = !isActiveWindow();
                if (mode == CardMode::Student)
                    takeOverStudent();
                else if (mode == CardMode::Applicant)
                    takeOverApplicant();
                else
                    takeOverListener();
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Sets the payment button again from what the page's fields hold now, whether or not a
        // payer was taken over.
        PageControl1Change();
        for (Dataset* ds : {DM_Smeta->ADOQ_P102NewSpec, DM_Smeta->ADOQ_Payment1V, DM_Smeta->ADOQ_Payment2V,
                            DM_Smeta->ADOQ_Payment3V, DM_Smeta->ADOQ_Lookup})
            ds->close();
        if (error)
            std::rethrow_exception(error);
    });
}

void TForm1::takeOverStudent()
{
    // The values are read into locals before the first box changes. The handlers called below may
    // move or reload datasets, and the later steps must not depend on that.
    Dataset* period = DM_Smeta->ADOQ_Payment1V;
    auto value = [&](const char* name) { return period->fieldByName(QLatin1String(name)).value(); };
    const QVariant faculty = value("id_faculty"), year = value("id_a_year"), group = value("id_group"),
                   rate = value("id_rate"), student = value("id_student");
    const Field& rest = period->fieldByName(QStringLiteral("ost_sum"));
    // A null balance leaves the text empty, which is different from a balance of zero, shown as 0.
    // The choice of focus at the end rests on this.
    const QString owed = rest.isNull() ? QString() : plainNumber(rest.asFloat());

    // The boxes are filled from the top of the cascade down: faculty, year, speciality, rate,
    // group, student. Each key is followed by its click handler, called directly, before the next
    // box gets its key.
    Faculty_Lookup->setKeyValue(faculty);
    Faculty_LookupClick();
    Year_Lookup->setKeyValue(year);
    Year_LookupClick();
    // The speciality is looked up through the group. The group goes into the SQL as an integer, so
    // it needs no quoting.
    const QVariant speciality = DM_Smeta->ADOCon->scalar(
        top1(QStringLiteral("id_speciality FROM g_s WHERE id_group = %1").arg(group.toLongLong())));
    SpecialityId = speciality.toInt();
    Speciality_Lookup->setKeyValue(speciality);
    Speciality_LookupClick();
    Rate_ComboBox->setKeyValue(rate);
    Rate_ComboBoxClick();
    Group_ComboBox->setKeyValue(group);
    Group_ComboBoxClick();
    Student_Lookup->setKeyValue(student);   // its change presets target and type
    // The amount still owed, as a plain number.
    Oplata_Edit->setText(owed);
    // With an amount filled in, the cashier goes on to the date; without one, the amount has to be
    // typed first.
    if (!Oplata_Edit->text().isEmpty())
        focusIfCan(DateTimePicker);
    else
        focusIfCan(Oplata_Edit);
}

void TForm1::takeOverApplicant()
{
    Dataset* row = DM_Smeta->ADOQ_Lookup;
    auto value = [&](const char* name) { return row->fieldByName(QLatin1String(name)).value(); };
    const QVariant faculty = value("id_faculty"), year = value("id_a_year"), speciality = value("id_speciality"),
                   student = value("id_student");
    // As in takeOverStudent, keys and handlers go from faculty down to the person, but through the
    // applicant page's own speciality and student boxes. No amount is filled in here.
    Faculty_Lookup->setKeyValue(faculty);
    Faculty_LookupClick();
    Year_Lookup->setKeyValue(year);
    Year_LookupClick();
    Ab_Speciality_Lookup->setKeyValue(speciality);
    Ab_Speciality_LookupClick();
    Ab_Student_Lookup->setKeyValue(student);   // its change presets target and type
}

void TForm1::takeOverListener()
{
    Dataset* row = DM_Smeta->ADOQ_Lookup;
    const QVariant faculty = row->fieldByName(QStringLiteral("id_faculty")).value();
    const qint64 group = row->fieldByName(QStringLiteral("id_group_slushatel")).value().toLongLong();
    const qint64 listener = row->fieldByName(QStringLiteral("id_student")).value().toLongLong();

    // What is owed is worked out here as the price of the group less what the listener has paid
    // for it.
    const double price = DM_Smeta->ADOCon
                             ->scalar(top1(QStringLiteral("oplata FROM group_slushatel WHERE id_group_slushatel = %1")
                                               .arg(group)))
                             .toDouble();
    // Listener tuition posted here records the group in id_group_slushatel;
    // older rows may carry it in id_group.
    const double paid = DM_Smeta->ADOCon
                            ->scalar(QStringLiteral("SELECT COALESCE(SUM(p102), 0) FROM payment "
                                                    "WHERE id_slushatel = %1 AND (id_group_slushatel = %2 "
                                                    "OR id_group = %2)")
                                         .arg(listener)
                                         .arg(group))
                            .toDouble();
    const double owed = price - paid;
    // For a price of 30000 and 12500.5 paid the text is 17499,5. A fully paid or overpaid group
    // gives 0, never a negative amount.
    const QString text = owed <= 0 ? QStringLiteral("0") : plainNumber(owed);

    Faculty_Lookup->setKeyValue(faculty);
    Faculty_LookupClick();
    // No year key is set on this path, so the handler works with whatever year the box holds at
    // this point.
    Year_LookupClick();
    DBLookupComboBox3->setKeyValue(group);
    DBLookupComboBox3Click();
    DBLookupComboBox2->setKeyValue(listener);
    DBLookupComboBox2Click();
    Oplata_Edit->setText(text);
}

void TForm1::CheckBox1Click()
{
    // The edit is enabled before the focus is moved, because focusIfCan passes over a disabled
    // widget.
    Edit2->setEnabled(CheckBox1->isChecked());
    if (Edit2->isEnabled())
        focusIfCan(Edit2);
}

void TForm1::Edit2KeyPress(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    handle([&] {
        // The added dash closes the last key, so a scan of 3-12-7-2-45-901 splits into six keys
        // and an empty seventh piece. The keys are faculty 3, year 12, speciality 7, rate 2, group
        // 45 and student 901.
        Edit2->setText(Edit2->text() + QLatin1Char('-'));
        const QStringList fields = Edit2->text().split(QLatin1Char('-'));
        // A scan with too few keys does not read past the list: each missing position is passed to
        // parseInteger as an empty string.
        auto field = [&](int i) { return parseInteger(i < fields.size() ? fields[i] : QString()); };

        // Each key counts as chosen even when its list lacks it.
        Faculty_Lookup->setEnabled(true);
        Faculty_Lookup->setKeyValue(field(0));
        Faculty_LookupClick();
        Year_Lookup->setEnabled(true);
        Year_Lookup->setKeyValue(field(1));
        Year_LookupClick();
        Speciality_Lookup->setEnabled(true);
        // SpecialityId is set along with the box and before Speciality_LookupClick, in the same
        // order as takeOverStudent.
        SpecialityId = field(2);
        Speciality_Lookup->setKeyValue(SpecialityId);
        Speciality_LookupClick();
        Rate_ComboBox->setEnabled(true);
        Rate_ComboBox->setKeyValue(field(3));
        Rate_ComboBoxClick();
        Group_ComboBox->setEnabled(true);
        Group_ComboBox->setKeyValue(field(4));
        Group_ComboBoxClick();
        Student_Lookup->setEnabled(true);
        // No handler is called here, because connectHandlers ties this box's changed signal to
        // Student_LookupClick.
        Student_Lookup->setKeyValue(field(5));

        // With the payer settled, the list of targets is opened at once for the next choice, and
        // the barcode edit is emptied for the next scan.
        Uslug_DBLookupComboBox->setEnabled(true);
        Uslug_DBLookupComboBox->setFocus(Qt::OtherFocusReason);
        Uslug_DBLookupComboBox->showPopup();
        Edit2->clear();
    });
}
