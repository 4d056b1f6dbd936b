// vantore-devserver [--port P] [--data FILE]: runs the local stand-in server until SIGINT or
// SIGTERM. Prints the URL and the demo accounts on stdout; request lines go to stderr.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "dev_server.h"

namespace {

void usage() {
  std::cerr << "usage: vantore-devserver [--port P] [--data FILE]\n"
               "  --port P     listen on 127.0.0.1:P (default 8787; 0 picks a free port)\n"
               "  --data FILE  load the state from FILE at start and keep saving it there\n";
}

}  // namespace

int main(int argc, char** argv) {
  vantore::devserver::Options options;
  options.port = 8787;
  options.log_requests = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      try {
        options.port = std::stoi(argv[++i]);
      } catch (...) {
        usage();
        return 2;
      }
      if (options.port < 0 || options.port > 65535) {
        usage();
        return 2;
      }
    } else if (arg == "--data" && i + 1 < argc) {
      options.data_file = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    vantore::devserver::DevServer server(options);
    std::cout << "Vantore dev server listening on " << server.base_url() << "\n"
              << "  status page:  " << server.base_url() << "/\n"
              << "  API:          " << server.base_url() << "/api/v1\n"
              << "  control API:  " << server.base_url() << "/__control/...\n"
              << "Demo accounts (e-mail / password):\n";
    for (const auto& a : server.accounts()) {
      std::cout << "  " << a.email << " / " << a.password << "  (" << a.name << ")\n";
    }
    std::cout << std::flush;
    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "stopping (signal " << received << ")\n";
  } catch (const std::exception& e) {
    std::cerr << "vantore-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
