"""Name search, the student card and "Оплатить": the cascade and the amount
still owed come over from the card, survive the main window's activation, and
are posted."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk


def scenario(d):
    # A student of ivanova's desk with one study period and money still owed.
    student, name, year, rate, group, owed = d.rows(
        "SELECT v.id_student, f.s_fio, v.id_a_year, v.id_rate, v.id_group, v.ost_sum FROM Payment1V v "
        "JOIN s_fio f ON f.id_student = v.id_student WHERE v.id_ZKR_user = 1 AND v.ost_sum > 0 "
        "AND (SELECT COUNT(*) FROM Payment1V w WHERE w.id_student = v.id_student AND w.id_ZKR_user = 1) = 1 "
        "AND (SELECT COUNT(*) FROM s_fio g WHERE g.s_fio = f.s_fio) = 1 ORDER BY v.id_student LIMIT 1")[0]
    last = d.value("SELECT MAX(id_payment) FROM payment")
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    # The focus starts in the faculty list; back past the page tabs, Shift+Tab
    # reaches the search modes at their last one, "По ФИО", which Space checks.
    d.key("shift+Tab", "shift+Tab", "space")
    d.click_main("Поиск по ФИО")
    d.paste(name)
    d.key("Return")
    card = d.active("^Карточка студента$")
    w, h = d.geometry(card)[2:]
    d.click(card, w - 60, h - 25)  # "Оплатить", bottom right
    d.gone("^Карточка студента$")
    d.main_window()
    # The focus is on the date: on to the proposed number and the grounds.
    d.key("Return", "Return", "Return")
    d.paste("Оплата по карточке")
    d.key("ctrl+Return", "Return")
    text = d.receipt_pdf()

    got = d.wait_row("the payment", "SELECT id_student, id_a_year, id_rate, id_group, p102, osnovanie FROM payment "
                     "WHERE id_payment > ?", last)
    desk.expect("posted payment", got, [(student, year, rate, group, owed, "Оплата по карточке")])
    desk.expect_in(text, "Плательщик: " + name, "Итого к оплате: " + desk.money(owed))


desk.run("namesearch", scenario)
