# Runs VALIDATOR on FILE; any output at all (an error, a warning or a hint) fails.
execute_process(COMMAND ${VALIDATOR} ${FILE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "${VALIDATOR} ${FILE} (status ${status}):\n${out}")
endif()
