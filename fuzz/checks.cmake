# The fuzz checks as a library: linked by the fuzz targets and by the replay
# tests of the normal suite (tests/fuzzregress), which build it without the
# fuzzer. Included from both places; the first one defines it.
if(NOT TARGET zudezir_fuzzchecks)
  add_library(zudezir_fuzzchecks STATIC
    ${CMAKE_CURRENT_LIST_DIR}/FuzzEntries.h
    ${CMAKE_CURRENT_LIST_DIR}/FuzzSupport.h
    ${CMAKE_CURRENT_LIST_DIR}/FakePrinter.h
    ${CMAKE_CURRENT_LIST_DIR}/FirmwareEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SettingsEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DetectEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReflashEntry.cpp)
  target_include_directories(zudezir_fuzzchecks PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(zudezir_fuzzchecks PUBLIC
    zudezir_firmware zudezir_firmwarewriter zudezir_detect zudezir_reflash zudezir_session zudezir_testsupport Qt6::Core)
endif()
