// LookupBox on a list of 200,000 rows against a plain QComboBox on the same
// list model with Qt's default settings (non-editable, sized to its contents,
// keys found with findData). Prints "<measure> ratio <ours/plain>" lines, each
// the best of several runs, with the absolute times beside them. Runs on the
// offscreen platform unless another is chosen.
#include "Connection.h"
#include "DataSource.h"
#include "Dataset.h"
#include "LookupBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const int kRows = 200000;

double best(int runs, const std::function<void()>& f) {
    double b = 1e18;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        b = std::min(b, double(t.nsecsElapsed()) / 1e6);
    }
    return b;
}

void report(const char* measure, double ours, double plain) {
    std::printf("%s ratio %.3f   (ours %.1f ms, plain %.1f ms)\n", measure, ours / plain, ours, plain);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    ConnectionInfo info;
    info.database = dir.filePath(QStringLiteral("bench.sqlite"));
    QFile(info.database).open(QIODevice::WriteOnly);
    Connection conn;
    conn.open(info);
    conn.exec(QStringLiteral("CREATE TABLE student (id_student INTEGER PRIMARY KEY, s_fio VARCHAR(60))"));
    conn.exec(QStringLiteral("INSERT INTO student (id_student, s_fio) WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                             "SELECT x + 1 FROM n WHERE x < %1) SELECT x, 'Студентов Студент ' || x FROM n")
                  .arg(kRows));
    Dataset ds(&conn, QStringLiteral("ADOQ_Grid2"));
    ds.setSql(QStringLiteral("SELECT id_student, s_fio FROM student ORDER BY id_student"));
    const double openMs = best(3, [&] {
        ds.close();
        ds.open();
    });
    DataSource src(&ds);
    std::printf("rows %d, dataset open %.1f ms\n", kRows, openMs);

    // First show, including reading the list once.
    double oursShow = 1e18, plainShow = 1e18;
    for (int run = 0; run < 3; ++run) {
        {
            LookupBox box;
            QElapsedTimer t;
            t.start();
            box.setSource(&src, QStringLiteral("id_student"), QStringLiteral("s_fio"));
            box.show();
            QApplication::processEvents();
            oursShow = std::min(oursShow, double(t.nsecsElapsed()) / 1e6);
        }
        {
            LookupListModel model;
            QComboBox plain;
            QElapsedTimer t;
            t.start();
            model.setSource(&src, QStringLiteral("id_student"), QStringLiteral("s_fio"));
            plain.setModel(&model);
            plain.show();
            QApplication::processEvents();
            plainShow = std::min(plainShow, double(t.nsecsElapsed()) / 1e6);
        }
    }
    report("first show", oursShow, plainShow);

    LookupBox box;
    box.setSource(&src, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    box.show();
    LookupListModel model;
    model.setSource(&src, QStringLiteral("id_student"), QStringLiteral("s_fio"));
    QComboBox plain;
    plain.setModel(&model);
    plain.show();
    QApplication::processEvents();

    auto openClose = [](QComboBox& c) {
        c.showPopup();
        QApplication::processEvents();
        c.hidePopup();
        QApplication::processEvents();
    };
    report("open popup", best(5, [&] { openClose(box); }), best(5, [&] { openClose(plain); }));

    QVector<int> keys;
    QRandomGenerator rng(7);
    for (int i = 0; i < 200; ++i)
        keys << 1 + int(rng.bounded(kRows));
    const double oursKeys = best(3, [&] {
        for (int k : keys)
            box.setKeyValue(k);
    });
    const double plainKeys = best(3, [&] {
        for (int k : keys) {
            const int row = plain.findData(k, DataRole::Key);
            plain.setCurrentIndex(row);
            src.setCurrentRow(row);
        }
    });
    report("set key (200 keys)", oursKeys, plainKeys);

    // Typing part of a name: the contains-match filter runs over every row per key.
    box.setFocus();
    const QString typed = QStringLiteral("т 1999");
    const double typing = best(3, [&] {
        box.lineEdit()->clear();
        for (const QChar ch : typed)
            QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QApplication::processEvents();
    });
    std::printf("typing %lld characters %.1f ms (%.1f ms per key), %d offered\n", qint64(typed.size()), typing,
                typing / double(typed.size()), box.searchCompleter()->completionCount());
    return 0;
}
