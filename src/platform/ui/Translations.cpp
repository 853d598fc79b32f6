#include "Translations.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QTreeView>

namespace {

// Qt's file list writes its sizes and dates in the system's locale and
// names file types in English (its translations lack them); the cashier
// reads them in Russian whatever the computer is set to.
class RussianFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        const QLocale ru(QLocale::Russian, QLocale::Russia);
        switch (index.column()) {
        case 1:
            return info.isDir() ? QString() : ru.formattedDataSize(info.size());
        case 2:
            if (info.isDir())
                return QStringLiteral("Папка");
            return info.suffix().isEmpty() ? QStringLiteral("Файл")
                                           : QStringLiteral("Файл ") + info.suffix().toUpper();
        default:
            return ru.toString(info.lastModified(), QStringLiteral("dd.MM.yyyy HH:mm"));
        }
    }
};

// Gives every file dialog of the program (ours, the print dialog's, the
// cash book's) the Russian columns before it is first shown.
class FileDialogFixer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            auto* dialog = qobject_cast<QFileDialog*>(watched);
            if (dialog && !dialog->proxyModel())
                dialog->setProxyModel(new RussianFileColumns(dialog));
        } else if (event->type() == QEvent::Show) {
            // The whole date, not "04.01.2…7".
            auto* dialog = qobject_cast<QFileDialog*>(watched);
            auto* list = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            if (list && list->header()->count() > 3) {
                const int wanted = list->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + 16;
                if (list->header()->sectionSize(3) < wanted)
                    list->header()->resizeSection(3, wanted);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

bool installRussianTranslations()
{
    static QTranslator* translator = nullptr;
    if (translator)
        return true;
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    if (QCoreApplication::instance()->inherits("QApplication")) {
        // A desktop's own dialogs speak the desktop's language; Qt's speak ours.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QCoreApplication::instance()->installEventFilter(new FileDialogFixer(QCoreApplication::instance()));
    }
    return true;
}
