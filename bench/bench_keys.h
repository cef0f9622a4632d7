// Fresh 1024-bit RSA key pairs for the benchmarks, as an OpenSSL key and as the stored records.
// The keys of a channel's end are made from them by test::EndKeys (tests/support/channel_keys.h).
#pragma once

#include "crypto/openssl_key.h"
#include "crypto/rsa_key.h"
#include "keys/key_files.h"
#include "support/channel_keys.h"

namespace karvelin::bench {

struct BenchKey : test::KeyRecords {
  PkeyHandle pkey;
};

// Ends the process with a message when no key can be made.
BenchKey NewBenchKey();

}  // namespace karvelin::bench
