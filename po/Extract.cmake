# cmake -DSOURCE_DIR=<top of the sources> -DXGETTEXT=<xgettext> -DOUTPUT=<file.pot>
#       [-DVERSION=<version>] -P Extract.cmake
#
# Collects every message marked for translation in the programs' sources
# (src/ and tools/, headers included) into the template OUTPUT. The keywords
# are the ones engine/Translate.h defines: _() and N_() for a message, and
# translatePlural() for its two plural forms. File names in the template are
# relative to SOURCE_DIR, so that it reads the same from any build tree.
foreach(required SOURCE_DIR XGETTEXT OUTPUT)
  if(NOT ${required})
    message(FATAL_ERROR "Extract.cmake: ${required} is not set")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
  ${SOURCE_DIR}/tools/*.cpp ${SOURCE_DIR}/tools/*.h)
list(SORT sources)
if(NOT VERSION)
  set(VERSION "")
endif()

execute_process(
  COMMAND ${XGETTEXT} --from-code=UTF-8 --language=C++ --force-po --sort-by-file
          --add-comments=TRANSLATORS: -k_ -kN_ -ktranslatePlural:1,2
          --package-name=ajustecupons --package-version=${VERSION}
          --msgid-bugs-address=ajustecupons@example.org
          -o ${OUTPUT} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "xgettext could not collect the messages (${failed})")
endif()
