// Fresh 1024-bit RSA key pairs for the benchmarks, as an OpenSSL key and as the stored record.
#pragma once

#include "keys/key_files.h"
#include "crypto/rsa_key.h"
#include "crypto/openssl_key.h"
#include "crypto/rsa_key.h"
#include "keys/key_files.h"

namespace karvelin::bench {

struct BenchKey {
  PkeyHandle pkey;
  RsaPrivateKeyRecord record;
};

// Ends the process with a message when no key can be made.
BenchKey NewBenchKey();

// The keys of one end: `own`'s private key and `partner`'s public key, prepared.
KeyStore EndKeys(const BenchKey& own, const BenchKey& partner);

}  // namespace karvelin::bench
