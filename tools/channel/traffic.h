// The messages the sending end carries, made up or read from files, and the digest over them that
// both ends compare.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "channel/channel_program.h"
#include "crypto/backend.h"

namespace karvelin::channel {

// SHA-256 over every message's length (64-bit little-endian) and bytes, in order: what the sending
// end announces at the end and the receiving end checks.
class MessageDigest {
 public:
  MessageDigest();
  void Add(const std::vector<std::uint8_t>& message);
  // Empty if the digest could not be made, which never matches the other end's.
  std::vector<std::uint8_t> Finish();

 private:
  backend::Sha256 sha256_;
  bool ok_ = false;
};

// One generated message of `sizes` bytes ("mixed": mostly short messages that travel in the clear,
// many that are sealed, and a few large ones that span several segments).
bool GenerateMessage(const std::string& sizes, std::mt19937& random, std::vector<std::uint8_t>* message,
                     std::string* error);

// The messages the options name: the files, standard input, then --count generated ones.
bool LoadMessages(const Options& options, std::vector<std::vector<std::uint8_t>>* messages, std::string* error);

}  // namespace karvelin::channel
