#include "platform/FilePanel.h"

#include <QFileDialog>

namespace {

FilePanel *gCurrent = nullptr;

} // namespace

FilePanel &FilePanel::current()
{
    static SystemFilePanel system;
    return gCurrent ? *gCurrent : system;
}

void FilePanel::setCurrent(FilePanel *panel)
{
    gCurrent = panel;
}

QStringList SystemFilePanel::chooseFiles(bool multiple, QWidget *parent)
{
    if (multiple)
        return QFileDialog::getOpenFileNames(parent);
    const QString path = QFileDialog::getOpenFileName(parent);
    return path.isEmpty() ? QStringList() : QStringList{path};
}
