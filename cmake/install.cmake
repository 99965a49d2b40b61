# SPDX-License-Identifier: MIT
# Install rules, the Debian package and the RPM package. Included at the end of the top-level CMakeLists.txt,
# once every program target exists.
include(GNUInstallDirs)

set(VANTREL_PACKAGE_CONTACT
    "Morwick Vantrel maintainers <maintainers@users.noreply.c-seed-7ab72a90.example>"
    CACHE STRING "Maintainer of the Debian package")
# The man pages send bug reports to the maintainers' address.
string(REGEX REPLACE "^.*<([^>]*)>.*$" "\\1" VANTREL_BUG_ADDRESS "${VANTREL_PACKAGE_CONTACT}")
set(VANTREL_HOMEPAGE "https://vantrel.morwick.example" CACHE STRING
    "The project's home page, for software centres and the RPM package")
set(VANTREL_SCREENSHOT_URL "${VANTREL_HOMEPAGE}/screenshot.png" CACHE STRING
    "Where software centres fetch docs/screenshot.png from")

install(TARGETS vantrel
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    BUNDLE DESTINATION .)
if(TARGET vantrel-cli)
    install(TARGETS vantrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
    set(_desktop ${CMAKE_SOURCE_DIR}/resources/desktop)

    install(FILES ${_desktop}/org.morwick.vantrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The launcher opens Intel HEX files; the type is not in Debian 12's shared-mime-info.
    install(FILES ${_desktop}/vantrel-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME vantrel.xml)

    foreach(_size 16 32 48 64 128 256)
        install(FILES ${CMAKE_SOURCE_DIR}/resources/images/hicolor/vantrel-${_size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
            RENAME vantrel.png)
    endforeach()
    install(FILES ${CMAKE_SOURCE_DIR}/resources/images/src/bolt_icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME vantrel.svg)

    # udev reads rules below /usr/lib and /usr/local/lib, never below lib/<multiarch>, so this
    # is not CMAKE_INSTALL_LIBDIR.
    set(VANTREL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
        "Where the udev rule goes, relative to the install prefix or absolute")
    install(FILES ${_desktop}/60-vantrel.rules DESTINATION ${VANTREL_UDEV_RULES_DIR})

    # Man pages and the changelog are installed compressed, as Debian expects; -n keeps the
    # output reproducible.
    find_program(GZIP_EXECUTABLE gzip REQUIRED)
    set(_pages vantrel)
    if(TARGET vantrel-cli)
        list(APPEND _pages vantrel-cli)
    endif()
    # Every page carries the release date (VANTREL_RELEASE_DATE, set next to the version) in its
    # .TH line, as @VANTREL_RELEASE_DATE@; a page whose .TH leaves the date empty gets it too, so
    # no installed page goes undated.
    if(NOT VANTREL_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
        message(FATAL_ERROR "VANTREL_RELEASE_DATE must be YYYY-MM-DD, is '${VANTREL_RELEASE_DATE}'")
    endif()
    # AppStream metainfo for software centres: a release entry for each release heading of
    # CHANGELOG.md ("## VERSION — YYYY-MM-DD"), and the programs that are built.
    set(_changelog ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
    file(STRINGS ${_changelog} _headings ENCODING UTF-8 REGEX "^## [0-9]")
    set(_releases)
    foreach(_heading IN LISTS _headings)
        if(NOT _heading MATCHES "^## ([0-9]+[.][0-9]+[.][0-9]+) — ([0-9-]+)$")
            message(FATAL_ERROR "CHANGELOG.md: '${_heading}' is not '## VERSION — YYYY-MM-DD'")
        endif()
        list(APPEND _releases "    <release version=\"${CMAKE_MATCH_1}\" date=\"${CMAKE_MATCH_2}\"/>")
    endforeach()
    list(JOIN _releases "\n" VANTREL_METAINFO_RELEASES)
    list(TRANSFORM _pages PREPEND "    <binary>" OUTPUT_VARIABLE _provides)
    list(TRANSFORM _provides APPEND "</binary>")
    list(JOIN _provides "\n" VANTREL_METAINFO_PROVIDES)
    configure_file(${_desktop}/org.morwick.vantrel.metainfo.xml.in
        ${CMAKE_BINARY_DIR}/doc/org.morwick.vantrel.metainfo.xml @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/doc/org.morwick.vantrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    set(_man_pages)
    foreach(_page IN LISTS _pages)
        set(_in ${_desktop}/${_page}.1.in)
        set(_out ${CMAKE_BINARY_DIR}/doc/${_page}.1)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_in})
        file(READ ${_in} _text)
        string(CONFIGURE "${_text}" _text @ONLY)
        string(REGEX REPLACE "^(\\.TH [^ ]+ [0-9]+ )\"\"" "\\1\"${VANTREL_RELEASE_DATE}\""
            _text "${_text}")
        # Written only when changed, so the compressed page is not rebuilt on every configure.
        set(_old "")
        if(EXISTS ${_out})
            file(READ ${_out} _old)
        endif()
        if(NOT _text STREQUAL _old)
            file(WRITE ${_out} "${_text}")
        endif()
        list(APPEND _man_pages ${_out})
    endforeach()
    configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog
        ${CMAKE_BINARY_DIR}/doc/changelog COPYONLY)
    set(_compressed)
    foreach(_file IN LISTS _man_pages ITEMS ${CMAKE_BINARY_DIR}/doc/changelog)
        add_custom_command(OUTPUT ${_file}.gz
            COMMAND ${GZIP_EXECUTABLE} -9 -n -f -k ${_file}
            DEPENDS ${_file})
        list(APPEND _compressed ${_file}.gz)
    endforeach()
    add_custom_target(vantrel_docs ALL DEPENDS ${_compressed})
    list(TRANSFORM _man_pages APPEND .gz)
    install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # Debian policy: the copyright file sits uncompressed next to the changelog.
    install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vantrel)
endif()

# --- Packages: cpack -G DEB or cpack -G RPM in the build folder ----------------------------------
set(CPACK_PACKAGE_NAME vantrel)
# The programs' own version: a build that is not the release says which commit it is.
set(CPACK_PACKAGE_VERSION "${VANTREL_VERSION_FULL}")
set(CPACK_PACKAGE_VENDOR "Morwick Vantrel")
set(CPACK_PACKAGE_CONTACT "${VANTREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "firmware uploader for USB HID bootloaders (03EB:2067)")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION
    "Sends firmware to a device running a HID bootloader (vendor 0x03EB,
product 0x2067) and starts the new application, from a window (vantrel) or
from scripts and build systems (vantrel-cli). It reads Intel HEX files, the
ELF executables avr-gcc and arm-none-eabi-gcc write, and raw binaries, and
checks each whole before it is sent. A udev rule lets the user at the local
seat open the device without root.")
# One text for both packages: CPackDEB takes CPACK_PACKAGE_DESCRIPTION, CPackRPM does not and
# would show CPack's own placeholder. The RPM's summary is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The runtime dependencies (Qt widgets, libusb-1.0, the C++ runtime) come from the binaries
# themselves, so they follow whatever the build links; so do the RPM's (rpmbuild's AutoReq).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_PACKAGE_URL "${VANTREL_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
# No /usr/lib/.build-id links: they serve debug packages, and there is none.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${CMAKE_SOURCE_DIR}/packaging/rpm/post)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${CMAKE_SOURCE_DIR}/packaging/rpm/postun)
# Folders the system's own packages own (filesystem, hicolor-icon-theme, shared-mime-info,
# udev): the package lists only its files there.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/lib/udev /usr/lib/udev/rules.d /usr/share/applications /usr/share/metainfo
    /usr/share/man /usr/share/man/man1 /usr/share/mime /usr/share/mime/packages
    /usr/share/icons /usr/share/icons/hicolor /usr/share/icons/hicolor/scalable
    /usr/share/icons/hicolor/scalable/apps)
foreach(_size 16 32 48 64 128 256)
    list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
        /usr/share/icons/hicolor/${_size}x${_size} /usr/share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
include(CPack)
