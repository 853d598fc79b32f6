"""A correction in the journal: the amount is changed in the income grid and
applied; the row changes and the audit names the column with both values."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

# Places in the maximised journal window.
AMOUNT_CELL = (866, 330)   # "Сумма" of the first income row
APPLY = (1349, 44)         # "Применить"


def scenario(d):
    payment, order, amount = desk.order_row(
        d, "payment", "id_payment",
        "AND p.id_student IS NOT NULL AND p.id_faculty IN (SELECT faculty FROM user_faculty WHERE id_login = 1) "
        "AND p.id_faculty IN (SELECT id_faculty FROM KasFak WHERE id_kassa = 1)")
    new = amount + 50
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    journal = d.journal(order)
    d.click(journal, *AMOUNT_CELL)
    d.key("ctrl+a")
    d.type("%g" % new)
    d.key("Return")
    d.click(journal, *APPLY)
    d.wait_row("the corrected amount", "SELECT 1 FROM payment WHERE id_payment = ? AND p102 = ?", payment, new)
    audit = d.wait_row("the audit row", "SELECT descr, ZKR_User FROM ZKR_LOG WHERE \"table\" = 'Payment' "
                       "AND row_id = ?", payment)
    desk.expect("audit", audit, [('Поле "p102" изменило значение "%g" на "%g".' % (amount, new), "ivanova")])


desk.run("journal", scenario)
