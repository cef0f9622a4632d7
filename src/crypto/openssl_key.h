// What the OpenSSL build offers beyond the toolkit: OpenSSL's own form of a prepared key, for the
// key tool and for tests that check the toolkit against OpenSSL itself.
#pragma once

#include <memory>

#include "crypto/toolkit.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace karvelin {

using PkeyHandle = std::shared_ptr<EVP_PKEY>;

// The OpenSSL key a prepared key holds; null for an unusable key.
EVP_PKEY* OpenSslKey(const KeyHandle& key);

}  // namespace karvelin
