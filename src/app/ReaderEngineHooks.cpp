// The reader-engine operations of the store, forwarded to the reader-data
// subsystem that supplies them.
#include "app/TavrixManager.h"

#include "app/TavrixManagerHooks.h"

#include <QDebug>

namespace {

void missing(const char *operation)
{
    qWarning().noquote() << QStringLiteral("%1: no reader-engine subsystem installed").arg(QLatin1String(operation));
}

// Hands completion over to operation, which from then on decides when it runs. With an empty
// operation the call is logged and a given completion gets false before the return, so a caller
// waiting for it can go on.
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

// All five hooks are set on each call, also from members that are empty; a partly filled record
// therefore touches the other hooks too.
void TavrixManager::setReaderEngineOperations(ReaderEngineOperations operations)
{
    m_hooks->moveReaderToAppPath.set(std::move(operations.moveReaderToAppPath));
    m_hooks->setReaderVersionInDB.set(std::move(operations.setReaderVersionInDB));
    m_hooks->initDatabaseInstanceThroughJavaScript.set(std::move(operations.initDatabaseInstanceThroughJavaScript));
    m_hooks->updateAppsDatabaseVersionsSchema.set(std::move(operations.updateAppsDatabaseVersionsSchema));
    m_hooks->initiateReaderUpdateProcess.set(std::move(operations.initiateReaderUpdateProcess));
}

void TavrixManager::moveReaderToAppPathWithCompletion(std::function<void(bool)> completion)
{
    // The name passed along is that of the public method, so the warning points to the call that
    // was made.
    runWithCompletion(m_hooks->moveReaderToAppPath.get(), std::move(completion),
                      "moveReaderToAppPathWithCompletion");
}

void TavrixManager::setReaderVersionInDBWithCompletion(std::function<void(bool)> completion)
{
    runWithCompletion(m_hooks->setReaderVersionInDB.get(), std::move(completion),
                      "setReaderVersionInDBWithCompletion");
}

void TavrixManager::initDatabaseInstanceThroughJavaScript()
{
    // There is no completion here, so when nothing is installed the caller is not told and the
    // warning is the only trace.
    if (const auto operation = m_hooks->initDatabaseInstanceThroughJavaScript.get())
        operation();
    else
        missing("initDatabaseInstanceThroughJavaScript");
}

void TavrixManager::updateAppsDatabaseVersionsSchema()
{
    if (const auto operation = m_hooks->updateAppsDatabaseVersionsSchema.get())
        operation();
    else
        missing("updateAppsDatabaseVersionsSchema");
}

void TavrixManager::initiateReaderUpdateProcessWithExistingData(bool existingData)
{
    // existingData is passed through unchanged, and has no effect when no operation is installed.
    if (const auto operation = m_hooks->initiateReaderUpdateProcess.get())
        operation(existingData);
    else
        missing("initiateReaderUpdateProcessWithExistingData");
}
