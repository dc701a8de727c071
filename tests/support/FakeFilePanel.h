#pragma once

#include "platform/FilePanel.h"

// Answers the open panel as the test says (no paths: cancelled) and counts
// the requests. Installs itself while it lives. Main thread.
class FakeFilePanel : public FilePanel
{
public:
    FakeFilePanel() { FilePanel::setCurrent(this); }
    ~FakeFilePanel() override { FilePanel::setCurrent(nullptr); }

    QStringList chooseFiles(bool multiple, QWidget *) override
    {
        ++asked;
        askedForSeveral = multiple;
        return answer;
    }

    QStringList answer;
    int asked = 0;
    bool askedForSeveral = false;
};
