"""A reprint from the journal: the receipt is rebuilt from the stored row, with
the row's faculty in the head and the time the money was taken; the saved file
is a logged print whose code is the text kept with it."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

PRINT = (1335, 16)   # "Печать" in the maximised journal window


def scenario(d):
    payment, order, amount = desk.order_row(
        d, "payment", "id_payment",
        "AND p.id_student IS NOT NULL AND p.id_faculty IN (SELECT faculty FROM user_faculty WHERE id_login = 1) "
        "AND p.id_faculty IN (SELECT id_faculty FROM KasFak WHERE id_kassa = 1)")
    stamp, student, faculty = d.rows(
        "SELECT p.p103, s.s_fio, f.\"p23-1\" FROM payment p JOIN s_fio s ON s.id_student = p.id_student "
        "JOIN faculty f ON f.id_faculty = p.id_faculty WHERE p.id_payment = ?", payment)[0]
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    # The main window stands on another faculty: the head must still be the row's.
    d.to_faculty()
    d.paste("Юридич")
    d.key("Return")
    prints = "SELECT source, order_text FROM ZKR_OrderPrint WHERE kind = 'P' AND id_order = ? ORDER BY copy_no"
    before = len(d.rows(prints, payment))
    journal = d.journal(order)
    d.click(journal, *PRINT)
    text = d.receipt_pdf()
    # The saved file is a print: logged as the journal's, its code the text kept with it.
    logged = d.rows(prints, payment)
    desk.expect("prints logged by the reprint", len(logged), before + 1)
    desk.expect("source of the print", logged[-1][0], "journal")
    desk.expect("codes on the page", d.qr_codes(os.path.join(d.dir, "order.pdf")), [logged[-1][1]] * 2)

    desk.expect_in(text, "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № " + order, "Итого к оплате: " + desk.money(amount),
                   "Плательщик: " + student, faculty + " ПРИХОДНЫЙ")
    hour, minute = int(stamp[11:13]), int(stamp[14:16])
    when = r"Дата: %s %d:0?%d\b" % (re.escape(desk.date_words(stamp)), hour, minute)
    if not re.search(when, text):
        raise desk.Failure("no %r in %r" % (when, text))
    desk.expect("audit rows written by the reprint", d.value("SELECT COUNT(*) FROM ZKR_LOG WHERE row_id = ?", payment), 0)


desk.run("reprint", scenario)
