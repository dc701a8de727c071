#pragma once

#include <QString>
#include <QUrl>

// What the launch asks of the windows it opens. The reader window
// implements it beside its ViewController base; the launch makes the window
// from the main storyboard and never includes its header.
class ReaderLaunchScreen
{
public:
    virtual ~ReaderLaunchScreen() = default;
    // The engine page with the book's launch parameters, loaded when shown.
    virtual void setOrillaLaunchURL(const QUrl &url) = 0;
};

// The content window (audio, video and web-type products). The screens that
// perform its segues set the path from the shelf's launchedProductPath in
// their segue preparation; a window left without one reads it there itself.
class ContentWindowScreen
{
public:
    virtual ~ContentWindowScreen() = default;
    virtual void setProductPath(const QString &path) = 0;
};
