# Unity builds (on unless -DCMAKE_UNITY_BUILD=OFF): each target's sources compile in batches of
# eight, so the large headers (JSON, spdlog, GoogleTest) are parsed and their templates
# instantiated once per batch rather than once per file. A helper in an unnamed namespace must
# therefore have a name of its own within its target.
#
# vantore_compile_backends_alone(directory): the platform backends under `directory` compile
# on their own. The X11, Win32, GTK, AT-SPI and Wayland headers define macros (None, Status,
# Always, min, ...) that would otherwise leak into the next file of a batch. Backends are known
# by their names: a platform word (x11, win32, gtk, linux, ...) in the file name, or a win32/
# folder.
set(vantore_backend_source_pattern "[/_](x11|win32|gtk|linux|atspi|sni|wayland|uia|windows)(_[a-z0-9]+)*\\.cpp$|/win32/")

function(vantore_compile_backends_alone directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      continue()
    endif()
    get_target_property(target_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      # Sources named in add_library/add_executable stay relative to the target's folder.
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir})
      if(source MATCHES "${vantore_backend_source_pattern}")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    vantore_compile_backends_alone(${subdirectory})
  endforeach()
endfunction()
