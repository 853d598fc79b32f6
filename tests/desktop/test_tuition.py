"""A tuition payment from the keyboard alone: the cascade by arrow keys, the
payment fields by Enter, the post by Enter on the focused button, the receipt as PDF."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk


def scenario(d):
    last = d.value("SELECT MAX(id_payment) FROM payment")
    number = desk.next_order(d, "payment")
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    d.to_faculty()
    d.paste("Эконом")
    # Enter takes the faculty; each arrow then takes the first speciality,
    # course (whose first group follows) and student, and the default target.
    d.key("Return", "Down", "Down", "Down")
    d.key("Return")          # payment type "Наличными" -> amount
    d.type("1500.5")         # the full stop becomes the comma
    d.key("Return")          # -> date
    d.key("Return")          # -> second number; the main number is proposed
    d.key("Return")          # -> main number
    d.key("Return")          # -> grounds
    d.paste("Оплата за обучение, 1 семестр")
    d.key("ctrl+Return")     # -> "Произвести оплату"
    d.key("Return")
    text = d.receipt_pdf()

    row = d.wait_row("the payment", "SELECT p.id_faculty, p.id_uslug, p.p102, p.p104, p.osnovanie, p.ZKR_USER, "
                     "p.id_v_opl, s.s_fio, p.p103, g.p20 FROM payment p JOIN s_fio s ON s.id_student = p.id_student "
                     "JOIN \"group\" g ON g.id_group = p.id_group WHERE p.id_payment > ?", last)
    desk.expect("payments posted", len(row), 1)
    faculty, target, amount, stored, grounds, _user, kind, student, stamp, group = row[0]
    desk.expect("day of the payment", stamp[:10], d.day.isoformat())
    desk.expect("faculty, target, amount, number, grounds, type",
                (faculty, target, amount, stored, grounds, kind),
                (1, 1, 1500.5, number, "Оплата за обучение, 1 семестр", 1))
    # The student stands in the group the payment names.
    desk.expect("student in the group", d.value("SELECT EXISTS(SELECT 1 FROM movement_t m JOIN payment p "
                                                "ON p.id_student = m.id_student AND p.id_group = m.id_group "
                                                "WHERE p.id_payment > ?)", last), 1)
    desk.expect_in(text, "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № %d" % number,
                   "КВИТАНЦИЯ К ПРИХОДНОМУ КАССОВОМУ ОРДЕРУ № %d" % number,
                   "Экономический факультет", "Итого к оплате: 1500,50", "Плательщик: " + student,
                   "Основание: Оплата за обучение, 1 семестр", "гр." + group,
                   "ОДНА ТЫСЯЧА ПЯТЬСОТ СОМОВ 50 т.", desk.date_words(stamp), "Кассир: Иванова Е.В.")


desk.run("tuition", scenario)
