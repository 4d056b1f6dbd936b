// vantore-package: makes the signing keys of update packages and signed packages.
//
//   vantore-package keygen [--secret-key-file FILE]
//   vantore-package pack --folder DIR --secret-key-file FILE --out PACKAGE --version V
//                        [--platform P --arch A] [--control-json FILE]

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/base64.h"
#include "shell/package_archive.h"
#include "shell/package_release.h"
#include "shell/package_signature.h"
#include "shell/update_version.h"
#include "support/app_identity.h"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  vantore-package keygen [--secret-key-file FILE]\n"
    "      prints a new Ed25519 key pair (public-key and secret-key lines); with --secret-key-file\n"
    "      the secret key goes to FILE (owner-only) and only the public key is printed\n"
    "  vantore-package pack --folder DIR --secret-key-file FILE --out PACKAGE --version V\n"
    "                       [--platform P --arch A] [--control-json FILE]\n"
    "      packs DIR (the program files of one version) into a signed tar.gz with release.json\n"
    "      naming the version, platform and processor (this build's own unless given), prints its\n"
    "      signature, and with --control-json writes the body of the dev server's PUT\n"
    "      /__control/update to FILE\n";

int usage_error(const std::string& text) {
  std::cerr << text << "\n" << kUsage;
  return 2;
}

// Writes the file readable by its owner only (secret keys) or with default permissions.
bool write_file(const std::string& path, const std::string& data, bool owner_only) {
  const mode_t old_mask = owner_only ? ::umask(077) : ::umask(022);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  ::umask(old_mask);
  if (owner_only) ::chmod(path.c_str(), 0600);
  return static_cast<bool>(out);
}

bool read_file(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// "--name value" pairs; false on a stray word or a missing value.
bool parse_flags(const std::vector<std::string>& args, std::map<std::string, std::string>& flags) {
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (!args[i].starts_with("--") || i + 1 >= args.size()) return false;
    flags[args[i]] = args[i + 1];
  }
  return true;
}

int keygen(const std::map<std::string, std::string>& flags) {
  const auto pair = vantore::generate_signing_key_pair();
  if (auto it = flags.find("--secret-key-file"); it != flags.end()) {
    if (!write_file(it->second, pair.secret_key + "\n", true)) {
      std::cerr << "cannot write " << it->second << "\n";
      return 1;
    }
    std::cout << "public-key " << pair.public_key << "\n";
    return 0;
  }
  std::cout << "public-key " << pair.public_key << "\nsecret-key " << pair.secret_key << "\n";
  return 0;
}

int pack(const std::map<std::string, std::string>& flags) {
  for (const char* required : {"--folder", "--secret-key-file", "--out", "--version"})
    if (!flags.contains(required)) return usage_error(std::string("pack needs ") + required);
  if (!vantore::is_valid_version(flags.at("--version"))) return usage_error("--version must look like 1.4.0");
  const vantore::ReleaseInfo release{flags.at("--version"),
                                     flags.contains("--platform") ? flags.at("--platform") : vantore::kPlatform,
                                     flags.contains("--arch") ? flags.at("--arch") : vantore::kArch};

  std::string secret;
  if (!read_file(flags.at("--secret-key-file"), secret)) {
    std::cerr << "cannot read " << flags.at("--secret-key-file") << "\n";
    return 1;
  }
  // The release file is part of what is signed; one left in the folder is replaced.
  auto entries = vantore::folder_entries(flags.at("--folder"));
  if (!entries) {
    std::cerr << entries.error() << "\n";
    return 1;
  }
  std::erase_if(*entries, [](const vantore::PackageEntry& e) { return e.path == vantore::kReleaseFileName; });
  entries->push_back(vantore::release_entry(release));
  auto package = vantore::pack_entries(*entries);
  if (!package) {
    std::cerr << package.error() << "\n";
    return 1;
  }
  auto signature = vantore::sign_package(*package, secret);
  if (!signature) {
    std::cerr << signature.error() << "\n";
    return 1;
  }
  if (!write_file(flags.at("--out"), *package, false)) {
    std::cerr << "cannot write " << flags.at("--out") << "\n";
    return 1;
  }
  if (flags.contains("--control-json")) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(package->data());
    nlohmann::json body = {{"version", flags.at("--version")},
                           {"signature", *signature},
                           {"fileName", "vantore-" + flags.at("--version") + ".tar.gz"},
                           {"packageBase64", vantore::base64_encode(std::span(bytes, package->size()))}};
    if (!write_file(flags.at("--control-json"), body.dump(), false)) {
      std::cerr << "cannot write " << flags.at("--control-json") << "\n";
      return 1;
    }
  }
  std::cout << *signature << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command");
  std::map<std::string, std::string> flags;
  if (!parse_flags({args.begin() + 1, args.end()}, flags)) return usage_error("flags come as --name value");
  if (args[0] == "keygen") return keygen(flags);
  if (args[0] == "pack") return pack(flags);
  return usage_error("unknown command " + args[0]);
}
