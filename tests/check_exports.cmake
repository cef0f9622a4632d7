# Fails unless the exit library exports exactly ChannelExit and MQStart, and calls no socket or
# dynamic-loading function.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ ]+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "ChannelExit;MQStart")
  message(FATAL_ERROR "exported symbols are '${exported}', expected exactly ChannelExit and MQStart")
endif()
message(STATUS "exports: ${exported}")

# Sockets and dynamic loading belong to the tools; none of it may be linked into the exit.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY}
                OUTPUT_VARIABLE undefined RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(tools_only dlopen dlsym dlclose socket connect bind listen accept send recv poll inet_pton setsockopt)
foreach(symbol IN LISTS tools_only)
  if(undefined MATCHES "[ \n]${symbol}(@[^ \n]*)?\n")
    message(FATAL_ERROR "the exit library calls ${symbol}, which only the tools may use")
  endif()
endforeach()
