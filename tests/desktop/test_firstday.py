"""A new desk's first day, as its administrator and then its cashier go
through it, without a line of SQL: zkr-admin makes the database in an empty
folder, writes a template per kind, the templates filled with a small faculty
are imported in their order, a cashier is added; she logs in, sets her own
password, takes a tuition payment from the keyboard and saves the receipt."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import desk

ADMIN = os.environ.get("ZKR_ADMIN", "zkr-admin")


def admin(d, *args, stdin=None):
    r = subprocess.run([ADMIN, *args], input=stdin, capture_output=True, text=True, cwd=d.dir,
                       timeout=desk.TIMEOUT)
    if r.returncode != 0:
        raise desk.Failure("zkr-admin %s (exit %d): %s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r.stdout


def fill(d, kind, rows):
    """The kind's template, its rows added under the headers they name, as
    an administrator fills it in a spreadsheet and saves it as CSV."""
    path = os.path.join(d.dir, kind + ".csv")
    admin(d, "import", kind, "--template", path)
    with open(path, encoding="utf-8-sig") as f:
        header = f.readline().rstrip("\r\n").split(";")
    with open(path, "a", encoding="utf-8") as f:
        for row in rows:
            unknown = set(row) - set(header)
            if unknown:
                raise desk.Failure("the %s template has no columns %r (it has %r)" % (kind, unknown, header))
            f.write(";".join(row.get(h, "") for h in header) + "\r\n")
    return path


def scenario(d):
    folder = os.path.join(d.dir, "desk")
    admin(d, "init", folder, "--institution", "Университет первого дня", "--accountant", "Петрова А.В.",
          "--cashier", "Орлова Н.К.")
    d.use(folder)
    first = d.day.year if d.day.month >= 9 else d.day.year - 1
    year = "%d-%d" % (first, first + 1)
    faculty = {"Факультет": "Экономический факультет"}
    speciality = dict(faculty, **{"Специальность": "Экономика", "Форма обучения": "очная"})
    group = "ЭК-1-%02d" % (first % 100)
    student = {"Фамилия": "Асанова", "Имя": "Айгуль", "Отчество": "Бакытовна", "ПИН": "21203200512345",
               "Дата рождения": "12.03.2005", "Серия паспорта": "ID", "Номер паспорта": "1234567",
               "Учебный год": year}
    kinds = [
        ("paytypes", [], 4),  # the template holds the usual payment types
        ("faculties", [dict(faculty, **{"Касса": "1"})], 1),
        ("years", [{"Учебный год": year}], 1),
        ("specialities", [dict(speciality, **{"Число курсов": "4"})], 1),
        ("groups", [dict(speciality, **{"Группа": group, "Учебный год": year, "Курс": "1"}),
                    dict(speciality, **{"Группа": "ЭК-1-%02d" % ((first - 1) % 100), "Учебный год": year, "Курс": "2"})], 2),
        ("prices", [dict(speciality, **{"Учебный год": year, "Курс": "1", "Стоимость": "52000"})], 1),
        ("targets", [{"Целевое назначение": "Оплата за обучение", "Счёт": "413110", "Название счёта": "Доходы от обучения",
                      "Оплата обучения": "да"},
                     {"Целевое назначение": "Выдача справки", "Счёт": "413190", "Название счёта": "Прочие доходы"}], 2),
        ("defaults", [dict(faculty, **{"Обучение": "Оплата за обучение", "Приход": "Выдача справки"})], 1),
        ("students", [dict(student, **{"Группа": group}),
                      {"Фамилия": "Кимов", "Имя": "Ян", "ПИН": "11001200612345", "Дата рождения": "01.01.2006",
                       "Учебный год": year, "Группа": group, "Основа обучения": "контракт"}], 2),
    ]
    for kind, rows, added in kinds:
        path = fill(d, kind, rows)
        desk.expect_in(admin(d, "--db", d.db, "import", kind, path, "--dry-run"), "добавилось бы %d," % added)
        desk.expect_in(admin(d, "--db", d.db, "import", kind, path), "добавлено %d, изменено 0" % added)
    # The password comes on standard input, as in a script.
    admin(d, "--db", d.db, "user", "add", "orlova", "--name", "Орлова Н.К.", "--desk", "1", stdin="first1\n")

    d.start()
    wid = d.login("orlova", "first1")
    # The password the administrator gave is changed at the first login.
    desk.wait_until("the new-password fields", lambda: d.geometry(wid)[3] == 416)
    d.click(wid, 275, 308)
    d.type("orlova77")
    d.click(wid, 275, 348)
    d.type("orlova77")
    d.key("Return")
    d.main_window()
    d.to_faculty()
    d.paste("Эконом")
    # The faculty, then the first speciality, course (its group follows),
    # student; the faculty's default target comes by itself.
    d.key("Return", "Down", "Down", "Down")
    d.key("Return")          # payment type "Наличными" -> amount
    d.type("1500.5")
    d.key("Return")          # -> date
    d.key("Return")          # -> second number; the main number is proposed
    d.key("Return")          # -> main number
    d.key("Return")          # -> grounds
    d.paste("Оплата за обучение, 1 семестр")
    d.key("ctrl+Return")     # -> "Произвести оплату"
    d.key("Return")
    text = d.receipt_pdf()

    row = d.wait_row("the payment", "SELECT p.p102, p.p104, p.ZKR_USER, s.s_fio, g.p20, u.uslugi FROM payment p "
                     "JOIN s_fio s ON s.id_student = p.id_student JOIN \"group\" g ON g.id_group = p.id_group "
                     "JOIN uslugi u ON u.id_uslug = p.id_uslug")
    desk.expect("the payment", row, [(1500.5, 1, "orlova", "Асанова Айгуль Бакытовна", group, "Оплата за обучение")])
    desk.expect_in(text, "Университет первого дня", "ПРИХОДНЫЙ КАССОВЫЙ ОРДЕР № 1", "Экономический факультет",
                   "Итого к оплате: 1500,50", "Плательщик: Асанова Айгуль Бакытовна", "гр." + group,
                   "за %s уч. год." % year, "ОДНА ТЫСЯЧА ПЯТЬСОТ СОМОВ 50 т.", "Кассир: Орлова Н.К.")


desk.run("firstday", scenario, demo=False)
