# Warnings, sanitizers, static runtime for PE files, and the helper that
# turns a library plus its module-definition file into a deliverable.

set(KVR_WARNINGS -Wall -Wextra)

include(${CMAKE_CURRENT_LIST_DIR}/ResourceObjects.cmake)

if(KVR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KVR_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Each PE file must run on its own: no libgcc/libstdc++/winpthread DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Our DLLs export stdcall functions undecorated (as the .def files list
  # them); callers compiled with the decorated names (_Name@N on i686) are
  # matched to them by the linker.
  add_link_options(-Wl,--enable-stdcall-fixup)
endif()

if(WIN32)
  enable_language(RC)
endif()
if(KVR_DELIVERED_BUILD)
  # Debug information goes to the separate debug files beside the modules.
  add_compile_options(-g)
endif()

if(NOT WIN32)
  # Only what is marked KVR_EXPORT leaves a shared library on Linux, as the
  # .def files decide it on Windows.
  set(CMAKE_CXX_VISIBILITY_PRESET hidden)
  set(CMAKE_C_VISIBILITY_PRESET hidden)
  set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
endif()

# kvr_deliver(<target> DESCRIPTION <text>)
# Makes a module one of the deliverables: on Windows a version resource (the
# project's version, the given file description); in the delivered build the
# module is stripped after linking, its debug information kept beside it in
# <file>.debug (found by debuggers through the module's debug link), and it
# is listed for the module check (delivered_modules.txt).
function(kvr_deliver target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  string(REPLACE "." "," KVR_VERSION_COMMAS "${PROJECT_VERSION}")
  set(KVR_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
  get_target_property(KVR_INTERNAL_NAME ${target} OUTPUT_NAME)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KVR_FILE_TYPE VFT_APP)
    set(KVR_FILE_NAME "${KVR_INTERNAL_NAME}.exe")
  else()
    set(KVR_FILE_TYPE VFT_DLL)
    set(KVR_FILE_NAME "${KVR_INTERNAL_NAME}.dll")
  endif()
  # Its own import slots for the system functions newer than Windows 98 that
  # the runtime calls (the linker takes these before the import libraries).
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/late_bound_imports.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/module_version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  if(KVR_DELIVERED_BUILD)
    # Runs after the module's other post-build steps (the import library reads its symbols).
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      VERBATIM)
    set_property(GLOBAL APPEND PROPERTY KVR_DELIVERED_MODULES "$<TARGET_FILE:${target}>|${PROJECT_VERSION}")
  endif()
endfunction()

# kvr_add_module_library(<target> OUTPUT_NAME <name> DEF <file.def> SOURCES ...
#                        [EXPORTS <static library>] [UNGUARDED_EXPORTS] [LIBRARIES ...])
# Builds a DLL on Windows with the exports (names and ordinals) of its .def file,
# and a shared library on Linux exporting the same functions as C symbols.
# EXPORTS is the static library holding the library's exported functions,
# which tools and tests link as well; the module takes all of it. SOURCES are
# what only the module has (its load hook). The export guard check holds
# every function of the .def to the export guard in the EXPORTS library's
# sources, unless UNGUARDED_EXPORTS says the module is not ours to guard.
function(kvr_add_module_library target)
  cmake_parse_arguments(ARG "UNGUARDED_EXPORTS" "OUTPUT_NAME;DEF;EXPORTS;DESCRIPTION" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "${target}: a module needs a DESCRIPTION (its version resource's file description)")
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME} PREFIX "")
  target_compile_options(${target} PRIVATE ${KVR_WARNINGS})
  if(ARG_EXPORTS)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${ARG_EXPORTS}>")
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_compile_definitions(${target} PRIVATE KVR_BUILDING_MODULE)
  if(WIN32)
    target_sources(${target} PRIVATE ${ARG_DEF})
    # The .def file alone decides the exports, also while it lists none.
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      find_program(KVR_DLLTOOL ${KVR_MINGW_TRIPLE}-dlltool REQUIRED)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DDEF=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DEF} -DDLL=$<TARGET_FILE:${target}>
                -DIMPLIB=$<TARGET_LINKER_FILE:${target}> -DNM=${CMAKE_NM} -DDLLTOOL=${KVR_DLLTOOL}
                -DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target}_decorated.def
                -P ${PROJECT_SOURCE_DIR}/cmake/DecoratedImportLibrary.cmake
        VERBATIM)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY KVR_MODULE_DEFS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DEF}|$<TARGET_FILE:${target}>")
  if(NOT ARG_UNGUARDED_EXPORTS)
    set(export_sources)
    if(ARG_EXPORTS)
      get_target_property(sources ${ARG_EXPORTS} SOURCES)
      get_target_property(source_dir ${ARG_EXPORTS} SOURCE_DIR)
      foreach(source ${sources})
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
        list(APPEND export_sources ${source})
      endforeach()
    endif()
    list(JOIN export_sources "\\;" export_sources)
    set_property(GLOBAL APPEND PROPERTY KVR_GUARDED_MODULES "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DEF}|${export_sources}")
  endif()
  kvr_deliver(${target} DESCRIPTION "${ARG_DESCRIPTION}")
endfunction()

# kvr_add_test(<target> SOURCES ... LIBRARIES ...)
# With KVR_BUILD_TESTS off (the win32 build, which cannot run here) the test
# executables stay defined but are left out of the default build.
# With KVR_BUILD_TESTS off (the win32 build: this machine cannot run 32-bit
# code) test executables stay defined but are left out of the default build.
function(kvr_add_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${KVR_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE KVR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT KVR_BUILD_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  elseif(CMAKE_CROSSCOMPILING)
    # Under Wine every process start is costly: one CTest entry per executable.
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# kvr_add_window_test(<target> SOURCES ... LIBRARIES ...)
# A test that shows real windows: under Wine it runs on a virtual X server
# (Xvfb) with a Wine prefix of its own.
function(kvr_add_window_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  if(CMAKE_CROSSCOMPILING AND KVR_BUILD_TESTS)
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE ${KVR_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main)
    add_test(NAME ${target} COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-x-run.sh $<TARGET_FILE:${target}>)
    # One at a time: they share the prefix.
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK wine_x_prefix)
  else()
    kvr_add_test(${target} SOURCES ${ARG_SOURCES} LIBRARIES ${ARG_LIBRARIES})
  endif()
endfunction()

# kvr_add_load_test(<name> MODULE <module target> ARGS <release> <marker> <expectation> [DEF <file.def>])
# Loads the built module in a process of its own, as a host does, on a fresh
# virtual PC (testing/module_load/module_load_probe.cpp says what is checked).
function(kvr_add_load_test name)
  cmake_parse_arguments(ARG "" "MODULE;DEF" "ARGS" ${ARGN})
  if(NOT KVR_BUILD_TESTS)
    return()
  endif()
  set(def "")
  if(ARG_DEF)
    set(def ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DEF})
    # Under Wine the build machine's root is drive Z:.
    if(CMAKE_CROSSCOMPILING)
      set(def "Z:${def}")
    endif()
  endif()
  add_test(NAME ${name} COMMAND module_load_probe $<TARGET_FILE_NAME:${ARG_MODULE}> ${ARG_ARGS} ${def})
  if(KVR_SANITIZE)
    # LeakSanitizer's exit scan trips over the dynamic TLS of a module that was
    # unloaded (the probe unloads as a host does); ASan/UBSan still check the rest.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  add_dependencies(module_load_probe ${ARG_MODULE})
endfunction()
