# Checks QUOBE_VERSION against Semantic Versioning 2.0 and derives what the build needs:
#   QUOBE_VERSION_CORE   MAJOR.MINOR.PATCH, the CMake project version
#   QUOBE_DEB_VERSION    the Debian form: "-" of a pre-release becomes "~", so that
#                        2.1.0~beta.4 sorts before 2.1.0 as the pre-release does
# Also runs on its own, for the packaging checks: cmake -DQUOBE_VERSION=X -P cmake/version.cmake
set(_num "(0|[1-9][0-9]*)")
set(_pre_id "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
set(_build_id "[0-9A-Za-z-]+")
set(_semver "^${_num}\\.${_num}\\.${_num}(-${_pre_id}(\\.${_pre_id})*)?(\\+${_build_id}(\\.${_build_id})*)?$")
if(NOT QUOBE_VERSION MATCHES "${_semver}")
  message(FATAL_ERROR "QUOBE_VERSION \"${QUOBE_VERSION}\" is not a Semantic Versioning 2.0 version "
                      "(MAJOR.MINOR.PATCH, then optionally -PRERELEASE and +BUILD, e.g. 2.1.0-beta.4)")
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" QUOBE_VERSION_CORE "${QUOBE_VERSION}")
string(REGEX REPLACE "^([0-9]+\\.[0-9]+\\.[0-9]+)-" "\\1~" QUOBE_DEB_VERSION "${QUOBE_VERSION}")
if(CMAKE_SCRIPT_MODE_FILE)
  message(STATUS "${QUOBE_VERSION_CORE} ${QUOBE_DEB_VERSION}")
endif()
