# modcollect.exe as it ships: what it says it is, and nothing of its symbols.

# Installers compare file versions to decide whether to replace a file, and
# Windows keeps them as four numbers of 16 bits each. project()'s version is the
# one version of the tree; a part it does not give is 0.
set(MODCOLLECT_VERSION_NUMBERS)
foreach(part MAJOR MINOR PATCH TWEAK)
    set(number "${PROJECT_VERSION_${part}}")
    if(number STREQUAL "")
        set(number 0)
    endif()
    if(number GREATER 65535)
        message(FATAL_ERROR "Version ${PROJECT_VERSION}: Windows holds each part of a file version in 16 bits, "
                            "so ${number} does not fit")
    endif()
    list(APPEND MODCOLLECT_VERSION_NUMBERS ${number})
endforeach()
list(JOIN MODCOLLECT_VERSION_NUMBERS "," MODCOLLECT_RESOURCE_VERSION)
list(JOIN MODCOLLECT_VERSION_NUMBERS "." MODCOLLECT_FILE_VERSION)

set(MODCOLLECT_DESCRIPTION "Collects the module files of an attached Windows CE device")
# The copyright the exe states is the licence's own line.
set(license ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license})
file(STRINGS ${license} MODCOLLECT_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT MODCOLLECT_COPYRIGHT)
    message(FATAL_ERROR "LICENSE has no line \"Copyright ...\" for the exe's version resource")
endif()

set(MODCOLLECT_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/modcollect.manifest)
configure_file(host/windows/modcollect.manifest ${MODCOLLECT_MANIFEST} @ONLY)
configure_file(host/windows/modcollect.rc.in ${CMAKE_CURRENT_BINARY_DIR}/modcollect.rc @ONLY)
target_sources(modcollect PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/modcollect.rc)
# The entry is wmain. Terminal Server aware: under Remote Desktop Services
# Windows would otherwise give it the per-user INI and system-folder
# compatibility shims, which a program that touches neither does not need.
# No SEH: nothing in the image registers a structured exception handler (C++
# exceptions unwind by DWARF tables), so Windows is told to call none in it,
# in place of the SafeSEH table GNU ld cannot write; tests/windows/check_exe.py
# looks through the code for a handler registered all the same.
target_link_options(modcollect PRIVATE -municode -Wl,--tsaware -Wl,--no-seh)

# The symbols (two thirds of the linked exe, most of them the runtime's) move
# into modcollect.debug beside it, which a crash address is read against; the
# exe keeps only a link to it, the file's name and checksum, which debuggers
# follow. The tests run this exe, the one that ships. objcopy writes a new PE
# header, so it is the one that dates it, by the commit.
# Last, the exe is laid out for a signature (cmake/signable_exe.py): an author
# who signs it and takes the signature off gets the published bytes back.
set(MODCOLLECT_SYMBOLS_FILE modcollect.debug)
set(dated ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MODCOLLECT_SOURCE_DATE_EPOCH} ${CMAKE_OBJCOPY})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(TARGET modcollect POST_BUILD
    COMMAND ${dated} --only-keep-debug $<TARGET_FILE_NAME:modcollect> ${MODCOLLECT_SYMBOLS_FILE}
    COMMAND ${dated} --strip-all --add-gnu-debuglink=${MODCOLLECT_SYMBOLS_FILE} $<TARGET_FILE_NAME:modcollect>
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/signable_exe.py $<TARGET_FILE_NAME:modcollect>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:modcollect>
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${MODCOLLECT_SYMBOLS_FILE}
    VERBATIM)
