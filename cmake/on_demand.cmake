# The import and export libraries, loaded on first use (src/on_demand/on_demand.hpp):
# the core sees their headers only, and the functions it calls come from src/on_demand,
# which dlopens each library by its soname.

function(vorlane_soname out library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dump}")
  if(failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no soname found in ${library}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The first file of a pkg-config module's libraries.
function(vorlane_library_file out prefix)
  list(GET ${prefix}_LINK_LIBRARIES 0 first)
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

vorlane_library_file(zip_file LIBZIP)
vorlane_library_file(freexl_file FREEXL)
vorlane_library_file(xlsxwriter_file XLSXWRITER)
vorlane_library_file(expat_file EXPAT)
vorlane_soname(VORLANE_SONAME_ZIP ${zip_file})
vorlane_soname(VORLANE_SONAME_FREEXL ${freexl_file})
vorlane_soname(VORLANE_SONAME_XLSXWRITER ${xlsxwriter_file})
vorlane_soname(VORLANE_SONAME_EXPAT ${expat_file})
list(GET LIBXML2_LIBRARIES 0 xml2_file)
vorlane_soname(VORLANE_SONAME_XML2 ${xml2_file})

foreach(module LIBZIP FREEXL XLSXWRITER EXPAT)
  target_include_directories(vorlane_core SYSTEM PUBLIC
    $<TARGET_PROPERTY:PkgConfig::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(vorlane_core PUBLIC $<TARGET_PROPERTY:PkgConfig::${module},INTERFACE_COMPILE_OPTIONS>)
endforeach()
target_include_directories(vorlane_core SYSTEM PUBLIC ${LIBXML2_INCLUDE_DIRS})
target_compile_definitions(vorlane_core PRIVATE
  VORLANE_SONAME_ZIP="${VORLANE_SONAME_ZIP}" VORLANE_SONAME_FREEXL="${VORLANE_SONAME_FREEXL}"
  VORLANE_SONAME_XLSXWRITER="${VORLANE_SONAME_XLSXWRITER}")
target_link_libraries(vorlane_core PUBLIC ${CMAKE_DL_LIBS})

# The runner, the tests and the benchmarks load the XML parsers on demand too; the
# window links them instead (its web view loads both at start anyway).
add_library(vorlane_xml_on_demand OBJECT ${CMAKE_SOURCE_DIR}/src/on_demand/xml_parsers.cpp)
target_include_directories(vorlane_xml_on_demand PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_include_directories(vorlane_xml_on_demand SYSTEM PRIVATE
  $<TARGET_PROPERTY:PkgConfig::EXPAT,INTERFACE_INCLUDE_DIRECTORIES> ${LIBXML2_INCLUDE_DIRS})
target_compile_options(vorlane_xml_on_demand PRIVATE ${VORLANE_WARNINGS})
target_compile_definitions(vorlane_xml_on_demand PRIVATE
  VORLANE_SONAME_EXPAT="${VORLANE_SONAME_EXPAT}" VORLANE_SONAME_XML2="${VORLANE_SONAME_XML2}")
