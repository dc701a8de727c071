#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The open panel a page's file field shows. Tests replace the system's panel
// with setCurrent() and answer it themselves.
class FilePanel
{
public:
    virtual ~FilePanel() = default;

    // Runs the panel modally over `parent` for files (no folders): one file,
    // or several when `multiple`. The chosen paths; none when cancelled.
    virtual QStringList chooseFiles(bool multiple, QWidget *parent) = 0;

    static FilePanel &current();
    // nullptr restores the system's. The caller keeps ownership.
    static void setCurrent(FilePanel *panel);
};

class SystemFilePanel : public FilePanel
{
public:
    QStringList chooseFiles(bool multiple, QWidget *parent) override;
};
