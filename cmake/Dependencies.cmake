# System libraries, found the way Debian ships them.
find_package(PkgConfig REQUIRED)

# Apache httpd and APR: headers only for the module; httpd supplies the
# symbols when it loads us. Unit tests link libapr directly.
find_program(APXS apxs REQUIRED)
execute_process(COMMAND ${APXS} -q INCLUDEDIR OUTPUT_VARIABLE APACHE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${APXS} -q LIBEXECDIR OUTPUT_VARIABLE APACHE_MODULE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
pkg_check_modules(APR REQUIRED IMPORTED_TARGET apr-1)
pkg_check_modules(APRUTIL REQUIRED IMPORTED_TARGET apr-util-1)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(OPENSSL_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
# The shared flood store's client (BrakewellSharedStore).
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)

# Headers for code compiled into the module (no libraries linked).
add_library(bw_httpd_headers INTERFACE)
target_include_directories(bw_httpd_headers INTERFACE ${APACHE_INCLUDE_DIR} ${APR_INCLUDE_DIRS} ${APRUTIL_INCLUDE_DIRS})
target_compile_options(bw_httpd_headers INTERFACE ${APR_CFLAGS_OTHER})
target_compile_definitions(bw_httpd_headers INTERFACE LINUX _REENTRANT _GNU_SOURCE)

find_package(FLEX)
find_package(BISON)

if(BW_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(BW_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    set(BW_BUILD_BENCHMARKS OFF)
  endif()
endif()
