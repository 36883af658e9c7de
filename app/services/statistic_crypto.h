#pragma once

#include <QByteArray>
#include <QString>

namespace mivra::StatisticCrypto {

// The file key: the device id padded with blanks to 32 characters and cut there, as UTF-8, cut to 32 bytes.
QByteArray keyFromDeviceId(const QString& deviceId);
// 16 bytes from OpenSSL's secure generator. Throws mivra::Error when it has no entropy.
QByteArray randomIv();
// AES-256 in counter mode (the IV is the first 128-bit big-endian counter block) over the PKCS#7-padded plaintext.
QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key, const QByteArray& iv);
// The inverse; throws mivra::Error for a wrong length or padding (another key, a damaged file).
QByteArray decrypt(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& iv);

}  // namespace mivra::StatisticCrypto
