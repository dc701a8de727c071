#pragma once

#include <QString>

// What a screen sets on the content window (scene
// "MiscProductLaunchViewController") between making it by a segue and
// presenting it; the content window implements it beside its ViewController
// base.
class ContentWindowScreen
{
public:
    virtual ~ContentWindowScreen() = default;
    // The file the window opens.
    virtual void setProductPath(const QString &productPath) = 0;
};
