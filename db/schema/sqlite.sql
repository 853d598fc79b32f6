-- ZKR cash desk database, SQLite edition.
-- Same logical schema as postgres.sql and mssql.sql. Dates are stored as
-- sortable text 'yyyy-MM-dd HH:mm:ss'; flags are integers 0/1.
-- Each statement ends with a semicolon at the end of a line.

PRAGMA foreign_keys = OFF;

-- ---------------------------------------------------------------- the clock

-- Read by the servers' zkr_now() only: here the workstation's clock is the
-- database's (GETDATE() is registered on each connection).
CREATE TABLE ZKR_TestClock (
    id_test_clock INTEGER PRIMARY KEY CHECK (id_test_clock = 1),
    from_session  INTEGER NOT NULL DEFAULT 0 CHECK (from_session IN (0, 1))
);

INSERT INTO ZKR_TestClock (id_test_clock, from_session) VALUES (1, 0);

-- ---------------------------------------------------------------- structure

CREATE TABLE Vuz (
    id_vuz        INTEGER PRIMARY KEY,
    v2            NVARCHAR(250) CHECK (length(v2) <= 250)
);

CREATE TABLE faculty (
    id_faculty    INTEGER PRIMARY KEY,
    "p23-1"       VARCHAR(100) CHECK (length("p23-1") <= 100),
    "p23-2"       VARCHAR(250) CHECK (length("p23-2") <= 250),
    id_vuz        INTEGER REFERENCES Vuz(id_vuz),
    RS_opl        INTEGER DEFAULT 0 CHECK (RS_opl IN (0, 1))
);

CREATE TABLE special (
    id_special    INTEGER PRIMARY KEY,
    "p25-2"       VARCHAR(250) CHECK (length("p25-2") <= 250)
);

CREATE TABLE f_educ (
    id_f_educ     INTEGER PRIMARY KEY,
    p108          VARCHAR(50) CHECK (length(p108) <= 50)
);

CREATE TABLE rate (
    id_rate       INTEGER PRIMARY KEY,
    p22           VARCHAR(15) CHECK (length(p22) <= 15)
);

CREATE TABLE a_year (
    id_a_year     INTEGER PRIMARY KEY,
    p32           VARCHAR(10) CHECK (length(p32) <= 10),
    u_god         INTEGER,
    sh_year       INTEGER
);

-- A speciality taught in a form of study at a faculty; max_rate_id is its last course.
CREATE TABLE com_sfe (
    id_speciality INTEGER PRIMARY KEY,
    id_special    INTEGER REFERENCES special(id_special),
    id_f_educ     INTEGER REFERENCES f_educ(id_f_educ),
    id_faculty    INTEGER REFERENCES faculty(id_faculty),
    visible       INTEGER DEFAULT 1 CHECK (visible IN (0, 1)),
    max_rate_id   INTEGER REFERENCES rate(id_rate)
);

CREATE TABLE "group" (
    id_group      INTEGER PRIMARY KEY,
    p20           NVARCHAR(46) CHECK (length(p20) <= 46),
    id_faculty    INTEGER REFERENCES faculty(id_faculty)
);

CREATE TABLE g_s (
    id_group      INTEGER PRIMARY KEY REFERENCES "group"(id_group),
    id_speciality INTEGER REFERENCES com_sfe(id_speciality)
);

-- The course a group studies in an academic year.
CREATE TABLE g_r_y (
    id_group      INTEGER NOT NULL REFERENCES "group"(id_group),
    id_rate       INTEGER REFERENCES rate(id_rate),
    id_a_year     INTEGER NOT NULL REFERENCES a_year(id_a_year),
    PRIMARY KEY (id_group, id_a_year)
);

-- Contract price of a course of a speciality in an academic year.
CREATE TABLE price_list (
    id_price      INTEGER PRIMARY KEY,
    id_speciality INTEGER NOT NULL REFERENCES com_sfe(id_speciality),
    id_rate       INTEGER NOT NULL REFERENCES rate(id_rate),
    id_a_year     INTEGER NOT NULL REFERENCES a_year(id_a_year),
    price         REAL NOT NULL,
    UNIQUE (id_speciality, id_rate, id_a_year)
);

-- ------------------------------------------------------------------- people

CREATE TABLE MVD_Pasport (
    IDMVD         INTEGER PRIMARY KEY,
    CodeMVD       VARCHAR(20) CHECK (length(CodeMVD) <= 20)
);

CREATE TABLE Citizenship (
    IDCitizenship INTEGER PRIMARY KEY,
    Citizenship   NVARCHAR(100) CHECK (length(Citizenship) <= 100)
);

-- first_p1: an earlier surname, searched as well.
CREATE TABLE Student (
    id_student    INTEGER PRIMARY KEY,
    p1            NVARCHAR(50) CHECK (length(p1) <= 50),
    p2            NVARCHAR(50) CHECK (length(p2) <= 50),
    p3            NVARCHAR(50) CHECK (length(p3) <= 50),
    first_p1      NVARCHAR(50) CHECK (length(first_p1) <= 50),
    idid          VARCHAR(20) CHECK (length(idid) <= 20),
    BirthDate     DATETIME,
    SerialPas     VARCHAR(10) CHECK (length(SerialPas) <= 10),
    NumberPas     VARCHAR(20) CHECK (length(NumberPas) <= 20),
    GivenPas      INTEGER REFERENCES MVD_Pasport(IDMVD),
    DateGivenPas  DATETIME,
    Citizenship   INTEGER REFERENCES Citizenship(IDCitizenship)
);

CREATE TABLE Abiturient (
    id_student    INTEGER PRIMARY KEY,
    p1            NVARCHAR(50) CHECK (length(p1) <= 50),
    p2            NVARCHAR(50) CHECK (length(p2) <= 50),
    p3            NVARCHAR(50) CHECK (length(p3) <= 50),
    idid          VARCHAR(20) CHECK (length(idid) <= 20),
    BirthDate     DATETIME,
    SerialPas     VARCHAR(10) CHECK (length(SerialPas) <= 10),
    NumberPas     VARCHAR(20) CHECK (length(NumberPas) <= 20),
    GivenPas      INTEGER REFERENCES MVD_Pasport(IDMVD),
    DateGivenPas  DATETIME,
    del           INTEGER DEFAULT 0 CHECK (del IN (0, 1)),
    isStudent     INTEGER DEFAULT 0 CHECK (isStudent IN (0, 1))
);

-- Admission records; id_a_year is the year of admission.
CREATE TABLE ReceptInfo (
    id_ReceptInfo            INTEGER PRIMARY KEY,
    IDStudent                INTEGER NOT NULL REFERENCES Abiturient(id_student),
    Faculties                INTEGER REFERENCES faculty(id_faculty),
    Speciality               INTEGER REFERENCES com_sfe(id_speciality),
    id_a_year                INTEGER REFERENCES a_year(id_a_year),
    Takebackdocs             INTEGER DEFAULT 0,
    Recom_for_reccept        INTEGER DEFAULT 0,
    Payment_fr_kass          INTEGER,
    DatePayment_fr_kass      VARCHAR(30) CHECK (length(DatePayment_fr_kass) <= 30),
    confirm_date_for_reccept INTEGER DEFAULT 0,
    pay                      INTEGER DEFAULT 0,
    DateResept               VARCHAR(30) CHECK (length(DateResept) <= 30)
);

CREATE TABLE teacher (
    id_teacher    INTEGER PRIMARY KEY,
    p26           NVARCHAR(50) CHECK (length(p26) <= 50),
    p27           NVARCHAR(50) CHECK (length(p27) <= 50),
    p28           NVARCHAR(50) CHECK (length(p28) <= 50)
);

CREATE TABLE passport (
    id_passport       INTEGER PRIMARY KEY,
    id_teacher        INTEGER NOT NULL REFERENCES teacher(id_teacher),
    s_p               VARCHAR(10) CHECK (length(s_p) <= 10),
    n_p               VARCHAR(20) CHECK (length(n_p) <= 20),
    id_passport_organ INTEGER REFERENCES MVD_Pasport(IDMVD),
    D_given_p         DATETIME
);

CREATE TABLE group_slushatel (
    id_group_slushatel INTEGER PRIMARY KEY,
    name_short         VARCHAR(20) CHECK (length(name_short) <= 20),
    name_full          NVARCHAR(200) CHECK (length(name_full) <= 200),
    id_faculty         INTEGER REFERENCES faculty(id_faculty),
    oplata             REAL
);

CREATE TABLE movement_slushatel (
    id_movement_slushatel INTEGER PRIMARY KEY,
    id_student            INTEGER NOT NULL REFERENCES Student(id_student),
    id_group_slushatel    INTEGER NOT NULL REFERENCES group_slushatel(id_group_slushatel)
);

-- A student's membership of a group with a course, and the student's privilege:
-- priv_var 0 = percent_privilege percent off the price list, 1 = a fixed sum off
-- it, null = no privilege. id_bk 1 budget, 2 contract; id_leave > 1 once left.
CREATE TABLE movement_t (
    id_movement       INTEGER PRIMARY KEY,
    id_student        INTEGER NOT NULL REFERENCES Student(id_student),
    id_group          INTEGER NOT NULL REFERENCES "group"(id_group),
    id_rate           INTEGER REFERENCES rate(id_rate),
    id_protocols      INTEGER,
    id_leave          INTEGER DEFAULT 1,
    id_bk             INTEGER,
    come_date         DATETIME,
    id_semester       INTEGER,
    percent_privilege INTEGER DEFAULT 0,
    priv_var          INTEGER CHECK (priv_var IN (0, 1)),
    privilege_coment  NVARCHAR(200) CHECK (length(privilege_coment) <= 200)
);

-- --------------------------------------------- cash desks, users, targets

CREATE TABLE Kassa (
    id_kassa      INTEGER PRIMARY KEY,
    name          VARCHAR(100) CHECK (length(name) <= 100),
    glavBuh       VARCHAR(100) CHECK (length(glavBuh) <= 100),
    kasir         VARCHAR(100) CHECK (length(kasir) <= 100),
    rukov         VARCHAR(100) CHECK (length(rukov) <= 100)
);

CREATE TABLE KasFak (
    id_kassa      INTEGER NOT NULL REFERENCES Kassa(id_kassa),
    id_faculty    INTEGER NOT NULL REFERENCES faculty(id_faculty),
    PRIMARY KEY (id_kassa, id_faculty)
);

CREATE TABLE ZKR_User (
    id_ZKR_user   INTEGER PRIMARY KEY,
    ZKR_login     VARCHAR(20) NOT NULL UNIQUE CHECK (length(ZKR_login) <= 20),
    id_kassa      INTEGER REFERENCES Kassa(id_kassa),
    canTerminal   INTEGER DEFAULT 0 CHECK (canTerminal IN (0, 1)),
    visible       INTEGER DEFAULT 1 CHECK (visible IN (0, 1)),
    -- May reopen a closed day (the chief accountant).
    senior        INTEGER DEFAULT 0 CHECK (senior IN (0, 1))
);

-- Authentication data read only by GET_USER: MD5 digest of the password
-- (32 upper-case hex digits), when it was last changed, and the SQL login
-- and password the workstation connects with in its second stage.
CREATE TABLE ZKR_UserAuth (
    id_ZKR_user   INTEGER PRIMARY KEY REFERENCES ZKR_User(id_ZKR_user) ON DELETE CASCADE,
    pass_digest   VARCHAR(32) NOT NULL CHECK (length(pass_digest) <= 32),
    pass_changed  DATETIME,
    sql_login     VARCHAR(20) CHECK (length(sql_login) <= 20),
    sql_password  VARCHAR(20) CHECK (length(sql_password) <= 20)
);

-- What GET_USER answers beside the user's own data, one row: the newest
-- program version (an older workstation stops and asks for the update) and
-- the shift of the SQL login and password it answers. text_shift must equal
-- the workstations' Settings/Shift (default 7), the shift their settings
-- files are written with, or the second connection gets a garbled login.
CREATE TABLE ZKR_LoginSettings (
    id_login_settings INTEGER PRIMARY KEY CHECK (id_login_settings = 1),
    newest_version    INTEGER NOT NULL,
    text_shift        INTEGER NOT NULL DEFAULT 7 CHECK (text_shift BETWEEN 0 AND 255)
);

INSERT INTO ZKR_LoginSettings (id_login_settings, newest_version, text_shift) VALUES (1, 8, 7);

-- Every GET_USER call, accepted or not. wrong_password: the login and
-- password did not match; five of those within 15 minutes lock the login.
CREATE TABLE ZKR_LoginLog (
    id_login_log  INTEGER PRIMARY KEY,
    login         VARCHAR(50) CHECK (length(login) <= 50),
    app           VARCHAR(50) CHECK (length(app) <= 50),
    ip            VARCHAR(50) CHECK (length(ip) <= 50),
    comp          VARCHAR(255) CHECK (length(comp) <= 255),
    accepted      INTEGER DEFAULT 0 CHECK (accepted IN (0, 1)),
    message       VARCHAR(200) CHECK (length(message) <= 200),
    log_date      DATETIME DEFAULT (GETDATE()),
    wrong_password INTEGER DEFAULT 0 CHECK (wrong_password IN (0, 1))
);

CREATE TABLE user_faculty (
    id_login      INTEGER NOT NULL REFERENCES ZKR_User(id_ZKR_user),
    faculty       INTEGER NOT NULL REFERENCES faculty(id_faculty),
    PRIMARY KEY (id_login, faculty)
);

CREATE TABLE shet (
    id_shet       INTEGER PRIMARY KEY,
    shet          VARCHAR(10) CHECK (length(shet) <= 10),
    n_shet        VARCHAR(50) CHECK (length(n_shet) <= 50),
    shet2         VARCHAR(50) CHECK (length(shet2) <= 50),
    n_shet2       VARCHAR(50) CHECK (length(n_shet2) <= 50),
    id_kassa      INTEGER REFERENCES Kassa(id_kassa)
);

CREATE TABLE uslugi (
    id_uslug      INTEGER PRIMARY KEY,
    uslugi        VARCHAR(80) CHECK (length(uslugi) <= 80),
    is_visible    INTEGER DEFAULT 1 CHECK (is_visible IN (0, 1)),
    proc1         REAL DEFAULT 0,
    proc2         REAL DEFAULT 0,
    id_shet       INTEGER REFERENCES shet(id_shet),
    id_kassa      INTEGER REFERENCES Kassa(id_kassa)
);

CREATE TABLE pay_educ (
    id_pay_educ   INTEGER PRIMARY KEY,
    id_uslug      INTEGER NOT NULL REFERENCES uslugi(id_uslug)
);

-- f1 tuition, f2 other income, f3_1 expense, f3_2 refund default target.
CREATE TABLE Def_Uslug (
    id_def_uslug  INTEGER PRIMARY KEY,
    id_kassa      INTEGER REFERENCES Kassa(id_kassa),
    id_faculty    INTEGER REFERENCES faculty(id_faculty),
    f1            INTEGER,
    f2            INTEGER,
    f3_1          INTEGER,
    f3_2          INTEGER
);

CREATE TABLE v_opl (
    id_v_opl      INTEGER PRIMARY KEY,
    p105          VARCHAR(50) CHECK (length(p105) <= 50),
    visible       INTEGER DEFAULT 1 CHECK (visible IN (0, 1))
);

CREATE TABLE VuzDefaults (
    id_vuz_defaults INTEGER PRIMARY KEY,
    id_field        INTEGER,
    n_field         VARCHAR(250) CHECK (length(n_field) <= 250)
);

-- ------------------------------------------------------ payments, expenses

CREATE TABLE payment (
    id_payment         INTEGER PRIMARY KEY,
    id_student         INTEGER REFERENCES Student(id_student),
    id_abiturient      INTEGER REFERENCES Abiturient(id_student),
    id_teacher         INTEGER REFERENCES teacher(id_teacher),
    id_slushatel       INTEGER REFERENCES Student(id_student),
    dopol              VARCHAR(100) CHECK (length(dopol) <= 100),
    p102               REAL CHECK (p102 > 0),
    p103               DATETIME,
    p104               INTEGER,
    p104_1             VARCHAR(10) CHECK (length(p104_1) <= 10),
    id_v_opl           INTEGER REFERENCES v_opl(id_v_opl),
    id_oplata          INTEGER,
    id_kassa           INTEGER REFERENCES Kassa(id_kassa),
    id_faculty         INTEGER REFERENCES faculty(id_faculty),
    id_a_year          INTEGER REFERENCES a_year(id_a_year),
    id_speciality      INTEGER REFERENCES com_sfe(id_speciality),
    id_rate            INTEGER REFERENCES rate(id_rate),
    id_group           INTEGER REFERENCES "group"(id_group),
    id_group_slushatel INTEGER REFERENCES group_slushatel(id_group_slushatel),
    id_uslug           INTEGER REFERENCES uslugi(id_uslug),
    osnovanie          VARCHAR(200) CHECK (length(osnovanie) <= 200),
    Primech            VARCHAR(200) CHECK (length(Primech) <= 200),
    num_prikaz         NVARCHAR(10) CHECK (length(num_prikaz) <= 10),
    data_prikaz        DATETIME,
    dop_info           NVARCHAR(255) CHECK (length(dop_info) <= 255),
    ZKR_USER           VARCHAR(20) CHECK (length(ZKR_USER) <= 20),
    ZKR_Update         DATE,
    oper               VARCHAR(50) CHECK (length(oper) <= 50),
    u_date             DATETIME DEFAULT (GETDATE()),
    p102NewSpec        REAL,
    id_newSpecP102     INTEGER,
    id_newYear         INTEGER,
    id_newRate         INTEGER,
    id_newGroup        INTEGER
);

-- id_payment: the refunded payment. No constraint: a refund keeps its
-- reference even when the journal deletes the payment later.
CREATE TABLE Expense (
    id_expense         INTEGER PRIMARY KEY,
    id_student         INTEGER REFERENCES Student(id_student),
    id_abiturient      INTEGER REFERENCES Abiturient(id_student),
    id_teacher         INTEGER REFERENCES teacher(id_teacher),
    id_slushatel       INTEGER REFERENCES Student(id_student),
    dopol              VARCHAR(100) CHECK (length(dopol) <= 100),
    id_group_slushatel INTEGER REFERENCES group_slushatel(id_group_slushatel),
    p102               REAL CHECK (p102 > 0),
    p103               DATETIME,
    p104               INTEGER,
    p104_1             VARCHAR(10) CHECK (length(p104_1) <= 10),
    id_v_opl           INTEGER REFERENCES v_opl(id_v_opl),
    id_kassa           INTEGER REFERENCES Kassa(id_kassa),
    id_faculty         INTEGER REFERENCES faculty(id_faculty),
    id_a_year          INTEGER REFERENCES a_year(id_a_year),
    id_speciality      INTEGER REFERENCES com_sfe(id_speciality),
    id_rate            INTEGER REFERENCES rate(id_rate),
    id_group           INTEGER REFERENCES "group"(id_group),
    id_uslug           INTEGER REFERENCES uslugi(id_uslug),
    id_payment         INTEGER,
    Onul               INTEGER DEFAULT 0 CHECK (Onul IN (0, 1)),
    osnovanie          VARCHAR(200) CHECK (length(osnovanie) <= 200),
    Primech            VARCHAR(200) CHECK (length(Primech) <= 200),
    num_prikaz         NVARCHAR(10) CHECK (length(num_prikaz) <= 10),
    data_prikaz        DATETIME,
    dop_info           NVARCHAR(255) CHECK (length(dop_info) <= 255),
    ZKR_USER           VARCHAR(20) CHECK (length(ZKR_USER) <= 20),
    ZKR_Update         DATE,
    oper               VARCHAR(50) CHECK (length(oper) <= 50),
    u_date             DATETIME DEFAULT (GETDATE())
);

-- Transfers move part of a payment to another year, course, group or
-- speciality; id_newRate may be 0 (course unknown), so it has no constraint.
CREATE TABLE PaymentTransfer (
    id_PaymentTransfer INTEGER PRIMARY KEY,
    id_payment         INTEGER NOT NULL REFERENCES payment(id_payment) ON DELETE CASCADE,
    id_NewYear         INTEGER,
    id_newRate         INTEGER,
    id_newGroup        INTEGER,
    id_newSpecP102     INTEGER,
    p102NewSpec        REAL,
    ondate             DATETIME,
    id_v_opl           INTEGER
);

CREATE TABLE PaymentTransfer_Virtual (
    id_PaymentTransfer INTEGER PRIMARY KEY,
    id_payment         INTEGER NOT NULL REFERENCES payment(id_payment) ON DELETE CASCADE,
    id_NewYear         INTEGER,
    id_newRate         INTEGER,
    id_newGroup        INTEGER,
    id_newSpecP102     INTEGER,
    p102NewSpec        REAL,
    ondate             DATETIME,
    id_v_opl           INTEGER
);

-- ------------------------------------------------------- audit, dormitory

CREATE TABLE ZKR_LOG (
    id_zkr_log    INTEGER PRIMARY KEY,
    "table"       VARCHAR(50) CHECK (length("table") <= 50),
    row_id        INTEGER,
    descr         TEXT,
    ZKR_User      VARCHAR(20) CHECK (length(ZKR_User) <= 20),
    comp          VARCHAR(150) CHECK (length(comp) <= 150),
    log_date      DATETIME DEFAULT (GETDATE())
);

CREATE TABLE T_ResidentSettlings (
    id_ResidentSettling INTEGER PRIMARY KEY,
    id_student          INTEGER REFERENCES Student(id_student),
    dateEntered         DATETIME,
    dateOut             DATETIME,
    ZKR_user            VARCHAR(250) CHECK (length(ZKR_user) <= 250)
);

-- Every change of the money tables, filled by triggers only (see below).
CREATE TABLE ZKR_RowHistory (
    id_row_history INTEGER PRIMARY KEY,
    table_name     VARCHAR(64) NOT NULL CHECK (length(table_name) <= 64),
    row_id         INTEGER,
    operation      VARCHAR(6) NOT NULL CHECK (length(operation) <= 6),
    old_row        TEXT,
    new_row        TEXT,
    sql_role       VARCHAR(128) CHECK (length(sql_role) <= 128),
    changed_at     DATETIME NOT NULL,
    tx_id          BIGINT,
    row_hash       VARCHAR(64) CHECK (length(row_hash) <= 64)
);

-- ------------------------------------------------------------------ indexes

-- The same indexes as on the servers, where a seal looks for rows of
-- transactions the seal before it left out (none here: one writer).
CREATE INDEX ix_rowhistory_tx ON ZKR_RowHistory(tx_id);
CREATE INDEX ix_payment_p104 ON payment(p104);
CREATE INDEX ix_payment_p104_1 ON payment(p104_1);
CREATE INDEX ix_payment_p103 ON payment(p103);
CREATE INDEX ix_payment_student ON payment(id_student, id_a_year, id_rate);
CREATE INDEX ix_payment_abiturient ON payment(id_abiturient);
-- Partial: most payments have no employee, and an index counting them all
-- would look useless to the planner for one employee's payments.
CREATE INDEX ix_payment_teacher ON payment(id_teacher) WHERE id_teacher IS NOT NULL;
-- Partial for the same reason: few payments are a listener's.
CREATE INDEX ix_payment_slushatel ON payment(id_slushatel) WHERE id_slushatel IS NOT NULL;
CREATE INDEX ix_payment_faculty ON payment(id_faculty, p103);
CREATE INDEX ix_payment_uslug ON payment(id_uslug);
CREATE INDEX ix_payment_speciality ON payment(id_speciality);
CREATE INDEX ix_expense_p104 ON Expense(p104);
-- Partial: few expenses carry an extra number.
CREATE INDEX ix_expense_p104_1 ON Expense(p104_1) WHERE p104_1 IS NOT NULL;
CREATE INDEX ix_expense_p103 ON Expense(p103);
CREATE INDEX ix_expense_student ON Expense(id_student);
CREATE INDEX ix_expense_abiturient ON Expense(id_abiturient);
CREATE INDEX ix_expense_teacher ON Expense(id_teacher);
CREATE INDEX ix_expense_slushatel ON Expense(id_slushatel) WHERE id_slushatel IS NOT NULL;
CREATE INDEX ix_expense_payment ON Expense(id_payment);
-- A desk's cash over a span of days is summed from these alone (the close
-- after days left unclosed), without reading the rows.
CREATE INDEX ix_payment_kassa ON payment(id_kassa, p103, id_v_opl, p102);
CREATE INDEX ix_expense_kassa ON Expense(id_kassa, p103, id_v_opl, p102, Onul);
CREATE INDEX ix_expense_uslug ON Expense(id_uslug);
CREATE INDEX ix_expense_speciality ON Expense(id_speciality);
CREATE INDEX ix_transfer_payment ON PaymentTransfer(id_payment);
CREATE INDEX ix_transfer_v_payment ON PaymentTransfer_Virtual(id_payment);
CREATE INDEX ix_movement_student ON movement_t(id_student, come_date);
CREATE INDEX ix_movement_group ON movement_t(id_group, id_rate);
CREATE INDEX ix_g_r_y_year ON g_r_y(id_a_year, id_rate);
CREATE INDEX ix_g_s_speciality ON g_s(id_speciality);
CREATE INDEX ix_group_faculty ON "group"(id_faculty);
CREATE INDEX ix_com_sfe_faculty ON com_sfe(id_faculty);
CREATE INDEX ix_student_p1 ON Student(p1);
CREATE INDEX ix_student_p2 ON Student(p2);
CREATE INDEX ix_student_p3 ON Student(p3);
CREATE INDEX ix_student_idid ON Student(idid);
-- The list of all students in name order is read off this index alone, not sorted:
-- the name's parts close it, so no row of the table is read.
CREATE INDEX ix_student_fio ON Student(trim(COALESCE(p1, '') || ' ' || COALESCE(p2, '') || ' ' || COALESCE(p3, '')), BirthDate, id_student, p1, p2, p3);
CREATE INDEX ix_abiturient_p1 ON Abiturient(p1);
CREATE INDEX ix_teacher_p26 ON teacher(p26);
CREATE INDEX ix_teacher_p27 ON teacher(p27);
CREATE INDEX ix_teacher_p28 ON teacher(p28);
CREATE INDEX ix_passport_teacher ON passport(id_teacher);
CREATE INDEX ix_receptinfo_student ON ReceptInfo(IDStudent);
CREATE INDEX ix_receptinfo_faculty ON ReceptInfo(Faculties, Speciality);
CREATE INDEX ix_mslushatel_group ON movement_slushatel(id_group_slushatel);
CREATE INDEX ix_mslushatel_student ON movement_slushatel(id_student);
CREATE INDEX ix_group_slushatel_faculty ON group_slushatel(id_faculty);
CREATE INDEX ix_kasfak_faculty ON KasFak(id_faculty);
CREATE INDEX ix_zkr_user_kassa ON ZKR_User(id_kassa);
CREATE INDEX ix_uslugi_kassa ON uslugi(id_kassa);
CREATE INDEX ix_shet_kassa ON shet(id_kassa);
CREATE INDEX ix_def_uslug_kassa ON Def_Uslug(id_kassa);
CREATE INDEX ix_def_uslug_faculty ON Def_Uslug(id_faculty);
CREATE INDEX ix_resident_student ON T_ResidentSettlings(id_student);
CREATE INDEX ix_zkr_log_row ON ZKR_LOG("table", row_id);
CREATE INDEX ix_zkr_loginlog_date ON ZKR_LoginLog(log_date);

-- ------------------------------------------------------------ order numbers
-- One cashier never issues the same order number twice on one day for one
-- payment type: receipts (payment) and expenses (Expense) count apart.
-- Logins compare without case, as the numbering does; NOCASE, not lower(),
-- because the connection replaces lower() with its own function.
CREATE UNIQUE INDEX ux_payment_order ON payment(ZKR_USER COLLATE NOCASE, date(p103), id_v_opl, p104)
    WHERE p104 IS NOT NULL;
CREATE UNIQUE INDEX ux_expense_order ON Expense(ZKR_USER COLLATE NOCASE, date(p103), id_v_opl, p104)
    WHERE p104 IS NOT NULL;

-- -------------------------------------------------------------------- views

CREATE VIEW s_fio AS
SELECT id_student,
       trim(COALESCE(p1, '') || ' ' || COALESCE(p2, '') || ' ' || COALESCE(p3, '')) AS s_fio,
       idid, BirthDate
FROM Student;

CREATE VIEW ab_fio AS
SELECT id_student,
       trim(COALESCE(p1, '') || ' ' || COALESCE(p2, '') || ' ' || COALESCE(p3, '')) AS ab_fio,
       idid,
       COALESCE(del, 0) AS del,
       COALESCE(isStudent, 0) AS isStudent
FROM Abiturient;

CREATE VIEW Abiturient_Info AS
SELECT id_student,
       trim(COALESCE(p1, '') || ' ' || COALESCE(p2, '') || ' ' || COALESCE(p3, '')) AS ab_fio
FROM Abiturient;

CREATE VIEW t_fio AS
SELECT id_teacher,
       trim(COALESCE(p26, '') || ' ' || COALESCE(p27, '') || ' ' || COALESCE(p28, '')) AS t_fio
FROM teacher;

CREATE VIEW specialityRR AS
SELECT c.id_speciality,
       COALESCE(s."p25-2", '') || '(' || COALESCE(fe.p108, '') || ')(' || COALESCE(f."p23-1", '') || ')' AS p25_2,
       c.id_faculty,
       c.visible,
       c.max_rate_id
FROM com_sfe c
LEFT JOIN special s ON s.id_special = c.id_special
LEFT JOIN f_educ fe ON fe.id_f_educ = c.id_f_educ
LEFT JOIN faculty f ON f.id_faculty = c.id_faculty;

CREATE VIEW speciality AS
SELECT c.id_speciality, c.id_special, c.id_f_educ, c.id_faculty,
       f."p23-1", f."p23-2", s."p25-2", fe.p108, c.visible
FROM com_sfe c
LEFT JOIN special s ON s.id_special = c.id_special
LEFT JOIN f_educ fe ON fe.id_f_educ = c.id_f_educ
LEFT JOIN faculty f ON f.id_faculty = c.id_faculty;

CREATE VIEW Groups_payment AS
SELECT g.id_group, g.p20, y.id_rate, y.id_a_year, gs.id_speciality
FROM "group" g
JOIN g_r_y y ON y.id_group = g.id_group
JOIN g_s gs ON gs.id_group = g.id_group;

CREATE VIEW Lookup_S_FIO_Payment AS
SELECT st.id_student,
       trim(COALESCE(st.p1, '') || ' ' || COALESCE(st.p2, '') || ' ' || COALESCE(st.p3, '')) AS s_fio,
       trim(COALESCE(st.p1, '') || ' ' || COALESCE(st.p2, '') || ' ' || COALESCE(st.p3, '')) AS s,
       st.p1, st.p2, st.first_p1, k.id_kassa,
       trim(COALESCE(st.p1, '') || ' ' || COALESCE(st.p2, '') || ' ' || COALESCE(st.p3, '')) AS SS_FIO
FROM Student st
CROSS JOIN Kassa k
WHERE EXISTS (SELECT 1 FROM movement_t m
              JOIN "group" g ON g.id_group = m.id_group
              JOIN KasFak kf ON kf.id_faculty = g.id_faculty
              WHERE m.id_student = st.id_student AND kf.id_kassa = k.id_kassa);

CREATE VIEW Lookup_S_FIO_Abit AS
SELECT a.p1, a.p2,
       trim(COALESCE(a.p1, '') || ' ' || COALESCE(a.p2, '') || ' ' || COALESCE(a.p3, '')) AS s_fio,
       trim(COALESCE(a.p1, '') || ' ' || COALESCE(a.p2, '') || ' ' || COALESCE(a.p3, '')) AS s,
       u.id_ZKR_user, ri.Faculties AS id_faculty, ri.id_a_year, ri.Speciality AS id_speciality,
       a.id_student
FROM Abiturient a
JOIN ReceptInfo ri ON ri.IDStudent = a.id_student
JOIN KasFak kf ON kf.id_faculty = ri.Faculties
JOIN ZKR_User u ON u.id_kassa = kf.id_kassa
WHERE COALESCE(a.del, 0) = 0;

CREATE VIEW Lookup_S_FIO_Slushatel AS
SELECT st.p1, st.p2,
       trim(COALESCE(st.p1, '') || ' ' || COALESCE(st.p2, '') || ' ' || COALESCE(st.p3, '')) AS s_fio,
       trim(COALESCE(st.p1, '') || ' ' || COALESCE(st.p2, '') || ' ' || COALESCE(st.p3, '')) AS s,
       u.id_ZKR_user, gs.id_faculty, ms.id_group_slushatel, st.id_student
FROM Student st
JOIN movement_slushatel ms ON ms.id_student = st.id_student
JOIN group_slushatel gs ON gs.id_group_slushatel = ms.id_group_slushatel
JOIN KasFak kf ON kf.id_faculty = gs.id_faculty
JOIN ZKR_User u ON u.id_kassa = kf.id_kassa;

-- One row per study period (movement row) of a student, for every user whose
-- cash desk serves the group's faculty. p106 is the price list's price for the
-- speciality, course and year: 0 for budget places (id_bk 1), less the
-- privilege (priv_var 0: percent_privilege percent; 1: a fixed sum). sum_opl
-- counts the student's payments to tuition targets (pay_educ) of that year and
-- course, less what was transferred away or refunded, plus what was
-- transferred in.
CREATE VIEW Payment1V AS
SELECT x.id_student, x.id_ZKR_user, x.id_faculty, x.id_a_year, x.id_speciality,
       x.id_rate, x.id_group, x.p20, x.p22, x.p32, x.p25_2, x.sh_st,
       x.p106, x.sum_opl, x.p106 - x.sum_opl AS ost_sum,
       x.come_date, x.percent_privilege, x.privilege_coment, x.isPrivelag
FROM (
  SELECT m.id_student, u.id_ZKR_user, g.id_faculty, gry.id_a_year, gs.id_speciality,
         m.id_rate, m.id_group, g.p20, r.p22, y.p32, sp.p25_2, st.idid AS sh_st,
         CASE
           WHEN m.id_bk = 1 THEN 0.0
           WHEN m.priv_var = 1 AND COALESCE(m.percent_privilege, 0) > 0
             THEN max(COALESCE(pl.price, 0) - m.percent_privilege, 0.0)
           WHEN m.priv_var = 0 AND COALESCE(m.percent_privilege, 0) > 0
             THEN COALESCE(pl.price, 0) * (100 - min(m.percent_privilege, 100)) / 100.0
           ELSE COALESCE(pl.price, 0.0)
         END AS p106,
         COALESCE((SELECT SUM(p.p102) FROM payment p
                   WHERE p.id_student = m.id_student AND p.id_a_year = gry.id_a_year
                     AND p.id_rate = m.id_rate
                     AND p.id_uslug IN (SELECT pe.id_uslug FROM pay_educ pe)), 0.0)
         - COALESCE((SELECT SUM(t.p102NewSpec) FROM PaymentTransfer t
                     JOIN payment p ON p.id_payment = t.id_payment
                     WHERE p.id_student = m.id_student AND p.id_a_year = gry.id_a_year
                       AND p.id_rate = m.id_rate
                       AND p.id_uslug IN (SELECT pe.id_uslug FROM pay_educ pe)), 0)
         + COALESCE((SELECT SUM(t.p102NewSpec) FROM PaymentTransfer t
                     JOIN payment p ON p.id_payment = t.id_payment
                     WHERE p.id_student = m.id_student AND t.id_NewYear = gry.id_a_year
                       AND (t.id_newRate = m.id_rate
                            OR (COALESCE(t.id_newRate, 0) = 0 AND t.id_newGroup = m.id_group))), 0)
         - COALESCE((SELECT SUM(e.p102) FROM Expense e
                     JOIN payment p ON p.id_payment = e.id_payment
                     WHERE p.id_student = m.id_student AND p.id_a_year = gry.id_a_year
                       AND p.id_rate = m.id_rate AND COALESCE(e.Onul, 0) = 0
                       AND p.id_uslug IN (SELECT pe.id_uslug FROM pay_educ pe)), 0) AS sum_opl,
         m.come_date, m.percent_privilege, m.privilege_coment,
         CASE WHEN m.priv_var IS NOT NULL AND COALESCE(m.percent_privilege, 0) <> 0 THEN 1 ELSE 0 END AS isPrivelag
  FROM movement_t m
  JOIN Student st ON st.id_student = m.id_student
  JOIN "group" g ON g.id_group = m.id_group
  JOIN g_r_y gry ON gry.id_group = m.id_group AND gry.id_rate = m.id_rate
  JOIN a_year y ON y.id_a_year = gry.id_a_year
  JOIN rate r ON r.id_rate = m.id_rate
  JOIN KasFak kf ON kf.id_faculty = g.id_faculty
  JOIN ZKR_User u ON u.id_kassa = kf.id_kassa
  LEFT JOIN g_s gs ON gs.id_group = m.id_group
  LEFT JOIN specialityRR sp ON sp.id_speciality = gs.id_speciality
  LEFT JOIN price_list pl ON pl.id_speciality = gs.id_speciality AND pl.id_rate = m.id_rate
                         AND pl.id_a_year = gry.id_a_year
) x;

-- A student's payments, for every user whose cash desk serves the payment's faculty.
-- p104 is the order number as shown: p104_1 when filled, else p104.
CREATE VIEW Payment2V AS
SELECT p.id_student, u.id_ZKR_user, p.id_payment, p.p102, p.p103,
       COALESCE(NULLIF(p.p104_1, ''), CAST(p.p104 AS TEXT)) AS p104,
       v.p105, r.p22, y.p32, sp.p25_2, us.uslugi,
       p.p102NewSpec, p.id_newSpecP102, p.id_newYear, p.id_newRate, p.id_newGroup
FROM payment p
JOIN KasFak kf ON kf.id_faculty = p.id_faculty
JOIN ZKR_User u ON u.id_kassa = kf.id_kassa
LEFT JOIN v_opl v ON v.id_v_opl = p.id_v_opl
LEFT JOIN rate r ON r.id_rate = p.id_rate
LEFT JOIN a_year y ON y.id_a_year = p.id_a_year
LEFT JOIN specialityRR sp ON sp.id_speciality = p.id_speciality
LEFT JOIN uslugi us ON us.id_uslug = p.id_uslug
WHERE p.id_student IS NOT NULL;

CREATE VIEW Payment3V AS
SELECT e.id_student, e.p102, e.p103,
       COALESCE(NULLIF(e.p104_1, ''), CAST(e.p104 AS TEXT)) AS p104,
       v.p105, y.p32, sp.p25_2, us.uslugi
FROM Expense e
LEFT JOIN v_opl v ON v.id_v_opl = e.id_v_opl
LEFT JOIN a_year y ON y.id_a_year = e.id_a_year
LEFT JOIN specialityRR sp ON sp.id_speciality = e.id_speciality
LEFT JOIN uslugi us ON us.id_uslug = e.id_uslug
WHERE e.id_student IS NOT NULL;

CREATE VIEW V_PaymentTransferVirtual AS
SELECT p.id_student,
       t.id_PaymentTransfer AS id_PaymentTransferVirtual,
       y.p32 AS Year,
       r.p22 AS rate,
       g.p20 AS groups,
       COALESCE(NULLIF(p.p104_1, ''), CAST(p.p104 AS TEXT)) AS orders,
       p.p102 AS SummaFrom,
       strftime('%d.%m.%Y', t.ondate) AS Dates,
       t.p102NewSpec AS SUMMA,
       sp.p25_2 AS speciality,
       v.p105 AS v_opl
FROM PaymentTransfer_Virtual t
JOIN payment p ON p.id_payment = t.id_payment
LEFT JOIN a_year y ON y.id_a_year = t.id_NewYear
LEFT JOIN rate r ON r.id_rate = t.id_newRate
LEFT JOIN "group" g ON g.id_group = t.id_newGroup
LEFT JOIN specialityRR sp ON sp.id_speciality = t.id_newSpecP102
LEFT JOIN v_opl v ON v.id_v_opl = t.id_v_opl;

-- ================================================================ cash book
-- Our own tables: the closed days of each cash desk. Amounts are integer
-- tyiyn (hundredths of a som). A day is closed while it has more sheets than
-- reopen records; both tables only ever grow, so every earlier count stays.

-- Payment types that count as cash in the book; empty means "Наличными".
CREATE TABLE ZKR_CashPayType (
    id_v_opl      INTEGER PRIMARY KEY REFERENCES v_opl(id_v_opl)
);

-- Notes and coins offered when the box is counted.
CREATE TABLE ZKR_CashDenomination (
    id_denomination INTEGER PRIMARY KEY,
    tyiyn           BIGINT NOT NULL UNIQUE,
    is_coin         INTEGER DEFAULT 0 CHECK (is_coin IN (0, 1))
);

INSERT INTO ZKR_CashDenomination (id_denomination, tyiyn, is_coin) VALUES
    (1, 500000, 0), (2, 200000, 0), (3, 100000, 0), (4, 50000, 0), (5, 20000, 0), (6, 10000, 0),
    (7, 5000, 0), (8, 2000, 0), (9, 1000, 1), (10, 500, 1), (11, 300, 1), (12, 100, 1),
    (13, 50, 1), (14, 10, 1);

-- The balance a desk's first sheet opens with, entered once: the box as it
-- stood at the start of cash_date; earlier orders are not carried.
CREATE TABLE ZKR_CashOpening (
    id_kassa      INTEGER PRIMARY KEY REFERENCES Kassa(id_kassa),
    cash_date     DATE NOT NULL,
    balance       BIGINT NOT NULL,
    entered_by    VARCHAR(20) CHECK (length(entered_by) <= 20),
    entered_at    DATETIME
);

-- One row per close of a day; closing again after a reopen adds a version.
-- row_hash: sha256 of the sheet's rows as printed. counted/variance: the
-- box as counted and counted minus closing; count_detail "tyiyn x pieces;...".
-- history_*: the seal of the change history made at the close (filled by
-- zkr_cashday_seal; history_xmin stays empty, one writer at a time here).
CREATE TABLE ZKR_CashDay (
    id_cash_day   INTEGER PRIMARY KEY,
    id_kassa      INTEGER NOT NULL REFERENCES Kassa(id_kassa),
    cash_date     DATE NOT NULL,
    version       INTEGER NOT NULL,
    sheet_no      INTEGER NOT NULL,
    opening       BIGINT NOT NULL,
    receipts      BIGINT NOT NULL,
    expenses      BIGINT NOT NULL,
    closing       BIGINT NOT NULL,
    receipt_count INTEGER NOT NULL,
    expense_count INTEGER NOT NULL,
    counted       BIGINT NOT NULL,
    variance      BIGINT NOT NULL,
    count_detail  VARCHAR(500) CHECK (length(count_detail) <= 500),
    count_comment VARCHAR(250) CHECK (length(count_comment) <= 250),
    row_hash      VARCHAR(64) NOT NULL CHECK (length(row_hash) <= 64),
    closed_by     VARCHAR(20) CHECK (length(closed_by) <= 20),
    closed_at     DATETIME,
    history_last_id BIGINT,
    history_xmin  BIGINT,
    history_head  VARCHAR(64) CHECK (length(history_head) <= 64),
    UNIQUE (id_kassa, cash_date, version)
);

CREATE TABLE ZKR_CashDayReopen (
    id_cash_day_reopen INTEGER PRIMARY KEY,
    id_kassa      INTEGER NOT NULL REFERENCES Kassa(id_kassa),
    cash_date     DATE NOT NULL,
    version       INTEGER NOT NULL,
    reason        VARCHAR(250) NOT NULL CHECK (trim(reason) <> '') CHECK (length(reason) <= 250),
    reopened_by   VARCHAR(20) CHECK (length(reopened_by) <= 20),
    reopened_at   DATETIME,
    requested_by  VARCHAR(20) CHECK (length(requested_by) <= 20),
    UNIQUE (id_kassa, cash_date, version)
);

CREATE INDEX ix_zkr_cashday_day ON ZKR_CashDay(id_kassa, cash_date);
CREATE INDEX ix_zkr_cashdayreopen_day ON ZKR_CashDayReopen(id_kassa, cash_date);

-- Orders of a closed day are fixed, whichever client writes.
CREATE TRIGGER zkr_cashday_payment_ins BEFORE INSERT ON payment
WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = NEW.id_kassa AND date(c.cash_date) = date(NEW.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = NEW.id_kassa AND date(r.cash_date) = date(NEW.p103))
BEGIN
    SELECT RAISE(ABORT, 'День закрыт в кассовой книге: ордера этого дня изменять нельзя');
END;

CREATE TRIGGER zkr_cashday_payment_upd BEFORE UPDATE ON payment
WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = OLD.id_kassa AND date(c.cash_date) = date(OLD.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = OLD.id_kassa AND date(r.cash_date) = date(OLD.p103))
  OR (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = NEW.id_kassa AND date(c.cash_date) = date(NEW.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = NEW.id_kassa AND date(r.cash_date) = date(NEW.p103))
BEGIN
    SELECT RAISE(ABORT, 'День закрыт в кассовой книге: ордера этого дня изменять нельзя');
END;

CREATE TRIGGER zkr_cashday_payment_del BEFORE DELETE ON payment
WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = OLD.id_kassa AND date(c.cash_date) = date(OLD.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = OLD.id_kassa AND date(r.cash_date) = date(OLD.p103))
BEGIN
    SELECT RAISE(ABORT, 'День закрыт в кассовой книге: ордера этого дня изменять нельзя');
END;

CREATE TRIGGER zkr_cashday_expense_ins BEFORE INSERT ON Expense
WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = NEW.id_kassa AND date(c.cash_date) = date(NEW.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = NEW.id_kassa AND date(r.cash_date) = date(NEW.p103))
BEGIN
    SELECT RAISE(ABORT, 'День закрыт в кассовой книге: ордера этого дня изменять нельзя');
END;

CREATE TRIGGER zkr_cashday_expense_upd BEFORE UPDATE ON Expense
WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = OLD.id_kassa AND date(c.cash_date) = date(OLD.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = OLD.id_kassa AND date(r.cash_date) = date(OLD.p103))
  OR (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = NEW.id_kassa AND date(c.cash_date) = date(NEW.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = NEW.id_kassa AND date(r.cash_date) = date(NEW.p103))
BEGIN
    SELECT RAISE(ABORT, 'День закрыт в кассовой книге: ордера этого дня изменять нельзя');
END;

CREATE TRIGGER zkr_cashday_expense_del BEFORE DELETE ON Expense
WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = OLD.id_kassa AND date(c.cash_date) = date(OLD.p103))
   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = OLD.id_kassa AND date(r.cash_date) = date(OLD.p103))
BEGIN
    SELECT RAISE(ABORT, 'День закрыт в кассовой книге: ордера этого дня изменять нельзя');
END;

-- ------------------------------------------------------------- change history
-- Every change of the money tables lands in ZKR_RowHistory, as on the
-- servers. Plain SQLite has neither logins nor transaction ids, so sql_role
-- and tx_id stay empty here; row_hash is the row's own sha256 (zkr_sha256,
-- registered by the connection like zkr_now), and every close seals the
-- rows so far. The history cannot be changed or deleted through SQL, but
-- whoever holds the file can rewrite it and its seals: the printed head of
-- each close is what shows that.

CREATE TRIGGER zkr_history_payment_insert AFTER INSERT ON payment
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('payment', NEW.id_payment, 'INSERT',
            NULL,
            json_object('id_payment', NEW.id_payment, 'id_student', NEW.id_student,
            'id_abiturient', NEW.id_abiturient, 'id_teacher', NEW.id_teacher,
            'id_slushatel', NEW.id_slushatel, 'dopol', NEW.dopol, 'p102', NEW.p102,
            'p103', NEW.p103, 'p104', NEW.p104, 'p104_1', NEW.p104_1,
            'id_v_opl', NEW.id_v_opl, 'id_oplata', NEW.id_oplata, 'id_kassa', NEW.id_kassa,
            'id_faculty', NEW.id_faculty, 'id_a_year', NEW.id_a_year,
            'id_speciality', NEW.id_speciality, 'id_rate', NEW.id_rate,
            'id_group', NEW.id_group, 'id_group_slushatel', NEW.id_group_slushatel,
            'id_uslug', NEW.id_uslug, 'osnovanie', NEW.osnovanie, 'primech', NEW.Primech,
            'num_prikaz', NEW.num_prikaz, 'data_prikaz', NEW.data_prikaz,
            'dop_info', NEW.dop_info, 'zkr_user', NEW.ZKR_USER, 'zkr_update', NEW.ZKR_Update,
            'oper', NEW.oper, 'u_date', NEW.u_date, 'p102newspec', NEW.p102NewSpec,
            'id_newspecp102', NEW.id_newSpecP102, 'id_newyear', NEW.id_newYear,
            'id_newrate', NEW.id_newRate, 'id_newgroup', NEW.id_newGroup),
            zkr_now());
END;

CREATE TRIGGER zkr_history_payment_update AFTER UPDATE ON payment
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('payment', NEW.id_payment, 'UPDATE',
            json_object('id_payment', OLD.id_payment, 'id_student', OLD.id_student,
            'id_abiturient', OLD.id_abiturient, 'id_teacher', OLD.id_teacher,
            'id_slushatel', OLD.id_slushatel, 'dopol', OLD.dopol, 'p102', OLD.p102,
            'p103', OLD.p103, 'p104', OLD.p104, 'p104_1', OLD.p104_1,
            'id_v_opl', OLD.id_v_opl, 'id_oplata', OLD.id_oplata, 'id_kassa', OLD.id_kassa,
            'id_faculty', OLD.id_faculty, 'id_a_year', OLD.id_a_year,
            'id_speciality', OLD.id_speciality, 'id_rate', OLD.id_rate,
            'id_group', OLD.id_group, 'id_group_slushatel', OLD.id_group_slushatel,
            'id_uslug', OLD.id_uslug, 'osnovanie', OLD.osnovanie, 'primech', OLD.Primech,
            'num_prikaz', OLD.num_prikaz, 'data_prikaz', OLD.data_prikaz,
            'dop_info', OLD.dop_info, 'zkr_user', OLD.ZKR_USER, 'zkr_update', OLD.ZKR_Update,
            'oper', OLD.oper, 'u_date', OLD.u_date, 'p102newspec', OLD.p102NewSpec,
            'id_newspecp102', OLD.id_newSpecP102, 'id_newyear', OLD.id_newYear,
            'id_newrate', OLD.id_newRate, 'id_newgroup', OLD.id_newGroup),
            json_object('id_payment', NEW.id_payment, 'id_student', NEW.id_student,
            'id_abiturient', NEW.id_abiturient, 'id_teacher', NEW.id_teacher,
            'id_slushatel', NEW.id_slushatel, 'dopol', NEW.dopol, 'p102', NEW.p102,
            'p103', NEW.p103, 'p104', NEW.p104, 'p104_1', NEW.p104_1,
            'id_v_opl', NEW.id_v_opl, 'id_oplata', NEW.id_oplata, 'id_kassa', NEW.id_kassa,
            'id_faculty', NEW.id_faculty, 'id_a_year', NEW.id_a_year,
            'id_speciality', NEW.id_speciality, 'id_rate', NEW.id_rate,
            'id_group', NEW.id_group, 'id_group_slushatel', NEW.id_group_slushatel,
            'id_uslug', NEW.id_uslug, 'osnovanie', NEW.osnovanie, 'primech', NEW.Primech,
            'num_prikaz', NEW.num_prikaz, 'data_prikaz', NEW.data_prikaz,
            'dop_info', NEW.dop_info, 'zkr_user', NEW.ZKR_USER, 'zkr_update', NEW.ZKR_Update,
            'oper', NEW.oper, 'u_date', NEW.u_date, 'p102newspec', NEW.p102NewSpec,
            'id_newspecp102', NEW.id_newSpecP102, 'id_newyear', NEW.id_newYear,
            'id_newrate', NEW.id_newRate, 'id_newgroup', NEW.id_newGroup),
            zkr_now());
END;

CREATE TRIGGER zkr_history_payment_delete AFTER DELETE ON payment
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('payment', OLD.id_payment, 'DELETE',
            json_object('id_payment', OLD.id_payment, 'id_student', OLD.id_student,
            'id_abiturient', OLD.id_abiturient, 'id_teacher', OLD.id_teacher,
            'id_slushatel', OLD.id_slushatel, 'dopol', OLD.dopol, 'p102', OLD.p102,
            'p103', OLD.p103, 'p104', OLD.p104, 'p104_1', OLD.p104_1,
            'id_v_opl', OLD.id_v_opl, 'id_oplata', OLD.id_oplata, 'id_kassa', OLD.id_kassa,
            'id_faculty', OLD.id_faculty, 'id_a_year', OLD.id_a_year,
            'id_speciality', OLD.id_speciality, 'id_rate', OLD.id_rate,
            'id_group', OLD.id_group, 'id_group_slushatel', OLD.id_group_slushatel,
            'id_uslug', OLD.id_uslug, 'osnovanie', OLD.osnovanie, 'primech', OLD.Primech,
            'num_prikaz', OLD.num_prikaz, 'data_prikaz', OLD.data_prikaz,
            'dop_info', OLD.dop_info, 'zkr_user', OLD.ZKR_USER, 'zkr_update', OLD.ZKR_Update,
            'oper', OLD.oper, 'u_date', OLD.u_date, 'p102newspec', OLD.p102NewSpec,
            'id_newspecp102', OLD.id_newSpecP102, 'id_newyear', OLD.id_newYear,
            'id_newrate', OLD.id_newRate, 'id_newgroup', OLD.id_newGroup),
            NULL,
            zkr_now());
END;

CREATE TRIGGER zkr_history_expense_insert AFTER INSERT ON Expense
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('expense', NEW.id_expense, 'INSERT',
            NULL,
            json_object('id_expense', NEW.id_expense, 'id_student', NEW.id_student,
            'id_abiturient', NEW.id_abiturient, 'id_teacher', NEW.id_teacher,
            'id_slushatel', NEW.id_slushatel, 'dopol', NEW.dopol,
            'id_group_slushatel', NEW.id_group_slushatel, 'p102', NEW.p102, 'p103', NEW.p103,
            'p104', NEW.p104, 'p104_1', NEW.p104_1, 'id_v_opl', NEW.id_v_opl,
            'id_kassa', NEW.id_kassa, 'id_faculty', NEW.id_faculty,
            'id_a_year', NEW.id_a_year, 'id_speciality', NEW.id_speciality,
            'id_rate', NEW.id_rate, 'id_group', NEW.id_group, 'id_uslug', NEW.id_uslug,
            'id_payment', NEW.id_payment, 'onul', NEW.Onul, 'osnovanie', NEW.osnovanie,
            'primech', NEW.Primech, 'num_prikaz', NEW.num_prikaz,
            'data_prikaz', NEW.data_prikaz, 'dop_info', NEW.dop_info,
            'zkr_user', NEW.ZKR_USER, 'zkr_update', NEW.ZKR_Update, 'oper', NEW.oper,
            'u_date', NEW.u_date),
            zkr_now());
END;

CREATE TRIGGER zkr_history_expense_update AFTER UPDATE ON Expense
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('expense', NEW.id_expense, 'UPDATE',
            json_object('id_expense', OLD.id_expense, 'id_student', OLD.id_student,
            'id_abiturient', OLD.id_abiturient, 'id_teacher', OLD.id_teacher,
            'id_slushatel', OLD.id_slushatel, 'dopol', OLD.dopol,
            'id_group_slushatel', OLD.id_group_slushatel, 'p102', OLD.p102, 'p103', OLD.p103,
            'p104', OLD.p104, 'p104_1', OLD.p104_1, 'id_v_opl', OLD.id_v_opl,
            'id_kassa', OLD.id_kassa, 'id_faculty', OLD.id_faculty,
            'id_a_year', OLD.id_a_year, 'id_speciality', OLD.id_speciality,
            'id_rate', OLD.id_rate, 'id_group', OLD.id_group, 'id_uslug', OLD.id_uslug,
            'id_payment', OLD.id_payment, 'onul', OLD.Onul, 'osnovanie', OLD.osnovanie,
            'primech', OLD.Primech, 'num_prikaz', OLD.num_prikaz,
            'data_prikaz', OLD.data_prikaz, 'dop_info', OLD.dop_info,
            'zkr_user', OLD.ZKR_USER, 'zkr_update', OLD.ZKR_Update, 'oper', OLD.oper,
            'u_date', OLD.u_date),
            json_object('id_expense', NEW.id_expense, 'id_student', NEW.id_student,
            'id_abiturient', NEW.id_abiturient, 'id_teacher', NEW.id_teacher,
            'id_slushatel', NEW.id_slushatel, 'dopol', NEW.dopol,
            'id_group_slushatel', NEW.id_group_slushatel, 'p102', NEW.p102, 'p103', NEW.p103,
            'p104', NEW.p104, 'p104_1', NEW.p104_1, 'id_v_opl', NEW.id_v_opl,
            'id_kassa', NEW.id_kassa, 'id_faculty', NEW.id_faculty,
            'id_a_year', NEW.id_a_year, 'id_speciality', NEW.id_speciality,
            'id_rate', NEW.id_rate, 'id_group', NEW.id_group, 'id_uslug', NEW.id_uslug,
            'id_payment', NEW.id_payment, 'onul', NEW.Onul, 'osnovanie', NEW.osnovanie,
            'primech', NEW.Primech, 'num_prikaz', NEW.num_prikaz,
            'data_prikaz', NEW.data_prikaz, 'dop_info', NEW.dop_info,
            'zkr_user', NEW.ZKR_USER, 'zkr_update', NEW.ZKR_Update, 'oper', NEW.oper,
            'u_date', NEW.u_date),
            zkr_now());
END;

CREATE TRIGGER zkr_history_expense_delete AFTER DELETE ON Expense
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('expense', OLD.id_expense, 'DELETE',
            json_object('id_expense', OLD.id_expense, 'id_student', OLD.id_student,
            'id_abiturient', OLD.id_abiturient, 'id_teacher', OLD.id_teacher,
            'id_slushatel', OLD.id_slushatel, 'dopol', OLD.dopol,
            'id_group_slushatel', OLD.id_group_slushatel, 'p102', OLD.p102, 'p103', OLD.p103,
            'p104', OLD.p104, 'p104_1', OLD.p104_1, 'id_v_opl', OLD.id_v_opl,
            'id_kassa', OLD.id_kassa, 'id_faculty', OLD.id_faculty,
            'id_a_year', OLD.id_a_year, 'id_speciality', OLD.id_speciality,
            'id_rate', OLD.id_rate, 'id_group', OLD.id_group, 'id_uslug', OLD.id_uslug,
            'id_payment', OLD.id_payment, 'onul', OLD.Onul, 'osnovanie', OLD.osnovanie,
            'primech', OLD.Primech, 'num_prikaz', OLD.num_prikaz,
            'data_prikaz', OLD.data_prikaz, 'dop_info', OLD.dop_info,
            'zkr_user', OLD.ZKR_USER, 'zkr_update', OLD.ZKR_Update, 'oper', OLD.oper,
            'u_date', OLD.u_date),
            NULL,
            zkr_now());
END;

CREATE TRIGGER zkr_history_paymenttransfer_insert AFTER INSERT ON PaymentTransfer
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('paymenttransfer', NEW.id_PaymentTransfer, 'INSERT',
            NULL,
            json_object('id_paymenttransfer', NEW.id_PaymentTransfer, 'id_payment', NEW.id_payment,
            'id_newyear', NEW.id_NewYear, 'id_newrate', NEW.id_newRate,
            'id_newgroup', NEW.id_newGroup, 'id_newspecp102', NEW.id_newSpecP102,
            'p102newspec', NEW.p102NewSpec, 'ondate', NEW.ondate, 'id_v_opl', NEW.id_v_opl),
            zkr_now());
END;

CREATE TRIGGER zkr_history_paymenttransfer_update AFTER UPDATE ON PaymentTransfer
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('paymenttransfer', NEW.id_PaymentTransfer, 'UPDATE',
            json_object('id_paymenttransfer', OLD.id_PaymentTransfer, 'id_payment', OLD.id_payment,
            'id_newyear', OLD.id_NewYear, 'id_newrate', OLD.id_newRate,
            'id_newgroup', OLD.id_newGroup, 'id_newspecp102', OLD.id_newSpecP102,
            'p102newspec', OLD.p102NewSpec, 'ondate', OLD.ondate, 'id_v_opl', OLD.id_v_opl),
            json_object('id_paymenttransfer', NEW.id_PaymentTransfer, 'id_payment', NEW.id_payment,
            'id_newyear', NEW.id_NewYear, 'id_newrate', NEW.id_newRate,
            'id_newgroup', NEW.id_newGroup, 'id_newspecp102', NEW.id_newSpecP102,
            'p102newspec', NEW.p102NewSpec, 'ondate', NEW.ondate, 'id_v_opl', NEW.id_v_opl),
            zkr_now());
END;

CREATE TRIGGER zkr_history_paymenttransfer_delete AFTER DELETE ON PaymentTransfer
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('paymenttransfer', OLD.id_PaymentTransfer, 'DELETE',
            json_object('id_paymenttransfer', OLD.id_PaymentTransfer, 'id_payment', OLD.id_payment,
            'id_newyear', OLD.id_NewYear, 'id_newrate', OLD.id_newRate,
            'id_newgroup', OLD.id_newGroup, 'id_newspecp102', OLD.id_newSpecP102,
            'p102newspec', OLD.p102NewSpec, 'ondate', OLD.ondate, 'id_v_opl', OLD.id_v_opl),
            NULL,
            zkr_now());
END;

CREATE TRIGGER zkr_history_paymenttransfer_virtual_insert AFTER INSERT ON PaymentTransfer_Virtual
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('paymenttransfer_virtual', NEW.id_PaymentTransfer, 'INSERT',
            NULL,
            json_object('id_paymenttransfer', NEW.id_PaymentTransfer, 'id_payment', NEW.id_payment,
            'id_newyear', NEW.id_NewYear, 'id_newrate', NEW.id_newRate,
            'id_newgroup', NEW.id_newGroup, 'id_newspecp102', NEW.id_newSpecP102,
            'p102newspec', NEW.p102NewSpec, 'ondate', NEW.ondate, 'id_v_opl', NEW.id_v_opl),
            zkr_now());
END;

CREATE TRIGGER zkr_history_paymenttransfer_virtual_update AFTER UPDATE ON PaymentTransfer_Virtual
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('paymenttransfer_virtual', NEW.id_PaymentTransfer, 'UPDATE',
            json_object('id_paymenttransfer', OLD.id_PaymentTransfer, 'id_payment', OLD.id_payment,
            'id_newyear', OLD.id_NewYear, 'id_newrate', OLD.id_newRate,
            'id_newgroup', OLD.id_newGroup, 'id_newspecp102', OLD.id_newSpecP102,
            'p102newspec', OLD.p102NewSpec, 'ondate', OLD.ondate, 'id_v_opl', OLD.id_v_opl),
            json_object('id_paymenttransfer', NEW.id_PaymentTransfer, 'id_payment', NEW.id_payment,
            'id_newyear', NEW.id_NewYear, 'id_newrate', NEW.id_newRate,
            'id_newgroup', NEW.id_newGroup, 'id_newspecp102', NEW.id_newSpecP102,
            'p102newspec', NEW.p102NewSpec, 'ondate', NEW.ondate, 'id_v_opl', NEW.id_v_opl),
            zkr_now());
END;

CREATE TRIGGER zkr_history_paymenttransfer_virtual_delete AFTER DELETE ON PaymentTransfer_Virtual
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('paymenttransfer_virtual', OLD.id_PaymentTransfer, 'DELETE',
            json_object('id_paymenttransfer', OLD.id_PaymentTransfer, 'id_payment', OLD.id_payment,
            'id_newyear', OLD.id_NewYear, 'id_newrate', OLD.id_newRate,
            'id_newgroup', OLD.id_newGroup, 'id_newspecp102', OLD.id_newSpecP102,
            'p102newspec', OLD.p102NewSpec, 'ondate', OLD.ondate, 'id_v_opl', OLD.id_v_opl),
            NULL,
            zkr_now());
END;

CREATE TRIGGER zkr_history_movement_t_insert AFTER INSERT ON movement_t
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('movement_t', NEW.id_movement, 'INSERT',
            NULL,
            json_object('id_movement', NEW.id_movement, 'id_student', NEW.id_student,
            'id_group', NEW.id_group, 'id_rate', NEW.id_rate,
            'id_protocols', NEW.id_protocols, 'id_leave', NEW.id_leave, 'id_bk', NEW.id_bk,
            'come_date', NEW.come_date, 'id_semester', NEW.id_semester,
            'percent_privilege', NEW.percent_privilege, 'priv_var', NEW.priv_var,
            'privilege_coment', NEW.privilege_coment),
            zkr_now());
END;

CREATE TRIGGER zkr_history_movement_t_update AFTER UPDATE ON movement_t
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('movement_t', NEW.id_movement, 'UPDATE',
            json_object('id_movement', OLD.id_movement, 'id_student', OLD.id_student,
            'id_group', OLD.id_group, 'id_rate', OLD.id_rate,
            'id_protocols', OLD.id_protocols, 'id_leave', OLD.id_leave, 'id_bk', OLD.id_bk,
            'come_date', OLD.come_date, 'id_semester', OLD.id_semester,
            'percent_privilege', OLD.percent_privilege, 'priv_var', OLD.priv_var,
            'privilege_coment', OLD.privilege_coment),
            json_object('id_movement', NEW.id_movement, 'id_student', NEW.id_student,
            'id_group', NEW.id_group, 'id_rate', NEW.id_rate,
            'id_protocols', NEW.id_protocols, 'id_leave', NEW.id_leave, 'id_bk', NEW.id_bk,
            'come_date', NEW.come_date, 'id_semester', NEW.id_semester,
            'percent_privilege', NEW.percent_privilege, 'priv_var', NEW.priv_var,
            'privilege_coment', NEW.privilege_coment),
            zkr_now());
END;

CREATE TRIGGER zkr_history_movement_t_delete AFTER DELETE ON movement_t
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('movement_t', OLD.id_movement, 'DELETE',
            json_object('id_movement', OLD.id_movement, 'id_student', OLD.id_student,
            'id_group', OLD.id_group, 'id_rate', OLD.id_rate,
            'id_protocols', OLD.id_protocols, 'id_leave', OLD.id_leave, 'id_bk', OLD.id_bk,
            'come_date', OLD.come_date, 'id_semester', OLD.id_semester,
            'percent_privilege', OLD.percent_privilege, 'priv_var', OLD.priv_var,
            'privilege_coment', OLD.privilege_coment),
            NULL,
            zkr_now());
END;

CREATE TRIGGER zkr_history_t_residentsettlings_insert AFTER INSERT ON T_ResidentSettlings
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('t_residentsettlings', NEW.id_ResidentSettling, 'INSERT',
            NULL,
            json_object('id_residentsettling', NEW.id_ResidentSettling, 'id_student', NEW.id_student,
            'dateentered', NEW.dateEntered, 'dateout', NEW.dateOut, 'zkr_user', NEW.ZKR_user),
            zkr_now());
END;

CREATE TRIGGER zkr_history_t_residentsettlings_update AFTER UPDATE ON T_ResidentSettlings
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('t_residentsettlings', NEW.id_ResidentSettling, 'UPDATE',
            json_object('id_residentsettling', OLD.id_ResidentSettling, 'id_student', OLD.id_student,
            'dateentered', OLD.dateEntered, 'dateout', OLD.dateOut, 'zkr_user', OLD.ZKR_user),
            json_object('id_residentsettling', NEW.id_ResidentSettling, 'id_student', NEW.id_student,
            'dateentered', NEW.dateEntered, 'dateout', NEW.dateOut, 'zkr_user', NEW.ZKR_user),
            zkr_now());
END;

CREATE TRIGGER zkr_history_t_residentsettlings_delete AFTER DELETE ON T_ResidentSettlings
BEGIN
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, changed_at)
    VALUES ('t_residentsettlings', OLD.id_ResidentSettling, 'DELETE',
            json_object('id_residentsettling', OLD.id_ResidentSettling, 'id_student', OLD.id_student,
            'dateentered', OLD.dateEntered, 'dateout', OLD.dateOut, 'zkr_user', OLD.ZKR_user),
            NULL,
            zkr_now());
END;

-- A row's own hash, filled in by the statement that wrote the row.
CREATE TRIGGER zkr_history_hash AFTER INSERT ON ZKR_RowHistory
BEGIN
    UPDATE ZKR_RowHistory
       SET row_hash = zkr_sha256(table_name || '|' || COALESCE(row_id, '') || '|' || operation || '|'
                                 || COALESCE(old_row, '') || '|' || COALESCE(new_row, '') || '|'
                                 || COALESCE(sql_role, '') || '|' || changed_at || '|' || COALESCE(tx_id, ''))
     WHERE id_row_history = NEW.id_row_history;
END;

-- Only that first filling of the hash is let through.
CREATE TRIGGER zkr_history_keep_update BEFORE UPDATE ON ZKR_RowHistory
WHEN OLD.row_hash IS NOT NULL OR NEW.row_hash IS NULL
  OR NEW.id_row_history IS NOT OLD.id_row_history OR NEW.table_name IS NOT OLD.table_name
  OR NEW.row_id IS NOT OLD.row_id OR NEW.operation IS NOT OLD.operation
  OR NEW.old_row IS NOT OLD.old_row OR NEW.new_row IS NOT OLD.new_row
  OR NEW.sql_role IS NOT OLD.sql_role OR NEW.changed_at IS NOT OLD.changed_at OR NEW.tx_id IS NOT OLD.tx_id
BEGIN
    SELECT RAISE(ABORT, 'ZKR_RowHistory is append-only');
END;

CREATE TRIGGER zkr_history_keep_delete BEFORE DELETE ON ZKR_RowHistory
BEGIN
    SELECT RAISE(ABORT, 'ZKR_RowHistory is append-only');
END;

-- Every close seals the history as it stands: every row so far (one
-- writer at a time here). Each seal chains to the one before it: its head is
-- the sha256 of the head before and the hashes, in id order, of the rows
-- added since (the ordered subquery feeds zkr_sha256_chain in that order); a
-- seal adding no row keeps the head before it, and the first chains from
-- the sha256 of the empty text. So a close costs the rows since the last
-- seal, and a printed head still stands for the whole history up to it.
CREATE TRIGGER zkr_cashday_seal AFTER INSERT ON ZKR_CashDay
BEGIN
    UPDATE ZKR_CashDay
       SET history_last_id = (SELECT COALESCE(MAX(id_row_history), 0) FROM ZKR_RowHistory),
           history_xmin = NULL,
           history_head = NULL
     WHERE id_cash_day = NEW.id_cash_day;
    UPDATE ZKR_CashDay
       SET history_head = (
           SELECT COALESCE((SELECT zkr_sha256_chain(p.head, h.row_hash)
                              FROM (SELECT r.row_hash FROM ZKR_RowHistory r
                                     WHERE r.id_row_history > p.last AND r.id_row_history <= ZKR_CashDay.history_last_id
                                     ORDER BY r.id_row_history) h),
                           p.head)
             FROM (SELECT COALESCE(c.history_head,
                                   'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855') AS head,
                          COALESCE(c.history_last_id, 0) AS last
                     FROM (SELECT 1) one
                     LEFT JOIN (SELECT history_head, history_last_id FROM ZKR_CashDay
                                 WHERE history_head IS NOT NULL AND id_cash_day <> NEW.id_cash_day
                                 ORDER BY history_last_id DESC, id_cash_day DESC LIMIT 1) c) p)
     WHERE id_cash_day = NEW.id_cash_day;
END;

-- ============================================================ order proofs
-- Our own tables: the institution's key for the code printed on every order,
-- and the log of every print of an order. Copy 0 is the original.

-- One row, made with the database.
CREATE TABLE ZKR_OrderKey (
    id_order_key  INTEGER PRIMARY KEY CHECK (id_order_key = 1),
    institution   VARCHAR(16) NOT NULL CHECK (length(institution) <= 16),
    secret        VARCHAR(64) NOT NULL CHECK (length(secret) <= 64)
);

INSERT INTO ZKR_OrderKey (id_order_key, institution, secret)
VALUES (1, lower(hex(randomblob(4))), lower(hex(randomblob(32))));

-- kind: 'P' a receipt order (payment), 'R' an expense order.
CREATE TABLE ZKR_OrderPrint (
    id_order_print INTEGER PRIMARY KEY,
    kind          VARCHAR(1) NOT NULL CHECK (kind IN ('P', 'R')) CHECK (length(kind) <= 1),
    id_order      INTEGER NOT NULL,
    copy_no       INTEGER NOT NULL CHECK (copy_no >= 0),
    source        VARCHAR(20) NOT NULL CHECK (source IN ('window', 'journal', 'zkr-report')) CHECK (length(source) <= 20),
    printed_by    VARCHAR(20) CHECK (length(printed_by) <= 20),
    printed_at    DATETIME,
    order_text    VARCHAR(200) NOT NULL CHECK (length(order_text) <= 200),
    UNIQUE (kind, id_order, copy_no)
);

-- verify finds the print that carried a scanned text.
CREATE INDEX ix_zkr_orderprint_text ON ZKR_OrderPrint(order_text);

-- ==================================================================== bank
-- Our own tables: bank statements as imported, the students' bank and QR
-- payments found in them, and the reconciliation of terminal payments with
-- the acquirer's credits. Amounts are integer tyiyn.

-- An acquiring bank: its fee in percent of the card payments, and how its
-- credits are known in a statement (its account, or words of its name).
CREATE TABLE ZKR_BankAcquirer (
    id_bank_acquirer INTEGER PRIMARY KEY,
    name          VARCHAR(100) NOT NULL UNIQUE CHECK (length(name) <= 100),
    fee_rate      REAL NOT NULL CHECK (fee_rate >= 0 AND fee_rate < 100),
    account       VARCHAR(34) CHECK (length(account) <= 34),
    name_pattern  VARCHAR(100) CHECK (length(name_pattern) <= 100)
);

-- The desk a card terminal stands at; a credit names its terminal.
CREATE TABLE ZKR_BankTerminal (
    terminal_id   VARCHAR(20) PRIMARY KEY CHECK (length(terminal_id) <= 20),
    id_bank_acquirer INTEGER NOT NULL REFERENCES ZKR_BankAcquirer(id_bank_acquirer),
    id_kassa      INTEGER NOT NULL REFERENCES Kassa(id_kassa)
);

-- A bank's CSV layout: columns count from 1, 0 is "not in the file".
-- card_transactions: an acquirer's settlement report, one card payment a row.
CREATE TABLE ZKR_BankCsvFormat (
    id_bank_csv_format INTEGER PRIMARY KEY,
    bank_name     VARCHAR(100) NOT NULL UNIQUE CHECK (length(bank_name) <= 100),
    field_separator VARCHAR(1) NOT NULL DEFAULT ';' CHECK (length(field_separator) <= 1),
    file_encoding VARCHAR(20) NOT NULL DEFAULT 'UTF-8' CHECK (length(file_encoding) <= 20),
    skip_lines    INTEGER NOT NULL DEFAULT 1,
    date_format   VARCHAR(30) NOT NULL DEFAULT 'dd.MM.yyyy' CHECK (length(date_format) <= 30),
    account       VARCHAR(34) CHECK (length(account) <= 34),
    col_date      INTEGER NOT NULL,
    col_time      INTEGER NOT NULL DEFAULT 0,
    col_amount    INTEGER NOT NULL DEFAULT 0,
    col_debit     INTEGER NOT NULL DEFAULT 0,
    col_direction INTEGER NOT NULL DEFAULT 0,
    col_counterparty INTEGER NOT NULL DEFAULT 0,
    col_counter_account INTEGER NOT NULL DEFAULT 0,
    col_purpose   INTEGER NOT NULL DEFAULT 0,
    col_reference INTEGER NOT NULL DEFAULT 0,
    col_terminal  INTEGER NOT NULL DEFAULT 0,
    col_fee       INTEGER NOT NULL DEFAULT 0,
    card_transactions INTEGER NOT NULL DEFAULT 0 CHECK (card_transactions IN (0, 1)),
    id_bank_acquirer INTEGER REFERENCES ZKR_BankAcquirer(id_bank_acquirer)
);

-- Students' contract numbers as purposes quote them, kept folded as the
-- matcher folds them (upper case, Cyrillic letters, no blanks).
CREATE TABLE ZKR_BankContract (
    contract_no   VARCHAR(30) PRIMARY KEY CHECK (length(contract_no) <= 30),
    id_student    INTEGER NOT NULL REFERENCES Student(id_student)
);

-- One import of a file that stored at least one new line.
CREATE TABLE ZKR_BankStatement (
    id_bank_statement INTEGER PRIMARY KEY,
    file_format   VARCHAR(10) NOT NULL CHECK (length(file_format) <= 10),
    bank_name     VARCHAR(100) CHECK (length(bank_name) <= 100),
    account       VARCHAR(34) CHECK (length(account) <= 34),
    statement_ref VARCHAR(64) CHECK (length(statement_ref) <= 64),
    date_from     DATE,
    date_to       DATE,
    opening_balance BIGINT,
    closing_balance BIGINT,
    file_name     VARCHAR(255) CHECK (length(file_name) <= 255),
    file_sha256   VARCHAR(64) CHECK (length(file_sha256) <= 64),
    line_count    INTEGER NOT NULL,
    new_lines     INTEGER NOT NULL,
    imported_by   VARCHAR(20) CHECK (length(imported_by) <= 20),
    imported_at   DATETIME
);

-- One movement of money. line_key (sha256) is the bank's reference, or the
-- account, date, amount, direction and purpose where the format has none,
-- with its occurrence in the file: a line imported again is refused by it.
-- An acquirer's credit or card payment carries its acquirer and desk; a
-- student's payment its state: unmatched, matched (waits for a senior),
-- posted (id_payment, the payment it became) or skipped.
CREATE TABLE ZKR_BankLine (
    id_bank_line  INTEGER PRIMARY KEY,
    id_bank_statement INTEGER NOT NULL REFERENCES ZKR_BankStatement(id_bank_statement),
    line_no       INTEGER NOT NULL,
    line_key      VARCHAR(64) NOT NULL UNIQUE CHECK (length(line_key) <= 64),
    value_date    DATE NOT NULL,
    booked_at     DATETIME,
    amount        BIGINT NOT NULL CHECK (amount > 0),
    credit        INTEGER NOT NULL CHECK (credit IN (0, 1)),
    account       VARCHAR(34) CHECK (length(account) <= 34),
    counterparty  VARCHAR(200) CHECK (length(counterparty) <= 200),
    counter_account VARCHAR(34) CHECK (length(counter_account) <= 34),
    purpose       VARCHAR(500) CHECK (length(purpose) <= 500),
    bank_ref      VARCHAR(64) CHECK (length(bank_ref) <= 64),
    card_transaction INTEGER NOT NULL DEFAULT 0 CHECK (card_transaction IN (0, 1)),
    terminal_id   VARCHAR(20) CHECK (length(terminal_id) <= 20),
    fee           BIGINT,
    id_bank_acquirer INTEGER REFERENCES ZKR_BankAcquirer(id_bank_acquirer),
    id_kassa      INTEGER REFERENCES Kassa(id_kassa),
    student_state VARCHAR(10) CHECK (student_state IN ('unmatched', 'matched', 'posted', 'skipped'))
                  CHECK (length(student_state) <= 10),
    id_student    INTEGER REFERENCES Student(id_student),
    match_rule    VARCHAR(20) CHECK (length(match_rule) <= 20),
    match_note    VARCHAR(200) CHECK (length(match_note) <= 200),
    matched_by    VARCHAR(20) CHECK (length(matched_by) <= 20),
    matched_at    DATETIME,
    id_payment    INTEGER,
    posted_by     VARCHAR(20) CHECK (length(posted_by) <= 20),
    posted_at     DATETIME,
    posting_tx    BIGINT,
    CHECK (id_payment IS NULL OR student_state = 'posted'),
    CHECK (student_state <> 'posted' OR (id_payment IS NOT NULL AND id_student IS NOT NULL))
);

-- A desk's terminal day as reconciled: the day's terminal orders, what the
-- credit (id_bank_line; null for a day matched by hand without one) gives
-- for it, and the fee kept back. manual: matched by a person, with a reason.
CREATE TABLE ZKR_BankReconcile (
    id_bank_reconcile INTEGER PRIMARY KEY,
    id_kassa      INTEGER NOT NULL REFERENCES Kassa(id_kassa),
    terminal_day  DATE NOT NULL,
    id_bank_line  INTEGER REFERENCES ZKR_BankLine(id_bank_line),
    terminal_sum  BIGINT NOT NULL,
    credit_sum    BIGINT NOT NULL,
    fee           BIGINT NOT NULL,
    manual        INTEGER NOT NULL DEFAULT 0 CHECK (manual IN (0, 1)),
    reason        VARCHAR(250) CHECK (length(reason) <= 250),
    done_by       VARCHAR(20) CHECK (length(done_by) <= 20),
    done_at       DATETIME,
    UNIQUE (id_kassa, terminal_day),
    CHECK (manual = 0 OR trim(COALESCE(reason, '')) <> '')
);

CREATE INDEX ix_zkr_bankterminal_kassa ON ZKR_BankTerminal(id_kassa);
CREATE INDEX ix_zkr_bankcontract_student ON ZKR_BankContract(id_student);
CREATE INDEX ix_zkr_bankline_statement ON ZKR_BankLine(id_bank_statement);
CREATE INDEX ix_zkr_bankline_state ON ZKR_BankLine(student_state, value_date);
CREATE INDEX ix_zkr_bankline_student ON ZKR_BankLine(id_student);
CREATE INDEX ix_zkr_bankline_kassa ON ZKR_BankLine(id_kassa, value_date);
CREATE INDEX ix_zkr_bankline_account ON ZKR_BankLine(account, value_date);
CREATE INDEX ix_zkr_bankreconcile_line ON ZKR_BankReconcile(id_bank_line);
CREATE UNIQUE INDEX ux_zkr_bankline_payment ON ZKR_BankLine(id_payment) WHERE id_payment IS NOT NULL;

-- ================================================================ office
-- The ledger's accounts: the cash box, the terminal's transit account and
-- the bank account the non-cash orders go through (kind); set with zkr-admin.
CREATE TABLE ZKR_LedgerAccount (
    kind          VARCHAR(10) PRIMARY KEY CHECK (length(kind) <= 10) CHECK (kind IN ('cash', 'terminal', 'bank')),
    account       VARCHAR(20) NOT NULL CHECK (length(account) <= 20) CHECK (trim(account) <> ''),
    set_by        VARCHAR(20) CHECK (length(set_by) <= 20),
    set_at        DATETIME
);

-- A day's postings handed to the ledger: each export of the day is a new
-- version, with the orders it held, so a second export can say what changed.
CREATE TABLE ZKR_LedgerExport (
    id_ledger_export INTEGER PRIMARY KEY,
    ledger_day    DATE NOT NULL,
    version       INTEGER NOT NULL,
    entry_count   INTEGER NOT NULL,
    turnover      BIGINT NOT NULL,
    exported_by   VARCHAR(20) CHECK (length(exported_by) <= 20),
    exported_at   DATETIME,
    UNIQUE (ledger_day, version)
);

CREATE TABLE ZKR_LedgerExportLine (
    id_ledger_export INTEGER NOT NULL REFERENCES ZKR_LedgerExport(id_ledger_export),
    receipt       INTEGER NOT NULL CHECK (receipt IN (0, 1)),
    id_order      INTEGER NOT NULL,
    amount        BIGINT NOT NULL,
    PRIMARY KEY (id_ledger_export, receipt, id_order)
);

-- Corrections and deletions of the journal's audit per desk (of the
-- cashier who made them) and day: the counts, not the texts.
CREATE VIEW ZKR_AuditDay AS
SELECT u.id_kassa AS id_kassa, date(l.log_date) AS log_day,
       SUM(CASE WHEN l.descr LIKE 'Поле %' THEN 1 ELSE 0 END) AS corrections,
       SUM(CASE WHEN l.descr LIKE 'Запись с уникальным номером%' THEN 1 ELSE 0 END) AS deletions
  FROM ZKR_LOG l JOIN ZKR_User u ON lower(u.ZKR_login) = lower(l.ZKR_User)
 GROUP BY u.id_kassa, date(l.log_date);
