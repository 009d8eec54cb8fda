# Every header of the tree compiled alone, with the build's own compiler and
# flags, so that none compiles only after whatever its includers happen to
# include first. The headers of the other platform's half are left out:
# posix/ ones in a Windows build, windows/ ones elsewhere.
file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/run/*.h ${PROJECT_SOURCE_DIR}/collect/*.h ${PROJECT_SOURCE_DIR}/device/*.h
     ${PROJECT_SOURCE_DIR}/host/*.h ${PROJECT_SOURCE_DIR}/tests/*.h)
if(WIN32)
    list(FILTER headers EXCLUDE REGEX "/posix/")
else()
    list(FILTER headers EXCLUDE REGEX "/windows/")
endif()

set(units)
foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER ${header} name)
    set(unit ${PROJECT_BINARY_DIR}/header-check/${name}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n" @ONLY)
    list(APPEND units ${unit})
endforeach()

add_library(modcollect_header_check OBJECT EXCLUDE_FROM_ALL ${units})
target_include_directories(modcollect_header_check PRIVATE ${PROJECT_SOURCE_DIR})
