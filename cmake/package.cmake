# The Debian package (CPack's DEB generator) and what scripts/package.sh needs to make the
# self-update artifacts. `make package` runs it on the release tree.

# Maintainer and homepage of the package: set here, from the build settings the program and
# its metadata already use.
set(QUOBE_MAINTAINER "Tovrin Studio <${QUOBE_SUPPORT_EMAIL}>")
set(QUOBE_HOMEPAGE "${QUOBE_MAKER_URL}")

# The updater's platform key is linux-<processor as uname -m names it> (update::platform_key).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUOBE_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(QUOBE_ARCH aarch64)
else()
  set(QUOBE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

# A release build gets the hardening Debian builds with: checked string and memory functions
# (needs optimisation, so Release only) and a relocation table made read-only at start.
# Every target of the tree, whatever it is called.
foreach(_dir IN ITEMS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/third_party)
  get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${_t} PRIVATE $<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2>)
    endif()
    if(_type STREQUAL "EXECUTABLE")
      target_link_options(${_t} PRIVATE $<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
    endif()
  endforeach()
endforeach()

# Files only the package needs, made at build time: the copyright file (this program, the
# vendored sources and every npm package compiled in), the Debian changelog and the manual
# page, both compressed as Debian wants them (gzip -9n: no name, no time stamp).
find_program(GZIP gzip REQUIRED)
find_program(NODE node REQUIRED)
set(_pkg ${CMAKE_BINARY_DIR}/package)
execute_process(COMMAND date -u -d "${QUOBE_RELEASE_DATE}" "+%a, %d %b %Y 00:00:00 +0000"
                OUTPUT_VARIABLE _changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${_pkg}/changelog.in
     "tovrin-quobe (${QUOBE_DEB_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${QUOBE_VERSION}.\n\n"
     " -- ${QUOBE_MAINTAINER}  ${_changelog_date}\n")
configure_file(${_pkg}/changelog.in ${_pkg}/changelog COPYONLY)
add_custom_command(
  OUTPUT ${_pkg}/copyright
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/scripts/deb-copyright.mjs ${_pkg}/copyright "${QUOBE_MAINTAINER}"
          "${QUOBE_HOMEPAGE}"
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/deb-copyright.mjs ${CMAKE_SOURCE_DIR}/ui/package-lock.json
          ${CMAKE_SOURCE_DIR}/third_party/argon2/LICENSE
  VERBATIM)
add_custom_command(
  OUTPUT ${_pkg}/changelog.gz ${_pkg}/tovrin-quobe.1.gz
  COMMAND ${GZIP} -9n -c ${_pkg}/changelog > ${_pkg}/changelog.gz
  COMMAND ${GZIP} -9n -c ${CMAKE_SOURCE_DIR}/data/tovrin-quobe.1 > ${_pkg}/tovrin-quobe.1.gz
  DEPENDS ${_pkg}/changelog ${CMAKE_SOURCE_DIR}/data/tovrin-quobe.1)
add_custom_target(quobe_package_files ALL DEPENDS ${_pkg}/copyright ${_pkg}/changelog.gz ${_pkg}/tovrin-quobe.1.gz)
install(FILES ${_pkg}/copyright ${_pkg}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrin-quobe)
install(FILES ${_pkg}/tovrin-quobe.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What scripts/package.sh reads: one line each, NAME=value.
file(WRITE ${CMAKE_BINARY_DIR}/package/release.env
     "QUOBE_VERSION=${QUOBE_VERSION}\nQUOBE_DEB_VERSION=${QUOBE_DEB_VERSION}\nQUOBE_ARCH=${QUOBE_ARCH}\n"
     "QUOBE_AUTOMATION=${QUOBE_AUTOMATION}\nQUOBE_UPDATE_ENDPOINT=${QUOBE_UPDATE_ENDPOINT}\n"
     "QUOBE_UPDATE_PUBKEY=${QUOBE_UPDATE_PUBKEY}\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrin-quobe)
set(CPACK_PACKAGE_VENDOR "Tovrin Studio")
set(CPACK_PACKAGE_CONTACT "${QUOBE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${QUOBE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop scratchpad and encrypted secrets vault")
# Lines of at most 80 characters, as the control file wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Tovrin Quobe keeps quick Markdown notes, API keys and recently copied texts"
       "one key press away:"
       " - scratchpad drafts and saved notes, kept as plain Markdown files with"
       "   autosave and a live preview;"
       " - an encrypted vault (AES-256-GCM, key derived with Argon2id) for keys,"
       "   tokens and passwords, opened with a master password;"
       " - a history of the texts last copied on the desktop, leaving out texts"
       "   that look like secrets."
       "Super+Shift+Space shows or hides the window from anywhere on an X11 desktop;"
       "a tray icon and a menu bar do the same.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_VERSION "${QUOBE_DEB_VERSION}")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUOBE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _no_dpkg)
if(_no_dpkg EQUAL 0)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUOBE_DEB_ARCH}")
  set(CPACK_DEBIAN_FILE_NAME "tovrin-quobe_${QUOBE_DEB_VERSION}_${QUOBE_DEB_ARCH}.deb")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUOBE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUOBE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency shows them: the tray icon, and colour emoji
# for the page's labels (empty boxes without one).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
