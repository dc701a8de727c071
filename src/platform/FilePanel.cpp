/*
 * Asks the user for one existing file and hands back its path, through a callback or by blocking
 * in a local event loop. Requests go to current(), which is the installed panel or else the
 * QFileDialog one. chooseFileAndWait() is built on beginSheet(), so it works with whichever panel
 * is current. extensionsAccepted() turns a web page's entries into plain extensions without dots,
 * the form that beginSheet() and startFolder() take.
 */
#include "platform/FilePanel.h"

#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

namespace {

FilePanel *gInstalled = nullptr;

} // namespace

FilePanel &FilePanel::current()
{
    static SystemFilePanel system;
    return gInstalled ? *gInstalled : system;
}

void FilePanel::setCurrent(FilePanel *panel)
{
    gInstalled = panel;
}

void SystemFilePanel::beginSheet(QWidget *parent, const QStringList &allowedExtensions, std::function<void(const QString &)> done)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setOption(QFileDialog::ReadOnly); // no "new folder"
    QStringList patterns;
    for (const QString &extension : allowedExtensions)
        patterns << QStringLiteral("*.") + extension;
    if (!patterns.isEmpty())
        dialog->setNameFilter(patterns.join(u' '));
    dialog->setDirectory(startFolder(allowedExtensions));
    // Shared, because the handler has to change a value that outlasts one call; it keeps `done` to
    // a single run even if finished is emitted again.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int result) {
        if (*answered)
            return;
        *answered = true;
        const QStringList files = dialog->selectedFiles();
        if (done)
            done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}

QString SystemFilePanel::startFolder(const QStringList &allowedExtensions)
{
    const QMimeDatabase types;
    // std::all_of is true for an empty list, so the isEmpty() test is what sends a request without
    // a filter to the home folder. Only the made-up name "a.<extension>" is looked up, no file is
    // opened: png and jpg give the pictures folder, png and pdf the home folder.
    const bool pictures = !allowedExtensions.isEmpty() && std::all_of(allowedExtensions.cbegin(), allowedExtensions.cend(), [&](const QString &extension) {
        const QList<QMimeType> named = types.mimeTypesForFileName(QStringLiteral("a.") + extension);
        return std::any_of(named.cbegin(), named.cend(), [](const QMimeType &type) { return type.name().startsWith(QLatin1String("image/")); });
    });
    const QString picturesFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures && !picturesFolder.isEmpty() && QFileInfo(picturesFolder).isDir())
        return picturesFolder;
    return QDir::homePath();
}

QStringList FilePanel::extensionsAccepted(const QStringList &accepted)
{
    const QMimeDatabase types;
    QStringList extensions;
    for (const QString &entry : accepted) {
        const QString name = entry.trimmed().toLower();
        if (name.startsWith(u'.') && name.size() > 1) {
            extensions << name.mid(1);
        } else if (name.endsWith(QLatin1String("/*"))) {
            const QString group = name.chopped(1);
            const QList<QMimeType> all = types.allMimeTypes();
            for (const QMimeType &type : all) {
                if (type.name().startsWith(group))
                    extensions << type.suffixes();
            }
        } else if (const QMimeType type = types.mimeTypeForName(name); type.isValid() && !type.suffixes().isEmpty()) {
            extensions << type.suffixes();
        } else {
            return {};
        }
    }
    extensions.removeDuplicates();
    return extensions;
}

QString FilePanel::chooseFileAndWait(QWidget *parent, const QStringList &allowedExtensions)
{
    struct Answer
    {
        bool given = false;
        QString path;
        QPointer<QEventLoop> loop;
    };
    // Shared with the callback, which may still run after this function has returned; the QPointer
    // is null by then, so the ended loop is not touched.
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    current().beginSheet(parent, allowedExtensions, [answer](const QString &path) {
        answer->given = true;
        answer->path = path;
        if (answer->loop)
            answer->loop->quit();
    });
    // A panel may answer inside beginSheet(). Its quit() would then come before exec() and have no
    // effect, and the loop would wait for an answer already given.
    if (!answer->given)
        loop.exec();
    return answer->path;
}
