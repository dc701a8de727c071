#pragma once

#include "server/URLSession.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QNetworkReply;

// What a task of the shared JSON session ends with. The answer is read as
// JSON: a status outside 200-299, a content type other than
// "application/json", "text/json" or "text/javascript" (an empty body without
// a content type passes), or a body that does not parse makes the task
// failed, with the response kept and no answer object. An empty body that
// passes gives no answer object and no failure.
struct SessionTaskResult
{
    std::optional<ServiceResponseInfo::Response> response;
    QVariant responseObject; // the parsed answer; invalid when none
    bool failed = false;
    QString errorDescription;

    int statusCode() const { return response ? response->statusCode : 0; }
};

// The shared session of the HTTP client (WebServices::URLSessionManager()):
// data tasks and multipart uploads whose completions run on the main queue.
// Requests run on the network thread; an upload streams its file from disk.
class JSONSession
{
public:
    using Completion = std::function<void(const SessionTaskResult &result)>;

    // One file part of a multipart/form-data body.
    struct FilePart
    {
        QString filePath;
        QString name;     // the form field
        QString fileName; // as the server is told
        QString mimeType; // empty: the type the extension names
    };

    void dataTask(const URLRequest &request, Completion completion);
    // A POST whose multipart/form-data body holds `part` alone. A file that
    // cannot be read fails the task without sending anything.
    void uploadTask(const URLRequest &request, const FilePart &part, Completion completion);

    // The answer rules above, applied to a finished transfer.
    static SessionTaskResult serialize(const ServiceResponseInfo &info);
};

// The answer of a finished reply, as URLSession reads it (network thread).
ServiceResponseInfo serviceResponseInfoOfReply(QNetworkReply *reply);
// Sends a request as URLSession does (its time-out, size cap and deadline);
// `done` runs on the network thread.
void startServiceRequest(const URLRequest &request, std::function<void(ServiceResponseInfo)> done);
