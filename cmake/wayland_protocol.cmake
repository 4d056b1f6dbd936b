# vantore_wayland_protocol(target xml name): generates the client header <name>-client-protocol.h
# and the interface code of a Wayland protocol with wayland-scanner and adds both to `target`.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

# wlroots' own protocols (screencopy, foreign toplevels …). Debian packages their XML only
# with the sources of the Rust crate wayland-protocols (librust-wayland-protocols-dev), in a
# folder named after the crate's version.
file(GLOB vantore_wlr_protocol_candidates /usr/share/cargo/registry/wayland-protocols*/wlr-protocols/unstable)
find_path(WLR_PROTOCOLS_DIR wlr-screencopy-unstable-v1.xml PATHS ${vantore_wlr_protocol_candidates} REQUIRED
          NO_DEFAULT_PATH)

function(vantore_wayland_protocol target xml name)
  set(out ${CMAKE_BINARY_DIR}/wayland-protocols)
  file(MAKE_DIRECTORY ${out})
  add_custom_command(
    OUTPUT ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${out}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${out}/${name}-protocol.c
    DEPENDS ${xml}
    VERBATIM)
  # The target may live in another directory than this call, which alone does not run the
  # command there; the generating target makes it run first.
  add_custom_target(${name}-protocol DEPENDS ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c)
  add_dependencies(${target} ${name}-protocol)
  target_sources(${target} PRIVATE ${out}/${name}-client-protocol.h ${out}/${name}-protocol.c)
  # Every protocol's code defines the same static tables: never in one unity batch.
  set_source_files_properties(${out}/${name}-protocol.c TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  # SYSTEM: the generated inline functions use C casts, which our warnings would reject.
  target_include_directories(${target} SYSTEM PRIVATE ${out})
endfunction()

# vantore_wayland_server_header(target xml name): the compositor side's header
# <name>-server-protocol.h, for a test that plays the compositor. The interface code is the
# client's (vantore_wayland_protocol), which the target links through the module.
function(vantore_wayland_server_header target xml name)
  set(out ${CMAKE_BINARY_DIR}/wayland-protocols)
  file(MAKE_DIRECTORY ${out})
  add_custom_command(
    OUTPUT ${out}/${name}-server-protocol.h
    COMMAND ${WAYLAND_SCANNER} server-header ${xml} ${out}/${name}-server-protocol.h
    DEPENDS ${xml}
    VERBATIM)
  add_custom_target(${name}-server-header DEPENDS ${out}/${name}-server-protocol.h)
  add_dependencies(${target} ${name}-server-header)
  target_include_directories(${target} SYSTEM PRIVATE ${out})
endfunction()
