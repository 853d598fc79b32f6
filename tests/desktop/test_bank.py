"""The chief accountant opens "Банк" from the main window's tool bar, imports
a bank statement through the file dialog, and confirms the student's
payment it brought: a payment of the bank kind with no cash order."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

# Places no key reaches (tool buttons take no focus), inside the windows.
BANK_BUTTON = (779, 15)          # "Банк" in the main window's tool bar
IMPORT_BUTTON = (82, 20)         # "Загрузить выписку…"
PAYMENTS_TAB = (351, 71)         # "Оплаты студентов"
FIRST_PAYMENT = (73, 122)        # first row of its grid
CONFIRM_BUTTON = (67, 598)       # "Подтвердить"

STATEMENT = """<?xml version="1.0" encoding="UTF-8"?>
<Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.02">
  <BkToCstmrStmt>
    <Stmt>
      <Id>ST-DESK</Id>
      <Acct><Id><Othr><Id>1280016040185310</Id></Othr></Id></Acct>
      <Ntry>
        <Amt Ccy="KGS">7500.00</Amt>
        <CdtDbtInd>CRDT</CdtDbtInd>
        <Sts>BOOK</Sts>
        <ValDt><Dt>%(day)s</Dt></ValDt>
        <AcctSvcrRef>DESK-0001</AcctSvcrRef>
        <NtryDtls><TxDtls>
          <RltdPties><Dbtr><Nm>Плательщик</Nm></Dbtr></RltdPties>
          <RmtInf><Ustrd>Оплата за обучение ПИН %(idid)s</Ustrd></RmtInf>
        </TxDtls></NtryDtls>
      </Ntry>
      <Ntry>
        <Amt Ccy="KGS">1200.00</Amt>
        <CdtDbtInd>CRDT</CdtDbtInd>
        <Sts>BOOK</Sts>
        <ValDt><Dt>%(day)s</Dt></ValDt>
        <AcctSvcrRef>DESK-0002</AcctSvcrRef>
        <AddtlNtryInf>Аренда зала</AddtlNtryInf>
      </Ntry>
    </Stmt>
  </BkToCstmrStmt>
</Document>
"""


def scenario(d):
    student, idid = d.rows(
        "SELECT p.id_student, s.idid FROM Payment1V p JOIN Student s ON s.id_student = p.id_student "
        "WHERE p.id_ZKR_user = 1 AND p.ost_sum > 10000 ORDER BY p.id_student LIMIT 1")[0]
    path = os.path.join(d.dir, "statement.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(STATEMENT % {"day": d.day.isoformat(), "idid": idid})
    d.start()
    d.login("glavbuh", "glavbuh1")
    d.click(d.main_window(), *BANK_BUTTON)
    bank = d.active("^Банк$")
    d.click(bank, *IMPORT_BUTTON)
    d.active("^Выписка банка$")
    d.type(path)
    d.key("Return")
    d.gone("^Выписка банка$")
    # The import's summary is titled as the window and may already be in
    # front of it: wait for the rows, then for the summary.
    lines = d.wait_row("the statement's lines", "SELECT COUNT(*) FROM ZKR_BankLine HAVING COUNT(*) = 2")
    desk.expect("lines", lines, [(2,)])
    desk.expect("the student's line", d.rows("SELECT student_state, id_student FROM ZKR_BankLine WHERE bank_ref = 'DESK-0001'"),
                [("matched", student)])
    # The import's summary, a message box titled as the window; Enter closes it.
    desk.wait_until("the import's summary", lambda: len(d.windows("^Банк$")) >= 2)
    d.key("Return")
    desk.wait_until("the summary to close", lambda: len(d.windows("^Банк$")) == 1)
    d.click(bank, *PAYMENTS_TAB)
    d.click(bank, *FIRST_PAYMENT)
    d.click(bank, *CONFIRM_BUTTON)
    d.active("^Подтверждение$")
    d.key("Return")
    payment = d.wait_row("the bank payment",
                         "SELECT p.p102, p.p104, v.p105, p.ZKR_USER FROM payment p JOIN v_opl v ON v.id_v_opl = p.id_v_opl "
                         "JOIN ZKR_BankLine l ON l.id_payment = p.id_payment WHERE l.bank_ref = 'DESK-0001'")
    desk.expect("payment", payment, [(7500.0, None, "Банковский перевод", "glavbuh")])
    d.active("^Банк$")
    d.key("Escape")
    d.gone("^Банк$")


desk.run("bank", scenario)
