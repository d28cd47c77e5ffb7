# Builds nodeTrawl.exe the way a station does, against a client library's
# import library named at configure time (here the scripted library built
# as ovw.dll), and runs it under the emulator.
set(build ${BUILD_DIR}/station-build-test)
file(REMOVE_RECURSE ${build})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/mingw-w64-i686.cmake
          -DNODETRAWL_CLIENT_LIBRARY=${IMPORT_LIBRARY} -DNODETRAWL_TESTS=OFF
  RESULT_VARIABLE configured OUTPUT_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target nodeTrawl
                RESULT_VARIABLE built OUTPUT_QUIET)
if(NOT configured EQUAL 0 OR NOT built EQUAL 0)
  message(FATAL_ERROR "the station build failed")
endif()
file(COPY ${LIBRARY_DLL} DESTINATION ${build}/bin)

# execute_process hands over CR LF as LF; the line ends themselves are
# checked by the test suite.
execute_process(COMMAND ${EMULATOR} ${build}/bin/nodeTrawl.exe
                OUTPUT_VARIABLE usage RESULT_VARIABLE status)
string(FIND "${usage}" "\nnodeTrawl  V1.0-16 \n\n" at)
if(NOT status EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR "nodeTrawl.exe printed (status ${status}):\n${usage}")
endif()

file(WRITE ${build}/script "init -1\nerrormsg 6e6f2073746174696f6e\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env NODETRAWL_DOUBLE_SCRIPT=${build}/script
                        ${EMULATOR} ${build}/bin/nodeTrawl.exe isNode
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
string(FIND "${err}" "nodeTrawl:  no station\n" at)
if(NOT status EQUAL 1 OR at LESS 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "nodeTrawl.exe isNode gave status ${status}, stderr:\n${err}")
endif()
file(REMOVE_RECURSE ${build})
