# cmake --install: headers under include/quarvel, the static libraries and the run-time
# packages in lib/, each package variant in lib/quarvel/VCLnn/ (Qvl.so, QvlSystem.so), the designer of each
# variant in bin/, and the package configuration for find_package(Quarvel) in lib/cmake/Quarvel.
include(CMakePackageConfigHelpers)

foreach(name IN ITEMS vcl visual packages hub window logfile journal)
  set_target_properties(quarvel_${name} PROPERTIES EXPORT_NAME ${name})
endforeach()

install(DIRECTORY vcl hub window logfile journal DESTINATION include/quarvel FILES_MATCHING PATTERN "*.h")
install(TARGETS quarvel_vcl quarvel_visual quarvel_packages quarvel_hub quarvel_window quarvel_logfile quarvel_journal
                quarvel_runtime40 quarvel_runtime30
  EXPORT QuarvelTargets
  ARCHIVE DESTINATION lib
  LIBRARY DESTINATION lib
  INCLUDES DESTINATION include/quarvel)
foreach(version IN ITEMS 40 30)
  install(TARGETS quarvel_qvl${version} quarvel_qvlsystem${version} LIBRARY DESTINATION lib/quarvel/VCL${version})
endforeach()
# A designer host for each package variant: each runs on its own run-time package.
install(TARGETS quarvel-designer quarvel-designer30 RUNTIME DESTINATION bin)

install(EXPORT QuarvelTargets NAMESPACE Quarvel:: DESTINATION lib/cmake/Quarvel)
set(QUARVEL_PACKAGE_DIR lib/quarvel)
set(QUARVEL_BIN_DIR bin)
# Qt's targets are known only in the folders that found Qt; the visual half says whether
# it links them.
get_target_property(visual_libs quarvel_visual INTERFACE_LINK_LIBRARIES)
if("Qt6::Widgets" IN_LIST visual_libs)
  set(QUARVEL_NEEDS_QT TRUE)
else()
  set(QUARVEL_NEEDS_QT FALSE)
endif()
configure_package_config_file(cmake/QuarvelConfig.cmake.in ${PROJECT_BINARY_DIR}/QuarvelConfig.cmake
  INSTALL_DESTINATION lib/cmake/Quarvel
  PATH_VARS QUARVEL_PACKAGE_DIR QUARVEL_BIN_DIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuarvelConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuarvelConfig.cmake ${PROJECT_BINARY_DIR}/QuarvelConfigVersion.cmake
  DESTINATION lib/cmake/Quarvel)
