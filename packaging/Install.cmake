# Installation and the Debian package. Installed system-wide, the program keeps its settings in the per-user
# folder, since it cannot write to the folder it lives in.
include(GNUInstallDirs)

set(QZ_APP_ID org.qzremote.QzControlServer)
set(QZ_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR}/linux)

install(TARGETS QzControlServer qzkey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/man/QzControlServer.1 ${CMAKE_CURRENT_LIST_DIR}/man/qzkey.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md docs/protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(UNIX AND NOT APPLE)
    # udev and systemd look under lib/, whatever the distribution's library folder is called.
    install(FILES ${QZ_LINUX_DIR}/70-qz-usb-io.rules DESTINATION lib/udev/rules.d)
    install(FILES ${QZ_LINUX_DIR}/${QZ_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${QZ_LINUX_DIR}/${QZ_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    install(FILES ${QZ_LINUX_DIR}/${QZ_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    configure_file(${QZ_LINUX_DIR}/qzcontrolserver.service.in ${CMAKE_BINARY_DIR}/qzcontrolserver.service @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/qzcontrolserver.service DESTINATION lib/systemd/user)
endif()

set(CPACK_PACKAGE_NAME qzremoteserver)
set(CPACK_PACKAGE_VENDOR "QZ Remote Server developers")
set(CPACK_PACKAGE_CONTACT "QZ Remote Server developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote keying server for an amateur-radio transmitter on a USB-IO board")
set(CPACK_PACKAGE_DESCRIPTION "A remote client logs in over UDP with an ID and sends one-byte key datagrams; \
each byte is written to the output port of a USB-IO HID board whose bit 0 keys the transmitter. \
Includes qzkey, a command-line client.")
set(CPACK_GENERATOR DEB)
# The unit file names the program by its full path, so the package must install where the build expects it.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
# Run-time libraries are found by dpkg-shlibdeps; Qt's platform plugins are loaded, not linked, so they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, udev, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
