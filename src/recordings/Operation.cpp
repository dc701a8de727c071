#include "recordings/Operation.h"

#include "server/ServiceRequest.h"

namespace recordings {

std::optional<ServiceResponseInfo::Response> OperationResponse::httpResponse() const
{
    const QVariant value = response.value(kOperationResponseKey);
    if (!value.canConvert<ServiceResponseInfo::Response>())
        return std::nullopt;
    return value.value<ServiceResponseInfo::Response>();
}

int OperationResponse::statusCode() const
{
    const auto http = httpResponse();
    return http ? http->statusCode : 0;
}

std::optional<ServiceResponseInfo::Error> OperationResponse::error() const
{
    const QVariant value = response.value(kOperationErrorKey);
    if (!value.canConvert<ServiceResponseInfo::Error>())
        return std::nullopt;
    return value.value<ServiceResponseInfo::Error>();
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
