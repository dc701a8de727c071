#pragma once

#include "net/CurlTransfer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

class CurlMulti;

// Qt's reply API over one CurlTransfer: its signals, attributes, headers and
// errors as Qt's own client gives them, for callers that want a reply
// (downloads, uploads, themes, recordings). The transfer keeps every rule.
class CurlReply : public QNetworkReply, private CurlTransfer::Client
{
public:
    CurlReply(QNetworkAccessManager *manager, CurlMulti *multi, QNetworkAccessManager::Operation op, const QNetworkRequest &request,
              QIODevice *outgoing);
    ~CurlReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    static QByteArray verbOf(QNetworkAccessManager::Operation op, const QNetworkRequest &request);

    void transferSent() override;
    void transferUploaded(qint64 sent, qint64 total) override;
    void transferMetaData(bool announce) override;
    void transferData() override;
    void transferRedirected(const QUrl &target) override;
    void transferFinished() override;

    CurlTransfer m_transfer;
};
