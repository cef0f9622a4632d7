// The show subcommand: what a key file of either profile or a PEM key holds, its names and public
// keys (never a private number), and, given the authority's key, whether its signatures and stored
// authority key hold.
#pragma once

#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace karvelin::keytool {

struct ShowOptions {
  std::string file;
  std::string authority;  // optional: checks signatures and the stored authority key against it
};
void AddShowOptions(CLI::App* app, ShowOptions* options);
int RunShow(const ShowOptions& options);

}  // namespace karvelin::keytool
