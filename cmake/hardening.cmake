# SPDX-License-Identifier: MIT
# The distributions' standard hardening, as Debian's dpkg-buildflags (hardening=+all) and
# Fedora's redhat-rpm-config give it: stack protector, format checks, read-only relocations
# bound at start, PIE. _FORTIFY_SOURCE only where the build optimises: without optimisation it
# checks nothing and glibc warns.
option(VANTREL_HARDEN "Build with the distributions' standard hardening flags" ON)
# Windows: MinGW's linker makes programs with ASLR and DEP by default, and the stack protector
# and _FORTIFY_SOURCE would need libssp's DLL; the flags below are for ELF systems.
if(VANTREL_HARDEN AND NOT WIN32)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    set(_optimised "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
    add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
        "$<${_optimised}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro,-z,now)
endif()
