# The Linux programs as desktop software: AppStream metainfo, the .tonmix file
# type, the man pages, and one Debian package of everything the build installs:
#   cpack -G DEB --config <build>/CPackConfig.cmake   ->  tonarium_<version>_amd64.deb
# Windows has its zip (app/CMakeLists.txt) instead.
if(WIN32)
  return()
endif()

# The date of the release named by the project() version; change them together.
set(TONARIUM_RELEASE_DATE 2026-12-17)
set(TONARIUM_APP_ID example.tonarium.Mixer)
set(TONARIUM_MAINTAINER "Tonarium <support@tonarium.example>")

# --- AppStream metainfo: the version and its date come from here, not the file --
set(TONARIUM_METAINFO ${PROJECT_BINARY_DIR}/${TONARIUM_APP_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/res/${TONARIUM_APP_ID}.metainfo.xml.in ${TONARIUM_METAINFO} @ONLY)
if(TONARIUM_BUILD_GUI)
  # It describes the window's .desktop file, so it goes with the window.
  install(FILES ${TONARIUM_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)
endif()

# --- The .tonmix file type, which the window's .desktop file opens -------------
# shared-mime-info's own trigger rebuilds the database when the package installs
# or goes, so the package needs no scripts for it.
if(TONARIUM_BUILD_GUI)
  install(FILES ${PROJECT_SOURCE_DIR}/res/tonarium-mix.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          COMPONENT gui)
endif()

# --- The man pages, gzipped as Debian wants: best compression, no name or time --
find_program(TONARIUM_GZIP gzip REQUIRED)
set(_man_pages tonarium-cli)
if(TONARIUM_BUILD_GUI)
  list(APPEND _man_pages tonarium)
endif()
set(_man_gzs)
foreach(_page ${_man_pages})
  set(_man_gz ${PROJECT_BINARY_DIR}/docs/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_man_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs/man
    COMMAND ${TONARIUM_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/man/${_page}.1 > ${_man_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${_page}.1
    COMMENT "Compressing the man page of ${_page}"
    VERBATIM)
  list(APPEND _man_gzs ${_man_gz})
endforeach()
add_custom_target(tonarium_man ALL DEPENDS ${_man_gzs})
install(FILES ${PROJECT_BINARY_DIR}/docs/man/tonarium-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TONARIUM_BUILD_GUI)
  install(FILES ${PROJECT_BINARY_DIR}/docs/man/tonarium.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
endif()

# --- What Debian wants of every package: its copyright and, native, its changelog --
execute_process(COMMAND date -u -R -d "${TONARIUM_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE _release_rfc2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING ${TONARIUM_RELEASE_DATE} 0 4 _release_year)
set(_doc_dir ${PROJECT_BINARY_DIR}/package-doc)
file(CONFIGURE OUTPUT ${_doc_dir}/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tonarium Mixer
Upstream-Contact: ${TONARIUM_MAINTAINER}
Source: ${TONARIUM_SITE}

Files: *
Copyright: ${_release_year} Tonarium
License: LicenseRef-proprietary
 Tonarium Mixer and tonarium-cli are freeware by Tonarium, free of charge.
 They are not open source. The terms of use are at ${TONARIUM_SITE}.
" @ONLY)
file(CONFIGURE OUTPUT ${_doc_dir}/changelog CONTENT
"tonarium (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${TONARIUM_MAINTAINER}  ${_release_rfc2822}
" @ONLY)
add_custom_command(OUTPUT ${_doc_dir}/changelog.gz
  COMMAND ${TONARIUM_GZIP} -9n -c ${_doc_dir}/changelog > ${_doc_dir}/changelog.gz
  DEPENDS ${_doc_dir}/changelog
  VERBATIM)
add_custom_target(tonarium_changelog ALL DEPENDS ${_doc_dir}/changelog.gz)
install(FILES ${_doc_dir}/copyright ${_doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tonarium)

# --- The Debian package --------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonarium)
set(CPACK_PACKAGE_VENDOR Tonarium)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TONARIUM_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${TONARIUM_SITE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tone mixer: nine sine tones with arpeggio, echo and noise")
set(CPACK_PACKAGE_DESCRIPTION
"Tonarium Mixer plays nine sine tones at once, each on a fader of its own,
with frequencies from nine preset scales or typed in by hand. An arpeggio
steps through the chosen tones, a feedback echo repeats the sound, white
noise can be mixed in, and the keys A to L play the tones while held.

The command-line tool tonarium-cli plays the same mix without a window and
renders it to WAV, FLAC, Ogg or raw files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tonarium_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TONARIUM_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TONARIUM_SITE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the library packages, from dpkg-shlibdeps
# xdg-open opens the donation page in the desktop's browser; a platform theme
# gives the window the desktop's own file dialogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, qt6-xdgdesktopportal-platformtheme | qt6-gtk-platformtheme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package: the window (component gui) and the rest alike.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES ON)
# Directories that installing makes on its way take their modes from no umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
