"""A long list in the journal: the search shows its first rows at once and
reads the rest of them on a second connection meanwhile. The cashier selects
two rows and starts typing a new amount into a cell before the rest is in;
when it arrives, the cell editor with the typed text and both selected rows
are still there, and the amount is posted."""
import hashlib
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

# Copies of each of ivanova's payments, all under one extra order number: a
# list long enough that its rest is read well after the cashier has typed.
COPIES = 16
FIRST_ROWS = 200   # what the journal shows before the rest is in
ORDER = "R777"
AMOUNT_COLUMN = 8   # "Сумма", reached from the first column by the keyboard
NEW_AMOUNT = "4321,55"


def add_long_order(d):
    """COPIES copies of every payment ivanova's journal lists, on the desk's
    day under the extra order number ORDER; their number of rows."""
    con = sqlite3.connect(d.db)
    # What the schema's triggers call, as the program's connections have them.
    con.create_function("zkr_now", 0, lambda: d.day.isoformat() + " 09:00:00.000")
    con.create_function("zkr_sha256", 1, lambda t: None if t is None else hashlib.sha256(t.encode()).hexdigest())
    columns = [r[1] for r in con.execute("PRAGMA table_info(payment)") if r[1].lower() != "id_payment"]
    made = {"p103": "? || ' 09:00:00'", "p104": "1000000 + p.id_payment * 100 + n.i", "p104_1": "'%s'" % ORDER,
            "ZKR_USER": "'bulk'", "id_v_opl": "1"}
    values = [made.get(c, "p." + c) for c in columns]
    with con:
        con.execute(
            "INSERT INTO payment (%s) SELECT %s FROM payment p, "
            "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %d) SELECT i FROM c) n "
            "WHERE p.id_student IS NOT NULL AND p.id_abiturient IS NULL "
            "AND p.id_faculty IN (SELECT faculty FROM user_faculty WHERE id_login = 1) "
            "AND p.id_faculty IN (SELECT id_faculty FROM KasFak WHERE id_kassa = 1)"
            % (", ".join(columns), ", ".join(values), COPIES), (d.day.isoformat(),))
    rows = con.execute("SELECT COUNT(*) FROM payment WHERE p104_1 = ?", (ORDER,)).fetchone()[0]
    con.close()
    return rows


def own_threads(d):
    """The program's threads named as the program (Qt names its own): its
    main thread and, while a list's rest is read, the thread reading it."""
    tasks = "/proc/%d/task" % d.app.pid
    found = set()
    for tid in os.listdir(tasks):
        try:
            with open(os.path.join(tasks, tid, "comm")) as f:
                if f.read().strip() == "zkr-kassa":
                    found.add(tid)
        except OSError:
            pass   # a thread that just ended
    return found


def primary(d):
    """The X selection (what the cashier last selected in a text)."""
    r = subprocess.run(["xclip", "-selection", "primary", "-o"], env=d.env, capture_output=True, timeout=desk.TIMEOUT)
    return r.stdout.decode()


def selected_rows(d, wid):
    """The grid rows painted as selected, counted down the journal's left
    part: rows whose line is mostly the highlight colour (blue), each
    separated from the next by the grid's line."""
    path = os.path.join(d.dir, "rows.ppm")
    d.shot(path)
    with open(path, "rb") as f:
        data = f.read()
    # P6 header: magic, width, height, maximum, each followed by blanks.
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1
    width, height = int(fields[1]), int(fields[2])
    x0, y0 = d.geometry(wid)[:2]
    left, right = x0 + 10, x0 + 300

    def blue(x, y):
        r, g, b = data[at + 3 * (y * width + x):at + 3 * (y * width + x) + 3]
        return b > r + 60 and b > 120

    runs, inside = 0, False
    for y in range(y0, height):
        line = sum(1 for x in range(left, right) if blue(x, y)) > (right - left) // 2
        if line and not inside:
            runs += 1
        inside = line
    return runs


def scenario(d):
    rows = add_long_order(d)
    if rows < 100 * FIRST_ROWS:
        raise desk.Failure("only %d rows under %s" % (rows, ORDER))
    d.start()
    d.login("ivanova", "ivanova1")
    d.main_window()
    d.click_main("Поиск")
    journal = d.active("^Поиск по ордеру")
    idle = own_threads(d)

    def reading():
        return bool(own_threads(d) - idle)

    d.type(ORDER)
    # Sent at once: the program takes them as soon as the first rows show,
    # while the rest is being read. Two rows selected, the amount of the
    # second one typed over and selected, so that it becomes the X selection
    # once the program has taken every key.
    d.key("Return")
    d.click_journal(journal, "first row")
    d.x("key", "--clearmodifiers", "--delay", "5", "Home", *["Right"] * AMOUNT_COLUMN, "shift+Down", "F2", "ctrl+a")
    d.x("type", "--clearmodifiers", "--delay", "5", NEW_AMOUNT)
    d.x("key", "--clearmodifiers", "shift+Home")
    desk.wait_until("the amount typed", lambda: primary(d) == NEW_AMOUNT)
    if not reading():
        raise desk.Failure("the rest of the list was in before the amount was typed: make the list longer")
    desk.wait_until("the rest of the list", lambda: not reading(), timeout=60)
    desk.expect("rows selected", selected_rows(d, journal), 2)
    # The editor still holds the amount: its last two digits selected become
    # the X selection. Taken by then, the program commits the amount on
    # Return before the click on "Применить" comes.
    d.key("End", "shift+Left", "shift+Left")
    desk.wait_until("the amount still in its editor", lambda: primary(d) == NEW_AMOUNT[-2:])
    d.key("Return")
    d.click_journal(journal, "Применить")
    d.wait_row("the amount typed, posted", "SELECT id_payment FROM payment WHERE p104_1 = ? AND p102 = 4321.55 "
               "AND ZKR_USER = 'ivanova'", ORDER)


desk.run("journal_rest", scenario)
