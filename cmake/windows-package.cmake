# The package for Windows users and installer authors. "cpack -G ZIP" in the
# windows build makes, from the installed components:
#   modcollect-VERSION-win32.zip          program: modcollect.exe, the guide
#                                         README.txt and HOW-IT-WORKS.txt
#                                         beside it, LICENSE.txt, the
#                                         runtime's THIRD-PARTY-NOTICES.txt
#                                         and the installer authors' files
#   modcollect-VERSION-win32-symbols.zip  symbols: modcollect.debug
# each with its SHA-256 beside it in a .sha256 file, and both under the one
# folder modcollect-VERSION-win32, so that the symbols unpack beside the exe.
# The stand-in rapi.dll and the test programs have no install rule, so they
# cannot reach either. Two builds of one commit give the same bytes.

# Texts for Notepad, which is where a Windows user opens them: CR LF, since
# Notepad before Windows 10 1809 shows a text of bare LFs as one long line.
# They are ASCII, as Notepad on XP reads a text without a byte order mark in
# the ANSI code page; tests/windows/check_package.py holds them to that.
function(modcollect_notepad_text source name)
    configure_file(${source} ${CMAKE_BINARY_DIR}/${name} @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_BINARY_DIR}/${name} DESTINATION . COMPONENT program)
endfunction()

# The notices name the compiler that built the exe by the version it is of.
# CMake's CMAKE_CXX_COMPILER_VERSION reads the compiler's macros, which
# Debian's MinGW-w64 GCC sets to its series alone (12.0.0 for GCC 12.2.0,
# "gcc -dumpfullversion" saying 12-win32); then the version of the package that
# installed the compiler, up to its Debian revision, is the one used.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion
                OUTPUT_VARIABLE MODCOLLECT_COMPILER_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT MODCOLLECT_COMPILER_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    file(REAL_PATH ${CMAKE_CXX_COMPILER} compiler)
    execute_process(COMMAND dpkg-query --search ${compiler}
                    OUTPUT_VARIABLE compiler_package OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    string(REGEX REPLACE ":.*" "" compiler_package "${compiler_package}")
    if(NOT failed)
        execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${compiler_package}
                        OUTPUT_VARIABLE package_version RESULT_VARIABLE failed)
    endif()
    if(failed OR NOT package_version MATCHES "^([0-9]+:)?([0-9]+\\.[0-9]+\\.[0-9]+)-")
        message(FATAL_ERROR "The compiler ${CMAKE_CXX_COMPILER} gives its version as "
                            "\"${MODCOLLECT_COMPILER_VERSION}\", and no package names it in full: "
                            "THIRD-PARTY-NOTICES.txt would name no compiler version")
    endif()
    set(MODCOLLECT_COMPILER_VERSION ${CMAKE_MATCH_2})
endif()

set(MODCOLLECT_PACKAGE_NAME modcollect-${PROJECT_VERSION}-win32)
# The guide is written for its reader, not copied from README: how it keeps up
# with the differences (docs/differences.md) is said in docs/windows.md.
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in README.txt)
# What the program does inside and why, which the guide leaves to it.
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/packaging/windows/HOW-IT-WORKS.txt.in HOW-IT-WORKS.txt)
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt.in THIRD-PARTY-NOTICES.txt)
# What an installer author builds on, in CR LF as well: cmd.exe misreads a
# batch file of bare LFs.
foreach(file modcollect.nsh example-installer.nsi example-install.bat)
    modcollect_notepad_text(${PROJECT_SOURCE_DIR}/packaging/windows/${file} ${file})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/${MODCOLLECT_SYMBOLS_FILE} DESTINATION . COMPONENT symbols)

set(CPACK_GENERATOR ZIP)
# Named apart: including CPack leaves its own variable set for the source package.
set(CPACK_PACKAGE_FILE_NAME ${MODCOLLECT_PACKAGE_NAME})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program symbols)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_PROGRAM_FILE_NAME ${MODCOLLECT_PACKAGE_NAME})
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME ${MODCOLLECT_PACKAGE_NAME}-symbols)
# Written after the post-build script below, so of the ZIPs as they ship.
set(CPACK_PACKAGE_CHECKSUM SHA256)

# CPack's ZIPs hold the time, time zone and owner of the files it packed; the
# script writes each again with only the commit's time. The CPACK_ variables
# reach it through CPackConfig.cmake.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/fixed-archives.cmake)
set(CPACK_MODCOLLECT_PYTHON ${Python3_EXECUTABLE})
set(CPACK_MODCOLLECT_FIXED_ZIP ${PROJECT_SOURCE_DIR}/packaging/windows/fixed_zip.py)
set(CPACK_MODCOLLECT_SOURCE_DATE_EPOCH ${MODCOLLECT_SOURCE_DATE_EPOCH})
include(CPack)
