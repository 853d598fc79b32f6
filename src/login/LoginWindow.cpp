#include "LoginWindow.h"
#include "EmbeddedDatabase.h"

#include "Connection.h"
#include "DM_Smeta.h"
#include "ErrorGuard.h"
#include "Host.h"
#include "LoadSession.h"
#include "LoginArt.h"
#include "LoginTarget.h"
#include "ModalRunner.h"
#include "PasswordDigest.h"
#include "ProgramControl.h"
#include "Prompter.h"
#include "ServerProcedures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QToolButton>

namespace {

QString g_settingsPath;

const QString ChangePasswordText = QStringLiteral(
    "Вы должны поменять пароль\rЭто делается для безопастности и сохранения данных от злоумышлеников");

QLineEdit* makeEdit(QWidget* parent, const char* name, const QRect& r, bool password)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(r);
    e->setFrame(false);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    e->setPalette(pal);
    if (password) {
        e->setEchoMode(QLineEdit::Password);
        e->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    }
    return e;
}

QToolButton* makeFlatButton(QWidget* parent, const char* name, const QRect& r)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(r);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    // The label is on the picture under the button.
    b->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; background: transparent; border-radius: 6px; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 45); }"
        "QToolButton:pressed { background: rgba(0, 0, 0, 45); }"
        "QToolButton:disabled { background: rgba(235, 240, 245, 170); }"));
    return b;
}

} // namespace

TForm8::TForm8(LoginTarget& mainWindow, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_main(mainWindow)
{
    setObjectName(QStringLiteral("Form8"));
    setWindowTitle(QStringLiteral("Аутентификация"));
    setModal(true);
    setFixedSize(loginart::Width, 273);
    buildControls();
    FormCreate();
}

TForm8::~TForm8() = default;

void TForm8::setSettingsPath(const QString& path) { g_settingsPath = path; }

QString TForm8::settingsPath()
{
    if (!g_settingsPath.isEmpty())
        return g_settingsPath;
    return SettingsFile::locate(QCoreApplication::arguments());
}

void TForm8::buildControls()
{
    using namespace loginart;

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, Width, UpperHeight);
    Image1->setPixmap(upperPicture());
    Image1->setScaledContents(true);

    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(0, UpperHeight, Width, LowerHeight);
    Image2->setPixmap(lowerPicture());
    Image2->setScaledContents(true);

    Label1 = new QLabel(QStringLiteral("V.1"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 4, 360, 20);
    {
        QFont f = Label1->font();
        f.setBold(true);
        Label1->setFont(f);
        QPalette pal = Label1->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        Label1->setPalette(pal);
    }

    RzLabel1 = new QLabel(this);
    RzLabel1->setObjectName(QStringLiteral("RzLabel1"));
    RzLabel1->setGeometry(StatusRect);
    RzLabel1->setAlignment(Qt::AlignCenter);
    RzLabel1->setWordWrap(true);
    RzLabel1->setAttribute(Qt::WA_TranslucentBackground);
    {
        QFont f(QStringLiteral("Arial"));
        f.setStyleHint(QFont::SansSerif);
        f.setPixelSize(loginart::StatusFontPx);
        f.setBold(true);
        RzLabel1->setFont(f);
        QPalette pal = RzLabel1->palette();
        pal.setColor(QPalette::WindowText, Qt::black);
        RzLabel1->setPalette(pal);
        auto* shadow = new QGraphicsDropShadowEffect(RzLabel1);
        shadow->setColor(QColor(0, 170, 0));
        shadow->setOffset(1, 1);
        shadow->setBlurRadius(0);
        RzLabel1->setGraphicsEffect(shadow);
    }

    Login_Edit = makeEdit(this, "Login_Edit", LoginEditRect, false);
    Password_Edit = makeEdit(this, "Password_Edit", PasswordEditRect, true);
    Edit1 = makeEdit(this, "Edit1", NewPasswordRect.translated(0, UpperHeight), true);
    Edit2 = makeEdit(this, "Edit2", ConfirmPasswordRect.translated(0, UpperHeight), true);
    // Pasted text obeys the same rule as typed text.
    const QRegularExpression allowed(QStringLiteral("[0-9A-Za-z_]*"));
    Edit1->setValidator(new QRegularExpressionValidator(allowed, Edit1));
    Edit2->setValidator(new QRegularExpressionValidator(allowed, Edit2));

    SpeedButton2 = makeFlatButton(this, "SpeedButton2", LoginButtonRect);
    SpeedButton3 = makeFlatButton(this, "SpeedButton3", ChangeButtonRect);
    SpeedButton1 = makeFlatButton(this, "SpeedButton1", ExitButtonRect);
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });

    setTabOrder(Login_Edit, Password_Edit);
    setTabOrder(Password_Edit, Edit1);
    setTabOrder(Edit1, Edit2);

    for (QObject* o : {static_cast<QObject*>(Login_Edit), static_cast<QObject*>(Password_Edit),
                       static_cast<QObject*>(Edit1), static_cast<QObject*>(Edit2),
                       static_cast<QObject*>(Image1), static_cast<QObject*>(Image2),
                       static_cast<QObject*>(RzLabel1)})
        o->installEventFilter(this);

    Image2->hide();
    Edit1->hide();
    Edit2->hide();
    Login_Edit->setFocus();
}

void TForm8::FormCreate()
{
    // A start script left behind by an older installer.
    QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ZKR 10.bat")));
    Label1->setText(versionText());
    m_attemptCount = 0;
    m_changePasswordMode = false;
}

QString TForm8::buildDateTimeText()
{
    const QDateTime built = Host::instance().buildDateTime();
    // Russian whatever the workstation's locale: "20.12.2026 14:05:12".
    const QLocale loc(QLocale::Russian, QLocale::Russia);
    QString timeFormat = loc.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));   // the long format names the time zone
    return loc.toString(built.date(), QLocale::ShortFormat) + QLatin1Char(' ')
           + loc.toString(built.time(), timeFormat.trimmed());
}

QString TForm8::versionText()
{
    return QStringLiteral("V.") + QString::number(ProgramVersion) + QStringLiteral("   [ ")
           + buildDateTimeText() + QStringLiteral(" ]");
}

void TForm8::setStatus(const QString& text)
{
    m_status = text;
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A long server error keeps to the status line: smaller type first, then
    // cut short with "…"; the whole text stays in the tooltip.
    QFont font = RzLabel1->font();
    const QRect box(QPoint(0, 0), RzLabel1->size());
    auto fits = [&](const QString& t) {
        return QFontMetrics(font).boundingRect(box, Qt::AlignCenter | Qt::TextWordWrap, t).height() <= box.height();
    };
    for (int px = loginart::StatusFontPx; px >= loginart::StatusFontPx - 3; --px) {
        font.setPixelSize(px);
        if (fits(shown))
            break;
    }
    QString elided = shown;
    if (!fits(shown)) {
        int low = 0, high = int(shown.size());
        while (low < high) {  // the longest beginning that fits with "…"
            const int mid = (low + high + 1) / 2;
            if (fits(shown.left(mid).trimmed() + QChar(0x2026)))
                low = mid;
            else
                high = mid - 1;
        }
        elided = shown.left(low).trimmed() + QChar(0x2026);
    }
    RzLabel1->setFont(font);
    RzLabel1->setText(elided);
    RzLabel1->setToolTip(elided == shown ? QString() : shown);
}

void TForm8::setChangePasswordMode(bool on)
{
    m_changePasswordMode = on;
    setFixedHeight(on ? ChangeHeight : NormalHeight);
    // Grown or shrunk, the window stays in the middle of the screen.
    if (isVisible())
        centre();
    Image2->setVisible(on);
    Edit1->setVisible(on);
    Edit2->setVisible(on);
}

void TForm8::SpeedButton1Click()
{
    ProgramControl::requestTermination();
    reject();
}

void TForm8::SpeedButton3Click()
{
    setChangePasswordMode(!m_changePasswordMode);
}

void TForm8::SpeedButton2Click()
{
    guard([&] {
        ++m_attemptCount;
        QString newPassword = QStringLiteral("NULL");
        if (m_changePasswordMode) {
            if (Edit1->text() != Edit2->text()) {
                Edit1->clear();
                Edit2->clear();
                setStatus(QStringLiteral("Новый пароль подтвержден не верно!!!\rПодтвердите пароль заново."));
                return;
            }
            if (Edit1->text().size() <= 5) {
                Edit1->clear();
                Edit2->clear();
                setStatus(QStringLiteral(
                    "Пароль должен состоять не менее чем из 6 символов!!!\rВведите новый пароль заново."));
                return;
            }
            newPassword = Edit1->text();
        }
        Connection& con = *DM_Smeta->ADOCon;
        if (ConnectAndLogin(con, newPassword)) {
            // Day-month-year for every date written into SQL text.
            for (const QString& statement : con.dialect().sessionSetup())
                con.exec(statement);
            accept();
        }
    });
}

void TForm8::endProgramSoon()
{
    ProgramControl::instance().wait(2000, this);
    ProgramControl::requestTermination(1);
    reject();
}

bool TForm8::ConnectAndLogin(Connection& con, const QString& newPassword)
{
    // Read afresh on every press: an administrator may fix the file meanwhile.
    const QString path = settingsPath();
    const WorkstationSettings workstation = WorkstationSettings::read(path);
    TFirstConnectInfo info = SettingsFile::read(path, workstation.shift);

    // First stage: the technical login, allowed to call GET_USER only.
    const ConnectionInfo technical = connectionInfoFor(info, path, workstation);
    con.close();
    try {
        if (SqlDialect::behaviourOf(technical.backend).fileDatabase) {
            // Told plainly before any login: a wrong file is not a wrong password.
            const QString problem = embeddedDatabaseProblem(technical.database);
            if (!problem.isEmpty())
                throw DbError(problem);
        }
        con.open(technical);
    } catch (const DbError& e) {
        QString text = e.text();
        if (!info.UserName.isEmpty())
            text.remove(info.UserName);
        setStatus(text);
        endProgramSoon();
        return false;
    }

    const QString caption = QStringLiteral("ZKR 10 ") + QStringLiteral(" V") + QString::number(ProgramVersion)
                            + QStringLiteral(" [ ") + buildDateTimeText() + QStringLiteral(" ] - ")
                            + QStringLiteral("Касса");
    m_main.setCaption(caption);
    // The application title (error boxes are captioned with it). Not the
    // display name: Qt would append that to every window's caption.
    QCoreApplication::setApplicationName(caption);

    const bool changing = newPassword != QLatin1String("NULL");
    const QVariant newDigest = changing ? QVariant(PasswordDigest(newPassword)) : QVariant(QMetaType(QMetaType::QString));
    const QString login = Login_Edit->text();
    const QVariantList args{
        login,
        PasswordDigest(Password_Edit->text()),
        newDigest,
        QStringLiteral("ZKR 10"),
        Host::instance().localIpAddress(),
        Host::instance().computerName().left(255),
        login,
        QStringLiteral("0"),
        changing ? QStringLiteral("34") : QStringLiteral("4"),   // length of argument 3 as written: 'digest' or NULL
    };

    QVariantList row;
    try {
        row = con.procedures().getUser(args);
    } catch (const DbError& e) {
        Prompter::instance().error(e.text(), e.detail());
        setStatus(QStringLiteral("Неверно ввели логин или пароль."));
        con.close();
        return false;
    }
    if (row.size() < 6) {
        // No answer row is a refusal, not an empty login to connect with.
        setStatus(QStringLiteral("Неверно ввели логин или пароль."));
        con.close();
        return false;
    }

    const QString message = row.value(4).toString();
    if (row.value(5).toInt() > ProgramVersion) {
        Label1->setText(QStringLiteral("Скачайте новую версию с портала ZKR !"));
        con.close();
        ProgramControl::instance().wait(5000, this);
        ProgramControl::instance().halt();
        return false;
    }
    if (!message.isEmpty()) {
        // The technical connection stays open; the next press closes it first.
        setStatus(message);
        return false;
    }
    const int passwordState = row.value(3).toInt();
    if (passwordState < 0) {
        con.close();
        setStatus(ChangePasswordText);
        if (!m_changePasswordMode)
            setChangePasswordMode(true);
        SpeedButton3->setEnabled(false);
        return false;
    }
    if (m_attemptCount == 1 && !row.value(0).toString().isEmpty() && passwordState < 20) {
        con.close();
        setStatus(ChangePasswordText);
        if (!m_changePasswordMode)
            setChangePasswordMode(true);
        return false;
    }

    // Second stage: the cashier's own SQL login, same server and catalogue.
    info.UserName = UnshiftText(row.value(0).toString(), workstation.shift);
    info.Password = UnshiftText(row.value(1).toString(), workstation.shift);
    m_main.setCurrentUserId(row.value(2).toInt());
    con.close();
    try {
        con.open(connectionInfoFor(info, path, workstation));
    } catch (const DbError& e) {
        Prompter::instance().error(e.text(), e.detail());
        setStatus(QString());
        con.close();
        return false;
    }
    ProgramControl::setShowMainForm(true);
    m_main.setCurrentLogin(login);
    LoadSession();
    return true;
}

void TForm8::LoadSession()
{
    loadSession(*DM_Smeta, m_main);
}

bool TForm8::newPasswordKeyAllowed(const QString& text) const
{
    if (text.isEmpty())
        return true;   // navigation and editing keys without a character
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = u == 0x08 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
                        || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool TForm8::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress
        && (watched == Login_Edit || watched == Password_Edit || watched == Edit1 || watched == Edit2)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            SpeedButton2Click();
            return true;
        }
        if ((watched == Edit1 || watched == Edit2) && key->key() != Qt::Key_Backspace
            && !newPasswordKeyAllowed(key->text())) {
            // Delete and the arrows carry control text; let them edit.
            const QString t = key->text();
            const bool control = t.size() == 1 && (t[0].unicode() < 0x20 || t[0].unicode() == 0x7f)
                                 && !(key->modifiers() & Qt::ControlModifier);
            if (!control)
                return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress && (watched == Image1 || watched == Image2 || watched == RzLabel1)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            Host::instance().startSystemMove(this);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm8::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_centred) {
        m_centred = true;
        centre();
    }
}

void TForm8::centre()
{
    if (QScreen* s = screen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TForm8::keyPressEvent(QKeyEvent* event)
{
    // Escape must not end the program; only the exit button does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool RunLogin(LoginTarget& mainWindow)
{
    auto* form = new TForm8(mainWindow);
    const int result = ModalRunner::instance().exec(*form);
    delete form;
    if (result != QDialog::Accepted) {
        ProgramControl::requestTermination();
        return false;
    }
    return true;
}
