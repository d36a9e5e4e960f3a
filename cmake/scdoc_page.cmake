# Turns one scdoc source into a gzipped troff man page:
#   cmake -DSCDOC=scdoc -DGZIP=gzip -DINPUT=x.1.scd -DOUTPUT=x.1.gz -P scdoc_page.cmake
# scdoc reads standard input and writes standard output, which a custom command cannot redirect
# portably, hence this script. The page's date comes from SOURCE_DATE_EPOCH where it is set, and
# gzip -n leaves out the file name and time, so the same sources give the same bytes.
foreach(name SCDOC GZIP INPUT OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "scdoc_page.cmake: ${name} is not set")
  endif()
endforeach()

set(troff "${OUTPUT}.troff")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${troff}"
                RESULT_VARIABLE result ERROR_VARIABLE message)
if(NOT result EQUAL 0)
  file(REMOVE "${troff}")
  message(FATAL_ERROR "scdoc refused ${INPUT}:\n${message}")
endif()
execute_process(COMMAND "${GZIP}" -9 -n -c INPUT_FILE "${troff}" OUTPUT_FILE "${OUTPUT}"
                RESULT_VARIABLE result)
file(REMOVE "${troff}")
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "gzip failed on the page made from ${INPUT}")
endif()
