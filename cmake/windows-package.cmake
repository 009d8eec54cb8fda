# The package for Windows users and installer authors: "cpack -G ZIP" in the
# windows build makes modcollect-VERSION-win32.zip, which holds modcollect.exe
# and README.txt, a plain-text guide, and nothing else. The stand-in rapi.dll
# and the test programs have no install rule, so they cannot reach it.

# The guide's list of differences is README's own section, read here, so that a
# change of a difference in README reaches the guide without a second edit.
set(readme ${PROJECT_SOURCE_DIR}/README.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${readme})
file(READ ${readme} differences)
string(FIND "${differences}" "\n## Where modcollect differs" start)
if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no section \"Where modcollect differs\" for the Windows guide")
endif()
# From below the heading to the next section.
math(EXPR start "${start} + 1")
string(SUBSTRING "${differences}" ${start} -1 differences)
string(FIND "${differences}" "\n" start)
string(SUBSTRING "${differences}" ${start} -1 differences)
string(FIND "${differences}" "\n## " end)
string(SUBSTRING "${differences}" 0 ${end} differences)
string(STRIP "${differences}" differences)
# Markdown made plain: bold as plain words, a link as its text, code in quotes.
string(REGEX REPLACE "\\*\\*([^*`]+)\\*\\*" "\\1" differences "${differences}")
string(REGEX REPLACE "\\[([^]]*)\\]\\([^)]*\\)" "\\1" differences "${differences}")
string(REGEX REPLACE "`([^`]*)`" "\"\\1\"" differences "${differences}")
# Notepad on XP reads a text without a byte order mark in the ANSI code page,
# so the guide is ASCII.
string(REPLACE "–" "-" differences "${differences}")
string(REPLACE "—" "-" differences "${differences}")
# The few letters the name rules must show, spelt out.
string(REPLACE "¹" "<superscript 1>" differences "${differences}")
string(REPLACE "²" "<superscript 2>" differences "${differences}")
string(REPLACE "³" "<superscript 3>" differences "${differences}")
string(REPLACE "É" "<capital E acute>" differences "${differences}")
string(REPLACE "é" "<small e acute>" differences "${differences}")
if(differences MATCHES "[^\n -~]")
    message(FATAL_ERROR "README.md's differences hold a character outside ASCII, which the Windows guide "
                        "cannot: map it to ASCII in ${CMAKE_CURRENT_LIST_FILE}")
endif()

# CR LF line ends: Notepad before Windows 10 1809 shows a text of bare LFs as
# one long line, and the guide is meant to be opened there. NEWLINE_STYLE ends
# the template's lines so; the lines of the text put in, this does.
string(REPLACE "\n" "\r\n" MODCOLLECT_GUIDE_DIFFERENCES "${differences}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt.in ${CMAKE_BINARY_DIR}/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
# Named apart: including CPack leaves its own variable set for the source package.
set(MODCOLLECT_PACKAGE_NAME modcollect-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_FILE_NAME ${MODCOLLECT_PACKAGE_NAME})
include(CPack)
