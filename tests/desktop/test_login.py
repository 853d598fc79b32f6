"""Login as a cashier does it: a wrong password is refused and the window stays,
the right one opens the main window; bekov must set a new password first."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk


def scenario(d):
    d.start()
    wid = d.login("ivanova", "wrongpass")
    d.wait_row("the refused attempt", "SELECT 1 FROM ZKR_LoginLog WHERE login = 'ivanova' AND accepted = 0")
    d.active("^Аутентификация$")
    desk.expect("main windows after a refused login", d.windows(" - Касса$"), [])
    # The cashier corrects the password in the same window.
    d.click(wid, 240, 193)  # the password field
    d.key("ctrl+a")
    d.type("ivanova1")
    d.key("Return")
    d.gone("^Аутентификация$")
    d.main_window()
    desk.expect("accepted logins", d.rows("SELECT login FROM ZKR_LoginLog WHERE accepted = 1"), [("ivanova",)])
    d.key("alt+F4")
    desk.wait_until("the program to end", lambda: d.app.poll() is not None)

    # bekov's password is 80 days old: the window grows to take a new one.
    d.start()
    wid = d.login("bekov", "bekov123")
    desk.wait_until("the new-password fields", lambda: d.geometry(wid)[3] == 416)
    d.click(wid, 275, 308)
    d.type("short")
    d.click(wid, 275, 348)
    d.type("short")
    d.key("Return")
    # Five characters are refused before anything reaches the database.
    d.click(wid, 275, 308)
    d.type("newpass7")
    d.click(wid, 275, 348)
    d.type("newpass7")
    d.key("Return")
    d.main_window()
    desk.expect("bekov's digest", d.value("SELECT pass_digest FROM ZKR_UserAuth WHERE id_ZKR_user = 4"),
                "3DDBEBFCEB81E6E65A40C47F76838D71")  # MD5 of newpass7


desk.run("login", scenario)
