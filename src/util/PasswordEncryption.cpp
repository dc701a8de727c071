#include "util/PasswordEncryption.h"

#include <QByteArray>
#include <QDebug>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace {
constexpr int kIVRandomBytes = 11;
constexpr int kIVLength = 16;
constexpr int kKeyLength = 32;
} // namespace

QString PasswordEncryption::generateIVRandomNumber()
{
    unsigned char bytes[kIVRandomBytes];
    if (RAND_bytes(bytes, kIVRandomBytes) != 1) {
        qWarning() << "generateIVRandomNumber: the random source failed";
        return QString();
    }
    const QByteArray encoded = QByteArray(reinterpret_cast<const char *>(bytes), kIVRandomBytes).toBase64();
    return QString::fromLatin1(encoded.left(kIVLength));
}

QByteArray PasswordEncryption::keyForIV(const QString &ivKey)
{
    const QByteArray iv = ivKey.toLatin1();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(iv.constData()), size_t(iv.size()), digest);
    return QByteArray(reinterpret_cast<const char *>(digest), SHA256_DIGEST_LENGTH).toHex().left(kKeyLength);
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
    const QByteArray plain = strValue.toUtf8();

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx)
        return QString();
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    const bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char *>(key.constData()),
                                       reinterpret_cast<const unsigned char *>(iv.constData())) == 1
        && EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                             reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) == 1
        && EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &last) == 1;
    if (!ok) {
        qWarning() << "encryptString: the cipher failed";
        return QString();
    }
    out.truncate(written + last);
    return QString::fromLatin1(out.toBase64());
}
