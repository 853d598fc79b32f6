-- ZKR cash desk database, SQL Server (T-SQL) edition, for a fresh deployment:
--   sqlcmd -S SERVER -d ZKR -i mssql.sql
-- Same logical schema as sqlite.sql and postgres.sql. Batches are separated
-- by GO; names containing a hyphen and the words group and table are bracketed.

SET QUOTED_IDENTIFIER ON;
SET ANSI_NULLS ON;
GO

-- ---------------------------------------------------------------- the clock

-- Whether dbo.zkr_now() may take the session's zkr.now: 1 only on a test
-- database. A cashier can set her session context but cannot write here.
CREATE TABLE ZKR_TestClock (
    id_test_clock int PRIMARY KEY CHECK (id_test_clock = 1),
    from_session  smallint NOT NULL DEFAULT 0 CHECK (from_session IN (0, 1))
);
GO

INSERT INTO ZKR_TestClock (id_test_clock, from_session) VALUES (1, 0);
GO

-- The server's now, to the millisecond, for everything the server stamps
-- and every "now" the workstations ask it for. A test database takes the
-- session context's zkr.now ('yyyy-MM-ddTHH:mm:ss.fff', text) when set.
CREATE FUNCTION dbo.zkr_now() RETURNS datetime2(3)
AS
BEGIN
    DECLARE @v nvarchar(40) = CAST(SESSION_CONTEXT(N'zkr.now') AS nvarchar(40));
    IF @v IS NOT NULL AND @v <> N'' AND EXISTS (SELECT 1 FROM dbo.ZKR_TestClock WHERE from_session = 1)
        RETURN CAST(@v AS datetime2(3));
    RETURN CAST(SYSDATETIME() AS datetime2(3));
END;
GO

-- ---------------------------------------------------------------- structure

CREATE TABLE Vuz (
    id_vuz        int IDENTITY(1,1) PRIMARY KEY,
    v2            nvarchar(250)
);

CREATE TABLE faculty (
    id_faculty    int IDENTITY(1,1) PRIMARY KEY,
    [p23-1]       varchar(100),
    [p23-2]       varchar(250),
    id_vuz        int REFERENCES Vuz(id_vuz),
    RS_opl        bit DEFAULT 0
);

CREATE TABLE special (
    id_special    int IDENTITY(1,1) PRIMARY KEY,
    [p25-2]       varchar(250)
);

CREATE TABLE f_educ (
    id_f_educ     int IDENTITY(1,1) PRIMARY KEY,
    p108          varchar(50)
);

CREATE TABLE rate (
    id_rate       int IDENTITY(1,1) PRIMARY KEY,
    p22           varchar(15)
);

CREATE TABLE a_year (
    id_a_year     int IDENTITY(1,1) PRIMARY KEY,
    p32           varchar(10),
    u_god         int,
    sh_year       int
);

-- A speciality taught in a form of study at a faculty; max_rate_id is its last course.
CREATE TABLE com_sfe (
    id_speciality int IDENTITY(1,1) PRIMARY KEY,
    id_special    int REFERENCES special(id_special),
    id_f_educ     int REFERENCES f_educ(id_f_educ),
    id_faculty    int REFERENCES faculty(id_faculty),
    visible       bit DEFAULT 1,
    max_rate_id   int REFERENCES rate(id_rate)
);

CREATE TABLE [group] (
    id_group      int IDENTITY(1,1) PRIMARY KEY,
    p20           nvarchar(46),
    id_faculty    int REFERENCES faculty(id_faculty)
);

CREATE TABLE g_s (
    id_group      int PRIMARY KEY REFERENCES [group](id_group),
    id_speciality int REFERENCES com_sfe(id_speciality)
);

-- The course a group studies in an academic year.
CREATE TABLE g_r_y (
    id_group      int NOT NULL REFERENCES [group](id_group),
    id_rate       int REFERENCES rate(id_rate),
    id_a_year     int NOT NULL REFERENCES a_year(id_a_year),
    PRIMARY KEY (id_group, id_a_year)
);

-- Contract price of a course of a speciality in an academic year.
CREATE TABLE price_list (
    id_price      int IDENTITY(1,1) PRIMARY KEY,
    id_speciality int NOT NULL REFERENCES com_sfe(id_speciality),
    id_rate       int NOT NULL REFERENCES rate(id_rate),
    id_a_year     int NOT NULL REFERENCES a_year(id_a_year),
    price         float NOT NULL,
    UNIQUE (id_speciality, id_rate, id_a_year)
);

-- ------------------------------------------------------------------- people

CREATE TABLE MVD_Pasport (
    IDMVD         int IDENTITY(1,1) PRIMARY KEY,
    CodeMVD       varchar(20)
);

CREATE TABLE Citizenship (
    IDCitizenship int IDENTITY(1,1) PRIMARY KEY,
    Citizenship   nvarchar(100)
);

-- first_p1: an earlier surname, searched as well.
CREATE TABLE Student (
    id_student    int IDENTITY(1,1) PRIMARY KEY,
    p1            nvarchar(50),
    p2            nvarchar(50),
    p3            nvarchar(50),
    first_p1      nvarchar(50),
    idid          varchar(20),
    BirthDate     datetime,
    SerialPas     varchar(10),
    NumberPas     varchar(20),
    GivenPas      int REFERENCES MVD_Pasport(IDMVD),
    DateGivenPas  datetime,
    Citizenship   int REFERENCES Citizenship(IDCitizenship)
);

CREATE TABLE Abiturient (
    id_student    int IDENTITY(1,1) PRIMARY KEY,
    p1            nvarchar(50),
    p2            nvarchar(50),
    p3            nvarchar(50),
    idid          varchar(20),
    BirthDate     datetime,
    SerialPas     varchar(10),
    NumberPas     varchar(20),
    GivenPas      int REFERENCES MVD_Pasport(IDMVD),
    DateGivenPas  datetime,
    del           bit DEFAULT 0,
    isStudent     bit DEFAULT 0
);

-- Admission records; id_a_year is the year of admission.
CREATE TABLE ReceptInfo (
    id_ReceptInfo            int IDENTITY(1,1) PRIMARY KEY,
    IDStudent                int NOT NULL REFERENCES Abiturient(id_student),
    Faculties                int REFERENCES faculty(id_faculty),
    Speciality               int REFERENCES com_sfe(id_speciality),
    id_a_year                int REFERENCES a_year(id_a_year),
    Takebackdocs             int DEFAULT 0,
    Recom_for_reccept        int DEFAULT 0,
    Payment_fr_kass          int,
    DatePayment_fr_kass      varchar(30),
    confirm_date_for_reccept int DEFAULT 0,
    pay                      int DEFAULT 0,
    DateResept               varchar(30)
);

CREATE TABLE teacher (
    id_teacher    int IDENTITY(1,1) PRIMARY KEY,
    p26           nvarchar(50),
    p27           nvarchar(50),
    p28           nvarchar(50)
);

CREATE TABLE passport (
    id_passport       int IDENTITY(1,1) PRIMARY KEY,
    id_teacher        int NOT NULL REFERENCES teacher(id_teacher),
    s_p               varchar(10),
    n_p               varchar(20),
    id_passport_organ int REFERENCES MVD_Pasport(IDMVD),
    D_given_p         datetime
);

CREATE TABLE group_slushatel (
    id_group_slushatel int IDENTITY(1,1) PRIMARY KEY,
    name_short         varchar(20),
    name_full          nvarchar(200),
    id_faculty         int REFERENCES faculty(id_faculty),
    oplata             float
);

CREATE TABLE movement_slushatel (
    id_movement_slushatel int IDENTITY(1,1) PRIMARY KEY,
    id_student            int NOT NULL REFERENCES Student(id_student),
    id_group_slushatel    int NOT NULL REFERENCES group_slushatel(id_group_slushatel)
);

-- A student's membership of a group with a course, and the student's privilege:
-- priv_var 0 = percent_privilege percent off the price list, 1 = a fixed sum off
-- it, null = no privilege. id_bk 1 budget, 2 contract; id_leave > 1 once left.
CREATE TABLE movement_t (
    id_movement       int IDENTITY(1,1) PRIMARY KEY,
    id_student        int NOT NULL REFERENCES Student(id_student),
    id_group          int NOT NULL REFERENCES [group](id_group),
    id_rate           int REFERENCES rate(id_rate),
    id_protocols      int,
    id_leave          int DEFAULT 1,
    id_bk             int,
    come_date         datetime,
    id_semester       int,
    percent_privilege int DEFAULT 0,
    priv_var          bit,
    privilege_coment  nvarchar(200)
);

-- --------------------------------------------- cash desks, users, targets

CREATE TABLE Kassa (
    id_kassa      int IDENTITY(1,1) PRIMARY KEY,
    name          varchar(100),
    glavBuh       varchar(100),
    kasir         varchar(100),
    rukov         varchar(100)
);

CREATE TABLE KasFak (
    id_kassa      int NOT NULL REFERENCES Kassa(id_kassa),
    id_faculty    int NOT NULL REFERENCES faculty(id_faculty),
    PRIMARY KEY (id_kassa, id_faculty)
);

CREATE TABLE ZKR_User (
    id_ZKR_user   int IDENTITY(1,1) PRIMARY KEY,
    ZKR_login     varchar(20) NOT NULL UNIQUE,
    id_kassa      int REFERENCES Kassa(id_kassa),
    canTerminal   bit DEFAULT 0,
    visible       bit DEFAULT 1,
    senior        bit DEFAULT 0
);

-- Authentication data read only by GET_USER: MD5 digest of the password
-- (32 upper-case hex digits), when it was last changed, and the SQL login
-- and password the workstation connects with in its second stage.
CREATE TABLE ZKR_UserAuth (
    id_ZKR_user   int PRIMARY KEY REFERENCES ZKR_User(id_ZKR_user) ON DELETE CASCADE,
    pass_digest   varchar(32) NOT NULL,
    pass_changed  datetime,
    sql_login     varchar(20),
    sql_password  varchar(20)
);

-- What GET_USER answers beside the user's own data, one row: the newest
-- program version (an older workstation stops and asks for the update) and
-- the shift of the SQL login and password it answers. text_shift must equal
-- the workstations' Settings/Shift (default 7), the shift their settings
-- files are written with, or the second connection gets a garbled login.
CREATE TABLE ZKR_LoginSettings (
    id_login_settings int PRIMARY KEY CHECK (id_login_settings = 1),
    newest_version    int NOT NULL,
    text_shift        int NOT NULL DEFAULT 7 CHECK (text_shift BETWEEN 0 AND 255)
);

-- Every GET_USER call, accepted or not. ip: the client's address as the
-- server sees it, never what the client says. wrong_password: the login and
-- password did not match; five of those within 15 minutes lock the login.
CREATE TABLE ZKR_LoginLog (
    id_login_log  int IDENTITY(1,1) PRIMARY KEY,
    login         varchar(50),
    app           varchar(50),
    ip            varchar(50),
    comp          varchar(255),
    accepted      bit DEFAULT 0,
    message       varchar(200),
    log_date      datetime DEFAULT dbo.zkr_now(),
    wrong_password bit DEFAULT 0
);

CREATE TABLE user_faculty (
    id_login      int NOT NULL REFERENCES ZKR_User(id_ZKR_user),
    faculty       int NOT NULL REFERENCES faculty(id_faculty),
    PRIMARY KEY (id_login, faculty)
);

CREATE TABLE shet (
    id_shet       int IDENTITY(1,1) PRIMARY KEY,
    shet          varchar(10),
    n_shet        varchar(50),
    shet2         varchar(50),
    n_shet2       varchar(50),
    id_kassa      int REFERENCES Kassa(id_kassa)
);

CREATE TABLE uslugi (
    id_uslug      int IDENTITY(1,1) PRIMARY KEY,
    uslugi        varchar(80),
    is_visible    bit DEFAULT 1,
    proc1         float DEFAULT 0,
    proc2         float DEFAULT 0,
    id_shet       int REFERENCES shet(id_shet),
    id_kassa      int REFERENCES Kassa(id_kassa)
);

CREATE TABLE pay_educ (
    id_pay_educ   int IDENTITY(1,1) PRIMARY KEY,
    id_uslug      int NOT NULL REFERENCES uslugi(id_uslug)
);

-- f1 tuition, f2 other income, f3_1 expense, f3_2 refund default target.
CREATE TABLE Def_Uslug (
    id_def_uslug  int IDENTITY(1,1) PRIMARY KEY,
    id_kassa      int REFERENCES Kassa(id_kassa),
    id_faculty    int REFERENCES faculty(id_faculty),
    f1            int,
    f2            int,
    f3_1          int,
    f3_2          int
);

CREATE TABLE v_opl (
    id_v_opl      int IDENTITY(1,1) PRIMARY KEY,
    p105          varchar(50),
    visible       bit DEFAULT 1
);

CREATE TABLE VuzDefaults (
    id_vuz_defaults int PRIMARY KEY,
    id_field        int,
    n_field         varchar(250)
);

-- ------------------------------------------------------ payments, expenses

CREATE TABLE payment (
    id_payment         int IDENTITY(1,1) PRIMARY KEY,
    id_student         int REFERENCES Student(id_student),
    id_abiturient      int REFERENCES Abiturient(id_student),
    id_teacher         int REFERENCES teacher(id_teacher),
    id_slushatel       int REFERENCES Student(id_student),
    dopol              varchar(100),
    p102               float CHECK (p102 > 0),
    p103               datetime,
    p104               int,
    p104_1             varchar(10),
    id_v_opl           int REFERENCES v_opl(id_v_opl),
    id_oplata          int,
    id_kassa           int REFERENCES Kassa(id_kassa),
    id_faculty         int REFERENCES faculty(id_faculty),
    id_a_year          int REFERENCES a_year(id_a_year),
    id_speciality      int REFERENCES com_sfe(id_speciality),
    id_rate            int REFERENCES rate(id_rate),
    id_group           int REFERENCES [group](id_group),
    id_group_slushatel int REFERENCES group_slushatel(id_group_slushatel),
    id_uslug           int REFERENCES uslugi(id_uslug),
    osnovanie          varchar(200),
    Primech            varchar(200),
    num_prikaz         nvarchar(10),
    data_prikaz        datetime,
    dop_info           nvarchar(255),
    ZKR_USER           varchar(20),
    ZKR_Update         date,
    oper               varchar(50),
    u_date             datetime DEFAULT dbo.zkr_now(),
    p102NewSpec        float,
    id_newSpecP102     int,
    id_newYear         int,
    id_newRate         int,
    id_newGroup        int
);

-- id_payment: the refunded payment. No constraint: a refund keeps its
-- reference even when the journal deletes the payment later.
CREATE TABLE Expense (
    id_expense         int IDENTITY(1,1) PRIMARY KEY,
    id_student         int REFERENCES Student(id_student),
    id_abiturient      int REFERENCES Abiturient(id_student),
    id_teacher         int REFERENCES teacher(id_teacher),
    id_slushatel       int REFERENCES Student(id_student),
    dopol              varchar(100),
    id_group_slushatel int REFERENCES group_slushatel(id_group_slushatel),
    p102               float CHECK (p102 > 0),
    p103               datetime,
    p104               int,
    p104_1             varchar(10),
    id_v_opl           int REFERENCES v_opl(id_v_opl),
    id_kassa           int REFERENCES Kassa(id_kassa),
    id_faculty         int REFERENCES faculty(id_faculty),
    id_a_year          int REFERENCES a_year(id_a_year),
    id_speciality      int REFERENCES com_sfe(id_speciality),
    id_rate            int REFERENCES rate(id_rate),
    id_group           int REFERENCES [group](id_group),
    id_uslug           int REFERENCES uslugi(id_uslug),
    id_payment         int,
    Onul               bit DEFAULT 0,
    osnovanie          varchar(200),
    Primech            varchar(200),
    num_prikaz         nvarchar(10),
    data_prikaz        datetime,
    dop_info           nvarchar(255),
    ZKR_USER           varchar(20),
    ZKR_Update         date,
    oper               varchar(50),
    u_date             datetime DEFAULT dbo.zkr_now()
);

-- Transfers move part of a payment to another year, course, group or
-- speciality; id_newRate may be 0 (course unknown), so it has no constraint.
CREATE TABLE PaymentTransfer (
    id_PaymentTransfer int IDENTITY(1,1) PRIMARY KEY,
    id_payment         int NOT NULL REFERENCES payment(id_payment) ON DELETE CASCADE,
    id_NewYear         int,
    id_newRate         int,
    id_newGroup        int,
    id_newSpecP102     int,
    p102NewSpec        float,
    ondate             datetime,
    id_v_opl           int
);

CREATE TABLE PaymentTransfer_Virtual (
    id_PaymentTransfer int IDENTITY(1,1) PRIMARY KEY,
    id_payment         int NOT NULL REFERENCES payment(id_payment) ON DELETE CASCADE,
    id_NewYear         int,
    id_newRate         int,
    id_newGroup        int,
    id_newSpecP102     int,
    p102NewSpec        float,
    ondate             datetime,
    id_v_opl           int
);

-- ------------------------------------------------------- audit, dormitory

CREATE TABLE ZKR_LOG (
    id_zkr_log    int IDENTITY(1,1) PRIMARY KEY,
    [table]       varchar(50),
    row_id        int,
    descr         nvarchar(max),
    ZKR_User      varchar(20),
    comp          varchar(150),
    log_date      datetime DEFAULT dbo.zkr_now()
);

CREATE TABLE T_ResidentSettlings (
    id_ResidentSettling int IDENTITY(1,1) PRIMARY KEY,
    id_student          int REFERENCES Student(id_student),
    dateEntered         datetime,
    dateOut             datetime,
    ZKR_user            varchar(250)
);

-- Every change of the money tables, whoever makes it, filled by triggers
-- only; row_hash is the row's own sha256, and every close seals the rows so
-- far (ZKR_CashDay.history_*, zkr_verify_history).
CREATE TABLE ZKR_RowHistory (
    id_row_history bigint IDENTITY(1,1) PRIMARY KEY,
    table_name     varchar(64) NOT NULL,
    row_id         int,
    operation      varchar(6) NOT NULL,
    old_row        nvarchar(max),
    new_row        nvarchar(max),
    sql_role       nvarchar(128),
    changed_at     datetime2(3) NOT NULL,
    tx_id          bigint,
    row_hash       varchar(64)
);

-- ------------------------------------------------------------------ indexes

-- A seal looks for rows of transactions the seal before it left out.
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
CREATE INDEX ix_group_faculty ON [group](id_faculty);
CREATE INDEX ix_com_sfe_faculty ON com_sfe(id_faculty);
CREATE INDEX ix_student_p1 ON Student(p1);
CREATE INDEX ix_student_p2 ON Student(p2);
CREATE INDEX ix_student_p3 ON Student(p3);
CREATE INDEX ix_student_idid ON Student(idid);
-- The list of all students in name order is read off this index alone, not sorted. SQL Server
-- indexes the name through a computed column; its optimizer matches s_fio's expression to it.
ALTER TABLE Student ADD s_fio_key AS LTRIM(RTRIM(CONCAT(p1, ' ', p2, ' ', p3))) PERSISTED;
GO
CREATE INDEX ix_student_fio ON Student(s_fio_key, BirthDate, id_student, p1, p2, p3);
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
CREATE INDEX ix_zkr_log_row ON ZKR_LOG([table], row_id);
CREATE INDEX ix_zkr_loginlog_date ON ZKR_LoginLog(log_date);

-- ------------------------------------------------------------ order numbers
-- One cashier never issues the same order number twice on one day for one
-- payment type: receipts (payment) and expenses (Expense) count apart.
-- The day is a persisted computed column, since an index takes no
-- expression here; logins compare without case under the catalogue's _CI_
-- collation. The filter keeps orders without a number out (a unique index
-- here treats NULLs as equal).
ALTER TABLE payment ADD p103_day AS CAST(p103 AS date) PERSISTED;
ALTER TABLE Expense ADD p103_day AS CAST(p103 AS date) PERSISTED;
CREATE UNIQUE INDEX ux_payment_order ON payment(ZKR_USER, p103_day, id_v_opl, p104)
    WHERE p104 IS NOT NULL;
CREATE UNIQUE INDEX ux_expense_order ON Expense(ZKR_USER, p103_day, id_v_opl, p104)
    WHERE p104 IS NOT NULL;

GO

INSERT INTO ZKR_LoginSettings (id_login_settings, newest_version, text_shift) VALUES (1, 8, 7);
GO

-- -------------------------------------------------------------------- views

CREATE VIEW s_fio AS
SELECT id_student, LTRIM(RTRIM(CONCAT(p1, ' ', p2, ' ', p3))) AS s_fio, idid, BirthDate
FROM Student;
GO

CREATE VIEW ab_fio AS
SELECT id_student, LTRIM(RTRIM(CONCAT(p1, ' ', p2, ' ', p3))) AS ab_fio, idid,
       COALESCE(del, 0) AS del, COALESCE(isStudent, 0) AS isStudent
FROM Abiturient;
GO

CREATE VIEW Abiturient_Info AS
SELECT id_student, LTRIM(RTRIM(CONCAT(p1, ' ', p2, ' ', p3))) AS ab_fio
FROM Abiturient;
GO

CREATE VIEW t_fio AS
SELECT id_teacher, LTRIM(RTRIM(CONCAT(p26, ' ', p27, ' ', p28))) AS t_fio
FROM teacher;
GO

CREATE VIEW specialityRR AS
SELECT c.id_speciality,
       CONCAT(s.[p25-2], '(', fe.p108, ')(', f.[p23-1], ')') AS p25_2,
       c.id_faculty, c.visible, c.max_rate_id
FROM com_sfe c
LEFT JOIN special s ON s.id_special = c.id_special
LEFT JOIN f_educ fe ON fe.id_f_educ = c.id_f_educ
LEFT JOIN faculty f ON f.id_faculty = c.id_faculty;
GO

CREATE VIEW speciality AS
SELECT c.id_speciality, c.id_special, c.id_f_educ, c.id_faculty,
       f.[p23-1], f.[p23-2], s.[p25-2], fe.p108, c.visible
FROM com_sfe c
LEFT JOIN special s ON s.id_special = c.id_special
LEFT JOIN f_educ fe ON fe.id_f_educ = c.id_f_educ
LEFT JOIN faculty f ON f.id_faculty = c.id_faculty;
GO

CREATE VIEW Groups_payment AS
SELECT g.id_group, g.p20, y.id_rate, y.id_a_year, gs.id_speciality
FROM [group] g
JOIN g_r_y y ON y.id_group = g.id_group
JOIN g_s gs ON gs.id_group = g.id_group;
GO

CREATE VIEW Lookup_S_FIO_Payment AS
SELECT st.id_student,
       LTRIM(RTRIM(CONCAT(st.p1, ' ', st.p2, ' ', st.p3))) AS s_fio,
       LTRIM(RTRIM(CONCAT(st.p1, ' ', st.p2, ' ', st.p3))) AS s,
       st.p1, st.p2, st.first_p1, k.id_kassa,
       LTRIM(RTRIM(CONCAT(st.p1, ' ', st.p2, ' ', st.p3))) AS SS_FIO
FROM Student st
CROSS JOIN Kassa k
WHERE EXISTS (SELECT 1 FROM movement_t m
              JOIN [group] g ON g.id_group = m.id_group
              JOIN KasFak kf ON kf.id_faculty = g.id_faculty
              WHERE m.id_student = st.id_student AND kf.id_kassa = k.id_kassa);
GO

CREATE VIEW Lookup_S_FIO_Abit AS
SELECT a.p1, a.p2,
       LTRIM(RTRIM(CONCAT(a.p1, ' ', a.p2, ' ', a.p3))) AS s_fio,
       LTRIM(RTRIM(CONCAT(a.p1, ' ', a.p2, ' ', a.p3))) AS s,
       u.id_ZKR_user, ri.Faculties AS id_faculty, ri.id_a_year, ri.Speciality AS id_speciality,
       a.id_student
FROM Abiturient a
JOIN ReceptInfo ri ON ri.IDStudent = a.id_student
JOIN KasFak kf ON kf.id_faculty = ri.Faculties
JOIN ZKR_User u ON u.id_kassa = kf.id_kassa
WHERE COALESCE(a.del, 0) = 0;
GO

CREATE VIEW Lookup_S_FIO_Slushatel AS
SELECT st.p1, st.p2,
       LTRIM(RTRIM(CONCAT(st.p1, ' ', st.p2, ' ', st.p3))) AS s_fio,
       LTRIM(RTRIM(CONCAT(st.p1, ' ', st.p2, ' ', st.p3))) AS s,
       u.id_ZKR_user, gs.id_faculty, ms.id_group_slushatel, st.id_student
FROM Student st
JOIN movement_slushatel ms ON ms.id_student = st.id_student
JOIN group_slushatel gs ON gs.id_group_slushatel = ms.id_group_slushatel
JOIN KasFak kf ON kf.id_faculty = gs.id_faculty
JOIN ZKR_User u ON u.id_kassa = kf.id_kassa;
GO

-- Study periods with what is due (price list less privilege; 0 on a budget
-- place), paid (tuition targets, less transfers away and refunds, plus
-- transfers in) and left; one row per user whose cash desk serves the faculty.
CREATE VIEW Payment1V AS
SELECT x.id_student, x.id_ZKR_user, x.id_faculty, x.id_a_year, x.id_speciality,
       x.id_rate, x.id_group, x.p20, x.p22, x.p32, x.p25_2, x.sh_st,
       x.p106, x.sum_opl, x.p106 - x.sum_opl AS ost_sum,
       x.come_date, x.percent_privilege, x.privilege_coment, x.isPrivelag
FROM (
  SELECT m.id_student, u.id_ZKR_user, g.id_faculty, gry.id_a_year, gs.id_speciality,
         m.id_rate, m.id_group, g.p20, r.p22, y.p32, sp.p25_2, st.idid AS sh_st,
         CAST(CASE
           WHEN m.id_bk = 1 THEN 0
           WHEN m.priv_var = 1 AND COALESCE(m.percent_privilege, 0) > 0 THEN
             CASE WHEN COALESCE(pl.price, 0) > m.percent_privilege
                  THEN COALESCE(pl.price, 0) - m.percent_privilege ELSE 0 END
           WHEN m.priv_var = 0 AND COALESCE(m.percent_privilege, 0) > 0 THEN
             COALESCE(pl.price, 0) * (100 - CASE WHEN m.percent_privilege > 100 THEN 100
                                                 ELSE m.percent_privilege END) / 100.0
           ELSE COALESCE(pl.price, 0)
         END AS float) AS p106,
         COALESCE((SELECT SUM(p.p102) FROM payment p
                   WHERE p.id_student = m.id_student AND p.id_a_year = gry.id_a_year
                     AND p.id_rate = m.id_rate
                     AND p.id_uslug IN (SELECT pe.id_uslug FROM pay_educ pe)), 0)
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
         CAST(CASE WHEN m.priv_var IS NOT NULL AND COALESCE(m.percent_privilege, 0) <> 0
                   THEN 1 ELSE 0 END AS tinyint) AS isPrivelag
  FROM movement_t m
  JOIN Student st ON st.id_student = m.id_student
  JOIN [group] g ON g.id_group = m.id_group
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
GO

CREATE VIEW Payment2V AS
SELECT p.id_student, u.id_ZKR_user, p.id_payment, p.p102, p.p103,
       COALESCE(NULLIF(p.p104_1, ''), CAST(p.p104 AS varchar(10))) AS p104,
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
GO

CREATE VIEW Payment3V AS
SELECT e.id_student, e.p102, e.p103,
       COALESCE(NULLIF(e.p104_1, ''), CAST(e.p104 AS varchar(10))) AS p104,
       v.p105, y.p32, sp.p25_2, us.uslugi
FROM Expense e
LEFT JOIN v_opl v ON v.id_v_opl = e.id_v_opl
LEFT JOIN a_year y ON y.id_a_year = e.id_a_year
LEFT JOIN specialityRR sp ON sp.id_speciality = e.id_speciality
LEFT JOIN uslugi us ON us.id_uslug = e.id_uslug
WHERE e.id_student IS NOT NULL;
GO

CREATE VIEW V_PaymentTransferVirtual AS
SELECT p.id_student,
       t.id_PaymentTransfer AS id_PaymentTransferVirtual,
       y.p32 AS [Year], r.p22 AS rate, g.p20 AS groups,
       COALESCE(NULLIF(p.p104_1, ''), CAST(p.p104 AS varchar(10))) AS orders,
       p.p102 AS SummaFrom,
       CONVERT(varchar(10), t.ondate, 104) AS Dates,
       t.p102NewSpec AS SUMMA, sp.p25_2 AS speciality, v.p105 AS v_opl
FROM PaymentTransfer_Virtual t
JOIN payment p ON p.id_payment = t.id_payment
LEFT JOIN a_year y ON y.id_a_year = t.id_NewYear
LEFT JOIN rate r ON r.id_rate = t.id_newRate
LEFT JOIN [group] g ON g.id_group = t.id_newGroup
LEFT JOIN specialityRR sp ON sp.id_speciality = t.id_newSpecP102
LEFT JOIN v_opl v ON v.id_v_opl = t.id_v_opl;
GO

-- --------------------------------------------------------------- procedures

-- A text as the workstations store texts: every code-page byte lowered by
-- @shift, 8-bit wrap; their UnshiftText adds it back.
CREATE FUNCTION dbo.ZKR_ShiftText (@text varchar(20), @shift int)
RETURNS varchar(20)
AS
BEGIN
    IF @text IS NULL
        RETURN NULL;
    DECLARE @out varchar(20) = '', @i int = 1;
    WHILE @i <= DATALENGTH(@text)
    BEGIN
        SET @out = @out + CHAR((ASCII(SUBSTRING(@text, @i, 1)) - @shift + 256) % 256);
        SET @i = @i + 1;
    END;
    RETURN @out;
END;
GO

-- What a locked-out login is told: the minutes left, rounded up.
CREATE FUNCTION dbo.zkr_login_lock_message (@until datetime2(3), @now datetime2(3))
RETURNS nvarchar(200)
AS
BEGIN
    DECLARE @minutes int = CEILING(DATEDIFF(millisecond, @now, @until) / 60000.0);
    IF @minutes < 1
        SET @minutes = 1;
    RETURN N'Вход заблокирован после 5 неверных паролей. Повторите через '
           + CAST(@minutes AS nvarchar(10)) + N' мин.';
END;
GO

-- When a login is locked out: five wrong passwords for it (since its last
-- accepted login) with the fifth less than 15 minutes after the first lock
-- it until 15 minutes after the fifth. NULL when it is not locked at @now.
-- Only the last half hour of the log can hold such a run.
CREATE FUNCTION dbo.zkr_login_locked_until (@login nvarchar(50), @now datetime2(3))
RETURNS datetime2(3)
AS
BEGIN
    DECLARE @since datetime2(3) = DATEADD(minute, -30, @now);
    DECLARE @key nvarchar(50) = LOWER(LEFT(@login, 50));
    DECLARE @accepted int = (SELECT MAX(id_login_log) FROM ZKR_LoginLog
                              WHERE log_date >= @since AND LOWER(login) = @key AND accepted = 1);
    DECLARE @n int, @first datetime2(3), @last datetime2(3);
    SELECT @n = COUNT(*), @first = MIN(f.log_date), @last = MAX(f.log_date)
      FROM (SELECT TOP (5) log_date FROM ZKR_LoginLog
             WHERE log_date >= @since AND LOWER(login) = @key AND wrong_password = 1
               AND id_login_log > COALESCE(@accepted, 0)
             ORDER BY id_login_log DESC) f;
    IF @n = 5 AND DATEDIFF(second, @first, @last) < 900 AND @now < DATEADD(minute, 15, @last)
        RETURN DATEADD(minute, 15, @last);
    RETURN NULL;
END;
GO

-- Checks login and password digest among visible users; a new digest is
-- stored and restarts the password's age (90 days). One row: SQL login and
-- password shifted by ZKR_LoginSettings.text_shift (which must match the
-- workstations' Settings/Shift), user key, days left before the password
-- must change (negative: now), message (empty = accepted), the newest
-- program version from ZKR_LoginSettings. A locked-out login is refused
-- without its password being looked at, the right one too; those refusals
-- are logged, not counted. The log keeps the address the server sees, not
-- @ip, the workstation's own word.
CREATE PROCEDURE GET_USER
    @login nvarchar(50), @digest varchar(40), @new_digest varchar(40),
    @app nvarchar(50), @ip varchar(50), @comp nvarchar(255),
    @login2 nvarchar(50), @zero varchar(10), @len varchar(10)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @valid_days int = 90, @version int, @shift int;
    DECLARE @now datetime2(3) = dbo.zkr_now();
    DECLARE @seen varchar(50) = LEFT(CONVERT(varchar(50), CONNECTIONPROPERTY('client_net_address')), 50);
    DECLARE @lock_key nvarchar(255) = N'zkr-login-' + LOWER(COALESCE(LEFT(@login, 50), N''));
    SELECT @version = newest_version, @shift = text_shift
      FROM ZKR_LoginSettings WHERE id_login_settings = 1;
    SET @shift = COALESCE(@shift, 7);
    DECLARE @user int, @pass varchar(32), @changed datetime,
            @sql_login varchar(20), @sql_password varchar(20), @state int, @msg nvarchar(200) = N'',
            @until datetime2(3), @out_login varchar(20) = '', @out_password varchar(20) = '',
            @out_user int, @out_state int = 0;

    BEGIN TRANSACTION;
    -- One attempt per login at a time: guesses sent side by side are all counted.
    EXEC sp_getapplock @Resource = @lock_key, @LockMode = 'Exclusive', @LockOwner = 'Transaction';
    SET @until = dbo.zkr_login_locked_until(@login, @now);
    IF @until IS NOT NULL
    BEGIN
        SET @msg = dbo.zkr_login_lock_message(@until, @now);
        INSERT INTO ZKR_LoginLog (login, app, ip, comp, accepted, message)
        VALUES (LEFT(@login, 50), LEFT(@app, 50), @seen, LEFT(@comp, 255), 0, @msg);
    END
    ELSE
    BEGIN
        SELECT @user = u.id_ZKR_user, @pass = a.pass_digest, @changed = a.pass_changed,
               @sql_login = a.sql_login, @sql_password = a.sql_password
          FROM ZKR_User u JOIN ZKR_UserAuth a ON a.id_ZKR_user = u.id_ZKR_user
         WHERE u.ZKR_login = @login AND u.visible = 1;

        IF @user IS NULL OR UPPER(COALESCE(@digest, '')) <> UPPER(@pass)
        BEGIN
            SET @user = NULL;
            SET @msg = N'Неверный логин или пароль.';
            INSERT INTO ZKR_LoginLog (login, app, ip, comp, accepted, message, wrong_password)
            VALUES (LEFT(@login, 50), LEFT(@app, 50), @seen, LEFT(@comp, 255), 0, @msg, 1);
            -- The fifth says so at once.
            SET @until = dbo.zkr_login_locked_until(@login, @now);
            IF @until IS NOT NULL
            BEGIN
                SET @msg = dbo.zkr_login_lock_message(@until, @now);
                UPDATE ZKR_LoginLog SET message = @msg WHERE id_login_log = SCOPE_IDENTITY();
            END;
        END
        ELSE IF NULLIF(@new_digest, '') IS NOT NULL AND UPPER(@new_digest) = UPPER(@pass)
        BEGIN
            SET @out_user = @user;
            SET @msg = N'Новый пароль должен отличаться от прежнего.';
            INSERT INTO ZKR_LoginLog (login, app, ip, comp, accepted, message)
            VALUES (LEFT(@login, 50), LEFT(@app, 50), @seen, LEFT(@comp, 255), 0, @msg);
        END
        ELSE
        BEGIN
            IF NULLIF(@new_digest, '') IS NOT NULL
            BEGIN
                SET @changed = @now;
                UPDATE ZKR_UserAuth SET pass_digest = UPPER(@new_digest), pass_changed = @changed
                 WHERE id_ZKR_user = @user;
            END;
            SET @state = CASE WHEN @changed IS NULL THEN -1
                              ELSE @valid_days - DATEDIFF(day, @changed, @now) END;
            INSERT INTO ZKR_LoginLog (login, app, ip, comp, accepted, message)
            VALUES (LEFT(@login, 50), LEFT(@app, 50), @seen, LEFT(@comp, 255),
                    CASE WHEN @state >= 0 THEN 1 ELSE 0 END, N'');
            SET @out_user = @user;
            SET @out_state = @state;
            IF @state >= 0
            BEGIN
                SET @out_login = dbo.ZKR_ShiftText(@sql_login, @shift);
                SET @out_password = dbo.ZKR_ShiftText(@sql_password, @shift);
            END;
        END;
    END;
    COMMIT;
    SELECT @out_login AS sql_login, @out_password AS sql_password, @out_user AS id_user,
           @out_state AS pass_state, @msg AS message, @version AS version;
END;
GO

CREATE PROCEDURE GetFacultyFromKassaForUser @id_user int
AS
BEGIN
    SET NOCOUNT ON;
    SELECT f.id_faculty, f.[p23-1], f.[p23-2], f.RS_opl, f.id_vuz
      FROM faculty f
      JOIN KasFak kf ON kf.id_faculty = f.id_faculty
      JOIN ZKR_User u ON u.id_kassa = kf.id_kassa
     WHERE u.id_ZKR_user = @id_user
     ORDER BY f.[p23-1];
END;
GO

-- Last order number of the user's day (dd.mm.yyyy), direction (1 payment,
-- 0 expense) and payment type; no row when there is none.
CREATE PROCEDURE GetNum @date varchar(10), @id_user int, @income int, @id_v_opl int
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @d date = CONVERT(date, @date, 104);
    DECLARE @login varchar(20) = (SELECT ZKR_login FROM ZKR_User WHERE id_ZKR_user = @id_user);
    IF @income = 1
        SELECT TOP 1 p104 FROM payment
         WHERE p103 >= @d AND p103 < DATEADD(day, 1, @d) AND id_v_opl = @id_v_opl
           AND p104 IS NOT NULL AND ZKR_USER = @login
         ORDER BY p104 DESC;
    ELSE
        SELECT TOP 1 p104 FROM Expense
         WHERE p103 >= @d AND p103 < DATEADD(day, 1, @d) AND id_v_opl = @id_v_opl
           AND p104 IS NOT NULL AND ZKR_USER = @login
         ORDER BY p104 DESC;
END;
GO

-- The user's three latest numbers of the day in that direction, oldest
-- first. List 1: main numbers (p104); list 0: filled additional numbers (p104_1).
CREATE PROCEDURE GetThreeNums @date varchar(10), @id_user int, @income int, @list int
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @d date = CONVERT(date, @date, 104);
    DECLARE @login varchar(20) = (SELECT ZKR_login FROM ZKR_User WHERE id_ZKR_user = @id_user);
    SELECT y.p104 FROM (
        SELECT TOP 3 x.p104, x.k FROM (
            SELECT CASE WHEN @list = 1 THEN CAST(p104 AS varchar(10)) ELSE p104_1 END AS p104,
                   id_payment AS k
              FROM payment
             WHERE @income = 1 AND p103 >= @d AND p103 < DATEADD(day, 1, @d) AND ZKR_USER = @login
            UNION ALL
            SELECT CASE WHEN @list = 1 THEN CAST(p104 AS varchar(10)) ELSE p104_1 END,
                   id_expense
              FROM Expense
             WHERE @income <> 1 AND p103 >= @d AND p103 < DATEADD(day, 1, @d) AND ZKR_USER = @login
        ) x
        WHERE x.p104 IS NOT NULL AND x.p104 <> ''
        ORDER BY x.k DESC
    ) y
    ORDER BY y.k;
END;
GO

-- Marks the applicant recommended for enrolment in the speciality once the
-- tuition paid for it in that year reaches the course's price list price
-- (any payment when there is no price), unless the documents were taken back.
CREATE PROCEDURE DoAutoRecepted @id_abiturient int, @id_speciality int, @id_rate int, @id_a_year int
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @paid float = (SELECT COALESCE(SUM(p102), 0) FROM payment
                            WHERE id_abiturient = @id_abiturient AND id_speciality = @id_speciality
                              AND id_a_year = @id_a_year
                              AND id_uslug IN (SELECT id_uslug FROM pay_educ));
    DECLARE @price float = COALESCE((SELECT price FROM price_list
                                      WHERE id_speciality = @id_speciality AND id_rate = @id_rate
                                        AND id_a_year = @id_a_year), 0);
    IF @paid > 0 AND @paid >= @price
        UPDATE ReceptInfo SET Recom_for_reccept = 1
         WHERE IDStudent = @id_abiturient AND Speciality = @id_speciality
           AND COALESCE(Takebackdocs, 0) = 0;
END;
GO

-- ------------------------------------------------------- server-side guards

-- Who and when of an audit row come from the server: the cashier whose SQL
-- login this session uses (ORIGINAL_LOGIN survives EXECUTE AS), so a
-- cashier's row cannot claim another author or another time. Sessions that
-- are no cashier's (deployment, repair) keep what they wrote.
CREATE TRIGGER zkr_log_stamp ON ZKR_LOG AFTER INSERT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = (SELECT TOP 1 u.ZKR_login FROM ZKR_UserAuth a
                                  JOIN ZKR_User u ON u.id_ZKR_user = a.id_ZKR_user
                                  WHERE a.sql_login = ORIGINAL_LOGIN());
    IF @login IS NULL AND EXISTS (SELECT 1 FROM sys.database_role_members m
                                  JOIN sys.database_principals r ON r.principal_id = m.role_principal_id
                                  JOIN sys.database_principals u ON u.principal_id = m.member_principal_id
                                  WHERE r.name = 'zkr_cashier' AND u.sid = SUSER_SID(ORIGINAL_LOGIN()))
        SET @login = LEFT(ORIGINAL_LOGIN(), 20);
    IF @login IS NOT NULL
        UPDATE l SET ZKR_User = @login, log_date = dbo.zkr_now()
          FROM ZKR_LOG l JOIN inserted i ON i.id_zkr_log = l.id_zkr_log;
END;
GO

-- The cashier whose SQL login this session uses, as zkr_log_stamp finds
-- her; null for sessions that are no cashier's.
CREATE FUNCTION dbo.zkr_session_cashier() RETURNS varchar(20)
AS
BEGIN
    DECLARE @login varchar(20) = (SELECT TOP 1 u.ZKR_login FROM ZKR_UserAuth a
                                  JOIN ZKR_User u ON u.id_ZKR_user = a.id_ZKR_user
                                  WHERE a.sql_login = ORIGINAL_LOGIN());
    IF @login IS NULL AND EXISTS (SELECT 1 FROM sys.database_role_members m
                                  JOIN sys.database_principals r ON r.principal_id = m.role_principal_id
                                  JOIN sys.database_principals u ON u.principal_id = m.member_principal_id
                                  WHERE r.name = 'zkr_cashier' AND u.sid = SUSER_SID(ORIGINAL_LOGIN()))
        SET @login = LEFT(ORIGINAL_LOGIN(), 20);
    RETURN @login;
END;
GO

-- The desk of the session's cashier; null for sessions that are no
-- cashier's, or a cashier no longer visible.
CREATE FUNCTION dbo.zkr_session_desk() RETURNS int
AS
BEGIN
    RETURN (SELECT id_kassa FROM ZKR_User WHERE ZKR_login = dbo.zkr_session_cashier() AND visible = 1);
END;
GO

-- A cashier's own login writes orders of her own desk only, each signed with
-- her login whatever the client sends; the terminal kind (5) is given, taken
-- away or deleted only with the right to it (its amount may change without).
CREATE TRIGGER zkr_order_guard_payment ON payment AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    DECLARE @desk int, @terminal bit;
    SELECT @desk = id_kassa, @terminal = canTerminal FROM ZKR_User WHERE ZKR_login = @login AND visible = 1;
    -- A student's bank payment that zkr_bank_confirm posts in this
    -- transaction belongs to the desk of the student's faculty.
    DECLARE @posting bit = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted)
                                 AND EXISTS (SELECT 1 FROM inserted i JOIN ZKR_BankLine b ON b.id_student = i.id_student
                                             WHERE b.posting_tx = CURRENT_TRANSACTION_ID() AND b.id_payment IS NULL)
                                THEN 1 ELSE 0 END;
    IF @posting = 0
       AND EXISTS (SELECT 1 FROM (SELECT id_kassa FROM inserted UNION ALL SELECT id_kassa FROM deleted) x
                   WHERE @desk IS NULL OR x.id_kassa IS NULL OR x.id_kassa <> @desk)
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50002, N'Ордер другой кассы: кассир работает только с ордерами своей кассы.', 1;
    END
    IF COALESCE(@terminal, 0) = 0
       AND EXISTS (SELECT 1 FROM inserted i FULL JOIN deleted d ON d.id_payment = i.id_payment
                   WHERE CASE WHEN i.id_v_opl = 5 THEN 1 ELSE 0 END <> CASE WHEN d.id_v_opl = 5 THEN 1 ELSE 0 END
                      OR (i.id_payment IS NULL AND d.id_v_opl = 5))
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50003, N'Вы не можете менять вид оплаты по терминалу', 1;
    END
    UPDATE p SET ZKR_USER = @login FROM payment p JOIN inserted i ON i.id_payment = p.id_payment;
END;
GO

CREATE TRIGGER zkr_order_guard_expense ON Expense AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    DECLARE @desk int = dbo.zkr_session_desk();
    IF EXISTS (SELECT 1 FROM (SELECT id_kassa FROM inserted UNION ALL SELECT id_kassa FROM deleted) x
               WHERE @desk IS NULL OR x.id_kassa IS NULL OR x.id_kassa <> @desk)
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50002, N'Ордер другой кассы: кассир работает только с ордерами своей кассы.', 1;
    END
    UPDATE e SET ZKR_USER = @login FROM Expense e JOIN inserted i ON i.id_expense = e.id_expense;
END;
GO

-- A transfer moves money of a payment of the cashier's own desk.
CREATE TRIGGER zkr_transfer_guard ON PaymentTransfer AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NOT NULL
       AND EXISTS (SELECT 1 FROM (SELECT id_payment FROM inserted UNION ALL SELECT id_payment FROM deleted) x
                   LEFT JOIN payment p ON p.id_payment = x.id_payment
                   WHERE p.id_kassa IS NULL
                      OR p.id_kassa <> COALESCE(dbo.zkr_session_desk(), -1))
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50002, N'Оплата другой кассы: кассир переносит только оплаты своей кассы.', 1;
    END
END;
GO

CREATE TRIGGER zkr_transfer_virtual_guard ON PaymentTransfer_Virtual AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NOT NULL
       AND EXISTS (SELECT 1 FROM (SELECT id_payment FROM inserted UNION ALL SELECT id_payment FROM deleted) x
                   LEFT JOIN payment p ON p.id_payment = x.id_payment
                   WHERE p.id_kassa IS NULL
                      OR p.id_kassa <> COALESCE(dbo.zkr_session_desk(), -1))
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50002, N'Оплата другой кассы: кассир переносит только оплаты своей кассы.', 1;
    END
END;
GO

-- Dormitory dates carry the login of the cashier who wrote them.
CREATE TRIGGER zkr_resident_stamp ON T_ResidentSettlings AFTER INSERT, UPDATE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NOT NULL
        UPDATE t SET ZKR_user = @login
          FROM T_ResidentSettlings t JOIN inserted i ON i.id_ResidentSettling = t.id_ResidentSettling;
END;
GO

-- A history row's hash: over its own content only, so a writer needs no
-- other row and no lock; the order of the rows is fixed by the seals.
CREATE FUNCTION zkr_history_digest(@table varchar(64), @row_id int, @op varchar(6),
                                   @old nvarchar(max), @new nvarchar(max), @role nvarchar(128),
                                   @at datetime2(3), @tx bigint)
RETURNS varchar(64)
AS
BEGIN
    RETURN LOWER(CONVERT(varchar(64), HASHBYTES('SHA2_256', CONCAT_WS(N'|', @table,
               COALESCE(CAST(@row_id AS nvarchar(20)), ''), @op, COALESCE(@old, ''), COALESCE(@new, ''),
               COALESCE(@role, ''), CONVERT(nvarchar(30), @at, 121), COALESCE(CAST(@tx AS nvarchar(20)), '')))), 2));
END;
GO

-- Appends one history row. Nothing is locked beyond the row itself: desks
-- write side by side, and a session that stalls holds up nobody else.
CREATE PROCEDURE zkr_history_append @table varchar(64), @row_id int, @op varchar(6),
                                    @old nvarchar(max), @new nvarchar(max)
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @role nvarchar(128) = ORIGINAL_LOGIN();
    DECLARE @at datetime2(3) = dbo.zkr_now();
    DECLARE @tx bigint = CURRENT_TRANSACTION_ID();
    INSERT INTO ZKR_RowHistory (table_name, row_id, operation, old_row, new_row, sql_role, changed_at, tx_id, row_hash)
    VALUES (@table, @row_id, @op, @old, @new, @role, @at, @tx,
            dbo.zkr_history_digest(@table, @row_id, @op, @old, @new, @role, @at, @tx));
END;
GO

CREATE TRIGGER zkr_history_payment ON payment AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @op varchar(6) = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted) THEN 'INSERT'
                                  WHEN NOT EXISTS (SELECT 1 FROM inserted) THEN 'DELETE' ELSE 'UPDATE' END;
    DECLARE @id int, @old nvarchar(max), @new nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT COALESCE(i.id_payment, d.id_payment) FROM inserted i FULL JOIN deleted d ON d.id_payment = i.id_payment;
    OPEN c;
    FETCH NEXT FROM c INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @old = (SELECT * FROM deleted WHERE id_payment = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        SET @new = (SELECT * FROM inserted WHERE id_payment = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        EXEC zkr_history_append 'payment', @id, @op, @old, @new;
        FETCH NEXT FROM c INTO @id;
    END;
    CLOSE c;
    DEALLOCATE c;
END;
GO

CREATE TRIGGER zkr_history_expense ON Expense AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @op varchar(6) = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted) THEN 'INSERT'
                                  WHEN NOT EXISTS (SELECT 1 FROM inserted) THEN 'DELETE' ELSE 'UPDATE' END;
    DECLARE @id int, @old nvarchar(max), @new nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT COALESCE(i.id_expense, d.id_expense) FROM inserted i FULL JOIN deleted d ON d.id_expense = i.id_expense;
    OPEN c;
    FETCH NEXT FROM c INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @old = (SELECT * FROM deleted WHERE id_expense = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        SET @new = (SELECT * FROM inserted WHERE id_expense = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        EXEC zkr_history_append 'expense', @id, @op, @old, @new;
        FETCH NEXT FROM c INTO @id;
    END;
    CLOSE c;
    DEALLOCATE c;
END;
GO

CREATE TRIGGER zkr_history_paymenttransfer ON PaymentTransfer AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @op varchar(6) = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted) THEN 'INSERT'
                                  WHEN NOT EXISTS (SELECT 1 FROM inserted) THEN 'DELETE' ELSE 'UPDATE' END;
    DECLARE @id int, @old nvarchar(max), @new nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT COALESCE(i.id_PaymentTransfer, d.id_PaymentTransfer) FROM inserted i FULL JOIN deleted d ON d.id_PaymentTransfer = i.id_PaymentTransfer;
    OPEN c;
    FETCH NEXT FROM c INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @old = (SELECT * FROM deleted WHERE id_PaymentTransfer = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        SET @new = (SELECT * FROM inserted WHERE id_PaymentTransfer = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        EXEC zkr_history_append 'paymenttransfer', @id, @op, @old, @new;
        FETCH NEXT FROM c INTO @id;
    END;
    CLOSE c;
    DEALLOCATE c;
END;
GO

CREATE TRIGGER zkr_history_paymenttransfer_virtual ON PaymentTransfer_Virtual AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @op varchar(6) = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted) THEN 'INSERT'
                                  WHEN NOT EXISTS (SELECT 1 FROM inserted) THEN 'DELETE' ELSE 'UPDATE' END;
    DECLARE @id int, @old nvarchar(max), @new nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT COALESCE(i.id_PaymentTransfer, d.id_PaymentTransfer) FROM inserted i FULL JOIN deleted d ON d.id_PaymentTransfer = i.id_PaymentTransfer;
    OPEN c;
    FETCH NEXT FROM c INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @old = (SELECT * FROM deleted WHERE id_PaymentTransfer = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        SET @new = (SELECT * FROM inserted WHERE id_PaymentTransfer = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        EXEC zkr_history_append 'paymenttransfer_virtual', @id, @op, @old, @new;
        FETCH NEXT FROM c INTO @id;
    END;
    CLOSE c;
    DEALLOCATE c;
END;
GO

CREATE TRIGGER zkr_history_movement_t ON movement_t AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @op varchar(6) = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted) THEN 'INSERT'
                                  WHEN NOT EXISTS (SELECT 1 FROM inserted) THEN 'DELETE' ELSE 'UPDATE' END;
    DECLARE @id int, @old nvarchar(max), @new nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT COALESCE(i.id_movement, d.id_movement) FROM inserted i FULL JOIN deleted d ON d.id_movement = i.id_movement;
    OPEN c;
    FETCH NEXT FROM c INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @old = (SELECT * FROM deleted WHERE id_movement = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        SET @new = (SELECT * FROM inserted WHERE id_movement = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        EXEC zkr_history_append 'movement_t', @id, @op, @old, @new;
        FETCH NEXT FROM c INTO @id;
    END;
    CLOSE c;
    DEALLOCATE c;
END;
GO

CREATE TRIGGER zkr_history_t_residentsettlings ON T_ResidentSettlings AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @op varchar(6) = CASE WHEN NOT EXISTS (SELECT 1 FROM deleted) THEN 'INSERT'
                                  WHEN NOT EXISTS (SELECT 1 FROM inserted) THEN 'DELETE' ELSE 'UPDATE' END;
    DECLARE @id int, @old nvarchar(max), @new nvarchar(max);
    DECLARE c CURSOR LOCAL FAST_FORWARD FOR
        SELECT COALESCE(i.id_ResidentSettling, d.id_ResidentSettling) FROM inserted i FULL JOIN deleted d ON d.id_ResidentSettling = i.id_ResidentSettling;
    OPEN c;
    FETCH NEXT FROM c INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @old = (SELECT * FROM deleted WHERE id_ResidentSettling = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        SET @new = (SELECT * FROM inserted WHERE id_ResidentSettling = @id FOR JSON PATH, WITHOUT_ARRAY_WRAPPER, INCLUDE_NULL_VALUES);
        EXEC zkr_history_append 't_residentsettlings', @id, @op, @old, @new;
        FETCH NEXT FROM c INTO @id;
    END;
    CLOSE c;
    DEALLOCATE c;
END;
GO

-- A seal covers the rows up to @last written by transactions below @xmin
-- (all ended when the seal was made, so the set no longer grows); moved rows
-- have no transaction, a moved seal no xmin. Seals follow one another, each
-- covering all its predecessor did: the head is the sha256 of the head
-- before and the hashes, in id order, of the rows the seal adds; a seal
-- adding no row keeps the head before; the first chains from the sha256 of
-- the empty text.
CREATE FUNCTION zkr_history_link(@head varchar(64), @prevLast bigint, @prevXmin bigint, @last bigint, @xmin bigint)
RETURNS varchar(64)
AS
BEGIN
    DECLARE @root varchar(64) = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
    DECLARE @prevEnd bigint = CASE WHEN COALESCE(@prevLast, 0) < @last THEN COALESCE(@prevLast, 0) ELSE @last END;
    DECLARE @added nvarchar(max) = (
        SELECT STRING_AGG(CAST(n.row_hash AS nvarchar(max)), N',') WITHIN GROUP (ORDER BY n.id_row_history)
          FROM (SELECT r.id_row_history, r.row_hash FROM ZKR_RowHistory r WITH (READPAST)
                 WHERE r.id_row_history > COALESCE(@prevLast, 0) AND r.id_row_history <= @last
                   AND (@xmin IS NULL OR COALESCE(r.tx_id, 0) < @xmin)
                UNION ALL
                SELECT r.id_row_history, r.row_hash FROM ZKR_RowHistory r WITH (READPAST)
                 WHERE @prevXmin IS NOT NULL AND r.tx_id >= @prevXmin AND r.id_row_history <= @prevEnd
                   AND (@xmin IS NULL OR r.tx_id < @xmin)) n);
    IF @added IS NULL
        RETURN COALESCE(@head, @root);
    RETURN LOWER(CONVERT(varchar(64), HASHBYTES('SHA2_256',
        CONVERT(varchar(max), (CAST(COALESCE(@head, @root) AS nvarchar(max)) + N',' + @added) COLLATE Latin1_General_100_BIN2_UTF8)), 2));
END;
GO

-- The first history row whose own hash is wrong; else the last row of the
-- earliest seal the rows no longer give (a row at or before it removed,
-- changed with its hash, or added), every head computed again from the
-- rows; null when whole. Rows after the last seal are checked by their own
-- hash only: one removed there, or rewritten together with its hash, is not
-- found.
CREATE FUNCTION zkr_verify_history()
RETURNS bigint
AS
BEGIN
    DECLARE @broken bigint = (
        SELECT MIN(id_row_history) FROM ZKR_RowHistory
         WHERE row_hash IS NULL
            OR row_hash <> dbo.zkr_history_digest(table_name, row_id, operation, old_row, new_row, sql_role, changed_at, tx_id));
    IF @broken IS NOT NULL
        RETURN @broken;
    DECLARE @head varchar(64) = NULL, @prevLast bigint = 0, @prevXmin bigint = NULL;
    DECLARE @last bigint, @xmin bigint, @stored varchar(64);
    DECLARE seals CURSOR LOCAL FAST_FORWARD FOR
        SELECT history_last_id, history_xmin, history_head FROM ZKR_CashDay
         WHERE history_head IS NOT NULL
         ORDER BY history_last_id, CASE WHEN history_xmin IS NULL THEN 0 ELSE 1 END, history_xmin, id_cash_day;
    OPEN seals;
    FETCH NEXT FROM seals INTO @last, @xmin, @stored;
    WHILE @@FETCH_STATUS = 0 AND @broken IS NULL
    BEGIN
        SET @head = dbo.zkr_history_link(@head, @prevLast, @prevXmin, @last, @xmin);
        IF @stored <> @head
            SET @broken = @last;
        SET @prevLast = @last;
        SET @prevXmin = @xmin;
        FETCH NEXT FROM seals INTO @last, @xmin, @stored;
    END;
    CLOSE seals;
    DEALLOCATE seals;
    RETURN @broken;
END;
GO

-- Makes every head again from the rows, in seal order (after the rows' own
-- hashes were made anew, as when moved from the embedded file).
CREATE PROCEDURE zkr_reseal_history
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @head varchar(64) = NULL, @prevLast bigint = 0, @prevXmin bigint = NULL;
    DECLARE @id int, @last bigint, @xmin bigint;
    DECLARE seals CURSOR LOCAL FAST_FORWARD FOR
        SELECT id_cash_day, history_last_id, history_xmin FROM ZKR_CashDay
         WHERE history_head IS NOT NULL
         ORDER BY history_last_id, CASE WHEN history_xmin IS NULL THEN 0 ELSE 1 END, history_xmin, id_cash_day;
    OPEN seals;
    FETCH NEXT FROM seals INTO @id, @last, @xmin;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @head = dbo.zkr_history_link(@head, @prevLast, @prevXmin, @last, @xmin);
        UPDATE ZKR_CashDay SET history_head = @head WHERE id_cash_day = @id;
        SET @prevLast = @last;
        SET @prevXmin = @xmin;
        FETCH NEXT FROM seals INTO @id, @last, @xmin;
    END;
    CLOSE seals;
    DEALLOCATE seals;
END;
GO

-- --------------------------------------------------------------- privileges
-- zkr_gate: the technical login may only run GET_USER (ownership chaining
-- gives the procedure its tables). zkr_cashier: every cashier's login.
-- Roles here are database roles: a server login enters only the databases
-- that map it to a user (the DBA makes one user per login, in its own
-- deployment's database), and no login comes in as guest.
-- Session limits: SQL Server keeps no lock timeout per login, so every
-- workstation session sets the same 5 s the other backends wait (SET
-- LOCK_TIMEOUT 5000; the program's session set-up). It has no limit on a
-- statement's time nor on an idle open transaction that a login could be
-- given; the DBA's Resource Governor or a job that ends sessions open too
-- long stands in for them. Any user may make #temporary tables in tempdb,
-- and a SELECT may ask for a table lock by a hint, whatever is granted: the
-- waiting session's lock timeout is what bounds the wait there.

CREATE ROLE zkr_gate;
CREATE ROLE zkr_cashier;
-- Logins that may reopen a closed day (zkr-admin user add --senior).
CREATE ROLE zkr_senior;
GO
REVOKE CONNECT FROM guest;
GO
GRANT EXECUTE ON GET_USER TO zkr_gate;
-- The workstations' "now".
GRANT EXECUTE ON dbo.zkr_now TO zkr_cashier, zkr_gate;
-- A cashier reads everything but the login data and the history, and writes
-- only what the program writes (the same table as in postgres.sql); the
-- triggers reach the history through ownership chaining.
GRANT SELECT ON SCHEMA::dbo TO zkr_cashier;
DENY SELECT, INSERT, UPDATE, DELETE ON ZKR_UserAuth TO zkr_cashier;
DENY SELECT, INSERT, UPDATE, DELETE ON ZKR_LoginLog TO zkr_cashier;
DENY SELECT, INSERT, UPDATE, DELETE ON ZKR_LoginSettings TO zkr_cashier;
DENY SELECT, INSERT, UPDATE, DELETE ON ZKR_RowHistory TO zkr_cashier;
GRANT INSERT, UPDATE, DELETE ON payment TO zkr_cashier;
GRANT INSERT, UPDATE, DELETE ON Expense TO zkr_cashier;
GRANT INSERT, UPDATE, DELETE ON T_ResidentSettlings TO zkr_cashier;
GRANT INSERT, UPDATE, DELETE ON shet TO zkr_cashier;
GRANT INSERT, UPDATE, DELETE ON uslugi TO zkr_cashier;
GRANT INSERT, UPDATE ON PaymentTransfer TO zkr_cashier;
GRANT INSERT, UPDATE ON PaymentTransfer_Virtual TO zkr_cashier;
GRANT UPDATE (visible) ON com_sfe TO zkr_cashier;
GRANT UPDATE (percent_privilege, priv_var, privilege_coment) ON movement_t TO zkr_cashier;
GRANT UPDATE (Payment_fr_kass, DatePayment_fr_kass, confirm_date_for_reccept, pay, DateResept,
              Recom_for_reccept) ON ReceptInfo TO zkr_cashier;
GRANT INSERT ([table], row_id, descr, ZKR_User, comp) ON ZKR_LOG TO zkr_cashier;
GRANT EXECUTE ON GetFacultyFromKassaForUser TO zkr_cashier;
GRANT EXECUTE ON GetNum TO zkr_cashier;
GRANT EXECUTE ON GetThreeNums TO zkr_cashier;
GRANT EXECUTE ON DoAutoRecepted TO zkr_cashier;
GO

-- ================================================================ cash book
-- Our own tables: the closed days of each cash desk. Amounts are integer
-- tyiyn (hundredths of a som). A day is closed while it has more sheets than
-- reopen records; both tables only ever grow, so every earlier count stays.

-- Payment types that count as cash in the book; empty means "Наличными".
CREATE TABLE ZKR_CashPayType (
    id_v_opl      int PRIMARY KEY REFERENCES v_opl(id_v_opl)
);

-- Notes and coins offered when the box is counted.
CREATE TABLE ZKR_CashDenomination (
    id_denomination int PRIMARY KEY,
    tyiyn           bigint NOT NULL UNIQUE,
    is_coin         bit DEFAULT 0
);

INSERT INTO ZKR_CashDenomination (id_denomination, tyiyn, is_coin) VALUES
    (1, 500000, 0), (2, 200000, 0), (3, 100000, 0), (4, 50000, 0), (5, 20000, 0), (6, 10000, 0),
    (7, 5000, 0), (8, 2000, 0), (9, 1000, 1), (10, 500, 1), (11, 300, 1), (12, 100, 1),
    (13, 50, 1), (14, 10, 1);

-- The balance a desk's first sheet opens with, entered once: the box as it
-- stood at the start of cash_date; earlier orders are not carried.
CREATE TABLE ZKR_CashOpening (
    id_kassa      int PRIMARY KEY REFERENCES Kassa(id_kassa),
    cash_date     date NOT NULL,
    balance       bigint NOT NULL,
    entered_by    varchar(20),
    entered_at    datetime
);

-- One row per close of a day; closing again after a reopen adds a version.
-- row_hash: sha256 of the sheet's rows as printed. counted/variance: the
-- box as counted and counted minus closing; count_detail "tyiyn x pieces;...".
CREATE TABLE ZKR_CashDay (
    id_cash_day   int IDENTITY(1,1) PRIMARY KEY,
    id_kassa      int NOT NULL REFERENCES Kassa(id_kassa),
    cash_date     date NOT NULL,
    version       int NOT NULL,
    sheet_no      int NOT NULL,
    opening       bigint NOT NULL,
    receipts      bigint NOT NULL,
    expenses      bigint NOT NULL,
    closing       bigint NOT NULL,
    receipt_count int NOT NULL,
    expense_count int NOT NULL,
    counted       bigint NOT NULL,
    variance      bigint NOT NULL,
    count_detail  varchar(500),
    count_comment nvarchar(250),
    row_hash      varchar(64) NOT NULL,
    closed_by     varchar(20),
    closed_at     datetime,
    history_last_id bigint,
    history_xmin  bigint,
    history_head  varchar(64),
    UNIQUE (id_kassa, cash_date, version)
);

CREATE TABLE ZKR_CashDayReopen (
    id_cash_day_reopen int IDENTITY(1,1) PRIMARY KEY,
    id_kassa      int NOT NULL REFERENCES Kassa(id_kassa),
    cash_date     date NOT NULL,
    version       int NOT NULL,
    reason        nvarchar(250) NOT NULL CHECK (LTRIM(RTRIM(reason)) <> ''),
    reopened_by   varchar(20),
    reopened_at   datetime,
    requested_by  varchar(20),
    UNIQUE (id_kassa, cash_date, version)
);
GO

CREATE INDEX ix_zkr_cashday_day ON ZKR_CashDay(id_kassa, cash_date);
CREATE INDEX ix_zkr_cashdayreopen_day ON ZKR_CashDayReopen(id_kassa, cash_date);
GO

-- Orders of a closed day are fixed, whichever client writes.
CREATE TRIGGER zkr_cashday_payment ON payment AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    -- Shared with the desk's other writers, exclusive for its close: a close
    -- counts every order that got past this check.
    DECLARE @desk int, @resource nvarchar(255);
    DECLARE desks CURSOR LOCAL FAST_FORWARD FOR
        SELECT DISTINCT id_kassa FROM (SELECT id_kassa FROM inserted UNION SELECT id_kassa FROM deleted) d;
    OPEN desks;
    FETCH NEXT FROM desks INTO @desk;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @resource = N'zkr-cashday-' + CAST(COALESCE(@desk, 0) AS nvarchar(12));
        EXEC sp_getapplock @Resource = @resource, @LockMode = 'Shared', @LockOwner = 'Transaction';
        FETCH NEXT FROM desks INTO @desk;
    END;
    CLOSE desks;
    DEALLOCATE desks;
    IF EXISTS (SELECT 1 FROM (SELECT id_kassa, p103 FROM inserted UNION ALL SELECT id_kassa, p103 FROM deleted) x
               WHERE (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = x.id_kassa AND c.cash_date = CAST(x.p103 AS date))
                   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = x.id_kassa AND r.cash_date = CAST(x.p103 AS date)))
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50001, N'День закрыт в кассовой книге: ордера этого дня изменять нельзя', 1;
    END
END;
GO

CREATE TRIGGER zkr_cashday_expense ON Expense AFTER INSERT, UPDATE, DELETE
AS
BEGIN
    SET NOCOUNT ON;
    -- Shared with the desk's other writers, exclusive for its close: a close
    -- counts every order that got past this check.
    DECLARE @desk int, @resource nvarchar(255);
    DECLARE desks CURSOR LOCAL FAST_FORWARD FOR
        SELECT DISTINCT id_kassa FROM (SELECT id_kassa FROM inserted UNION SELECT id_kassa FROM deleted) d;
    OPEN desks;
    FETCH NEXT FROM desks INTO @desk;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @resource = N'zkr-cashday-' + CAST(COALESCE(@desk, 0) AS nvarchar(12));
        EXEC sp_getapplock @Resource = @resource, @LockMode = 'Shared', @LockOwner = 'Transaction';
        FETCH NEXT FROM desks INTO @desk;
    END;
    CLOSE desks;
    DEALLOCATE desks;
    IF EXISTS (SELECT 1 FROM (SELECT id_kassa, p103 FROM inserted UNION ALL SELECT id_kassa, p103 FROM deleted) x
               WHERE (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = x.id_kassa AND c.cash_date = CAST(x.p103 AS date))
                   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = x.id_kassa AND r.cash_date = CAST(x.p103 AS date)))
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50001, N'День закрыт в кассовой книге: ордера этого дня изменять нельзя', 1;
    END
END;
GO

-- Every close seals the history as it stands: the rows of transactions
-- already ended, up to the newest of them, whatever the client sends.
-- READPAST: an open transaction's rows are skipped, not waited for (they
-- land in a later seal). Closes seal one at a time (the application lock,
-- held to the end of the transaction), each chained to the seal before it.
CREATE TRIGGER zkr_cashday_seal ON ZKR_CashDay AFTER INSERT
AS
BEGIN
    SET NOCOUNT ON;
    EXEC sp_getapplock @Resource = N'zkr_history_seal', @LockMode = N'Exclusive', @LockOwner = N'Transaction';
    DECLARE @id int, @xmin bigint, @last bigint;
    DECLARE @head varchar(64), @prevLast bigint, @prevXmin bigint;
    DECLARE added CURSOR LOCAL FAST_FORWARD FOR SELECT id_cash_day FROM inserted ORDER BY id_cash_day;
    OPEN added;
    FETCH NEXT FROM added INTO @id;
    WHILE @@FETCH_STATUS = 0
    BEGIN
        SET @xmin = (SELECT MIN(transaction_id) FROM sys.dm_tran_active_transactions);
        SET @last = COALESCE((SELECT MAX(id_row_history) FROM ZKR_RowHistory WITH (READPAST)
                               WHERE COALESCE(tx_id, 0) < @xmin), 0);
        SELECT @head = NULL, @prevLast = 0, @prevXmin = NULL;
        SELECT TOP 1 @head = history_head, @prevLast = history_last_id, @prevXmin = history_xmin
          FROM ZKR_CashDay
         WHERE history_head IS NOT NULL
           AND id_cash_day NOT IN (SELECT i.id_cash_day FROM inserted i WHERE i.id_cash_day >= @id)
         ORDER BY history_last_id DESC, CASE WHEN history_xmin IS NULL THEN 0 ELSE 1 END DESC, history_xmin DESC,
                  id_cash_day DESC;
        UPDATE ZKR_CashDay
           SET history_last_id = @last, history_xmin = @xmin,
               history_head = dbo.zkr_history_link(@head, @prevLast, @prevXmin, @last, @xmin)
         WHERE id_cash_day = @id;
        FETCH NEXT FROM added INTO @id;
    END;
    CLOSE added;
    DEALLOCATE added;
END;
GO

-- A first balance is of the cashier's own desk and signed by her, whatever
-- the client sends. Closes and reopens are written by zkr_close_day and
-- zkr_reopen_day only, which sign them themselves.
CREATE TRIGGER zkr_cashopening_author ON ZKR_CashOpening AFTER INSERT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    IF EXISTS (SELECT 1 FROM inserted WHERE id_kassa <> COALESCE(dbo.zkr_session_desk(), -1))
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50002, N'Кассовая книга другой кассы: кассир ведёт только книгу своей кассы.', 1;
    END
    UPDATE o SET entered_by = @login FROM ZKR_CashOpening o JOIN inserted i ON i.id_kassa = o.id_kassa;
END;
GO

-- ------------------------------------------------ closing and reopening
-- The server counts the sheet itself, as postgres.sql does and as the
-- program shows and prints it (the same cash types, order and line text).

-- Cash orders of a desk in [@from, @to) (days), each with its printed line:
-- number, payer, account, receipt, expense (tab-separated), and its place n.
CREATE FUNCTION dbo.zkr_sheet_rows(@kassa int, @from date, @to date)
RETURNS TABLE
AS RETURN
    WITH cash AS (
        SELECT id_v_opl FROM ZKR_CashPayType
        UNION
        SELECT v.id_v_opl FROM v_opl v
         WHERE NOT EXISTS (SELECT 1 FROM ZKR_CashPayType) AND LTRIM(RTRIM(v.p105)) = N'Наличными'
    ), o AS (
        SELECT CAST(1 AS bit) AS receipt, o.id_payment AS id, o.p103, o.p104, o.p104_1, o.p102,
               COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol) AS payer, sh.shet
          FROM payment o
          LEFT JOIN s_fio s ON s.id_student = o.id_student
          LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient
          LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher
          LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel
          LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug
          LEFT JOIN shet sh ON sh.id_shet = u.id_shet
         WHERE o.id_kassa = @kassa AND o.p103 >= @from AND o.p103 < @to AND o.id_v_opl IN (SELECT id_v_opl FROM cash)
        UNION ALL
        SELECT CAST(0 AS bit), o.id_expense, o.p103, o.p104, o.p104_1, o.p102,
               COALESCE(s.s_fio, a.ab_fio, t.t_fio, sl.s_fio, o.dopol), sh.shet
          FROM Expense o
          LEFT JOIN s_fio s ON s.id_student = o.id_student
          LEFT JOIN ab_fio a ON a.id_student = o.id_abiturient
          LEFT JOIN t_fio t ON t.id_teacher = o.id_teacher
          LEFT JOIN s_fio sl ON sl.id_student = o.id_slushatel
          LEFT JOIN uslugi u ON u.id_uslug = o.id_uslug
          LEFT JOIN shet sh ON sh.id_shet = u.id_shet
         WHERE o.id_kassa = @kassa AND o.p103 >= @from AND o.p103 < @to AND COALESCE(o.Onul, 0) = 0
           AND o.id_v_opl IN (SELECT id_v_opl FROM cash)
    ), m AS (
        SELECT o.*, CAST(o.p103 AS date) AS day, CAST(FLOOR(o.p102 * 100 + 0.5) AS bigint) AS tyiyn FROM o
    )
    SELECT m.day, m.receipt, m.tyiyn AS amount,
           COALESCE(NULLIF(LTRIM(RTRIM(m.p104_1)), N''), CAST(m.p104 AS nvarchar(12)), N'') + NCHAR(9)
             + COALESCE(LTRIM(RTRIM(m.payer)), N'') + NCHAR(9) + COALESCE(LTRIM(RTRIM(m.shet)), N'') + NCHAR(9)
             + CASE WHEN m.receipt = 1 THEN CAST(m.tyiyn / 100 AS nvarchar(20)) + N','
                    + RIGHT(N'0' + CAST(m.tyiyn % 100 AS nvarchar(2)), 2) ELSE N'' END + NCHAR(9)
             + CASE WHEN m.receipt = 0 THEN CAST(m.tyiyn / 100 AS nvarchar(20)) + N','
                    + RIGHT(N'0' + CAST(m.tyiyn % 100 AS nvarchar(2)), 2) ELSE N'' END AS line,
           ROW_NUMBER() OVER (ORDER BY m.day, m.receipt DESC, COALESCE(m.p104, 0), m.id) AS n
      FROM m;
GO

-- Receipts less expenses of a desk's cash orders in [@from, @to) (days), and
-- the days with one, summed and counted here, each amount rounded first.
CREATE FUNCTION dbo.zkr_cash_movement(@kassa int, @from date, @to date) RETURNS bigint
AS
BEGIN
    DECLARE @cash TABLE (id_v_opl int PRIMARY KEY);
    INSERT INTO @cash SELECT id_v_opl FROM ZKR_CashPayType;
    IF NOT EXISTS (SELECT 1 FROM @cash)
        INSERT INTO @cash SELECT id_v_opl FROM v_opl WHERE LTRIM(RTRIM(p105)) = N'Наличными';
    RETURN COALESCE((SELECT SUM(CAST(FLOOR(p102 * 100 + 0.5) AS bigint)) FROM payment
                      WHERE id_kassa = @kassa AND p103 >= @from AND p103 < @to
                        AND id_v_opl IN (SELECT id_v_opl FROM @cash)), 0)
         - COALESCE((SELECT SUM(CAST(FLOOR(p102 * 100 + 0.5) AS bigint)) FROM Expense
                      WHERE id_kassa = @kassa AND p103 >= @from AND p103 < @to AND COALESCE(Onul, 0) = 0
                        AND id_v_opl IN (SELECT id_v_opl FROM @cash)), 0);
END;
GO

CREATE FUNCTION dbo.zkr_cash_days(@kassa int, @from date, @to date) RETURNS int
AS
BEGIN
    DECLARE @cash TABLE (id_v_opl int PRIMARY KEY);
    INSERT INTO @cash SELECT id_v_opl FROM ZKR_CashPayType;
    IF NOT EXISTS (SELECT 1 FROM @cash)
        INSERT INTO @cash SELECT id_v_opl FROM v_opl WHERE LTRIM(RTRIM(p105)) = N'Наличными';
    RETURN (SELECT COUNT(*) FROM (
        SELECT CAST(p103 AS date) AS d FROM payment
         WHERE id_kassa = @kassa AND p103 >= @from AND p103 < @to AND id_v_opl IN (SELECT id_v_opl FROM @cash)
        UNION
        SELECT CAST(p103 AS date) FROM Expense
         WHERE id_kassa = @kassa AND p103 >= @from AND p103 < @to AND COALESCE(Onul, 0) = 0
           AND id_v_opl IN (SELECT id_v_opl FROM @cash)) days);
END;
GO

-- The sha256 of a day's sheet as printed: its lines joined by newlines, in UTF-8.
CREATE FUNCTION dbo.zkr_sheet_hash(@kassa int, @day date) RETURNS varchar(64)
AS
BEGIN
    DECLARE @text nvarchar(max) = COALESCE((SELECT STRING_AGG(CAST(line AS nvarchar(max)), NCHAR(10))
                                                   WITHIN GROUP (ORDER BY n)
                                              FROM dbo.zkr_sheet_rows(@kassa, @day, DATEADD(day, 1, @day))), N'');
    RETURN LOWER(CONVERT(varchar(64), HASHBYTES('SHA2_256',
        CAST(@text COLLATE Latin1_General_100_CI_AS_SC_UTF8 AS varchar(max))), 2));
END;
GO

CREATE FUNCTION dbo.zkr_day_is_closed(@kassa int, @day date) RETURNS bit
AS
BEGIN
    RETURN CASE WHEN (SELECT COUNT(*) FROM ZKR_CashDay c WHERE c.id_kassa = @kassa AND c.cash_date = @day)
                   > (SELECT COUNT(*) FROM ZKR_CashDayReopen r WHERE r.id_kassa = @kassa AND r.cash_date = @day)
                THEN 1 ELSE 0 END;
END;
GO

-- A login's membership of zkr_senior.
CREATE FUNCTION dbo.zkr_login_is_senior(@sql_login nvarchar(128)) RETURNS bit
AS
BEGIN
    RETURN CASE WHEN EXISTS (SELECT 1 FROM sys.database_role_members m
                              JOIN sys.database_principals r ON r.principal_id = m.role_principal_id
                              JOIN sys.database_principals u ON u.principal_id = m.member_principal_id
                             WHERE r.name = 'zkr_senior' AND u.sid = SUSER_SID(@sql_login))
                THEN 1 ELSE 0 END;
END;
GO

-- Closes a desk's day with the box as counted (tyiyn; @count_detail
-- "tyiyn x pieces;..." when counted piece by piece) and the reason of a
-- difference; the sheet's figures are the server's. A cashier closes her own
-- desk's days only; the close is signed by her (else, for deployment and
-- repair, by @login). Answers the stored row.
CREATE PROCEDURE zkr_close_day @kassa int, @day date, @counted bigint, @count_detail varchar(500),
                               @comment nvarchar(250), @login varchar(20)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @cashier varchar(20) = dbo.zkr_session_cashier();
    DECLARE @resource nvarchar(255) = N'zkr-cashday-' + CAST(COALESCE(@kassa, 0) AS nvarchar(12));
    DECLARE @from date, @opening bigint, @version int, @sheet int, @receipts bigint, @expenses bigint,
            @rc int, @ec int, @closing bigint, @variance bigint, @pieces bigint = 0, @part varchar(40),
            @detail varchar(500) = LTRIM(RTRIM(COALESCE(@count_detail, ''))),
            @note nvarchar(250) = LTRIM(RTRIM(COALESCE(@comment, N''))), @id int;
    IF @kassa IS NULL OR @day IS NULL OR @counted IS NULL
        THROW 50010, N'Не указаны касса, день или пересчитанная сумма.', 1;
    IF @cashier IS NOT NULL AND @kassa <> COALESCE(dbo.zkr_session_desk(), -1)
        THROW 50002, N'Кассовая книга другой кассы: кассир ведёт только книгу своей кассы.', 1;
    BEGIN TRANSACTION;
    -- Waits for the desk's orders being written now; later ones see the close.
    EXEC sp_getapplock @Resource = @resource, @LockMode = 'Exclusive', @LockOwner = 'Transaction';
    IF dbo.zkr_day_is_closed(@kassa, @day) = 1
        THROW 50011, N'День уже закрыт.', 1;
    SELECT TOP 1 @from = DATEADD(day, 1, c.cash_date), @opening = c.closing
      FROM ZKR_CashDay c
     WHERE c.id_kassa = @kassa AND c.cash_date < @day
       AND NOT EXISTS (SELECT 1 FROM ZKR_CashDayReopen r
                        WHERE r.id_kassa = c.id_kassa AND r.cash_date = c.cash_date AND r.version = c.version)
     ORDER BY c.cash_date DESC;
    IF @from IS NULL
    BEGIN
        SELECT @from = cash_date, @opening = balance FROM ZKR_CashOpening WHERE id_kassa = @kassa AND cash_date <= @day;
        IF @from IS NULL
            THROW 50012, N'Не введён остаток кассы на начало первого дня.', 1;
    END;
    IF @from < @day
        SET @opening = @opening + dbo.zkr_cash_movement(@kassa, @from, @day);
    SELECT @version = COALESCE(MAX(version), 0) + 1, @sheet = MIN(CASE WHEN version = 1 THEN sheet_no END)
      FROM ZKR_CashDay WHERE id_kassa = @kassa AND cash_date = @day;
    IF @sheet IS NULL
    BEGIN
        SET @from = NULL;
        SELECT TOP 1 @from = DATEADD(day, 1, cash_date), @sheet = sheet_no FROM ZKR_CashDay
         WHERE id_kassa = @kassa AND cash_date >= DATEFROMPARTS(YEAR(@day), 1, 1) AND cash_date < @day
         ORDER BY cash_date DESC, version DESC;
        IF @from IS NULL
            SELECT @from = DATEFROMPARTS(YEAR(@day), 1, 1), @sheet = 0;
        IF @from < @day
            SET @sheet = @sheet + dbo.zkr_cash_days(@kassa, @from, @day);
        SET @sheet = @sheet + 1;
    END;
    SELECT @receipts = COALESCE(SUM(CASE WHEN receipt = 1 THEN amount END), 0),
           @expenses = COALESCE(SUM(CASE WHEN receipt = 0 THEN amount END), 0),
           @rc = COUNT(CASE WHEN receipt = 1 THEN 1 END), @ec = COUNT(CASE WHEN receipt = 0 THEN 1 END)
      FROM dbo.zkr_sheet_rows(@kassa, @day, DATEADD(day, 1, @day));
    SET @closing = @opening + @receipts - @expenses;
    IF @detail <> ''
    BEGIN
        DECLARE parts CURSOR LOCAL FAST_FORWARD FOR SELECT value FROM STRING_SPLIT(@detail, ';');
        OPEN parts;
        FETCH NEXT FROM parts INTO @part;
        WHILE @@FETCH_STATUS = 0
        BEGIN
            IF @part NOT LIKE '%[0-9]x[0-9]%' OR @part LIKE '%[^0-9x]%'
                THROW 50013, N'Неверная запись пересчёта по купюрам.', 1;
            SET @pieces = @pieces + CAST(LEFT(@part, CHARINDEX('x', @part) - 1) AS bigint)
                                  * CAST(SUBSTRING(@part, CHARINDEX('x', @part) + 1, 20) AS bigint);
            FETCH NEXT FROM parts INTO @part;
        END;
        CLOSE parts;
        DEALLOCATE parts;
        IF @pieces <> @counted
            THROW 50014, N'Пересчёт по купюрам не даёт указанной суммы.', 1;
    END;
    SET @variance = @counted - @closing;
    IF @variance <> 0 AND @note = N''
        THROW 50015, N'Пересчитанная сумма расходится с остатком на конец дня. Укажите причину расхождения.', 1;
    INSERT INTO ZKR_CashDay (id_kassa, cash_date, version, sheet_no, opening, receipts, expenses, closing,
                             receipt_count, expense_count, counted, variance, count_detail, count_comment,
                             row_hash, closed_by, closed_at)
    VALUES (@kassa, @day, @version, @sheet, @opening, @receipts, @expenses, @closing, @rc, @ec, @counted,
            @variance, NULLIF(@detail, ''), @note, dbo.zkr_sheet_hash(@kassa, @day),
            LEFT(COALESCE(@cashier, @login), 20), CAST(dbo.zkr_now() AS datetime2(0)));
    SET @id = SCOPE_IDENTITY();
    COMMIT TRANSACTION;
    SELECT * FROM ZKR_CashDay WHERE id_cash_day = @id;
END;
GO

-- Reopens a closed day. A senior's own session reopens any desk's day; a
-- cashier reopens her own desk's day with a senior's login and password
-- digest, checked by GET_USER (same lock-out, same log). Sessions that are
-- no cashier's (deployment, repair) need neither.
CREATE PROCEDURE zkr_reopen_day @kassa int, @day date, @reason nvarchar(250), @senior nvarchar(50),
                                @senior_digest varchar(40), @login varchar(20)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @cashier varchar(20) = dbo.zkr_session_cashier();
    DECLARE @by varchar(20), @version int, @role varchar(20);
    DECLARE @resource nvarchar(255) = N'zkr-cashday-' + CAST(COALESCE(@kassa, 0) AS nvarchar(12));
    DECLARE @answer TABLE (sql_login varchar(20), sql_password varchar(20), id_user int, pass_state int,
                           message nvarchar(200), version int);
    IF LTRIM(RTRIM(COALESCE(@reason, N''))) = N''
        THROW 50016, N'Укажите причину, по которой открывается день.', 1;
    IF @cashier IS NOT NULL AND dbo.zkr_login_is_senior(ORIGINAL_LOGIN()) = 0
       AND @kassa <> COALESCE(dbo.zkr_session_desk(), -1)
        THROW 50002, N'Кассовая книга другой кассы: кассир ведёт только книгу своей кассы.', 1;
    IF NULLIF(@senior_digest, '') IS NULL
    BEGIN
        -- No senior named: the session must be one (or no cashier's).
        IF @cashier IS NOT NULL AND dbo.zkr_login_is_senior(ORIGINAL_LOGIN()) = 0
            THROW 50017, N'Закрытый день открывает главный бухгалтер: нужны его логин и пароль.', 1;
        SET @by = LEFT(COALESCE(@cashier, @login), 20);
    END
    ELSE
    BEGIN
        IF NULLIF(LTRIM(RTRIM(@senior)), N'') IS NULL
            THROW 50017, N'Закрытый день открывает главный бухгалтер: нужны его логин и пароль.', 1;
        INSERT INTO @answer EXEC GET_USER @senior, @senior_digest, NULL, N'ZKR 10 открытие дня', NULL,
                                          @cashier, @senior, '0', '4';
        IF EXISTS (SELECT 1 FROM @answer WHERE COALESCE(message, N'') <> N'')
        BEGIN
            DECLARE @msg nvarchar(200) = (SELECT TOP 1 message FROM @answer);
            THROW 50018, @msg, 1;
        END;
        IF NOT EXISTS (SELECT 1 FROM @answer WHERE id_user IS NOT NULL)
            THROW 50018, N'Неверный логин или пароль.', 1;
        IF EXISTS (SELECT 1 FROM @answer WHERE pass_state < 0)
            THROW 50018, N'Срок действия пароля этого пользователя истёк: пусть он сменит пароль при входе в программу.', 1;
        SELECT @role = a.sql_login, @by = u.ZKR_login FROM ZKR_UserAuth a
          JOIN ZKR_User u ON u.id_ZKR_user = a.id_ZKR_user
         WHERE a.id_ZKR_user = (SELECT TOP 1 id_user FROM @answer);
        IF dbo.zkr_login_is_senior(@role) = 0
            THROW 50019, N'Этот пользователь не может открывать закрытые дни: это право главного бухгалтера.', 1;
    END;
    BEGIN TRANSACTION;
    EXEC sp_getapplock @Resource = @resource, @LockMode = 'Exclusive', @LockOwner = 'Transaction';
    IF dbo.zkr_day_is_closed(@kassa, @day) = 0
        THROW 50020, N'День не закрыт.', 1;
    SET @version = (SELECT MAX(version) FROM ZKR_CashDay WHERE id_kassa = @kassa AND cash_date = @day);
    INSERT INTO ZKR_CashDayReopen (id_kassa, cash_date, version, reason, reopened_by, reopened_at, requested_by)
    VALUES (@kassa, @day, @version, LTRIM(RTRIM(@reason)), @by, CAST(dbo.zkr_now() AS datetime2(0)),
            LEFT(COALESCE(@cashier, @login), 20));
    COMMIT TRANSACTION;
END;
GO

-- A cashier reads the book and enters her desk's first balance; closes and
-- reopens go through the procedures above; nobody rewrites a stored sheet.
DENY UPDATE, DELETE ON ZKR_CashPayType TO zkr_cashier;
DENY UPDATE, DELETE ON ZKR_CashDenomination TO zkr_cashier;
DENY INSERT ON ZKR_CashPayType TO zkr_cashier;
DENY INSERT ON ZKR_CashDenomination TO zkr_cashier;
DENY UPDATE, DELETE ON ZKR_CashOpening TO zkr_cashier;
GRANT INSERT ON ZKR_CashOpening TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_CashDay TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_CashDayReopen TO zkr_cashier;
GRANT EXECUTE ON dbo.zkr_sheet_hash TO zkr_cashier;
GRANT EXECUTE ON zkr_close_day TO zkr_cashier;
GRANT EXECUTE ON zkr_reopen_day TO zkr_cashier;
GO

-- ============================================================ order proofs
-- Our own tables: the institution's key for the code printed on every order,
-- and the log of every print of an order. Copy 0 is the original.

-- One row, made with the database; no cashier role may read the secret.
CREATE TABLE ZKR_OrderKey (
    id_order_key  int PRIMARY KEY CHECK (id_order_key = 1),
    institution   varchar(16) NOT NULL,
    secret        varchar(64) NOT NULL
);
GO

INSERT INTO ZKR_OrderKey (id_order_key, institution, secret)
VALUES (1, LOWER(CONVERT(varchar(8), CRYPT_GEN_RANDOM(4), 2)), LOWER(CONVERT(varchar(64), CRYPT_GEN_RANDOM(32), 2)));
GO

-- kind: 'P' a receipt order (payment), 'R' an expense order.
CREATE TABLE ZKR_OrderPrint (
    id_order_print int IDENTITY(1,1) PRIMARY KEY,
    kind          varchar(1) NOT NULL CHECK (kind IN ('P', 'R')),
    id_order      int NOT NULL,
    copy_no       int NOT NULL CHECK (copy_no >= 0),
    source        varchar(20) NOT NULL CHECK (source IN ('window', 'journal', 'zkr-report')),
    printed_by    varchar(20),
    printed_at    datetime,
    order_text    nvarchar(200) NOT NULL,
    UNIQUE (kind, id_order, copy_no)
);
GO

-- verify finds the print that carried a scanned text.
CREATE INDEX ix_zkr_orderprint_text ON ZKR_OrderPrint(order_text);
GO

CREATE FUNCTION dbo.zkr_hmac_sha256(@key varbinary(64), @message varbinary(max)) RETURNS varbinary(32)
AS
BEGIN
    DECLARE @k varbinary(64) = @key, @inner varbinary(64) = 0x, @outer varbinary(64) = 0x, @i int = 1;
    IF DATALENGTH(@k) > 64
        SET @k = HASHBYTES('SHA2_256', @k);
    WHILE DATALENGTH(@k) < 64
        SET @k = @k + 0x00;
    WHILE @i <= 64
    BEGIN
        SET @inner = @inner + CAST(CAST(CAST(SUBSTRING(@k, @i, 1) AS tinyint) ^ 54 AS tinyint) AS binary(1));
        SET @outer = @outer + CAST(CAST(CAST(SUBSTRING(@k, @i, 1) AS tinyint) ^ 92 AS tinyint) AS binary(1));
        SET @i = @i + 1;
    END
    RETURN HASHBYTES('SHA2_256', @outer + HASHBYTES('SHA2_256', @inner + @message));
END;
GO

-- The text of an order's code, computed from the stored row with the key the
-- caller cannot read (the owner's chain reads it); NULL for no such order.
-- Only zkr_order_print calls it: a code handed out without a print would
-- vouch for whatever the row says by then.
CREATE FUNCTION dbo.zkr_order_text(@kind varchar(1), @id int) RETURNS nvarchar(200)
AS
BEGIN
    DECLARE @institution varchar(16), @secret varchar(64), @payload nvarchar(200);
    SELECT @institution = institution, @secret = secret FROM dbo.ZKR_OrderKey WHERE id_order_key = 1;
    IF @kind = 'P'
        SELECT @payload = CONCAT(N'ZKR|', @institution, N'|', COALESCE(id_kassa, 0), N'|P|',
                                 COALESCE(NULLIF(LTRIM(RTRIM(p104_1)), ''), CAST(p104 AS varchar(20)), ''), N'|',
                                 CONVERT(varchar(19), p103, 120), N'|', FORMAT(ROUND(p102, 2), '0.00', 'en-US'))
          FROM dbo.payment WHERE id_payment = @id;
    ELSE IF @kind = 'R'
        SELECT @payload = CONCAT(N'ZKR|', @institution, N'|', COALESCE(id_kassa, 0), N'|R|',
                                 COALESCE(NULLIF(LTRIM(RTRIM(p104_1)), ''), CAST(p104 AS varchar(20)), ''), N'|',
                                 CONVERT(varchar(19), p103, 120), N'|', FORMAT(ROUND(p102, 2), '0.00', 'en-US'))
          FROM dbo.Expense WHERE id_expense = @id;
    IF @payload IS NULL
        RETURN NULL;
    RETURN @payload + N'|' + LEFT(LOWER(CONVERT(varchar(64), dbo.zkr_hmac_sha256(CAST(@secret AS varbinary(64)),
                                                                                  CAST(@payload AS varbinary(max))), 2)), 12);
END;
GO

-- Records one print of an order (a page gone to a printer or a file) and
-- answers its copy number and the text its code carries, kept with the
-- print: verify holds a paper against the first one. Who and when are the
-- server's: the cashier whose SQL login this session uses (as zkr_log_stamp
-- finds her), else (deployment, repair) @login. The owner's chain writes the
-- log a cashier may not write.
CREATE PROCEDURE zkr_order_print @kind varchar(1), @id int, @source varchar(20), @login varchar(20)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @text nvarchar(200), @copy int;
    DECLARE @by varchar(20) = (SELECT TOP 1 u.ZKR_login FROM ZKR_UserAuth a
                               JOIN ZKR_User u ON u.id_ZKR_user = a.id_ZKR_user
                               WHERE a.sql_login = ORIGINAL_LOGIN());
    IF @by IS NULL AND EXISTS (SELECT 1 FROM sys.database_role_members m
                               JOIN sys.database_principals r ON r.principal_id = m.role_principal_id
                               JOIN sys.database_principals u ON u.principal_id = m.member_principal_id
                               WHERE r.name = 'zkr_cashier' AND u.sid = SUSER_SID(ORIGINAL_LOGIN()))
        SET @by = LEFT(ORIGINAL_LOGIN(), 20);
    SET @by = COALESCE(@by, LEFT(@login, 20));
    SET @text = dbo.zkr_order_text(@kind, @id);
    IF @text IS NULL
    BEGIN
        RAISERROR(N'Ордер не найден в базе: печатать нечего', 16, 1);
        RETURN;
    END;
    BEGIN TRANSACTION;
    -- Two desks printing one order at once take consecutive copies.
    SELECT @copy = COUNT(*) FROM ZKR_OrderPrint WITH (UPDLOCK, HOLDLOCK) WHERE kind = @kind AND id_order = @id;
    INSERT INTO ZKR_OrderPrint (kind, id_order, copy_no, source, printed_by, printed_at, order_text)
    VALUES (@kind, @id, @copy, @source, @by, CAST(dbo.zkr_now() AS datetime2(0)), @text);
    COMMIT TRANSACTION;
    SELECT @copy AS copy_no, @text AS order_text;
END;
GO

-- A cashier reads the print log and the institution's name (it is on every
-- order), never the secret; she prints only through zkr_order_print.
DENY SELECT ON ZKR_OrderKey (secret) TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_OrderKey TO zkr_cashier;
DENY EXECUTE ON dbo.zkr_order_text TO zkr_cashier;
DENY EXECUTE ON dbo.zkr_hmac_sha256 TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_OrderPrint TO zkr_cashier;
GRANT SELECT ON ZKR_OrderPrint TO zkr_cashier;
GRANT EXECUTE ON zkr_order_print TO zkr_cashier;
GO

-- ==================================================================== bank
-- Our own tables: bank statements as imported, the students' bank and QR
-- payments found in them, and the reconciliation of terminal payments with
-- the acquirer's credits. Amounts are integer tyiyn. The meaning of each
-- column is told in postgres.sql.

CREATE TABLE ZKR_BankAcquirer (
    id_bank_acquirer int IDENTITY(1,1) PRIMARY KEY,
    name          nvarchar(100) NOT NULL UNIQUE,
    fee_rate      float NOT NULL CHECK (fee_rate >= 0 AND fee_rate < 100),
    account       varchar(34),
    name_pattern  nvarchar(100)
);

CREATE TABLE ZKR_BankTerminal (
    terminal_id   varchar(20) PRIMARY KEY,
    id_bank_acquirer int NOT NULL REFERENCES ZKR_BankAcquirer(id_bank_acquirer),
    id_kassa      int NOT NULL REFERENCES Kassa(id_kassa)
);

CREATE TABLE ZKR_BankCsvFormat (
    id_bank_csv_format int IDENTITY(1,1) PRIMARY KEY,
    bank_name     nvarchar(100) NOT NULL UNIQUE,
    field_separator varchar(1) NOT NULL DEFAULT ';',
    file_encoding varchar(20) NOT NULL DEFAULT 'UTF-8',
    skip_lines    int NOT NULL DEFAULT 1,
    date_format   varchar(30) NOT NULL DEFAULT 'dd.MM.yyyy',
    account       varchar(34),
    col_date      int NOT NULL,
    col_time      int NOT NULL DEFAULT 0,
    col_amount    int NOT NULL DEFAULT 0,
    col_debit     int NOT NULL DEFAULT 0,
    col_direction int NOT NULL DEFAULT 0,
    col_counterparty int NOT NULL DEFAULT 0,
    col_counter_account int NOT NULL DEFAULT 0,
    col_purpose   int NOT NULL DEFAULT 0,
    col_reference int NOT NULL DEFAULT 0,
    col_terminal  int NOT NULL DEFAULT 0,
    col_fee       int NOT NULL DEFAULT 0,
    card_transactions bit NOT NULL DEFAULT 0,
    id_bank_acquirer int REFERENCES ZKR_BankAcquirer(id_bank_acquirer)
);

CREATE TABLE ZKR_BankContract (
    contract_no   nvarchar(30) PRIMARY KEY,
    id_student    int NOT NULL REFERENCES Student(id_student)
);

CREATE TABLE ZKR_BankStatement (
    id_bank_statement int IDENTITY(1,1) PRIMARY KEY,
    file_format   varchar(10) NOT NULL,
    bank_name     nvarchar(100),
    account       varchar(34),
    statement_ref nvarchar(64),
    date_from     date,
    date_to       date,
    opening_balance bigint,
    closing_balance bigint,
    file_name     nvarchar(255),
    file_sha256   varchar(64),
    line_count    int NOT NULL,
    new_lines     int NOT NULL,
    imported_by   varchar(20),
    imported_at   datetime
);

CREATE TABLE ZKR_BankLine (
    id_bank_line  int IDENTITY(1,1) PRIMARY KEY,
    id_bank_statement int NOT NULL REFERENCES ZKR_BankStatement(id_bank_statement),
    line_no       int NOT NULL,
    line_key      varchar(64) NOT NULL UNIQUE,
    value_date    date NOT NULL,
    booked_at     datetime,
    amount        bigint NOT NULL CHECK (amount > 0),
    credit        bit NOT NULL,
    account       varchar(34),
    counterparty  nvarchar(200),
    counter_account varchar(34),
    purpose       nvarchar(500),
    bank_ref      nvarchar(64),
    card_transaction bit NOT NULL DEFAULT 0,
    terminal_id   varchar(20),
    fee           bigint,
    id_bank_acquirer int REFERENCES ZKR_BankAcquirer(id_bank_acquirer),
    id_kassa      int REFERENCES Kassa(id_kassa),
    student_state varchar(10) CHECK (student_state IN ('unmatched', 'matched', 'posted', 'skipped')),
    id_student    int REFERENCES Student(id_student),
    match_rule    varchar(20),
    match_note    nvarchar(200),
    matched_by    varchar(20),
    matched_at    datetime,
    id_payment    int,
    posted_by     varchar(20),
    posted_at     datetime,
    posting_tx    bigint,
    CHECK (id_payment IS NULL OR student_state = 'posted'),
    CHECK (student_state <> 'posted' OR (id_payment IS NOT NULL AND id_student IS NOT NULL))
);

CREATE TABLE ZKR_BankReconcile (
    id_bank_reconcile int IDENTITY(1,1) PRIMARY KEY,
    id_kassa      int NOT NULL REFERENCES Kassa(id_kassa),
    terminal_day  date NOT NULL,
    id_bank_line  int REFERENCES ZKR_BankLine(id_bank_line),
    terminal_sum  bigint NOT NULL,
    credit_sum    bigint NOT NULL,
    fee           bigint NOT NULL,
    manual        bit NOT NULL DEFAULT 0,
    reason        nvarchar(250),
    done_by       varchar(20),
    done_at       datetime,
    UNIQUE (id_kassa, terminal_day),
    CHECK (manual = 0 OR LTRIM(RTRIM(COALESCE(reason, N''))) <> N'')
);
GO

CREATE INDEX ix_zkr_bankterminal_kassa ON ZKR_BankTerminal(id_kassa);
CREATE INDEX ix_zkr_bankcontract_student ON ZKR_BankContract(id_student);
CREATE INDEX ix_zkr_bankline_statement ON ZKR_BankLine(id_bank_statement);
CREATE INDEX ix_zkr_bankline_state ON ZKR_BankLine(student_state, value_date);
CREATE INDEX ix_zkr_bankline_student ON ZKR_BankLine(id_student);
CREATE INDEX ix_zkr_bankline_kassa ON ZKR_BankLine(id_kassa, value_date);
CREATE INDEX ix_zkr_bankline_account ON ZKR_BankLine(account, value_date);
CREATE INDEX ix_zkr_bankreconcile_line ON ZKR_BankReconcile(id_bank_line);
CREATE UNIQUE INDEX ux_zkr_bankline_payment ON ZKR_BankLine(id_payment) WHERE id_payment IS NOT NULL;
GO

-- Who imported and reconciled, and when, come from the server for a
-- cashier's login.
CREATE TRIGGER zkr_bankstatement_stamp ON ZKR_BankStatement AFTER INSERT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    UPDATE s SET imported_by = @login, imported_at = CAST(dbo.zkr_now() AS datetime2(0))
      FROM ZKR_BankStatement s JOIN inserted i ON i.id_bank_statement = s.id_bank_statement;
END;
GO

CREATE TRIGGER zkr_bankreconcile_stamp ON ZKR_BankReconcile AFTER INSERT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    UPDATE r SET done_by = @login, done_at = CAST(dbo.zkr_now() AS datetime2(0))
      FROM ZKR_BankReconcile r JOIN inserted i ON i.id_bank_reconcile = r.id_bank_reconcile;
END;
GO

-- A posted line is fixed; who matched a line by hand, and when, is the
-- server's.
CREATE TRIGGER zkr_bankline_stamp ON ZKR_BankLine AFTER UPDATE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL OR TRIGGER_NESTLEVEL() > 1
        RETURN;
    IF EXISTS (SELECT 1 FROM deleted d WHERE d.student_state = 'posted')
    BEGIN
        ROLLBACK TRANSACTION;
        THROW 50030, N'Строка выписки уже проведена оплатой студента: её не меняют.', 1;
    END
    UPDATE b SET matched_by = @login, matched_at = CAST(dbo.zkr_now() AS datetime2(0))
      FROM ZKR_BankLine b JOIN inserted i ON i.id_bank_line = b.id_bank_line
      JOIN deleted d ON d.id_bank_line = i.id_bank_line
     WHERE COALESCE(i.student_state, '') <> 'posted'
       AND (COALESCE(i.student_state, '') <> COALESCE(d.student_state, '')
            OR COALESCE(i.id_student, 0) <> COALESCE(d.id_student, 0));
END;
GO

-- Posts a student's bank payment a statement line carries (see
-- postgres.sql, zkr_bank_confirm). Answers the new payment's key.
CREATE PROCEDURE zkr_bank_confirm @line int, @kassa int, @faculty int, @year int, @speciality int, @rate int,
                                  @group int, @uslug int, @v_opl int, @at datetime, @osnovanie nvarchar(200),
                                  @primech nvarchar(200), @login varchar(20)
AS
BEGIN
    SET NOCOUNT ON;
    SET XACT_ABORT ON;
    DECLARE @cashier varchar(20) = dbo.zkr_session_cashier();
    DECLARE @student int, @amount bigint, @state varchar(10), @paid int, @credit bit, @id int;
    IF @cashier IS NOT NULL AND dbo.zkr_login_is_senior(ORIGINAL_LOGIN()) = 0
        THROW 50031, N'Банковские оплаты студентов подтверждает главный бухгалтер.', 1;
    BEGIN TRANSACTION;
    SELECT @student = id_student, @amount = amount, @state = student_state, @paid = id_payment, @credit = credit
      FROM ZKR_BankLine WITH (UPDLOCK, HOLDLOCK) WHERE id_bank_line = @line;
    IF @amount IS NULL
        THROW 50032, N'Строка выписки не найдена.', 1;
    IF @state = 'posted' OR @paid IS NOT NULL
        THROW 50033, N'Строка выписки уже проведена оплатой студента.', 1;
    IF COALESCE(@state, '') <> 'matched' OR @student IS NULL OR @credit = 0
        THROW 50034, N'Строка выписки не сопоставлена со студентом.', 1;
    IF NOT EXISTS (SELECT 1 FROM v_opl WHERE id_v_opl = @v_opl AND LTRIM(RTRIM(p105)) = N'Банковский перевод')
        THROW 50035, N'Оплата из выписки проводится видом оплаты "Банковский перевод".', 1;
    IF NOT EXISTS (SELECT 1 FROM KasFak WHERE id_kassa = @kassa AND id_faculty = @faculty)
       OR NOT EXISTS (SELECT 1 FROM uslugi u JOIN pay_educ pe ON pe.id_uslug = u.id_uslug
                       WHERE u.id_uslug = @uslug AND u.id_kassa = @kassa)
        THROW 50036, N'Касса, факультет и целевое назначение оплаты не подходят друг другу.', 1;
    UPDATE ZKR_BankLine SET posting_tx = CURRENT_TRANSACTION_ID() WHERE id_bank_line = @line;
    INSERT INTO payment (id_student, p102, p103, p104, p104_1, id_v_opl, id_oplata, id_kassa, id_faculty, id_a_year,
                         id_speciality, id_rate, id_group, id_uslug, osnovanie, Primech, ZKR_USER, ZKR_Update)
    VALUES (@student, @amount / 100.0, @at, NULL, NULL, @v_opl, 1, @kassa, @faculty, @year, @speciality, @rate,
            @group, @uslug, @osnovanie, @primech, LEFT(COALESCE(@cashier, @login), 20), CAST(dbo.zkr_now() AS date));
    SET @id = SCOPE_IDENTITY();
    UPDATE ZKR_BankLine
       SET id_payment = @id, student_state = 'posted', posting_tx = NULL,
           posted_by = LEFT(COALESCE(@cashier, @login), 20), posted_at = CAST(dbo.zkr_now() AS datetime2(0))
     WHERE id_bank_line = @line;
    COMMIT TRANSACTION;
    SELECT @id AS id_payment;
END;
GO

-- Cashiers read the bank's tables (SELECT on the schema); seniors import,
-- match and reconcile, and confirm students' payments through
-- zkr_bank_confirm. The banks, their layouts, terminals and contracts are
-- the administrator's.
DENY INSERT, UPDATE, DELETE ON ZKR_BankAcquirer TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_BankTerminal TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_BankCsvFormat TO zkr_cashier;
DENY INSERT, UPDATE, DELETE ON ZKR_BankContract TO zkr_cashier;
GRANT INSERT ON ZKR_BankStatement TO zkr_senior;
GRANT INSERT ON ZKR_BankLine TO zkr_senior;
GRANT INSERT ON ZKR_BankReconcile TO zkr_senior;
GRANT UPDATE (student_state, id_student, match_rule, match_note, matched_by, matched_at) ON ZKR_BankLine TO zkr_senior;
GRANT EXECUTE ON zkr_bank_confirm TO zkr_cashier;
GO

-- ================================================================ office
-- The ledger's accounts: the cash box, the terminal's transit account and
-- the bank account the non-cash orders go through (kind); set with zkr-admin.
CREATE TABLE ZKR_LedgerAccount (
    kind          varchar(10) PRIMARY KEY CHECK (kind IN ('cash', 'terminal', 'bank')),
    account       varchar(20) NOT NULL CHECK (LTRIM(RTRIM(account)) <> ''),
    set_by        varchar(20),
    set_at        datetime
);
GO

-- A day's postings handed to the ledger: each export of the day is a new
-- version, with the orders it held, so a second export can say what changed.
CREATE TABLE ZKR_LedgerExport (
    id_ledger_export int IDENTITY(1,1) PRIMARY KEY,
    ledger_day    date NOT NULL,
    version       int NOT NULL,
    entry_count   int NOT NULL,
    turnover      bigint NOT NULL,
    exported_by   varchar(20),
    exported_at   datetime,
    UNIQUE (ledger_day, version)
);
GO

CREATE TABLE ZKR_LedgerExportLine (
    id_ledger_export int NOT NULL REFERENCES ZKR_LedgerExport(id_ledger_export),
    receipt       bit NOT NULL,
    id_order      int NOT NULL,
    amount        bigint NOT NULL,
    PRIMARY KEY (id_ledger_export, receipt, id_order)
);
GO

-- Corrections and deletions of the journal's audit per desk (of the
-- cashier who made them) and day: the counts, not the texts.
CREATE VIEW ZKR_AuditDay AS
SELECT u.id_kassa AS id_kassa, CAST(l.log_date AS date) AS log_day,
       SUM(CASE WHEN l.descr LIKE N'Поле %' THEN 1 ELSE 0 END) AS corrections,
       SUM(CASE WHEN l.descr LIKE N'Запись с уникальным номером%' THEN 1 ELSE 0 END) AS deletions
  FROM ZKR_LOG l JOIN ZKR_User u ON LOWER(u.ZKR_login) = LOWER(l.ZKR_User)
 GROUP BY u.id_kassa, CAST(l.log_date AS date);
GO

-- Who set an account or exported a day, and when, is the server's for a
-- cashier's login; only the chief accountant does either.
CREATE TRIGGER zkr_ledgeraccount_stamp ON ZKR_LedgerAccount AFTER INSERT, UPDATE
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    IF dbo.zkr_login_is_senior(SUSER_SNAME()) = 0
        THROW 50001, N'Счета для бухгалтерии и выгрузку проводок ведёт главный бухгалтер.', 1;
    UPDATE a SET set_by = @login, set_at = CAST(dbo.zkr_now() AS datetime2(0))
      FROM ZKR_LedgerAccount a JOIN inserted i ON i.kind = a.kind;
END;
GO

CREATE TRIGGER zkr_ledgerexport_stamp ON ZKR_LedgerExport AFTER INSERT
AS
BEGIN
    SET NOCOUNT ON;
    DECLARE @login varchar(20) = dbo.zkr_session_cashier();
    IF @login IS NULL
        RETURN;
    IF dbo.zkr_login_is_senior(SUSER_SNAME()) = 0
        THROW 50001, N'Счета для бухгалтерии и выгрузку проводок ведёт главный бухгалтер.', 1;
    UPDATE e SET exported_by = @login, exported_at = CAST(dbo.zkr_now() AS datetime2(0))
      FROM ZKR_LedgerExport e JOIN inserted i ON i.id_ledger_export = e.id_ledger_export;
END;
GO

-- Cashiers read the accounts and the marks (SELECT on the schema); the
-- chief accountant sets the accounts and marks the days she exported.
GRANT INSERT, UPDATE, DELETE ON ZKR_LedgerAccount TO zkr_senior;
GRANT INSERT ON ZKR_LedgerExport TO zkr_senior;
GRANT INSERT ON ZKR_LedgerExportLine TO zkr_senior;
GO
