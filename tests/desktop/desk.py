"""Shared helpers of the desktop tests: a private X display under openbox, the
real zkr-kassa on a fresh demo database, X key and mouse events through
xdotool, Cyrillic through the clipboard, and waits on windows and conditions.

Each desk has one day, taken once when it is set up: the demo is made around
it and zkr-kassa runs on it from 10:00 under libfaketime, so a run that
crosses midnight (or scripts/test-dates.sh faking a boundary) still compares
like with like."""
import datetime
import glob
import os
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

KASSA = os.environ.get("ZKR_KASSA", "zkr-kassa")
DEMO = os.environ.get("ZKR_DEMO", "zkr-demo")
SHOT = os.environ.get("ZKR_SHOT", "")
SHOT_DIR = os.environ.get("ZKR_SHOT_DIR", os.getcwd())
TIMEOUT = float(os.environ.get("ZKR_DESK_TIMEOUT", "20"))
# The hour the program's clock starts at on the desk's day: after the demo's
# first orders of the day and far from midnight.
START_TIME = "10:00:00"


class Failure(Exception):
    pass


def _relative_sleep(seconds):
    select.select([], [], [], seconds)


# Under scripts/test-dates.sh this script runs under libfaketime. Debian 12's
# libfaketime (0.9.10) shifts an absolute sleep on the monotonic clock even
# when told to leave that clock alone, and the kernel refuses the result; since
# 3.11 Python's time.sleep (and so subprocess's waits) is such a sleep. select
# takes a relative timeout, which passes through unchanged.
if "libfaketime" in os.environ.get("LD_PRELOAD", ""):
    time.sleep = _relative_sleep


def faketime_preload():
    """LD_PRELOAD with libfaketime in front: the library CMake found
    (ZKR_FAKETIME_LIB), else Debian's. Whatever was preloaded stays, but an
    outer libfaketime (scripts/test-dates.sh) is not loaded twice."""
    lib = os.environ.get("ZKR_FAKETIME_LIB") or next(iter(sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))), "")
    if not os.path.exists(lib):
        raise Failure("libfaketime not found (run scripts/install-deps.sh)")
    rest = [p for p in os.environ.get("LD_PRELOAD", "").replace(":", " ").split() if "libfaketime" not in p]
    return " ".join([lib] + rest)


def wait_until(what, probe, timeout=TIMEOUT, interval=0.05):
    """Polls probe() until it returns something true; fails naming what."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Desk:
    def __init__(self, name, screen=(1400, 1000), taskbar=0):
        """screen: the display's size; taskbar: pixels the window manager
        keeps free at the bottom, as a panel does (openbox's margin)."""
        self.name = name
        self.screen = screen
        self.taskbar = taskbar
        self.dir = tempfile.mkdtemp(prefix="zkr-desk-%s." % name)
        self.procs = []
        self.faked = []
        self.app = None

    def setup(self, demo=True):
        self.day = datetime.date.today()
        self._start_display()
        self._start_openbox()
        if demo:
            folder = os.path.join(self.dir, "demo")
            subprocess.run([DEMO, "--today", self.day.strftime("%d.%m.%Y"), folder], check=True,
                           stdout=subprocess.DEVNULL)
            self.use(folder)

    def use(self, folder):
        """The desk's database and settings file: zkr.sqlite and ZKR in folder."""
        self.settings = os.path.join(folder, "ZKR")
        self.db = os.path.join(folder, "zkr.sqlite")

    # --- display, window manager, program -------------------------------
    def _start_display(self):
        r, w = os.pipe()
        x = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.screen, "-nolisten", "tcp"],
                             pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(x)
        number = b""
        with os.fdopen(r, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=":" + number.decode(), QT_QPA_PLATFORM="xcb")
        for var in ("QT_QPA_PLATFORMTHEME", "XAUTHORITY"):
            self.env.pop(var, None)
        self.env["LANG"] = self.env["LC_ALL"] = "C.UTF-8"
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        # A home of the desk's own: the file dialogs start in its Documents.
        self.home = os.path.join(self.dir, "home")
        self.documents = os.path.join(self.home, "Documents")
        os.makedirs(self.documents)
        self.env["HOME"] = self.home
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            self.env.pop(var, None)

    def _start_openbox(self):
        ready = os.path.join(self.dir, "openbox-ready")
        args = ["openbox", "--sm-disable"]
        if self.taskbar:
            # The room a panel takes: the work area ends above it.
            with open("/etc/xdg/openbox/rc.xml") as f:
                rc = f.read().replace("<bottom>0</bottom>", "<bottom>%d</bottom>" % self.taskbar, 1)
            config = os.path.join(self.dir, "openbox-rc.xml")
            with open(config, "w") as f:
                f.write(rc)
            args += ["--config-file", config]
        self.procs.append(subprocess.Popen(args + ["--startup", "touch " + ready],
                                           env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until("openbox", lambda: os.path.exists(ready))
        if self.taskbar:
            wait_until("the work area", lambda: self.workarea()[3] == self.screen[1] - self.taskbar)

    def start(self, *args):
        self.log = open(os.path.join(self.dir, "kassa.log"), "w")
        # The wall clock starts at the desk's day and runs on; the monotonic
        # clock stays real, for Qt's timers.
        env = dict(self.env, LD_PRELOAD=faketime_preload(), FAKETIME="@%s %s" % (self.day.isoformat(), START_TIME),
                   FAKETIME_DONT_FAKE_MONOTONIC="1")
        self.app = subprocess.Popen([KASSA, "--settings", self.settings, *args], env=env,
                                    stdout=self.log, stderr=subprocess.STDOUT)
        self.procs.append(self.app)
        if "FAKETIME_SHARED" not in env:
            # Without an outer faketime the program makes libfaketime's
            # shared segments itself, and a terminated one leaves them behind.
            self.faked.append(self.app.pid)
        return self.app

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for pid in self.faked:
            for name in ("/dev/shm/faketime_shm_%d" % pid, "/dev/shm/sem.faketime_sem_%d" % pid):
                if os.path.exists(name):
                    os.remove(name)
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- X ------------------------------------------------------------------
    def x(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        if check and r.returncode != 0:
            raise Failure("xdotool %s: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout.strip()

    def windows(self, name):
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=self.env,
                           capture_output=True, text=True, timeout=TIMEOUT)
        return r.stdout.split()

    def window(self, name, timeout=TIMEOUT):
        """Waits for a visible window whose title matches name; returns its id."""
        def probe():
            if self.app is not None and self.app.poll() is not None:
                raise Failure("zkr-kassa ended (%s) while waiting for window %r" % (self.app.returncode, name))
            found = self.windows(name)
            return found[-1] if found else None
        return wait_until("window %r" % name, probe, timeout)

    def active_name(self):
        r = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=self.env,
                           capture_output=True, text=True, timeout=TIMEOUT)
        return r.stdout.strip() if r.returncode == 0 else ""

    def active(self, name, timeout=TIMEOUT):
        """Waits until the window manager has activated a window titled name."""
        wid = self.window(name, timeout)
        wait_until("active window %r (active: %r)" % (name, self.active_name()),
                   lambda: self.x("getactivewindow", check=False) == wid, timeout)
        return wid

    def gone(self, name, timeout=TIMEOUT):
        wait_until("window %r to close" % name, lambda: not self.windows(name), timeout)

    def key(self, *keys):
        self.x("key", "--clearmodifiers", "--delay", "30", *keys)

    def type(self, text):
        """Types Latin letters, digits and punctuation."""
        self.x("type", "--clearmodifiers", "--delay", "20", text)

    def paste(self, text):
        """Puts text on the clipboard and pastes it with Ctrl+V."""
        # xclip stays behind as the clipboard's owner until the display ends.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=self.env,
                       stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
        wait_until("clipboard", lambda: subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                                       capture_output=True, timeout=TIMEOUT).stdout.decode() == text)
        self.key("ctrl+v")

    def click(self, wid, x, y, button=1):
        """Clicks at x, y inside window wid."""
        self.x("mousemove", "--window", wid, str(x), str(y), "click", str(button))

    def geometry(self, wid):
        out = self.x("getwindowgeometry", "--shell", wid)
        g = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def _xprop(self, *args):
        r = subprocess.run(["xprop", *args], env=self.env, capture_output=True, text=True, timeout=TIMEOUT)
        return r.stdout.split("=", 1)[1].replace(" ", "").split(",") if "=" in r.stdout else []

    def workarea(self):
        """The part of the screen windows may take: x, y, width, height."""
        v = self._xprop("-root", "_NET_WORKAREA")
        return tuple(int(n) for n in v[:4]) if len(v) >= 4 else (0, 0) + self.screen

    def frame(self, wid):
        """The window with its title bar and borders, as on the screen: x, y, width, height."""
        out = subprocess.run(["xwininfo", "-id", wid], env=self.env, capture_output=True, text=True,
                             timeout=TIMEOUT).stdout
        g = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            g[key] = value.strip()
        x, y = int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"])
        w, h = int(g["Width"]), int(g["Height"])
        left, right, top, bottom = (int(n) for n in (self._xprop("-id", wid, "_NET_FRAME_EXTENTS") or [0, 0, 0, 0]))
        return x - left, y - top, w + left + right, h + top + bottom

    def shot(self, path):
        if SHOT:
            subprocess.run([SHOT, path], env=self.env, timeout=TIMEOUT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # --- database and files ----------------------------------------------
    def rows(self, sql, *params):
        con = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True, timeout=TIMEOUT)
        try:
            return con.execute(sql, params).fetchall()
        finally:
            con.close()

    def value(self, sql, *params):
        r = self.rows(sql, *params)
        return r[0][0] if r else None

    def wait_row(self, what, sql, *params, timeout=TIMEOUT):
        return wait_until(what, lambda: self.rows(sql, *params), timeout)

    def qr_codes(self, path):
        """The texts of the QR codes on a one-page PDF, as a scanner reads them."""
        png = path[:-4] + "-scan"
        subprocess.run(["pdftoppm", "-r", "300", "-png", "-singlefile", path, png], check=True)
        out = subprocess.run(["zbarimg", "--raw", "-q", png + ".png"], capture_output=True, text=True).stdout
        return [line for line in out.split("\n") if line]

    def pdf_text(self, path):
        """The text of a PDF with blanks folded."""
        out = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout
        return " ".join(out.split())

    # --- the program's own steps -------------------------------------------
    def login(self, user, password):
        wid = self.active("^Аутентификация$")
        self.type(user)
        self.key("Tab")
        self.type(password)
        self.key("Return")
        return wid

    def main_window(self):
        return self.active(" - Касса$")

    # Places inside the main window that the keyboard does not reach (not tab
    # stops), as a cashier clicks them.
    def click_main(self, what):
        spots = {"Поиск": (17, 15), "Поиск по ФИО": (471, 344), "По ФИО": (1143, 14),
                 "Оплата за обучение": (114, 44),
                 "Приход": (335, 44), "Приход: факультет": (460, 96), "Приход: Дополнительно": (23, 219),
                 "Приход: плательщик": (525, 219), "Расход": (556, 44), "Расход: касса": (363, 92)}
        wid = self.main_window()
        if what == "Произвести оплату":
            # The posting button stands in the bottom right corner.
            width, height = self.geometry(wid)[2:]
            self.click(wid, width - 80, height - 22)
            return
        self.click(wid, *spots[what])

    def click_journal(self, wid, what):
        """Clicks a place of the maximised journal that no key reaches: its
        first grid row (in the first column, which stays at the left edge) or
        the "Применить" button (in the column of buttons at the right edge)."""
        width = self.geometry(wid)[2]
        spots = {"first row": (60, 380), "Применить": (width - 51, 44)}
        self.click(wid, *spots[what])

    def journal(self, order):
        """Opens the journal from the main window's tool bar and finds an order by its number."""
        self.click_main("Поиск")
        wid = self.active("^Поиск по ордеру")
        self.paste(order)
        self.key("Return")
        return wid

    def to_faculty(self):
        """The fresh main window has the focus in the faculty list, where the keyboard cascade begins."""

    def preview_print(self):
        """Prints the open order preview from its print dialog (here the
        printer is the PDF file it proposes) and waits for the preview to close."""
        preview = self.active("^Предварительный просмотр$")
        # The print action, left of "Сохранить в PDF".
        self.click(preview, 671, 19)
        self.active("^Печать$")
        self.key("Return")
        self.gone("^Печать$")
        self.gone("^Предварительный просмотр$")

    def receipt_pdf(self, name="order.pdf"):
        """Saves the open order preview as PDF through its "Сохранить в PDF" action,
        closes the preview and returns the text of the PDF."""
        preview = self.active("^Предварительный просмотр$")
        # The action stands at the right end of the preview's tool bar.
        self.click(preview, 756, 19)
        self.active("^Сохранить в PDF$")
        path = os.path.join(self.dir, name)
        self.key("ctrl+a")
        self.type(path)
        self.key("Return")
        self.gone("^Сохранить в PDF$")
        self.active("^Предварительный просмотр$")
        self.key("Escape")
        self.gone("^Предварительный просмотр$")
        return self.pdf_text(path)


MONTHS = ["Января", "Февраля", "Марта", "Апреля", "Мая", "Июня", "Июля", "Августа", "Сентября", "Октября",
          "Ноября", "Декабря"]


def order_row(d, table, key, where=""):
    """A row of ivanova's desk whose order number no other row carries, so the
    journal finds it alone: (key, number, amount)."""
    return d.rows(
        "SELECT p.%s, p.p104_1, p.p102 FROM %s p WHERE p.p104_1 <> '' AND p.id_v_opl <> 5 %s "
        "AND (SELECT COUNT(*) FROM %s q WHERE q.p104_1 = p.p104_1 "
        "     OR (COALESCE(q.p104_1, '') = '' AND CAST(q.p104 AS TEXT) = p.p104_1)) = 1 "
        "ORDER BY p.%s LIMIT 1" % (key, table, where, table, key))[0]


def next_order(d, table):
    """The number ivanova's next cash order of the desk's day gets in table:
    one more than her last one of that day (the demo has some), else 1."""
    return 1 + d.value("SELECT COALESCE(MAX(p104), 0) FROM %s WHERE ZKR_USER = 'ivanova' AND id_v_opl = 1 "
                       "AND date(p103) = ?" % table, d.day.isoformat())


def money(amount):
    """An amount as the orders show it: 1500,50."""
    return ("%.2f" % amount).replace(".", ",")


def date_words(stamp):
    """"2026-12-21 ..." as an order prints it: "21 Декабря 2026 года"."""
    y, m, d = stamp[:10].split("-")
    return "%d %s %s года" % (int(d), MONTHS[int(m) - 1], y)


def expect_in(text, *parts):
    missing = [p for p in parts if p not in text]
    if missing:
        raise Failure("missing %r in %r" % (missing, text))


def expect(what, got, want):
    if got != want:
        raise Failure("%s: got %r, want %r" % (what, got, want))


def run(name, scenario, demo=True, **screen):
    """Runs scenario(desk) on a fresh demo (or, without demo, on nothing:
    the scenario makes its own database); on failure saves a screenshot into
    the build folder. screen: Desk's screen and taskbar."""
    png = os.path.join(SHOT_DIR, "desktop-%s-failure.png" % name)
    if os.path.exists(png):
        os.remove(png)
    desk = Desk(name, **screen)
    try:
        desk.setup(demo)
        scenario(desk)
    except BaseException:
        traceback.print_exc()
        desk.shot(png)
        print("screenshot: " + png, file=sys.stderr)
        if desk.app is not None:
            desk.log.flush()
            with open(desk.log.name) as log:
                print(log.read()[-3000:], file=sys.stderr)
        desk.close()
        sys.exit(1)
    desk.close()
