#include "agent/exit_library.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace karvelin::agent {

namespace platform = tools::platform;

bool ParseExitName(std::string_view text, ExitName* name) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const std::size_t open = text.rfind('(');
  if (open == std::string_view::npos || open == 0 || text.size() < open + 3 || text.back() != ')') {
    return false;
  }
  name->library.assign(text.substr(0, open));
  name->function.assign(text.substr(open + 1, text.size() - open - 2));
  return true;
}

std::unique_ptr<ExitLibrary> ExitLibrary::Load(std::string_view exitName, std::string* error) {
  ExitName name;
  if (!ParseExitName(exitName, &name)) {
    *error = "exit name '" + std::string(exitName) + "' is not of the form path(function)";
    return nullptr;
  }
  void* handle = platform::OpenLibrary(name.library, error);
  if (handle == nullptr) {
    // The two likely slips: a name without the file's suffix, where the loader adds none, and a
    // bare name for a library that is not where the loader looks.
    const std::filesystem::path file(name.library);
    if (!platform::LoaderAddsSuffix() && file.extension().empty()) {
      *error += "; an exit name gives the library file's name as it is installed, suffix and all, as in '" +
                name.library + platform::SharedLibrarySuffix() + "(" + name.function + ")'";
    } else if (!file.has_parent_path()) {
      *error += "; a library named without a folder is looked for only where the system's loader looks";
    }
    return nullptr;
  }
  auto* entry = reinterpret_cast<MQ_CHANNEL_EXIT*>(platform::FindLibrarySymbol(handle, name.function.c_str()));
  if (entry == nullptr) {
    *error = "'" + name.library + "' exports no function '" + name.function + "'";
    platform::CloseLibrary(handle);
    return nullptr;
  }
  return std::unique_ptr<ExitLibrary>(new ExitLibrary(handle, entry, name.library));
}

std::unique_ptr<ExitLibrary> ExitLibrary::LoadCopy(const std::string& libraryPath, const std::string& copyPath,
                                                   const std::string& function, std::string* error) {
  std::error_code failed;
  std::filesystem::copy_file(libraryPath, copyPath, std::filesystem::copy_options::overwrite_existing, failed);
  if (failed) {
    *error = "cannot copy '" + libraryPath + "' to '" + copyPath + "': " + failed.message();
    return nullptr;
  }
  return Load(copyPath + "(" + function + ")", error);
}

ExitLibrary::~ExitLibrary() { platform::CloseLibrary(handle_); }

void* ExitLibrary::Symbol(const char* name) const { return platform::FindLibrarySymbol(handle_, name); }

}  // namespace karvelin::agent
