// karvelin-keytool: makes the RSA keys of an authority and of queue managers, writes the private
// key file (QMGR.PRV) and the signed channel records of the public key file (QMGR.PUB) the exit
// reads, and shows or exports what such files hold; and the same for profile 2's X25519 and
// Ed25519 keys and their files (QMGR.P2K, QMGR.P2P).
#include <CLI/CLI.hpp>

#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "karvelin/version.h"
#include "keytool/commands.h"

namespace karvelin::keytool {
namespace {

struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

int Main(int argc, char** argv) {
  CLI::App app("Makes and inspects the key files of the karvelin channel exit.", kProgramName);
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string(kProgramName) + " " KARVELIN_VERSION);
  std::vector<Subcommand> subcommands;
  std::string passin;
  const auto addPassin = [&passin](CLI::App* sub) {
    sub->add_option("--passin", passin,
                    "The pass phrase of encrypted PEM keys, as openssl takes it: pass:TEXT, env:VARIABLE, "
                    "file:PATH, fd:NUMBER or stdin (without it, an encrypted key is refused)");
  };

  GenkeyOptions genkey;
  {
    CLI::App* sub =
        app.add_subcommand("genkey", "Make an RSA key pair, written as a PEM PKCS #8 private key (mode 0600)");
    sub->add_option("--bits", genkey.bits, "Modulus size in bits")
        ->check(CLI::Range(kMinKeyBits, kMaxKeyBits))
        ->capture_default_str();
    sub->add_option("--out", genkey.out, "The PEM file to write")->required();
    sub->add_flag("--force", genkey.force, "Replace an existing file");
    sub->add_flag("--allow-short-keys", genkey.allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
    subcommands.push_back({sub, [&] { return RunGenkey(genkey); }});
  }

  PrivateFileOptions privateFile;
  {
    CLI::App* sub = app.add_subcommand("private-file", "Write a queue manager's private key file NAME.PRV (mode 0600)");
    sub->add_option("--qmgr", privateFile.queueManager, "Queue manager name (up to 48 characters)")->required();
    sub->add_option("--key", privateFile.key, "The queue manager's key pair (PEM)")->required();
    sub->add_option("--authority", privateFile.authority, "The authority's public key or key pair (PEM)")->required();
    sub->add_option("--out", privateFile.out, "The file to write, or a folder to hold NAME.PRV")->required();
    sub->add_flag("--force", privateFile.force, "Replace an existing file");
    addPassin(sub);
    sub->add_flag("--allow-short-keys", privateFile.allowShortKeys,
                  "Take RSA keys of fewer than 1024 bits (tests only)");
    subcommands.push_back({sub, [&] { return RunPrivateFile(privateFile); }});
  }

  AddChannelOptions addChannel;
  {
    CLI::App* sub = app.add_subcommand(
        "add-channel", "Sign a channel record with the authority's key and add it to a public key file");
    sub->add_option("--authority-key", addChannel.authorityKey, "The authority's key pair (PEM)")->required();
    sub->add_option("--channel", addChannel.channel, "Channel name (up to 20 characters)")->required();
    sub->add_option("--partner-qmgr", addChannel.partnerQueueManager,
                    "The queue manager at the channel's other end (up to 48 characters)")
        ->required();
    sub->add_option("--partner-key", addChannel.partnerKey, "The partner's public key or key pair (PEM)")->required();
    sub->add_option("--file", addChannel.file, "The public key file (QMGR.PUB), made when missing")->required();
    sub->add_flag("--replace", addChannel.replace, "Replace the channel's existing record in place");
    sub->add_flag("--shared", addChannel.shared,
                  "The channel has one record per partner: add or replace the record of this partner only");
    addPassin(sub);
    sub->add_flag("--allow-short-keys", addChannel.allowShortKeys,
                  "Take RSA keys of fewer than 1024 bits (tests only)");
    subcommands.push_back({sub, [&] { return RunAddChannel(addChannel); }});
  }

  ShowOptions show;
  {
    CLI::App* sub = app.add_subcommand("show", "List the names and public keys a key file or PEM key holds");
    sub->add_option("FILE", show.file, "A .PRV, .PUB, .P2K or .P2P key file, or a PEM key")->required();
    sub->add_option("--authority", show.authority,
                    "The authority's public key or key pair (PEM; for .P2K and .P2P its Ed25519 key, or a .P2K): "
                    "check signatures and the stored authority key");
    addPassin(sub);
    subcommands.push_back({sub, [&] { return RunShow(show); }});
  }

  ExportPublicOptions exportPublic;
  {
    CLI::App* sub = app.add_subcommand("export-public", "Write a public key as PEM");
    sub->add_option("--in", exportPublic.in, "A PEM key, a .PRV file or a .PUB file")->required();
    sub->add_option("--out", exportPublic.out, "The PEM file to write")->required();
    sub->add_option("--channel", exportPublic.channel, "From a .PUB file: the channel whose partner key to export");
    sub->add_flag("--authority", exportPublic.authority, "From a .PRV file: the authority's key instead of its own");
    sub->add_flag("--force", exportPublic.force, "Replace an existing file");
    addPassin(sub);
    subcommands.push_back({sub, [&] { return RunExportPublic(exportPublic); }});
  }

  ListOptions list;
  {
    CLI::App* sub = app.add_subcommand("list", "List the records of a public key file, one line each");
    sub->add_option("FILE", list.file, "A .PUB key file")->required();
    sub->add_option("--format", list.format,
                    "text, or tsv: index, channel, partner queue manager, key bits and SHA-256 fingerprint "
                    "separated by tabs")
        ->check(CLI::IsMember({"text", "tsv"}))
        ->capture_default_str();
    subcommands.push_back({sub, [&] { return RunList(list); }});
  }

  RemoveOptions remove;
  {
    CLI::App* sub = app.add_subcommand("remove", "Remove a channel's record from a public key file");
    sub->add_option("--file", remove.file, "The public key file (QMGR.PUB)")->required();
    sub->add_option("--channel", remove.channel, "Channel name")->required();
    CLI::Option* partner = sub->add_option("--partner-qmgr", remove.partnerQueueManager,
                                           "Of a channel with several records: the partner queue manager's");
    sub->add_flag("--all", remove.all, "Of a channel with several records: all of them")->excludes(partner);
    subcommands.push_back({sub, [&] { return RunRemove(remove); }});
  }

  CheckOptions check;
  {
    CLI::App* sub = app.add_subcommand(
        "check", "Load a queue manager's keys for a channel as the exit does, and say what it would say");
    sub->add_option("--key-folder", check.keyFolder, "The key folder (ZOLTA_KEYFILEPATH)")->required();
    sub->add_option("--qmgr", check.queueManager, "Queue manager name")->required();
    sub->add_option("--channel", check.channel, "Channel name")->required();
    subcommands.push_back({sub, [&] { return RunCheck(check); }});
  }

  FindOptions find;
  {
    CLI::App* sub = app.add_subcommand("find", "Find the records of public key files that carry a key");
    sub->add_option("--key", find.key, "A public key or key pair (PEM)")->required();
    sub->add_option("FILE", find.files, "Public key files (.PUB)")->required();
    addPassin(sub);
    subcommands.push_back({sub, [&] { return RunFind(find); }});
  }

  ResignOptions resign;
  {
    CLI::App* sub =
        app.add_subcommand("resign", "Sign every record of a public key file again with another authority key");
    sub->add_option("--file", resign.file, "The public key file (QMGR.PUB)")->required();
    CLI::Option* old = sub->add_option("--old-authority", resign.oldAuthority,
                                       "The old authority's public key (PEM, or a .PRV): check each record first");
    sub->add_flag("--no-check", resign.noCheck, "Do not check the old records' signatures")->excludes(old);
    sub->add_option("--authority-key", resign.authorityKey, "The new authority's key pair (PEM)")->required();
    addPassin(sub);
    sub->add_flag("--allow-short-keys", resign.allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
    subcommands.push_back({sub, [&] { return RunResign(resign); }});
  }

  RotateAuthorityOptions rotate;
  {
    CLI::App* sub = app.add_subcommand(
        "rotate-authority", "Move a folder of master key files (NAME/NAME.PUB, NAME/NAME.PRV) to a new authority key");
    sub->add_option("--new-authority-key", rotate.newAuthorityKey, "The new authority's key pair (PEM)")->required();
    sub->add_option("--folder", rotate.folder, "The folder holding a folder NAME per queue manager")->required();
    CLI::Option* old = sub->add_option("--old-authority", rotate.oldAuthority,
                                       "The old authority's public key (PEM, or a .PRV): check each record first");
    sub->add_flag("--no-check", rotate.noCheck, "Do not check the old records' signatures")->excludes(old);
    sub->add_option("--own-key", rotate.ownKeys,
                    "QMGR=PATH: build QMGR's new .PRV from this key pair (PEM) rather than from its old .PRV");
    sub->add_flag("--dry-run", rotate.dryRun, "Say what would be written, and write nothing");
    addPassin(sub);
    sub->add_flag("--allow-short-keys", rotate.allowShortKeys, "Take RSA keys of fewer than 1024 bits (tests only)");
    subcommands.push_back({sub, [&] { return RunRotateAuthority(rotate); }});
  }

  Profile2GenkeyOptions p2Genkey;
  {
    CLI::App* sub = app.add_subcommand(
        "p2-genkey", "Profile 2: make an X25519 (queue manager) or Ed25519 (authority) key pair, PEM (mode 0600)");
    sub->add_option("--type", p2Genkey.type, "x25519 for a queue manager, ed25519 for the authority")
        ->check(CLI::IsMember({"x25519", "ed25519"}))
        ->capture_default_str();
    sub->add_option("--out", p2Genkey.out, "The PEM file to write")->required();
    sub->add_flag("--force", p2Genkey.force, "Replace an existing file");
    subcommands.push_back({sub, [&] { return RunProfile2Genkey(p2Genkey); }});
  }

  Profile2ExportPublicOptions p2ExportPublic;
  {
    CLI::App* sub =
        app.add_subcommand("p2-export-public", "Profile 2: write the public key of an X25519 or Ed25519 key as PEM");
    sub->add_option("--in", p2ExportPublic.in, "The key pair (PEM)")->required();
    sub->add_option("--out", p2ExportPublic.out, "The PEM file to write")->required();
    sub->add_flag("--force", p2ExportPublic.force, "Replace an existing file");
    addPassin(sub);
    subcommands.push_back({sub, [&] { return RunProfile2ExportPublic(p2ExportPublic); }});
  }

  Profile2KeyFileOptions p2KeyFile;
  {
    CLI::App* sub =
        app.add_subcommand("p2-key-file", "Profile 2: write a queue manager's key file NAME.P2K (mode 0600)");
    sub->add_option("--qmgr", p2KeyFile.queueManager, "Queue manager name (up to 48 characters)")->required();
    sub->add_option("--key", p2KeyFile.key, "The queue manager's X25519 key pair (PEM)")->required();
    sub->add_option("--authority", p2KeyFile.authority, "The authority's Ed25519 public key or key pair (PEM)")
        ->required();
    sub->add_option("--out", p2KeyFile.out, "The file to write, or a folder to hold NAME.P2K")->required();
    sub->add_flag("--force", p2KeyFile.force, "Replace an existing file");
    addPassin(sub);
    subcommands.push_back({sub, [&] { return RunProfile2KeyFile(p2KeyFile); }});
  }

  Profile2AddPartnerOptions p2AddPartner;
  {
    CLI::App* sub = app.add_subcommand(
        "p2-add-partner", "Profile 2: sign a partner's X25519 key for a channel and add it to a partner file NAME.P2P");
    sub->add_option("--authority-key", p2AddPartner.authorityKey, "The authority's Ed25519 key pair (PEM)")->required();
    sub->add_option("--channel", p2AddPartner.channel, "Channel name (up to 20 characters)")->required();
    sub->add_option("--partner-qmgr", p2AddPartner.partnerQueueManager,
                    "The queue manager at the channel's other end (up to 48 characters)")
        ->required();
    sub->add_option("--partner-key", p2AddPartner.partnerKey, "The partner's X25519 public key or key pair (PEM)")
        ->required();
    sub->add_option("--file", p2AddPartner.file, "The partner file (QMGR.P2P), made when missing")->required();
    sub->add_flag("--replace", p2AddPartner.replace, "Replace the record of this channel and partner in place");
    addPassin(sub);
    subcommands.push_back({sub, [&] { return RunProfile2AddPartner(p2AddPartner); }});
  }

  Profile2CheckOptions p2Check;
  {
    CLI::App* sub = app.add_subcommand(
        "p2-check", "Profile 2: check a queue manager's NAME.P2K and every record of its NAME.P2P as the exit does");
    sub->add_option("--key-folder", p2Check.keyFolder, "The key folder (ZOLTA_KEYFILEPATH)")->required();
    sub->add_option("--qmgr", p2Check.queueManager, "Queue manager name")->required();
    sub->add_option("--channel", p2Check.channel, "Channel name: also load its keys as the exit does");
    subcommands.push_back({sub, [&] { return RunProfile2Check(p2Check); }});
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    const std::vector<std::string> unparsed = app.remaining();
    if (app.get_subcommands().empty() && !unparsed.empty() && !unparsed.front().starts_with('-')) {
      Fail("unknown subcommand \"" + unparsed.front() +
           "\" (choose genkey, private-file, add-channel, show, export-public, list, remove, check, find, "
           "resign, rotate-authority, p2-genkey, p2-export-public, p2-key-file, p2-add-partner or p2-check)");
      return e.get_exit_code();
    }
    // One line, as every other failure.
    Fail(std::string(e.what()) + " (see --help)");
    return e.get_exit_code();
  }
  if (!passin.empty()) {
    std::string error;
    if (!UsePassin(passin, &error)) return Fail(error);
  }
  for (const Subcommand& subcommand : subcommands) {
    if (subcommand.app->parsed()) return subcommand.run();
  }
  return Fail("no subcommand given (see --help)");
}

}  // namespace
}  // namespace karvelin::keytool

int main(int argc, char** argv) {
  (void)karvelin::keytool::ClearToolkitMemoryOnFree();
  try {
    return karvelin::keytool::Main(argc, argv);
  } catch (const std::exception& e) {
    return karvelin::keytool::Fail(e.what());
  }
}
