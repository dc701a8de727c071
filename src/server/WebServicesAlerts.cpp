// The response check and the service error alerts of WebServices.
#include "server/WebServices.h"

#include "app/Language.h"
#include "app/LoaderOverlay.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "server/URLSession.h"
#include "util/DispatchQueue.h"
#include "util/Hook.h"
#include "app/Utility.h"

#include <QVariantList>

#include <mutex>

namespace {

// Fills the placeholders of a localised text in order: "%@" (a text) and
// "%d", "%ld", "%lld" (an integer); "%%" is a percent sign. A text with fewer
// placeholders than values ignores the rest; one with more leaves them blank.
QString formatted(const QString &format, const QVariantList &values)
{
    QString out;
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const QStringView rest = QStringView(format).mid(i + 1);
        int length = 0;
        if (rest.startsWith(u'%')) {
            out += u'%';
            i += 1;
            continue;
        }
        if (rest.startsWith(u'@') || rest.startsWith(u'd'))
            length = 1;
        else if (rest.startsWith(u"ld"))
            length = 2;
        else if (rest.startsWith(u"lld"))
            length = 3;
        if (length == 0) {
            out += c;
            continue;
        }
        if (next < values.size())
            out += values.at(next).toString();
        ++next;
        i += length;
    }
    return out;
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

void showAlert(const QString &message)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), message, text("ID_ALERT_BUTTON_TITLE_OK"),
                          QString(), nullptr);
}

QString codeWithNoInformation(ServiceResponseCode code)
{
    return QStringLiteral("COD %1: ").arg(code) + text("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
}

// The codes that have a text of their own.
QString messageForCode(ServiceResponseCode code, const QString &serverURL)
{
    switch (code) {
    case 117:
        return text("ID_PUBLISHER_TYP_USER_MSG");
    case 304:
        return text("ID_ERROR_CODE_304");
    case 403:
        return formatted(text("ID_ERROR_CODE_403"), {TavrixManager::singletonInstance()->strAppName(), serverURL});
    case 405:
        return text("ID_ERROR_CODE_405");
    case 3001:
        return text("ID_ERROR_CODE_3001");
    case 3003:
        return text("ID_ERROR_CODE_3003");
    case 3004:
        return text("ID_ERROR_CODE_3004");
    case 3005:
        return text("ID_ERROR_CODE_3005");
    case 3503:
        return text("ID_ERROR_CODE_3503");
    case 3505:
        return text("ID_ERROR_CODE_3505");
    case 3507:
        return text("ID_ERROR_CODE_3507");
    case 10000:
        return text("ID_ERROR_CODE_10000");
    default:
        return codeWithNoInformation(code);
    }
}

// The alert of a failed request; one that got no answer at all says why
// instead of a code: the network, the network library or the school's
// server.
void showAlertFor(ServiceResponseCode code, const QString &message)
{
    if (code == ServiceCode::NoResponse)
        TXAlert::showNoAnswerMessage();
    else
        showAlert(message);
}

Hook<QString(const QString &)> gProductTitleLookup("WebServices product title lookup");

} // namespace

ServiceResponseCode WebServices::checkServiceResponseValidityWithInformation(const ServiceResponseInfo &info) const
{
    return checkServiceResponseValidity(info);
}

bool WebServices::displayMessageForErrorCode(ServiceResponseCode code, QObject *)
{
    // The sign-in that met a changed tenant configuration stops without a
    // word: a new sign-in is already under way.
    if (code == ServiceCode::TenantConfigurationChanged)
        return false;
    DispatchQueue::main().async([this, code] {
        if (!Utility::checkInternetConnectivity())
            TXAlert::showNetworkErrorMessage();
        else
            showAlertFor(code, messageForCode(code, strServerURL()));
        LoaderOverlay::stop();
    });
    return false;
}

void WebServices::displayServicesMessageWithErrorCode(ServiceResponseCode code)
{
    DispatchQueue::main().async([code] { showAlertFor(code, codeWithNoInformation(code)); });
}

void WebServices::displayMessage(const QString &message, ServiceResponseCode code)
{
    DispatchQueue::main().async([message, code] { showAlertFor(code, QStringLiteral("COD %1: %2").arg(code).arg(message)); });
}

bool WebServices::displayMessageForErrorCode(ServiceResponseCode code, const QString &productID, QObject *)
{
    QString title = gProductTitleLookup(productID);
    if (title.isEmpty())
        title = productID;
    const QString message = code == 204 ? formatted(text("ID_PRODUCT_DOWNLOAD_ERROR_204"), {title})
                                        : formatted(text("ID_PRODUCT_DOWNLOAD_ERROR_UNKNOWN"), {code, title});
    DispatchQueue::main().async([message, code] { showAlertFor(code, message); });
    return true;
}

void WebServices::displayServicesErrorMessage(ServiceResponseCode code)
{
    DispatchQueue::main().async([code] { showAlertFor(code, text("ID_SERVICE_ERROR")); });
}

void WebServices::setProductTitleLookup(std::function<QString(const QString &)> lookup)
{
    gProductTitleLookup.set(std::move(lookup));
}
