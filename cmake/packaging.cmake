# What `cmake --install` puts next to the program, and the Debian package
# that CPack builds from it (`cpack -G DEB` in the build folder).
#
#   bin/tockwell                                         (rule in shell/platform/gtk)
#   share/applications/dev.quarn.tockwell.desktop
#   share/icons/hicolor/<N>x<N>/apps/dev.quarn.tockwell.png   N = 16 ... 256
#
# Included last from the root CMakeLists.txt.

if(NOT TARGET tockwell)
  message(STATUS "Packaging: no program target (TOCKWELL_BUILD_GTK is off), nothing to install")
  return()
endif()

include(GNUInstallDirs)

# The identity lives in one place, the constants header template; read the
# values the package needs from there instead of repeating them.
set(_tkw_identity_header "${PROJECT_SOURCE_DIR}/shell/core/identity.h.in")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_tkw_identity_header}")
function(_tkw_identity_constant out_var name)
  file(STRINGS "${_tkw_identity_header}" line REGEX "k${name}\\[\\] = \"")
  if(NOT line MATCHES "k${name}\\[\\] = \"([^\"]+)\"")
    message(FATAL_ERROR "identity.h.in has no string constant k${name}")
  endif()
  set(${out_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
_tkw_identity_constant(TKW_APP_ID Identifier)
_tkw_identity_constant(TKW_AUTHOR Author)
_tkw_identity_constant(TKW_DESCRIPTION Description)

set(_tkw_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_tkw_icon_sizes 16 24 32 48 64 128 256)

install(FILES "${_tkw_packaging}/${TKW_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
foreach(size IN LISTS _tkw_icon_sizes)
  set(dir "${size}x${size}/apps")
  set(icon "${_tkw_packaging}/icons/hicolor/${dir}/${TKW_APP_ID}.png")
  if(NOT EXISTS "${icon}")
    message(FATAL_ERROR "missing icon ${icon} (scripts/make-icons.py draws it)")
  endif()
  install(FILES "${icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${dir}")
endforeach()

# Debian package: tockwell_<version>_<arch>.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tockwell)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${TKW_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${TKW_AUTHOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TKW_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TKW_AUTHOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOCKWELL_HOMEPAGE_URL}")
# dpkg-shlibdeps reads the libraries the program links (GTK, WebKitGTK,
# brotli, ...) and writes the matching Depends line.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(TOCKWELL_BUILD_TESTS)
  # Debian's Python, which has pytest and PIL from the Debian packages.
  find_program(TOCKWELL_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TOCKWELL_SYSTEM_PYTHON)
    add_test(NAME install
             COMMAND "${TOCKWELL_SYSTEM_PYTHON}" -m pytest -q -p no:cacheprovider
                     "${PROJECT_SOURCE_DIR}/tests/install")
    set_tests_properties(install PROPERTIES
      ENVIRONMENT "TOCKWELL_BUILD_DIR=${PROJECT_BINARY_DIR}"
      TIMEOUT 600)
  else()
    message(STATUS "Packaging: /usr/bin/python3 not found, the install test is not registered")
  endif()
endif()
