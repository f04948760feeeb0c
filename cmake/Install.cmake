# Installing the Linux program as a desktop game, and its Debian package (CPack):
#   <prefix>/games/brakenfold               where Debian keeps games (on its users' PATH)
#   <prefix>/share/applications/brakenfold.desktop
#   <prefix>/share/icons/hicolor/<N>x<N>/apps/brakenfold.png, one per size MAINICON carries
#   <prefix>/share/man/man6/brakenfold.6.gz
#   <prefix>/share/doc/brakenfold/copyright  the licence, machine-readable
#   <prefix>/share/doc/brakenfold/changelog.gz
# `cmake --install <build>` (honours DESTDIR and --prefix); `cpack --config
# <build>/CPackConfig.cmake` makes brakenfold_<version>_<arch>.deb with prefix /usr.
include(GNUInstallDirs)

# The icon theme's PNG files, taken from the carried icon at build time.
add_executable(brakenfold-icons ${CMAKE_SOURCE_DIR}/tools/icons/IconPngs.cpp)
target_link_libraries(brakenfold-icons PRIVATE bf_app bf_no_resources PkgConfig::PNG)
set(bf_icon_theme ${CMAKE_BINARY_DIR}/icons/hicolor)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/icons/hicolor.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${bf_icon_theme}
  COMMAND brakenfold-icons ${CMAKE_SOURCE_DIR}/assets/mainicon.ico ${bf_icon_theme} brakenfold
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/icons/hicolor.stamp
  DEPENDS brakenfold-icons ${CMAKE_SOURCE_DIR}/assets/mainicon.ico
  COMMENT "Writing the icon theme files of MAINICON"
  VERBATIM)
add_custom_target(bf_desktop_icons ALL DEPENDS ${CMAKE_BINARY_DIR}/icons/hicolor.stamp)
# Building the program is enough to install it.
add_dependencies(brakenfold bf_desktop_icons)

# The manual page and the changelog compressed as Debian wants them: gzip -9, and -n so that no
# name or time stamp of the build lands in them.
set(bf_packaging ${CMAKE_SOURCE_DIR}/packaging/debian)
foreach(bf_doc brakenfold.6 changelog)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/doc/${bf_doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" sh ${bf_packaging}/${bf_doc} ${CMAKE_BINARY_DIR}/doc/${bf_doc}.gz
    DEPENDS ${bf_packaging}/${bf_doc}
    VERBATIM)
endforeach()
add_custom_target(bf_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/brakenfold.6.gz ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_dependencies(brakenfold bf_docs)

set(BRAKENFOLD_INSTALL_GAMESDIR games CACHE STRING "Folder below the prefix that receives the program")
install(TARGETS brakenfold RUNTIME DESTINATION ${BRAKENFOLD_INSTALL_GAMESDIR})
install(FILES ${CMAKE_BINARY_DIR}/doc/brakenfold.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${bf_packaging}/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brakenfold)
install(FILES ${CMAKE_SOURCE_DIR}/game/brakenfold.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${bf_icon_theme}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brakenfold)
set(CPACK_PACKAGE_VERSION 1.0.0)  # the version block's
set(CPACK_PACKAGE_CONTACT "Brakenfold maintainers <maintainers@users.noreply.c-seed-8c8b27b7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small 3D shooting range game")
set(CPACK_PACKAGE_DESCRIPTION "One window shows a landscape on a tilted backdrop and a double gun barrel;
at random moments a duck stands up on the range. Any key but Escape, any mouse
button or a touch fires.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_STRIP_FILES ON)
# The libraries the program links, found by dpkg-shlibdeps; OpenGL is loaded at run time (by
# libepoxy and SDL), so its libraries are named here: GLX on X11, EGL on Wayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1, libegl1")
include(CPack)
