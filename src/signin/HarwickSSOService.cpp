/*
 * Asks the configuration endpoint about one user name and boils the outcome down to a single reply
 * map. Sending and evaluation are separate steps: both paths of the sender end in
 * manageResponseData(), which derives a code from status and body, checks the addresses of a
 * positive answer and then calls the block.
 */
#include "signin/HarwickSSOService.h"

#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "signin/SingleSignOn.h"

#include <QDebug>

namespace {

const QString kCode = QStringLiteral("Code");

// The reply of a user who signs in through Harwick must name where to go:
// a login page and a redirect prefix, both http(s) addresses.
bool namesUsableAddresses(const QVariantMap &reply)
{
    return SingleSignOn::isWebAddress(reply.value(QStringLiteral("redirectUrl")).toString())
        && SingleSignOn::isWebAddress(reply.value(QStringLiteral("redirectUri")).toString());
}

} // namespace

void HarwickSSOService::isUserExistsInSystem(const QString &userName, const Block &block)
{
    const QString endpoint = WebServices::configurationEndpointURL();
    if (endpoint.isEmpty()) {
        qWarning() << "Harwick user check: no configuration endpoint is set";
        // An empty info takes the same route as a real answer, so the block is called on this path
        // too.
        manageResponseData(ServiceResponseInfo(), block);
        return;
    }
    const URLRequest request = ServiceRequest::makeRequest(ServiceRequest::serviceURL(
        endpoint + servicePath(), {{QStringLiteral("username"), userName}, {QStringLiteral("isDevice"), QStringLiteral("true")}}));
    const ServiceResponseInfo info = ServiceRequest::send(request);
    qInfo().noquote() << QStringLiteral("Harwick user check answer: status %1%2")
                             .arg(ServiceRequest::httpStatus(info))
                             .arg(info.error ? QStringLiteral(", ") + ServiceRequest::errorForLog(info) : QString());
    manageResponseData(info, block);
}

void HarwickSSOService::manageResponseData(const ServiceResponseInfo &info, const Block &block)
{
    qint64 code = ServiceCode::NoResponse;
    QVariantMap reply;
    const int status = ServiceRequest::httpStatus(info);
    if (info.response && status == 200) {
        const QVariant parsed = ServiceRequest::parseJSON(info.data);
        // Tested ahead of the parse result, so that a missing body is reported as 104 and not as
        // 107.
        if (!info.data || info.data->isEmpty() || info.error) {
            code = ServiceCode::EmptyBody;
        } else if (!parsed.isValid()) {
            code = ServiceCode::NotJson;
        } else if (parsed.typeId() != QMetaType::QVariantMap || !parsed.toMap().contains(kCode)) {
            code = ServiceCode::NoObjectOrCode;
        } else {
            reply = parsed.toMap();
            code = ServiceCode::read(reply.value(kCode));
        }
    } else if (info.response) {
        // A 404, for example, reaches the block as "Code" "404".
        code = status;
    }
    // Changing the code here also keeps the unusable reply from the block, which then gets just
    // "Code" "103".
    if (code == 1 && !namesUsableAddresses(reply)) {
        qWarning() << "Harwick user check: the reply names no usable login page or redirect address";
        code = ServiceCode::NoObjectOrCode;
    }
    if (!block)
        return;
    // Both codes pass the reply on whole. The login window opens its web window for 1 and shows
    // the unknown-user alert for the rest, 2 included.
    if (code == 1 || code == 2)
        block(reply);
    else
        block({{kCode, QString::number(code)}});
}
