#include "channel/traffic.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "base/bytes.h"

namespace karvelin::channel {

MessageDigest::MessageDigest() { ok_ = sha256_.Start(); }

void MessageDigest::Add(const std::vector<std::uint8_t>& message) {
  std::uint8_t length[8];
  ByteWriter writer(length);
  writer.WriteU64LE(message.size());
  ok_ = ok_ && sha256_.Add(length, sizeof length) && sha256_.Add(message.data(), message.size());
}

std::vector<std::uint8_t> MessageDigest::Finish() {
  std::vector<std::uint8_t> out(backend::Sha256::kSize);
  if (!ok_ || !sha256_.Finish(out.data())) out.clear();
  return out;
}

bool GenerateMessage(const std::string& sizes, std::mt19937& random, std::vector<std::uint8_t>* message,
                     std::string* error) {
  std::size_t length = 0;
  if (sizes == "mixed") {
    const unsigned pick = random() % 100;
    length = pick < 30   ? random() % 300
             : pick < 90 ? 300 + random() % 8000
             : pick < 98 ? random() % 65536
                         : random() % (1 << 20);
  } else {
    try {
      length = static_cast<std::size_t>(std::stoul(sizes));
    } catch (...) {
      *error = "--size takes a number of bytes or 'mixed'";
      return false;
    }
  }
  message->resize(length);
  for (auto& byte : *message) byte = static_cast<std::uint8_t>(random());
  return true;
}

bool LoadMessages(const Options& options, std::vector<std::vector<std::uint8_t>>* messages, std::string* error) {
  for (const std::string& file : options.files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = file + ": cannot be read";
      return false;
    }
    messages->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (options.fromStdin) {
    messages->emplace_back(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::mt19937 random(options.seed);
  for (int i = 0; i < options.count; ++i) {
    std::vector<std::uint8_t> message;
    if (!GenerateMessage(options.sizes, random, &message, error)) return false;
    messages->push_back(std::move(message));
  }
  return true;
}

}  // namespace karvelin::channel
