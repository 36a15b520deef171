# The message catalogue: C++ made at build time from the language tables in
# generated/catalogue/. The generator fails the build on a missing key, a wrong
# placeholder or a plural without its form "other".
set(qv_catalogue_tables ${CMAKE_CURRENT_SOURCE_DIR}/generated/catalogue)
set(qv_catalogue_script ${PROJECT_SOURCE_DIR}/scripts/catalogue.py)
set(qv_catalogue_include ${CMAKE_CURRENT_BINARY_DIR}/catalogue)
set(qv_catalogue_out ${qv_catalogue_include}/app/generated)
set(qv_catalogue_languages ar bn en es fa fr pt ru tr)

set(qv_catalogue_inputs ${qv_catalogue_tables}/parameters.json ${qv_catalogue_tables}/aliases.json)
set(qv_catalogue_outputs ${qv_catalogue_out}/app_localizations.h ${qv_catalogue_out}/app_localizations.cpp)
foreach(lang IN LISTS qv_catalogue_languages)
    list(APPEND qv_catalogue_inputs ${qv_catalogue_tables}/${lang}.json)
    list(APPEND qv_catalogue_outputs ${qv_catalogue_out}/app_localizations_${lang}.cpp)
endforeach()

add_custom_command(
    OUTPUT ${qv_catalogue_outputs}
    COMMAND ${Python3_EXECUTABLE} ${qv_catalogue_script} --tables ${qv_catalogue_tables} generate
            --out ${qv_catalogue_out}
    DEPENDS ${qv_catalogue_script} ${qv_catalogue_inputs}
    COMMENT "Generating the message catalogue"
    VERBATIM)
set_source_files_properties(${qv_catalogue_outputs} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
target_sources(app_core PRIVATE ${qv_catalogue_outputs})
target_include_directories(app_core PUBLIC ${qv_catalogue_include})

# Plural categories come from ICU's CLDR rules.
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(app_core PRIVATE ICU::i18n ICU::uc)
