/*
 * Sends one password-reset request to the tenant server and turns the answer into at most one
 * alert. The request blocks the calling thread; transport and HTTP failures are sorted out first,
 * and then the code inside the JSON answer selects the message.
 */
#include "signin/ForgetPasswordServices.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"

#include <QDebug>

namespace {

const QString kVerdict = QStringLiteral("userAccSrvRes");

// Takes the key of a localized text, not the text itself; the title is the app's name and OK is
// the one button given a caption.
void showVerdict(const char *messageKey)
{
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QString::fromLatin1(messageKey)),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), {});
}

} // namespace

void ForgetPasswordServices::getPasswordForUsername(const QString &userName)
{
    WebServices *services = WebServices::singletonInstance();
    // Each value is encoded on its own: "+", "&" or "=" in a name reach the
    // server as typed.
    const QUrl url = ServiceRequest::serviceURL(services->strForgotPasswordService(),
                                                {{QStringLiteral("username"), userName},
                                                 {QStringLiteral("tenant"), services->strTenantID()}});
    const ServiceResponseInfo info = ServiceRequest::send(ServiceRequest::makeRequest(url));

    // A verdict needs a whole answer with HTTP 200: an error page may carry
    // any body.
    const int status = ServiceRequest::httpStatus(info);
    // The order of the tests matters: the data is known to be present before isEmpty() looks into
    // it.
    if (info.error || !info.data || info.data->isEmpty() || status != 200) {
        qInfo().noquote() << QStringLiteral("Password reset: no usable answer, status %1, %2")
                                 .arg(status)
                                 .arg(ServiceRequest::errorForLog(info));
        showVerdict("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
        return;
    }
    // Text that is not a JSON object becomes an empty map here, which ends the method after the
    // log line. An object without the verdict block is not empty and still goes through the code
    // tests below.
    const QVariantMap answer = ServiceRequest::parseJSON(info.data).toMap();
    const QVariantMap verdict = answer.value(kVerdict).toMap();
    const qint64 code = ServiceCode::read(verdict.value(QStringLiteral("code")));
    // The code alone: the answer may hold a session.
    qInfo().noquote() << QStringLiteral("forgotPasswordDataDictionary=")
            + (answer.isEmpty() ? QStringLiteral("(nothing)") : QStringLiteral("code %1").arg(code));
    if (answer.isEmpty())
        return;
    // With code 200 the presence of the "userSessionData" key decides, whatever its value: with it
    // the user is told to ask the teacher, without it that an e-mail was sent.
    if (code == 200)
        showVerdict(verdict.contains(QStringLiteral("userSessionData")) ? "ID_ASK_TEACHER_FOR_PASSWORD" : "ID_EMAIL_SENT_FOR_PASSWORD");
    else if (code == 705 || code == 2020)
        showVerdict("ID_INCORRECT_USER");
    else
        showVerdict("ID_NO_INFO_RECEIVE_FROM_SERVER_MSG");
}
