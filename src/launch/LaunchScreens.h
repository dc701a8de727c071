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

// The content window of audio, video and web-type products; the screen
// that performs the segue to it hands it the launched product's file.
class ContentLaunchScreen
{
public:
    virtual ~ContentLaunchScreen() = default;
    virtual void setProductPath(const QString &path) = 0;
};
