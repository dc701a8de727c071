#pragma once

#include "account/CaptureManagerDelegate.h"
#include "reader/ReaderReplies.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The reader window's side of the page's "zenthoAttachment": the media
// chooser picks one file, which (at most 10 MB) is copied into the user's
// attachment folder as "COLLAB-<product>_<user>_<yyMMdd_HHmmss>.<ext>" and
// uploaded to the player service under the loader; the page function the
// request named gets the service's answer, or the failure reply. Main
// thread.
class ReaderAttachments : public QObject, public CaptureManagerDelegate
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxAttachmentBytes = 10485760;
    static constexpr int kMaxAttachmentMegabytes = 10;

    explicit ReaderAttachments(PageReplyFactory replies, QObject *parent = nullptr);

    // Offline: the network-error alert, and nothing else. Otherwise the
    // chooser opens from the main queue.
    void openAttachmentsPanelForZenthoWithData(const QVariantMap &request);
    void captureManagerToCollaborationAttach(const QString &path, const QString &responseFunction) override;
    void sendInfoToOrillaAfterCollaborationAttachmentWith(bool failed, const QVariant &answer, const QString &responseFunction);
    void sendInfoAfterAttachmentUploadToOrillaWithJSON(const QString &json, const QString &responseFunction);

    // "User_Data/<user>"; empty when the user name is not a safe name.
    static QString attachmentFolder();

private:
    PageReplyFactory m_replies;
};
