#include "platform/CredentialStore.h"

#include "platform/Keychain.h"

#include <QDebug>

#include <mutex>

namespace {

struct State
{
    std::mutex mutex;
    quint64 installation = 0; // the keychain installation the state below belongs to
    bool sessionOnly = false;
    std::optional<QString> memory;
};

State &state()
{
    static State s;
    return s;
}

// Takes the lock and starts afresh when another keychain was installed.
std::unique_lock<std::mutex> lockState()
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    const quint64 installation = Keychain::installation();
    if (s.installation != installation) {
        s.installation = installation;
        s.sessionOnly = false;
        s.memory.reset();
    }
    return lock;
}

const char *describe(Keychain::Result result)
{
    return result == Keychain::Result::Unavailable ? "no keychain answered" : "the keychain did not accept the request";
}

void fallBackToMemory(Keychain::Result why)
{
    State &s = state();
    if (s.sessionOnly)
        return;
    s.sessionOnly = true;
    qWarning().noquote() << QStringLiteral("Stored password: no usable keychain (%1); it is kept in memory for this "
                                           "session only, so renewal and automatic sign-in will ask to sign in again "
                                           "after a restart")
                                .arg(QString::fromLatin1(describe(why)));
}

} // namespace

void CredentialStore::setPassword(const QString &password)
{
    auto lock = lockState();
    Keychain *keychain = Keychain::current();
    State &s = state();
    if (!s.sessionOnly) {
        const Keychain::Result result = keychain->writePassword(key(), password);
        if (result == Keychain::Result::Ok) {
            s.memory.reset();
            return;
        }
        fallBackToMemory(result);
    }
    s.memory = password;
}

std::optional<QString> CredentialStore::password()
{
    auto lock = lockState();
    Keychain *keychain = Keychain::current();
    State &s = state();
    if (!s.sessionOnly) {
        QString secret;
        switch (const Keychain::Result result = keychain->readPassword(key(), &secret)) {
        case Keychain::Result::Ok:
            return secret;
        case Keychain::Result::NotFound:
            return std::nullopt;
        default:
            fallBackToMemory(result);
            break;
        }
    }
    return s.memory;
}

void CredentialStore::removePassword()
{
    auto lock = lockState();
    Keychain *keychain = Keychain::current();
    State &s = state();
    s.memory.reset();
    if (!s.sessionOnly) {
        const Keychain::Result result = keychain->deletePassword(key());
        if (result == Keychain::Result::Unavailable || result == Keychain::Result::Failed)
            fallBackToMemory(result);
    }
}

bool CredentialStore::isSessionOnly()
{
    auto lock = lockState();
    return state().sessionOnly;
}
