# The Windows build compiles expat itself, from Debian's source package of
# the release the native build links with (scripts/install-deps windows).
set(NODETRAWL_EXPAT_SOURCE ${PROJECT_SOURCE_DIR}/deps/expat CACHE PATH
    "expat's source tree, as scripts/install-deps fetches it")
if(NOT EXISTS ${NODETRAWL_EXPAT_SOURCE}/expat/lib/xmlparse.c)
  message(WARNING "No expat source in ${NODETRAWL_EXPAT_SOURCE} (scripts/install-deps windows "
                  "fetches it): trawldb is built without --nmap")
  return()
endif()
block(SCOPE_FOR VARIABLES)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
  set(EXPAT_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
  set(EXPAT_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(EXPAT_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(EXPAT_BUILD_DOCS OFF CACHE BOOL "" FORCE)
  set(EXPAT_BUILD_PKGCONFIG OFF CACHE BOOL "" FORCE)
  set(EXPAT_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(EXPAT_ENABLE_INSTALL OFF CACHE BOOL "" FORCE)
  add_subdirectory(${NODETRAWL_EXPAT_SOURCE}/expat ${CMAKE_CURRENT_BINARY_DIR}/expat EXCLUDE_FROM_ALL)
endblock()
add_library(EXPAT::EXPAT ALIAS expat)
