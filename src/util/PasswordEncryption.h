#pragma once

#include <QString>

// Encrypts the credentials of the token request. This is a wire format the
// tenant server decrypts, so every step is fixed:
//  - IV text: 11 random bytes in base64, 16 characters ending in "=";
//    its ASCII codes are the AES-CBC initialisation vector.
//  - key: the first 32 lowercase hex digits of SHA-256(IV text), used as
//    32 ASCII bytes (AES-256), not decoded.
//  - AES-256-CBC with PKCS#7 padding over the UTF-8 text, then base64.
// The key follows from the IV text, which travels beside the ciphertexts:
// this only keeps the credentials out of plain sight; the transport's TLS
// is what protects them.
class PasswordEncryption
{
public:
    // A fresh IV text, or a null string when the random source fails.
    static QString generateIVRandomNumber();
    // The ciphertext text, or a null string when the IV text is not 16
    // ASCII characters or the cipher fails. A null strValue counts as "".
    static QString encryptString(const QString &strValue, const QString &ivKey);

    // The 32 key digits derived from an IV text.
    static QByteArray keyForIV(const QString &ivKey);
};
