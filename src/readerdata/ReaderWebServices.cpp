/*
 * Creates the one reader-service object and keeps its update address in step with the server
 * configuration. The constructor registers getServerConfig() for later changes and then runs it
 * once for the present state. The address is written and read under the object's mutex.
 */
#include "readerdata/ReaderWebServices.h"

#include "server/WebServices.h"

ReaderWebServices *ReaderWebServices::sharedInstance()
{
    // The language makes this initialization happen once even with several threads. The object is
    // never deleted, so queued callbacks that hold its pointer stay valid.
    static ReaderWebServices *instance = new ReaderWebServices;
    return instance;
}

ReaderWebServices::ReaderWebServices()
{
    WebServices::singletonInstance()->addConfigurationDependant(QStringLiteral("reader services"), [this] { getServerConfig(); });
    getServerConfig();
}

void ReaderWebServices::getServerConfig()
{
    const QString server = WebServices::singletonInstance()->strServerURL();
    // Without a server the address is a null string, which the getter returns as "".
    const auto address = [&server](const char *path) { return server.isEmpty() ? QString() : server + QLatin1String(path); };
    std::lock_guard lock(m_mutex);
    m_strUpdatedReaderService = address("/services/download/reader.json");
}

#define GUARDED_ADDRESS(getter, setter, member)                     \
    QString ReaderWebServices::getter() const                       \
    {                                                               \
        std::lock_guard lock(m_mutex);                              \
        return member.isNull() ? QStringLiteral("") : member;       \
    }                                                               \
    void ReaderWebServices::setter(const QString &value)            \
    {                                                               \
        std::lock_guard lock(m_mutex);                              \
        member = value;                                             \
    }
GUARDED_ADDRESS(strUpdatedReaderService, setStrUpdatedReaderService, m_strUpdatedReaderService)
#undef GUARDED_ADDRESS
