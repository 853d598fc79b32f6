"""A correction in the journal: the amount is changed in the income grid and
applied; the row changes and the audit names the column with both values."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

# The grid's columns take their widths from titles and values, so "Сумма" is
# reached from the first column by the keyboard, which also scrolls it into
# view: it is the ninth column of the income grid.
AMOUNT_COLUMN = 8


def scenario(d):
    # A correction stamps the row with ivanova's login, so its number must be
    # free among her orders of that day and type (the order-number index);
    # which rows are depends on the day the demo was made around.
    payment, order, amount = desk.order_row(
        d, "payment", "id_payment",
        "AND p.id_student IS NOT NULL AND p.id_faculty IN (SELECT faculty FROM user_faculty WHERE id_login = 1) "
        "AND p.id_faculty IN (SELECT id_faculty FROM KasFak WHERE id_kassa = 1) "
        "AND NOT EXISTS (SELECT 1 FROM payment o WHERE o.id_payment <> p.id_payment AND o.ZKR_USER = 'ivanova' "
        "                AND date(o.p103) = date(p.p103) AND o.id_v_opl = p.id_v_opl AND o.p104 = p.p104)")
    new = amount + 50
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    journal = d.journal(order)
    d.click_journal(journal, "first row")
    d.key("Home", *["Right"] * AMOUNT_COLUMN, "F2", "ctrl+a")
    d.type("%g" % new)
    d.key("Return")
    d.click_journal(journal, "Применить")
    d.wait_row("the corrected amount", "SELECT 1 FROM payment WHERE id_payment = ? AND p102 = ?", payment, new)
    audit = d.wait_row("the audit row", "SELECT descr, ZKR_User FROM ZKR_LOG WHERE \"table\" = 'Payment' "
                       "AND row_id = ?", payment)
    desk.expect("audit", audit, [('Поле "p102" изменило значение "%g" на "%g".' % (amount, new), "ivanova")])


desk.run("journal", scenario)
