# JSON for the Windows build: Debian's header-only library, copied by scripts/windows-build.sh
# into the dependency prefix (the host's /usr/include would bring glibc's headers in front of
# mingw-w64's). fmt and spdlog come from that prefix as compiled libraries, found like on Linux.

set(vantore_json_include ${VANTORE_WINDOWS_DEPS}/include)
if(NOT EXISTS ${vantore_json_include}/nlohmann/json.hpp)
  message(FATAL_ERROR "${vantore_json_include}/nlohmann/json.hpp missing: run scripts/windows-build.sh")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vantore_json_include})
