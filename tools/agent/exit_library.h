// Loading an exit library as a channel definition names it, "[path]library(function)".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mq/mq.h"

namespace karvelin::agent {

// An exit name as a channel definition gives it: "[path]library(function)", where the library is
// the file's name as it is installed ("/var/mqm/exits64/libkarvelin.so(ChannelExit)",
// "karvelin.dll(ChannelExit)").
struct ExitName {
  std::string library;
  std::string function;
};

// Splits "path(function)"; false when the text has no "(function)" part or nothing before it.
[[nodiscard]] bool ParseExitName(std::string_view text, ExitName* name);

// One loaded exit library. Loading the same file twice gives the same copy; to stand in for the
// channel processes of two queue managers in one process, load two copies (LoadCopy).
class ExitLibrary {
 public:
  // Loads the library that `exitName` ("path(function)") names and looks up its function. The file
  // is the one the system's loader opens for that name: a name with a folder is that file; a bare
  // name is looked for where the loader looks (on Linux LD_LIBRARY_PATH and the system's library
  // folders, on Windows the program's folder first). Only Windows' loader adds a missing ".dll".
  // Returns null and explains why in `error` on failure.
  static std::unique_ptr<ExitLibrary> Load(std::string_view exitName, std::string* error);

  // Copies the library file at `libraryPath` to `copyPath` and loads that copy, so that it gets
  // process-wide state of its own.
  static std::unique_ptr<ExitLibrary> LoadCopy(const std::string& libraryPath, const std::string& copyPath,
                                               const std::string& function, std::string* error);

  ~ExitLibrary();
  ExitLibrary(const ExitLibrary&) = delete;
  ExitLibrary& operator=(const ExitLibrary&) = delete;

  MQ_CHANNEL_EXIT* entry() const { return entry_; }
  // Looks up another exported symbol, such as MQStart.
  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  ExitLibrary(void* handle, MQ_CHANNEL_EXIT* entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}
  void* handle_;
  MQ_CHANNEL_EXIT* entry_;
  std::string path_;
};

}  // namespace karvelin::agent
