"""An income from a payer named in free text: the row keeps the text, the
receipt prints it whole."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

PAYER = "ООО «Альфа-Сервис», Петров П. П."


def scenario(d):
    last = d.value("SELECT MAX(id_payment) FROM payment")
    number = desk.next_order(d, "payment")
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    d.click_main("Приход")
    d.click_main("Приход: факультет")
    d.paste("Эконом")
    d.key("Return")                       # the faculty; its default income target follows
    d.click_main("Приход: Дополнительно")
    d.click_main("Приход: плательщик")
    d.paste(PAYER)
    d.key("Return", "Return")             # -> payment type -> amount
    d.type("2500")
    d.key("Return", "Return", "Return", "Return")  # date, numbers -> grounds
    d.paste("Выдача справки об обучении")
    d.key("ctrl+Return", "space")
    text = d.receipt_pdf()

    got = d.wait_row("the income", "SELECT dopol, id_student, id_faculty, id_uslug, p102, p104, id_oplata, osnovanie "
                     "FROM payment WHERE id_payment > ?", last)
    target = d.value("SELECT f2 FROM Def_Uslug WHERE id_kassa = 1 AND id_faculty = 1")
    desk.expect("posted income", got, [(PAYER, None, 1, target, 2500.0, number, 2, "Выдача справки об обучении")])
    desk.expect_in(text, "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № %d" % number, "Плательщик: " + PAYER, "Итого к оплате: 2500,00",
                   "ДВЕ ТЫСЯЧИ ПЯТЬСОТ СОМОВ 00 т.", "Основание: Выдача справки об обучении")


desk.run("income", scenario)
