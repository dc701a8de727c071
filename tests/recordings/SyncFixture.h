#pragma once

#include "../app/CoreFixture.h"
#include "FakeRecordings.h"
#include "FakeRecordingsService.h"
#include "FakeTenantServer.h"
#include "TestFiles.h"

#include "net/CurlAccessManager.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "recordings/AnnotationDataServices.h"
#include "server/ServiceRequest.h"
#include "server/WebServices.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>

// Shared by the recordings sync tests: a signed-in learner "ann" with
// product "P1", her recordings folder, the two recordings tables and the
// fake recordings service on a loopback server.
namespace synctest {

using namespace core;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;
using Service = fake::RecordingsService;
using Call = fake::RecordingsService::Call;
using Fault = fake::Tenant::Fault;

inline const QString kUser = QStringLiteral("ann");
inline const QString kToken = QStringLiteral("tok-ann+/=");
inline const QString kProduct = QStringLiteral("P1");
// Role names as the sign-in stores them ("ID_USER_…_TYPE").
inline const QString kLearner = QStringLiteral("LEARNER");
inline const QString kTeacher = QStringLiteral("TEACHER");

inline QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Writes a recording's file; a failure fails the test.
inline void makeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(writeFile(path, bytes));
}

inline QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The reader window as the sync sees it: it keeps every end it is told of,
// with what the tables held at that moment.
class FakeReaderWindow : public QObject, public AnnotationDataServicesDelegate
{
public:
    struct Told
    {
        quint64 activity = 0;
        bool onMainThread = false;
        QStringList rows;
    };
    std::function<QStringList()> snapshot;
    QList<Told> told;

    void audioRecordingsSyncingCompletedForBookActivity(quint64 bookActivity) override
    {
        told << Told{bookActivity, QThread::currentThread() == QCoreApplication::instance()->thread(), snapshot ? snapshot() : QStringList()};
    }
};

class SyncFixture
{
public:
    fake::TenantServer server;
    std::unique_ptr<Service> service;
    QString folder; // ann's recordings folder of P1

    void start()
    {
        startCore();
        drain();
        QVERIFY(server.start());
        service = std::make_unique<Service>(server);
        service->addUser(kToken, kUser);
        // Configured without an endpoint on this machine: the server stands
        // for a tenant elsewhere, whose files it serves.
        CurlAccessManager::setOriginsAllowedOnThisMachine({server.url()});
        WebServices::singletonInstance()->webServicesConfigurationWithData(
            QVariantMap{{"object", QVariantMap{{"tenantPrimaryDomain", server.baseUrl()}, {"tenatName", "Demo"}, {"appId", "A1"}}}});
        QCOMPARE(WebServices::singletonInstance()->strServerURL(), server.baseUrl());
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), kUser);
        store()->setAppSetting(CustomLocalizedString("ID_TOKEN"), kToken);
        store()->setStrToken(kToken);
        setUserType(kLearner);
        folder = store()->setDirectoryPathForUserDataForProduct(kProduct);
        QVERIFY(!folder.isEmpty());
    }

    // Empty tables, folder and server; no switches.
    void reset()
    {
        drain();
        ServiceRequest::setRequestTimeoutMs(0);
        service->clearSwitches();
        service->clearRecordings();
        service->clearLog();
        server.clearRequests();
        QFile::remove(Pages::connectToDatabase());
        QDir(store()->productDownloadPath()).removeRecursively();
        QDir().mkpath(store()->productDownloadPath());
        QVERIFY(!store()->setDirectoryPathForUserDataForProduct(kProduct).isEmpty());
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), kUser);
        setUserType(kLearner);
    }

    static void setUserType(const QString &roleText)
    {
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_TYPE"), roleText);
    }

    // ---- local recordings: a row and its file ----
    QString pageFile(const QString &object) const { return folder + u'/' + object + QStringLiteral(".wav"); }
    QString submissionFile(const QString &object, const QString &hotspot) const
    {
        return folder + u'/' + object + u'-' + hotspot + QStringLiteral(".wav");
    }

    static QByteArray bytesOf(const QString &key) { return fake::wavTone(40, int(qHash(key) % 50)); }

    VO page(const QString &object, const QString &isDirty, const QString &action = ACTION_TYPE_UPDATE, const QString &checksum = "c0")
    {
        VO r;
        r.userID = kUser;
        r.productID = kProduct;
        r.objectID = object;
        r.pageTitle = QStringLiteral("Page ") + object;
        r.fileLocalPath = pageFile(object);
        r.fileChecksum = checksum;
        r.actionType = action;
        r.isDirty = isDirty;
        r.resourceType = QStringLiteral("1");
        makeFile(r.fileLocalPath, bytesOf(object));
        Pages::addAudioRecordingInfoInAnnotationFilesTable(r);
        return r;
    }

    VO submission(const QString &object, const QString &hotspot, const QString &isDirty, const QString &status,
                  const QString &action = ACTION_TYPE_UPDATE, const QString &checksum = "c0")
    {
        VO r;
        r.userID = kUser;
        r.productID = kProduct;
        r.objectID = object;
        r.hotspotID = hotspot;
        r.pageTitle = QStringLiteral("Page ") + object;
        r.fileLocalPath = submissionFile(object, hotspot);
        r.fileChecksum = checksum;
        r.actionType = action;
        r.isDirty = isDirty;
        r.resourceStatus = status;
        r.resourceType = QStringLiteral("2");
        makeFile(r.fileLocalPath, bytesOf(object + u'-' + hotspot));
        Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(r);
        return r;
    }

    // ---- the server's recordings ----
    Service::Recording serverPage(const QString &object, const QString &user = kUser, const QString &product = kProduct)
    {
        Service::Recording r;
        r.user = user;
        r.product = product;
        r.object = object;
        r.pageTitle = QStringLiteral("Page ") + object;
        r.fileName = object + QStringLiteral(".wav");
        r.bytes = fake::wavTone(60, int(qHash(object) % 50) + 1);
        service->put(r);
        return r;
    }

    Service::Recording serverSubmission(const QString &object, const QString &hotspot, const QString &status)
    {
        Service::Recording r;
        r.user = kUser;
        r.product = kProduct;
        r.object = object;
        r.hotspot = hotspot;
        r.submission = true;
        r.status = status;
        r.pageTitle = QStringLiteral("Page ") + object;
        r.fileName = object + u'-' + hotspot + QStringLiteral(".wav");
        r.bytes = bytesOf(object + u'-' + hotspot); // the same file as the local one of that key
        service->put(r);
        return r;
    }

    // ---- what a test compares ----
    // Every row of ann and P1: "<object> <isDirty> <actionType> <checksum>"
    // or "<object>/<hotspot> <isDirty> <actionType> <status> <checksum>",
    // where a checksum that matches the row's file reads "=file".
    static QStringList rows()
    {
        QStringList out;
        const auto describe = [](const VO &r, const QString &key, const QString &file) {
            const QString checksum = !file.isEmpty() && QFile::exists(file) && sha256(readFile(file)) == r.fileChecksum ? "=file" : r.fileChecksum;
            QStringList parts{key, r.isDirty, r.actionType};
            if (!r.hotspotID.isEmpty() || r.resourceType == QLatin1String("2"))
                parts << r.resourceStatus;
            parts << checksum;
            return parts.join(u' ');
        };
        for (const VO &r : Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(kUser, kProduct))
            out << describe(r, r.objectID, QUrl(r.fileLocalPath).toLocalFile());
        for (const VO &r : Submissions::getDataFromAnnotationFilesTeacherSubmissionTableWithUserID(kUser, kProduct))
            out << describe(r, r.objectID + u'/' + r.hotspotID, r.fileLocalPath);
        return sorted(out);
    }

    QStringList files() const { return sorted(QDir(folder).entryList(QDir::Files | QDir::Hidden)); }

    // Every file under the content folder outside ann's recordings folder of P1.
    QStringList strayFiles() const
    {
        QStringList stray;
        QDirIterator it(store()->productDownloadPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).path() != folder)
                stray << path;
        }
        return stray;
    }

    // The server's recordings: "<object>" or "<object>/<hotspot>:<status>",
    // each with "(<user>, <product>)" unless ann's of P1.
    QStringList serverRecordings() const
    {
        QStringList out;
        for (const Service::Recording &r : service->recordings()) {
            QString text = r.submission ? r.object + u'/' + r.hotspot + u':' + r.status : r.object;
            if (r.user != kUser || r.product != kProduct)
                text += QStringLiteral(" (%1, %2)").arg(r.user, r.product);
            out << text;
        }
        return sorted(out);
    }

    // The service calls in order: "up", "upd", "page", "hot", "get",
    // "del:<resource type>"; a run of one call reads "<call>×<n>".
    QString calls() const
    {
        QStringList names;
        for (const Service::Logged &entry : service->log()) {
            switch (entry.call) {
            case Call::PageList: names << "page"; break;
            case Call::HotspotList: names << "hot"; break;
            case Call::Upload: names << "up"; break;
            case Call::SubmitState: names << "upd"; break;
            case Call::Deletion: names << "del:" + QUrlQuery(entry.query).queryItemValue("resource_type"); break;
            case Call::Audio: names << "get"; break;
            }
        }
        QStringList runs;
        for (int i = 0; i < names.size();) {
            int n = 1;
            while (i + n < names.size() && names.at(i + n) == names.at(i))
                ++n;
            runs << (n == 1 ? names.at(i) : QStringLiteral("%1×%2").arg(names.at(i)).arg(n));
            i += n;
        }
        return runs.join(u' ');
    }

    // Runs one sync for the window, as the window starts it, and waits until
    // everything it started is over. The caller keeps nothing of the sync.
    void sync(quint64 activity, QObject *window, const QString &product = kProduct)
    {
        RecordingsSync::current().startSyncForBookActivity(activity, product, window);
        QVERIFY(IdleRegistry::waitForAll(60000));
    }
};

} // namespace synctest

// A test row's set-up step.
using Arrange = std::function<void()>;
Q_DECLARE_METATYPE(Arrange)
