# SPDX-License-Identifier: MIT
# Installation and the Debian package. Installed system-wide, the program keeps its settings in the per-user
# folder, since it cannot write to the folder it lives in.
include(GNUInstallDirs)
# Debian looks for a package's documents under the package's name, whatever the project is called.
set(QZ_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qzremoteserver)

set(QZ_APP_ID org.qzremote.QzControlServer)
set(QZ_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR}/linux)

install(TARGETS QzControlServer qzkey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the change log are installed compressed, without a time stamp in the gzip header so that
# the package builds the same twice.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
set(QZ_COMPRESSED)
foreach(source man/QzControlServer.1 man/qzkey.1 debian/changelog)
    get_filename_component(name ${source} NAME)
    set(compressed ${CMAKE_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${compressed}
                       COMMAND gzip -9 -n -c ${CMAKE_CURRENT_LIST_DIR}/${source} > ${compressed}
                       DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${source} VERBATIM)
    list(APPEND QZ_COMPRESSED ${compressed})
endforeach()
add_custom_target(qz_compressed_docs ALL DEPENDS ${QZ_COMPRESSED})
install(FILES ${CMAKE_BINARY_DIR}/packaging/QzControlServer.1.gz ${CMAKE_BINARY_DIR}/packaging/qzkey.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
        DESTINATION ${QZ_DOCDIR})
# The README links its pictures and the protocol as docs/..., so they keep that place beside it.
install(FILES README.md DESTINATION ${QZ_DOCDIR})
install(FILES docs/protocol.md docs/architecture.md docs/main-window.png docs/usb-io-window.png docs/main-window-en.png
              docs/usb-io-window-en.png DESTINATION ${QZ_DOCDIR}/docs)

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
set(CPACK_PACKAGE_CONTACT "QZ Remote Server developers <qzremote@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote keying server for a transmitter on a USB-IO board")
# Debian wants the long description in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "A remote client logs in over UDP with an ID and sends one-byte key datagrams;"
       "each byte is written to the output port of a USB-IO HID board whose bit 0"
       "keys an amateur-radio transmitter. A transmit time-out releases a key that"
       "stays down too long."
       "Includes qzkey, a command-line client that logs in, keys and sends Morse code.")
set(CPACK_GENERATOR DEB)
# cpack installs what is built; without this it would first build everything, tests and benchmarks included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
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
