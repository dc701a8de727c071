#pragma once

// Shared helpers of the application-core tests.

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/DispatchQueue.h"
#include "util/IdleRegistry.h"
#include "util/PropertyList.h"
#include "util/Resources.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <mutex>

namespace core {

// Runs every queue (operations queue, main queue, …) until nothing is left.
inline void drain()
{
    QVERIFY(IdleRegistry::waitForAll(10000));
}

inline TavrixManager *store()
{
    return TavrixManager::singletonInstance();
}

// The start-up steps of the core, in their order: path configuration, sign-in
// switches, data folder, the three settings files, language, folders.
inline void startCore()
{
    TavrixManager *s = store();
    s->parsePathConfig();
    const QVariantMap xml = s->dicParseXMLElements();
    s->setStrAppName(xml.value(QStringLiteral("AppName")).toString());
    s->setStrDeviceType(xml.value(QStringLiteral("DeviceType")).toString());
    s->setMultiTenantData(QVariant());
    s->setDirectoryPathForDownloadedData();
    s->createSettingsPlistFile();
    s->createTenantServerConfigPlistFile();
    s->createTenantModuleConfigPlistFile();
    Language::initializeLocalization();
    s->setDirectoryPathForUserData();
    s->setDirectoryPathForDownloadProducts();
    s->setDirectoryPathForDownloadReaderThemes();
    s->setDirectoryPathForDownloadZentho();
    s->setDirectoryPathForReaderData();
}

inline QVariantMap readPlist(const QString &path)
{
    const PropertyList::DictionaryFile file = PropertyList::readDictionary(path);
    return file.dictionary;
}

inline QString settingsPath()
{
    return store()->strAppSettingsPath();
}

// Collects log lines while alive (and still passes them on).
class LogCapture
{
public:
    LogCapture()
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int count(const QString &fragment) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }
    QString all() const { return lines().join(u'\n'); }

private:
    static LogCapture *&instance()
    {
        static LogCapture *current = nullptr;
        return current;
    }
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (LogCapture *self = instance()) {
            {
                std::lock_guard lock(self->m_mutex);
                self->m_lines << message;
            }
            if (self->m_previous)
                self->m_previous(type, context, message);
        }
    }

    mutable std::mutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace core
