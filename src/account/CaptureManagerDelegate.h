#pragma once

#include <QImage>
#include <QString>

// What the picture and file chooser (BrowseMedia_VC) hands to whoever asked.
// Every method is optional: the defaults drop what they are given. An
// implementer that is a QObject is forgotten by the chooser when it goes.
class CaptureManagerDelegate
{
public:
    virtual ~CaptureManagerDelegate() = default;

    // The cropped picture (main thread).
    virtual void captureManagerToCaptureImage(const QImage &image) { Q_UNUSED(image); }
    // A still capture that delivered no picture.
    virtual void captureManagerdidFailWithError(const QString &error) { Q_UNUSED(error); }
    // Full paths of files chosen in the open panel of each kind.
    virtual void captureManagerToCaptureVideo(const QString &path) { Q_UNUSED(path); }
    virtual void captureManagerToCaptureAudio(const QString &path) { Q_UNUSED(path); }
    virtual void captureManagerToAttachDoc(const QString &path) { Q_UNUSED(path); }
    // A reader attachment and the page's reply function name.
    virtual void captureManagerToCollaborationAttach(const QString &path, const QString &responseFunction)
    {
        Q_UNUSED(path);
        Q_UNUSED(responseFunction);
    }
    // A file of attachment source 1 or 2 with its kind ("image", "video",
    // "audio" or "doc"). Answers whether it took the file; one that does not
    // leaves the file to the kind's usual hand-off.
    virtual bool captureManagerToVesmorAttach(const QString &path, const QString &responseFunction,
                                              const QString &attachmentType, quint64 attachmentSource)
    {
        Q_UNUSED(path);
        Q_UNUSED(responseFunction);
        Q_UNUSED(attachmentType);
        Q_UNUSED(attachmentSource);
        return false;
    }
};
