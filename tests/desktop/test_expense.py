"""An expense to a student: the passport prompt proposes the student's passport
line, and the expense order prints it with the recipient."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk


def scenario(d):
    student, name, series, serial, office, issued = d.rows(
        "SELECT s.id_student, f.s_fio, s.SerialPas, s.NumberPas, m.CodeMVD, s.DateGivenPas FROM Student s "
        "JOIN s_fio f ON f.id_student = s.id_student JOIN MVD_Pasport m ON m.IDMVD = s.GivenPas "
        "WHERE (SELECT COUNT(*) FROM s_fio g WHERE g.s_fio = f.s_fio) = 1 ORDER BY s.id_student LIMIT 1")[0]
    y, mo, da = issued[:10].split("-")
    passport = "%s%s (%s) от %s.%s.%s г." % (series, serial, office, da, mo, y)
    last = d.value("SELECT MAX(id_expense) FROM Expense")
    number = desk.next_order(d, "Expense")
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    d.click_main("Расход")
    d.click_main("Расход: касса")
    d.key("Down", "Return", "Return")     # the desk; its year and default target follow -> student box
    d.paste(name)
    d.key("Return")                       # the student offered first
    d.key("Tab", "Return")                # payment type -> amount
    d.type("750")
    d.key("Return", "Return", "Return", "Return")
    d.paste("Возврат за проживание")
    d.key("ctrl+Return")                  # -> note
    d.paste("по заявлению")
    d.key("ctrl+Return", "space")
    d.active("^Паспортные данные$")
    d.key("Return")                       # "Готово" takes the proposed line
    d.gone("^Паспортные данные$")
    text = d.receipt_pdf()

    got = d.wait_row("the expense", "SELECT id_student, p102, p104, osnovanie, Primech, Onul, id_kassa FROM Expense "
                     "WHERE id_expense > ?", last)
    desk.expect("posted expense", got, [(student, 750.0, number, "Возврат за проживание", "по заявлению", 0, 1)])
    desk.expect_in(text, "РАСХОДНЫЙ КАССОВЫЙ ОРДЕР № %d" % number, name, passport, "СЕМЬСОТ ПЯТЬДЕСЯТ СОМОВ 00 т.",
                   "Возврат за проживание", "по заявлению")


desk.run("expense", scenario)
