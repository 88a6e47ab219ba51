/*
 * Computes SHA-256 through CNG: open the provider, create a hash, feed it, finish it. `ok` carries
 * the first failure past the remaining steps to the cleanup.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

#include "os/sha256.h"

namespace zorvcap {

Sha256Digest sha256(std::string_view bytes) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    Sha256Digest digest;
    bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    // Fed in pieces: the call takes a 32-bit length.
    for (std::size_t at = 0; ok && at < bytes.size(); at += 1u << 30) {
        // At most 1 GiB a piece: 2.5 GiB goes in as 1, 1 and 0.5. Empty input feeds nothing and is
        // still finished.
        std::size_t n = std::min<std::size_t>(bytes.size() - at, 1u << 30);
        ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + at)),
                            static_cast<ULONG>(n), 0) == 0;
    }
    ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) == 0;
    // Released before the throw, the hash ahead of its provider.
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    if (!ok) throw std::runtime_error("SHA-256 not available from the system");
    return digest;
}

}  // namespace zorvcap
