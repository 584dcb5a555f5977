# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DXGETTEXT=... -DPO4A_UPDATEPO=...
#       -DMSGFMT=... -DMSGCMP=... -DLANGUAGES=<a;b> -P CheckComplete.cmake
#
# Fails unless every catalog of LANGUAGES is complete: the programs'
# (po/<language>.po) and the manual pages' (po/man/<language>.po) are valid,
# translate every entry they hold, have none fuzzy, and hold every message
# the sources mark and every paragraph of the manual pages as they are now
# (templates collected afresh into WORK_DIR, never the ones kept in po/,
# which may be old).
foreach(required SOURCE_DIR WORK_DIR XGETTEXT PO4A_UPDATEPO MSGFMT MSGCMP LANGUAGES)
  if(NOT ${required})
    message(FATAL_ERROR "CheckComplete.cmake: ${required} is not set")
  endif()
endforeach()

set(OUTPUT ${WORK_DIR}/current.pot)
include(${CMAKE_CURRENT_LIST_DIR}/Extract.cmake)
set(OUTPUT ${WORK_DIR}/current-man.pot)
include(${CMAKE_CURRENT_LIST_DIR}/ExtractManual.cmake)

set(problems)
# `po` translates all it holds, none fuzzy, and holds every message of
# `template`.
function(check po template)
  if(NOT EXISTS ${po})
    set(problems "${problems}\n${po}: no such file" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${MSGFMT} --check --statistics -o /dev/null ${po}
                  RESULT_VARIABLE invalid ERROR_VARIABLE statistics OUTPUT_VARIABLE statistics)
  string(STRIP "${statistics}" statistics)
  message(STATUS "${po}: ${statistics}")
  if(invalid OR statistics MATCHES "fuzzy|untranslated")
    set(problems "${problems}\n${po}: ${statistics}" PARENT_SCOPE)
  endif()
  # -N: a message is there word for word or it is missing. Untranslated and
  # fuzzy entries count as missing.
  execute_process(COMMAND ${MSGCMP} -N ${po} ${template}
                  RESULT_VARIABLE missing ERROR_VARIABLE reasons OUTPUT_VARIABLE reasons)
  if(missing)
    set(problems "${problems}\n${po} lacks messages the sources have:\n${reasons}" PARENT_SCOPE)
  endif()
endfunction()

foreach(language ${LANGUAGES})
  check(${SOURCE_DIR}/po/${language}.po ${WORK_DIR}/current.pot)
  check(${SOURCE_DIR}/po/man/${language}.po ${WORK_DIR}/current-man.pot)
endforeach()

if(problems)
  message(FATAL_ERROR "Incomplete translations:${problems}\n"
          "Run `cmake --build build --target update-po`, translate what is new or fuzzy, "
          "and remove the fuzzy marks.")
endif()
