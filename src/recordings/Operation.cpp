/*
 * Gives typed access to the result map of a finished transfer. An absent key yields an empty
 * optional, status 0 or an invalid QVariant, so callers need no key checks.
 */
#include "recordings/Operation.h"

#include "server/ServiceRequest.h"

namespace recordings {

namespace {

template <typename T>
std::optional<T> valueOf(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    // An absent key gives an invalid QVariant, which converts to nothing, so it ends here just as
    // a value of another type does.
    if (!value.canConvert<T>())
        return std::nullopt;
    return value.value<T>();
}

} // namespace

std::optional<ServiceResponseInfo::Response> OperationResponse::httpResponse() const
{
    return valueOf<ServiceResponseInfo::Response>(response, kOperationResponseKey);
}

int OperationResponse::statusCode() const
{
    const auto http = httpResponse();
    return http ? http->statusCode : 0;
}

std::optional<ServiceResponseInfo::Error> OperationResponse::error() const
{
    return valueOf<ServiceResponseInfo::Error>(response, kOperationErrorKey);
}

QVariant OperationResponse::responseObject() const
{
    return response.value(kOperationResponseObjectKey);
}

QString OperationResponse::errorForLog() const
{
    ServiceResponseInfo info;
    info.error = error();
    return ServiceRequest::errorForLog(info);
}

} // namespace recordings
