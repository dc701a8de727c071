#include "platform/FilePanel.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QPointer>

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
    dialog->setNameFilter(patterns.join(u' '));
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

QString FilePanel::chooseFileAndWait(QWidget *parent)
{
    struct Answer
    {
        bool given = false;
        QString path;
        QPointer<QEventLoop> loop;
    };
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    current().beginSheet(parent, {}, [answer](const QString &path) {
        answer->given = true;
        answer->path = path;
        if (answer->loop)
            answer->loop->quit();
    });
    if (!answer->given)
        loop.exec();
    return answer->path;
}
