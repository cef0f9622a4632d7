# What `cmake --install` puts where, and the Debian package CPack makes of it.
#
# The library goes where MQ looks for 64-bit exits, whatever the prefix: on Linux the folder that
# qm.ini's ExitPath stanza names as ExitsDefaultPath64 on a default installation. The tools and
# the documentation follow the prefix, in the usual GNU layout.
include(GNUInstallDirs)

install(TARGETS karvelin
        LIBRARY DESTINATION "${KARVELIN_EXIT_DIR}"
        RUNTIME DESTINATION "${KARVELIN_EXIT_DIR}")
foreach(tool IN ITEMS karvelin-keytool karvelin-channel)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endforeach()
install(FILES README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES docs/README.md docs/install.md docs/keys.md docs/log.md docs/security.md docs/troubleshooting.md
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")

# The Debian package (cpack in a build folder; scripts/package does it all).
if(WIN32)
  return()
endif()
set(CPACK_PACKAGE_NAME karvelin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "karvelin maintainers")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${PROJECT_DESCRIPTION}\n The channel exit library libkarvelin.so, installed in MQ's 64-bit exit folder\n ${KARVELIN_EXIT_DIR}, the key tool karvelin-keytool and the channel program karvelin-channel.")
# The dependencies come from the libraries the binaries link (libssl3 for libcrypto.so.3, and the
# C and C++ runtimes), as dpkg-shlibdeps finds them; without it, the one a Debian system may lack.
find_program(KARVELIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KARVELIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0)")
endif()
include(CPack)
