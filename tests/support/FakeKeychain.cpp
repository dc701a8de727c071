/*
 * Keeps secrets in a map under a mutex and makes itself the current keychain from construction to
 * destruction. The availability switch affects only the three overridden operations; the test's
 * own queries see the map either way.
 */
#include "FakeKeychain.h"

namespace fake {

// The previous keychain is read before this one takes its place.
Keychain::Keychain()
    : m_previous(::Keychain::current())
{
    ::Keychain::setCurrent(this);
}

Keychain::~Keychain()
{
    // Restores only if this one is still current, so a keychain set later is not displaced. The
    // previous one must still be alive, so nested fakes go in reverse order.
    if (::Keychain::current() == this)
        ::Keychain::setCurrent(dynamic_cast<SecretServiceKeychain *>(m_previous) ? nullptr : m_previous);
}

Keychain::Result Keychain::readPassword(const QString &key, QString *secret)
{
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return Result::Unavailable;
    if (!m_secrets.contains(key))
        return Result::NotFound;
    // A null pointer just asks whether the key exists. On failure the caller's string is left
    // untouched.
    if (secret)
        *secret = m_secrets.value(key);
    return Result::Ok;
}

Keychain::Result Keychain::writePassword(const QString &key, const QString &secret)
{
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return Result::Unavailable;
    m_secrets.insert(key, secret);
    // Overwriting counts too; a refused write does not.
    ++m_writes;
    return Result::Ok;
}

Keychain::Result Keychain::deletePassword(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return Result::Unavailable;
    return m_secrets.remove(key) > 0 ? Result::Ok : Result::NotFound;
}

void Keychain::setAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_available = available;
}

bool Keychain::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_secrets.contains(key);
}

QString Keychain::secret(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_secrets.value(key);
}

QMap<QString, QString> Keychain::secrets() const
{
    std::lock_guard lock(m_mutex);
    return m_secrets;
}

int Keychain::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

} // namespace fake
