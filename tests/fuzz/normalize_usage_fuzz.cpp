// Arbitrary usage lists: normalize_usage never crashes and its output always keeps its caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/interval_app_usage.h"

namespace {

// Reads little chunks of the input in turn; zeros once it is used up.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  template <class T>
  T next() {
    T value{};
    const std::size_t n = size < sizeof(T) ? size : sizeof(T);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::int64_t piece = in.next<std::int64_t>();
  std::vector<vantore::IntervalAppUsage> list;
  const std::size_t count = in.next<std::uint8_t>() % 64;
  for (std::size_t i = 0; i < count && in.size > 0; ++i) {
    vantore::IntervalAppUsage entry;
    const std::size_t name_length = in.next<std::uint8_t>() % 8;
    entry.app_name.assign(reinterpret_cast<const char*>(in.data), name_length < in.size ? name_length : in.size);
    in.data += entry.app_name.size();
    in.size -= entry.app_name.size();
    entry.seconds = in.next<std::int64_t>();
    entry.sessions = in.next<std::int64_t>();
    if (in.next<std::uint8_t>() & 1) entry.window_title = "title";
    list.push_back(std::move(entry));
  }
  const auto out = vantore::normalize_usage(list, piece);
  const std::int64_t cap = piece < 0 ? 0 : (piece > 600 ? 600 : piece);
  std::int64_t total = 0;
  if (out.size() > 40) std::abort();
  for (const auto& entry : out) {
    if (entry.seconds <= 0 || entry.seconds > 600 || entry.sessions < 1 || entry.sessions > 600) std::abort();
    total += entry.seconds;
  }
  if (total > cap) std::abort();
  return 0;
}
