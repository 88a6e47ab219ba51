/*
 * Hashes the bytes in one pass with nettle; the context lives on the stack, so nothing needs
 * freeing.
 */
#include <nettle/sha2.h>

#include "os/sha256.h"

namespace zorvcap {

Sha256Digest sha256(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    Sha256Digest digest;
    static_assert(sizeof digest == SHA256_DIGEST_SIZE);
    sha256_digest(&ctx, digest.size(), digest.data());
    return digest;
}

}  // namespace zorvcap
