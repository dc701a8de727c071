/*
 * Offers blocking read, write and delete calls on top of QtKeychain's asynchronous jobs. Each
 * SecretServiceKeychain method wraps the making of its job in a lambda; runJob() queues that to
 * the KeychainThread, whose event loop drives the job, while the caller waits on a future for the
 * Outcome or the timeout. resultOf() reduces QtKeychain's errors to the results callers see.
 */
#include "platform/Keychain.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace {

std::atomic<Keychain *> gInstalled{nullptr};
std::atomic<quint64> gInstallation{0};

// QtKeychain's jobs need an event loop (the Secret Service answers over
// D-Bus); the serial queues have none, so the jobs run here.
struct KeychainThread
{
    QThread thread;
    QObject *context = nullptr;

    KeychainThread()
    {
        thread.setObjectName(QStringLiteral("com.Kestovine.KeychainThread"));
        context = new QObject;
        // A functor queued to an object runs in the thread that object lives in, so this move is
        // what brings the jobs onto the keychain thread.
        context->moveToThread(&thread);
        thread.start();
    }

    static KeychainThread &shared()
    {
        // Never destroyed: a job may still be running when the program ends.
        static KeychainThread *instance = new KeychainThread;
        return *instance;
    }
};

Keychain::Result resultOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Keychain::Result::Ok;
    case QKeychain::EntryNotFound:
        return Keychain::Result::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return Keychain::Result::Unavailable;
    default:
        return Keychain::Result::Failed;
    }
}

struct Outcome
{
    // The default doubles as the timeout answer: runJob() then returns an untouched Outcome.
    Keychain::Result result = Keychain::Result::Unavailable;
    QString secret;
};

// Runs the job made by `make` on the keychain thread and waits for its end.
Outcome runJob(std::function<QKeychain::Job *()> make, int timeoutMs)
{
    KeychainThread &keychain = KeychainThread::shared();
    // Owned by both sides: after a timeout the caller is gone while the job may go on, and its
    // late set_value() still needs a live promise.
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    QMetaObject::invokeMethod(keychain.context, [make = std::move(make), promise] {
        // Made here and not by the caller, so that the job belongs to the thread whose event loop
        // serves it.
        QKeychain::Job *job = make();
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *finished) {
            Outcome outcome;
            outcome.result = resultOf(finished->error());
            if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished); read && outcome.result == Keychain::Result::Ok)
                outcome.secret = read->textData();
            promise->set_value(outcome);
        });
        job->start();
    }, Qt::QueuedConnection);
    // A timeout ends the wait, not the job: a write or delete reported as Unavailable may still
    // take effect later.
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return Outcome{};
    return future.get();
}

} // namespace

Keychain *Keychain::current()
{
    static SecretServiceKeychain secretService;
    // Loaded once, so the pointer tested is the one returned even if setCurrent() runs in between.
    Keychain *installed = gInstalled.load();
    return installed ? installed : &secretService;
}

void Keychain::setCurrent(Keychain *keychain)
{
    gInstalled = keychain;
    // Counts every call, also one that passes nullptr or the same keychain again.
    ++gInstallation;
}

quint64 Keychain::installation()
{
    return gInstallation;
}

SecretServiceKeychain::SecretServiceKeychain(const QString &service, int timeoutMs)
    : m_service(service)
    , m_timeoutMs(timeoutMs)
{
    // The name is read once, at construction. For the static instance in current() that is the
    // first call of current(), so an application name set later is not picked up.
    if (m_service.isEmpty())
        m_service = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Tavrix")
                                                                  : QCoreApplication::applicationName();
}

Keychain::Result SecretServiceKeychain::readPassword(const QString &key, QString *secret)
{
    // A copy, so that the lambda does not hold `this`: it may run after this call has given up
    // waiting.
    const QString service = m_service;
    const Outcome outcome = runJob([service, key]() -> QKeychain::Job * {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(key);
        return job;
    }, m_timeoutMs);
    if (secret)
        *secret = outcome.secret;
    return outcome.result;
}

Keychain::Result SecretServiceKeychain::writePassword(const QString &key, const QString &secret)
{
    const QString service = m_service;
    return runJob([service, key, secret]() -> QKeychain::Job * {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(key);
        job->setTextData(secret);
        return job;
    }, m_timeoutMs).result;
}

Keychain::Result SecretServiceKeychain::deletePassword(const QString &key)
{
    const QString service = m_service;
    return runJob([service, key]() -> QKeychain::Job * {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(key);
        return job;
    }, m_timeoutMs).result;
}
