# Builds the page with npm and compiles its files into the desktop app as Qt
# resources under the prefix /ui (served through the app's own URL scheme).
find_program(NPM npm REQUIRED)
find_program(NODE node REQUIRED)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS
  ${UI_DIR}/src/*.ts ${UI_DIR}/src/*.tsx ${UI_DIR}/src/*.css ${UI_DIR}/src/*.json
  ${UI_DIR}/public/* ${UI_DIR}/index.html ${UI_DIR}/vite.config.ts ${UI_DIR}/package.json)
list(FILTER UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

# The page takes the program's version from CMakeLists.txt (vite.config.ts).
add_custom_command(
  OUTPUT ${UI_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E env bash ${UI_DIR}/build-ui.sh ${UI_DIST}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/build-ui.sh ${CMAKE_SOURCE_DIR}/CMakeLists.txt
  WORKING_DIRECTORY ${UI_DIR}
  COMMENT "Building the page"
  VERBATIM)

set(UI_QRC ${CMAKE_BINARY_DIR}/ui_assets.qrc)
set(UI_RCC_CPP ${CMAKE_BINARY_DIR}/ui_assets_rcc.cpp)
add_custom_command(
  OUTPUT ${UI_RCC_CPP}
  COMMAND ${CMAKE_COMMAND} -DDIST=${UI_DIST} -DQRC=${UI_QRC} -P ${UI_DIR}/make-qrc.cmake
  COMMAND Qt6::rcc --name kestrum_ui --compress-algo zlib --threshold 0 -o ${UI_RCC_CPP} ${UI_QRC}
  DEPENDS ${UI_DIST}/index.html ${UI_DIR}/make-qrc.cmake
  COMMENT "Embedding the page"
  VERBATIM)
set_source_files_properties(${UI_RCC_CPP} PROPERTIES GENERATED TRUE SKIP_AUTOMOC TRUE)
# Part of the shell library (the app and the GUI tests serve the same page);
# the shell registers it with Q_INIT_RESOURCE(kestrum_ui).
target_sources(kestrum_shell PRIVATE ${UI_RCC_CPP})
target_compile_definitions(kestrum_shell PRIVATE KESTRUM_HAVE_UI_ASSETS=1)
