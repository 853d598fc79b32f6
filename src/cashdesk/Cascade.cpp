// The payer cascade of the tuition page: faculty, year, then speciality,
// course, group and student (or applicant, or listener), then the target.
#include "MainWindow.h"

#include "DM_Smeta.h"
#include "DbControls.h"
#include "LookupBox.h"
#include "SearchLookupBox.h"
#include "Prompter.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QTextEdit>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "CashdeskHelpers.h"

QVariant studyYearStarting(Dataset* years, int startYear)
{
    if (!years->isActive())
        years->open();
    if (years->locate(QStringLiteral("sh_year"), startYear % 100))
        return years->fieldByName(QStringLiteral("id_a_year")).value();
    Prompter::instance().notify(QStringLiteral("В справочнике учебных годов нет %1-%2 учебного года.\r"
                                               "Обратитесь к администратору: он должен добавить этот год.")
                                    .arg(startYear)
                                    .arg(startYear + 1));
    return {};
}

void TForm1::SelectCurrentYear()
{
    Dataset* ex = DM_Smeta->ADOQ_Exec;
    requery(ex, QStringLiteral("SELECT ") + DM_Smeta->ADOCon->dialect().now());
    const QDate today = ex->fieldAt(0).asDateTime().date();
    // The academic year starts on 1 September.
    const int startYear = today.month() <= 8 ? today.year() - 1 : today.year();
    const QVariant id = studyYearStarting(DM_Smeta->ADOT_a_year, startYear);
    Year_Lookup->setKeyValue(id);
    DefYear = Year_Lookup->keyValue();
    // A missing year is looked for again at the next faculty, once added.
    if (!id.isNull())
        Year_LookupTag = 1;
}

// Starts the tuition cascade: the year is filled in and its handler run from here, so the
// speciality and listener group lists are ready without a click on the year.
void TForm1::Faculty_LookupClick()
{
    handle([&] {
        if (Faculty_Lookup->hasValue()) {
            ResetPaymentFields();
            Year_Lookup->setEnabled(true);
            // These boxes are closed before Year_LookupClick runs, because that handler opens
            // Ab_Speciality_Lookup and DBLookupComboBox3 again. Closing them after it would leave
            // the applicant and listener paths shut.
            clearAndDisable(Ab_Speciality_Lookup);
            clearAndDisable(DBLookupComboBox2);
            clearAndDisable(DBLookupComboBox3);
            if (Year_LookupTag == 1)
                Year_Lookup->setKeyValue(DefYear);
            else
                SelectCurrentYear();
            if (Year_Lookup->hasValue())
                Year_LookupClick();
            clearAndDisable(Uslug_DBLookupComboBox);
            clearAndDisable(Rate_ComboBox);
            clearAndDisable(Group_ComboBox);
            clearAndDisable(Student_Lookup);
            clearAndDisable(Ab_Student_Lookup);
        }
        // Stands outside the check, so posting is switched off even when the faculty box is empty.
        AddBtn->setEnabled(false);
    });
}

// Remembers the year for the next faculty, then reloads the lists that hang on the faculty and
// closes the steps below them. Without a faculty only DefYear changes and posting is switched off.
void TForm1::Year_LookupClick()
{
    handle([&] {
        if (Year_Lookup->hasValue())
            DefYear = Year_Lookup->keyValue();
        if (Faculty_Lookup->hasValue()) {
            ResetPaymentFields();
            clearAndDisable(Speciality_Lookup);
            clearAndDisable(Rate_ComboBox);
            clearAndDisable(Group_ComboBox);
            clearAndDisable(Uslug_DBLookupComboBox);
            clearAndDisable(Student_Lookup);
            clearAndDisable(Ab_Student_Lookup);
            // Only cleared here: DBLookupComboBox3 is opened a few lines below, and
            // DBLookupComboBox2 when a listener group is chosen.
            DBLookupComboBox2->clear();
            DBLookupComboBox3->clear();

            const QString faculty = keyText(Faculty_Lookup);
            // The year does not narrow the specialities.
            requery(DM_Smeta->ADOQ_Speciality,
                    QStringLiteral("SELECT DISTINCT id_speciality, p25_2, id_faculty, max_rate_id FROM specialityRR "
                                   "WHERE visible = 1 AND id_faculty = %1 ORDER BY p25_2")
                        .arg(faculty));
            requery(DM_Smeta->ADOQ_group_slushatel,
                    QStringLiteral("SELECT * FROM group_slushatel WHERE id_faculty = %1").arg(faculty));

            Speciality_Lookup->clear();
            Ab_Speciality_Lookup->clear();
            Speciality_Lookup->setEnabled(true);
            Ab_Speciality_Lookup->setEnabled(true);
            DBLookupComboBox3->setEnabled(true);

            // The focus follows the open tab: speciality on tab 0, applicant speciality on tab 1.
            // On another tab it stays where it is.
            if (PageControl2->currentIndex() == 0)
                focusIfCan(Speciality_Lookup);
            else if (PageControl2->currentIndex() == 1)
                focusIfCan(Ab_Speciality_Lookup);
        }
        AddBtn->setEnabled(false);
    });
}

void TForm1::Speciality_LookupClick()
{
    handle([&] {
        if (Speciality_Lookup->hasValue()) {
            // Kept in a member because Rate_ComboBoxClick puts it into the query for the groups.
            SpecialityId = Speciality_Lookup->keyValue().toInt();
            ResetPaymentFields();
            clearAndDisable(Uslug_DBLookupComboBox);
            clearAndDisable(Student_Lookup);
            // The group box keeps its list and choice until a course is chosen.
            Rate_ComboBox->clear();
            Rate_ComboBox->setEnabled(true);
            focusIfCan(Rate_ComboBox);
            Rate_ComboBoxClick();
            // The group box may still be open from an earlier speciality. It takes the focus only
            // if the student box has not got it already.
            if (Group_ComboBox->isEnabled() && focusWidget() != Student_Lookup)
                focusIfCan(Group_ComboBox);
        }
        AddBtn->setEnabled(false);
    });
}

// Loads the groups for the course, year and speciality, chooses the first one and runs
// Group_ComboBoxClick. One click on a course therefore leads straight to the student list.
void TForm1::Rate_ComboBoxClick()
{
    handle([&] {
        if (!Rate_ComboBox->hasValue())
            return;
        ResetPaymentFields();
        requery(DM_Smeta->ADOQ_Groups,
                QStringLiteral("SELECT DISTINCT Groups_payment.p20 AS gr, Groups_payment.id_group, \"group\".p20 "
                               "FROM Groups_payment INNER JOIN \"group\" ON Groups_payment.id_group = "
                               "\"group\".id_group "
                               "WHERE Groups_payment.id_rate = %1 AND Groups_payment.id_a_year = %2 "
                               "AND Groups_payment.id_speciality = %3 ORDER BY Groups_payment.p20")
                    .arg(keyText(Rate_ComboBox), keyText(Year_Lookup), QString::number(SpecialityId)));
        clearAndDisable(Uslug_DBLookupComboBox);
        // With no groups the box stays closed and the cascade stops here, with the student box
        // cleared and posting off.
        Group_ComboBox->setEnabled(!DM_Smeta->ADOQ_Groups->isEmpty());
        Group_ComboBox->clear();
        clearAndDisable(Student_Lookup);
        // No student can be chosen any more, so nothing can be posted.
        AddBtn->setEnabled(false);
        if (Group_ComboBox->isEnabled()) {
            // The dataset is put on its first row before id_group is read, so the chosen group is
            // the first in p20 order.
            DM_Smeta->ADOQ_Groups->first();
            Group_ComboBox->setKeyValue(DM_Smeta->ADOQ_Groups->fieldByName(QStringLiteral("id_group")).value());
            Group_ComboBoxClick();
        }
    });
}

void TForm1::Group_ComboBoxClick()
{
    handle([&] {
        if (!Group_ComboBox->hasValue())
            return;
        ResetPaymentFields();
        Student_Lookup->setEnabled(true);
        Student_Lookup->clear();
        Dataset* students = DM_Smeta->ADOQ_Grid1;
        // The query is closed, given its two parameters and opened again, so the student list is
        // read anew for this course and group.
        students->close();
        students->setParam(QStringLiteral("id_rate"), Rate_ComboBox->keyValue().toInt());
        students->setParam(QStringLiteral("id_group"), Group_ComboBox->keyValue().toInt());
        students->open();
        focusIfCan(Student_Lookup);
    });
}

namespace {

// The faculty's default tuition target, or null.
QVariant defaultTarget(const LookupBox* faculty)
{
    // The shared ADOQ_temp loses its earlier result here. If several rows match the faculty, the
    // first one read is used.
    Dataset* t = DM_Smeta->ADOQ_temp;
    requery(t, QStringLiteral("SELECT * FROM Def_Uslug WHERE id_faculty = %1").arg(keyText(faculty)));
    return t->isEmpty() ? QVariant() : t->fieldByName(QStringLiteral("f1")).value();
}

} // namespace

// Offers the faculty's default target and runs the target handler by hand, which opens the type
// and amount. Ab_Student_LookupChange and DBLookupComboBox2Click end the same way, so the student,
// applicant and listener paths meet in Uslug_DBLookupComboBoxClick.
void TForm1::Student_LookupClick()
{
    handle([&] {
        if (!Student_Lookup->hasValue())
            return;
        ResetPaymentFields();
        Uslug_DBLookupComboBox->setKeyValue(defaultTarget(Faculty_Lookup));
        Uslug_DBLookupComboBox->setEnabled(true);
        Uslug_DBLookupComboBoxClick();
    });
}

// Lists the applicants of the chosen speciality and faculty, leaving out deleted ones and those
// who took their documents back; a null Takebackdocs counts as not taken back. An applicant with
// idid 42 is shown as the name followed by " - [ 42 ]".
void TForm1::Ab_Speciality_LookupClick()
{
    handle([&] {
        if (!Ab_Speciality_Lookup->hasValue())
            return;
        QString sql = QStringLiteral(
                          "SELECT Ab_fio.id_student, CASE WHEN Ab_fio.idid IS NULL THEN Ab_fio.ab_fio "
                          "ELSE CONCAT(Ab_fio.ab_fio, ' - [ ', Ab_fio.idid, ' ]') END AS ab_fio "
                          "FROM Ab_fio INNER JOIN ReceptInfo ON Ab_fio.id_student = ReceptInfo.IDStudent "
                          "WHERE ReceptInfo.Speciality = %1 AND ReceptInfo.Faculties = %2 AND Ab_fio.del = 0 "
                          "AND (ReceptInfo.Takebackdocs IS NULL OR ReceptInfo.Takebackdocs = 0)")
                          .arg(keyText(Ab_Speciality_Lookup), keyText(Faculty_Lookup));
        if (CheckBox3->isChecked())
            sql += QStringLiteral(" AND ReceptInfo.Recom_for_reccept = 1");
        // The order clause is added last because the optional condition above still belongs to the
        // WHERE part.
        sql += QStringLiteral(" ORDER BY ab_fio");
        requery(DM_Smeta->ADOQ_Abiturient, sql);
        Ab_Student_Lookup->clear();
        Ab_Student_Lookup->setEnabled(!DM_Smeta->ADOQ_Abiturient->isEmpty());
    });
}

void TForm1::Ab_Student_LookupChange()
{
    handle([&] {
        if (!Ab_Student_Lookup->hasValue())
            return;
        ResetPaymentFields();
        Uslug_DBLookupComboBox->setKeyValue(defaultTarget(Faculty_Lookup));
        Uslug_DBLookupComboBox->setEnabled(true);
        Uslug_DBLookupComboBoxClick();
    });
}

// Reads the applicants again with the SQL the query already holds. CheckBox3 is not looked at
// here; it counts when Ab_Speciality_LookupClick builds the text.
void TForm1::BitBtn1Click()
{
    handle([&] {
        if (!Ab_Speciality_Lookup->hasValue())
            return;
        DM_Smeta->ADOQ_Abiturient->close();
        DM_Smeta->ADOQ_Abiturient->open();
    });
}

// Choosing a listener group shows DBText1, opens the listener box and fills it from that group.
// Without a group only DBText1 is hidden.
void TForm1::DBLookupComboBox3Click()
{
    handle([&] {
        if (!DBLookupComboBox3->hasValue()) {
            DBText1->setVisible(false);
            return;
        }
        DBText1->setVisible(true);
        DBLookupComboBox2->setEnabled(true);
        DBLookupComboBox2->clear();
        requery(DM_Smeta->ADOQ_slushatel,
                QStringLiteral("SELECT s_fio.s_fio, s_fio.id_student FROM movement_slushatel "
                               "INNER JOIN s_fio ON movement_slushatel.id_student = s_fio.id_student "
                               "WHERE movement_slushatel.id_group_slushatel = %1 ORDER BY s_fio.s_fio")
                    .arg(keyText(DBLookupComboBox3)));
    });
}

void TForm1::DBLookupComboBox2Click()
{
    handle([&] {
        if (!DBLookupComboBox2->hasValue())
            return;
        ResetPaymentFields();
        Uslug_DBLookupComboBox->setKeyValue(defaultTarget(Faculty_Lookup));
        Uslug_DBLookupComboBox->setEnabled(true);
        Uslug_DBLookupComboBoxClick();
    });
}

// Last step of the cascade: opens the payment type and the amount, and locks the date, order
// number and grounds. Without a target nothing changes.
void TForm1::Uslug_DBLookupComboBoxClick()
{
    handle([&] {
        if (!Uslug_DBLookupComboBox->hasValue())
            return;
        Vid_Oplaty_ComboBox->setEnabled(true);
        Vid_Oplaty_ComboBox->clear();
        focusIfCan(Vid_Oplaty_ComboBox);
        // The type chosen last (at first the first one) is offered again.
        Dataset* types = DM_Smeta->ADOT_V_Opl;
        // The type is read from the row the table stands on, so this table must not be moved
        // elsewhere if the last choice is to be offered again.
        if (types->isActive() && !types->isEmpty())
            Vid_Oplaty_ComboBox->setKeyValue(types->fieldByName(QStringLiteral("id_v_opl")).value());
        Oplata_Edit->setEnabled(true);
        Oplata_Edit->clear();
        DateTimePicker->setEnabled(false);
        // The date is set to the present moment although the picker is locked, so an earlier
        // payment's date does not linger.
        setPickerNow();
        Order_Edit->setEnabled(false);
        Order_Edit->clear();
        Osnovanie_RichEdit->setEnabled(false);
    });
}
