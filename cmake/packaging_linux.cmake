# What a Linux installation holds, as install() rules, and the Debian package CPack makes of
# them. The same installed tree is the source of the per-user package (scripts/package.sh).
#
#   <prefix>/lib/vantore/<program>       every program a person runs (list below)
#   <prefix>/bin/vantore                 link to the desktop program
#   <prefix>/share/vantore/ui/           the built page (ui/dist)
#   <prefix>/share/applications/, icons/hicolor/, metainfo/, man/man1/, doc/vantore/
#
# The page must be built (VANTORE_PAGE_DIR) before installing; the icons, the man page and the
# change log are made by the vantore-desktop-files target.

# The programs installed for Linux users; a new program is one more name here. The target
# vantore-installation builds everything an installation holds.
set(VANTORE_INSTALLED_PROGRAMS vantore vantore-window vantore-headless)

set(VANTORE_APP_ID com.morvik.vantore)
set(VANTORE_PROGRAM_DIR lib/vantore)
set(VANTORE_MAINTAINER "Vantore packaging <packaging@morvik.example>" CACHE STRING
    "Maintainer field of the Debian package (name <e-mail>)")

add_custom_target(vantore-installation)
foreach(program ${VANTORE_INSTALLED_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${VANTORE_PROGRAM_DIR})
    add_dependencies(vantore-installation ${program})
  endif()
endforeach()

# A relative link, so that the tree works under any prefix and DESTDIR.
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})
file(CREATE_LINK ../${VANTORE_PROGRAM_DIR}/vantore ${packaging_out}/vantore SYMBOLIC)
install(FILES ${packaging_out}/vantore DESTINATION bin)

set(VANTORE_PAGE_DIR ${CMAKE_SOURCE_DIR}/ui/dist CACHE PATH "The built page that installations carry")
install(DIRECTORY ${VANTORE_PAGE_DIR}/ DESTINATION share/vantore/ui)

# The texts that name the product or its version are made from templates, so that both are
# written only in CMakeLists.txt.
set(packaging_src ${CMAKE_SOURCE_DIR}/packaging/linux)
foreach(name ${VANTORE_APP_ID}.desktop ${VANTORE_APP_ID}.metainfo.xml copyright vantore.1 install.sh)
  configure_file(${packaging_src}/${name}.in ${packaging_out}/${name} @ONLY)
endforeach()
install(FILES ${packaging_out}/${VANTORE_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${packaging_out}/${VANTORE_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${packaging_out}/copyright DESTINATION share/doc/vantore)

# Icons at the hicolor theme's usual sizes, rendered from the page's own SVG, and the SVG.
set(icon_svg ${CMAKE_SOURCE_DIR}/ui/public/vantore.svg)
set(desktop_files)
foreach(size 16 24 32 48 64 128 256 512)
  set(png ${packaging_out}/icons/${size}x${size}/${VANTORE_APP_ID}.png)
  add_custom_command(OUTPUT ${png}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
                     COMMAND rsvg-convert --width ${size} --height ${size} --output ${png} ${icon_svg}
                     DEPENDS ${icon_svg}
                     COMMENT "Rendering the ${size}x${size} icon")
  list(APPEND desktop_files ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${icon_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME ${VANTORE_APP_ID}.svg)

# Debian wants manual pages and change logs compressed, without a time stamp in the header.
foreach(entry "${packaging_out}/vantore.1|share/man/man1" "${packaging_src}/changelog|share/doc/vantore")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source)
  list(GET entry 1 destination)
  cmake_path(GET source FILENAME name)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
                     COMMAND gzip -9 -n -c ${source} > ${packaging_out}/${name}.gz
                     DEPENDS ${source}
                     COMMENT "Compressing ${name}")
  list(APPEND desktop_files ${packaging_out}/${name}.gz)
  install(FILES ${packaging_out}/${name}.gz DESTINATION ${destination})
endforeach()
add_custom_target(vantore-desktop-files DEPENDS ${desktop_files})

# vantore-installation: everything an installation holds that the build makes.
add_dependencies(vantore-installation vantore-desktop-files)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantore)
set(CPACK_PACKAGE_VENDOR "Morvik")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "time tracker for the employees of an organisation")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "${VANTORE_PRODUCT_NAME} records working time against the projects and"
       "tasks of an organisation, with the activity and screenshots its policy"
       "asks for. It keeps what it records in a local queue while offline and"
       "uploads it to the organisation's server. It runs in the tray and starts"
       "at sign-in.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VANTORE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
