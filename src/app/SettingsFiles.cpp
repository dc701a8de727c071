// The three settings files of the data folder and the one queued writer.
#include "app/TavrixManager.h"

#include "app/Language.h"
#include "app/SettingsReadAhead.h"
#include "app/TXAlert.h"
#include "util/PropertyList.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <exception>

namespace {

const QString kAppSettingsName = QStringLiteral(".Settings.plist");
// The app settings' assigned product ids, in a file of their own.
const QString kAssignedProductsName = QStringLiteral(".AssignedProducts.plist");
const QString &kAssignedProductsKey = TavrixManager::kAssignedProductsKey;
const QString kTenantConfigName = QStringLiteral(".TenantConfig.plist");
const QString kTenantModuleConfigName = QStringLiteral(".TenantModuleConfig.plist");

std::atomic<bool> gToldUnsaved{false};

// A setting that did not reach its file is lost at the next start: the log
// says which file and why, and the user hears of it once per run.
void reportUnsaved(const QString &path, const QString &why)
{
    qWarning().noquote() << QStringLiteral("Settings could not be saved to %1: %2").arg(path, why);
    if (gToldUnsaved.exchange(true))
        return;
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(),
                          CustomLocalizedString(QStringLiteral("ID_SETTINGS_NOT_SAVED_MSG")),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

void warnNowhereToWrite()
{
    qWarning() << "<<<<writeToFilePath>>>> error in writing at file path::::";
}

QString assignedProductsPath(const QString &appSettingsPath)
{
    return QFileInfo(appSettingsPath).dir().filePath(kAssignedProductsName);
}

bool writeOneFile(const QString &path, const QVariant &object)
{
    QString error;
    try {
        // A write that fails leaves the file as it was.
        if (PropertyList::writeAtomically(path, object, &error))
            return true;
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    }
    reportUnsaved(path, error);
    return false;
}

// The ids' file as this process last wrote it. Only the operations queue
// writes settings, so only it reads or changes this.
struct WrittenIds
{
    QString path;
    QVariant ids;
};

WrittenIds &writtenIds()
{
    static WrittenIds written;
    return written;
}

// The app settings without their assigned ids, which go to their own file:
// written before the settings that name their user, removed only once the
// settings without them are in place. Most writes of the settings change
// something else: the ids' file is written again only when they changed.
void writeAppSettingsFiles(const QString &path, QVariantMap settings)
{
    const QString idsPath = assignedProductsPath(path);
    const QVariant ids = settings.take(kAssignedProductsKey);
    WrittenIds &written = writtenIds();
    if (ids.isValid()) {
        if (written.path != idsPath || written.ids != ids || !QFile::exists(idsPath)) {
            const bool done = writeOneFile(idsPath, QVariantMap{{kAssignedProductsKey, ids}});
            written = done ? WrittenIds{idsPath, ids} : WrittenIds{};
        }
        writeOneFile(path, settings);
        return;
    }
    written = {};
    if (writeOneFile(path, settings) && QFile::exists(idsPath) && !QFile::remove(idsPath))
        reportUnsaved(idsPath, QStringLiteral("the assigned products' file could not be removed"));
}

// Runs on the operations queue.
void writePropertyList(const QString &path, const QVariant &object)
{
    if (!object.isValid()) {
        warnNowhereToWrite();
        return;
    }
    if (QFileInfo(path).fileName() == kAppSettingsName && object.typeId() == QMetaType::QVariantMap) {
        writeAppSettingsFiles(path, object.toMap());
        return;
    }
    writeOneFile(path, object);
}

} // namespace

void TavrixManager::writeToFilePath(const QString &path, const QVariant &fileObject)
{
    // Said on the caller's thread: a write with no file is not queued.
    if (path.isEmpty()) {
        warnNowhereToWrite();
        return;
    }
    // The object is a value: what is queued is the content as it is now.
    m_operationsQueue.async([path, fileObject] { writePropertyList(path, fileObject); });
}

void TavrixManager::queueWriteLocked(const QString &path, const QVariantMap &snapshot)
{
    // Called under m_mutex: the snapshot and its place in the queue are taken
    // together, so a newer content is always written after an older one.
    if (path.isEmpty()) {
        warnNowhereToWrite();
        return;
    }
    m_operationsQueue.async([path, snapshot] { writePropertyList(path, QVariant(snapshot)); });
}

void TavrixManager::loadSettingsFile(const QString &fileName, QString TavrixManager::*pathMember,
                                     QVariantMap TavrixManager::*dictionaryMember)
{
    const QString folder = dataDownloadPath();
    if (folder.isEmpty()) {
        qWarning().noquote() << "<<<<file creation failed...>>>>>" << fileName << "(no data folder)";
        return;
    }
    const QString path = QDir(folder).filePath(fileName);
    // Taken whether the file is there or not, so that no read is left over.
    std::optional<PropertyList::DictionaryFile> readAhead = SettingsReadAhead::take(path);

    if (!QFile::exists(path)) {
        QFile file(path);
        // Only the owner reads the settings (they hold the session token).
        if (file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file.close();
            std::lock_guard lock(m_mutex);
            this->*pathMember = path;
            qInfo() << "<<<<file created successfully...>>>>";
        } else {
            qWarning() << "<<<<file creation failed...>>>>>";
        }
        return;
    }

    const PropertyList::DictionaryFile read = readAhead ? std::move(*readAhead) : PropertyList::readDictionary(path);
    if (read.status == PropertyList::ReadStatus::Damaged) {
        // Keep the bytes for inspection; the next write makes a new file.
        const QString aside = PropertyList::keepAside(path);
        if (aside.isEmpty())
            qWarning().noquote() << "Settings file" << path << "is damaged and could not be moved aside; starting empty";
        else
            qWarning().noquote() << "Settings file" << path << "is damaged; kept as" << aside << "and starting empty";
    }
    std::lock_guard lock(m_mutex);
    this->*pathMember = path;
    this->*dictionaryMember = read.dictionary;
}

void TavrixManager::readSettingsFilesAhead()
{
    // Before the application object, Qt takes the first thread that asks
    // for its thread data as the main thread: this one, before a queue's
    // thread makes its first Qt object.
    QThread::currentThread();
    const QString root = applicationDataRoot();
    if (root.isEmpty())
        return;
    const QString folder = root + QStringLiteral("/Downloaded_Data/");
    SettingsReadAhead::start(singletonInstance()->m_operationsQueue,
                             {folder + kAppSettingsName, folder + kTenantConfigName, folder + kTenantModuleConfigName});
}

void TavrixManager::createSettingsPlistFile()
{
    loadSettingsFile(kAppSettingsName, &TavrixManager::m_strAppSettingsPath,
                     &TavrixManager::m_dicAppSettings);
    QString idsPath;
    {
        std::lock_guard lock(m_mutex);
        // A file of an earlier version holds the ids itself.
        m_assignedProductsToRead = false;
        if (m_strAppSettingsPath.isEmpty() || m_dicAppSettings.contains(kAssignedProductsKey))
            return;
        idsPath = assignedProductsPath(m_strAppSettingsPath);
        if (!QFile::exists(idsPath))
            return;
        m_assignedProductsToRead = true;
    }
    // Nothing before the first window needs them: when the start holds the
    // operations queue, they are parsed after that window's first paint.
    SettingsReadAhead::start(m_operationsQueue, {idsPath});
}

void TavrixManager::completeAppSettings()
{
    QString path;
    {
        std::lock_guard lock(m_mutex);
        if (!m_assignedProductsToRead)
            return;
        path = assignedProductsPath(m_strAppSettingsPath);
    }
    std::optional<PropertyList::DictionaryFile> readAhead = SettingsReadAhead::take(path);
    const PropertyList::DictionaryFile read = readAhead ? std::move(*readAhead) : PropertyList::readDictionary(path);
    if (read.status == PropertyList::ReadStatus::Damaged) {
        // Kept for inspection; the next write of the settings replaces or removes it.
        const QString aside = PropertyList::keepAside(path);
        qWarning().noquote() << "Assigned products file" << path << "is damaged; kept as" << aside;
    }
    std::lock_guard lock(m_mutex);
    if (!m_assignedProductsToRead)
        return;
    m_assignedProductsToRead = false;
    const QVariant ids = read.dictionary.value(kAssignedProductsKey);
    if (ids.isValid() && !m_dicAppSettings.contains(kAssignedProductsKey))
        m_dicAppSettings.insert(kAssignedProductsKey, ids);
}

void TavrixManager::createTenantServerConfigPlistFile()
{
    loadSettingsFile(kTenantConfigName, &TavrixManager::m_strTenantConfigSettingsPath,
                     &TavrixManager::m_dicTenantConfigSettings);
    std::lock_guard lock(m_mutex);
    m_tenantConfigIsReadBack = true;
}

void TavrixManager::createTenantModuleConfigPlistFile()
{
    loadSettingsFile(kTenantModuleConfigName, &TavrixManager::m_strTenantModuleConfigSettingsPath,
                     &TavrixManager::m_dicBookshelfConfigParamInfo);
}
