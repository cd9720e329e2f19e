# Installing and the Debian package (cpack -G DEB): the runnable folder /opt/lumora (the
# desktop program, the modem-side service, the shipped database as DATA/db.mdb.shipped, which
# the package's postinst copies to DATA/db.mdb on a first install only, so an upgrade never
# replaces an office's data), the desktop entry and icon, and the service's systemd unit
# (installed, not enabled).
set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_opt /opt/lumora)

install(TARGETS lumora RUNTIME DESTINATION ${_opt})
install(FILES ${LUMORA_RUNTIME_DIR}/DATA/db.mdb DESTINATION ${_opt}/DATA RENAME db.mdb.shipped)
install(FILES ${_pkg}/Option.ini.example DESTINATION ${_opt})
install(FILES ${_pkg}/lumora.desktop DESTINATION /usr/share/applications)
install(FILES ${_pkg}/lumora.svg DESTINATION /usr/share/icons/hicolor/scalable/apps)
if(TARGET lumora-modem)
  install(TARGETS lumora-modem RUNTIME DESTINATION ${_opt})
  install(FILES ${_pkg}/lumora-modem.service DESTINATION /lib/systemd/system)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Lumora maintainers <maintainers@users.noreply.c-seed-c13c8c1d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bulk SMS sender with member categories, and its GSM modem service")
set(CPACK_PACKAGE_DESCRIPTION "Keeps members in categories in an Access database, sends one message to a list of\n numbers through an SMS gateway web service or through a GSM modem (lumora-modem).")
# Every destination is a full path (/opt, /usr/share, /lib/systemd): staged under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps does not see them: the .xlsx writer (dlopen), Qt's
# Chinese texts, a Chinese font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxlsxwriter4, qt6-translations-l10n, fonts-wqy-zenhei | fonts-arphic-uming, adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_pkg}/postinst;${_pkg}/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
