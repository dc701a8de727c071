// The reader-engine operations of the store, forwarded to the reader-data
// subsystem that supplies them.
#include "app/TavrixManager.h"

#include "app/TavrixManagerHooks.h"

#include <QDebug>

namespace {

template <typename T>
T copied(std::mutex &mutex, const T &value)
{
    std::lock_guard lock(mutex);
    return value;
}

void missing(const char *operation)
{
    qWarning().noquote() << QStringLiteral("%1: no reader-engine subsystem installed").arg(QLatin1String(operation));
}

void runWithCompletion(const std::function<void(std::function<void(bool)>)> &operation,
                       std::function<void(bool)> completion, const char *name)
{
    if (operation) {
        operation(std::move(completion));
        return;
    }
    missing(name);
    if (completion)
        completion(false);
}

} // namespace

void TavrixManager::setReaderEngineOperations(ReaderEngineOperations operations)
{
    std::lock_guard lock(m_hooks->mutex);
    m_hooks->readerEngine = std::move(operations);
}

void TavrixManager::moveReaderToAppPathWithCompletion(std::function<void(bool)> completion)
{
    runWithCompletion(copied(m_hooks->mutex, m_hooks->readerEngine.moveReaderToAppPath), std::move(completion),
                      "moveReaderToAppPathWithCompletion");
}

void TavrixManager::setReaderVersionInDBWithCompletion(std::function<void(bool)> completion)
{
    runWithCompletion(copied(m_hooks->mutex, m_hooks->readerEngine.setReaderVersionInDB), std::move(completion),
                      "setReaderVersionInDBWithCompletion");
}

void TavrixManager::initDatabaseInstanceThroughJavaScript()
{
    if (const auto operation = copied(m_hooks->mutex, m_hooks->readerEngine.initDatabaseInstanceThroughJavaScript))
        operation();
    else
        missing("initDatabaseInstanceThroughJavaScript");
}

void TavrixManager::updateAppsDatabaseVersionsSchema()
{
    if (const auto operation = copied(m_hooks->mutex, m_hooks->readerEngine.updateAppsDatabaseVersionsSchema))
        operation();
    else
        missing("updateAppsDatabaseVersionsSchema");
}

void TavrixManager::initiateReaderUpdateProcessWithExistingData(bool existingData)
{
    if (const auto operation = copied(m_hooks->mutex, m_hooks->readerEngine.initiateReaderUpdateProcess))
        operation(existingData);
    else
        missing("initiateReaderUpdateProcessWithExistingData");
}
