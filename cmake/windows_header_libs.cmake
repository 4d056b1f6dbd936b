# JSON, formatting and logging for the Windows build: Debian's header-only libraries, copied
# by scripts/windows-build.sh into the dependency prefix (the host's /usr/include would bring
# glibc's headers in front of mingw-w64's).

set(vantore_header_libs ${VANTORE_WINDOWS_DEPS}/include)
foreach(header nlohmann/json.hpp fmt/format.h spdlog/spdlog.h)
  if(NOT EXISTS ${vantore_header_libs}/${header})
    message(FATAL_ERROR "${vantore_header_libs}/${header} missing: run scripts/windows-build.sh")
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vantore_header_libs})

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vantore_header_libs}
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# Debian's spdlog is set up for an external fmt; without SPDLOG_COMPILED_LIB it is header-only.
add_library(spdlog::spdlog INTERFACE IMPORTED)
set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vantore_header_libs}
                                                INTERFACE_LINK_LIBRARIES fmt::fmt)
