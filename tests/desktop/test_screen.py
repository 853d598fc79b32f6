"""On a 1366x768 screen whose taskbar keeps the bottom 38 pixels: the login
window stays in the middle of the work area when it grows for a new
password, the "settings not found" box opens over it, and the main window
lies inside the work area on every page, its posting button too."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

TASKBAR = 38


def inside(d, wid, what):
    x, y, w, h = d.frame(wid)
    ax, ay, aw, ah = d.workarea()
    if x < ax or y < ay or x + w > ax + aw or y + h > ay + ah:
        raise desk.Failure("%s at %r leaves the work area %r" % (what, (x, y, w, h), (ax, ay, aw, ah)))


def centre(rect):
    x, y, w, h = rect
    return x + w / 2, y + h / 2


def centred(d, what, rect, over, slack):
    (cx, cy), (ox, oy) = centre(rect), centre(over)
    if abs(cx - ox) > slack or abs(cy - oy) > slack:
        raise desk.Failure("%s at %r is not centred on %r" % (what, rect, over))


def scenario(d):
    # Without a settings file the login names it in a box over the window.
    settings = d.settings
    d.settings = os.path.join(d.dir, "nowhere", "ZKR")
    d.start()
    login = d.login("ivanova", "ivanova1")
    box = d.active("^ZKR 10 Касса$")
    # The box's title bar lifts it a little.
    centred(d, "the settings box", d.frame(box), d.frame(login), 12)
    d.key("Return")
    d.gone("^ZKR 10 Касса$")
    d.app.terminate()
    d.app.wait()

    d.settings = settings
    d.start()
    login = d.login("bekov", "bekov123")
    desk.wait_until("the new-password fields", lambda: d.geometry(login)[3] == 416)
    centred(d, "the grown login window", d.frame(login), d.workarea(), 2)
    inside(d, login, "the grown login window")
    d.click(login, 275, 308)
    d.type("newpass7")
    d.click(login, 275, 348)
    d.type("newpass7")
    d.key("Return")

    # The whole main window lies in the work area on the income and expense
    # pages, its posting button in the bottom corner too, while the cashier
    # fills an order and posts it with the mouse.
    main = d.main_window()
    inside(d, main, "the main window")
    d.click_main("Приход")
    d.click_main("Приход: факультет")
    d.paste("Эконом")
    d.key("Return")
    d.click_main("Приход: Дополнительно")
    d.click_main("Приход: плательщик")
    d.paste("Петров П. П.")
    d.key("Return", "Return")
    d.type("300")
    d.key("Return", "Return", "Return", "Return")
    d.paste("Выдача справки")
    d.click_main("Произвести оплату")
    d.active("^Предварительный просмотр$")
    inside(d, main, "the main window on the income page")
    d.key("Escape")
    d.gone("^Предварительный просмотр$")

    student = d.value("SELECT f.s_fio FROM Student s JOIN s_fio f ON f.id_student = s.id_student "
                      "WHERE (SELECT COUNT(*) FROM s_fio g WHERE g.s_fio = f.s_fio) = 1 ORDER BY s.id_student LIMIT 1")
    d.click_main("Расход")
    d.click_main("Расход: касса")
    d.key("Down", "Return", "Return")
    d.paste(student)
    d.key("Return", "Tab", "Return")
    d.type("150")
    d.key("Return", "Return", "Return", "Return")
    d.paste("Возврат")
    d.key("ctrl+Return")
    d.paste("по заявлению")
    d.click_main("Произвести оплату")
    prompt = d.active("^Паспортные данные$")
    inside(d, main, "the main window on the expense page")
    inside(d, prompt, "the passport prompt")
    d.key("Return")
    preview = d.active("^Предварительный просмотр$")
    inside(d, preview, "the order preview")
    d.key("Escape")
    d.gone("^Предварительный просмотр$")


desk.run("screen", scenario, screen=(1366, 768), taskbar=TASKBAR)
