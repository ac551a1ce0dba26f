# Copies index.html, the icons and the bundled fonts next to the built script and lists
# everything under /app/ in a GResource manifest.
file(COPY ${UI_DIR}/index.html DESTINATION ${UI_OUT})
file(MAKE_DIRECTORY ${UI_OUT}/icons)
file(GLOB icons ${ICON_DIR}/*.png)
foreach(f ${icons})
  file(COPY ${f} DESTINATION ${UI_OUT}/icons)
endforeach()
file(GLOB_RECURSE files RELATIVE ${UI_OUT} ${UI_OUT}/index.html ${UI_OUT}/app.js ${UI_OUT}/app.css
     ${UI_OUT}/icons/* ${UI_OUT}/fonts/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app\">\n")
foreach(f ${files})
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${UI_OUT}/quobe.gresource.xml.new "${xml}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${UI_OUT}/quobe.gresource.xml.new ${UI_OUT}/quobe.gresource.xml)
