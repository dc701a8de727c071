/*
 * Keeps secrets in the keychain until a request to it fails, then in a map in memory. Each public
 * operation first calls lockState(), which also discards the fallback state if the keychain
 * installation has changed, and holds the lock through its keychain call. The switch to memory is
 * one-way for that installation: later calls no longer ask the keychain.
 */
#include "platform/CredentialStore.h"

#include "platform/Keychain.h"

#include <QDebug>
#include <QHash>

#include <mutex>

namespace {

struct State
{
    std::mutex mutex;
    quint64 installation = 0; // the keychain installation the state below belongs to
    bool sessionOnly = false;
    QHash<QString, QString> memory;
};

State &state()
{
    static State s;
    return s;
}

// Takes the lock and starts afresh when another keychain was installed.
std::unique_lock<std::mutex> lockState()
{
    // The caller must keep the returned lock in a variable for as long as it uses the state;
    // dropping it unlocks the mutex at once.
    State &s = state();
    std::unique_lock lock(s.mutex);
    const quint64 installation = Keychain::installation();
    if (s.installation != installation) {
        s.installation = installation;
        s.sessionOnly = false;
        s.memory.clear();
    }
    return lock;
}

const char *describe(Keychain::Result result)
{
    return result == Keychain::Result::Unavailable ? "no keychain answered" : "the keychain did not accept the request";
}

// Call with the state's lock held. The early return keeps the warning to one per keychain
// installation.
void fallBackToMemory(Keychain::Result why)
{
    State &s = state();
    if (s.sessionOnly)
        return;
    s.sessionOnly = true;
    qWarning().noquote() << QStringLiteral("Stored password and sign-in data: no usable keychain (%1); they are kept "
                                           "in memory for this session only, so renewal and automatic sign-in will ask "
                                           "to sign in again after a restart")
                                .arg(QString::fromLatin1(describe(why)));
}

} // namespace

void CredentialStore::setSecret(const QString &key, const QString &secret)
{
    auto lock = lockState();
    Keychain *keychain = Keychain::current();
    State &s = state();
    if (!s.sessionOnly) {
        const Keychain::Result result = keychain->writePassword(key, secret);
        if (result == Keychain::Result::Ok) {
            s.memory.remove(key);
            return;
        }
        // After the switch the secret goes on to the map below, so the failed write does not lose
        // it.
        fallBackToMemory(result);
    }
    s.memory.insert(key, secret);
}

std::optional<QString> CredentialStore::secret(const QString &key)
{
    auto lock = lockState();
    Keychain *keychain = Keychain::current();
    State &s = state();
    if (!s.sessionOnly) {
        QString secret;
        switch (const Keychain::Result result = keychain->readPassword(key, &secret)) {
        case Keychain::Result::Ok:
            return secret;
        // A missing entry is a normal answer from a working keychain, so it does not cause the
        // switch to memory.
        case Keychain::Result::NotFound:
            return std::nullopt;
        default:
            fallBackToMemory(result);
            break;
        }
    }
    const auto found = s.memory.constFind(key);
    return found == s.memory.cend() ? std::nullopt : std::optional<QString>(*found);
}

void CredentialStore::removeSecret(const QString &key)
{
    auto lock = lockState();
    Keychain *keychain = Keychain::current();
    State &s = state();
    s.memory.remove(key);
    if (!s.sessionOnly) {
        const Keychain::Result result = keychain->deletePassword(key);
        // Only these two results count as a failed keychain; deleting a key that is not there
        // changes nothing.
        if (result == Keychain::Result::Unavailable || result == Keychain::Result::Failed)
            fallBackToMemory(result);
    }
}

bool CredentialStore::isSessionOnly()
{
    auto lock = lockState();
    return state().sessionOnly;
}
