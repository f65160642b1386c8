# The client's translations (docs/translations.md). po/<language>.po, for each language in
# po/LINGUAS, is compiled into <build>/share/locale/<language>/LC_MESSAGES/lumenote-desktop.mo,
# where the programs built in <build>/src find it (their folder's ../share/locale), and is
# installed the same way below the install root, so the .deb and the update archive carry it.
#
# `cmake --build <build> --target pot` writes po/lumenote-desktop.pot afresh from the sources
# listed in po/POTFILES; `msgmerge --update po/<language>.po po/lumenote-desktop.pot` then
# brings a translation up to date. The test `translations_complete` fails while a marked text
# is missing from the template or any translation lacks it.

find_program(LUMENOTE_MSGFMT msgfmt REQUIRED)
find_program(LUMENOTE_XGETTEXT xgettext REQUIRED)

file(STRINGS ${PROJECT_SOURCE_DIR}/po/LINGUAS LUMENOTE_LANGUAGES REGEX "^[^#]")
file(STRINGS ${PROJECT_SOURCE_DIR}/po/POTFILES LUMENOTE_POTFILES REGEX "^[^#]")

set(catalogs)
foreach(language IN LISTS LUMENOTE_LANGUAGES)
  set(po ${PROJECT_SOURCE_DIR}/po/${language}.po)
  set(folder ${PROJECT_BINARY_DIR}/share/locale/${language}/LC_MESSAGES)
  set(catalog ${folder}/lumenote-desktop.mo)
  add_custom_command(OUTPUT ${catalog}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${LUMENOTE_MSGFMT} --check -o ${catalog} ${po}
    DEPENDS ${po}
    COMMENT "Compiling the ${language} translation" VERBATIM)
  list(APPEND catalogs ${catalog})
  if(LUMENOTE_GTK)
    install(FILES ${catalog} DESTINATION share/locale/${language}/LC_MESSAGES COMPONENT client)
  endif()
endforeach()
add_custom_target(translations ALL DEPENDS ${catalogs})

add_custom_target(pot
  COMMAND ${LUMENOTE_XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=tr --keyword=noop
          --add-comments=TRANSLATORS: --package-name=lumenote-desktop --msgid-bugs-address=packages@example.com
          --no-location --sort-output -o po/lumenote-desktop.pot ${LUMENOTE_POTFILES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Writing po/lumenote-desktop.pot" VERBATIM)

if(LUMENOTE_TESTS)
  enable_testing()
  add_test(NAME translations_complete
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/config/translations_check.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(translations_complete PROPERTIES LABELS build TIMEOUT 60)
endif()
