# The Debian package of both programs (cpack -G DEB in the build folder): everything under
# /opt/lumora, as the programs find their database and settings beside themselves; the
# desktop entry and icon; the service's systemd unit, installed but not enabled; the
# shipped database and a settings example that the package's postinst copies in when absent.
set(_opt opt/lumora)
install(TARGETS lumora lumora-modem RUNTIME DESTINATION ${_opt})
install(FILES ${LUMORA_RUNTIME_DIR}/DATA/db.mdb DESTINATION ${_opt}/share)
# Option.ini is GBK, as the programs read it.
set(_example ${CMAKE_BINARY_DIR}/packaging/Option.ini.example)
add_custom_command(OUTPUT ${_example}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND iconv -f UTF-8 -t GBK ${CMAKE_SOURCE_DIR}/packaging/Option.ini.example -o ${_example}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/Option.ini.example VERBATIM)
add_custom_target(settings_example ALL DEPENDS ${_example})
install(FILES ${_example} DESTINATION ${_opt}/share)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumora.desktop DESTINATION usr/share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumora.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumora-modem.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumora <lumora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lumora 群发短信: bulk SMS desktop program and its GSM modem service")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beyond the libraries the shared-library scan finds, the desktop program loads a platform
# plugin, Qt's Chinese texts and libxlsxwriter (dlopen) at run time, and wants a font with
# Chinese characters.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, qt6-qpa-plugins, qt6-translations-l10n, libxlsxwriter4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-zenhei")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
