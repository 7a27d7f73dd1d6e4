# What `cmake --install` puts where: the programs, the two C libraries with
# their headers, pkg-config and CMake package files, and the data files that
# an installed program finds in <prefix>/share/qmxcontrol.
include(CMakePackageConfigHelpers)

install(TARGETS QmxControl qmxctl qmx-sim qmx-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(QMX_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/qmxcontrol)
foreach(lib qmx qmxgraph)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${QMX_HEADER_DIR}>)
endforeach()
set_target_properties(qmx PROPERTIES PUBLIC_HEADER
  "${PROJECT_SOURCE_DIR}/libs/qmx/include/qmx.h;${PROJECT_BINARY_DIR}/libs/qmx/include/qmx_export.h")
set_target_properties(qmxgraph PROPERTIES PUBLIC_HEADER
  "${PROJECT_SOURCE_DIR}/libs/graph/include/graph.h;${PROJECT_BINARY_DIR}/libs/graph/include/graph_export.h")
install(TARGETS qmx qmxgraph EXPORT QmxControlTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  PUBLIC_HEADER DESTINATION ${QMX_HEADER_DIR})

set(QMX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QmxControl)
install(EXPORT QmxControlTargets NAMESPACE QmxControl:: DESTINATION ${QMX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QmxControlConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QmxControlConfig.cmake INSTALL_DESTINATION ${QMX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QmxControlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QmxControlConfig.cmake ${PROJECT_BINARY_DIR}/QmxControlConfigVersion.cmake
  DESTINATION ${QMX_CMAKE_DIR})

foreach(pc qmx qmxgraph)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

set(QMX_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qmxcontrol)
install(FILES ${PROJECT_SOURCE_DIR}/src/res/GraDataIni.ini DESTINATION ${QMX_DATA_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/res/help/index.html DESTINATION ${QMX_DATA_DIR}/help)
