// The engine update of ReaderWebServices: the check, the question to the
// user, the download and the install.
#include "readerdata/ReaderWebServices.h"

#include "addons/PackageDownload.h"
#include "addons/PlayerSupport.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "app/TXAlert.h"
#include "productdb/DatabaseConnect.h"
#include "productdb/TextForm.h"
#include "readerdata/ReaderEngine.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"
#include "util/DateAndTimeSettings.h"
#include "util/DispatchQueue.h"
#include "util/RecordHelpers.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>

#include <memory>

namespace {

TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

QString text(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

// The unpacking message comes from the application's own table, in the
// language the system chose.
QString unpackingText()
{
    return DateAndTimeSettings::mainLocalizedString(QStringLiteral("ID_READER_UNZIP_MESSAGE"));
}

QString addressForLog(const QUrl &url)
{
    // Query, user info and fragment can carry credentials, so only the scheme, host, port and path
    // reach the log.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

bool hasJsonContentType(const ServiceResponseInfo &info)
{
    if (!info.response)
        return false;
    // Parameters and letter case do not count: "Application/JSON; charset=utf-8" is compared as
    // "application/json".
    const QByteArray type = info.response->header("Content-Type").split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type == "text/javascript";
}

// The check is over: the loaders go, then the caller hears of it.
void endCheck(const ReaderWebServices::Completion &completion)
{
    // The completion comes after the loaders are gone, so a caller that refreshes the screen does
    // so without them.
    PlayerSupport::stopLoader();
    if (completion)
        completion(false);
}

} // namespace

QVariantMap ReaderWebServices::prepareServiceParamToUpdateReader(const QString &readerName, const QString &readerVersion)
{
    // The installed version goes as a single-precision number would print.
    const float installed = float(ReaderEngine::versionNumber(readerVersion).value_or(0.0));
    // A version of "52.9" is sent as "52.90", and a text that does not begin with a number as
    // "0.00".
    const QVariantMap argument{
        {QStringLiteral("readerVersion"), ReaderEngine::twoDecimals(double(installed))},
        {QStringLiteral("deviceVersion"), store()->strDeviceType()},
        {QStringLiteral("readerType"), readerName},
        {QStringLiteral("tenant"), WebServices::singletonInstance()->strTenantID()},
        {QStringLiteral("version"), QStringLiteral("1")},
    };
    return {{QStringLiteral("downloadSrvArg"), argument}};
}

QString ReaderWebServices::downloadPercentage(qint64 written, qint64 expected)
{
    // Without a length there is no percentage to show.
    if (expected <= 0)
        return QString();
    // The cast cuts off the fraction, so 999 of 1000 bytes show "99". A float holds about seven
    // digits, however: 999999999 of 1000000000 already gives "100", so the text alone does not
    // prove that the last byte has arrived.
    return QString::number(int(float(written) / float(expected) * 100.0f));
}

QUrl ReaderWebServices::packageURL(const QString &strReaderPath)
{
    // Tolerant parsing escapes blanks and stray "%" but keeps valid escapes,
    // so an address that already carries them is not escaped twice.
    const QUrl url(strReaderPath.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    // A relative path, another scheme or a missing host all become the empty address, which is
    // what startInstall() tests for.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return url;
}

void ReaderWebServices::getUpdatedReaderService(const QString &readerName, bool existingData, Completion completion)
{
    setIsExistingDataUpdate(existingData);
    // The version comes from the product database, not from the settings. With nothing recorded
    // the server is told "52.90", where an empty text would have been sent as "0.00".
    QString installed = DatabaseConnect::getReaderVersionFromDatabase(readerName);
    if (installed.isEmpty())
        installed = QStringLiteral("52.9");
    const QString name = readerName.isEmpty() ? ReaderEngine::engineName() : readerName;

    URLRequest request = ServiceRequest::makeRequest(ServiceRequest::serviceURL(strUpdatedReaderService()), "POST");
    request.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.body = QJsonDocument::fromVariant(prepareServiceParamToUpdateReader(name, installed)).toJson(QJsonDocument::Compact);

    // The run stays open for the whole round trip and is closed only after the answer was handled
    // on the main queue, so each start here has one matching end.
    PlayerSupport::runStarted();
    URLSession::defaultSessionConfigurationWithDelegate()->dataTask(request, [this, completion](ServiceResponseInfo info) {
        // The answer moves to the main queue because handling it removes loaders and may show an
        // alert. A transport error, a status outside 200 to 299, another content type or JSON that
        // is no object all end the check in the same way.
        DispatchQueue::main().async([this, completion, info = std::move(info)] {
            const int status = ServiceRequest::httpStatus(info);
            const QVariant answer = ServiceRequest::parseJSON(info.data);
            // A failure shows and logs nothing: the check just ends.
            if (!info.error && status >= 200 && status <= 299 && hasJsonContentType(info)
                && answer.typeId() == QMetaType::QVariantMap)
                manageResponseOfReaderUpdate(answer.toMap(), completion);
            else
                endCheck(completion);
            PlayerSupport::runEnded();
        });
    });
}

void ReaderWebServices::manageResponseOfReaderUpdate(const QVariantMap &dicReaderData, Completion completion)
{
    qInfo().noquote() << QStringLiteral("dicReaderData=%1")
                             .arg(QString::fromUtf8(QJsonDocument::fromVariant(dicReaderData).toJson(QJsonDocument::Compact)));
    const QVariant wrapper = dicReaderData.value(QStringLiteral("downloadServiceResponse"));
    const QVariantMap response = wrapper.toMap();
    // The type is tested on the wrapper itself, because toMap() turns a missing or foreign value
    // into an empty map without complaint. The service's own code must be 200 as well, whatever
    // the HTTP status was.
    if (wrapper.typeId() != QMetaType::QVariantMap || ServiceCode::read(response.value(QStringLiteral("code"))) != 200) {
        endCheck(completion);
        return;
    }
    const bool downloadable = TavrixManager::boolValue(response.value(QStringLiteral("isDownloadable")));
    const QString readerPath = TextForm::of(response.value(QStringLiteral("readerPath")));
    // The offered version is kept with two decimals, whatever capital "V"s it had.
    const QString cleaned = TextForm::of(response.value(QStringLiteral("readerVersion"))).remove(u'V');
    const std::optional<double> number = ReaderEngine::versionNumber(cleaned);
    // "V101.5" is cleaned to "101.5" and kept as "101.50". Only the capital letter is removed, so
    // "v101.5" is no number: "0.00" is stored for it and no update is offered.
    const QString offered = ReaderEngine::twoDecimals(number.value_or(0.0));

    // The check ends before the question is put, so the completion does not wait for the user's
    // answer. From here on each path may simply return; a second endCheck() would call the
    // completion twice.
    endCheck(completion);
    store()->setStrReaderUpdateVersion(offered);
    if (!downloadable) {
        qInfo() << "Latest reader in use.";
        return;
    }
    // Recording a version that is no number would make the next start
    // replace the new engine with the older one among the resources.
    if (!number) {
        qWarning().noquote() << QStringLiteral("The offered reader version \"%1\" is not a number: no update offered").arg(cleaned);
        return;
    }
    // The answer's own version goes with the user's yes: a later check may
    // have stored another one meanwhile.
    TXAlert::displayAlert(text("ID_READER_UPDATE_TITLE"), text("ID_READER_UPDATE_MESSAGE"), text("ID_ALERT_BUTTON_TITLE_OK"),
                          text("ID_ALERT_BUTTON_TITLE_CANCEL"), [this, readerPath, offered](int response) {
                              // Only the default button starts an install. The work leaves the
                              // main thread for the operations queue, and any other answer leaves
                              // the engine and its records untouched.
                              if (response == TXAlert::DefaultButton)
                                  store()->operationsQueue().async([this, readerPath, offered] { callToGetReaderPath(readerPath, offered); });
                          }, TXAlert::AlternateButton);
}

void ReaderWebServices::callToGetReaderPath(const QString &strReaderPath, const QString &readerVersion)
{
    {
        // The mutex makes testing and setting the flag one step, so two accepted updates cannot
        // both start. A waiting one opens no run yet; installEnded() does that when its turn
        // comes.
        std::lock_guard lock(m_mutex);
        if (m_installing) {
            m_pendingInstalls.emplace_back(strReaderPath, readerVersion);
            return;
        }
        m_installing = true;
    }
    PlayerSupport::runStarted();
    startInstall(strReaderPath, readerVersion);
}

// Each path from here must reach installEnded() exactly once, whether at once, in the download's
// callback or after the unpacking. If one missed it, m_installing would stay true and later
// installs would wait for ever.
void ReaderWebServices::startInstall(const QString &strReaderPath, const QString &readerVersion)
{
    if (!isStringValid(strReaderPath)) {
        displayDownloadFailMessage();
        installEnded();
        return;
    }
    const QUrl url = packageURL(strReaderPath);
    if (url.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Refused the reader package address \"%1\": only http and https are fetched")
                                    .arg(addressForLog(QUrl(strReaderPath)));
        displayDownloadFailMessage();
        installEnded();
        return;
    }
    PlayerSupport::startLoader(text("ID_READER_DOWNLOAD_MESSAGE"));
    // One log line and one loader change per change of the text shown, not
    // per network chunk.
    auto shown = std::make_shared<QString>(QStringLiteral("-"));
    // The starting "-" equals no percentage text, not even the empty one, so the first report is
    // always shown. After that, 101 and 109 of 1000 bytes both give "10" and the second is
    // dropped, and a download of unknown length changes the loader only once.
    const auto progress = [shown](qint64 written, qint64 expected) {
        const QString percentage = downloadPercentage(written, expected);
        // The end is judged by the byte counts, not by the text. The last report therefore gets
        // through even when "100" is already shown, and switches the loader to the unpacking
        // message.
        const bool whole = expected > 0 && written == expected;
        if (percentage == *shown && !whole)
            return;
        *shown = percentage;
        qInfo().noquote() << QStringLiteral("Progress\u2026 %1").arg(written);
        PlayerSupport::updateLoader(text("ID_READER_DOWNLOAD_MESSAGE"), percentage);
        if (whole)
            PlayerSupport::updateLoader(unpackingText(), percentage);
    };
    PackageDownload::start(
        url, ReaderEngine::workingPackagePath(), progress,
        [this, readerVersion](const PackageDownload::Result &result) {
            // On success unZipOrillaReader() takes over the duty to call installEnded(), so this
            // branch must not do it as well.
            if (result.ok) {
                unZipOrillaReader(readerVersion);
                return;
            }
            qWarning().noquote() << QStringLiteral("The reader engine was not downloaded: %1").arg(result.error);
            displayDownloadFailMessage();
            installEnded();
        },
        ServiceRequest::requestTimeoutMs());
}

void ReaderWebServices::unZipOrillaReader(const QString &readerVersion)
{
    PlayerSupport::updateLoader(unpackingText());
    // Unpacking runs on the operations queue, so the download's callback returns without waiting
    // for it.
    store()->operationsQueue().async([this, readerVersion] {
        const QString package = ReaderEngine::workingPackagePath();
        const ZipArchive::Result result = ReaderEngine::installPackage(package);
        if (result.ok()) {
            store()->updateAppSettingsAndWrite([&readerVersion](QVariantMap &settings) {
                settings.insert(ReaderEngine::versionSettingKey(), readerVersion);
            });
            // The settings are written before this point, but the database record follows on its
            // own queue and may still be pending when the package is deleted and the next install
            // begins.
            store()->databaseQueue().async([readerVersion] {
                DatabaseConnect::updateReaderVersionToDatabase(ReaderEngine::engineName(), readerVersion);
            });
        } else {
            qWarning().noquote() << QStringLiteral("The reader engine was not installed: %1: %2")
                                        .arg(ZipArchive::errorText(result.error), result.message);
        }
        // This also happens after a failed install, so that the start-up check does not find the
        // package and try it again. It must come before installEnded(), because the next install
        // downloads to the same path.
        deleteReaderZipFile(package);
        PlayerSupport::stopLoader();
        installEnded();
    });
}

// Hands over to the oldest waiting install or, when none waits, clears the flag. During a
// hand-over m_installing stays true, so a newly accepted update joins the queue instead of
// starting beside the next one.
void ReaderWebServices::installEnded()
{
    std::optional<std::pair<QString, QString>> next;
    {
        std::lock_guard lock(m_mutex);
        if (m_pendingInstalls.empty()) {
            m_installing = false;
        } else {
            next = m_pendingInstalls.front();
            m_pendingInstalls.pop_front();
        }
    }
    if (next) {
        // The next run is opened before this one is closed at the end, so at least one run stays
        // open across the hand-over. startInstall() must be called without the lock: for a refused
        // address it calls installEnded() again on this thread, and the mutex is not recursive.
        PlayerSupport::runStarted();
        startInstall(next->first, next->second);
    }
    PlayerSupport::runEnded();
}

void ReaderWebServices::deleteReaderZipFile(const QString &zipFilePath)
{
    QFile file(zipFilePath);
    // A file that is already gone counts as deleted, so callers need not test for it first.
    if (file.exists() && !file.remove())
        qWarning().noquote() << QStringLiteral("<<<Reader remove error = %1").arg(file.errorString());
}

void ReaderWebServices::displayDownloadFailMessage()
{
    PlayerSupport::stopLoader();
}
