/*
 * Presents one transfer as a QNetworkReply: the transfer's callbacks become Qt signals and
 * attributes, and the body is read straight from the transfer's buffer. The callbacks come while
 * curl is not running, so a connected slot may abort or delete the reply. For that reason a step
 * that follows an emit first asks a QPointer whether the object still exists.
 */
#include "net/CurlReply.h"

#include <QPointer>

// The transfer starts while this constructor still runs; it only stores the client pointer then,
// and its first callback comes from a later deliver().
CurlReply::CurlReply(QNetworkAccessManager *manager, CurlMulti *multi, QNetworkAccessManager::Operation op,
                     const QNetworkRequest &request, QIODevice *outgoing)
    : QNetworkReply(manager)
    , m_transfer(multi, manager, this, verbOf(op, request), request, outgoing, QByteArray(), outgoing != nullptr)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(op);
    // Unbuffered, so that unread bytes stay in the transfer, which holds them against the read
    // buffer size.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

CurlReply::~CurlReply() = default;

QByteArray CurlReply::verbOf(QNetworkAccessManager::Operation op, const QNetworkRequest &request)
{
    switch (op) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    default:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
}

void CurlReply::transferSent()
{
    emit requestSent();
}

void CurlReply::transferUploaded(qint64 sent, qint64 total)
{
    emit uploadProgress(sent, total);
}

void CurlReply::transferMetaData(bool announce)
{
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_transfer.status());
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, m_transfer.reason());
    const auto headers = m_transfer.joinedHeaders();
    // joinedHeaders() gives each name once, as setRawHeader() replaces an earlier value of the
    // same name.
    for (const auto &[name, value] : headers)
        setRawHeader(name, value);
    if (m_transfer.isRedirect())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, m_transfer.redirectTarget());
    if (announce)
        emit metaDataChanged();
}

void CurlReply::transferData()
{
    QPointer<CurlReply> self(this);
    emit readyRead();
    if (!self || isFinished())
        return;
    emit downloadProgress(m_transfer.received(), m_transfer.expectedLength());
}

void CurlReply::transferRedirected(const QUrl &target)
{
    QPointer<CurlReply> self(this);
    emit redirected(target);
    if (self && !isFinished())
        setUrl(target);
}

void CurlReply::transferFinished()
{
    if (isFinished())
        return;
    // Closed before the signals, so their slots find an aborted reply unreadable.
    if (m_transfer.wasAborted())
        QNetworkReply::close();
    QPointer<CurlReply> self(this);
    const NetworkError error = m_transfer.error();
    if (error != NoError) {
        setError(error, m_transfer.errorString());
        emit errorOccurred(error);
        if (!self)
            return;
    }
    // Set before the signals: a slot that reads to the end then gets -1 from readData(), not the 0
    // that means more may come.
    setFinished(true);
    emit readChannelFinished();
    if (!self)
        return;
    emit finished();
}

void CurlReply::abort()
{
    m_transfer.abort();
}

void CurlReply::close()
{
    if (!isFinished())
        abort();
    QNetworkReply::close();
}

void CurlReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    m_transfer.setReadBufferSize(size);
}

qint64 CurlReply::bytesAvailable() const
{
    return QNetworkReply::bytesAvailable() + m_transfer.available();
}

qint64 CurlReply::readData(char *data, qint64 maxSize)
{
    if (m_transfer.available() <= 0)
        return isFinished() ? -1 : 0;
    return m_transfer.read(data, maxSize);
}
