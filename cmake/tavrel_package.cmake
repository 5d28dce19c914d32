# What a host installs and builds against:
#   bin/      tavrel-view, tavrel-camera, tavrel-rtsp-server, tavrel-onvif-device (the last three are test cameras)
#   lib/      libtavrelipcam.so (the control module, loaded with dlopen), libtavrel_com.a (COM-style helpers)
#             and libtavrel_platform.a (the text and clock helpers they use)
#   include/tavrel/   the control's interfaces, the COM-style types and helpers, the version
#   lib/cmake/TavrelIPCam/, lib/pkgconfig/tavrel-ipcam.pc
# and `cpack -G DEB` packs the same tree for /usr.
include(CMakePackageConfigHelpers)

set(TAVREL_MODULE_FILE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}tavrelipcam${CMAKE_SHARED_LIBRARY_SUFFIX})

# ---- Public headers: copies whose includes name their neighbours in
# include/tavrel/, so that nothing of this tree's layout reaches a host.
set(TAVREL_PUBLIC_HEADERS
    control/module/tavrel_ipcam.h control/module/guids.h
    platform/com/com_types.h platform/com/com_interfaces.h platform/com/variant.h platform/com/bstr.h)
set(TAVREL_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
set(public_headers ${TAVREL_PUBLIC_INCLUDE_DIR}/tavrel/tavrel_version.h)
foreach(header ${TAVREL_PUBLIC_HEADERS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${header})
  file(READ ${CMAKE_SOURCE_DIR}/${header} text)
  foreach(other ${TAVREL_PUBLIC_HEADERS})
    get_filename_component(name ${other} NAME)
    string(REPLACE "#include \"${other}\"" "#include \"${name}\"" text "${text}")
  endforeach()
  if(text MATCHES "#include \"[^\"]*/")
    message(FATAL_ERROR "${header} includes a header that is not public: ${CMAKE_MATCH_0}")
  endif()
  get_filename_component(name ${header} NAME)
  # Written through a copy so that an unchanged header keeps its time stamp.
  file(WRITE ${CMAKE_BINARY_DIR}/package/headers/${name} "${text}")
  configure_file(${CMAKE_BINARY_DIR}/package/headers/${name} ${TAVREL_PUBLIC_INCLUDE_DIR}/tavrel/${name} COPYONLY)
  list(APPEND public_headers ${TAVREL_PUBLIC_INCLUDE_DIR}/tavrel/${name})
endforeach()
configure_file(${CMAKE_BINARY_DIR}/generated/tavrel_version.h ${TAVREL_PUBLIC_INCLUDE_DIR}/tavrel/tavrel_version.h
               COPYONLY)

# ---- The host's target: the headers, the COM-style helpers and dlopen. Inside
# this tree it has the name an installed package gives it, so that
# app/embed_example builds the same way in both.
add_library(tavrel_ipcam_sdk INTERFACE)
target_include_directories(tavrel_ipcam_sdk INTERFACE $<BUILD_INTERFACE:${TAVREL_PUBLIC_INCLUDE_DIR}>
                                                      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(tavrel_ipcam_sdk INTERFACE tavrel_com ${CMAKE_DL_LIBS})
target_compile_features(tavrel_ipcam_sdk INTERFACE cxx_std_20)
set_target_properties(tavrel_ipcam_sdk PROPERTIES EXPORT_NAME TavrelIPCam)
set_target_properties(tavrel_com PROPERTIES EXPORT_NAME com)
set_target_properties(tavrel_platform PROPERTIES EXPORT_NAME platform)
add_library(TavrelIPCam::TavrelIPCam ALIAS tavrel_ipcam_sdk)

# ---- Install rules.
install(TARGETS tavrel-view tavrel-camera RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tavrelipcam LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/app/rtsp_server/tavrel_rtsp_server.py DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tavrel-rtsp-server)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/app/onvif_device/tavrel_onvif_device.py DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tavrel-onvif-device)
install(TARGETS tavrel_ipcam_sdk tavrel_com tavrel_platform EXPORT TavrelIPCamTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrel)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/control/module/tavrel_ipcam.idl
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/embed_example DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# CMake package: find_package(TavrelIPCam CONFIG REQUIRED).
set(TAVREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavrelIPCam)
install(EXPORT TavrelIPCamTargets NAMESPACE TavrelIPCam:: DESTINATION ${TAVREL_CMAKE_DIR})
set(TAVREL_MODULE_PATH ${CMAKE_INSTALL_LIBDIR}/${TAVREL_MODULE_FILE_NAME})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TavrelIPCamConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/package/TavrelIPCamConfig.cmake
                              INSTALL_DESTINATION ${TAVREL_CMAKE_DIR} PATH_VARS TAVREL_MODULE_PATH)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/TavrelIPCamConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/TavrelIPCamConfig.cmake
              ${CMAKE_BINARY_DIR}/package/TavrelIPCamConfigVersion.cmake DESTINATION ${TAVREL_CMAKE_DIR})

# pkg-config: its paths are relative to the .pc file, so any --prefix works.
file(RELATIVE_PATH TAVREL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TAVREL_PC_TO_PREFIX "${TAVREL_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrel-ipcam.pc.in ${CMAKE_BINARY_DIR}/package/tavrel-ipcam.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tavrel-ipcam.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- Debian package (cpack -G DEB in the build folder).
set(TAVREL_PACKAGE_CONTACT "Tavrel IP camera viewer maintainers <tavrel-ipcam@localhost>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_NAME tavrel-ipcam)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVREL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embeddable live viewer for network cameras")
set(CPACK_PACKAGE_DESCRIPTION
    "A control that a host program loads (libtavrelipcam.so) to show the live picture and play the sound of \
HTTP (MJPEG, raw YUV) and RTSP (H.264, H.265, MPEG-4, JPEG) cameras; the viewer tavrel-view; a test camera; \
headers, COM-style helpers, CMake and pkg-config files for hosts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Libraries through dpkg-shlibdeps; by hand what is loaded at run time by name
# (the RTSP receiver's GStreamer elements, GIO's TLS module, the overlay's font).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, glib-networking, fonts-dejavu-core")
# Only the RTSP test server needs these.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "python3, python3-gi, gir1.2-gst-rtsp-server-1.0, gstreamer1.0-plugins-ugly, gstreamer1.0-plugins-bad")
include(CPack)
