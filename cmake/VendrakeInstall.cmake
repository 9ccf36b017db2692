# Install rules: the library, its headers, the CMake package (Vendrake::vendrake), vendrake.pc and the shell.
include(CMakePackageConfigHelpers)

set(VENDRAKE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vendrake)

install(TARGETS vendrake EXPORT VendrakeTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/vendrake DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/generated/include/vendrake/version.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vendrake)
install(EXPORT VendrakeTargets NAMESPACE Vendrake:: DESTINATION ${VENDRAKE_CMAKE_DIR})

configure_package_config_file(cmake/VendrakeConfig.cmake.in ${PROJECT_BINARY_DIR}/VendrakeConfig.cmake
                              INSTALL_DESTINATION ${VENDRAKE_CMAKE_DIR})
# While the major version is 0 a new minor version may break what the previous one offered.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(VENDRAKE_COMPATIBILITY SameMinorVersion)
else()
  set(VENDRAKE_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VendrakeConfigVersion.cmake
                                 COMPATIBILITY ${VENDRAKE_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/VendrakeConfig.cmake ${PROJECT_BINARY_DIR}/VendrakeConfigVersion.cmake
        DESTINATION ${VENDRAKE_CMAKE_DIR})

# vendrake.pc finds its prefix from its own place, so `cmake --install --prefix` anywhere gives a working file.
set(VENDRAKE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VENDRAKE_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(VENDRAKE_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(VENDRAKE_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH VENDRAKE_PC_UP /prefix/${VENDRAKE_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" VENDRAKE_PC_UP "${VENDRAKE_PC_UP}")
  set(VENDRAKE_PC_PREFIX "\${pcfiledir}/${VENDRAKE_PC_UP}")
  set(VENDRAKE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VENDRAKE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# A static libvendrake.a needs the thread library at the program's link; a shared one brings it along.
if(VENDRAKE_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  set(VENDRAKE_PC_LIBS "Libs: -L\${libdir} -lvendrake -pthread")
else()
  set(VENDRAKE_PC_LIBS "Libs: -L\${libdir} -lvendrake\nLibs.private: -pthread")
endif()
configure_file(cmake/vendrake.pc.in ${PROJECT_BINARY_DIR}/vendrake.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vendrake.pc DESTINATION ${VENDRAKE_PC_DIR})

if(TARGET vendrake-shell)
  install(TARGETS vendrake-shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
