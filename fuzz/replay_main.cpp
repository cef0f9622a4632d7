// Runs a fuzz target without libFuzzer: every file named on the command line, and every file in
// every folder named there, goes once through LLVMFuzzerTestOneInput, in name order. A broken
// invariant or a crash ends the run as it would end a fuzzer; a path that does not exist, or a run
// that found no input at all, fails too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
#if defined(__GNUC__)
// Optional in a target, as with libFuzzer: called first when the target defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
#endif

namespace karvelin::fuzz {

namespace {

bool Collect(const std::filesystem::path& path, std::vector<std::filesystem::path>* inputs) {
  std::error_code failed;
  if (std::filesystem::is_directory(path, failed)) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(path, failed)) {
      if (entry.is_regular_file(failed)) found.push_back(entry.path());
    }
    if (failed) return false;
    std::sort(found.begin(), found.end());
    inputs->insert(inputs->end(), found.begin(), found.end());
    return true;
  }
  if (!std::filesystem::is_regular_file(path, failed)) return false;
  inputs->push_back(path);
  return true;
}

bool Replay(const std::filesystem::path& input) {
  std::ifstream in(input, std::ios::binary);
  if (!in) return false;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  // A copy of exactly the input's size, as libFuzzer passes it, so that a read past the end is caught.
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  data.shrink_to_fit();
  LLVMFuzzerTestOneInput(data.empty() ? reinterpret_cast<const std::uint8_t*>("") : data.data(), data.size());
  return true;
}

int Main(int argc, char** argv) {
#if defined(__GNUC__)
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], &inputs)) {
      std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  for (const std::filesystem::path& input : inputs) {
    if (!Replay(input)) {
      std::fprintf(stderr, "%s: cannot be read\n", input.string().c_str());
      return 1;
    }
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}

}  // namespace

}  // namespace karvelin::fuzz

int main(int argc, char** argv) { return karvelin::fuzz::Main(argc, argv); }
