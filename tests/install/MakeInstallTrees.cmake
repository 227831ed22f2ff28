# Makes the trees the install tests look at, once per test run:
#   OUT/prefix     cmake --install into a fresh prefix
#   OUT/velkora.deb  the Debian package as scripts/package.sh makes it (in PACKAGE_BUILD_DIR)
#   OUT/unpacked   that package unpacked with dpkg-deb -x
#   OUT/control    its control fields
# Run as: cmake -DSOURCE_DIR=… -DBUILD_DIR=… -DPACKAGE_BUILD_DIR=… -DOUT=… -P MakeInstallTrees.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output TIMEOUT 600)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${OUT}/prefix)
# The package build keeps its folder between test runs, so a second run rebuilds only what
# changed.
execute_process(COMMAND ${SOURCE_DIR}/scripts/package.sh ${PACKAGE_BUILD_DIR}
                WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE package ERROR_VARIABLE output TIMEOUT 2400)
string(STRIP "${package}" package)
get_filename_component(package "${package}" ABSOLUTE BASE_DIR ${BUILD_DIR})
if(NOT status EQUAL 0 OR NOT EXISTS "${package}")
  message(FATAL_ERROR "scripts/package.sh failed (${status}):\n${output}")
endif()
run(${CMAKE_COMMAND} -E copy ${package} ${OUT}/velkora.deb)
run(dpkg-deb -x ${OUT}/velkora.deb ${OUT}/unpacked)
execute_process(COMMAND dpkg-deb -f ${OUT}/velkora.deb OUTPUT_FILE ${OUT}/control
                RESULT_VARIABLE status TIMEOUT 60)
execute_process(COMMAND dpkg-deb -c ${OUT}/velkora.deb OUTPUT_FILE ${OUT}/contents
                RESULT_VARIABLE status2 TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT status2 EQUAL 0)
  message(FATAL_ERROR "dpkg-deb could not read ${OUT}/velkora.deb")
endif()
