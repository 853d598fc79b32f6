"""Grounds left from an expense are not posted unseen: after a name search
and "Оплатить" the grounds box is closed, and "Произвести оплату" clicked then
posts nothing (its click would take the focus off the date, fetch the number
and post at once). On to the number, the kept grounds are in their open box
and the cashier writes her own."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

KEPT = "Выдача под отчёт на хозяйственные нужды"


def scenario(d):
    student, name = d.rows(
        "SELECT v.id_student, f.s_fio FROM Payment1V v JOIN s_fio f ON f.id_student = v.id_student "
        "WHERE v.id_ZKR_user = 1 AND v.ost_sum > 0 "
        "AND (SELECT COUNT(*) FROM Payment1V w WHERE w.id_student = v.id_student AND w.id_ZKR_user = 1) = 1 "
        "AND (SELECT COUNT(*) FROM s_fio g WHERE g.s_fio = f.s_fio) = 1 ORDER BY v.id_student LIMIT 1")[0]
    last_expense = d.value("SELECT MAX(id_expense) FROM Expense")
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()

    # An expense with its grounds; they stay behind in the grounds box.
    d.click_main("Расход")
    d.click_main("Расход: касса")
    d.key("Down", "Return", "Return")
    d.paste(name)
    d.key("Return", "Tab", "Return")
    d.type("100")
    d.key("Return", "Return", "Return", "Return")
    d.paste(KEPT)
    d.key("ctrl+Return", "ctrl+Return", "space")
    d.active("^Паспортные данные$")
    d.key("Return")
    d.active("^Предварительный просмотр$")
    d.key("Escape")
    d.gone("^Предварительный просмотр$")
    d.wait_row("the expense", "SELECT 1 FROM Expense WHERE id_expense > ? AND osnovanie = ?", last_expense, KEPT)

    last = d.value("SELECT MAX(id_payment) FROM payment")
    d.click_main("Оплата за обучение")
    d.click_main("По ФИО")
    d.click_main("Поиск по ФИО")
    d.paste(name)
    d.key("Return")
    card = d.active("^Карточка студента$")
    w, h = d.geometry(card)[2:]
    d.click(card, w - 60, h - 25)  # "Оплатить"
    d.gone("^Карточка студента$")
    d.main_window()
    # The amount owed is in, the focus on the date, the grounds closed.
    d.click_main("Произвести оплату")
    # On to the number: the grounds open with what they kept; the cashier
    # writes her own over them.
    d.key("Return", "Return", "Return", "ctrl+a")
    d.paste("Оплата по карточке")
    d.key("ctrl+Return", "Return")
    text = d.receipt_pdf()

    got = d.rows("SELECT id_student, osnovanie FROM payment WHERE id_payment > ?", last)
    desk.expect("payments posted", got, [(student, "Оплата по карточке")])
    desk.expect_in(text, "Основание: Оплата по карточке")
    if KEPT in text:
        raise desk.Failure("the expense's grounds on the receipt: %r" % text)


desk.run("grounds", scenario)
