#include "bench_keys.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "keys/key_files.h"
#include "keytool/key_material.h"

namespace karvelin::bench {

BenchKey NewBenchKey() {
  std::string error;
  BenchKey key;
  key.pkey = keytool::GenerateKeyPair(1024, &error);
  if (key.pkey == nullptr || !keytool::ToPrivateRecord(key.pkey.get(), &key.privateRecord, &error)) {
    std::fprintf(stderr, "key generation failed: %s\n", error.c_str());
    std::exit(1);
  }
  key.publicRecord = PublicPart(key.privateRecord);
  return key;
}

}  // namespace karvelin::bench
