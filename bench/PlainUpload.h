#pragma once

// The reference of the upload benchmarks: a plain Qt client posting one file
// as a multipart form streamed from the file, and the resident size's rise
// while an upload runs.

#include "BenchSupport.h"

#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace bench {

// The answer's JSON object; empty when the upload failed.
inline QVariantMap plainUpload(QNetworkAccessManager &manager, const QUrl &url, const QString &path, const QByteArray &partName,
                               const QByteArray &fileName)
{
    auto *file = new QFile(path);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return {};
    }
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + partName + "\"; filename=\"" + fileName + "\"");
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBodyDevice(file);
    file->setParent(form);
    form->append(part);
    QNetworkReply *reply = manager.post(QNetworkRequest(url), form);
    form->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QVariantMap answer =
        reply->error() == QNetworkReply::NoError ? QJsonDocument::fromJson(reply->readAll()).toVariant().toMap() : QVariantMap();
    delete reply;
    return answer;
}

// The rise of the resident size over its value at the start while `work`
// runs, in MB, sampled every 5 ms on a thread of its own.
inline double residentRiseDuring(const std::function<void()> &work)
{
    const double baseline = statusMegabytes("VmRSS:");
    std::atomic<double> peak{baseline};
    std::atomic<bool> stop{false};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), statusMegabytes("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    stop = true;
    sampler.join();
    peak = std::max(peak.load(), statusMegabytes("VmRSS:"));
    return std::max(0.0, peak - baseline);
}

} // namespace bench
