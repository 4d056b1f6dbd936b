# vantore_module(name DEPENDS module...): the static library vantore_<name> for src/<name>,
# which may include the headers of its own module and of the modules it depends on (and
# theirs), and nothing else: every module has an include root of its own under
# <build>/module_roots/<name> that holds only the link <name> -> src/<name>. An include of a
# module outside the dependencies fails to compile.
function(vantore_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS")
  set(root ${CMAKE_BINARY_DIR}/module_roots/${name})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  add_library(vantore_${name} STATIC)
  target_include_directories(vantore_${name} PUBLIC ${root})
  foreach(dependency IN LISTS arg_DEPENDS)
    target_link_libraries(vantore_${name} PUBLIC vantore_${dependency})
  endforeach()
endfunction()
