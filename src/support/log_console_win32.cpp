// The log writes ANSI colours to stderr on every platform (Windows 10's console and every
// terminal under wine understand them). spdlog's compiled library instantiates its ANSI
// colour sink only for other systems, so the Windows build instantiates it here.
#include <spdlog/details/console_globals.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>

template class spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
template class spdlog::sinks::ansicolor_stderr_sink<spdlog::details::console_mutex>;
