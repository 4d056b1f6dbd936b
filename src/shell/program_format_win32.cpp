#include <cstdint>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "shell/program_format.h"
#include "support/app_identity.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

// "MZ" at the start, the offset of the "PE\0\0" signature at 0x3c, then the machine field.
constexpr std::uint32_t kPeOffsetAt = 0x3c;
constexpr std::uint32_t kMaxPeOffset = 4096;
constexpr std::uint16_t kImageFileExecutable = 0x0002;
constexpr std::uint16_t kImageFileDll = 0x2000;
#if defined(__x86_64__) || defined(_M_X64)
constexpr std::uint16_t kPeMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kPeMachine = 0xaa64;  // IMAGE_FILE_MACHINE_ARM64
#endif

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

std::expected<void, std::string> check_program_format(const fs::path& program, const std::string& cannot_start) {
  std::ifstream in(program, std::ios::binary);
  std::string head(kMaxPeOffset + 24, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::string not_a_program = cannot_start + " (it is not a program of this system)";
  if (head.size() < kPeOffsetAt + 4 || head[0] != 'M' || head[1] != 'Z') return std::unexpected(not_a_program);
  const std::uint32_t pe = little_endian(head, kPeOffsetAt, 4);
  if (pe > kMaxPeOffset || head.size() < pe + 24 || head.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return std::unexpected(not_a_program);
  // The file header follows the signature: machine at +4, characteristics at +22.
  const auto characteristics = static_cast<std::uint16_t>(little_endian(head, pe + 22, 2));
  if (little_endian(head, pe + 4, 2) != kPeMachine || (characteristics & kImageFileExecutable) == 0 ||
      (characteristics & kImageFileDll) != 0)
    return std::unexpected(cannot_start + fmt::format(" (it is not a {} program)", kArch));
  return {};
}

}  // namespace vantore
