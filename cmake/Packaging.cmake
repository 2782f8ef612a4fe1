# The man page, the systemd units and the Debian package (scripts/package.sh runs cpack).

# belvox(1): the page with the version filled in, compressed as Debian installs man pages.
# build/share/man holds it too, so that man finds it there (MANPATH) before it is installed.
set(BELVOX_MAN_DIR ${CMAKE_BINARY_DIR}/share/man/man1)
configure_file(${PROJECT_SOURCE_DIR}/resources/belvox.1 ${BELVOX_MAN_DIR}/belvox.1 @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/belvox.1.gz
    COMMAND gzip -9 -n -c ${BELVOX_MAN_DIR}/belvox.1 > ${CMAKE_BINARY_DIR}/belvox.1.gz
    DEPENDS ${BELVOX_MAN_DIR}/belvox.1
    COMMENT "Compressing the man page")
add_custom_target(belvox_man ALL DEPENDS ${CMAKE_BINARY_DIR}/belvox.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/belvox.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/belvox)

# The units name the program where it is installed, which the prefix of the installation (not
# of the configuration) decides: they are written when installing.
foreach(unit system:belvox.service user:belvox-user.service)
    string(REPLACE ":" ";" parts ${unit})
    list(GET parts 0 kind)
    list(GET parts 1 template)
    install(CODE "
        set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        configure_file(\"${PROJECT_SOURCE_DIR}/resources/systemd/${template}.in\"
            \"${CMAKE_BINARY_DIR}/systemd/${kind}/belvox.service\" @ONLY)
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/${kind}\"
            TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
            FILES \"${CMAKE_BINARY_DIR}/systemd/${kind}/belvox.service\")
    ")
endforeach()

# Installing (and so cpack) builds nothing: scripts/package.sh builds what the package holds
# first, without the tests and benchmarks that "all" would build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME belvox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "plays a school's public-address programmes at set times")
set(CPACK_PACKAGE_DESCRIPTION
    "Belvox keeps named timetables of programmes (a file, a folder, a song list
or an internet stream, each with its own time window, volume and play order),
a weekly plan and holidays, builds today's schedule once a day and plays each
programme in its window. It runs with its window, or headless as a systemd
service that is restarted when its scheduler hangs.")
set(CPACK_PACKAGE_CONTACT "Belvox developers <belvox@localhost>")
# Staged in DESTDIR with the prefix /usr itself, which the units are written with.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, which dpkg-shlibdeps cannot see: the SQLite driver, the window's
# platform plugin, GStreamer's elements (playbin, wavenc, the sinks), https streams, the
# Mandarin voice of the lockdown's spoken messages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "adduser, libqt6sql6-sqlite, qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, glib-networking, espeak-ng")
# WMA, MIDI (with a sound font), PulseAudio, a district's server, Chinese fonts and dialogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-ugly, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pulseaudio, timgm6mb-soundfont, libqt6sql6-psql, fonts-noto-cjk, qt6-translations-l10n, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/resources/debian/postinst
    ${PROJECT_SOURCE_DIR}/resources/debian/prerm
    ${PROJECT_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
