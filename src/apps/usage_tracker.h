#pragma once
// Counts per-second samples of one segment into seconds, sessions (runs) and the title of the
// longest run per name. One tracker counts applications, a second one sites.
//
// Use from the per-second sampling, under the engine's state lock (the tracker has no lock):
//   apps.add(sample.application, sample.title);       // every sampled second, even without an
//                                                      // application: that ends the current run
//   if (site) sites.add(site->site, site->title);      // only seconds with a site: a second
//                                                      // without one leaves the site run open
// and at every save and at the close of a segment piece:
//   auto list = apps.build_list(policy.capture_window_titles, piece_seconds);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/interval_app_usage.h"

namespace vantore {

class UsageTracker {
 public:
  // One second with `name` in front. The name is trimmed; an absent or blank name ends the
  // current run and counts nothing. A new name (or a change of name) starts a run and adds a
  // session; every call with a name adds a second. A non-blank title becomes the run's latest
  // title (trimmed, cut to 1024 characters); an absent one leaves the latest title as it was.
  void add(std::optional<std::string_view> name, std::optional<std::string_view> title = std::nullopt);

  // Ends the current run. If it was longer than the name's longest run so far, its latest
  // title (or none) becomes the name's title; a run of equal length does not replace it.
  void finish_run();

  // The normalised list (normalize_usage with `piece_seconds`), built from a copy so the live
  // run goes on. Titles are included only when `record_titles`.
  std::vector<IntervalAppUsage> build_list(bool record_titles, std::int64_t piece_seconds) const;

  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::string name;
    std::uint64_t seconds = 0;
    std::uint64_t sessions = 0;
    std::uint64_t best_run = 0;
    std::optional<std::string> title;  // the title that ended the longest run
  };
  struct Run {
    std::size_t entry;  // index into entries_
    std::optional<std::string> latest_title;
    std::uint64_t length = 0;
  };

  // Entries in first-seen order, so that lists come out the same for the same samples.
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
  std::optional<Run> run_;
};

}  // namespace vantore
