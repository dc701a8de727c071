#include "util/PasswordEncryption.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDebug>

// libgcrypt rather than OpenSSL: it is loaded with the desktop's bus library
// anyway, where OpenSSL would be one more library to load at start-up.
#include <gcrypt.h>

#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace {
constexpr int kIVRandomBytes = 11;
constexpr int kIVLength = 16;
constexpr int kKeyLength = 32;
constexpr int kBlock = 16;

bool cipherLibraryReady()
{
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            return false;
        // Nothing here needs locked memory; a library that initialised it first keeps its settings.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
            gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        }
        return true;
    }();
    return ready;
}

struct CipherCloser
{
    void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};

} // namespace

QString PasswordEncryption::generateIVRandomNumber()
{
    char bytes[kIVRandomBytes];
    // The kernel's cryptographic random source; it blocks only before it is first seeded.
    ssize_t got = -1;
    do
        got = ::getrandom(bytes, sizeof bytes, 0);
    while (got < 0 && errno == EINTR);
    if (got != ssize_t(sizeof bytes)) {
        qWarning() << "generateIVRandomNumber: the random source failed";
        return QString();
    }
    const QByteArray encoded = QByteArray(bytes, kIVRandomBytes).toBase64();
    return QString::fromLatin1(encoded.left(kIVLength));
}

QByteArray PasswordEncryption::keyForIV(const QString &ivKey)
{
    return QCryptographicHash::hash(ivKey.toLatin1(), QCryptographicHash::Sha256).toHex().left(kKeyLength);
}

QString PasswordEncryption::encryptString(const QString &strValue, const QString &ivKey)
{
    // The IV must be one whole block of ASCII: anything else would make the
    // cipher read past it.
    bool ascii = ivKey.size() == kIVLength;
    for (QChar c : ivKey)
        ascii = ascii && c.unicode() < 0x80;
    if (!ascii) {
        qWarning() << "encryptString: the IV text is not 16 ASCII characters";
        return QString();
    }
    const QByteArray iv = ivKey.toLatin1();
    const QByteArray key = keyForIV(ivKey);
    // PKCS#7: always one to sixteen bytes of padding, each holding their count.
    QByteArray data = strValue.toUtf8();
    const int padding = kBlock - int(data.size() % kBlock);
    data.append(padding, char(padding));

    gcry_cipher_hd_t opened = nullptr;
    const bool ok = cipherLibraryReady() && gcry_cipher_open(&opened, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CBC, 0) == 0;
    const std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherCloser> cipher(opened);
    if (!ok || gcry_cipher_setkey(cipher.get(), key.constData(), size_t(key.size())) != 0
        || gcry_cipher_setiv(cipher.get(), iv.constData(), size_t(iv.size())) != 0
        || gcry_cipher_encrypt(cipher.get(), data.data(), size_t(data.size()), nullptr, 0) != 0) {
        qWarning() << "encryptString: the cipher failed";
        return QString();
    }
    return QString::fromLatin1(data.toBase64());
}
