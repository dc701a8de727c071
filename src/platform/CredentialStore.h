#pragma once

#include <QString>

#include <optional>

// The password of the last sign-in ("credentials"), which the token renewal
// and the automatic sign-in send again. It lives in the keychain, never in a
// settings file. Without a usable keychain it is held in memory for this
// session only (the log says so once): after a restart there is none, and
// renewal and automatic sign-in ask the user to sign in again.
//
// Any thread; calls are serialised, and each may wait for the keychain.
class CredentialStore
{
public:
    // The keychain entry's key.
    static QString key() { return QStringLiteral("credentials"); }

    static void setPassword(const QString &password);
    // The stored password, or none.
    static std::optional<QString> password();
    static void removePassword();
    // True once the keychain failed and the password lives in memory only.
    static bool isSessionOnly();
};
