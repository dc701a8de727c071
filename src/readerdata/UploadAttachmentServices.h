#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// Uploads a reader attachment to the interactive-content player's storage
// bucket: one multipart POST to "<player domain>/api/Buckets/base/upload"
// with the bucket query, the file streamed from disk as the part "file".
//
// One object per attachment (create()); its running request keeps it alive.
// The outcome goes to the result handler on the main thread: not failed
// with the player service's answer after an HTTP 200, failed (and the
// failure alert shown) otherwise. The local copy is removed when the
// request ends, and nothing else of its folder.
class UploadAttachmentServices : public std::enable_shared_from_this<UploadAttachmentServices>
{
public:
    // failed, the service's answer (invalid when failed), the page's reply function.
    using ResultHandler = std::function<void(bool failed, const QVariant &answer, const QString &responseFunction)>;

    static constexpr int kPlayerBucketUpload = 1;

    static std::shared_ptr<UploadAttachmentServices> create(ResultHandler handler);

    // Starts an upload for each request ({"attachmentType": 1,
    // "attachmentURL": path, "responseFunction": name}); other types send
    // nothing and are never reported. Main thread.
    void manageAttachmentSyncingWithServer(const QVariantList &requests);
    void uploadAttachment(const QVariantMap &request);
    void startMultipartRequestWithURL(const QUrl &url, const QString &uploadPath);

    void requestFinished(int statusCode, const QVariant &responseObject);
    void requestFailed();

    QVariantMap attachmentInfo() const { return m_attachmentInfo; }

    // The bucket data (a JSON object) as an encoded query, each member a
    // name and its text; none when it is not a JSON object.
    static std::optional<QString> bucketQuery(const QString &bucketData);
    static QString uploadPath() { return QStringLiteral("/api/Buckets/base/upload"); }

private:
    explicit UploadAttachmentServices(ResultHandler handler);
    QString responseFunction() const;

    ResultHandler m_handler;
    QVariantMap m_attachmentInfo;
};
