// The download phase of the recordings sync: the server's lists, their
// merge with the local recordings and the downloads of missing or changed
// files.
#include "recordings/AnnotationDataServices.h"

#include "app/TavrixManager.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "recordings/AnnotationDataSupport.h"
#include "recordings/FileSyncManager.h"
#include "util/SafePath.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

using recordings::FileSyncManager;
using recordings::Operation;
using namespace recordings::sync;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;

struct AnnotationDataServices::DownloadPlan
{
    QSet<QString> unsentFiles; // files of rows with unsent changes: never overwritten or removed
    QSet<QString> targets;     // files this sync downloads into
    std::optional<QString> folder; // made on first use; "" when there is none
    QList<std::shared_ptr<Operation>> downloads;
};

namespace {

// A recording's place in its table: the page object, or the page object and
// the hotspot of a teacher submission.
QString keyOf(const VO &record, AnnotationDataServices::OperationType type)
{
    return type == AnnotationDataServices::PageRecordings ? record.objectID : record.objectID + u'\x1f' + record.hotspotID;
}

bool isSynced(const VO &row)
{
    return row.isDirty == QLatin1String("true") && !hasUnsentChange(row);
}

// The file name a download takes: the address's text after its last "/",
// as it stands.
QString fileNameOf(const QString &address)
{
    return address.section(u'/', -1);
}

QString cleaned(const QString &path)
{
    return path.isEmpty() ? path : QDir::cleanPath(path);
}

} // namespace

bool AnnotationDataServices::isSyncUser(const QString &userName) const
{
    return userName.trimmed().compare(m_userName.trimmed(), Qt::CaseInsensitive) == 0;
}

QList<VO> AnnotationDataServices::localRecordings(OperationType type) const
{
    if (type == PageRecordings)
        return Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(m_userName, m_productID).values();
    return Submissions::getDataFromAnnotationFilesTeacherSubmissionTableWithUserID(m_userName, m_productID).values();
}

void AnnotationDataServices::getAnnotationFilesData()
{
    auto self = shared_from_this();
    recordingsQueue().async([self] {
        DownloadPlan plan;
        for (const OperationType type : {PageRecordings, TeacherSubmissions}) {
            for (const VO &row : self->localRecordings(type)) {
                if (hasUnsentChange(row))
                    plan.unsentFiles << cleaned(localFile(row));
            }
        }
        if (self->takesPageRecordings())
            self->manageAnnotationFilesServices(PageRecordings, plan);
        self->manageAnnotationFilesServices(TeacherSubmissions, plan);

        // Both lists end in one end of the phase, after every download.
        const quint64 count = quint64(plan.downloads.size());
        DispatchQueue::main().async([self, count] {
            self->m_downloadOperationCount = count;
            if (count == 0)
                self->downloadFinished();
        });
        FileSyncManager::sharedInstance()->addSyncOperations(plan.downloads);
    });
}

void AnnotationDataServices::manageAnnotationFilesServices(OperationType type, DownloadPlan &plan)
{
    const QString base = type == PageRecordings ? address(GetList) : address(GetTeacherList);
    const ServiceResponseInfo info =
        send(base, {{QStringLiteral("product_id"), m_productID}, {QStringLiteral("token"), m_token}}, "GET");
    const auto answer = usableAnswer(info);
    if (!answer)
        return;
    switch (answerCode(*answer, QStringLiteral("audio"))) {
    case 200:
        operationsOnExtractedData(extractInformationFromResponseData(*answer, type), type, plan);
        break;
    case 2607:
        removeSyncedRows(type);
        break;
    default:
        break;
    }
}

// The server holds none of the user's recordings of this kind: the rows in
// step with it go; their files stay.
void AnnotationDataServices::removeSyncedRows(OperationType type)
{
    for (const VO &row : localRecordings(type)) {
        if (isSynced(row))
            dropRow(row, type);
    }
}

QList<VO> AnnotationDataServices::extractInformationFromResponseData(const QVariantMap &answer, OperationType type) const
{
    QList<VO> recordings;
    QHash<QString, qsizetype> places; // a later entry of the same key replaces the earlier one
    const QVariantList entries = answer.value(QStringLiteral("audio")).toMap().value(QStringLiteral("pageLevelResponseSOList")).toList();
    for (const QVariant &value : entries) {
        if (value.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = value.toMap();
        VO record;
        record.userID = textOf(entry, QStringLiteral("userName"));
        record.productID = textOf(entry, QStringLiteral("product_id"));
        record.objectID = textOf(entry, QStringLiteral("object_id"));
        record.pageTitle = textOf(entry, QStringLiteral("page_title"));
        record.fileDownloadPath = textOf(entry, QStringLiteral("audioPath"));
        record.fileChecksum = textOf(entry, QStringLiteral("checksum"));
        record.actionType = ACTION_TYPE_UPDATE;
        record.isDirty = QStringLiteral("true");
        if (type == TeacherSubmissions) {
            record.resourceStatus = textOf(entry, QStringLiteral("status"));
            record.hotspotID = textOf(entry, QStringLiteral("hotspotId"));
            record.resourceType = QStringLiteral("2");
        } else {
            record.resourceType = QStringLiteral("1");
        }
        // A list that answers for another user or product is not trusted.
        // The server may spell the user's name in another letter case or
        // with blanks around it: that is still the user, whose row is kept
        // under the sync's own name, where the sync finds it again.
        if (!isSyncUser(record.userID) || record.productID != m_productID) {
            qWarning().noquote() << "Recordings list entry" << record.objectID << "of user" << record.userID << "and product"
                                 << record.productID << "skipped: the sync is for user" << m_userName << "and product" << m_productID;
            continue;
        }
        record.userID = m_userName;
        const QString key = keyOf(record, type);
        if (places.contains(key)) {
            recordings[places.value(key)] = record;
        } else {
            places.insert(key, recordings.size());
            recordings << record;
        }
    }
    return recordings;
}

void AnnotationDataServices::operationsOnExtractedData(const QList<VO> &serverRecordings, OperationType type, DownloadPlan &plan)
{
    QHash<QString, VO> local;
    for (const VO &row : localRecordings(type))
        local.insert(keyOf(row, type), row);
    QSet<QString> serverKeys;
    for (const VO &record : serverRecordings)
        serverKeys << keyOf(record, type);
    QList<VO> localOnly;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        if (!serverKeys.contains(it.key()))
            localOnly << it.value();
    }
    compareLocalData(localOnly, type, plan);

    for (const VO &server : serverRecordings) {
        const auto it = local.constFind(keyOf(server, type));
        if (it == local.cend()) {
            planDownload(server, type, plan);
            continue;
        }
        const VO &row = it.value();
        if (hasUnsentChange(row)) {
            // Its change goes up with a later sync; the server's copy waits.
            if (type == TeacherSubmissions)
                qInfo() << "<<<<isDirty is false so no need do operation.";
            continue;
        }
        if (row.fileChecksum != server.fileChecksum) {
            planDownload(server, type, plan);
            continue;
        }
        if (type == TeacherSubmissions) {
            qInfo() << "<<<<file checksum is same so no need do operation.";
            if (row.resourceStatus.compare(server.resourceStatus, Qt::CaseInsensitive) != 0) {
                VO updated = server;
                updated.fileLocalPath = localFile(row);
                Submissions::updateDataFromAnnotationFilesTeacherSubmissionTable(updated);
            }
        }
    }
}

// Local recordings the server no longer has: those in step with it go, row
// and file; the others stay.
void AnnotationDataServices::compareLocalData(const QList<VO> &localOnly, OperationType type, const DownloadPlan &plan)
{
    for (const VO &row : localOnly) {
        if (!isSynced(row))
            continue;
        dropRow(row, type);
        const QString file = cleaned(localFile(row));
        if (file.isEmpty() || plan.unsentFiles.contains(file) || plan.targets.contains(file) || !QFileInfo(file).isFile())
            continue;
        if (m_recordingsFolder.isEmpty() || !SafePath::isInside(m_recordingsFolder, file)) {
            qWarning().noquote() << "Recording file" << file << "left in place: it is not in the recordings folder of product" << m_productID;
            continue;
        }
        QFile recording(file);
        if (!recording.remove())
            qWarning().noquote() << recording.errorString();
    }
}

void AnnotationDataServices::planDownload(const VO &server, OperationType type, DownloadPlan &plan)
{
    const QString name = fileNameOf(server.fileDownloadPath);
    if (!SafePath::isSafeName(name)) {
        qWarning().noquote() << "Recordings list entry" << server.objectID << server.hotspotID << "skipped: its address names no usable file";
        return;
    }
    if (!plan.folder) {
        // Made now, as the transfer queue takes only an existing folder; the
        // folder of another user who signed in meanwhile is not used.
        const QString folder = TavrixManager::singletonInstance()->setDirectoryPathForUserDataForProduct(m_productID);
        plan.folder = folder == m_recordingsFolder ? folder : QString();
    }
    if (plan.folder->isEmpty()) {
        qWarning().noquote() << "Recordings list entry" << server.objectID << server.hotspotID << "skipped: no recordings folder for product"
                             << m_productID;
        return;
    }
    const QString target = cleaned(*plan.folder + u'/' + name);
    if (plan.unsentFiles.contains(target) || plan.targets.contains(target)) {
        qWarning().noquote() << "Recordings list entry" << server.objectID << server.hotspotID << "skipped: its file" << name
                             << "belongs to another recording";
        return;
    }
    plan.targets << target;
    auto operation = std::make_shared<Operation>();
    operation->copyDataFromObject(server);
    operation->fileLocalPath = target;
    operation->delegate = shared_from_this();
    operation->category = Operation::Download;
    operation->resourceOperationType = type;
    plan.downloads << operation;
}

void AnnotationDataServices::insertAnnotationDataToDB(const Operation &operation)
{
    VO record;
    operation.copyDataToObject(record);
    if (operation.resourceOperationType == PageRecordings || operation.resourceOperationType == TeacherSubmissions)
        writeRow(record, OperationType(operation.resourceOperationType));
}

void AnnotationDataServices::downloadFinished()
{
    if (m_downloadPhaseEnded || m_bookActivityType != BookOpens)
        return;
    m_downloadPhaseEnded = true;
    // The rows of the finished downloads are written on the recordings
    // queue: the delegate is told after them.
    auto self = shared_from_this();
    recordingsQueue().async([self] { DispatchQueue::main().async([self] { self->tellDelegate(BookOpens); }); });
}
