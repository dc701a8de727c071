#pragma once

#include "platform/Keychain.h"

#include <QMap>
#include <QString>

#include <mutex>

namespace fake {

// Stands in for the desktop keychain: secrets in memory, and a switch that
// makes it behave like a system without any keychain. Installs itself while
// it lives. Any thread.
class Keychain : public ::Keychain
{
public:
    Keychain();
    ~Keychain() override;

    Result readPassword(const QString &key, QString *secret) override;
    Result writePassword(const QString &key, const QString &secret) override;
    Result deletePassword(const QString &key) override;

    // Unavailable: every operation answers Result::Unavailable from now on.
    void setAvailable(bool available);
    bool contains(const QString &key) const;
    QString secret(const QString &key) const;
    QMap<QString, QString> secrets() const;
    int writeCount() const;

private:
    mutable std::mutex m_mutex;
    QMap<QString, QString> m_secrets;
    bool m_available = true;
    int m_writes = 0;
    ::Keychain *m_previous = nullptr;
};

} // namespace fake
