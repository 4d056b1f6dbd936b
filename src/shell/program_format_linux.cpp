#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "shell/program_format.h"
#include "support/app_identity.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

// The parts of an ELF header that decide whether this system can run the program.
constexpr std::size_t kElfHeaderBytes = 20;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfLittleEndian = 1;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfSharedObject = 3;  // position-independent programs
#if defined(__x86_64__)
constexpr std::uint16_t kElfMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
constexpr std::uint16_t kElfMachine = 183;  // EM_AARCH64
#endif

std::uint16_t little_endian_16(const std::array<unsigned char, kElfHeaderBytes>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

std::expected<void, std::string> check_program_format(const fs::path& program, const std::string& cannot_start) {
  std::error_code error;
  if ((fs::status(program, error).permissions() & fs::perms::owner_exec) == fs::perms::none)
    return std::unexpected(cannot_start + " (it is not executable)");

  std::array<unsigned char, kElfHeaderBytes> header{};
  std::ifstream in(program, std::ios::binary);
  in.read(reinterpret_cast<char*>(header.data()), header.size());
  const bool is_elf = in.gcount() == static_cast<std::streamsize>(header.size()) && header[0] == 0x7f &&
                      header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  if (!is_elf) return std::unexpected(cannot_start + " (it is not a program of this system)");
  const std::uint16_t type = little_endian_16(header, 16);
  if (header[4] != kElfClass64 || header[5] != kElfLittleEndian || little_endian_16(header, 18) != kElfMachine ||
      (type != kElfExecutable && type != kElfSharedObject))
    return std::unexpected(cannot_start + fmt::format(" (it is not a {} program)", kArch));
  return {};
}

}  // namespace vantore
