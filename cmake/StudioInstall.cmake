# What `cmake --install` puts into the prefix: the four shared libraries in
# <libdir>, their public headers straight into <includedir> and one
# pkg-config file each in <libdir>/pkgconfig. The installed libraries find
# each other through RPATH $ORIGIN (kestrin needs gorvel and tansoq beside
# it, all three the private media library libstudio_media.so, installed by
# media/ without headers); everything else they link from this tree is
# compiled into them.

include(GNUInstallDirs)

# The .pc files name their prefix relative to their own folder, so one tree
# can be installed under any --prefix or DESTDIR.
file(RELATIVE_PATH STUDIO_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" STUDIO_PC_UP "${STUDIO_PC_UP}")

# studio_install_library(<target> VERSION <x.y.z> DESCRIPTION <text> HEADERS <file>...
#                        [REQUIRES_PRIVATE <pkg-config module>...] [LIBS_PRIVATE <flag>...])
# Installs a shared library with its public headers and writes its .pc file.
# REQUIRES_PRIVATE names what the library links (other installed libraries of
# this tree and system libraries with a pkg-config module); LIBS_PRIVATE the
# system libraries without one.
function(studio_install_library target)
  cmake_parse_arguments(I "" "VERSION;DESCRIPTION" "HEADERS;REQUIRES_PRIVATE;LIBS_PRIVATE" ${ARGN})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${I_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(STUDIO_PC_PREFIX "\${pcfiledir}/${STUDIO_PC_UP}")
  set(STUDIO_PC_NAME ${target})
  set(STUDIO_PC_DESCRIPTION "${I_DESCRIPTION}")
  set(STUDIO_PC_VERSION ${I_VERSION})
  list(JOIN I_REQUIRES_PRIVATE ", " STUDIO_PC_REQUIRES_PRIVATE)
  list(JOIN I_LIBS_PRIVATE " " STUDIO_PC_LIBS_PRIVATE)
  set(STUDIO_PC_NOTE "")
  set(STUDIO_PC_LINK_EXTRA "")
  if(STUDIO_SANITIZE)
    # A sanitized library needs the sanitizer runtime loaded before anything
    # else in the program, which only linking the program with the same flag
    # arranges.
    set(STUDIO_PC_NOTE "# Built with AddressSanitizer and UBSan: programs must link their runtime.\n")
    set(STUDIO_PC_LINK_EXTRA " -fsanitize=address,undefined")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/studio_library.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
