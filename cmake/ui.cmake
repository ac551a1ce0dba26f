# The page: type-checked by tsc, bundled by esbuild, then compiled into a GResource
# together with index.html, the icons and the fonts. Any change under ui/ rebuilds the binary.
find_program(NPM npm REQUIRED)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_OUT ${CMAKE_BINARY_DIR}/ui)
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/*.ts ${UI_DIR}/src/*.tsx ${UI_DIR}/src/*.css)
file(GLOB ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)

add_custom_command(
  OUTPUT ${UI_OUT}/app.js ${UI_OUT}/app.css
  COMMAND ${NPM} --prefix ${UI_DIR} run --silent build -- --outdir=${UI_OUT}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/build.mjs ${UI_DIR}/tsconfig.json ${UI_DIR}/package-lock.json
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Type-checking and bundling the page"
  VERBATIM)

set(QUOBE_GRESOURCE_XML ${UI_OUT}/quobe.gresource.xml)
add_custom_command(
  OUTPUT ${QUOBE_GRESOURCE_XML}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${UI_DIR} -DUI_OUT=${UI_OUT} -DICON_DIR=${CMAKE_SOURCE_DIR}/icons
          -P ${CMAKE_SOURCE_DIR}/cmake/gresource_xml.cmake
  DEPENDS ${UI_OUT}/app.js ${UI_OUT}/app.css ${UI_DIR}/index.html ${ICON_FILES}
          ${CMAKE_SOURCE_DIR}/cmake/gresource_xml.cmake
  VERBATIM)

set(QUOBE_RESOURCES_C ${UI_OUT}/quobe_resources.c)
add_custom_command(
  OUTPUT ${QUOBE_RESOURCES_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --target=${QUOBE_RESOURCES_C} --generate-source
          --c-name=quobe_assets --sourcedir=${UI_OUT} ${QUOBE_GRESOURCE_XML}
  DEPENDS ${QUOBE_GRESOURCE_XML} ${UI_OUT}/app.js ${UI_OUT}/app.css ${UI_DIR}/index.html ${ICON_FILES}
  VERBATIM)
set_source_files_properties(${QUOBE_RESOURCES_C} PROPERTIES GENERATED TRUE)
