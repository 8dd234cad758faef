# CDRW_HARDENING: the Linux programs built with the hardening a distribution
# builds its packages with, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives it on x86-64: the strong stack protector, fortified
# C library calls, format checks, position-independent executables, and
# relocations read-only after start (relro, bindnow); and the stack clash
# protection and control-flow protection that newer Debian releases add by
# default and hardening-check asks for. A Debian build (debian/rules) leaves
# it off and takes the same flags from dpkg-buildflags.
include_guard(GLOBAL)

option(CDRW_HARDENING "Build the host programs with a distribution's hardening flags" OFF)

if(CDRW_HARDENING AND CDRW_PLATFORM STREQUAL "host")
    if(CDRW_SANITIZE)
        message(FATAL_ERROR "CDRW_HARDENING and CDRW_SANITIZE do not build together")
    endif()
    # -Wdate-time (dpkg-buildflags' too): a build's date in a program would
    # make each build another file.
    add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                        -Wformat -Werror=format-security -Wdate-time)
    add_compile_definitions(_FORTIFY_SOURCE=2)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES C CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
