#pragma once
// Segments whose last attempt failed for want of a network wait out a back-off; once the
// network is back they may go at once.

#include <string_view>

#include "db/local_queue.h"

namespace vantore::db {

// The text of every failure for want of a network begins with this.
inline constexpr std::string_view kNetworkFailurePrefix = "network: ";

// Every waiting segment whose last failure was the network's is due now.
DbResult<void> reset_network_backoff(LocalQueue& queue);

}  // namespace vantore::db
