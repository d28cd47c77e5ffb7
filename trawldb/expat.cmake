# The Windows build compiles expat itself, from Debian's source package of
# the release the native build links with (scripts/install-deps windows),
# configured as Debian configures it.
set(NODETRAWL_EXPAT_SOURCE ${PROJECT_SOURCE_DIR}/deps/expat CACHE PATH
    "expat's source tree, as scripts/install-deps fetches it")
set(expat_lib ${NODETRAWL_EXPAT_SOURCE}/expat/lib)
if(NOT EXISTS ${expat_lib}/xmlparse.c)
  message(WARNING "No expat source in ${NODETRAWL_EXPAT_SOURCE} (scripts/install-deps windows "
                  "fetches it): trawldb is built without --nmap")
  return()
endif()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/expat/expat_config.h
     "#define BYTEORDER 1234\n#define HAVE_MEMMOVE 1\n#define XML_CONTEXT_BYTES 1024\n"
     "#define XML_DTD 1\n#define XML_NS 1\n")
add_library(expat STATIC ${expat_lib}/xmlparse.c ${expat_lib}/xmlrole.c ${expat_lib}/xmltok.c)
target_include_directories(expat PUBLIC ${expat_lib} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/expat)
target_compile_definitions(expat PUBLIC XML_STATIC)
set_target_properties(expat PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
add_library(EXPAT::EXPAT ALIAS expat)
