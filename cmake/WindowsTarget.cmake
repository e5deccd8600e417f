# What the Windows build takes from the cross toolchain: zlib linked
# statically, Boost's headers from the build machine (header-only, nothing of
# the build machine's C library comes with them), and one exe per program
# that imports only system DLLs (libstdc++, libgcc and winpthread linked in).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
                        __USE_MINGW_ANSI_STDIO=1)
add_link_options(-static)
# A release exe carries no symbols: what an operator ships stays small.
add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)

find_library(VH_MINGW_ZLIB NAMES libz.a REQUIRED)
find_path(VH_MINGW_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION ${VH_MINGW_ZLIB}
  INTERFACE_INCLUDE_DIRECTORIES ${VH_MINGW_ZLIB_INCLUDE})

# Only the boost/ folder of the build machine, never its /usr/include.
find_path(VH_HOST_BOOST_ROOT boost/version.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_boost_only ${CMAKE_BINARY_DIR}/boost-headers)
file(MAKE_DIRECTORY ${_boost_only})
file(CREATE_LINK ${VH_HOST_BOOST_ROOT}/boost ${_boost_only}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_boost_only})
