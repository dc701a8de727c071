#pragma once

#include <QString>

#include <optional>

// Secrets that a later sign-in sends again, by key: the password of the last
// sign-in ("credentials"), which the token renewal and the automatic sign-in
// send, and a single-sign-on provider's data. They live in the keychain,
// never in a settings file. Without a usable keychain they are held in
// memory for this session only (the log says so once): after a restart there
// are none, and renewal and automatic sign-in ask the user to sign in again.
//
// Any thread; calls are serialised, and each may wait for the keychain.
class CredentialStore
{
public:
    // The password's keychain key.
    static QString key() { return QStringLiteral("credentials"); }

    static void setSecret(const QString &key, const QString &secret);
    // The secret stored under the key, or none.
    static std::optional<QString> secret(const QString &key);
    static void removeSecret(const QString &key);

    static void setPassword(const QString &password) { setSecret(key(), password); }
    static std::optional<QString> password() { return secret(key()); }
    static void removePassword() { removeSecret(key()); }

    // True once the keychain failed and the secrets live in memory only.
    static bool isSessionOnly();
};
