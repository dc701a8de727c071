#pragma once

#include <QString>

// Secrets of this program in the desktop's keychain, by key. The real one
// talks to the Secret Service through QtKeychain; tests install a fake.
// Every operation blocks its caller until the keychain has answered (or has
// given up) and may be called from any thread.
class Keychain
{
public:
    enum class Result {
        Ok,
        NotFound,    // no secret under the key
        Unavailable, // no keychain on this system, or it did not answer
        Failed,      // the keychain refused (locked, access denied, other error)
    };

    virtual ~Keychain() = default;
    virtual Result readPassword(const QString &key, QString *secret) = 0;
    virtual Result writePassword(const QString &key, const QString &secret) = 0;
    virtual Result deletePassword(const QString &key) = 0;

    // The keychain in use: the one installed, else the Secret Service one.
    static Keychain *current();
    // Installs a keychain (tests); nullptr goes back to the Secret Service.
    static void setCurrent(Keychain *keychain);
    // Counts the installations, so that state kept for one keychain is not
    // taken for the next one at the same address.
    static quint64 installation();
};

// The Secret Service (gnome-keyring, KWallet's bridge) through QtKeychain,
// without QtKeychain's clear-text fallback. Jobs run on a thread of their own
// with an event loop; a call gives up after `timeoutMs`.
class SecretServiceKeychain : public Keychain
{
public:
    // `service` names this program's entries; empty: the application name.
    explicit SecretServiceKeychain(const QString &service = QString(), int timeoutMs = 30000);

    Result readPassword(const QString &key, QString *secret) override;
    Result writePassword(const QString &key, const QString &secret) override;
    Result deletePassword(const QString &key) override;

private:
    QString m_service;
    int m_timeoutMs;
};
