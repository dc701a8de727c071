#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// One package fetched with GET straight into a file, with progress. The body
// goes to "<destination>.part" and is renamed to `destination` only when it
// arrived whole with a status of 200 or 206, so a broken transfer never
// leaves a package that looks complete. A transfer slower than file
// transfers may run fails as a time-out does.
class PackageDownload
{
public:
    struct Result
    {
        int statusCode = 0;  // 0 when no answer came
        bool ok = false;     // status 200 or 206, whole body, file in place
        QString error;       // for the log; never holds the address's query
        qint64 bytes = 0;
    };

    // (bytes written so far, bytes expected or -1 when unknown)
    using Progress = std::function<void(qint64 written, qint64 expected)>;
    using Completion = std::function<void(const Result &result)>;

    // Starts the download and returns at once. Progress and the completion
    // run on the main thread; the completion runs exactly once. Only http
    // and https addresses are fetched. `timeoutMs` bounds silence on the
    // connection, not the whole transfer.
    static void start(const QUrl &url, const QString &destination, Progress progress, Completion completion,
                      int timeoutMs = 60000);
    // The same, waiting for the result on the calling thread (neither the
    // main thread nor the network thread).
    static Result fetch(const QUrl &url, const QString &destination, int timeoutMs = 60000);
};
