# What `cmake --install` puts next to the program, and the Debian package
# that CPack builds from it (`cpack -G DEB` in the build folder).
#
#   bin/tockwell                                         (rule in shell/platform/gtk)
#   share/applications/dev.quarn.tockwell.desktop
#   share/icons/hicolor/<N>x<N>/apps/dev.quarn.tockwell.png   N = 16 ... 256
#   share/metainfo/dev.quarn.tockwell.metainfo.xml       (AppStream: software centres)
#   share/man/man1/tockwell.1.gz
#   share/doc/tockwell/copyright, changelog.gz           (what Debian asks of a package)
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

set(_tkw_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_tkw_icon_sizes 16 24 32 48 64 128 256)
set(_tkw_generated "${PROJECT_BINARY_DIR}/packaging")

# The package's maintainer: the project address on the homepage's domain.
set(TOCKWELL_CONTACT_EMAIL "tockwell@quarn.dev" CACHE STRING "Contact address of the package maintainer")
if(NOT TOCKWELL_CONTACT_EMAIL MATCHES "^[^@<> ]+@[^@<> ]+\\.[^@<> ]+$")
  message(FATAL_ERROR "TOCKWELL_CONTACT_EMAIL must be a mail address, got '${TOCKWELL_CONTACT_EMAIL}'")
endif()
set(TKW_MAINTAINER "${TKW_AUTHOR} <${TOCKWELL_CONTACT_EMAIL}>")
string(REGEX REPLACE "/+$" "" TKW_HOMEPAGE_BASE "${TOCKWELL_HOMEPAGE_URL}")

# The history files name each release; the newest must be this version, or
# the package would describe a different program than it holds.
function(_tkw_require_newest_release file regex)
  file(READ "${file}" text)
  if(NOT text MATCHES "${regex}" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${file}: the newest release is '${CMAKE_MATCH_1}', "
                        "the project is ${PROJECT_VERSION}: add an entry for it")
  endif()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()
_tkw_require_newest_release("${_tkw_packaging}/debian/changelog.in" "^tockwell \\(([^)]+)\\)")
_tkw_require_newest_release("${_tkw_packaging}/${TKW_APP_ID}.metainfo.xml.in"
                            "<release version=\"([^\"]+)\"")

# The Debian copyright file carries LICENSE's text in its own layout: each
# line indented by one space, an empty line as " .".
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" TKW_LICENSE_TEXT)
string(STRIP "${TKW_LICENSE_TEXT}" TKW_LICENSE_TEXT)
string(REPLACE "\n" "\n " TKW_LICENSE_TEXT " ${TKW_LICENSE_TEXT}")
string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" TKW_LICENSE_TEXT "${TKW_LICENSE_TEXT}")
string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" TKW_LICENSE_TEXT "${TKW_LICENSE_TEXT}")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/LICENSE")

configure_file("${_tkw_packaging}/${TKW_APP_ID}.metainfo.xml.in"
               "${_tkw_generated}/${TKW_APP_ID}.metainfo.xml" @ONLY)
configure_file("${_tkw_packaging}/debian/copyright.in" "${_tkw_generated}/copyright" @ONLY)
configure_file("${_tkw_packaging}/debian/changelog.in" "${_tkw_generated}/changelog" @ONLY)
configure_file("${_tkw_packaging}/tockwell.1.in" "${_tkw_generated}/tockwell.1" @ONLY)

# Debian wants the manual page and the changelog compressed with gzip -9n
# (no name or time stamp in the header, so the bytes are reproducible).
find_program(TOCKWELL_GZIP gzip REQUIRED)
set(_tkw_gzipped)
foreach(name IN ITEMS tockwell.1 changelog)
  add_custom_command(
    OUTPUT "${_tkw_generated}/${name}.gz"
    COMMAND "${TOCKWELL_GZIP}" -9nf -k "${_tkw_generated}/${name}"
    DEPENDS "${_tkw_generated}/${name}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND _tkw_gzipped "${_tkw_generated}/${name}.gz")
endforeach()
add_custom_target(tockwell_packaging_files ALL DEPENDS ${_tkw_gzipped})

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
install(FILES "${_tkw_generated}/${TKW_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${_tkw_generated}/tockwell.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_tkw_generated}/copyright" "${_tkw_generated}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Debian package: tockwell_<version>_<arch>.deb
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tockwell)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${TKW_AUTHOR}")
set(CPACK_PACKAGE_CONTACT "${TKW_MAINTAINER}")
# Debian's synopsis: a noun phrase, no leading article, no full stop. The
# extended description is its own file of plain paragraphs.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lightweight fullscreen flip clock for the desktop")
file(READ "${_tkw_packaging}/debian/description" CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_tkw_packaging}/debian/description")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TKW_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOCKWELL_HOMEPAGE_URL}")
# dpkg-shlibdeps reads the libraries the program links (GTK, WebKitGTK,
# brotli, ...) and writes the matching Depends line.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The faces the page names: Inter for the interface and the default clock,
# a monospace and a script face for the other two clock fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, fonts-dejavu-core, fonts-dancingscript")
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
