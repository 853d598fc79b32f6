"""A preview is no copy: the receipt previewed after posting and closed with
Esc records no print, so the first paper, printed later from the journal,
says no "КОПИЯ". Printed to a file from the print dialog, the page is proposed
under the order's whole name (the year kept) in the cashier's Documents; saved
again it is proposed in the folder used last, and it is the first copy."""
import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

SECOND = "T77123"   # the order's second number: the journal finds it alone

PRINTS = "SELECT copy_no, source FROM ZKR_OrderPrint WHERE kind = 'P' AND id_order = ? ORDER BY copy_no"


def scenario(d):
    last = d.value("SELECT MAX(id_payment) FROM payment")
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    d.paste("Эконом")
    d.key("Return", "Down", "Down", "Down")
    d.key("Return")           # payment type -> amount
    d.type("1200")
    d.key("Return", "Return")  # -> date -> second number, the main one proposed
    d.type(SECOND)
    d.key("Return", "Return")  # -> main number -> grounds
    d.paste("Оплата за обучение")
    d.key("ctrl+Return", "Return")
    d.active("^Предварительный просмотр$")
    d.key("Escape")
    d.gone("^Предварительный просмотр$")
    payment = d.wait_row("the payment", "SELECT id_payment FROM payment WHERE id_payment > ? AND p104_1 = ?",
                         last, SECOND)[0][0]
    desk.expect("prints after a preview closed with Esc", d.rows(PRINTS, payment), [])

    # The first paper, from the journal, printed to a file (Escape closes the
    # faculty list the posted desk drops down).
    d.key("Escape")
    journal = d.journal(SECOND)
    d.click(journal, 1335, 16)   # "Печать" in the maximised journal
    d.preview_print()
    name = "ПКО %s от %s.pdf" % (SECOND, datetime.date.fromisoformat(d.day.isoformat()).strftime("%d.%m.%Y"))
    first = os.path.join(d.documents, name)
    desk.wait_until("the printed file " + first, lambda: os.path.exists(first) and os.path.getsize(first) > 1000)
    text = d.pdf_text(first)
    desk.expect_in(text, "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № " + SECOND, "Итого к оплате: 1200,00")
    if "КОПИЯ" in text:
        raise desk.Failure("the first paper is marked as a copy: %r" % text)
    desk.expect("prints after the first paper", d.rows(PRINTS, payment), [(0, "journal")])

    # Saved again: the dialog stands in the folder used last; a bare name gets ".pdf".
    d.active("^Поиск по ордеру")
    d.click(journal, 1335, 16)
    preview = d.active("^Предварительный просмотр$")
    d.click(preview, 756, 19)   # "Сохранить в PDF"
    d.active("^Сохранить в PDF$")
    d.key("ctrl+a")
    d.type("kopiya")
    d.key("Return")
    d.gone("^Сохранить в PDF$")
    d.active("^Предварительный просмотр$")
    d.key("Escape")
    copy = os.path.join(d.documents, "kopiya.pdf")
    desk.wait_until("the saved copy " + copy, lambda: os.path.exists(copy) and os.path.getsize(copy) > 1000)
    desk.expect_in(d.pdf_text(copy), "КОПИЯ 1", "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № " + SECOND)
    desk.expect("prints after the copy", d.rows(PRINTS, payment), [(0, "journal"), (1, "journal")])


desk.run("preview", scenario)
