# SPDX-License-Identifier: MIT
# What a Windows installation holds of ours, all in one folder: the programs, the README with the pictures and
# pages it links, and the licence. scripts/package-windows.sh adds the DLLs and plugins they load.
install(TARGETS QzControlServer qzkey RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)
install(FILES docs/protocol.md docs/architecture.md docs/main-window.png docs/usb-io-window.png docs/main-window-en.png
              docs/usb-io-window-en.png DESTINATION docs)
# The installs copy what is built; without this they would first build everything, tests included.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
