# Installs the build under a fresh prefix and lists the demo network with
# the installed tool, which must find the installed database by itself.
set(prefix ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(WINDOWS)
  # One folder, as a user unpacks it.
  set(files nodeTrawl.exe trawldb.exe objects.db README.txt)
  set(tool ${prefix}/nodeTrawl.exe)
  set(loader ${prefix}/trawldb.exe)
else()
  set(files bin/nodeTrawl bin/trawldb share/nodetrawl/objects.db share/man/man1/nodeTrawl.1.gz
            share/man/man1/trawldb.1.gz share/bash-completion/completions/nodeTrawl
            share/bash-completion/completions/trawldb lib/nodetrawl/cksumvfs.so)
  set(tool ${prefix}/bin/nodeTrawl)
  set(loader ${prefix}/bin/trawldb)
endif()
foreach(file ${files})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=OBJECTDB_PATH ${EMULATOR} ${tool} isIPRouter
                OUTPUT_VARIABLE listed RESULT_VARIABLE status)
string(REPLACE "\r\n" "\n" listed "${listed}")
file(READ ${SOURCE_DIR}/tests/golden/demo-routers.txt expected)
if(NOT status EQUAL 0 OR NOT listed STREQUAL expected)
  message(FATAL_ERROR "installed nodeTrawl listed (status ${status}):\n${listed}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=OBJECTDB_PATH ${EMULATOR} ${loader} fields
                OUTPUT_VARIABLE fields RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT fields MATCHES "isIPRouter\r?\n")
  message(FATAL_ERROR "installed trawldb fields gave (status ${status}):\n${fields}")
endif()
file(REMOVE_RECURSE ${prefix})
