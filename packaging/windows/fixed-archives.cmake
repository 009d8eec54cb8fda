# Run by cpack (CPACK_POST_BUILD_SCRIPTS) once it has made the ZIPs, before it
# copies them out of its working folder and writes their checksums: each ZIP
# is written again by fixed_zip.py with nothing of when, where or by whom it
# was made, so that two builds of one commit give the same bytes. The
# program's ZIP also gives the SHA-256 of its modcollect.exe, published beside
# the ZIPs (cpack's output folder) as NAME-exe.sha256.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${package} NAME)
    set(member_sum)
    if(name STREQUAL "${CPACK_ARCHIVE_PROGRAM_FILE_NAME}.zip")
        set(member_sum --sum-member modcollect.exe
                       ${CPACK_PACKAGE_DIRECTORY}/${CPACK_ARCHIVE_PROGRAM_FILE_NAME}-exe.sha256)
    endif()
    execute_process(COMMAND ${CPACK_MODCOLLECT_PYTHON} ${CPACK_MODCOLLECT_FIXED_ZIP}
                            --epoch ${CPACK_MODCOLLECT_SOURCE_DATE_EPOCH} ${member_sum} ${package}
                    RESULT_VARIABLE failed)
    if(failed)
        # cpack would still publish them, as they are, and sum them.
        file(REMOVE ${CPACK_PACKAGE_FILES})
        message(FATAL_ERROR "fixed_zip.py could not write ${package} again: ${failed}")
    endif()
endforeach()
