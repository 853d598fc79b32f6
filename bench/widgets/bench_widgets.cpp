// LookupBox on a list of 200,000 rows against a plain QComboBox set up for a
// long list the way a careful Qt programmer would: editable, no insert,
// sized by a minimum contents length instead of measuring every item,
// uniform item sizes in its list, its texts read once from the dataset into a
// QStringListModel, keys found through a hash of key to row, and a
// contains-match completer (popup, case-insensitive, unsorted model) for
// typing. Both read the same dataset.
//
// Prints "<measure> ratio <ours/plain>" lines with the absolute times beside
// them; every figure is the median of 7 runs taken in turns (ours, plain,
// plain, ours, ...). Runs on the offscreen platform unless another is chosen.
#include "BenchTiming.h"
#include "Connection.h"
#include "DataSource.h"
#include "Dataset.h"
#include "LookupBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QListView>
#include <QRandomGenerator>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

const int kRows = 200000;
const int kRuns = 7;

using bench::Medians;

Medians interleaved(const std::function<void()>& ours, const std::function<void()>& plain,
                    const std::function<void(bool)>& before = {}) {
    return bench::interleaved(kRuns, ours, plain, before);
}

void report(const char* measure, const Medians& m) {
    std::printf("%s ratio %.3f   (ours %.1f ms, plain %.1f ms)\n", measure, m.ours / m.bare, m.ours, m.bare);
    std::fflush(stdout);
}

// The plain combo for a long list: the texts read from the dataset once
// into a QStringListModel, a hash of key to row beside it.
struct PlainBox {
    QStringListModel model;
    QComboBox box;
    QHash<qint64, int> rowOfKey;

    void setUp(Dataset& ds) {
        box.setEditable(true);
        box.setInsertPolicy(QComboBox::NoInsert);
        box.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box.setMinimumContentsLength(12);
        if (auto* lv = qobject_cast<QListView*>(box.view()))
            lv->setUniformItemSizes(true);
        const int n = ds.recordCount();
        const int key = ds.fieldByName(QStringLiteral("id_student")).index();
        const int text = ds.fieldByName(QStringLiteral("s_fio")).index();
        QStringList texts;
        texts.reserve(n);
        rowOfKey.reserve(n);
        for (int r = 0; r < n; ++r) {
            texts << ds.valueAt(r, text).toString();
            rowOfKey.insert(ds.valueAt(r, key).toLongLong(), r);
        }
        model.setStringList(texts);
        box.setModel(&model);
        auto* c = new QCompleter(&model, &box);
        c->setCompletionMode(QCompleter::PopupCompletion);
        c->setFilterMode(Qt::MatchContains);
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setModelSorting(QCompleter::UnsortedModel);
        c->setCompletionRole(Qt::DisplayRole);
        box.setCompleter(c);
        if (auto* lv = qobject_cast<QListView*>(c->popup()))
            lv->setUniformItemSizes(true);
    }
};

void typeInto(QComboBox& box, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, &box, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QApplication::processEvents();
}

void clearTyping(QComboBox& box) {
    box.completer()->popup()->hide();
    box.lineEdit()->clear();
    QApplication::processEvents();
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
    ds.open();
    DataSource src(&ds);
    std::printf("rows %d; plain: editable QComboBox on a QStringListModel, minimum contents length, uniform "
                "item sizes, hash of keys, contains-completer\n",
                kRows);

    // First show, including reading the list once: the texts and keys of
    // ours (its list's cache, dropped before each run so that no run finds it
    // made), the plain box's texts and hash of keys.
    std::unique_ptr<LookupBox> oursBox;
    std::unique_ptr<PlainBox> plainBox;
    report("first show", interleaved(
                             [&] {
                                 oursBox = std::make_unique<LookupBox>();
                                 oursBox->setSource(&src, QStringLiteral("id_student"), QStringLiteral("s_fio"));
                                 oursBox->listModel()->rowOfKey(oursBox->listModel()->keyAt(0));
                                 oursBox->show();
                                 QApplication::processEvents();
                             },
                             [&] {
                                 plainBox = std::make_unique<PlainBox>();
                                 plainBox->setUp(ds);
                                 plainBox->box.show();
                                 QApplication::processEvents();
                             },
                             [&](bool ours) {
                                 if (ours) {
                                     oursBox.reset();
                                     qDeleteAll(src.findChildren<LookupListCache*>(QString(), Qt::FindDirectChildrenOnly));
                                 } else {
                                     plainBox.reset();
                                 }
                             }));
    LookupBox& box = *oursBox;
    QComboBox& plain = plainBox->box;
    box.show();
    plain.show();
    QApplication::processEvents();

    auto openClose = [](QComboBox& c) {
        c.showPopup();
        QApplication::processEvents();
        c.hidePopup();
        QApplication::processEvents();
    };
    report("open popup", interleaved([&] { openClose(box); }, [&] { openClose(plain); }));

    QVector<int> keys;
    QRandomGenerator rng(7);
    for (int i = 0; i < 200; ++i)
        keys << 1 + int(rng.bounded(kRows));
    report("set key (200 keys)", interleaved(
                                     [&] {
                                         for (int k : keys)
                                             box.setKeyValue(k);
                                     },
                                     [&] {
                                         for (int k : keys) {
                                             const int row = plainBox->rowOfKey.value(k, -1);
                                             plain.setCurrentIndex(row);
                                             src.setCurrentRow(row);
                                         }
                                     }));

    // Typing part of a name: each key filters every row by contains().
    const QString typed = QStringLiteral("т 1999");
    box.setKeyValue(QVariant());
    plain.setCurrentIndex(-1);
    const Medians typing = interleaved(
        [&] {
            box.setFocus();
            typeInto(box, typed);
        },
        [&] {
            plain.setFocus();
            typeInto(plain, typed);
        },
        [&](bool ours) { clearTyping(ours ? static_cast<QComboBox&>(box) : plain); });
    report(qPrintable(QStringLiteral("typing \"%1\" (%2 keys)").arg(typed).arg(typed.size())), typing);
    std::printf("typing offered: ours %d, plain %d\n", box.searchCompleter()->completionCount(),
                plain.completer()->completionCount());
    return 0;
}
