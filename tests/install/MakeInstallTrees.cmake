# Makes the trees the install tests look at, once per test run:
#   OUT/prefix     cmake --install into a fresh prefix
#   OUT/velkora.deb  the Debian package made by cpack from the same rules
#   OUT/unpacked   that package unpacked with dpkg-deb -x
#   OUT/control    its control fields
# Run as: cmake -DBUILD_DIR=… -DOUT=… -P MakeInstallTrees.cmake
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
run(${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${OUT}/package)
file(GLOB packages ${OUT}/package/velkora_*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${packages}")
endif()
file(RENAME ${packages} ${OUT}/velkora.deb)
file(REMOVE_RECURSE ${OUT}/package)
run(dpkg-deb -x ${OUT}/velkora.deb ${OUT}/unpacked)
execute_process(COMMAND dpkg-deb -f ${OUT}/velkora.deb OUTPUT_FILE ${OUT}/control
                RESULT_VARIABLE status TIMEOUT 60)
execute_process(COMMAND dpkg-deb -c ${OUT}/velkora.deb OUTPUT_FILE ${OUT}/contents
                RESULT_VARIABLE status2 TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT status2 EQUAL 0)
  message(FATAL_ERROR "dpkg-deb could not read ${OUT}/velkora.deb")
endif()
