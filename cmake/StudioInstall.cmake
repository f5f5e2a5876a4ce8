# What `cmake --install` puts into the prefix: the four shared libraries in
# <libdir>, their public headers straight into <includedir> and one
# pkg-config file each in <libdir>/pkgconfig. The installed libraries find
# each other through the run path $ORIGIN (kestrin needs gorvel and tansoq
# beside it, all three the private media library libstudio_media.so, and
# kestrin and quomp the private SDL layer libstudio_sdl.so, both installed
# without headers); everything else they link from this tree is compiled
# into them.

include(GNUInstallDirs)

# The .pc files name their prefix relative to their own folder, so one tree
# can be installed under any --prefix or DESTDIR.
file(RELATIVE_PATH STUDIO_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" STUDIO_PC_UP "${STUDIO_PC_UP}")

# studio_install_library(<target> VERSION <x.y.z> DESCRIPTION <text> HEADERS <file>...
#                        EXPORTS <pattern>...)
# Installs a shared library with its public headers and writes its .pc file.
# EXPORTS are the name patterns of its extern "C" functions (GRV_*): a linker
# version script keeps every other symbol local, also the instances of the
# C++ library's templates and inline functions its code compiled in, which
# the standard headers declare with default visibility.
# The .pc file gives an outside program only the library's own include folder
# and -l flag: the headers stand alone (C99, no other library's header) and
# the shared library names what it links itself (found through its run path),
# so nothing the library uses inside (x264, SDL2, FreeType, ...) reaches the
# program's compile or link line.
function(studio_install_library target)
  cmake_parse_arguments(I "" "VERSION;DESCRIPTION" "HEADERS;EXPORTS" ${ARGN})
  studio_export_only(${target} ${I_EXPORTS})
  studio_install_private_library(${target})
  install(FILES ${I_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(STUDIO_PC_PREFIX "\${pcfiledir}/${STUDIO_PC_UP}")
  set(STUDIO_PC_NAME ${target})
  set(STUDIO_PC_DESCRIPTION "${I_DESCRIPTION}")
  set(STUDIO_PC_VERSION ${I_VERSION})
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

# studio_install_private_library(<target>)
# A shared library of the tree installed into <libdir> beside the four, with
# the run path $ORIGIN, so that each finds the others and the private ones
# (libstudio_media.so, libstudio_sdl.so) in its own folder whatever the
# program's environment says.
function(studio_install_private_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# studio_export_only(<target> <pattern>...)
# Links the shared library with a version script that keeps its dynamic
# symbols to the extern "C" names matching the patterns.
function(studio_export_only target)
  set(script ${CMAKE_BINARY_DIR}/exports/${target}.map)
  list(JOIN ARGN "; " globals)
  file(WRITE ${script}.in "{\n  global: ${globals};\n  local: *;\n};\n")
  configure_file(${script}.in ${script} COPYONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
