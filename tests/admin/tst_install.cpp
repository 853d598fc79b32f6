// The package's file tree: the build installed into a DESTDIR, as CPack and
// "cmake --install" lay it out, with its programs run from there.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Outcome of one child process. Negative codes come from run() itself: -2 when the program could
// not be started, with the reason in err, and -1 when it did not exit normally.
struct Run {
    int code = -1;
    QString out, err;
};

// Blocks until the child ends, so callers get its exit code and both output streams in one value
// and can put them in the failure message.
Run run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted())
        return {-2, {}, p.errorString()};
    // Closing stdin gives a child that reads input an end of file instead of leaving it waiting.
    p.closeWriteChannel();
    p.waitForFinished(300000);
    // The exit code has no meaning after a crash, so -1 replaces it and a check for 0 fails.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Width and height from a PNG's header.
QSize pngSize(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20.
    const QByteArray h = f.read(24);
    // A short or foreign file yields the invalid QSize(-1, -1), as does one that won't open, so it
    // matches no expected icon size.
    if (!h.startsWith("\x89PNG") || h.size() < 24)
        return {};
    // Big-endian read. The uchar casts stop bytes from 0x80 up being sign-extended where char is
    // signed. Bytes 00 00 01 00 give 1 << 8 = 256.
    auto be = [&](int at) { return (uchar(h[at]) << 24) | (uchar(h[at + 1]) << 16) | (uchar(h[at + 2]) << 8) | uchar(h[at + 3]); };
    return QSize(be(16), be(20));
}

} // namespace

// Qt Test runs initTestCase() first, and the other slots read the tree it installs. That tree is
// deleted along with m_dest.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_dest;
    QString m_usr;

private slots:
    // If a check fails here, Qt Test skips the remaining test functions, so they can count on
    // m_usr being set.
    void initTestCase()
    {
        QVERIFY(m_dest.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DESTDIR is put in front of the prefix, so /usr lands in the temporary directory's usr
        // and the real one is untouched.
        env.insert(QStringLiteral("DESTDIR"), m_dest.path());
        const Run r = run(QStringLiteral(ZKR_CMAKE), {QStringLiteral("--install"), QStringLiteral(ZKR_BUILD_DIR),
                                                      QStringLiteral("--prefix"), QStringLiteral("/usr")}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        m_usr = m_dest.filePath(QStringLiteral("usr"));
    }

    void versionAndHelp()
    {
        const QString bin = m_usr + QStringLiteral("/bin");
        const Run version = run(bin + QStringLiteral("/zkr-kassa"), {QStringLiteral("--version")});
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out, QStringLiteral("zkr-kassa %1\n").arg(QStringLiteral(ZKR_PROJECT_VERSION)));
        // The fixed names catch a missing tool; the loop then covers whatever else is executable
        // in bin, so a newly installed program must answer --help too.
        const QStringList tools = QDir(bin).entryList(QDir::Files | QDir::Executable);
        for (const char* tool : {"zkr-kassa", "zkr-admin", "zkr-settings", "zkr-demo", "zkr-report"})
            QVERIFY2(tools.contains(QLatin1String(tool)), qPrintable(tools.join(' ')));
        for (const QString& tool : tools) {
            if (tool == QLatin1String("zkr-kassa"))
                continue;
            const Run help = run(bin + QLatin1Char('/') + tool, {QStringLiteral("--help")});
            QVERIFY2(help.code == 0, qPrintable(tool + QStringLiteral(": ") + help.err));
            QVERIFY2(!help.out.trimmed().isEmpty(), qPrintable(tool + QStringLiteral(": no help text")));
        }
    }

    void desktopEntryAndIcons()
    {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        // A missing validator fails the test rather than skipping it.
        QVERIFY2(!validator.isEmpty(), "desktop-file-validate missing (desktop-file-utils; scripts/install-deps.sh)");
        const QString entry = m_usr + QStringLiteral("/share/applications/zkr-kassa.desktop");
        const Run r = run(validator, {entry});
        // Any message from the validator counts as a failure, even with exit code 0.
        QVERIFY2(r.code == 0 && r.out.isEmpty(), qPrintable(r.out + r.err));
        QSettings desktop(entry, QSettings::IniFormat);
        QCOMPARE(desktop.value(QStringLiteral("Desktop Entry/Exec")).toString(), QStringLiteral("zkr-kassa"));
        QVERIFY(QFileInfo(m_usr + QStringLiteral("/bin/zkr-kassa")).isExecutable());
        const QString icon = desktop.value(QStringLiteral("Desktop Entry/Icon")).toString();
        const QString hicolor = m_usr + QStringLiteral("/share/icons/hicolor/");
        QVERIFY(QFileInfo::exists(hicolor + QStringLiteral("scalable/apps/%1.svg").arg(icon)));
        // The size fills both places of %1: 48 gives 48x48/apps/, then the icon name. The pixels
        // must match the directory.
        for (const int size : {16, 32, 48, 64, 128, 256})
            QCOMPARE(pngSize(hicolor + QStringLiteral("%1x%1/apps/%2.png").arg(size).arg(icon)), QSize(size, size));
    }

    void installedAdminFindsItsSchema()
    {
        for (const char* script : {"sqlite.sql", "postgres.sql", "mssql.sql"})
            QVERIFY(QFileInfo::exists(m_usr + QStringLiteral("/share/zkr-kassa/schema/") + QLatin1String(script)));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Dropped so that values set in a developer's shell can't influence the installed program.
        env.remove(QStringLiteral("ZKR_SOURCE_DIR"));
        env.remove(QStringLiteral("ZKR_SCHEMA_DIR"));
        const QString desk = m_dest.filePath(QStringLiteral("desk"));
        const Run r = run(m_usr + QStringLiteral("/bin/zkr-admin"), {QStringLiteral("init"), desk}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(QFileInfo::exists(desk + QStringLiteral("/zkr.sqlite")));
        // Runs after init because it checks a path inside the desk directory given to init.
        const Run check = run(m_usr + QStringLiteral("/bin/zkr-settings"), {QStringLiteral("check"), desk + QStringLiteral("/ZKR")});
        QVERIFY2(check.code == 0, qPrintable(check.err));
    }
};

// Uses QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
