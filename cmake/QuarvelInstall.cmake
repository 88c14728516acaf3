# cmake --install: headers under include/quarvel, the static libraries and the run-time
# packages in the library folder (GNUInstallDirs: lib, or lib/x86_64-linux-gnu under
# /usr on Debian), each package variant in lib/quarvel/VCLnn/ (Qvl.so, QvlSystem.so), the designer of each
# variant, the demo and quarvel-symbolize in bin/, and the package configuration for find_package(Quarvel)
# in <libdir>/cmake/Quarvel and for pkg-config in <libdir>/pkgconfig/quarvel.pc.
#
# Two install components, one Debian package each (cmake/QuarvelPackaging.cmake):
# "development" (headers, static libraries, configurations) and "runtime" (everything a
# machine runs). An install rule that names no component lands in "runtime".
include(CMakePackageConfigHelpers)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)
# Shared libraries and modules are read and mapped, never run: not executable (Debian's rule).
set(library_mode PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(name IN ITEMS vcl visual packages hub window logfile journal)
  set_target_properties(quarvel_${name} PROPERTIES EXPORT_NAME ${name})
endforeach()

install(DIRECTORY vcl hub window logfile journal DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarvel
  COMPONENT development FILES_MATCHING PATTERN "*.h")
install(TARGETS quarvel_vcl quarvel_visual quarvel_packages quarvel_hub quarvel_window quarvel_logfile quarvel_journal
                quarvel_runtime40 quarvel_runtime30
  EXPORT QuarvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime ${library_mode}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarvel)
# The variants stay in lib/quarvel under every prefix: the designers look for them there,
# beside their bin folder, and each variant's run path ($ORIGIN/../..) names lib/; under
# /usr the run-time packages in the multiarch folder are found by the system's search.
set(QUARVEL_PACKAGE_DIR lib/quarvel)
foreach(version IN ITEMS 40 30)
  install(TARGETS quarvel_qvl${version} quarvel_qvlsystem${version} LIBRARY DESTINATION ${QUARVEL_PACKAGE_DIR}/VCL${version} COMPONENT runtime
    ${library_mode})
endforeach()
# A designer host for each package variant: each runs on its own run-time package.
install(TARGETS quarvel-designer quarvel-designer30 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# Crash records' frames named where the binaries and debug files of their builds are.
install(TARGETS quarvel-symbolize RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
if(QUARVEL_DEMO)
  install(TARGETS quarvel-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  # Installed, the demo finds its main form in ../share/quarvel (see apps/demo/main.cpp).
  install(FILES apps/demo/MainForm.dfm DESTINATION ${CMAKE_INSTALL_DATADIR}/quarvel COMPONENT runtime)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quarvel)
install(EXPORT QuarvelTargets NAMESPACE Quarvel:: DESTINATION ${config_dir} COMPONENT development)
set(QUARVEL_BIN_DIR ${CMAKE_INSTALL_BINDIR})
# Qt's targets are known only in the folders that found Qt; the visual half says whether
# it links them.
get_target_property(visual_libs quarvel_visual INTERFACE_LINK_LIBRARIES)
if("Qt6::Widgets" IN_LIST visual_libs)
  set(QUARVEL_NEEDS_QT TRUE)
else()
  set(QUARVEL_NEEDS_QT FALSE)
endif()
configure_package_config_file(cmake/QuarvelConfig.cmake.in ${PROJECT_BINARY_DIR}/QuarvelConfig.cmake
  INSTALL_DESTINATION ${config_dir}
  PATH_VARS QUARVEL_PACKAGE_DIR QUARVEL_BIN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuarvelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuarvelConfig.cmake ${PROJECT_BINARY_DIR}/QuarvelConfigVersion.cmake
  DESTINATION ${config_dir} COMPONENT development)

# pkg-config, for projects without CMake. The prefix is found from the file's own place
# (${pcfiledir}), so the file stays right wherever --prefix puts the tree.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QUARVEL_PC_PREFIX /root/${pc_dir} /root)
string(REGEX REPLACE "/$" "" QUARVEL_PC_PREFIX "${QUARVEL_PC_PREFIX}")
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUARVEL_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUARVEL_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/quarvel.pc.in ${PROJECT_BINARY_DIR}/quarvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quarvel.pc DESTINATION ${pc_dir} COMPONENT development)
