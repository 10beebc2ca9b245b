# Installing like a desktop application (`cmake --install`) and the Debian
# package (`cpack -G DEB` in the build folder).
#
#   bin/kestrum-desktop, bin/kestrum-cmd
#   share/kestrum-desktop/scripts/mcp-bridge.mjs      (found relative to bin/)
#   share/applications/kestrum-desktop.desktop
#   share/icons/hicolor/<N>x<N>/apps/kestrum-desktop.png
#   share/icons/hicolor/scalable/apps/kestrum-desktop.svg
#   share/metainfo/com.orlix.desktop.metainfo.xml
#   share/doc/kestrum-desktop/{copyright,changelog.gz,README.md,docs/*.md}
#   share/lintian/overrides/kestrum-desktop
include(GNUInstallDirs)

set(KESTRUM_DESKTOP_ID kestrum-desktop)
set(KESTRUM_APPSTREAM_ID com.orlix.desktop)
set(KESTRUM_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(KESTRUM_PKG_OUT ${CMAKE_BINARY_DIR}/packaging)

# The app finds its data folder relative to its own executable, so the
# install works under any prefix (and inside a package's staging root).
file(RELATIVE_PATH KESTRUM_DATA_FROM_BIN
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/${PROJECT_NAME})
file(RELATIVE_PATH KESTRUM_DOC_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DOCDIR})
configure_file(${KESTRUM_PKG_DIR}/install_layout.h.in ${CMAKE_BINARY_DIR}/generated/install_layout.h @ONLY)

install(TARGETS kestrum-desktop kestrum-cmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET mcp_bridge)
  install(PROGRAMS ${MCP_BRIDGE_OUT} DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME}/scripts)
endif()
install(FILES ${KESTRUM_PKG_DIR}/${KESTRUM_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Metainfo: the version of this build and the day it was configured
# (SOURCE_DATE_EPOCH, when set, fixes the day).
string(TIMESTAMP KESTRUM_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${KESTRUM_PKG_DIR}/${KESTRUM_APPSTREAM_ID}.metainfo.xml.in
  ${KESTRUM_PKG_OUT}/${KESTRUM_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${KESTRUM_PKG_OUT}/${KESTRUM_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons in the hicolor theme: the vector drawing and its exports at each size
# (drawn by scripts/export-icons.sh and kept in the repository).
set(KESTRUM_ICON_SIZES 16 24 32 48 64 128 256)
foreach(size ${KESTRUM_ICON_SIZES})
  install(FILES ${CMAKE_SOURCE_DIR}/icons/hicolor/${size}x${size}/${KESTRUM_DESKTOP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/${KESTRUM_DESKTOP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian's documentation files: the copyright and a compressed changelog.
set(_changelog ${KESTRUM_PKG_OUT}/changelog.gz)
string(TIMESTAMP KESTRUM_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${KESTRUM_PKG_DIR}/changelog.in ${KESTRUM_PKG_OUT}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_changelog}
  COMMAND gzip -9nc ${KESTRUM_PKG_OUT}/changelog > ${_changelog}
  DEPENDS ${KESTRUM_PKG_OUT}/changelog
  VERBATIM)
add_custom_target(desktop_integration ALL DEPENDS ${_changelog})
install(FILES ${KESTRUM_PKG_DIR}/copyright ${_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documentation `kestrum-cmd --help` points at (the README's links into
# docs/ keep working there).
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES ${KESTRUM_PKG_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME ${PROJECT_NAME})

# The Debian package. Library dependencies come from the binaries
# (dpkg-shlibdeps); the rest are what the app runs or shows at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ORLIX")
set(CPACK_PACKAGE_CONTACT "ORLIX <support@orlix.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ORLIX Desktop")
set(CPACK_PACKAGE_DESCRIPTION
  "Desktop companion of the ORLIX assistant service: a tray application with
one window that carries the chat with the assistant, skills and the private
vault mode, registers this computer as an execution node for shell, file and
local MCP tool actions, and runs local agent runtimes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orlix.app")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "nodejs (>= 18), xdg-utils, qt6-qpa-plugins, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, lsof")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Folders the package creates get the usual 0755 whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
