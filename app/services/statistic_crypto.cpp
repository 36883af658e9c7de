// Encrypts and decrypts the statistics file: AES-256 in counter mode with a random IV from OpenSSL's secure
// generator; any failure of OpenSSL throws.
#include "services/statistic_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "base/utils/error.h"

namespace mivra::StatisticCrypto {
namespace {

constexpr int kBlock = 16;

// CTR is symmetric: one pass both ways. EVP adds no padding in a stream mode.
QByteArray ctr(const QByteArray& input, const QByteArray& key, const QByteArray& iv) {
    // OpenSSL gets bare pointers without lengths and reads 32 key bytes and 16 IV bytes from them,
    // so a shorter array would be read past its end.
    if (key.size() != 32) throw Error("The statistics key must be 32 bytes");
    if (iv.size() != kBlock) throw Error("The statistics IV must be 16 bytes");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) throw Error("Could not create a cipher context");
    // EVP may ask for up to a block more than the input, hence the spare 16 bytes. In counter mode
    // the output is as long as the input, and the resize below drops the rest.
    QByteArray output(input.size() + kBlock, Qt::Uninitialized);
    int written = 0, last = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    // The chain stops at the first step that does not return 1. The encrypt calls serve decryption
    // too, because both directions XOR the data with the same key stream.
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, k, v) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                          reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + written, &last) != 1)
        throw Error("AES-256-CTR failed");
    output.resize(written + last);
    return output;
}

}  // namespace

QByteArray keyFromDeviceId(const QString& deviceId) {
    // Each character gives at least one byte in UTF-8, so the result has exactly the 32 bytes
    // ctr() demands: "abc" becomes those three letters and 29 blanks.
    QString padded = deviceId.leftJustified(32, QChar(' '), true);
    return padded.toUtf8().left(32);
}

QByteArray randomIv() {
    QByteArray iv(kBlock, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlock) != 1)
        throw Error("The secure random generator failed");
    return iv;
}

QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key, const QByteArray& iv) {
    // The pad is 1 to 16, never 0, so decrypt() can rely on a last pad byte: 20 bytes get 12 more
    // (32 in all), 32 bytes get 16 more (48), and an empty text becomes 16.
    const int pad = kBlock - int(plaintext.size() % kBlock);
    QByteArray padded = plaintext;
    padded.append(pad, char(pad));
    return ctr(padded, key, iv);
}

QByteArray decrypt(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& iv) {
    // Ruling out empty input lets back() below be read, and a whole number of blocks means a pad
    // of up to 16 stays inside the data.
    if (ciphertext.isEmpty() || ciphertext.size() % kBlock != 0) throw Error("The statistics data has a bad length");
    QByteArray plain = ctr(ciphertext, key, iv);
    // Read as unsigned, so that a byte above 127 becomes a large number and not a negative one.
    const int pad = static_cast<unsigned char>(plain.back());
    if (pad < 1 || pad > kBlock) throw Error("The statistics data has bad padding");
    for (int i = 1; i <= pad; ++i)
        if (static_cast<unsigned char>(plain[plain.size() - i]) != pad)
            throw Error("The statistics data has bad padding");
    plain.chop(pad);
    return plain;
}

}  // namespace mivra::StatisticCrypto
