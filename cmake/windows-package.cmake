# The package for Windows users and installer authors. "cpack -G ZIP" in the
# windows build makes, from the installed components:
#   modcollect-VERSION-win32.zip          program: modcollect.exe, the guide
#                                         README.txt, LICENSE.txt and the
#                                         runtime's THIRD-PARTY-NOTICES.txt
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

set(MODCOLLECT_PACKAGE_NAME modcollect-${PROJECT_VERSION}-win32)
# The guide is written for its reader, not copied from README: how it keeps up
# with the differences (docs/differences.md) is said in docs/windows.md.
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in README.txt)
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt)
modcollect_notepad_text(${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt.in THIRD-PARTY-NOTICES.txt)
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
