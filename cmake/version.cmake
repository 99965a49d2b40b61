# SPDX-License-Identifier: MIT
# VANTREL_VERSION_FULL: the version the programs print and the packages carry. A release, a
# commit tagged v<PROJECT_VERSION>, is that number; any other build appends the commits since
# that tag (or since the start, before it exists) and the commit: 1.1.0+41.gdaabbdc.
# Without git (a source tarball) the same comes from cmake/version-stamp.txt, which git archive
# fills in (export-subst in .gitattributes); a tree that has neither is 1.1.0+unknown.
# -DVANTREL_VERSION_FULL=... overrides all of it (a distribution's own build).
set(VANTREL_VERSION_FULL "" CACHE STRING "Version to build in; empty: from git or the stamp")
set(_tag "v${PROJECT_VERSION}")

function(_vantrel_version_from_git out)
    set(${out} "" PARENT_SCOPE)
    find_package(Git QUIET)
    if(NOT GIT_FOUND)
        return()
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --absolute-git-dir
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _dirs ERROR_QUIET
        RESULT_VARIABLE _failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_failed)
        return()
    endif()
    string(REPLACE "\n" ";" _dirs "${_dirs}")
    list(GET _dirs 0 _top)
    list(GET _dirs 1 _git_dir)
    # Only our own repository: a tarball unpacked inside another one is not.
    get_filename_component(_top "${_top}" REALPATH)
    get_filename_component(_source "${CMAKE_SOURCE_DIR}" REALPATH)
    if(NOT _top STREQUAL _source)
        return()
    endif()
    # A new commit or checkout configures again, so the version follows HEAD.
    foreach(_file HEAD logs/HEAD)
        if(EXISTS ${_git_dir}/${_file})
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_git_dir}/${_file})
        endif()
    endforeach()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _commit ERROR_QUIET
        RESULT_VARIABLE _failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_failed)
        return()
    endif()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count ${_tag}..HEAD
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _count ERROR_QUIET
        RESULT_VARIABLE _untagged OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_untagged)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _count ERROR_QUIET
            OUTPUT_STRIP_TRAILING_WHITESPACE)
    elseif(_count STREQUAL "0")
        set(${out} "${PROJECT_VERSION}" PARENT_SCOPE)
        return()
    endif()
    set(${out} "${PROJECT_VERSION}+${_count}.g${_commit}" PARENT_SCOPE)
endfunction()

# "describe=v1.1.0-41-gdaabbdc commit=daabbdc" once git archive has filled it in.
function(_vantrel_version_from_stamp out)
    set(${out} "" PARENT_SCOPE)
    file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/version-stamp.txt _stamp LIMIT_COUNT 1)
    if(_stamp MATCHES "^describe=([^ ]*) commit=([0-9a-f]+)$")
        set(_describe "${CMAKE_MATCH_1}")
        set(_commit "${CMAKE_MATCH_2}")
        if(_describe STREQUAL _tag)
            set(${out} "${PROJECT_VERSION}" PARENT_SCOPE)
        elseif(_describe MATCHES "^${_tag}-([0-9]+)-g[0-9a-f]+$")
            set(${out} "${PROJECT_VERSION}+${CMAKE_MATCH_1}.g${_commit}" PARENT_SCOPE)
        else()
            # No tag of this version in the history the archive came from: the commit alone.
            set(${out} "${PROJECT_VERSION}+g${_commit}" PARENT_SCOPE)
        endif()
    endif()
endfunction()

if(VANTREL_VERSION_FULL STREQUAL "")
    _vantrel_version_from_git(_version)
    if(_version STREQUAL "")
        _vantrel_version_from_stamp(_version)
    endif()
    if(_version STREQUAL "")
        set(_version "${PROJECT_VERSION}+unknown")
    endif()
    set(VANTREL_VERSION_FULL "${_version}")
endif()
if(NOT VANTREL_VERSION_FULL MATCHES "^${PROJECT_VERSION}([+][0-9A-Za-z.]+)?$")
    message(FATAL_ERROR "VANTREL_VERSION_FULL '${VANTREL_VERSION_FULL}' is not ${PROJECT_VERSION} "
        "or ${PROJECT_VERSION}+SUFFIX")
endif()
message(STATUS "Version: ${VANTREL_VERSION_FULL}")
# For scripts that name what they make by it (scripts/windows.sh's zip).
file(WRITE ${CMAKE_BINARY_DIR}/vantrel-version.txt "${VANTREL_VERSION_FULL}\n")
