# Every target links qv_options: warnings, strict Qt casts, sanitizers.
add_library(qv_options INTERFACE)
target_compile_options(qv_options INTERFACE -Wall -Wextra -Wpedantic)
if(QV_WERROR)
    target_compile_options(qv_options INTERFACE -Werror)
endif()
target_compile_definitions(qv_options INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CAST_TO_ASCII
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER)
target_include_directories(qv_options INTERFACE ${PROJECT_SOURCE_DIR})
if(QV_FUZZ)
    # Instrument the libraries too, so that the fuzzers see their coverage.
    target_compile_options(qv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(qv_options INTERFACE -fsanitize=address,undefined)
endif()
if(QV_SANITIZE)
    target_compile_options(qv_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                                -fno-omit-frame-pointer)
    target_link_options(qv_options INTERFACE -fsanitize=address,undefined)
endif()

# qv_precompile_headers(<target> [JSON] [WIDGETS] [TEST]): the standard library
# and Qt headers the target's sources include most, parsed once for the target.
# JSON adds the JSON library, WIDGETS the painting and widget headers, TEST QtTest.
# Each target makes its own: libraries and programs differ in -fPIC, and the
# definitions on a target's command line (the Qt modules it links, its own) must
# match the header's. A source still includes what it uses;
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them and shows one that
# does not.
function(qv_precompile_headers target)
    cmake_parse_arguments(ARG "JSON;WIDGETS;TEST" "" "" ${ARGN})
    set(headers
        <algorithm> <array> <chrono> <cstdint> <functional> <memory> <optional> <string> <utility> <vector>
        <QByteArray> <QDebug> <QFuture> <QList> <QObject> <QPointer> <QPromise> <QString> <QStringList>
        <QStringView>)
    if(ARG_JSON)
        list(APPEND headers <nlohmann/json.hpp>)
    endif()
    if(ARG_WIDGETS)
        list(APPEND headers <QColor> <QPainter> <QApplication> <QWidget> <QHBoxLayout> <QVBoxLayout>)
    endif()
    if(ARG_TEST)
        list(APPEND headers <QSignalSpy> <QTest>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# qv_precompile_test_headers(<target> [WIDGETS]): precompiled headers, QtTest's
# among them, for a test of ten sources or more. Each test makes its own, since Qt
# defines the test's folder on its command line; one costs about as much as two
# sources and some 200 MB of disk, so a smaller test parses its headers itself.
function(qv_precompile_test_headers target)
    cmake_parse_arguments(ARG "WIDGETS" "" "" ${ARGN})
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count GREATER_EQUAL 10)
        if(ARG_WIDGETS)
            qv_precompile_headers(${target} JSON WIDGETS TEST)
        else()
            qv_precompile_headers(${target} JSON TEST)
        endif()
    endif()
endfunction()

# qv_add_test(<library> [WIDGETS] [LIBS ...] [SOURCES ...]): one QtTest executable per
# library, from every test source in tests/<library>/, run by CTest. Each test class
# registers itself with QV_TEST_CLASS. WIDGETS runs them under a QApplication.
function(qv_add_test name)
    cmake_parse_arguments(ARG "WIDGETS" "" "LIBS;SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_executable(test_${name} ${sources} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/main/test_main.cpp)
    target_link_libraries(test_${name} PRIVATE qv_test_support ${ARG_LIBS} qv_options)
    if(ARG_WIDGETS)
        target_compile_definitions(test_${name} PRIVATE QV_TEST_WIDGETS)
        target_link_libraries(test_${name} PRIVATE Qt6::Widgets)
        qv_precompile_test_headers(test_${name} WIDGETS)
    else()
        qv_precompile_test_headers(test_${name})
    endif()
    add_test(NAME ${name} COMMAND test_${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;QV_SOURCE_DIR=${PROJECT_SOURCE_DIR};QV_PYTHON=${QV_SYSTEM_PYTHON};ASAN_OPTIONS=detect_leaks=0"
        TIMEOUT 900)
endfunction()

# qv_forbid_in_link_closure(<target> <forbidden>): fails the configure when <target>
# links <forbidden>, directly or through any of its dependencies (private ones and
# those behind generator expressions included), and names the chain that does.
function(qv_forbid_in_link_closure target forbidden)
    get_target_property(aliased ${forbidden} ALIASED_TARGET)
    if(aliased)
        set(forbidden ${aliased})
    endif()
    set(seen)
    set(queue ${target})
    string(MAKE_C_IDENTIFIER "${target}" key)
    set(chain_${key} ${target})
    while(queue)
        list(POP_FRONT queue current)
        string(MAKE_C_IDENTIFIER "${current}" key)
        set(chain ${chain_${key}})
        if(current STREQUAL forbidden)
            list(JOIN chain " -> " path)
            message(FATAL_ERROR "${target} must not link ${forbidden}, but does: ${path}")
        endif()
        set(links)
        foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(values ${current} ${property})
            if(values)
                list(APPEND links ${values})
            endif()
        endforeach()
        # Names from inside generator expressions ($<LINK_ONLY:x>, conditions) count too.
        string(REPLACE "::" "_QV_SCOPE_" links "${links}")
        string(REGEX REPLACE "[$<>:,]" ";" links "${links}")
        string(REPLACE "_QV_SCOPE_" "::" links "${links}")
        foreach(name IN LISTS links)
            if(NOT TARGET "${name}")
                continue()
            endif()
            get_target_property(real ${name} ALIASED_TARGET)
            if(real)
                set(name ${real})
            endif()
            if(NOT name IN_LIST seen)
                list(APPEND seen ${name})
                list(APPEND queue ${name})
                string(MAKE_C_IDENTIFIER "${name}" key)
                set(chain_${key} ${chain} ${name})
            endif()
        endforeach()
    endwhile()
endfunction()
